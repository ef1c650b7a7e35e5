# Bin counts of the histogram binning tests: R's hist() at the bin edges the tests expect.
# Writes tests/fixtures/hist_counts.csv (one row per case and CLASS level; counts of every
# bin of the common scale, space separated). Run from the repository root:
#   Rscript scripts/oracles/histogram_bins.R
lots <- read.csv("tests/e2e/data/lots.csv")
edges_data <- c(0, 1, 1, 2, 2.5, 3, 3.5, 4)

counts <- function(x, first, width, bins, right) {
  breaks <- first + width * (0:bins)
  hist(x, breaks = breaks, right = right, include.lowest = TRUE, plot = FALSE)$counts
}

cases <- list(
  # MIDPOINTS=12 TO 16 BY 0.5 widened by one bin at the top: midpoints 12 to 16.5
  list(name = "midpoints", data = "lots", level = "", first = 11.75, width = 0.5, bins = 10, right = FALSE),
  # automatic end points of 25 values from 11.8 to 16.3: 11.5 to 16.5 by 1
  list(name = "endpoints", data = "lots", level = "", first = 11.5, width = 1, bins = 5, right = FALSE),
  # RTINCLUDE end points 11 to 17 by 1 (13.0 and 14.0 lie on edges)
  list(name = "rtinclude", data = "lots", level = "", first = 11, width = 1, bins = 6, right = TRUE),
  # the same midpoints per lot
  list(name = "class", data = "lots", level = "A", first = 11.75, width = 0.5, bins = 10, right = FALSE),
  list(name = "class", data = "lots", level = "B", first = 11.75, width = 0.5, bins = 10, right = FALSE),
  list(name = "class", data = "lots", level = "C", first = 11.75, width = 0.5, bins = 10, right = FALSE),
  # ENDPOINTS=0 TO 4 BY 1 with the maximum on the top edge: one more bin at the top
  list(name = "edge_top", data = "edges", level = "", first = 0, width = 1, bins = 5, right = FALSE),
  # the same with RTINCLUDE: the minimum on the bottom edge adds one bin at the bottom
  list(name = "edge_bottom", data = "edges", level = "", first = -1, width = 1, bins = 5, right = TRUE)
)

rows <- character(0)
for (case in cases) {
  x <- if (case$data == "lots") {
    if (case$level == "") lots$width else lots$width[lots$lot == case$level]
  } else edges_data
  k <- counts(x, case$first, case$width, case$bins, case$right)
  rows <- c(rows, sprintf("%s,%s,%.17g,%.17g,%d,%s", case$name, case$level, case$first, case$width, case$bins,
                          paste(k, collapse = " ")))
}
writeLines(c("case,level,first_edge,width,bins,counts", rows), "tests/fixtures/hist_counts.csv")
