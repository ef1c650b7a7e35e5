# The EDF statistics of bench_gof.cpp in R: ks.test, goftest::cvm.test and ad.test of a
# gamma sample (threshold 1.5, scale 2, shape 3, parameters given) of N values, all
# distinct or rounded to 1000 distinct values. Prints the seconds of the three tests.
#   Rscript bench/gof_reference.R N distinct|rounded
suppressMessages(library(goftest))
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
set.seed(1)
x <- 1.5 + rgamma(n, shape = 3, scale = 2)
if (length(args) > 1 && args[2] == "rounded") x <- 1.5 + round((x - 1.5) / 30 * 1000) * 30 / 1000 + 1e-3
F <- function(q) pgamma((q - 1.5) / 2, 3)
t <- system.time({
  suppressWarnings(ks.test(x, F))
  cvm.test(x, F, estimated = FALSE)
  ad.test(x, F, estimated = FALSE)
})
cat(t[["elapsed"]], "\n")
