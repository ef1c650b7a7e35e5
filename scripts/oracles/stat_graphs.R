# Oracle values of the statistical-graph data objects for tests/e2e/data/bore.csv:
# the histogram's bin percents (bins of width 0.25 centred on 8.5 .. 11.5, left-closed as
# the procedure counts them), the mean and standard deviation the normal curve uses, and
# the normal Q-Q points (Blom's positions, ppoints with a = 3/8, against the sorted data).
# Writes tests/fixtures/stat_graphs_bore.csv. Run from the repository root:
#   Rscript scripts/oracles/stat_graphs.R
bore <- read.csv("tests/e2e/data/bore.csv")
x <- bore$diam
breaks <- seq(8.375, 11.625, 0.25)
counts <- hist(x, breaks = breaks, right = FALSE, plot = FALSE)$counts
mids <- seq(8.5, 11.5, 0.25)
n <- length(x)
out <- data.frame(key = c(sprintf("bin %.2f", mids), "mean", "sd", "n", sprintf("quantile %d", 1:n), sprintf("data %d", 1:n)),
                  value = sprintf("%.17g", c(100 * counts / n, mean(x), sd(x), n, qnorm(ppoints(n, a = 3/8)), sort(x))))
write.csv(out, "tests/fixtures/stat_graphs_bore.csv", row.names = FALSE, quote = FALSE)
