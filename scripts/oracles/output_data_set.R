# Expected OUTPUT data set of tests/procedure/test_output.cpp: per lot of
# tests/e2e/data/lots.csv, the mean, standard deviation, CP and CPK of width and depth
# (LSL 10 and 28, USL 16 and 33) and the 2.5th, 50th and 95th percentiles by
# quantile(type = 2) (the mean of the two order statistics at a whole n p).
# Run: Rscript scripts/oracles/output_data_set.R > tests/fixtures/output_data_set.csv
d <- read.csv("tests/e2e/data/lots.csv", stringsAsFactors = FALSE)
lsl <- c(width = 10, depth = 28)
usl <- c(width = 16, depth = 33)
rows <- list()
for (lot in unique(d$lot)) {
  g <- d[d$lot == lot, ]
  row <- list(lot = lot)
  for (v in c("width", "depth")) {
    x <- g[[v]]
    m <- mean(x); s <- sd(x)
    row[[paste0(v, "_mean")]] <- m
    row[[paste0(v, "_std")]] <- s
    row[[paste0(v, "_cp")]] <- (usl[[v]] - lsl[[v]]) / (6 * s)
    row[[paste0(v, "_cpk")]] <- min(usl[[v]] - m, m - lsl[[v]]) / (3 * s)
    q <- quantile(x, c(0.025, 0.5, 0.95), type = 2, names = FALSE)
    row[[paste0(v, "_p2_5")]] <- q[1]
    row[[paste0(v, "_p50")]] <- q[2]
    row[[paste0(v, "_p95")]] <- q[3]
  }
  rows[[length(rows) + 1]] <- as.data.frame(row, stringsAsFactors = FALSE)
}
out <- do.call(rbind, rows)
num <- sapply(out, is.numeric)
out[num] <- lapply(out[num], function(x) trimws(formatC(x, digits = 17, format = "g")))
write.csv(out, stdout(), row.names = FALSE, quote = FALSE)
