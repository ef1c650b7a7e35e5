# Expected box-plot summaries of tests/procedure/test_output.cpp: per lot of
# tests/fixtures/box_summary_data.csv and per variable (width, depth) the minimum, the lower whisker's
# end (the smallest value not below Q1 - 1.5 IQR), Q1, the median, the mean, Q3, the upper
# whisker's end (the largest value not above Q3 + 1.5 IQR) and the maximum; quartiles by
# quantile(type = 2) (the mean of the two order statistics at a whole n p).
# Run: Rscript scripts/oracles/box_summary.R > tests/fixtures/box_summary.csv
d <- read.csv("tests/fixtures/box_summary_data.csv", stringsAsFactors = FALSE)
rows <- list()
for (lot in unique(d$lot)) {
  for (v in c("width", "depth")) {
    x <- d[d$lot == lot, v]
    q <- quantile(x, c(0.25, 0.5, 0.75), type = 2, names = FALSE)
    iqr <- q[3] - q[1]
    rows[[length(rows) + 1]] <- data.frame(
      lot = lot, variable = v, min = min(x), lower_whisker = min(x[x >= q[1] - 1.5 * iqr]),
      q1 = q[1], median = q[2], mean = mean(x), q3 = q[3],
      upper_whisker = max(x[x <= q[3] + 1.5 * iqr]), max = max(x), stringsAsFactors = FALSE)
  }
}
out <- do.call(rbind, rows)
num <- sapply(out, is.numeric)
out[num] <- lapply(out[num], function(x) trimws(formatC(x, digits = 17, format = "g")))
write.csv(out, stdout(), row.names = FALSE, quote = FALSE)
