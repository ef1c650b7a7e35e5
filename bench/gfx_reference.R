# The page bench_gfx.cpp draws, drawn by R's cairo devices from the same primitives, for a
# time to compare with:
#   Rscript bench/gfx_reference.R /tmp/qel_bench_gfx_PID/primitives.csv
# Prints the elapsed seconds per format (mean of 3 pages).
args <- commandArgs(trailingOnly = TRUE)
d <- read.csv(args[1])
lines <- d[d$kind == "line", ]; boxes <- d[d$kind == "box", ]; texts <- d[d$kind == "text", ]
page <- function() {
  par(mar = c(0, 0, 0, 0)); plot.new(); plot.window(c(0, 100), c(0, 100), xaxs = "i", yaxs = "i")
  segments(lines$x1, lines$y1, lines$x2, lines$y2, col = "black")
  rect(boxes$x1, boxes$y1, boxes$x2, boxes$y2, col = "lightgray", border = "black")
  text(texts$x1, texts$y1, "Widths 12.5", adj = c(0, 0), cex = 0.8)
}
out <- tempfile()
time_of <- function(open) mean(sapply(1:3, function(i) system.time({ open(); page(); dev.off() })[["elapsed"]]))
png_time <- time_of(function() png(paste0(out, ".png"), width = 640, height = 480, type = "cairo"))
svg_time <- time_of(function() svg(paste0(out, ".svg"), width = 640 / 96, height = 5))
pdf_time <- time_of(function() cairo_pdf(paste0(out, ".pdf"), width = 640 / 96, height = 5))
cat(sprintf("png %.3f s, svg %.3f s, pdf %.3f s\n", png_time, svg_time, pdf_time))
