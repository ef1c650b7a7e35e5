#!/usr/bin/env Rscript
# Two-sided (centre) normal tolerance factors of large samples, where the incomplete gamma
# inside Owen's Table 3 integral is taken from Temme's expansion: the factor k solving
# gamma(k) = int phi(y) Q((n-1)/2, (n-1) r^2/(2 k^2)) dy, Phi(z + r) - Phi(z - r) = P at
# z = |y|/sqrt(n), by integrate() and uniroot() with base R pgamma, as noncentral.R does
# for smaller samples. Run once from the repository root:
#   Rscript scripts/oracles/tolerance_large_n.R
fix <- file.path("tests", "fixtures")
g17 <- function(v) sprintf("%.17g", v)
rfun <- function(z, P) uniroot(function(r) pnorm(z + r) - pnorm(z - r) - P, c(0, z + 40), tol = 1e-15)$root
centre_gamma <- function(k, n, P) {
  f <- function(y) sapply(y, function(yy) { if (abs(yy) > 40) return(0); r <- rfun(abs(yy) / sqrt(n), P)
    dnorm(yy) * pgamma((n - 1) / 2 * r^2 / k^2, (n - 1) / 2, lower.tail = FALSE) })
  2 * integrate(f, 0, Inf, rel.tol = 1e-13)$value
}
con <- file(file.path(fix, "tolerance_large_n.csv"), "w")
writeLines("group,n,P,gamma,k", con)
for (c in list(c(2001, 0.9, 0.95), c(2001, 0.99, 0.99), c(10000, 0.95, 0.95), c(10000, 0.9, 0.99), c(100000, 0.99, 0.95),
               c(100000, 0.9, 0.9))) {
  k0 <- qnorm((1 + c[2]) / 2)
  k <- uniroot(function(k) centre_gamma(k, c[1], c[2]) - c[3], c(k0, 2 * k0), tol = 1e-13)$root
  writeLines(paste(c("centre", g17(c(c[1], c[2], c[3], k))), collapse = ","), con)
}
close(con)
