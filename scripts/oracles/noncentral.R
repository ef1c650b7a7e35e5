#!/usr/bin/env Rscript
# Reference values for the noncentral t, chi-square and F routines and the normal tolerance
# factors, from base R (pt, dt, qt, pchisq, dchisq, qchisq, pf, df, qf with ncp; Owen's
# tolerance-factor integrals by integrate() and uniroot()). R's noncentral t is used only
# for |ncp| <= 37 where it keeps its accuracy. Run once from the repository root:
#   Rscript scripts/oracles/noncentral.R
fix <- file.path("tests", "fixtures")
g17 <- function(v) sprintf("%.17g", v)
write_rows <- function(name, header, rows) {
  con <- file(file.path(fix, name), "w")
  writeLines(paste(header, collapse = ","), con)
  for (r in rows) writeLines(paste(c(r[[1]], sapply(r[-1], g17)), collapse = ","), con)
  close(con)
}
add <- function(rows, r) { rows[[length(rows) + 1]] <- r; rows }

# ---------------------------------------------------------------- noncentral t
rows <- list()
cases <- list(regular = list(c(1, 5, 1), c(3, 10, 2), c(-1, 5, 1), c(2, 3, -1.5), c(0.5, 20, 3), c(-3, 8, 2),
                             c(1, 1, 0.5), c(4, 2.5, 3.5), c(-0.7, 15, -1), c(12, 30, 10), c(25, 40, 20)),
              series_start = list(c(2, 6, 3), c(1.5, 4, 1), c(5, 12, 6.5), c(30, 50, 25)),
              integration = list(c(10, 4, 25), c(28, 60, 30), c(-2, 7, 21), c(40, 100, 36.5)))
for (g in names(cases)) for (c in cases[[g]])
  rows <- add(rows, list(g, c[1], c[2], c[3], pt(c[1], c[2], c[3]), dt(c[1], c[2], c[3], log = TRUE)))
write_rows("nct_r.csv", c("group", "x", "nu", "delta", "P", "logdensity"), rows)

rows <- list()
for (c in list(c(5, 1), c(10, 2), c(3, -1.5), c(20, 3), c(8, 6), c(50, 20), c(2.5, 0.7), c(30, -4)))
  for (p in c(0.001, 0.05, 0.5, 0.9, 0.999))
    rows <- add(rows, list("qt", p, c[1], c[2], qt(p, c[1], c[2])))
write_rows("nct_quantile.csv", c("group", "p", "nu", "delta", "x"), rows)

rows <- list()
for (c in list(c(2.5, 9, 0.95), c(2.5, 9, 0.05), c(1, 4, 0.5), c(-1.5, 20, 0.9), c(8, 30, 0.975), c(0.3, 2, 0.2),
               c(15, 99, 0.025)))
  rows <- add(rows, list("znct", c[1], c[2], c[3],
                         uniroot(function(d) pt(c[1], c[2], d) - c[3], c(-40, 40), tol = 1e-15)$root))
write_rows("nct_znct.csv", c("group", "t", "nu", "p", "delta"), rows)

# ---------------------------------------------------------------- noncentral chi-square
rows <- list()
cases <- list(regular = list(c(3, 2, 1), c(10, 5, 3), c(0.5, 3, 10), c(1, 0.5, 2), c(20, 7.5, 12), c(60, 30, 25),
                             c(400, 100, 150), c(50, 1, 40)),
              lower_flag = list(c(1e-3, 3, 2), c(2, 10, 30), c(150, 20, 300)),
              integration = list(c(700, 4, 600), c(500, 4, 600), c(1500, 50, 1200)))
for (g in names(cases)) for (c in cases[[g]])
  rows <- add(rows, list(g, c[1], c[2], c[3], pchisq(c[1], c[2], c[3]), pchisq(c[1], c[2], c[3], log.p = TRUE),
                         pchisq(c[1], c[2], c[3], lower.tail = FALSE, log.p = TRUE), dchisq(c[1], c[2], c[3], log = TRUE)))
write_rows("ncchisq_r.csv", c("group", "x", "df", "nc", "P", "logP", "logQ", "logdensity"), rows)

rows <- list()
for (c in list(c(4, 9), c(7.5, 0), c(1, 0.5), c(20, 40), c(3, 150), c(0.8, 0), c(2e5, 0), c(50, 700)))
  for (p in c(1e-6, 0.025, 0.5, 0.95, 0.9999))
    rows <- add(rows, list("qchisq", p, c[1], c[2], qchisq(p, c[1], c[2])))
write_rows("ncchisq_quantile.csv", c("group", "p", "df", "nc", "x"), rows)

# ---------------------------------------------------------------- noncentral F
rows <- list()
cases <- list(regular = list(c(2.5, 3, 20, 5), c(1, 1, 1, 0), c(0.3, 5, 8, 2), c(4, 10, 4, 12), c(1.7, 2, 50, 0.5),
                             c(0.9, 0.7, 3, 1), c(6, 20, 30, 40), c(2, 4, 6, 0)),
              lower_flag = list(c(0.05, 6, 12, 30), c(0.5, 3, 30, 60)),
              integration = list(c(20, 5, 30, 600), c(40, 8, 100, 900)))
for (g in names(cases)) for (c in cases[[g]])
  rows <- add(rows, list(g, c[1], c[2], c[3], c[4], pf(c[1], c[2], c[3], c[4]), pf(c[1], c[2], c[3], c[4], log.p = TRUE),
                         pf(c[1], c[2], c[3], c[4], lower.tail = FALSE, log.p = TRUE), df(c[1], c[2], c[3], c[4], log = TRUE)))
write_rows("ncf_r.csv", c("group", "x", "d1", "d2", "nc", "P", "logP", "logQ", "logdensity"), rows)

rows <- list()
for (c in list(c(3, 20, 0), c(1, 1, 0), c(10, 4, 0), c(0.5, 1, 0), c(250, 3000, 0), c(3, 20, 5), c(5, 8, 2), c(12, 40, 25), c(1, 3, 0.5)))
  for (p in c(0.001, 0.05, 0.5, 0.95, 0.9995))
    rows <- add(rows, list("qf", p, c[1], c[2], c[3], qf(p, c[1], c[2], c[3])))
write_rows("ncf_quantile.csv", c("group", "p", "d1", "d2", "nc", "x"), rows)

# ---------------------------------------------------------------- tolerance factors
# Owen's Table 3 (centre): gamma(k) = int phi(y) Q((n-1)/2, (n-1) r^2/(2 k^2)) dy, with
# Phi(z + r) - Phi(z - r) = P at z = |y|/sqrt(n); Table 4 (both tails):
# gamma(k) = int_{q^2/2}^inf dgamma(u, (n-1)/2) erf(sqrt(u) w - d) du.
rfun <- function(z, P) uniroot(function(r) pnorm(z + r) - pnorm(z - r) - P, c(0, z + 40), tol = 1e-15)$root
centre_gamma <- function(k, n, P) {
  f <- function(y) sapply(y, function(yy) { if (abs(yy) > 40) return(0); r <- rfun(abs(yy) / sqrt(n), P)
    dnorm(yy) * pgamma((n - 1) / 2 * r^2 / k^2, (n - 1) / 2, lower.tail = FALSE) })
  2 * integrate(f, 0, Inf, rel.tol = 1e-13)$value
}
tails_gamma <- function(k, n, P) {
  z <- -qnorm(P); q <- sqrt(n - 1) * z / k; w <- sqrt(n) * k / sqrt(n - 1); d <- sqrt(n) * z / sqrt(2)
  f <- function(u) dgamma(u, (n - 1) / 2) * (2 * pnorm((sqrt(u) * w - d) * sqrt(2)) - 1)
  integrate(f, q^2 / 2, Inf, rel.tol = 1e-13)$value
}
rows <- list()
for (c in list(c(10, 0.9, 0.95), c(5, 0.99, 0.9), c(30, 0.95, 0.99), c(2, 0.75, 0.5), c(100, 0.9, 0.95), c(1000, 0.99, 0.95),
               c(20, 0.5, 0.75)))
  rows <- add(rows, list("centre", c[1], c[2], c[3],
                         uniroot(function(k) centre_gamma(k, c[1], c[2]) - c[3], c(0.1, 200), tol = 1e-13)$root))
for (c in list(c(10, 0.05, 0.95), c(5, 0.01, 0.9), c(30, 0.025, 0.99), c(100, 0.1, 0.95), c(3, 0.2, 0.75)))
  rows <- add(rows, list("both_tails", c[1], c[2], c[3],
                         uniroot(function(k) tails_gamma(k, c[1], c[2]) - c[3], c(-qnorm(c[2]) + 1e-9, 200), tol = 1e-13)$root))
for (c in list(c(10, 0.9, 0.95), c(5, 0.99, 0.9), c(30, 0.95, 0.99), c(2, 0.75, 0.5), c(100, 0.9, 0.95), c(200, 0.95, 0.999),
               c(3, 0.5, 0.9), c(15, 0.1, 0.95)))
  rows <- add(rows, list("one_sided", c[1], c[2], c[3], qt(c[3], c[1] - 1, sqrt(c[1]) * qnorm(c[2])) / sqrt(c[1])))
write_rows("tolerance_r.csv", c("group", "n", "P", "gamma", "k"), rows)
