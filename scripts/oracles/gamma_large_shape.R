#!/usr/bin/env Rscript
# Reference values for the incomplete gamma function and the chi-square quantile near the
# centre of shapes from 1e4 to 1e9 (where the power series runs out of terms), from base R
# pgamma and qchisq. Run once from the repository root:
#   Rscript scripts/oracles/gamma_large_shape.R
fix <- file.path("tests", "fixtures")
g17 <- function(v) sprintf("%.17g", v)
con <- file(file.path(fix, "gamma_large_shape.csv"), "w")
writeLines("group,x,a,P,Q", con)
for (a in c(3e4, 1e5, 2e5, 1e6, 1e7, 1e8, 5e8, 9.99e8)) {
  for (k in c(-38, -30, -20, -8, -3, -1, -0.3, 0, 0.1, 0.3, 1, 3, 8, 20, 30)) {
    x <- a + k * sqrt(a)
    writeLines(paste(c("pgamma", g17(c(x, a, pgamma(x, a), pgamma(x, a, lower.tail = FALSE)))), collapse = ","), con)
  }
}
for (df in c(2e5, 4e5, 2e6, 2e7, 2e8, 1.99e9)) for (p in c(1e-10, 0.005, 0.025, 0.5, 0.975, 0.995, 0.9999999))
  writeLines(paste(c("qchisq", g17(c(p, df, qchisq(p, df), 0))), collapse = ","), con)
close(con)
