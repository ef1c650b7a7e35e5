# Oracle packages: r-base-core, r-cran-fitdistrplus, r-cran-mass (Debian).
# Writes the fixtures of the fit report on tests/e2e/data/widths.csv (lots A and B; the
# HISTOGRAM statement of tests/e2e/fit_report.qel): the gamma (threshold 1.5) and normal
# parameters, observed (PCTLDEF=5, type 2) and fitted quantiles, the OUTHISTOGRAM= rows and
# the HistogramBins percents, and the OUTKERNEL= points with the exact kernel density.
#
# The bin layout is the one the histogram binning chooses for these data (midpoints 4 to 20
# by 4 over both lots; the horizontal axis widened for the kernels to -4 ... 24), as the
# listing shows; everything computed on it here is independent of the C++ code.
suppressMessages(library(fitdistrplus))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
root <- normalizePath(file.path(here, "..", ".."))
out <- file.path(root, "tests", "fixtures")

w <- read.csv(file.path(root, "tests", "e2e", "data", "widths.csv"))
theta <- 1.5
width <- 4
axis <- c(-4, 24)          # the key cell's horizontal axis (first and last midpoint)
first_midpoint <- 4        # the first bin of the binning, before the kernel room
c_kernel <- 0.8
fmt <- function(x) ifelse(is.na(x), "NA", sprintf("%.17g", x))

params <- list(); quants <- list(); oh <- list(); ok <- list()
for (lot in c("A", "B")) {
  all <- w$width[w$lot == lot]
  x <- all[!is.na(all)]
  n <- length(x); T <- length(all)

  # gamma with a known threshold: the likelihood equation in alpha solved to full
  # precision, checked against fitdistrplus
  y <- x - theta
  s <- log(mean(y)) - mean(log(y))
  alpha <- uniroot(function(a) log(a) - digamma(a) - s, c(1e-3, 1e3), tol = 1e-15)$root
  sigma <- mean(y) / alpha
  f <- fitdist(y, "gamma")
  stopifnot(abs(f$estimate[["shape"]] / alpha - 1) < 1e-3, abs(1 / f$estimate[["rate"]] / sigma - 1) < 1e-3)
  mu <- mean(x); sd_x <- sd(x)
  params[[lot]] <- data.frame(lot = lot, theta = theta, sigma = sigma, alpha = alpha,
                              mean = theta + alpha * sigma, std = sqrt(alpha) * sigma, mu = mu, sd = sd_x)

  p <- c(5, 50, 95)
  quants[[lot]] <- data.frame(lot = lot, percent = p, observed = quantile(x, p / 100, type = 2, names = FALSE),
                              fitted = theta + sigma * qgamma(p / 100, alpha))

  # bins of the cell: from its smallest to its largest value
  k0 <- floor((min(x) - (first_midpoint - width / 2)) / width)
  k1 <- floor((max(x) - (first_midpoint - width / 2)) / width)
  mids <- first_midpoint + width * (k0:k1)
  edges <- c(mids - width / 2, max(mids) + width / 2)
  counts <- hist(x, breaks = edges, right = FALSE, plot = FALSE)$counts
  for (curve in c("Normal", "Gamma")) {
    F <- if (curve == "Normal") pnorm(edges, mu, sd_x) else pgamma((edges - theta) / sigma, alpha)
    oh[[paste(lot, curve)]] <- data.frame(lot = lot, curve = curve, midpoint = mids, obspct = 100 * counts / n,
                                          count = counts, exppct = 100 * diff(F), binspct = 100 * counts / T)
  }

  # the kernel grid of the cell, the curve's extent and the written points
  r <- max(x) - min(x); t <- r / 2
  Q <- quantile(x, 0.75, type = 2, names = FALSE) - quantile(x, 0.25, type = 2, names = FALSE)
  lambda <- c_kernel * Q * n^(-1 / 5)
  step <- 2 * r / 256
  if (3 * lambda > t) {
    G <- 512; lo <- min(x) - t - r; hi <- max(x) + t + r; extension <- 192
  } else {
    G <- 256; lo <- min(x) - t; hi <- max(x) + t; extension <- 64
  }
  grid <- lo + (0:(G - 1)) * (hi - lo) / G
  k <- min(ceiling(3 * lambda / step), extension - 1)
  S <- max(axis[1] - width / 2, lo, min(x) - k * step)
  W <- min(axis[2] + width / 2, hi, max(x) + k * step)
  # an end within a rounding (1e-9 of a grid step) of a grid point is that point, once
  near <- (hi - lo) / G * 1e-9
  inside <- grid[grid >= S - near & grid <= W + near]
  values <- c(if (S > grid[1] && min(abs(grid - S)) > near) S, inside, if (any(grid > W) && min(abs(grid - W)) > near) W)
  density <- sapply(values, function(v) mean(dnorm((v - x) / lambda)) / lambda)
  ok[[lot]] <- data.frame(lot = lot, value = values, density = density, count = n * width * density,
                          peak = max(density), lambda = lambda)
}

for (name in c("params", "quants", "oh", "ok")) {
  d <- do.call(rbind, get(name))
  d[] <- lapply(d, function(col) if (is.numeric(col)) fmt(col) else col)
  write.csv(d, file.path(out, paste0("fit_reports_", name, ".csv")), row.names = FALSE, quote = FALSE)
}
