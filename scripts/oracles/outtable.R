# Independent values for tests/e2e/outtable.qel: per lot and variable the univariate
# statistics (PCTLDEF=5 is quantile type 2; skewness and kurtosis with the usual unbiased
# adjustments; S the signed rank statistic about 0) and the capability variables with the
# SPEC statement's limits. Compares them with the committed expected file.
d <- read.csv("tests/e2e/data/lots.csv")
expected <- read.csv("tests/e2e/outtable.result.csv")
limits <- list(width = c(10, 13, 16), depth = c(28, 30, 32))
ok <- TRUE
for (lot in unique(d$lot)) for (v in names(limits)) {
  x <- d[[v]][d$lot == lot]
  n <- length(x); m <- mean(x); s <- sd(x); z <- (x - m) / s
  skew <- n / ((n - 1) * (n - 2)) * sum(z^3)
  kurt <- n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * sum(z^4) - 3 * (n - 1)^2 / ((n - 2) * (n - 3))
  q <- quantile(x, c(0, 0.01, 0.05, 0.10, 0.25, 0.5, 0.75, 0.90, 0.95, 0.99, 1), type = 2, names = FALSE)
  r <- rank(abs(x[x != 0])); sgn <- sum(r[x[x != 0] > 0]) - length(r) * (length(r) + 1) / 4
  L <- limits[[v]][1]; T <- limits[[v]][2]; U <- limits[[v]][3]
  cpl <- (m - L) / (3 * s); cpu <- (U - m) / (3 * s)
  got <- c(n, 0, n, sum(x), m, s, s^2, skew, kurt, q, q[11] - q[1], q[7] - q[5], sgn,
           L, 100 * mean(x < L), T, U, 100 * mean(x > U), cpl, cpu, min(cpl, cpu), (U - L) / (6 * s),
           2 * abs((U + L) / 2 - m) / (U - L), (U - L) / (6 * sqrt(s^2 + (m - T)^2)))
  row <- expected[expected$lot == lot & expected$X_VAR_ == v, ]
  e <- unlist(row[, setdiff(names(expected), c("lot", "X_VAR_", "X_MODE_"))])
  err <- max(abs(got - e) / pmax(1, abs(got)))
  cat(lot, v, "max relative difference", err, "\n")
  if (err > 1e-12) ok <- FALSE
}
if (!ok) quit(status = 1)
