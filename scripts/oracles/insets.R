# Inset values of tests/e2e/data/lots.csv (variable width, LSL 12, TARGET 14, USL 16), for
# the inset tests: the mean, the standard deviation, Cpk = min(USL - m, m - LSL) / (3 s),
# and the quantiles of the default percentile definition (R's type 2), over all lots and
# per lot. Writes tests/fixtures/inset_values.csv (group, statistic, value). Run from the
# repository root:
#   Rscript scripts/oracles/insets.R
lots <- read.csv("tests/e2e/data/lots.csv")
rows <- character(0)
emit <- function(group, x) {
  m <- mean(x)
  s <- sd(x)
  q <- quantile(x, c(0, 0.05, 0.25, 0.5, 0.75, 0.95, 1), type = 2, names = FALSE)
  values <- c(n = length(x), mean = m, std = s, cpk = min(16 - m, m - 12) / (3 * s),
              min = q[1], p5 = q[2], q1 = q[3], median = q[4], q3 = q[5], p95 = q[6], max = q[7])
  rows <<- c(rows, sprintf("%s,%s,%.17g", group, names(values), values))
}
emit("all", lots$width)
for (lot in sort(unique(lots$lot))) emit(lot, lots$width[lots$lot == lot])
writeLines(c("group,statistic,value", rows), "tests/fixtures/inset_values.csv")

# Statistical-graph insets on tests/e2e/data/bore.csv (variable diam, LSL 9, USL 11): N,
# mean, sd, Cpk, min, max and the share of the observations, over all lots and per lot.
# The normal curve's mu and sigma are the mean and sd. Writes
# tests/fixtures/stat_insets_bore.csv (group, statistic, value).
bore <- read.csv("tests/e2e/data/bore.csv")
rows <- character(0)
emit_bore <- function(group, x) {
  m <- mean(x)
  s <- sd(x)
  values <- c(n = length(x), mean = m, std = s, cpk = min(11 - m, m - 9) / (3 * s),
              min = min(x), max = max(x), prop = length(x) / nrow(bore))
  rows <<- c(rows, sprintf("%s,%s,%.17g", group, names(values), values))
}
emit_bore("all", bore$diam)
for (lot in sort(unique(bore$lot))) emit_bore(lot, bore$diam[bore$lot == lot])
writeLines(c("group,statistic,value", rows), "tests/fixtures/stat_insets_bore.csv")
