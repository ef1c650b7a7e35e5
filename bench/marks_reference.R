# The marks bench_marks.cpp draws, drawn by R's cairo PNG device from the same CSV, for a
# time to compare with:
#   Rscript bench/marks_reference.R /tmp/qel_bench_marks_PID/big.csv
# Prints the elapsed seconds of the Q-Q page, the ECDF page and qnorm(ppoints(n)).
args <- commandArgs(trailingOnly = TRUE)
x <- read.csv(args[1])$x
out <- tempfile()
qq <- system.time({ png(paste0(out, "-qq.png"), width = 640, height = 480, type = "cairo"); qqnorm(x, pch = 3); dev.off() })[["elapsed"]]
cdf <- system.time({ png(paste0(out, "-cdf.png"), width = 640, height = 480, type = "cairo"); plot(ecdf(x)); dev.off() })[["elapsed"]]
pts <- system.time(q <- qnorm(ppoints(length(x))))[["elapsed"]]
cat(sprintf("qq %.3f s, cdf %.3f s, points %.3f s\n", qq, cdf, pts))
