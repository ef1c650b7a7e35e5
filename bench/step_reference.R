# The statistics and capability indices of bench_step.cpp's steps done in R + data.table
# on the same CSV, the peer a user would pick instead (bench_step.cpp runs it as a process
# and compares the wall times and peak memory):
#   Rscript bench/step_reference.R FILE.csv [single|by|cells|histogram] [OUT.csv]
# single: one variable x; by: per BY group g; cells: per BY group g and CLASS level c, with
# the fewer statistics of the many-cells case; histogram: per BY group g a gamma curve
# (threshold 3) and a normal curve fitted, their percents per histogram bin, and a normal
# kernel density (c = 0.8) on 256 points, written as the bins and the kernel points. PCTLDEF=5 is quantile type 2. Writes the
# results to OUT.csv when given and prints the elapsed seconds of reading and computing.
suppressMessages(library(data.table))
args <- commandArgs(trailingOnly = TRUE)
file <- args[1]
kind <- if (length(args) > 1) args[2] else "single"
out <- if (length(args) > 2) args[3] else ""
lsl <- 7; usl <- 13
read_time <- system.time(d <- fread(file))[["elapsed"]]
all_stats <- function(x) {
  n <- length(x); m <- mean(x); s <- sd(x)
  q <- quantile(x, c(0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99), type = 2, names = FALSE)
  z <- (x - m) / s
  skew <- sum(z^3) * n / ((n - 1) * (n - 2))
  kurt <- sum(z^4) * n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) - 3 * (n - 1)^2 / ((n - 2) * (n - 3))
  list(n = n, mean = m, std = s, var = s * s, skew = skew, kurt = kurt, p1 = q[1], p5 = q[2], p10 = q[3],
       q1 = q[4], med = q[5], q3 = q[6], p90 = q[7], p95 = q[8], p99 = q[9],
       cp = (usl - lsl) / (6 * s), cpk = min(usl - m, m - lsl) / (3 * s))
}
cell_stats <- function(x) {
  n <- length(x); m <- mean(x); s <- sd(x)
  q <- quantile(x, c(0.01, 0.99), type = 2, names = FALSE)
  list(n = n, mean = m, std = s, p1 = q[1], p99 = q[2], cpk = min(usl - m, m - lsl) / (3 * s))
}
# the gamma maximum-likelihood equation solved directly: fitdistrplus::fitdist takes about
# ten seconds a group at this size
histogram_rows <- function(x) {
  y <- x - 3
  v <- log(mean(y)) - mean(log(y))
  shape <- uniroot(function(a) log(a) - digamma(a) - v, c(1e-3, 1e4), tol = 1e-10)$root
  m <- mean(x); s <- sd(x); n <- length(x)
  h <- hist(x, plot = FALSE)
  e <- h$breaks
  gamma_pct <- 100 * diff(pgamma(e - 3, shape, shape / mean(y)))
  normal_pct <- 100 * diff(pnorm(e, m, s))
  q <- diff(quantile(x, c(0.25, 0.75), type = 2, names = FALSE))
  k <- density(x, bw = 0.8 * q * n^(-1 / 5), n = 256)
  list(bins = data.table(mid = h$mids, pct = 100 * h$counts / n, count = h$counts, gamma = gamma_pct, normal = normal_pct),
       kernel = data.table(value = k$x, density = k$y, count = n * diff(e[1:2]) * k$y))
}
compute_time <- system.time({
  if (kind == "histogram") {
    parts <- lapply(split(d$x, d$g), histogram_rows)
    r <- rbindlist(lapply(parts, `[[`, "bins"))
    if (nzchar(out)) fwrite(rbindlist(lapply(parts, `[[`, "kernel")), sub("\\.csv$", "_kernel.csv", out))
  } else r <- switch(kind,
    single = as.data.table(all_stats(d$x)),
    by = d[, all_stats(x), by = g],
    cells = d[, cell_stats(x), by = .(g, c)])
  if (nzchar(out)) fwrite(r, out)
})[["elapsed"]]
cat(sprintf("read %.3f s, compute %.3f s, observations %d\n", read_time, compute_time, nrow(d)))
