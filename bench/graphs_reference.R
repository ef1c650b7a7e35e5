# The graphs bench_graphs.cpp makes, drawn by R from the same CSVs, for a time to compare
# with: a histogram with a normal curve of the 10^6 values, and normal Q-Q plots of the
# 10^5 and 10^6 values, each into svg() and png() (cairo, 640 x 480 pixels).
#   Rscript bench/graphs_reference.R FOLDER   (holding big.csv and mid.csv)
# Prints "hist S s, qq5 S s, qq6 S s" (elapsed seconds, reading the CSV included).
args <- commandArgs(trailingOnly = TRUE)
out <- tempfile()
both <- function(draw) {
  svg(paste0(out, ".svg"), width = 640 / 72, height = 480 / 72)
  draw()
  dev.off()
  png(paste0(out, ".png"), width = 640, height = 480, type = "cairo")
  draw()
  dev.off()
}
hist_time <- system.time({
  x <- read.csv(file.path(args[1], "big.csv"))$x
  both(function() {
    hist(x, breaks = 50, freq = FALSE)
    curve(dnorm(x, mean(x), sd(x)), add = TRUE)
  })
})[["elapsed"]]
qq <- function(file) system.time({
  y <- read.csv(file.path(args[1], file))$x
  both(function() { qqnorm(y); qqline(y) })
})[["elapsed"]]
cat(sprintf("hist %.3f s, qq5 %.3f s, qq6 %.3f s\n", hist_time, qq("mid.csv"), qq("big.csv")))
