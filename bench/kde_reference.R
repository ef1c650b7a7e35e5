# R's density() on the values of bench_curves.cpp (the same formula), with the bandwidth
# and the 512-point grid the kernel curve uses, timing density() alone:
#   Rscript bench/kde_reference.R 1000000 BANDWIDTH LOW HIGH
# prints the seconds.
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
bw <- as.numeric(args[2])
from <- as.numeric(args[3])
to <- as.numeric(args[4])
i <- 0:(n - 1)
u1 <- ((i * 7919) %% 1000003) / 1000003
u2 <- ((i * 104729) %% 1000033) / 1000033
u3 <- ((i * 1299709) %% 1000037) / 1000037
x <- 10 + 2 * (u1 + u2 + u3 - 1.5)
t <- system.time(d <- density(x, bw = bw, n = 512, from = from, to = to))[["elapsed"]]
cat(sprintf("%.6f\n", t))
