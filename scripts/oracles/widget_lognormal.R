# Fixture for the histogram window's lognormal curve: a skewed data set (flatness-like,
# rounded to the gauge's 0.0001) and R's dlnorm at a few points of the fit with the
# threshold at 0, as the capability step makes it: zeta the mean and sigma the standard
# deviation (divisor n - 1) of log x.
# Run: Rscript scripts/oracles/widget_lognormal.R
#   (writes tests/fixtures/widget_lognormal_data.csv and tests/fixtures/widget_lognormal.csv)
set.seed(20240559)
x <- round(rlnorm(60, meanlog = log(0.008), sdlog = 0.45), 4)
write.csv(data.frame(flatness = sprintf("%.4f", x)), "tests/fixtures/widget_lognormal_data.csv", row.names = FALSE, quote = FALSE)
zeta <- mean(log(x))
sigma <- sd(log(x))
points <- c(qlnorm(c(0.05, 0.25, 0.5, 0.75, 0.95), zeta, sigma), exp(zeta - sigma^2))
out <- file("tests/fixtures/widget_lognormal.csv", "w")
cat("what,x,zeta,sigma,density\n", file = out)
for (i in seq_along(points)) {
  what <- if (i == length(points)) "mode" else "quantile"
  cat(sprintf("%s,%.17g,%.17g,%.17g,%.17g\n", what, points[i], zeta, sigma, dlnorm(points[i], zeta, sigma)), file = out)
}
close(out)
