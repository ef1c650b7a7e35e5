# Oracle values of the statistical-graph data objects for tests/e2e/data/bore.csv:
# the histogram's bin percents (bins of width 0.25 centred on 8.5 .. 11.5, left-closed as
# the procedure counts them) and the mean and standard deviation the normal curve uses.
# Writes tests/fixtures/stat_graphs_bore.csv. Run from the repository root:
#   Rscript scripts/oracles/stat_graphs.R
bore <- read.csv("tests/e2e/data/bore.csv")
x <- bore$diam
breaks <- seq(8.375, 11.625, 0.25)
counts <- hist(x, breaks = breaks, right = FALSE, plot = FALSE)$counts
mids <- seq(8.5, 11.5, 0.25)
out <- data.frame(key = c(sprintf("bin %.2f", mids), "mean", "sd", "n"),
                  value = sprintf("%.17g", c(100 * counts / length(x), mean(x), sd(x), length(x))))
write.csv(out, "tests/fixtures/stat_graphs_bore.csv", row.names = FALSE, quote = FALSE)
