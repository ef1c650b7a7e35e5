# Fixture for the histogram window's insets from a data set: a skewed torque sample (rounded
# to the wrench's 0.01), its N, mean and standard deviation (divisor n - 1), and the
# two-parameter Weibull maximum-likelihood fit (threshold 0) that the window's curve
# inset shows.
# Run: Rscript scripts/oracles/widget_inset.R
#   (writes tests/fixtures/widget_inset_data.csv and tests/fixtures/widget_inset.csv)
library(MASS)
set.seed(20261217)
x <- round(rweibull(80, shape = 6.5, scale = 25), 2)
write.csv(data.frame(Torque = sprintf("%.2f", x)), "tests/fixtures/widget_inset_data.csv", row.names = FALSE, quote = FALSE)
f <- fitdistr(x, "weibull", control = list(reltol = 1e-15))
shape <- unname(f$estimate["shape"])
scale <- unname(f$estimate["scale"])
# the fitted curve's mean and SD, which the window must not show as the sample's
fmean <- scale * gamma(1 + 1 / shape)
fsd <- scale * sqrt(gamma(1 + 2 / shape) - gamma(1 + 1 / shape)^2)
out <- file("tests/fixtures/widget_inset.csv", "w")
cat("what,value\n", file = out)
cat(sprintf("%s,%.17g\n", c("n", "mean", "sd", "shape", "scale", "fitted_mean", "fitted_sd"),
            c(length(x), mean(x), sd(x), shape, scale, fmean, fsd)), sep = "", file = out)
close(out)
