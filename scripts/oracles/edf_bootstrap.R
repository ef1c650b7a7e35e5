# Oracle packages: r-base-core, r-cran-goftest (Debian).
# Writes tests/fixtures/edf_bootstrap.csv: parametric-bootstrap p-values of the EDF tests of
# fits that estimate the threshold with the shape (gamma with the scale given, gamma with all
# three parameters estimated, Weibull with the scale given), for the p-values of our tables.
#
# Each case is a sample drawn here (set.seed per case), fitted by maximum likelihood (the
# procedure's estimator, written here independently: for each threshold the other estimated
# parameters solve their likelihood equations, and the profile likelihood in the threshold
# is searched on a grid and refined with optimize). D comes from ks.test, W-squared and
# A-squared from goftest (cvm.test, ad.test with estimated = FALSE). The bootstrap draws B
# samples from the fitted law, refits each by the same estimator and keeps those the
# procedure's tests report on (the fit succeeds and its shape lies in the tests' range:
# alpha > 1, c > 2), as our critical values do; p = (1 + #{T* >= T}) / (B + 1).
#
#   Rscript scripts/oracles/edf_bootstrap.R [B [id,id,...]]    (default 2000; about 10 minutes on 2 cores)
# With a list of case ids only those cases are computed again; the fixture keeps the other rows.
# QEL_R_CORES sets the number of worker processes (default 3).
suppressMessages(library(goftest))
suppressMessages(library(parallel))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
root <- normalizePath(file.path(here, "..", ".."))
extra <- commandArgs(trailingOnly = TRUE)
B <- if (length(extra) > 0 && extra[1] != "scan") as.integer(extra[1]) else 2000L
cores <- as.integer(Sys.getenv("QEL_R_CORES", "3"))

# ---- maximum likelihood for a given threshold, then profiled over the threshold ----

# gamma, scale given: psi(alpha) = mean log y - log sigma
gamma_shape_given_scale <- function(y, sigma) {
  target <- mean(log(y)) - log(sigma)
  f <- function(a) digamma(a) - target
  lo <- 1e-8; hi <- 1
  while (f(hi) < 0 && hi < 1e8) hi <- hi * 2
  if (f(hi) < 0) return(NA)
  uniroot(f, c(lo, hi), tol = 1e-13)$root
}
# gamma, scale estimated: log alpha - psi(alpha) = log mean y - mean log y
gamma_shape_scale <- function(y) {
  s <- log(mean(y)) - mean(log(y))
  if (!(s > 0)) return(c(NA, NA))
  f <- function(a) log(a) - digamma(a) - s
  hi <- 1
  while (f(hi) > 0 && hi < 1e10) hi <- hi * 2
  lo <- 1e-8
  a <- uniroot(f, c(lo, hi), tol = 1e-13)$root
  c(a, mean(y) / a)
}
# Weibull, scale estimated: sum y^c log y / sum y^c - 1 / c - mean log y = 0, then
# sigma = mean(y^c)^(1 / c)
weibull_shape_scale <- function(y) {
  ly <- log(y)
  f <- function(c) { w <- exp(c * (ly - max(ly))); sum(w * ly) / sum(w) - 1 / c - mean(ly) }
  lo <- 1e-3; hi <- 2
  while (f(hi) < 0 && hi < 1e4) hi <- hi * 2
  if (f(hi) < 0 || f(lo) > 0) return(c(NA, NA))
  c <- uniroot(f, c(lo, hi), tol = 1e-13)$root
  c(c, exp(max(ly)) * mean(exp(c * (ly - max(ly))))^(1 / c))
}
# Weibull, scale given: n / c - n log sigma + sum log y - sum u^c log u = 0, u = y / sigma
weibull_shape_given_scale <- function(y, sigma) {
  u <- y / sigma
  n <- length(y)
  f <- function(c) n / c + sum(log(u)) - sum(u^c * log(u))
  lo <- 1e-3; hi <- 2
  while (f(hi) > 0 && hi < 1e4) hi <- hi * 2
  if (f(hi) > 0 || f(lo) < 0) return(NA)
  uniroot(f, c(lo, hi), tol = 1e-13)$root
}

# The log-likelihood of one model at threshold theta, with the other estimates; NA if none.
profile_at <- function(model, x, theta, sigma) {
  y <- x - theta
  n <- length(x)
  if (any(y <= 0)) return(list(ll = NA))
  if (model == "gamma6") {
    a <- gamma_shape_given_scale(y, sigma)
    if (is.na(a)) return(list(ll = NA))
    ll <- -n * lgamma(a) - n * a * log(sigma) + (a - 1) * sum(log(y)) - sum(y) / sigma
    return(list(ll = ll, p = c(theta, sigma, a)))
  }
  if (model == "gamma7") {
    as <- gamma_shape_scale(y)
    if (is.na(as[1])) return(list(ll = NA))
    a <- as[1]; s <- as[2]
    ll <- -n * lgamma(a) - n * a * log(s) + (a - 1) * sum(log(y)) - sum(y) / s
    return(list(ll = ll, p = c(theta, s, a)))
  }
  if (model == "weibull7") {
    cs <- weibull_shape_scale(y)
    if (is.na(cs[1])) return(list(ll = NA))
    c <- cs[1]; s <- cs[2]
    ll <- n * log(c) - n * c * log(s) + (c - 1) * sum(log(y)) - sum((y / s)^c)
    return(list(ll = ll, p = c(theta, s, c)))
  }
  c <- weibull_shape_given_scale(y, sigma)
  if (is.na(c)) return(list(ll = NA))
  ll <- n * log(c) - n * c * log(sigma) + (c - 1) * sum(log(y)) - sum((y / sigma)^c)
  list(ll = ll, p = c(theta, sigma, c))
}

# The threshold runs over x(1) - exp(t): a grid in t, then optimize around the best point.
fit <- function(model, x, sigma) {
  m <- min(x)
  s <- sd(x)
  ts <- seq(log(1e-7 * s), log(30 * s), length.out = 160)
  ll <- sapply(ts, function(t) { r <- profile_at(model, x, m - exp(t), sigma); if (is.na(r$ll)) -Inf else r$ll })
  if (all(!is.finite(ll))) return(NULL)
  k <- which.max(ll)
  if (k == 1 || k == length(ts)) return(NULL)  # at the edge: a degenerate or unbounded fit
  o <- optimize(function(t) { r <- profile_at(model, x, m - exp(t), sigma); if (is.na(r$ll)) -1e300 else r$ll },
                c(ts[k - 1], ts[k + 1]), maximum = TRUE, tol = 1e-12)
  profile_at(model, x, m - exp(o$maximum), sigma)$p
}

family_of <- function(model) if (model %in% c("weibull6", "weibull7")) "weibull" else "gamma"
cdf_of <- function(model, p) {
  if (family_of(model) == "gamma") function(q) pgamma((q - p[1]) / p[2], p[3])
  else function(q) pweibull(q - p[1], p[3], p[2])
}
draw_from <- function(model, p, n) {
  if (family_of(model) == "gamma") p[1] + p[2] * rgamma(n, p[3]) else p[1] + rweibull(n, p[3], p[2])
}
shape_ok <- function(model, p) if (family_of(model) == "gamma") p[3] > 1 else p[3] > 2

statistics <- function(x, F) {
  c(d = unname(suppressWarnings(ks.test(x, F))$statistic),
    w2 = unname(cvm.test(x, F, estimated = FALSE)$statistic),
    a2 = unname(ad.test(x, F, estimated = FALSE)$statistic))
}

# ---- the cases ----
# model, n, the law drawn from (the fitted family, or another one for small p-values) and its
# parameters, seed. The seeds were picked with the scan mode (below) for fits inside the
# region where the procedure has p-values and for p-values between the extreme levels.
cases <- list(
  list(id = "g6_15", model = "gamma6", n = 15, law = "lognormal", lp = c(0, 2.5, 0.3), seed = 7),
  list(id = "g6_30", model = "gamma6", n = 30, law = "weibull", lp = c(5, 8, 2.2), seed = 22),
  list(id = "g6_80", model = "gamma6", n = 80, law = "gamma", lp = c(10, 2, 6), seed = 25),
  list(id = "g6_200", model = "gamma6", n = 200, law = "lognormal", lp = c(0, 2.5, 0.25), seed = 1),
  list(id = "g7_80", model = "gamma7", n = 80, law = "weibull", lp = c(10, 6, 2.4), seed = 17),
  list(id = "g7_150", model = "gamma7", n = 150, law = "lognormal", lp = c(10, 1.5, 0.4), seed = 10),
  list(id = "g7_300", model = "gamma7", n = 300, law = "gamma", lp = c(10, 2, 8), seed = 21),
  list(id = "g7_200", model = "gamma7", n = 200, law = "weibull", lp = c(10, 5, 2.2), seed = 23),
  list(id = "w6_12", model = "weibull6", n = 12, law = "gamma", lp = c(9, 0.25, 6), seed = 4),
  list(id = "w6_25", model = "weibull6", n = 25, law = "weibull", lp = c(10, 2, 5), seed = 7),
  list(id = "w6_60", model = "weibull6", n = 60, law = "lognormal", lp = c(8.4, 0.6, 0.2), seed = 13),
  list(id = "w6_150", model = "weibull6", n = 150, law = "gamma", lp = c(8.5, 0.2, 8), seed = 1)
)

draw_case <- function(k) {
  set.seed(k$seed)
  p <- k$lp
  switch(k$law,
    gamma = p[1] + p[2] * rgamma(k$n, p[3]),
    weibull = p[1] + rweibull(k$n, p[3], p[2]),
    lognormal = p[1] + rlnorm(k$n, p[2], p[3]))
}

bootstrap <- function(k, x, sigma, p, t0, count) {
  n <- length(x)
  one <- function(b) {
    set.seed(k$seed * 100000 + b)
    repeat {
      y <- draw_from(k$model, p, n)
      q <- fit(k$model, y, sigma)
      if (!is.null(q) && shape_ok(k$model, q)) return(statistics(y, cdf_of(k$model, q)))
    }
  }
  boot <- do.call(rbind, mclapply(seq_len(count), one, mc.cores = cores))
  sapply(1:3, function(j) (1 + sum(boot[, j] >= t0[j])) / (count + 1))
}

# Scan mode (Rscript edf_bootstrap.R scan): per case, the fit and rough bootstrap p-values
# (200 draws) of the seeds 1 to 30, for picking the seeds above.
if (length(extra) > 0 && extra[1] == "scan") {
  for (k in cases) {
    for (seed in 1:30) {
      k$seed <- seed
      x <- signif(draw_case(k), 12)
      sigma <- if (k$model %in% c("gamma7", "weibull7")) NA else 2
      p <- fit(k$model, x, sigma)
      if (is.null(p) || !shape_ok(k$model, p)) next
      pb <- bootstrap(k, x, sigma, p, statistics(x, cdf_of(k$model, p)), 200)
      cat(sprintf("%-7s seed %2d shape %8.4f  p %.3f %.3f %.3f\n", k$id, seed, p[3], pb[1], pb[2], pb[3]))
    }
  }
  quit(save = "no")
}

only <- if (length(extra) > 1) strsplit(extra[2], ",")[[1]] else character(0)
fixture <- file.path(root, "tests", "fixtures", "edf_bootstrap.csv")
kept <- if (length(only) > 0 && file.exists(fixture)) read.csv(fixture, colClasses = "character") else NULL
rows <- list()
for (k in cases) {
  if (length(only) > 0 && !(k$id %in% only)) {
    if (!is.null(kept) && k$id %in% kept$case) rows[[length(rows) + 1]] <- kept[kept$case == k$id, ]
    next
  }
  x <- signif(draw_case(k), 12)
  sigma <- if (k$model %in% c("gamma7", "weibull7")) NA else 2
  p <- fit(k$model, x, sigma)
  if (is.null(p) || !shape_ok(k$model, p)) stop(paste(k$id, ": the fit is degenerate or outside the tests' range"))
  t0 <- statistics(x, cdf_of(k$model, p))
  n <- length(x)
  pb <- bootstrap(k, x, sigma, p, t0, B)
  cat(sprintf("%-7s n %3d  theta %.6f sigma %.6f shape %.6f  p %.4f %.4f %.4f\n", k$id, n, p[1], p[2], p[3], pb[1], pb[2], pb[3]))
  rows[[length(rows) + 1]] <- data.frame(
    case = k$id, model = k$model, n = n, sigma_given = ifelse(is.na(sigma), NA, sigma),
    theta = sprintf("%.17g", p[1]), sigma = sprintf("%.17g", p[2]), shape = sprintf("%.17g", p[3]),
    d = sprintf("%.17g", t0[1]), w2 = sprintf("%.17g", t0[2]), a2 = sprintf("%.17g", t0[3]),
    p_d = sprintf("%.15g", pb[1]), p_w2 = sprintf("%.15g", pb[2]), p_a2 = sprintf("%.15g", pb[3]), B = B,
    values = paste(sprintf("%.12g", x), collapse = ";"))
}
out <- do.call(rbind, rows)
write.csv(out, fixture, row.names = FALSE, quote = FALSE, na = "NA")
