# The two-sided tolerance factors of bench_intervals.cpp in R: per cell (n = 20) the nine
# factors of the default ALPHA= and P= lists from the exact coverage integral by integrate
# and uniroot, the same construction as scripts/oracles/intervals.R. Prints the seconds
# per cell.   Rscript bench/intervals_reference.R [CELLS]
args <- commandArgs(trailingOnly = TRUE)
cells <- if (length(args) > 0) as.integer(args[1]) else 2
rfun <- function(z, P) uniroot(function(r) pnorm(z + r) - pnorm(z - r) - P, c(0, z + 40), tol = 1e-10)$root
centre_gamma <- function(k, n, P) {
  f <- function(y) sapply(y, function(yy) { if (abs(yy) > 40) return(0); r <- rfun(abs(yy) / sqrt(n), P)
    dnorm(yy) * pgamma((n - 1) / 2 * r^2 / k^2, (n - 1) / 2, lower.tail = FALSE) })
  2 * integrate(f, 0, Inf, rel.tol = 1e-8)$value
}
k2 <- function(n, P, g) uniroot(function(k) centre_gamma(k, n, P) - g, c(0.1, 200), tol = 1e-8)$root
t <- system.time(for (cell in seq_len(cells)) for (a in c(0.01, 0.05, 0.10)) for (p in c(0.90, 0.95, 0.99)) k2(20, p, 1 - a))
cat(t[["elapsed"]] / cells, "\n")
