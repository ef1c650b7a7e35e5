#!/usr/bin/env Rscript
# Percentile-based capability indices and percentages outside the specification limits of
# fitted distributions, computed from R's own quantile and distribution functions.
# Writes tests/fixtures/fit_capability.csv (17 significant digits; NA = missing).
#
# Indices: M = q(0.5), PL = q(p0/2), PU = q(1 - p0/2) with p0 = 0.0026997961;
#   CPL = (M - LSL)/(M - PL), CPU = (USL - M)/(PU - M), CP = (USL - LSL)/(PU - PL),
#   K = 2|(LSL + USL)/2 - M|/(USL - LSL), CPK = min(CPL, CPU),
#   CPM = E/sqrt(1 + ((mean - T)/sd)^2), E = min((T - LSL)/(M - PL), (USL - T)/(PU - M)).
# Run: Rscript scripts/oracles/fit_capability.R  (from the repository root)
p0 <- 0.0026997961
# Parameters: threshold (normal mean), scale (lognormal zeta), shape 1, shape 2.
q_of <- function(code, t, s, a, b, p) {
  switch(code + 1,
    qnorm(p, t, s),
    t + qlnorm(p, s, a),
    t + qexp(p, 1 / s),
    t + qweibull(p, shape = a, scale = s),
    t + qgamma(p, shape = a, scale = s),
    t + s * qbeta(p, a, b),
    t + s * plogis((qnorm(p) - b) / a),
    t + s * sinh((qnorm(p) - b) / a))
}
# P(X < x) and P(X > x); each law's own upper-tail function
below_above <- function(code, t, s, a, b, x) {
  z <- (x - t) / s
  at_or_below <- function(u) !is.na(u) && u  # a comparison with NA is undecided
  r <- switch(code + 1,
    c(pnorm(x, t, s), pnorm(x, t, s, lower.tail = FALSE)),
    if (at_or_below(x <= t)) c(0, 1) else c(plnorm(x - t, s, a), plnorm(x - t, s, a, lower.tail = FALSE)),
    if (at_or_below(x <= t)) c(0, 1) else c(pexp(x - t, 1 / s), pexp(x - t, 1 / s, lower.tail = FALSE)),
    if (at_or_below(x <= t)) c(0, 1) else c(pweibull(x - t, a, s), pweibull(x - t, a, s, lower.tail = FALSE)),
    if (at_or_below(x <= t)) c(0, 1) else c(pgamma(x - t, shape = a, scale = s), pgamma(x - t, shape = a, scale = s, lower.tail = FALSE)),
    if (at_or_below(t >= x)) c(0, 1) else if (at_or_below(t + s <= x)) c(1, 0) else c(pbeta(z, a, b), pbeta(z, a, b, lower.tail = FALSE)),
    if (at_or_below(x <= t)) c(0, 1) else if (at_or_below(x >= t + s)) c(1, 0) else {
      u <- b + a * log(z / (1 - z)); c(pnorm(u), pnorm(u, lower.tail = FALSE)) },
    { u <- b + a * asinh(z); c(pnorm(u), pnorm(u, lower.tail = FALSE)) })
  100 * r
}
# mean and standard deviation of each law (for CPM)
moments <- function(code, t, s, a, b) {
  switch(code + 1,
    c(t, s),
    c(t + exp(s + a^2 / 2), exp(s) * sqrt(exp(2 * a^2) - exp(a^2))),
    c(t + s, s),
    c(t + s * gamma(1 + 1 / a), s * sqrt(gamma(1 + 2 / a) - gamma(1 + 1 / a)^2)),
    c(t + s * a, s * sqrt(a)),
    c(t + s * a / (a + b), s * sqrt(a * b / ((a + b)^2 * (a + b + 1)))),
    { f <- function(k) integrate(function(zz) (1 / (1 + exp(-(zz - b) / a)))^k * dnorm(zz), -Inf, Inf, rel.tol = 1e-13)$value
      m1 <- f(1); c(t + s * m1, s * sqrt(f(2) - m1^2)) },
    { w <- exp(1 / a^2); om <- b / a
      c(t - s * sqrt(w) * sinh(om), s * sqrt((w - 1) * (w * cosh(2 * om) + 1) / 2)) })
}

laws <- list(
  list(name = "normal", code = 0, p = c(10, 2, NA, NA), lsl = 5, usl = 16, target = 11),
  list(name = "lognormal", code = 1, p = c(0, 0.3, 0.4, NA), lsl = 0.4, usl = 3.5, target = 1.4),
  list(name = "exponential", code = 2, p = c(1, 2, NA, NA), lsl = 1.05, usl = 12, target = 2),
  list(name = "weibull", code = 3, p = c(0, 1.8, 2.5, NA), lsl = 0.2, usl = 4, target = 1.5),
  list(name = "gamma", code = 4, p = c(0, 0.25, 6, NA), lsl = 0.4, usl = 3.5, target = 1.4),
  list(name = "beta", code = 5, p = c(1, 3, 2, 5), lsl = 1.1, usl = 3.2, target = 1.8),
  list(name = "sb", code = 6, p = c(0, 10, 1.2, 0.5), lsl = 0.5, usl = 9, target = 4),
  list(name = "su", code = 7, p = c(5, 2, 1.5, -0.7), lsl = 1, usl = 14, target = 6))

rows <- list()
add <- function(case, code, p, lsl_given, usl_given, lsl, usl, target, mom) {
  q <- sapply(c(p0 / 2, 0.5, 1 - p0 / 2), function(pp) suppressWarnings(q_of(code, p[1], p[2], p[3], p[4], pp)))
  pl <- q[1]; m <- q[2]; pu <- q[3]
  cpl <- if (lsl_given) (m - lsl) / (m - pl) else NA
  cpu <- if (usl_given) (usl - m) / (pu - m) else NA
  both <- lsl_given && usl_given
  cp <- if (both) (usl - lsl) / (pu - pl) else NA
  k <- if (both) 2 * abs((lsl + usl) / 2 - m) / (usl - lsl) else NA
  cpk <- if (both) min(cpl, cpu) else if (lsl_given) cpl else if (usl_given) cpu else NA
  cpm <- NA
  if (!is.na(target) && (lsl_given || usl_given)) {
    d <- (mom[1] - target) / mom[2]
    lo <- (target - lsl) / (m - pl); hi <- (usl - target) / (pu - m)
    e <- if (both) min(lo, hi) else if (lsl_given) lo else hi
    cpm <- e / sqrt(1 + d^2)
  }
  below <- if (lsl_given) suppressWarnings(below_above(code, p[1], p[2], p[3], p[4], lsl))[1] else NA
  above <- if (usl_given) suppressWarnings(below_above(code, p[1], p[2], p[3], p[4], usl))[2] else NA
  if (code == 0 && (is.na(p[2]) || p[2] == 0)) { below <- NA; above <- NA }
  rows[[length(rows) + 1]] <<- list(case = case, values = c(code = code, t = p[1], s = p[2], a = p[3], b = p[4],
    lsl_given = as.integer(lsl_given), usl_given = as.integer(usl_given), lsl = lsl, usl = usl, target = target,
    mean = mom[1], sd = mom[2], pl = pl, m = m, pu = pu, cpl = cpl, cpu = cpu, cp = cp, k = k, cpk = cpk, cpm = cpm,
    below = below, above = above))
}

for (law in laws) {
  p <- law$p
  mom <- moments(law$code, p[1], p[2], p[3], p[4])
  for (cfg in list(c(1, 1), c(1, 0), c(0, 1), c(0, 0)))
    add(paste0(law$name, "_", c("none", "usl", "lsl", "both")[1 + cfg[1] * 2 + cfg[2]]), law$code, p,
        cfg[1] == 1, cfg[2] == 1, if (cfg[1] == 1) law$lsl else NA, if (cfg[2] == 1) law$usl else NA, law$target, mom)
  # no TARGET: no CPM
  add(paste0(law$name, "_notarget"), law$code, p, TRUE, TRUE, law$lsl, law$usl, NA, mom)
}
# a normal curve against the limits of the lognormal and gamma laws above
add("normal_runout", 0, c(1.6, 0.7, NA, NA), TRUE, TRUE, 0.4, 3.5, 1.4, c(1.6, 0.7))
# limits at and beyond the ends of the support
add("lognormal_lsl_at_threshold", 1, c(0.5, 0.3, 0.4, NA), TRUE, TRUE, 0.5, 3.5, NA, c(NA, NA))
add("lognormal_below_threshold", 1, c(0.5, 0.3, 0.4, NA), TRUE, TRUE, 0.2, 0.4, NA, c(NA, NA))
add("exponential_usl_at_threshold", 2, c(1, 2, NA, NA), TRUE, TRUE, 0, 1, NA, c(NA, NA))
add("weibull_lsl_below_threshold", 3, c(1, 1.8, 2.5, NA), TRUE, TRUE, 0.5, 3, NA, c(NA, NA))
add("gamma_lsl_at_threshold", 4, c(0.5, 0.25, 6, NA), TRUE, TRUE, 0.5, 3.5, NA, c(NA, NA))
add("beta_usl_at_end", 5, c(1, 3, 2, 5), TRUE, TRUE, 1.1, 4, NA, c(NA, NA))
add("beta_usl_beyond_end", 5, c(1, 3, 2, 5), TRUE, TRUE, 0.5, 4.5, NA, c(NA, NA))
add("beta_usl_at_threshold", 5, c(1, 3, 2, 5), FALSE, TRUE, NA, 1, NA, c(NA, NA))
add("sb_limits_outside", 6, c(0, 10, 1.2, 0.5), TRUE, TRUE, -1, 10, NA, c(NA, NA))
add("sb_limits_beyond", 6, c(0, 10, 1.2, 0.5), TRUE, TRUE, 12, 13, NA, c(NA, NA))
# far tails: tiny percentages keep their relative accuracy on the lower side
add("normal_far_tail", 0, c(10, 0.5, NA, NA), TRUE, TRUE, 5, 16, NA, c(NA, NA))
add("weibull_far_tail", 3, c(0, 1.8, 2.5, NA), TRUE, TRUE, 0.001, 4, NA, c(NA, NA))
add("su_far_negative", 7, c(0, 1, 1, 0), TRUE, TRUE, -5e8, 3, NA, c(NA, NA))
# missing parameters: comparisons with them are undecided and the formulas give missing
add("lognormal_missing_threshold", 1, c(NA, 0.3, 0.4, NA), TRUE, TRUE, 0.4, 3.5, 1.4, c(NA, 1))
add("gamma_missing_shape", 4, c(0, 0.25, NA, NA), TRUE, TRUE, 0.4, 3.5, NA, c(NA, NA))
add("normal_missing_sd", 0, c(10, NA, NA, NA), TRUE, TRUE, 5, 16, NA, c(NA, NA))
add("normal_zero_sd", 0, c(10, 0, NA, NA), TRUE, TRUE, 5, 16, NA, c(NA, NA))

# Johnson SU cross-check: SuppDists parameterises Johnson curves by (gamma, delta, xi, lambda)
if (requireNamespace("SuppDists", quietly = TRUE)) {
  x <- c(1, 6, 14)
  ours <- pnorm(-0.7 + 1.5 * asinh((x - 5) / 2))
  theirs <- SuppDists::pJohnson(x, list(gamma = -0.7, delta = 1.5, xi = 5, lambda = 2, type = "SU"))
  stopifnot(max(abs(ours - theirs)) < 1e-12)
  cat("SU percentages agree with SuppDists::pJohnson\n")
} else cat("SuppDists not installed: the SU cross-check was skipped\n")

fmt <- function(v) ifelse(!is.finite(v), "NA", sprintf("%.17g", v))  # what cannot be computed is missing
lines <- c(paste(c("case", names(rows[[1]]$values)), collapse = ","),
           sapply(rows, function(r) paste(c(r$case, fmt(unname(r$values))), collapse = ",")))
writeLines(lines, "tests/fixtures/fit_capability.csv")
