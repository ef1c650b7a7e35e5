#!/usr/bin/env Rscript
# Three-parameter Weibull and gamma maximum-likelihood fits of bolt-clamp-force-like heats,
# for the tests that the fits reach the maximum whatever the unit of the data.
#
# Data: 8 heats of 40 values, each a three-parameter Weibull sample (threshold near 18000 N,
# shape 1.5-2.5, scale near 1500 N) from a fixed seed, rounded to whole newtons.
#
# The maximum (scale profiled out: Weibull sigma = mean(y^c)^(1/c), gamma sigma = mean(y)/alpha,
# y = x - theta) is found two ways:
#   1. optim (Nelder-Mead, then BFGS) from several starts, on the data in N and in kN;
#   2. the profile in theta: for each theta the shape solves its one-dimensional likelihood
#      equation (shape >= 1 for the Weibull, as the fitter keeps it); the profile is scanned on
#      a grid of log(min - theta), and each local maximum is refined to the root of the
#      profile's theta-derivative (analytic by the envelope theorem).
# The reported maximum is the best of both (the profile roots, to rounding); the run stops if
# optim found a higher log-likelihood than the profile root (a missed maximum).
# `interior` is 1 when the maximum lies inside the parameter space (Weibull shape above 1,
# threshold a clear distance below the smallest value); 0 with NA values where the profile
# has no maximum (the gamma likelihood can grow without end as theta goes to minus infinity,
# the fit tending to the normal).
#
# Writes tests/fixtures/fit_units_data.csv (heat,value in N) and fit_units_expected.csv
# (case,name,value; case = weibull_H or gamma_H; names theta, sigma, shape, loglik in N,
# interior, optim_loglik).
# Run: Rscript scripts/oracles/fit_units.R  (from the repository root)
set.seed(20261217)
heats <- 8
n <- 40
data <- list()
for (h in 1:heats) {
  shape <- runif(1, 1.5, 2.5)
  scale <- runif(1, 1300, 1700)
  threshold <- 18000 + runif(1, -300, 300)
  data[[h]] <- round(threshold + rweibull(n, shape, scale))
}

wb_loglik <- function(x, theta, c) {
  y <- x - theta
  if (any(y <= 0) || c <= 0) return(-Inf)
  s <- mean(y^c)^(1 / c)
  sum(dweibull(y, c, s, log = TRUE))
}
ga_loglik <- function(x, theta, a) {
  y <- x - theta
  if (any(y <= 0) || a <= 0) return(-Inf)
  sum(dgamma(y, shape = a, scale = mean(y) / a, log = TRUE))
}
wb_sigma <- function(x, theta, c) mean((x - theta)^c)^(1 / c)
ga_sigma <- function(x, theta, a) mean(x - theta) / a

# Shape for a given theta: root of the profiled shape equation.
wb_shape <- function(x, theta) {
  y <- x - theta
  ly <- log(y)
  score <- function(c) { m <- max(y); u <- (y / m)^c; 1 / c + mean(ly) - sum(u * ly) / sum(u) }
  # score decreases in c; the constrained root is 1 when the score is negative at 1
  if (score(1) <= 0) return(1)
  hi <- 2
  while (score(hi) > 0) hi <- hi * 2
  uniroot(score, c(1, hi), tol = 1e-15, maxiter = 10000)$root
}
ga_shape <- function(x, theta) {
  y <- x - theta
  a <- log(mean(y)) - mean(log(y))
  f <- function(al) log(al) - digamma(al) - a
  lo <- 1e-8
  hi <- 1
  while (f(hi) > 0) hi <- hi * 2
  uniroot(f, c(lo, hi), tol = 1e-15, maxiter = 10000)$root
}
# theta-derivative of the log-likelihood with the scale profiled, at shape s
wb_dtheta <- function(x, theta, c) {
  y <- x - theta
  m <- max(y)
  u <- (y / m)^c
  -(c - 1) * sum(1 / y) + c * length(y) * sum(u / y) / sum(u)
}
ga_dtheta <- function(x, theta, a) {
  y <- x - theta
  -(a - 1) * sum(1 / y) + length(y)^2 * a / sum(y)
}

fam <- list(
  weibull = list(loglik = wb_loglik, shape = wb_shape, dtheta = wb_dtheta, sigma = wb_sigma, lower = 1),
  gamma = list(loglik = ga_loglik, shape = ga_shape, dtheta = ga_dtheta, sigma = ga_sigma, lower = 0))

profile_max <- function(x, f) {
  mn <- min(x)
  s <- sd(x)
  # theta = mn - s * exp(t), t from -12 (at the minimum) to log(200) (far below)
  ts <- seq(-12, log(200), length.out = 800)
  pl <- sapply(ts, function(t) { th <- mn - s * exp(t); f$loglik(x, th, f$shape(x, th)) })
  best <- list(loglik = -Inf)
  for (i in 2:(length(ts) - 1)) {
    if (!(pl[i] >= pl[i - 1] && pl[i] >= pl[i + 1])) next
    g <- function(t) { th <- mn - s * exp(t); f$dtheta(x, th, f$shape(x, th)) }
    lo <- ts[i - 1]
    hi <- ts[i + 1]
    # the derivative in theta changes sign across a maximum of the profile
    if (sign(g(lo)) == sign(g(hi))) {
      t <- optimize(function(t) { th <- mn - s * exp(t); f$loglik(x, th, f$shape(x, th)) }, c(lo, hi),
                    maximum = TRUE, tol = 1e-12)$maximum
    } else {
      t <- uniroot(g, c(lo, hi), tol = 1e-15, maxiter = 10000)$root
    }
    th <- mn - s * exp(t)
    c <- f$shape(x, th)
    ll <- f$loglik(x, th, c)
    if (ll > best$loglik) best <- list(theta = th, shape = c, loglik = ll, t = t)
  }
  # no local maximum: the likelihood grows as theta goes to minus infinity (gamma) or to the
  # minimum (Weibull at shape 1)
  if (!is.finite(best$loglik)) return(list(theta = NA, sigma = NA, shape = NA, loglik = NA, interior = 0))
  best$sigma <- f$sigma(x, best$theta, best$shape)
  best$interior <- as.integer(best$shape > f$lower + 1e-6 && best$t > -11)
  best
}

# optim from several starts on (shape, log(min - theta)) in the unit given by k (x / k)
optim_max <- function(x, f, k) {
  z <- x / k
  mn <- min(z)
  s <- sd(z)
  obj <- function(p) {
    th <- mn - exp(p[2])
    v <- -f$loglik(z, th, p[1])
    if (!is.finite(v)) 1e300 else v
  }
  best <- -Inf
  for (c0 in c(1.2, 1.8, 3, 5)) for (d0 in c(0.05, 0.5, 1.5, 4)) {
    p <- c(c0, log(d0 * s))
    r <- optim(p, obj, method = "Nelder-Mead", control = list(maxit = 5000, reltol = 1e-14))
    r <- optim(r$par, obj, method = "BFGS", control = list(maxit = 1000, reltol = 1e-16))
    if (r$par[1] < f$lower) next
    ll <- -r$value + length(x) * log(1 / k)  # back to the log-likelihood of the data in N
    if (ll > best) best <- ll
  }
  best
}

rows <- data.frame(heat = rep(1:heats, each = n), value = unlist(data))
write.csv(rows, "tests/fixtures/fit_units_data.csv", row.names = FALSE, quote = FALSE)
out <- c()
for (name in names(fam)) {
  f <- fam[[name]]
  for (h in 1:heats) {
    x <- data[[h]]
    p <- profile_max(x, f)
    o <- max(optim_max(x, f, 1), optim_max(x, f, 1000))
    if (is.finite(p$loglik) && o > p$loglik + 1e-9 * abs(p$loglik)) stop(sprintf("%s heat %d: optim %.12g above profile %.12g", name, h, o, p$loglik))
    case <- sprintf("%s_%d", name, h)
    values <- sub("^NA$", "nan", sprintf("%.17g", c(p$theta, p$sigma, p$shape, p$loglik, p$interior, o)))
    out <- c(out, sprintf("%s,%s,%s", case, c("theta", "sigma", "shape", "loglik", "interior", "optim_loglik"), values))
  }
}
writeLines(c("case,name,value", out), "tests/fixtures/fit_units_expected.csv")
