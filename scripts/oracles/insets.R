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

# Inset value forms on bore.csv, over all lots and per lot: the Kolmogorov-Smirnov D of the
# normal curve with mu 10 and sigma 0.5 given; the chi-square p-value of the normal curve
# with mu 10.5 and sigma 0.2 given over the bins 9 to 11.2 by 0.2 (far below 0.001 under
# any pooling of the bins); the percent of observations below LSL 9.5. Then the mean,
# standard deviation, skewness, excess kurtosis and mode of the Johnson SB curve
# (theta 8.5, sigma 3, delta 1.2, gamma 0.3) and SU curve (theta 10, sigma 0.5, delta 2,
# gamma 0.1) by numerical integration over the standard normal variable. Writes
# tests/fixtures/stat_insets_forms.csv (group, statistic, value).
rows <- character(0)
emit_forms <- function(group, x) {
  mids <- seq(9, 11.2, by = 0.2)
  edges <- c(mids - 0.1, 11.3)
  observed <- as.numeric(table(cut(x, edges, right = FALSE)))
  expected <- length(x) * diff(pnorm(edges, 10.5, 0.2))
  chisq <- sum((observed - expected)^2 / expected)
  values <- c(ksd = unname(suppressWarnings(ks.test(x, "pnorm", 10, 0.5))$statistic),
              pchisq = pchisq(chisq, length(mids) - 1, lower.tail = FALSE),
              lslpct = 100 * mean(x < 9.5))
  rows <<- c(rows, sprintf("%s,%s,%.17g", group, names(values), values))
}
emit_forms("all", bore$diam)
for (lot in sort(unique(bore$lot))) emit_forms(lot, bore$diam[bore$lot == lot])

johnson <- function(name, x_of_z, density, lower, upper) {
  m <- sapply(1:4, function(k) integrate(function(z) x_of_z(z)^k * dnorm(z), -38, 38, rel.tol = 1e-12, subdivisions = 1000L)$value)
  v <- m[2] - m[1]^2
  mu3 <- m[3] - 3 * m[1] * m[2] + 2 * m[1]^3
  mu4 <- m[4] - 4 * m[1] * m[3] + 6 * m[1]^2 * m[2] - 3 * m[1]^4
  mode <- optimize(density, c(lower, upper), maximum = TRUE, tol = 1e-12)$maximum
  values <- c(mean = m[1], std = sqrt(v), skewness = mu3 / v^1.5, kurtosis = mu4 / v^2 - 3, mode = mode)
  rows <<- c(rows, sprintf("%s,%s,%.17g", name, names(values), values))
}
johnson("sb", function(z) 8.5 + 3 / (1 + exp(-(z - 0.3) / 1.2)),
        function(x) 1.2 * 3 / ((x - 8.5) * (11.5 - x)) * dnorm(0.3 + 1.2 * log((x - 8.5) / (11.5 - x))), 8.5 + 1e-9, 11.5 - 1e-9)
johnson("su", function(z) 10 + 0.5 * sinh((z - 0.1) / 2),
        function(x) { y <- (x - 10) / 0.5; 2 / (0.5 * sqrt(1 + y^2)) * dnorm(0.1 + 2 * asinh(y)) }, 5, 15)
writeLines(c("group,statistic,value", rows), "tests/fixtures/stat_insets_forms.csv")
