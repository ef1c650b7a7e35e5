# Distribution functions of the fitted families at the 200 points of a CDF-plot curve:
# x_j = low + j (high - low) / 199, j = 0..199. Writes tests/fixtures/cdf_curves.csv
# (family code, the four parameters, low, high, then the 200 values of F). Johnson SB and
# SU through pnorm. Run from the repository root:
#   Rscript scripts/oracles/cdf_curves.R
psb <- function(x, theta, sigma, delta, gamma) {
  u <- (x - theta) / sigma
  v <- pmin(pmax(u, 1e-7), 1 - 1e-12)
  ifelse(u <= 1e-7, 0, ifelse(u >= 1, 1, pnorm(delta * log(v / (1 - v)) + gamma)))
}
psu <- function(x, theta, sigma, delta, gamma) pnorm(delta * asinh((x - theta) / sigma) + gamma)
cases <- list(
  list(0, c(13.568, 1.12942463227964, NA, NA), 10, 17, function(x) pnorm(x, 13.568, 1.12942463227964)),
  list(1, c(10, 1, 0.5, NA), 9, 25, function(x) ifelse(x <= 10 + 1e-7, 0, plnorm(x - 10, 1, 0.5))),
  list(2, c(1, 2, NA, NA), 0, 12, function(x) ifelse(x <= 1 + 1e-7, 0, pexp(x - 1, 1 / 2))),
  list(3, c(0, 2, 1.5, NA), -1, 7, function(x) ifelse(x <= 1e-7, 0, pweibull(x, 1.5, 2))),
  list(4, c(0, 1.5, 2.5, NA), 0, 12, function(x) ifelse(x <= 1e-7, 0, pgamma(x, shape = 2.5, scale = 1.5))),
  list(5, c(2, 4, 2, 3), 1, 7, function(x) ifelse(x <= 2 + 1e-7, 0, ifelse(x >= 6 - 1e-7, 1, pbeta((x - 2) / 4, 2, 3)))),
  list(6, c(1, 5, 1.2, 0.3), 0, 7, function(x) psb(x, 1, 5, 1.2, 0.3)),
  list(7, c(3, 2, 1.5, -0.4), -4, 10, function(x) psu(x, 3, 2, 1.5, -0.4))
)
rows <- lapply(cases, function(k) {
  x <- k[[3]] + (0:199) * ((k[[4]] - k[[3]]) / 199)
  c(k[[1]], k[[2]], k[[3]], k[[4]], k[[5]](x))
})
out <- do.call(rbind, rows)
text <- matrix(ifelse(is.na(out), "NA", sprintf("%.17g", out)), nrow = nrow(out))
write.table(text, "tests/fixtures/cdf_curves.csv", sep = ",", quote = FALSE,
            row.names = FALSE, col.names = FALSE, na = "NA")
