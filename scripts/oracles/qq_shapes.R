# Shape parameters that Q-Q and probability plots of the widths in tests/e2e/data/lots.csv
# estimate with the threshold at 0: the Weibull and gamma shapes solved from their maximum
# likelihood equations (uniroot to 1e-14; MASS::fitdistr stops at optim's default tolerance,
# a few units in the sixth digit away), the lognormal sigma, the standard deviation of the
# log widths, and the beta shapes on (11, 19) by Newton steps on their likelihood equations. Writes tests/fixtures/qq_shapes.csv (name, value). Run from the
# repository root:
#   Rscript scripts/oracles/qq_shapes.R
x <- read.csv("tests/e2e/data/lots.csv")$width
lx <- log(x)
weibull <- uniroot(function(c) sum(x^c * lx) / sum(x^c) - 1 / c - mean(lx), c(1, 50), tol = 1e-14)$root
s <- log(mean(x)) - mean(lx)
gamma <- uniroot(function(a) log(a) - digamma(a) - s, c(1, 1e4), tol = 1e-14)$root
y <- (x - 11) / 8
g <- c(mean(log(y)), mean(log1p(-y)))
beta <- c(2, 2)
for (i in 1:50) {
  a <- beta[1]; b <- beta[2]
  f <- c(digamma(a), digamma(b)) - digamma(a + b) - g
  J <- matrix(c(trigamma(a), 0, 0, trigamma(b)), 2) - trigamma(a + b)
  beta <- beta - solve(J, f)
}
rows <- data.frame(name = c("weibull_shape", "gamma_shape", "lognormal_sigma", "beta_alpha", "beta_beta"),
                   value = sprintf("%.17g", c(weibull, gamma, sd(lx), beta)))
write.table(rows, "tests/fixtures/qq_shapes.csv", sep = ",", quote = FALSE, row.names = FALSE)
