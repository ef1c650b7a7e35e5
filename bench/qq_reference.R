# The normal Q-Q plot bench/qq_bench.sh has qel draw, drawn by R from the same CSV: fread,
# qqnorm() and qqline() on the cairo PNG device (640 x 480 pixels).
#   Rscript bench/qq_reference.R FILE.csv OUT.png
suppressMessages(library(data.table))
args <- commandArgs(trailingOnly = TRUE)
x <- fread(args[1])$x
png(args[2], width = 640, height = 480, type = "cairo")
qqnorm(x)
qqline(x)
invisible(dev.off())
