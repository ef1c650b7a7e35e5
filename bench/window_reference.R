# R's hist() drawing the bars of bench_window.cpp (the same formula) with the normal curve
# and an inset of N, the picture the window exports and prints, for a time to compare with:
#   Rscript bench/window_reference.R 2000
# png(): a 1920 x 1080 cairo PNG file; pdf(): an A4 page. Each time covers opening the
# device, drawing and closing it (the file written); prints the mean of 3 in seconds.
args <- commandArgs(trailingOnly = TRUE)
bars <- as.integer(args[1])
width <- 10 / bars
mids <- 5 + (seq_len(bars) - 0.5) * width
counts <- floor(1e6 * width * exp(-(mids - 10)^2 / 2) / sqrt(2 * pi))
h <- structure(list(breaks = c(mids - width / 2, 15), counts = counts, density = counts / sum(counts) / width,
                    mids = mids, xname = "X", equidist = TRUE), class = "histogram")
picture <- function() {
  plot(h, col = "lightblue", main = "")
  curve(1e6 * width * dnorm(x, 10, 1), add = TRUE, n = 200)
  legend("topright", legend = "N 1000000", bg = "white")
}
out <- tempfile()
time_of <- function(open) mean(sapply(1:3, function(i) system.time({ open(); picture(); dev.off() })[["elapsed"]]))
png_time <- time_of(function() png(paste0(out, ".png"), width = 1920, height = 1080, type = "cairo"))
pdf_time <- time_of(function() pdf(paste0(out, ".pdf"), paper = "a4", width = 8.27, height = 11.69))
unlink(paste0(out, c(".png", ".pdf")))
cat(sprintf("png %.4f s, pdf %.4f s\n", png_time, pdf_time))
