# Oracle values for the capability indices, their confidence limits, the percentages
# outside the specification limits, CPM and the special indices, and the quantile-based
# indices (interpolated order statistics and Harrell-Davis quantiles).
#
# Run: Rscript scripts/oracles/capability.R   (writes tests/fixtures/capability_*.csv)
#
# Independent formulas: the CP limits from qchisq; the CPL/CPU and normal-theory percentage
# limits by inverting the noncentral t distribution function, which is evaluated here by
# direct numerical integration over the chi distribution (R's pt(ncp=) switches to a
# normal approximation for ncp above 37.62, too coarse for large n); Clopper-Pearson limits
# from binom.test; Bissell's CPK limits, Boyles' CPM limits and the special indices from
# their published formulas; Harrell-Davis quantiles from pbeta weights; the sample
# quantiles from quantile(type =).

out_dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "..", "..",
                     "tests", "fixtures")
fmt <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))
write_fixture <- function(df, name) {
  for (j in seq_along(df)) if (is.numeric(df[[j]])) df[[j]] <- fmt(df[[j]])
  write.csv(df, file.path(out_dir, name), row.names = FALSE, quote = FALSE)
}

# P(T <= t) of the noncentral t with df degrees of freedom and noncentrality delta:
# integral over u = sqrt(V/df), V chi-square(df), of Phi(t u - delta).
pnct <- function(t, df, delta) {
  lo <- sqrt(qchisq(1e-17, df) / df)
  hi <- sqrt(qchisq(1e-17, df, lower.tail = FALSE) / df)
  f <- function(u) pnorm(t * u - delta) * exp(dchisq(df * u * u, df, log = TRUE) + log(2 * df * u))
  # split at the mode so the peak of a narrow density is never missed
  mid <- 1
  integrate(f, lo, mid, rel.tol = 1e-13, abs.tol = 0, subdivisions = 2000L)$value +
    integrate(f, mid, hi, rel.tol = 1e-13, abs.tol = 0, subdivisions = 2000L)$value
}
# delta with P(T <= t; df, delta) = q
nct_delta <- function(t, df, q) {
  w <- 12 * sqrt(1 + t * t / (2 * df)) + 5
  uniroot(function(d) pnct(t, df, d) - q, c(t - w, t + w), tol = 1e-15 * (1 + abs(t)), maxiter = 500)$root
}
index_limit <- function(idx, n, q) nct_delta(3 * idx * sqrt(n), n - 1, q) / (3 * sqrt(n))

# ---------------------------------------------------------------------------------------
# 1. CP, CPL, CPU, CPK, K and their limits from (n, mean, s, LSL, USL, alpha, type)
# ---------------------------------------------------------------------------------------
limit_q <- function(type, alpha) list(lower = if (type == 1) alpha / 2 else alpha,
                                      upper = if (type == 1) 1 - alpha / 2 else 1 - alpha)
rows <- list()
specs <- list(c(lsl = 10, usl = 16), c(lsl = 10, usl = NA), c(lsl = NA, usl = 16))
cases <- expand.grid(n = c(5, 30, 200, 5000), mean = c(12.2, 13.1, 15.4), s = c(0.35, 0.8),
                     alpha = c(0.05, 0.1, 0.01), type = 1:3, spec = 1:3)
# keep the grid small: every n, spec and type, a rotation of the others
keep <- (seq_len(nrow(cases)) %% 5) == 0 | (cases$alpha == 0.05 & cases$s == 0.8)
cases <- cases[keep, ]
# a process centred beyond a limit: CPK is negative and its limits keep their order
cases <- rbind(cases, expand.grid(n = c(10, 50), mean = c(16.3, 9.1), s = 0.6, alpha = 0.05, type = 1:3, spec = 1))
for (i in seq_len(nrow(cases))) {
  cs <- cases[i, ]
  n <- cs$n; m <- cs$mean; s <- cs$s; a <- cs$alpha; type <- cs$type
  L <- specs[[cs$spec]]["lsl"]; U <- specs[[cs$spec]]["usl"]
  r <- list(n = n, mean = m, s = s, lsl = L, usl = U, alpha = a, type = type,
            cp = NA, cpl = NA, cpu = NA, cpk = NA, k = NA, cplcl = NA, cpucl = NA, cpllcl = NA, cplucl = NA,
            cpulcl = NA, cpuucl = NA, cpklcl = NA, cpkucl = NA)
  q <- limit_q(type, a)
  lower <- type != 3; upper <- type != 2
  if (!is.na(L)) {
    r$cpl <- (m - L) / (3 * s)
    if (lower) r$cpllcl <- index_limit(r$cpl, n, 1 - q$lower)
    if (upper) r$cplucl <- index_limit(r$cpl, n, 1 - q$upper)
  }
  if (!is.na(U)) {
    r$cpu <- (U - m) / (3 * s)
    if (lower) r$cpulcl <- index_limit(r$cpu, n, 1 - q$lower)
    if (upper) r$cpuucl <- index_limit(r$cpu, n, 1 - q$upper)
  }
  if (!is.na(L) && !is.na(U)) {
    r$k <- 2 * abs((U + L) / 2 - m) / (U - L)
    r$cp <- (U - L) / (6 * s)
    if (lower) r$cplcl <- r$cp * sqrt(qchisq(q$lower, n - 1) / (n - 1))
    if (upper) r$cpucl <- r$cp * sqrt(qchisq(q$upper, n - 1) / (n - 1))
    r$cpk <- min(r$cpl, r$cpu)
    z <- qnorm(if (type == 1) 1 - a / 2 else 1 - a)
    # Bissell's normal approximation: CPK -/+ z sqrt(1/(9n) + CPK^2/(2(n-1)))
    half <- z * sqrt(1 / (9 * n) + r$cpk^2 / (2 * (n - 1)))
    if (lower) r$cpklcl <- r$cpk - half
    if (upper) r$cpkucl <- r$cpk + half
  } else {
    # one limit: CPK is that index, with its limits
    one <- if (!is.na(L)) "cpl" else "cpu"
    r$cpk <- r[[one]]
    r$cpklcl <- r[[paste0(one, "lcl")]]
    r$cpkucl <- r[[paste0(one, "ucl")]]
  }
  rows[[length(rows) + 1]] <- as.data.frame(r)
}
write_fixture(do.call(rbind, rows), "capability_indices.csv")

# ---------------------------------------------------------------------------------------
# 2. Percentages outside the limits: counts k_L below LSL and k_U above USL of n; the
#    CIPROBEX limits (Clopper-Pearson and normal theory) for mean and s given apart.
# ---------------------------------------------------------------------------------------
rows <- list()
pcases <- data.frame(
  n    = c(5,    30,   30,   200,  200,  5000, 5000, 30,   5,    200,  30),
  kl   = c(0,    2,    0,    7,    200,  13,   0,    30,   1,    0,    3),
  ku   = c(1,    0,    5,    3,    0,    41,   0,    0,    4,    200,  3),
  mean = c(12.2, 13.1, 15.4, 12.9, 9,    13.0, 13.0, 9.5,  14,   16.5, 13),
  s    = c(0.8,  0.6,  0.9,  1.1,  0.5,  1.05, 0.5,  0.3,  2.5,  0.4,  1.2),
  spec = c(1,    1,    1,    2,    2,    1,    3,    2,    1,    3,    1))
for (i in seq_len(nrow(pcases))) for (type in 1:3) for (a in c(0.05, 0.1)) {
  cs <- pcases[i, ]
  n <- cs$n; L <- specs[[cs$spec]]["lsl"]; U <- specs[[cs$spec]]["usl"]
  kl <- if (is.na(L)) 0 else cs$kl
  ku <- if (is.na(U)) 0 else cs$ku
  alt <- c("two.sided", "greater", "less")[type]
  conf <- if (type == 1) 1 - a else 1 - a
  qq <- if (type == 1) a / 2 else a
  r <- list(n = n, kl = kl, ku = ku, mean = cs$mean, s = cs$s, lsl = L, usl = U, alpha = a, type = type,
            pctlss = NA, pctgtr = NA, pctbet = NA)
  rowvals <- function(k, z) {
    ci <- binom.test(k, n, alternative = alt, conf.level = conf)$conf.int
    lo <- if (type != 3) ci[1] else NA
    hi <- if (type != 2) ci[2] else NA
    est <- pnorm(z)
    rn <- sqrt(n)
    nlo <- if (type != 3) pnorm(nct_delta(rn * z, n - 1, 1 - qq) / rn) else NA
    nhi <- if (type != 2) 1 - pnorm(nct_delta(-rn * z, n - 1, 1 - qq) / rn) else NA
    c(k / n, lo, hi, est, nlo, nhi)
  }
  blank <- rep(NA, 6)
  lrow <- blank; urow <- blank
  if (!is.na(L)) { r$pctlss <- 100 * kl / n; lrow <- rowvals(kl, (L - cs$mean) / cs$s) }
  if (!is.na(U)) { r$pctgtr <- 100 * ku / n; urow <- rowvals(ku, (cs$mean - U) / cs$s) }
  if (!is.na(L) && !is.na(U)) r$pctbet <- 100 - (r$pctlss + r$pctgtr)
  nm <- c("obs", "dflo", "dfhi", "est", "nlo", "nhi")
  for (j in 1:6) { r[[paste0("l_", nm[j])]] <- lrow[j]; r[[paste0("u_", nm[j])]] <- urow[j] }
  rows[[length(rows) + 1]] <- as.data.frame(r)
}
write_fixture(do.call(rbind, rows), "capability_percent.csv")

# ---------------------------------------------------------------------------------------
# 3. Data sets for CPM, the special indices and the quantile-based indices.
# ---------------------------------------------------------------------------------------
set.seed(20261214)
datasets <- list(
  a = round(rnorm(5, 13, 0.9), 2),
  b = round(rnorm(30, 12.6, 1.1), 1),            # ties
  c = round(rgamma(200, shape = 6, rate = 2) + 10, 3),  # skewed
  d = round(rnorm(5000, 13.2, 0.7), 2))
datasets$b[1:3] <- 12.6   # a few values on the target of the centred specification
data_rows <- list()
for (nm in names(datasets)) {
  tab <- table(datasets[[nm]])
  data_rows[[nm]] <- data.frame(dataset = nm, value = as.numeric(names(tab)), freq = as.integer(tab))
}
write_fixture(do.call(rbind, data_rows), "capability_data.csv")

moments <- function(x) {
  n <- length(x); m <- mean(x); s <- sd(x)
  skew <- n / ((n - 1) * (n - 2)) * sum(((x - m) / s)^3)
  list(n = n, mean = m, s = s, var = s * s, skew = skew, median = quantile(x, 0.5, type = 2, names = FALSE))
}
c4 <- function(n) sqrt(2 / (n - 1)) * exp(lgamma(n / 2) - lgamma((n - 1) / 2))

# CPM and the special indices. Columns named by vector slot.
rows <- list()
scases <- data.frame(
  dataset = c("a", "a", "b", "b", "b", "c", "c", "d", "d", "b", "c", "d"),
  lsl     = c(10,  11,  9.6, 9.6, 9.6, 10,  10,  11,  11,  9.6, NA,  11),
  usl     = c(16,  15.5, 15.6, 15.6, 15.6, 16, 16, 15.4, 15.4, 15.6, 16, NA),
  target  = c(13,  13.1, 12.6, 12.6, 14,  13,  12,  13.2, 13.2, 12.6, 13,  13.2),
  cpma    = c(0.5, 0.5, 0.5, 0.25, 0.5, 0.5, 0.8, 0.5, 0.5, 0.5, 0.5, 0.5),
  cpu     = c(0,   0,   0,   1,   0.5, 0,   2,   0,   1,   0.3, 0,   0),
  cpv     = c(4,   4,   4,   1,   2,   4,   4,   4,   1,   0,   4,   4),
  csgamma = c(1,   1,   1,   2,   1,   1,   0.5, 1,   1,   1,   1,   1),
  alpha   = c(0.05, 0.05, 0.05, 0.1, 0.05, 0.01, 0.05, 0.05, 0.1, 0.05, 0.05, 0.05),
  type    = c(1,   1,   1,   2,   1,   3,   1,   1,   1,   1,   1,   1))
for (i in seq_len(nrow(scases))) {
  cs <- scases[i, ]
  x <- datasets[[cs$dataset]]
  mo <- moments(x)
  n <- mo$n; xbar <- mo$mean; s <- mo$s; L <- cs$lsl; U <- cs$usl; Tg <- cs$target
  a <- cs$alpha; type <- cs$type
  r <- list(case = i, dataset = cs$dataset, n = n, mean = xbar, std = s, var = mo$var, skew = mo$skew,
            lsl = L, usl = U, target = Tg, cpma = cs$cpma, cpu_opt = cs$cpu, cpv = cs$cpv, csgamma = cs$csgamma,
            alpha = a, type = type)
  for (slot in c(47, 51, 52, 66, 67, 73, 74, 75, 76, 77, 78, 94, 102:112)) r[[paste0("s", slot)]] <- NA
  sig_t <- sqrt(mo$var + (xbar - Tg)^2)
  sml2 <- mo$var * (n - 1) / n
  if (is.na(L) || is.na(U)) {
    r$s52 <- if (is.na(L)) (U - Tg) / (3 * sig_t) else (Tg - L) / (3 * sig_t)
  } else {
    m <- (U + L) / 2; d <- (U - L) / 2; dU <- U - Tg; dL <- Tg - L
    cp <- (U - L) / (6 * s)
    r$s47 <- cp
    r$s51 <- 2 * abs(m - xbar) / (U - L)
    cpm <- min(dL, dU) / (3 * sig_t)
    r$s52 <- cpm
    centred <- abs(Tg - m) <= 1000 * 1.110223024625157e-16 * max(abs(U), abs(L))
    if (centred) {
      # Boyles: CPM with the ML sigma, times sqrt(chi-square quantile / f)
      delta <- (xbar - Tg) / s
      f <- n * (1 + delta^2)^2 / (1 + 2 * delta^2)
      cpm_ml <- min(dL, dU) / (3 * sqrt(sml2 + (xbar - Tg)^2))
      q <- limit_q(type, a)
      if (type != 3) r$s66 <- cpm_ml * sqrt(qchisq(q$lower, f) / f)
      if (type != 2) r$s67 <- cpm_ml * sqrt(qchisq(q$upper, f) / f)
    }
    SL <- sum((x[x <= Tg] - Tg)^2); SU <- sum((x[x > Tg] - Tg)^2); CL <- sum(x <= Tg)
    r$s73 <- 1 / (3 * sqrt((SL / dL^2 + SU / dU^2) / n))                      # Boyles' Cpm+
    if (SL > 0 && SU > 0) r$s78 <- min(dL / sqrt(SL / n), dU / sqrt(SU / n)) / (3 * sqrt(2))  # Cjkp
    r$s75 <- (1 - cs$cpma * ((xbar - Tg) / s)^2) * d / (3 * s)
    r$s76 <- (U - L) / (5.15 * s)
    r$s77 <- (d - abs(xbar - m)) / (2.575 * s)
    r$s74 <- (d - abs(xbar - m)) / (3 * sqrt(sml2 + (xbar - Tg)^2))               # Cpmk
    if (centred)                                                                    # Wright's Cs
      r$s94 <- (d - abs(xbar - m)) / (3 * sqrt(sml2 + (xbar - Tg)^2 + cs$csgamma * abs(c4(n) * mo$var * mo$skew)))
    if (SL > 0 && SU > 0)
      r$s102 <- qnorm((pnorm(dU / sqrt(2 * SU / n)) + pnorm(dL / sqrt(2 * SL / n))) / 2) / 3
    D <- min(dU, dL) / 3
    r$s103 <- (mo$var + (xbar - Tg)^2) / D^2
    A <- max(d * (Tg - xbar) / dU, d * (xbar - Tg) / dL)
    r$s104 <- (A / D)^2 + s / D
    r$s105 <- 1 / cpm^2
    r$s106 <- (1 - (xbar - Tg)^2 / (2 * mo$var)) * cp
    P <- mean(x <= xbar)
    r$s107 <- cp / sqrt(1 + abs(1 - 2 * P))
    r$s108 <- min((U - xbar) / (3 * s * sqrt(2 * P)), (xbar - L) / (3 * s * sqrt(2 * (1 - P))))
    r$s109 <- cpm / sqrt(1 + abs(1 - 2 * CL / n))
    r$s110 <- (U - L) / (6 * sqrt(pi / 2) * sum(abs(x - m)) / n)   # sigma estimated by sqrt(pi/2) MD
    qv <- 3 * sqrt(cs$cpv * (xbar - Tg)^2 + sml2)                                  # Vannman's Cp(u, v)
    r$s111 <- (d - cs$cpu * abs(xbar - m)) / qv
    r$s112 <- (d - abs(xbar - m)) / qv
  }
  rows[[length(rows) + 1]] <- as.data.frame(r)
}
write_fixture(do.call(rbind, rows), "capability_special.csv")

# Cp from the mean absolute deviation about the limits' midpoint, for ten volumes in litres
# and the same volumes in millilitres: an index has no unit, so both rows give one value.
volumes <- c(0.4981, 0.5012, 0.4995, 0.5027, 0.4969, 0.5003, 0.5018, 0.4988, 0.5041, 0.4976)
mad_cp <- function(x, L, U) (U - L) / (6 * sqrt(pi / 2) * mean(abs(x - (U + L) / 2)))
mad_rows <- list()
for (scale in c(1, 1000)) {
  x <- volumes * scale; L <- 0.49 * scale; U <- 0.51 * scale
  for (i in seq_along(x)) mad_rows[[length(mad_rows) + 1]] <- data.frame(scale = scale, value = x[i], lsl = L, usl = U,
                                                                          s110 = mad_cp(x, L, U))
}
write_fixture(do.call(rbind, mad_rows), "capability_mad_units.csv")

# Quantile-based indices. method 1 (sample quantiles by the percentile definition) and 2
# (Harrell-Davis); pctldef 5 is R's type 2, 4 is type 6, 1 is type 4, 3 is type 1.
hd <- function(x, p) {
  x <- sort(x); n <- length(x); a <- (n + 1) * p; b <- (n + 1) * (1 - p)
  i <- seq_len(n)
  sum((pbeta(i / n, a, b) - pbeta((i - 1) / n, a, b)) * x)
}
rtype <- c(`1` = 4, `3` = 1, `4` = 6, `5` = 2)
rows <- list()
ncases <- expand.grid(dataset = c("a", "b", "c", "d"), spec = 1:3, method = c(1, 2), pctldef = c(5, 4, 1, 3),
                      stringsAsFactors = FALSE)
ncases <- ncases[ncases$method == 1 | ncases$pctldef == 5, ]
for (i in seq_len(nrow(ncases))) {
  cs <- ncases[i, ]
  x <- datasets[[cs$dataset]]
  mo <- moments(x)
  p <- 0.0026997961
  L <- c(11, 11, NA)[cs$spec]; U <- c(15.8, NA, 15.8)[cs$spec]; Tg <- 13.1
  type <- rtype[[as.character(cs$pctldef)]]
  median <- quantile(x, 0.5, type = type, names = FALSE)
  if (cs$method == 1) {
    qlo <- if (!is.na(L)) quantile(x, p / 2, type = type, names = FALSE) else NA
    qmid <- median
    qhi <- if (!is.na(U)) quantile(x, 1 - p / 2, type = type, names = FALSE) else NA
  } else {
    qlo <- if (!is.na(L)) hd(x, p / 2) else NA
    qmid <- hd(x, 0.5)
    qhi <- if (!is.na(U)) hd(x, 1 - p / 2) else NA
  }
  r <- list(case = i, dataset = cs$dataset, method = cs$method, pctldef = cs$pctldef, n = mo$n, mean = mo$mean,
            std = mo$s, var = mo$var, median = median, lsl = L, usl = U, target = Tg,
            s97 = p, s98 = qlo, s99 = qmid, s100 = qhi, s53 = NA, s54 = NA, s55 = NA, s56 = NA, s58 = NA)
  rr <- sqrt((median - Tg)^2 / mo$var + 1)
  if (!is.na(L)) r$s53 <- (qmid - L) / (qmid - qlo)
  if (!is.na(U)) r$s56 <- (U - qmid) / (qhi - qmid)
  if (!is.na(L) && !is.na(U)) {
    r$s55 <- (U - L) / (qhi - qlo)
    r$s54 <- min(r$s53, r$s56)
    r$s58 <- min((Tg - L) / (median - qlo), (U - Tg) / (qhi - median)) / rr
  } else if (!is.na(L)) {
    r$s54 <- r$s53
    r$s58 <- (Tg - L) / (median - qlo) / rr
  } else {
    r$s54 <- r$s56
    r$s58 <- (U - Tg) / (qhi - median) / rr
  }
  rows[[length(rows) + 1]] <- as.data.frame(r)
}
write_fixture(do.call(rbind, rows), "capability_np.csv")

# Sanity check of the noncentral t integral against R's pt where pt is exact (ncp < 37.62).
stopifnot(abs(pnct(2.5, 9, 1.7) - pt(2.5, 9, ncp = 1.7)) < 1e-12)
stopifnot(abs(pnct(-1.2, 4, 0.3) - pt(-1.2, 4, ncp = 0.3)) < 1e-12)
stopifnot(abs(pnct(30, 199, 29) - pt(30, 199, ncp = 29)) < 1e-10)
