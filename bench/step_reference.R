# The statistics and capability indices bench_step.cpp's steps compute, done in R from the
# same CSV, for a time to compare with:
#   Rscript bench/step_reference.R /tmp/qel_bench_step_PID/steps_1000000_many.csv [by]
# Prints the elapsed seconds of reading and of computing.
args <- commandArgs(trailingOnly = TRUE)
file <- args[1]
by_groups <- length(args) > 1 && args[2] == "by"
read_time <- system.time(d <- read.csv(file))[["elapsed"]]
stats_of <- function(x) {
  n <- length(x); m <- mean(x); s <- sd(x)
  q <- quantile(x, c(0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99), type = 2)
  cp <- (13 - 7) / (6 * s); cpk <- min(13 - m, m - 7) / (3 * s)
  z <- (x - m) / s
  c(n, m, s, var(x), mean(z^3) * n^2 / ((n - 1) * (n - 2)), q, cp, cpk,
    cp * sqrt(qchisq(c(0.025, 0.975), n - 1) / (n - 1)))
}
compute_time <- system.time({
  if (by_groups) r <- tapply(d$x, d$g, stats_of) else r <- stats_of(d$x)
})[["elapsed"]]
cat(sprintf("read %.3f s, compute %.3f s, observations %d\n", read_time, compute_time, nrow(d)))
