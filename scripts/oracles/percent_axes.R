# Positions of the percent ticks of a probability-plot axis drawn on a frame from 20 to 80
# percent: x(p) = 20 + (q(p/100) - q(p1/100)) / (q(pn/100) - q(p1/100)) * 60, with q the
# standardised quantile of each family at fixed shape parameters. Writes
# tests/fixtures/percent_axes.csv, one row per case: family code, the two shapes, the count
# n, the n percents and the n positions. Run from the repository root:
#   Rscript scripts/oracles/percent_axes.R
short <- c(1, 5, 10, 25, 50, 75, 90, 95, 99)
full <- c(0.0001, 0.001, 0.01, 0.1, 1, 5, 10, 25, 50, 75, 90, 95, 99, 99.9, 99.99, 99.999, 99.9999)
cases <- list(
  list(0, NA, NA, full, function(p) qnorm(p)),
  list(0, NA, NA, short, function(p) qnorm(p)),
  list(1, 0.5, NA, short, function(p) qlnorm(p, 0, 0.5)),
  list(2, NA, NA, short, function(p) qexp(p)),
  list(3, 1.5, NA, short, function(p) qweibull(p, 1.5)),
  list(4, 2.5, NA, short, function(p) qgamma(p, 2.5)),
  list(5, 2, 3, short, function(p) qbeta(p, 2, 3)),
  list(6, 1.2, 0.3, short, function(p) { w <- (qnorm(p) - 0.3) / 1.2; exp(w) / (1 + exp(w)) }),
  list(7, 1.5, -0.4, short, function(p) sinh((qnorm(p) + 0.4) / 1.5)),
  list(8, NA, NA, short, function(p) log(-log(1 - p)))
)
lines <- sapply(cases, function(k) {
  pct <- k[[4]]
  q <- k[[5]](pct / 100)
  x <- 20 + (q - q[1]) / (q[length(q)] - q[1]) * 60
  v <- c(k[[1]], k[[2]], k[[3]], length(pct), pct, x)
  paste(ifelse(is.na(v), "NA", sprintf("%.17g", v)), collapse = ",")
})
writeLines(lines, "tests/fixtures/percent_axes.csv")
