# Oracle values for the signed-rank and sign statistics of data on a 0.5 grid with MU0 on
# the grid: many tied distances and some zeros. wilcox.test works on the exact values
# (halves are exact in binary), so its V is the statistic of the data at any unit and
# origin; the test compares the rescaled and shifted data with these rows.
# Run: Rscript scripts/oracles/signed_rank_units.R   (writes tests/fixtures/signed_rank_units.csv)
out <- file.path("tests", "fixtures", "signed_rank_units.csv")
set.seed(20261218)
sets <- list(
  grid100 = round(2 * rnorm(100, 10.4, 2.1)) / 2,   # n > 20: Iman's approximation
  grid18 = round(2 * rnorm(18, 10.6, 1.2)) / 2)     # n <= 20 after the zeros: exact count
mu0 <- 10
rows <- NULL
for (s in names(sets)) {
  x <- sets[[s]]
  d <- x - mu0; d <- d[d != 0]; n <- length(d)
  v <- unname(suppressWarnings(wilcox.test(x, mu = mu0, exact = FALSE))$statistic)   # T+, average ranks
  rows <- rbind(rows, data.frame(set = s, mu0 = mu0, values = paste(sprintf("%.1f", x), collapse = " "),
                                 n = n, above = sum(d > 0), s = v - n * (n + 1) / 4, ties = n - length(unique(abs(d))),
                                 zeros = length(x) - n))
}
write.csv(rows, out, row.names = FALSE, quote = FALSE)
