# Independent values for tests/e2e/output_statistics.qel: per lot N, mean, standard
# deviation, CPK, CP and the 5th, 50th and 95th percentiles (PCTLDEF=5 is quantile type 2),
# with LSL=10 and USL=16. Compares them with the committed expected file.
d <- read.csv("tests/e2e/data/lots.csv")
expected <- read.csv("tests/e2e/output_statistics.result.csv")
ok <- TRUE
for (lot in unique(d$lot)) {
  x <- d$width[d$lot == lot]
  n <- length(x); m <- mean(x); s <- sd(x)
  cp <- (16 - 10) / (6 * s); cpk <- min(16 - m, m - 10) / (3 * s)
  q <- quantile(x, c(0.05, 0.5, 0.95), type = 2, names = FALSE)
  r <- c(n, m, s, cpk, cp, q)
  e <- unlist(expected[expected$lot == lot, -1])
  err <- max(abs(r - e) / pmax(1, abs(r)))
  cat(lot, "max relative difference", err, "\n")
  if (err > 1e-12) ok <- FALSE
}
if (!ok) quit(status = 1)
