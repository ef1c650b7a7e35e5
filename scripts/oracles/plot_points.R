# Q-Q points and P-P points for the plot-point tests. Writes tests/fixtures/plot_points.csv:
# kind, index, value. "qq": qnorm((i - 0.375) / 5.25) for i = 1..5 (RANKADJ=-0.375,
# NADJ=0.25). "pp": plnorm(v - 10, 1, 0.5) for the values 10.5, 11, 12.5, 15 (threshold 10).
# Run from the repository root: Rscript scripts/oracles/plot_points.R
qq <- qnorm(((1:5) - 0.375) / 5.25)
pp <- plnorm(c(10.5, 11, 12.5, 15) - 10, 1, 0.5)
rows <- rbind(data.frame(kind = "qq", index = 1:5, value = sprintf("%.17g", qq)),
              data.frame(kind = "pp", index = 1:4, value = sprintf("%.17g", pp)))
write.table(rows, "tests/fixtures/plot_points.csv", sep = ",", quote = FALSE, row.names = FALSE, col.names = FALSE)
