# Oracle values for the character-cell histogram tests: a small ring-width sample made with
# a fixed seed (values kept off the bin edges, one deliberate value on an edge) and the
# bin counts R's hist() gives for the midpoints the tests request.
#   Rscript scripts/oracles/lineprinter.R   (from the repository root)
set.seed(20261215)
out <- "tests/fixtures/lineprinter"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

# 59 widths to four decimals ending in 3, so none lies on an edge (edges end in 5 in the
# third decimal); then 10.025, exactly the edge between the midpoints 10.00 and 10.05.
x <- round(rnorm(59, mean = 10, sd = 0.08), 3) + 0.0003
x <- c(x, 10.025)
write.csv(data.frame(ring = seq_along(x), width = sprintf("%.4f", x)), file.path(out, "rings.csv"),
          row.names = FALSE, quote = FALSE)

# Midpoints 9.75, 9.80, ..., 10.25: edges half a bin either side. Left-closed bins, as the
# histogram counts by default; right-closed with RTINCLUDE.
mids <- seq(9.75, 10.25, by = 0.05)
edges <- c(mids - 0.025, tail(mids, 1) + 0.025)
left <- hist(x, breaks = edges, right = FALSE, plot = FALSE)$counts
right <- hist(x, breaks = edges, right = TRUE, plot = FALSE)$counts
write.csv(data.frame(midpoint = sprintf("%.2f", mids), count = left, count_rtinclude = right),
          file.path(out, "rings_counts.csv"), row.names = FALSE, quote = FALSE)
cat(sprintf("min %.4f max %.4f\n", min(x), max(x)))
