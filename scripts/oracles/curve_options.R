# Fitted parameters of curves given twice in one HISTOGRAM (tests/procedure/test_curve_options.cpp),
# on tests/e2e/data/roughness.csv (60 values in (0, 3)):
#   normal with MU= given: sigma is the spread about that mean, divisor n;
#   normal with SIGMA= given: mu is the sample mean;
#   lognormal with THETA= 0 (not given): zeta = mean(log x), sigma = sd(log x) (divisor n - 1);
#   Johnson SB with theta 0 and sigma 3 by maximum likelihood: z = log(x / (3 - x)) is normal,
#   delta = 1 / sd(z) (divisor n), gamma = -mean(z) * delta.
# Writes tests/fixtures/curve_options.csv. Run from the repository root:
#   Rscript scripts/oracles/curve_options.R
x <- read.csv("tests/e2e/data/roughness.csv")$r
n <- length(x)
spread <- function(m) sqrt(sum((x - m)^2) / n)
z <- log(x / (3 - x))
sz <- sqrt(mean((z - mean(z))^2))
rows <- data.frame(
  name = c("normal_mu1", "normal_mu1.2", "normal_sigma0.5", "lognormal_theta0", "sb_mle"),
  location = c(1, 1.2, mean(x), 0, 0),
  scale = c(spread(1), spread(1.2), 0.5, mean(log(x)), 3),
  shape1 = c(NA, NA, NA, sd(log(x)), 1 / sz),
  shape2 = c(NA, NA, NA, NA, -mean(z) / sz))
write.csv(rows, "tests/fixtures/curve_options.csv", row.names = FALSE, na = "")
print(rows, digits = 15)
