# The Q-Q, P-P and CDF plot values of the widths in tests/e2e/data/lots.csv: the sample
# mean and standard deviation, the Q-Q positions qnorm((i - 0.375) / (n + 0.25)) beside the
# sorted widths, qnorm at the percents of a percentile axis, the P-P points
# (pnorm(x, mean, sd), ecdf(x)) and the CDF plot's normal curve values. Writes
# tests/fixtures/lots_plots.csv (name, index, value). Run from the repository root:
#   Rscript scripts/oracles/lots_plots.R
x <- sort(read.csv("tests/e2e/data/lots.csv")$width)
n <- length(x)
m <- mean(x)
s <- sd(x)
pct <- c(1, 5, 10, 25, 50, 75, 90, 95, 99)
rows <- rbind(
  data.frame(name = "mean", index = 0, value = m),
  data.frame(name = "sd", index = 0, value = s),
  data.frame(name = "distinct", index = 0, value = length(unique(x))),
  data.frame(name = "qq_q", index = 1:n, value = qnorm(((1:n) - 0.375) / (n + 0.25))),
  data.frame(name = "qq_x", index = 1:n, value = x),
  data.frame(name = "pct", index = seq_along(pct), value = pct),
  data.frame(name = "pct_q", index = seq_along(pct), value = qnorm(pct / 100)),
  data.frame(name = "pp_x", index = 1:n, value = pnorm(x, m, s)),
  data.frame(name = "pp_y", index = 1:n, value = ecdf(x)(x))
)
rows$value <- sprintf("%.17g", rows$value)
write.table(rows, "tests/fixtures/lots_plots.csv", sep = ",", quote = FALSE, row.names = FALSE)
