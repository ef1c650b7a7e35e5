#!/usr/bin/env Rscript
# The values the OUTFIT= data set of tests/e2e/outfit.qel must hold, computed by R from
# the data (observed percentages) and from each observation's own parameters (estimated
# percentages and percentile-based indices), with SuppDists' Johnson SU as a cross-check.
# Reads tests/e2e/data/runout.csv and the program's result (tests/e2e/outfit.result.csv),
# writes tests/fixtures/outfit_expected.csv at 17 significant digits (NA = missing).
# Run from the repository root: Rscript scripts/oracles/outfit.R
lsl <- 0.4; usl <- 3.5; target <- 1.4
p0 <- 0.0026997961
data <- read.csv("tests/e2e/data/runout.csv")
fit <- read.csv("tests/e2e/outfit.result.csv", stringsAsFactors = FALSE)
num <- function(v) suppressWarnings(as.numeric(v))

law <- function(curve) trimws(sub("[0-9]+$", "", trimws(curve)))
quantile_of <- function(name, t, s, a, b, p) {
  switch(name,
    Normal = qnorm(p, t, s),
    Lognormal = t + qlnorm(p, s, a),
    Weibull = t + qweibull(p, shape = a, scale = s),
    Gamma = t + qgamma(p, shape = a, scale = s),
    SU = t + s * sinh((qnorm(p) - b) / a))
}
cdf_of <- function(name, t, s, a, b, x, lower) {
  switch(name,
    Normal = pnorm(x, t, s, lower.tail = lower),
    Lognormal = plnorm(x - t, s, a, lower.tail = lower),
    Weibull = pweibull(x - t, a, s, lower.tail = lower),
    Gamma = pgamma(x - t, shape = a, scale = s, lower.tail = lower),
    SU = {
      z <- (x - t) / s
      v <- pnorm(b + a * asinh(z), lower.tail = lower)
      if (requireNamespace("SuppDists", quietly = TRUE) && !is.na(v)) {
        j <- SuppDists::pJohnson(x, list(gamma = b, delta = a, xi = t, lambda = s, type = "SU"))
        stopifnot(abs((if (lower) j else 1 - j) - v) < 1e-12)
      }
      v
    })
}

out <- NULL
for (i in seq_len(nrow(fit))) {
  r <- fit[i, ]
  x <- data$runout[data$line == r$line]
  name <- law(r$X_CURVE_)
  t <- num(r$X_LOCATN_); s <- num(r$X_SCALE_); a <- num(r$X_SHAPE1_); b <- num(r$X_SHAPE2_)
  est_below <- 100 * cdf_of(name, t, s, a, b, lsl, TRUE)
  est_above <- 100 * cdf_of(name, t, s, a, b, usl, FALSE)
  q <- sapply(c(p0 / 2, 0.5, 1 - p0 / 2), function(p) quantile_of(name, t, s, a, b, p))
  pl <- q[1]; m <- q[2]; pu <- q[3]
  cpl <- (m - lsl) / (m - pl); cpu <- (usl - m) / (pu - m)
  d <- (num(r$X_EXPECT_) - target) / num(r$X_ESTSTD_)
  idx <- c(cpl = cpl, cp = (usl - lsl) / (pu - pl), k = 2 * abs((lsl + usl) / 2 - m) / (usl - lsl), cpu = cpu,
           cpk = min(cpl, cpu), cpm = min((target - lsl) / (m - pl), (usl - target) / (pu - m)) / sqrt(1 + d^2))
  if (name %in% c("Weibull", "SU")) idx[] <- NA  # INDICES not asked for these curves
  out <- rbind(out, c(obslss = 100 * mean(x < lsl), obsgtr = 100 * mean(x > usl), estlss = est_below,
                      estgtr = est_above, idx))
}
fmt <- function(v) ifelse(is.na(v), "NA", sprintf("%.17g", v))
lines <- c(paste(c("line", "curve", colnames(out)), collapse = ","),
           sapply(seq_len(nrow(out)), function(i) paste(c(fit$line[i], trimws(fit$X_CURVE_[i]), fmt(out[i, ])), collapse = ",")))
writeLines(lines, "tests/fixtures/outfit_expected.csv")
