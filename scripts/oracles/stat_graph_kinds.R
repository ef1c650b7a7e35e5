# Oracle values of the CDF, Q-Q, probability and P-P graph data objects for the widths of
# tests/e2e/data/lots.csv with a normal fit at the sample mean and standard deviation:
# per sorted value, Blom's plotting position (ppoints with a = 3/8) as a normal quantile
# and as a percent, the empirical CDF and the fitted normal CDF. Writes
# tests/fixtures/stat_graph_kinds_lots.csv (one row per distinct sorted value) and
# tests/fixtures/stat_graph_kinds_lots_fit.csv (mean, sd, per lot and overall; the normal
# quantiles of the percentile-axis percents). Run from the repository root:
#   Rscript scripts/oracles/stat_graph_kinds.R
lots <- read.csv("tests/e2e/data/lots.csv")
x <- sort(lots$width)
n <- length(x)
m <- mean(x)
s <- sd(x)
p <- ppoints(n, a = 3/8)
out <- data.frame(data = sprintf("%.17g", x),
                  quantile = sprintf("%.17g", qnorm(p)),
                  percentile = sprintf("%.17g", 100 * p),
                  ecdf = sprintf("%.17g", ecdf(x)(x)),
                  pnorm = sprintf("%.17g", pnorm(x, m, s)))
stopifnot(!any(duplicated(x)))
write.csv(out, "tests/fixtures/stat_graph_kinds_lots.csv", row.names = FALSE, quote = FALSE)
percents <- c(0.0001, 0.001, 0.01, 0.1, 1, 5, 10, 25, 50, 75, 90, 95, 99, 99.9, 99.99, 99.999, 99.9999)
by_lot <- split(lots$width, lots$lot)
keys <- c("mean", "sd", "n", paste("mean", names(by_lot)), paste("sd", names(by_lot)), paste("qnorm", percents))
values <- c(m, s, n, sapply(by_lot, mean), sapply(by_lot, sd), qnorm(percents / 100))
write.csv(data.frame(key = keys, value = sprintf("%.17g", values)),
          "tests/fixtures/stat_graph_kinds_lots_fit.csv", row.names = FALSE, quote = FALSE)
