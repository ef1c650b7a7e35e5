# Oracle values for the character-cell probability, Q-Q, P-P and CDF plot tests: a small
# sample with one tied pair, its normal plotting positions (Blom: rank adjustment -3/8,
# N adjustment 1/4), the normal quantiles of the 17 percent ticks, and the normal
# distribution function at every distinct value for the P-P and CDF plots.
#   Rscript scripts/oracles/lineprinter_quantile.R   (from the repository root)
set.seed(20261216)
out <- "tests/fixtures/lineprinter"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

x <- sort(round(rnorm(19, mean = 50, sd = 4), 1))
x <- sort(c(x, x[10]))  # one tied pair
n <- length(x)
mu <- 50
sigma <- 4
write.csv(data.frame(rank = seq_len(n), value = sprintf("%.1f", x),
                     quantile = sprintf("%.15g", qnorm(ppoints(n, a = 3/8)))),
          file.path(out, "probability_positions.csv"), row.names = FALSE, quote = FALSE)

pct <- c(0.0001, 0.001, 0.01, 0.1, 1, 5, 10, 25, 50, 75, 90, 95, 99, 99.9, 99.99, 99.999, 99.9999)
write.csv(data.frame(percent = pct, quantile = sprintf("%.15g", qnorm(pct / 100))),
          file.path(out, "percent_quantiles.csv"), row.names = FALSE, quote = FALSE)

d <- sort(unique(x))
e <- ecdf(x)
write.csv(data.frame(value = sprintf("%.1f", d), cdf = sprintf("%.15g", pnorm(d, mu, sigma)),
                     ecdf = sprintf("%.15g", e(d))),
          file.path(out, "distinct_cdf.csv"), row.names = FALSE, quote = FALSE)

# The box plot of the univariate page: quartiles by R's type 2 (averaged at
# discontinuities, the procedure's default definition), mean and standard deviation.
q <- quantile(x, c(0.25, 0.5, 0.75), type = 2)
write.csv(data.frame(q1 = q[[1]], median = q[[2]], q3 = q[[3]], mean = sprintf("%.15g", mean(x)),
                     std = sprintf("%.15g", sd(x))),
          file.path(out, "sample_quartiles.csv"), row.names = FALSE, quote = FALSE)
