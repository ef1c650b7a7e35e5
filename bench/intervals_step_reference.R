# The INTERVALS step of bench_step.cpp (BM_IntervalsAgainstR) in R + data.table on the same
# CSV: per BY group g the six two-sided intervals of x with the default lists (ALPHA= 0.01
# 0.05 0.10, K= 1 2 3, P= 0.90 0.95 0.99). The two-sided tolerance factor is either Howe's
# closed form (howe, what R users usually take) or the exact factor of Owen's coverage
# integral by integrate() and uniroot() (exact, the factor qel computes), kept per n, P and
# alpha as qel keeps it:
#   Rscript bench/intervals_step_reference.R FILE.csv howe|exact [OUT.csv]
# Prints the elapsed seconds of reading and computing.
suppressMessages(library(data.table))
args <- commandArgs(trailingOnly = TRUE)
file <- args[1]
factor_kind <- if (length(args) > 1) args[2] else "howe"
out <- if (length(args) > 2) args[3] else ""
alphas <- c(0.01, 0.05, 0.10); ks <- c(1, 2, 3); ps <- c(0.90, 0.95, 0.99)
rfun <- function(z, P) uniroot(function(r) pnorm(z + r) - pnorm(z - r) - P, c(0, z + 40), tol = 1e-12)$root
centre_gamma <- function(k, n, P) {
  f <- function(y) sapply(y, function(yy) { if (abs(yy) > 40) return(0); r <- rfun(abs(yy) / sqrt(n), P)
    dnorm(yy) * pgamma((n - 1) / 2 * r^2 / k^2, (n - 1) / 2, lower.tail = FALSE) })
  2 * integrate(f, 0, Inf, rel.tol = 1e-10)$value
}
known <- new.env()
two_sided_factor <- function(n, p, alpha) {
  z <- qnorm((1 + p) / 2)
  if (factor_kind == "howe") return(z * sqrt((n - 1) * (1 + 1 / n) / qchisq(alpha, n - 1)))
  key <- paste(n, p, alpha)
  if (is.null(known[[key]]))
    known[[key]] <- uniroot(function(k) centre_gamma(k, n, p) - (1 - alpha), c(z, 3 * z), tol = 1e-9)$root
  known[[key]]
}
intervals <- function(x) {
  n <- length(x); m <- mean(x); s <- sd(x)
  rows <- list()
  for (a in alphas) {
    for (k in ks) {
      h1 <- qt(1 - a / (2 * k), n - 1) * sqrt(1 + 1 / n) * s
      h2 <- qt(1 - a / 2, n - 1) * sqrt(1 / k + 1 / n) * s
      rows[[length(rows) + 1]] <- list(1, a, k, m - h1, m + h1)
      rows[[length(rows) + 1]] <- list(2, a, k, m - h2, m + h2)
      if (k > 1)
        rows[[length(rows) + 1]] <- list(5, a, k, s / sqrt(qf(1 - a / 2, n - 1, k - 1)), s / sqrt(qf(a / 2, n - 1, k - 1)))
    }
    for (p in ps) {
      h3 <- two_sided_factor(n, p, a) * s
      rows[[length(rows) + 1]] <- list(3, a, p, m - h3, m + h3)
    }
    h4 <- qt(1 - a / 2, n - 1) * s / sqrt(n)
    rows[[length(rows) + 1]] <- list(4, a, NA, m - h4, m + h4)
    rows[[length(rows) + 1]] <- list(6, a, NA, s * sqrt((n - 1) / qchisq(1 - a / 2, n - 1)), s * sqrt((n - 1) / qchisq(a / 2, n - 1)))
  }
  rbindlist(lapply(rows, function(r) setNames(r, c("method", "alpha", "value", "lower", "upper"))))
}
read_time <- system.time(d <- fread(file))[["elapsed"]]
compute_time <- system.time({
  r <- d[, intervals(x), by = g]
  if (nzchar(out)) fwrite(r, out)
})[["elapsed"]]
cat(sprintf("read %.3f s, compute %.3f s, groups %d\n", read_time, compute_time, uniqueN(d$g)))
