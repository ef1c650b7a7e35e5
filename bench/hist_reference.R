# R's hist() on the values of bench_plots.cpp (the same formula), at the breaks qel's
# binning chooses for them, timing hist() alone:
#   Rscript bench/hist_reference.R 10000000 few|many [given]
# "given" uses the edges of MIDPOINTS=8 TO 12 BY 0.1 (widened to cover the data).
args <- commandArgs(trailingOnly = TRUE)
n <- as.numeric(args[1])
few <- length(args) > 1 && args[2] == "few"
given <- length(args) > 2 && args[3] == "given"
i <- 0:(n - 1)
u1 <- ((i * 7919) %% 1000003) / 1000003
u2 <- ((i * 104729) %% 1000033) / 1000033
u3 <- ((i * 1299709) %% 1000037) / 1000037
x <- 10 + 2 * (u1 + u2 + u3 - 1.5)
if (few) x <- round(x * 10) / 10
breaks <- if (given) seq(7.95, 12.15, by = 0.1) else pretty(range(x), n = ceiling((2 * n)^(1 / 3)))
lo <- min(breaks); hi <- max(breaks); w <- breaks[2] - breaks[1]
while (lo > min(x)) lo <- lo - w
while (hi <= max(x)) hi <- hi + w
breaks <- seq(lo, hi, by = w)
t <- system.time(h <- hist(x, breaks = breaks, right = FALSE, plot = FALSE))[["elapsed"]]
cat(sprintf("hist %.3f s, %d bins, %d observations\n", t, length(h$counts), length(x)))
