# R's hist() drawing the bars of bench_widget.cpp (the same formula) into a 1920 x 1080
# cairo PNG with a normal curve on top, timed around the plot calls only:
#   Rscript bench/widget_reference.R 2000
args <- commandArgs(trailingOnly = TRUE)
bars <- as.integer(args[1])
width <- 10 / bars
mids <- 5 + (seq_len(bars) - 0.5) * width
counts <- floor(1e6 * width * exp(-(mids - 10)^2 / 2) / sqrt(2 * pi))
h <- structure(list(breaks = c(mids - width / 2, 15), counts = counts, density = counts / sum(counts) / width,
                    mids = mids, xname = "X", equidist = TRUE), class = "histogram")
f <- tempfile(fileext = ".png")
png(f, width = 1920, height = 1080, type = "cairo")
t <- system.time({
  plot(h, freq = FALSE, col = "lightblue", main = "")
  curve(dnorm(x, 10, 1), add = TRUE, n = 200)
  dev.flush()
})[["elapsed"]]
dev.off()
unlink(f)
cat(sprintf("R hist plot: %.4f s for %d bars\n", t, bars))
