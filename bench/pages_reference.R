# The pages of bench_pages.cpp drawn by R from the same CSV: per BY group g and per variable
# (x, then y) one 640 x 480 PNG (cairo) with the histogram as densities, the fitted normal
# curve and the two specification limits (x: 7 and 13, y: 14 and 26):
#   Rscript bench/pages_reference.R FILE.csv FOLDER
# png() + hist() + curve() + abline() per page. Prints the elapsed seconds and the pages.
args <- commandArgs(trailingOnly = TRUE)
limits <- list(x = c(7, 13), y = c(14, 26))
t <- system.time({
  d <- read.csv(args[1])
  pages <- 0
  for (part in split(d, d$g)) {
    for (v in c("x", "y")) {
      values <- part[[v]]
      m <- mean(values); s <- sd(values)
      png(file.path(args[2], sprintf("%s_%d.png", v, part$g[1])), width = 640, height = 480, type = "cairo")
      hist(values, freq = FALSE, main = v, xlab = v)
      curve(dnorm(x, m, s), add = TRUE)
      abline(v = limits[[v]])
      dev.off()
      pages <- pages + 1
    }
  }
})[["elapsed"]]
cat(sprintf("%.3f s, %d pages\n", t, pages))
