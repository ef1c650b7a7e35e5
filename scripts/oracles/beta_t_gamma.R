#!/usr/bin/env Rscript
# Reference values for the incomplete gamma and chi-square routines, the t, F and beta
# quantiles and the log-scale beta and gamma requests, from base R (pgamma, qgamma,
# qchisq, pbeta, qbeta, pt, qt, qf). Run once from the repository root:
#   Rscript scripts/oracles/beta_t_gamma.R
# Every value is written with 17 significant digits. The group column names the table a
# case belongs to (regular region, branch boundaries, far tails, ...); the tests choose
# the tolerance by group.
fix <- file.path("tests", "fixtures")
g17 <- function(v) sprintf("%.17g", v)
write_rows <- function(name, header, rows) {
  con <- file(file.path(fix, name), "w")
  writeLines(paste(header, collapse = ","), con)
  for (r in rows) writeLines(paste(c(r[[1]], sapply(r[-1], g17)), collapse = ","), con)
  close(con)
}

# ---------------------------------------------------------------- gamma P, Q, density
gamma_cases <- list(
  regular = list(c(0.5, 0.5), c(1, 0.5), c(2, 0.5), c(0.1, 2), c(1, 1), c(3, 2.5), c(5, 3),
                 c(10, 10), c(12, 10), c(8, 10), c(50, 40), c(30, 40), c(100, 100), c(120, 100),
                 c(1000, 1000), c(1050, 1000), c(0.001, 0.01), c(1e-5, 0.3), c(2.5, 0.2),
                 c(4000, 4000), c(20000, 20000), c(0.7, 1.7), c(25, 3)),
  boundary = list(c(1, 0.5), c(1.0000001, 0.5), c(1.5, 0.5), c(1.5000001, 0.5), c(2, 2), c(2.000001, 2),
                  c(0.999, 0.1), c(1.2, 0.1), c(13, 10), c(13.0001, 10), c(7, 10), c(6.999, 10),
                  c(1, 0.999999), c(1.0000001, 1)),
  far = list(c(1e-3, 5), c(200, 10), c(0.01, 50), c(700, 500), c(300, 500), c(1e-200, 0.5),
             c(1e-300, 3), c(600, 2), c(100, 60), c(5000, 4000)),
  small_shape_upper = list(c(30, 0.5), c(100, 0.3), c(20, 0.01), c(500, 0.9), c(40, 0.05)),
  # shapes of 1e9 and more within the band |x - a| <= 0.02 a + 0.7 sqrt(a), in standard
  # deviations from the mean
  wilson_hilferty = c(lapply(c(-5, -3, -1, -0.2, 0, 0.2, 1, 3, 5), function(k) c(1e9 + k * sqrt(1e9), 1e9)),
                      lapply(c(-4, 2.5), function(k) c(3e12 + k * sqrt(3e12), 3e12))),
  wh_tail = c(lapply(c(-8, 8), function(k) c(1e9 + k * sqrt(1e9), 1e9)),
              lapply(c(-30, -12, 12, 30), function(k) c(4e9 + k * sqrt(4e9), 4e9)))
)
rows <- list()
for (g in names(gamma_cases)) for (c in gamma_cases[[g]]) {
  x <- c[1]; a <- c[2]
  rows[[length(rows) + 1]] <- list(g, x, a, pgamma(x, a), pgamma(x, a, lower.tail = FALSE), dgamma(x, a),
                                   pgamma(x, a, log.p = TRUE), pgamma(x, a, lower.tail = FALSE, log.p = TRUE),
                                   dgamma(x, a, log = TRUE))
}
write_rows("gamma_pq.csv", c("group", "x", "a", "P", "Q", "density", "logP", "logQ", "logdensity"), rows)

# ---------------------------------------------------------------- log-scale gamma request
log_cases <- list(
  asymptotic = list(c(100, 0.5), c(1000, 5), c(5000, 10), c(60, 0.6), c(1e5, 1), c(1e4, 2.5)),
  log_far = list(c(1e4, 2), c(1e-300, 0.5), c(1e-250, 20), c(3000, 1500), c(50, 0.2), c(1e6, 3000)),
  integration = list(c(1e5, 1e5), c(1.002e5, 1e5), c(0.997e6, 1e6), c(1.01e7, 1e7), c(3e5, 3e5))
)
rows <- list()
for (g in names(log_cases)) for (c in log_cases[[g]]) {
  x <- c[1]; a <- c[2]
  rows[[length(rows) + 1]] <- list(g, x, a, pgamma(x, a, log.p = TRUE),
                                   pgamma(x, a, lower.tail = FALSE, log.p = TRUE), dgamma(x, a, log = TRUE))
}
write_rows("gamma_log.csv", c("group", "x", "a", "logP", "logQ", "logdensity"), rows)

rows <- list()
for (a in c(0.1, 1, 3.7, 50, 1e4)) for (p in c(1e-10, 0.01, 0.5, 0.9, 0.999999))
  rows[[length(rows) + 1]] <- list("quantile", p, a, qgamma(p, a))
write_rows("gamma_quantile.csv", c("group", "p", "a", "x"), rows)

# ---------------------------------------------------------------- chi-square
rows <- list()
for (df in c(1, 2, 5.5, 30, 1000, 5e4)) for (p in c(1e-8, 0.01, 0.05, 0.3, 0.5, 0.95, 0.99, 0.9999999))
  rows[[length(rows) + 1]] <- list("qchisq", p, df, qchisq(p, df))
for (c in list(c(3.841458820694124, 1), c(1e-3, 1), c(50, 1), c(10, 7), c(1, 30), c(400, 300)))
  rows[[length(rows) + 1]] <- list("upper", c[1], c[2], pchisq(c[1], c[2], lower.tail = FALSE))
write_rows("gamma_chisq.csv", c("group", "a", "df", "value"), rows)

# ---------------------------------------------------------------- t, F, beta quantiles
rows <- list()
for (df in c(0.5, 1, 2.5, 10, 30, 1000)) for (p in c(1e-10, 0.001, 0.025, 0.3, 0.4999, 0.5004, 0.5011, 0.7, 0.975, 0.9999))
  rows[[length(rows) + 1]] <- list("qt", p, df, 0, qt(p, df))
for (c in list(c(0.05, 3, 20), c(0.01, 1, 1), c(0.5, 10, 4), c(0.9, 2.5, 7), c(1e-6, 5, 50), c(0.001, 100, 3)))
  rows[[length(rows) + 1]] <- list("qunf", c[1], c[2], c[3], qf(c[1], c[2], c[3], lower.tail = FALSE))
for (c in list(c(0.5, 2, 2), c(0.9, 1, 1), c(0.01, 0.5, 30), c(1e-6, 0.5, 30), c(0.3, 5, 3), c(0.999, 5, 3),
               c(0.05, 0.2, 0.3), c(0.7, 0.2, 0.3), c(1e-8, 40, 60), c(0.6, 200, 150), c(0.2, 1, 6),
               c(0.95, 3000, 2)))
  rows[[length(rows) + 1]] <- list("probin", c[1], c[2], c[3], qbeta(c[1], c[2], c[3]))
for (c in list(c(0, 5), c(4, 1e6), c(4, 10), c(1e-4, 10), c(9, 3), c(100, 30), c(2.5, 1), c(0.3, 2.5)))
  rows[[length(rows) + 1]] <- list("pgt2", c[1], c[2], 0, 2 * pt(-sqrt(c[1]), c[2]))
write_rows("tdist_values.csv", c("group", "a", "b", "c", "value"), rows)

# ---------------------------------------------------------------- log-scale beta request
beta_cases <- list(
  regular = list(c(0.3, 2, 3), c(0.7, 2, 3), c(0.5, 0.5, 0.5), c(0.01, 0.2, 5), c(0.9, 30, 4), c(0.5, 100, 100)),
  far = list(c(1e-5, 3, 4), c(0.999999, 3, 4), c(1e-100, 2, 2), c(0.02, 200, 50), c(0.999, 20, 300))
)
rows <- list()
for (g in names(beta_cases)) for (c in beta_cases[[g]])
  rows[[length(rows) + 1]] <- list(g, c[1], c[2], c[3], pbeta(c[1], c[2], c[3], log.p = TRUE),
                                   pbeta(c[1], c[2], c[3], lower.tail = FALSE, log.p = TRUE),
                                   dbeta(c[1], c[2], c[3], log = TRUE))
write_rows("beta_log.csv", c("group", "x", "a", "b", "logP", "logQ", "logdensity"), rows)

rows <- list()
for (c in list(c(0.5, 2, 3), c(0.01, 2, 3), c(0.99, 2, 3), c(1e-6, 0.5, 0.5), c(0.3, 0.2, 5), c(0.9, 40, 7),
               c(1e-20, 3, 1), c(0.6, 1, 1), c(0.001, 0.05, 2), c(0.5, 0.05, 2), c(0.999, 0.7, 0.9)))
  rows[[length(rows) + 1]] <- list("quantile", c[1], c[2], c[3], qbeta(c[1], c[2], c[3]))
# Newton and Halley steps do not settle: the log-scale secant finds these
for (c in list(c(0.3, 0.001, 0.001), c(0.7, 0.001, 0.01)))
  rows[[length(rows) + 1]] <- list("log_scale", c[1], c[2], c[3], qbeta(c[1], c[2], c[3]))
write_rows("beta_quantile.csv", c("group", "p", "a", "b", "x"), rows)
