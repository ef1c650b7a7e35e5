# Independent values for tests/e2e/output_index_limits.qel: per lot N, CPL and its 95%
# limits from the noncentral t (the noncentrality delta with P(T <= 3 CPL sqrt(n); n - 1,
# delta) = 0.975 or 0.025, divided by 3 sqrt(n)), with LSL=10 only, so CPK's limits are
# CPL's. Compares them with the committed expected file.
d <- read.csv("tests/e2e/data/lots.csv")
expected <- read.csv("tests/e2e/output_index_limits.result.csv")
limit <- function(cpl, n, p) {
  t <- 3 * cpl * sqrt(n)
  delta <- uniroot(function(x) pt(t, n - 1, x) - p, c(-50, 50), tol = 1e-14)$root
  delta / (3 * sqrt(n))
}
ok <- TRUE
for (lot in unique(d$lot)) {
  x <- d$width[d$lot == lot]
  n <- length(x); m <- mean(x); s <- sd(x)
  cpl <- (m - 10) / (3 * s)
  lo <- limit(cpl, n, 0.975); hi <- limit(cpl, n, 0.025)
  r <- c(n, cpl, lo, hi, lo, hi)
  e <- unlist(expected[expected$lot == lot, -1])
  err <- max(abs(r - e) / pmax(1, abs(r)))
  cat(lot, "max relative difference", err, "\n")
  if (err > 1e-7) ok <- FALSE
}
if (!ok) quit(status = 1)
