# R fitting what the bench_fits.cpp program asks qel for, on the same CSV: normal, gamma
# and Weibull by maximum likelihood (the thresholds 1 subtracted), and three normal kernel
# densities (c = 0.78520352 and 0.5 times IQR n^(-1/5), and the Sheather-Jones plug-in):
#   Rscript bench/fits_reference.R FILE.csv
# prints the seconds of the fits and densities alone (reading excluded).
suppressMessages(library(MASS))
args <- commandArgs(trailingOnly = TRUE)
x <- scan(args[1], skip = 1, quiet = TRUE)
t <- system.time({
  n <- length(x)
  q <- unname(diff(quantile(x, c(0.25, 0.75), type = 2)))
  fitdistr(x, "normal")
  suppressWarnings(fitdistr(x - 1, "gamma", lower = c(1e-8, 1e-8)))
  suppressWarnings(fitdistr(x - 1, "weibull", lower = c(1e-8, 1e-8)))
  density(x, bw = 0.78520352 * q * n^(-1 / 5), n = 512)
  density(x, bw = 0.5 * q * n^(-1 / 5), n = 512)
  density(x, bw = bw.SJ(x, method = "ste"), n = 512)
})[["elapsed"]]
cat(sprintf("%.6f\n", t))
