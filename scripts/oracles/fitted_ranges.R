# Johnson SB fits whose range (theta, theta + sigma) leaves out observations. Writes the data
# tests/e2e/data/fitted_ranges.csv (lot A: 35 values whose percentile fit leaves out two;
# lot B: 49 uniform values whose moment fit leaves out one), each lot alone as
# tests/e2e/data/fitted_range_a.csv and fitted_range_b.csv, tests/e2e/data/far_value.csv
# (60 normal values and one far above them), tests/fixtures/fitted_ranges.csv (per case the
# fitted range and the number of observations outside it) and tests/fixtures/chi_square_bins.csv
# (chi-square tests whose bins hold observations the curve expects next to none of).
# Percentile method (Slifker and Shapiro): the quantiles at pnorm(-3z, -z, z, 3z), z = 0.524,
# by R's type 2 (the program's default definition 5). Moments: the shapes solve the sample
# skewness and kurtosis (adjusted for bias, as the program's Moments table gives them) by
# Newton steps on quadrature moments; sigma = sd / sd(Y), theta = mean - sigma * mean(Y).
# Run from the repository root: Rscript scripts/oracles/fitted_ranges.R
a <- c(9.6752, 10.8341, 9.6322, 10.4647, 8.8222, 9.2790, 11.1280, 9.8744, 10.8697, 11.1920, 10.3839, 10.2500,
       10.5974, 8.9837, 8.7028, 10.7972, 11.1967, 9.3028, 10.1363, 10.8633, 9.1124, 8.6142, 9.7700, 10.9023,
       10.5451, 11.1932, 11.7561, 9.9414, 10.9072, 9.3848, 10.8043, 10.3221, 6.9389, 9.9748, 10.1916)
set.seed(90)
b <- round(runif(sample(30:60, 1), 10, 12), 3)
write.csv(data.frame(lot = c(rep("A", length(a)), rep("B", length(b))), x = c(a, b)), "tests/e2e/data/fitted_ranges.csv",
          row.names = FALSE, quote = FALSE)
write.csv(data.frame(x = a), "tests/e2e/data/fitted_range_a.csv", row.names = FALSE, quote = FALSE)
write.csv(data.frame(x = b), "tests/e2e/data/fitted_range_b.csv", row.names = FALSE, quote = FALSE)
set.seed(5)
far <- round(c(rnorm(60, 10, 1), 30), 3)
write.csv(data.frame(x = far), "tests/e2e/data/far_value.csv", row.names = FALSE, quote = FALSE)

percentile_fit <- function(x, z = 0.524) {
  q <- quantile(x, pnorm(c(-3, -1, 1, 3) * z), type = 2, names = FALSE)
  m <- q[4] - q[3]; n <- q[2] - q[1]; p <- q[3] - q[2]
  a <- p / m; b <- p / n; c <- (1 + a) * (1 + b)
  sigma <- p * sqrt((c - 2)^2 - 4) / (a * b - 1)
  theta <- (q[2] + q[3]) / 2 - sigma / 2 + p * (b - a) / (2 * (a * b - 1))
  c(theta, sigma)
}
shape <- function(g, d) {
  M <- sapply(1:4, function(k) integrate(function(t) dnorm(t) * plogis((t - g) / d)^k, -Inf, Inf, rel.tol = 1e-12,
                                         subdivisions = 1000)$value)
  m <- M[1]; V <- M[2] - m^2
  c((M[3] - 3 * m * M[2] + 2 * m^3) / V^1.5, (M[4] - 4 * m * M[3] + 6 * m^2 * M[2] - 3 * m^4) / V^2, m, V)
}
moment_fit <- function(x) {
  N <- length(x); s <- sd(x); d <- x - mean(x)
  g1 <- N / ((N - 1) * (N - 2)) * sum(d^3) / s^3
  b2 <- N * (N + 1) / ((N - 1) * (N - 2) * (N - 3)) * sum(d^4) / s^4 - 3 * (N - 1)^2 / ((N - 2) * (N - 3)) + 3
  f <- function(v) { r <- shape(v[1], v[2]); c(r[1] - g1, r[2] - b2) }
  starts <- expand.grid(g = -3:3, d = c(0.3, 0.6, 1, 2, 4))
  v <- unlist(starts[which.min(apply(starts, 1, function(v) sum(f(v)^2))), ])
  for (i in 1:60) {
    F <- f(v); h <- 1e-6
    step <- solve(cbind((f(v + c(h, 0)) - F) / h, (f(v + c(0, h)) - F) / h), F)
    v <- v - step
    if (max(abs(step)) < 1e-12) break
  }
  stopifnot(max(abs(f(v))) < 1e-9)
  r <- shape(v[1], v[2]); sigma <- s / sqrt(r[4])
  c(mean(x) - sigma * r[3], sigma)
}
outside <- function(x, ts) sum(!(x > ts[1] & x < ts[1] + ts[2]))
rows <- list()
add <- function(case, x, ts) rows[[length(rows) + 1]] <<- c(case, sprintf("%.17g", c(ts[1], ts[1] + ts[2])), outside(x, ts), length(x))
pa <- percentile_fit(a)
add("percentile", a, pa)
add("percentile_theta0", a, c(0, pa[2]))  # sigma does not depend on theta
add("percentile_theta6", a, c(6, pa[2]))
add("percentile_b", b, percentile_fit(b))
add("moments_b", b, moment_fit(b))
add("moments_a", a, moment_fit(a))
out <- do.call(rbind, rows)
colnames(out) <- c("case", "lower", "upper", "outside", "n")
write.csv(out, "tests/fixtures/fitted_ranges.csv", row.names = FALSE, quote = FALSE)

# The chi-square test of the normal curve (mean, sd estimated) against the histogram of
# far_value.csv, bins of width 4 at the midpoints 6 to 30: every bin in Pearson's sum,
# the far value's bin (expected about 4e-9 observations) too. Bins hold their left ends.
edges <- seq(4, 32, by = 4)
observed <- as.numeric(table(cut(far, edges, right = FALSE)))
# (above the mean from the upper tail, which keeps the far bins' digits)
lower <- diff(pnorm(edges, mean(far), sd(far)))
upper <- -diff(pnorm(edges, mean(far), sd(far), lower.tail = FALSE))
expected <- length(far) * ifelse(edges[-1] > mean(far), upper, lower)
chisq <- sum((observed - expected)^2 / expected)
# The normal curve with mu 10 and sigma 0.01 given on fitted_range_a.csv (bins of width 0.8
# at the midpoints 6.8 to 11.6) gives every bin but [9.6, 10.4) no probability a double
# holds (40 standard deviations and more away): the observations outside that bin.
zero <- sum(!(a >= 9.6 & a < 10.4))
writeLines(c("case,statistic,df,p,without_probability",
             sprintf("far_value,%.17g,%d,%.17g,0", chisq, length(observed) - 3, pchisq(chisq, length(observed) - 3, lower.tail = FALSE)),
             sprintf("narrow_normal,NA,NA,NA,%d", zero)),
           "tests/fixtures/chi_square_bins.csv")
