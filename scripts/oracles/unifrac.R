# Reference percentiles for the percentile-position tests, from R's quantile().
#
# Percentile definitions 1 to 5 correspond to quantile() types 4, 3, 1, 6 and 2.
# Writes tests/fixtures/unifrac_samples.csv (sample, value; each sample sorted) and
# tests/fixtures/unifrac_quantiles.csv (sample, n, p, definition, type, quantile).
# Run from the repository root: Rscript scripts/oracles/unifrac.R
samples <- list(
  c(1.5, 2, 3.25, 4, 7, 8.5, 10, 13, 17.75, 20),
  c(-3.5, -1, 0.25, 2, 2.5, 6, 11.125),
  c(0.1, 0.4, 0.9, 1.6, 2.5, 3.6, 4.9, 6.4, 8.1, 10, 12.1, 14.4, 16.9, 19.6, 22.5, 25.6, 28.9, 32.4, 36.1, 40)
)
probs <- c(0.001, 0.01, 0.05, 0.1, 0.125, 0.2, 0.25, 0.3, 0.33, 0.37, 0.45, 0.5,
           0.55, 0.6, 0.7, 0.75, 0.8, 0.875, 0.9, 0.95, 0.99, 0.999)
types <- c(4, 3, 1, 6, 2)  # definitions 1 to 5

g17 <- function(x) trimws(formatC(x, digits = 17, format = "g"))
out <- "tests/fixtures"

s_rows <- do.call(rbind, lapply(seq_along(samples), function(i)
  data.frame(sample = i - 1, value = g17(sort(samples[[i]])))))
write.csv(s_rows, file.path(out, "unifrac_samples.csv"), row.names = FALSE, quote = FALSE)

q_rows <- list()
for (i in seq_along(samples)) {
  x <- sort(samples[[i]])
  for (d in seq_along(types)) {
    q <- quantile(x, probs, type = types[d], names = FALSE)
    q_rows[[length(q_rows) + 1]] <- data.frame(sample = i - 1, n = length(x), p = g17(probs),
                                               definition = d, type = types[d], quantile = g17(q))
  }
}
write.csv(do.call(rbind, q_rows), file.path(out, "unifrac_quantiles.csv"), row.names = FALSE, quote = FALSE)
