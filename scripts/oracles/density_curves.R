# Densities of the fitted families at the 200 sample points of a histogram curve, for the
# curve-point tests: x_j = low + j (high - low) / 199, j = 0..199. Writes
# tests/fixtures/density_curves.csv (family, the four parameters, low, high, then the
# 200 densities). Johnson SB and SU by their density formulas. Run from the repository root:
#   Rscript scripts/oracles/density_curves.R
sb <- function(x, theta, sigma, delta, gamma) {
  z <- (x - theta) / sigma
  delta / (sigma * sqrt(2 * pi)) / (z * (1 - z)) * exp(-0.5 * (gamma + delta * log(z / (1 - z)))^2)
}
su <- function(x, theta, sigma, delta, gamma) {
  z <- (x - theta) / sigma
  delta / (sigma * sqrt(2 * pi)) / sqrt(z^2 + 1) * exp(-0.5 * (gamma + delta * asinh(z))^2)
}
cases <- list(
  list("normal", c(13.568, 1.12942463227964, NA, NA), 10.5, 16.5, function(x) dnorm(x, 13.568, 1.12942463227964)),
  list("lognormal", c(10, 1, 0.5, NA), 10.5, 20, function(x) dlnorm(x - 10, 1, 0.5)),
  list("exponential", c(1, 2, NA, NA), 1.5, 10, function(x) dexp(x - 1, 1 / 2)),
  list("weibull", c(0, 2, 1.5, NA), 0.1, 6, function(x) dweibull(x, 1.5, 2)),
  list("gamma", c(0, 1.5, 2.5, NA), 0.2, 10, function(x) dgamma(x, shape = 2.5, scale = 1.5)),
  list("beta", c(0, 1, 2, 3), 0.05, 0.95, function(x) dbeta(x, 2, 3)),
  list("sb", c(0, 1, 1.2, 0.3), 0.05, 0.95, function(x) sb(x, 0, 1, 1.2, 0.3)),
  list("su", c(0, 1, 1.5, -0.5), -3, 3, function(x) su(x, 0, 1, 1.5, -0.5))
)
rows <- character(0)
for (case in cases) {
  x <- case[[3]] + (0:199) * (case[[4]] - case[[3]]) / 199
  d <- case[[5]](x)
  p <- ifelse(is.na(case[[2]]), ".", sprintf("%.17g", case[[2]]))
  rows <- c(rows, paste(c(case[[1]], p, sprintf("%.17g", c(case[[3]], case[[4]])), paste(sprintf("%.17g", d), collapse = " ")),
                        collapse = ","))
}
writeLines(c("family,p1,p2,p3,p4,low,high,densities", rows), "tests/fixtures/density_curves.csv")
