# Oracle values for the curves drawn on histograms of tests/e2e/data/lots.csv (25 widths).
# Writes tests/fixtures/histogram_curves.csv (name, value; 17 significant digits):
#  - hanging_min_count, hanging_min_percent: the lowest hanging-bar foot of
#    "midpoints=12 to 16 by 0.5 normal hanging" (the midpoints widened to 11.5 .. 16.5),
#    min over the bins of (fitted normal density at the bin centre x the scale factor -
#    bar height), with the factor 25 w (count) or 100 w (percent);
#  - kernel_lambda: the bandwidth of "kernel(c=0.5)": 0.5 IQR n^(-1/5), the IQR of
#    quantile type 2 (the default percentile definition);
#  - kernel_density_<x>: the exact normal-kernel density sum at that bandwidth on a grid
#    of x from 9 to 18 by 0.01 (the tests interpolate between them).
# Run from the repository root:  Rscript scripts/oracles/histogram_curves.R
lots <- read.csv("tests/e2e/data/lots.csv")
x <- lots$width
n <- length(x)
w <- 0.5
h <- hist(x, breaks = seq(11.25, 16.75, w), right = FALSE, plot = FALSE)
centres <- h$mids
fitted <- dnorm(centres, mean(x), sd(x))
feet <- c(0, n * w * fitted - h$counts)
rows <- c(sprintf("hanging_min_count,%.17g", min(feet)),
          sprintf("hanging_min_percent,%.17g", min(c(0, 100 * w * fitted - 100 * h$counts / n))))
iqr <- unname(quantile(x, 0.75, type = 2) - quantile(x, 0.25, type = 2))
lambda <- 0.5 * iqr * n^(-1 / 5)
rows <- c(rows, sprintf("kernel_lambda,%.17g", lambda))
grid <- seq(9, 18, by = 0.01)
density <- sapply(grid, function(g) sum(dnorm((g - x) / lambda)) / (n * lambda))
rows <- c(rows, sprintf("kernel_density_%.2f,%.17g", grid, density))
writeLines(c("name,value", rows), "tests/fixtures/histogram_curves.csv")
