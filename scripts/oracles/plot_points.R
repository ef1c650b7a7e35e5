# Q-Q points and P-P points for the plot-point tests. Writes tests/fixtures/plot_points.csv:
# kind, index, value. "qq": qnorm((i - 0.375) / 5.25) for i = 1..5 (RANKADJ=-0.375,
# NADJ=0.25). "pp": plnorm(v - 10, 1, 0.5) for the values 10.5, 11, 12.5, 15 (threshold 10).
# "qq50001": qnorm((i - 0.375) / 50001.25) for n = 50001 at positions on either side of
# where a drawing's runs of points meet and of where the values change.
# Run from the repository root: Rscript scripts/oracles/plot_points.R
qq <- qnorm(((1:5) - 0.375) / 5.25)
pp <- plnorm(c(10.5, 11, 12.5, 15) - 10, 1, 0.5)
long_at <- c(1, 16384, 16385, 20000, 20001, 32768, 32769, 49152, 49153, 50000, 50001)
long <- qnorm((long_at - 0.375) / 50001.25)
rows <- rbind(data.frame(kind = "qq", index = 1:5, value = sprintf("%.17g", qq)),
              data.frame(kind = "pp", index = 1:4, value = sprintf("%.17g", pp)),
              data.frame(kind = "qq50001", index = long_at, value = sprintf("%.17g", long)))
write.table(rows, "tests/fixtures/plot_points.csv", sep = ",", quote = FALSE, row.names = FALSE, col.names = FALSE)
