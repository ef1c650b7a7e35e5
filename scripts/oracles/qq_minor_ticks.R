# The standard normal quantiles of the percents on a Q-Q plot's percentile axis: the major
# percents and the fixed minor percents drawn between them under PCTLMINOR. Writes
# tests/fixtures/qq_minor_ticks.csv (kind, percent, qnorm(percent / 100)). Run from the
# repository root:
#   Rscript scripts/oracles/qq_minor_ticks.R
major <- c(1, 5, 10, 25, 50, 75, 90, 95, 99)
minor <- c((2:9) / 10, 2:4, 6:9, 15, 20, seq(30, 45, by = 5), seq(55, 70, by = 5), 80, 85,
           91:94, 96:98, (991:998) / 10)
rows <- rbind(
  data.frame(kind = "major", percent = major, quantile = qnorm(major / 100)),
  data.frame(kind = "minor", percent = minor, quantile = qnorm(minor / 100))
)
rows$percent <- sprintf("%.17g", rows$percent)
rows$quantile <- sprintf("%.17g", rows$quantile)
write.table(rows, "tests/fixtures/qq_minor_ticks.csv", sep = ",", quote = FALSE, row.names = FALSE)
