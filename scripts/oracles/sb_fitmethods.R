# Maximum-likelihood Johnson SB shapes with the threshold and scale given (theta 0, sigma 3):
# z = log((x - theta) / (theta + sigma - x)) is normal, so delta = 1 / sd(z) (divisor n) and
# gamma = -mean(z) * delta. Draws tests/e2e/data/roughness.csv and prints the two shapes that
# tests/e2e/sb_fitmethods.qel quotes. Run from the repository root:
#   Rscript scripts/oracles/sb_fitmethods.R
set.seed(741)
z <- rnorm(60)
x <- round(3 / (1 + exp(-(z - 0.3) / 0.7)), 4)
write.csv(data.frame(r = x), "tests/e2e/data/roughness.csv", row.names = FALSE, quote = FALSE)
y <- log(x / (3 - x))
s <- sqrt(mean((y - mean(y))^2))
cat(sprintf("delta %.10f gamma %.10f\n", 1 / s, -mean(y) / s))
