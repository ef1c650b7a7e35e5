# The comparative histogram bench_graph_insets.cpp draws with its cell insets, drawn by R: 100
# hist() panels (par(mfrow = c(10, 10))), each with a 10-row legend() box, into svg() and
# png() of the same size, for a time to compare with:
#   Rscript bench/graph_insets_reference.R
# Prints the elapsed seconds of both devices together.
draw <- function() {
  par(mfrow = c(10, 10), mar = c(0.2, 0.2, 0.2, 0.2))
  for (cell in 1:100) {
    x <- 10 + sin(seq_len(50) * cell) / 2
    hist(x, main = "", axes = FALSE, xlab = "", ylab = "", col = "lightsteelblue")
    legend("topleft", legend = paste("Row", 1:10, round(mean(x) + 1:10, 3)), title = "Lot", cex = 0.4, bg = "white")
  }
}
out <- tempfile()
elapsed <- system.time({
  svg(paste0(out, ".svg"), width = 640 / 72, height = 480 / 72)
  draw()
  dev.off()
  png(paste0(out, ".png"), width = 640, height = 480, type = "cairo")
  draw()
  dev.off()
})[["elapsed"]]
cat(sprintf("graphs %.3f s\n", elapsed))
