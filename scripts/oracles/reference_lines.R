# Standardised quantiles of the plot distributions at the axis-end probabilities of
# probability and Q-Q plots, and the plotting positions of N = 25 (Blom's a = -3/8,
# b = 1/4 are ppoints' a = 3/8). Writes tests/fixtures/reference_lines.csv with rows
# code, shape 1, shape 2, p, quantile (NA where a family has no such shape). Johnson SB
# and SU by their defining transforms of the normal. Run from the repository root:
#   Rscript scripts/oracles/reference_lines.R
x <- read.csv("tests/e2e/data/lots.csv")
pp <- ppoints(25, 3/8)
probs <- c(0.01, 0.99, pp[1], pp[25], 0.0001, 0.999999)
sb <- function(p, delta, gamma) { z <- (qnorm(p) - gamma) / delta; exp(z) / (1 + exp(z)) }
su <- function(p, delta, gamma) sinh((qnorm(p) - gamma) / delta)
families <- list(
  list(0, NA, NA, function(p) qnorm(p)),
  list(1, 0.5, NA, function(p) qlnorm(p, 0, 0.5)),
  list(1, 0.8, NA, function(p) qlnorm(p, 0, 0.8)),
  list(2, NA, NA, function(p) qexp(p)),
  list(3, 1, NA, function(p) qweibull(p, 1)),
  list(3, 2, NA, function(p) qweibull(p, 2)),
  list(4, 2.5, NA, function(p) qgamma(p, 2.5)),
  list(5, 2, 3, function(p) qbeta(p, 2, 3)),
  list(6, 1.2, 0.3, function(p) sb(p, 1.2, 0.3)),
  list(7, 1.5, -0.4, function(p) su(p, 1.5, -0.4)),
  list(8, NA, NA, function(p) log(-log(1 - p)))
)
rows <- list()
for (f in families) for (p in probs) rows[[length(rows) + 1]] <- c(f[[1]], f[[2]], f[[3]], p, f[[4]](p))
out <- do.call(rbind, rows)
# code -1: the first and last plotting positions in percent; code -2: mean and sd of the lots
out <- rbind(out, c(-1, NA, NA, 100 * pp[1], 100 * pp[25]), c(-2, NA, NA, mean(x$width), sd(x$width)))
text <- matrix(ifelse(is.na(out), "NA", sprintf("%.17g", out)), nrow = nrow(out))
colnames(text) <- c("code", "shape1", "shape2", "p", "quantile")
write.table(text, "tests/fixtures/reference_lines.csv", sep = ",", quote = FALSE, row.names = FALSE)
