# Oracle values for the weighted univariate character page: a small weighted sample
# (one value per display line, one line holding 30 observations), the weight on each
# line with its bar length at R's choice of unit, the normal plot column of every
# observation and the reference line's cells.
#   Rscript scripts/oracles/lineprinter_weighted.R   (from the repository root)
# Plotting position of an observation of weight w with cumulative weight C (itself
# included): (C - 3/8 w) / (W + W / (4 n)), Blom's position with the weights scaled to a
# mean of 1. Reference line: mean + s (i - 25) / 10, i = 0 .. 50, with s the standard
# deviation of the scaled weights and divisor n - 1.
out <- "tests/fixtures/lineprinter"
dir.create(out, showWarnings = FALSE, recursive = TRUE)

value <- c(1, 2, 3, 4, 5, 6, 7, 8)
count <- c(1, 1, 2, 30, 1, 2, 1, 1)
weight <- c(20, 60, 300, 900, 500, 240, 41, 19)  # the node's total weight
x <- rep(value, count)
w <- rep(weight / count, count)
n <- length(x)
W <- sum(w)
m <- sum(w * x) / W
s_df <- sqrt(sum(w * (x - m)^2) / (n - 1))        # VARDEF=DF weighted standard deviation
s_ref <- sqrt(sum(w / mean(w) * (x - m)^2) / (n - 1))

col <- function(p) {
  z <- qnorm(p)
  c <- ifelse(p < 0.005, 1, ifelse(p >= 0.995, 51, trunc(10 * z + 26.5)))
  pmin(pmax(c, 1), 51)
}
p <- (cumsum(w) - 0.375 * w) / (W + W / (4 * n))
z <- 10 * qnorm(p) + 26.5
stopifnot(all(abs(z - round(z)) > 1e-9))  # no position on a column edge

# the largest line total is 900: H = 900 / 45 = 20, unit 20 (1, 2, 5, 10 times 10)
unit <- 20
write.csv(data.frame(value = value, count = count, weight = weight,
                     stars = ceiling(weight / unit)),
          file.path(out, "weighted_lines.csv"), row.names = FALSE, quote = FALSE)
write.csv(data.frame(value = x, column = col(p)),
          file.path(out, "weighted_positions.csv"), row.names = FALSE, quote = FALSE)

i <- 0:50
v <- m + s_ref * (i - 25) / 10
u <- 10 * v
stopifnot(all(abs(u - round(u) - 0.5) > 1e-9 & abs(u - round(u) + 0.5) > 1e-9))
line <- floor(round(u) / 10)  # leaf unit 0.1, one stem per line
keep <- line >= 1 & line <= 8
write.csv(data.frame(line = line[keep], column = i[keep] + 1),
          file.path(out, "weighted_reference.csv"), row.names = FALSE, quote = FALSE)
write.csv(data.frame(mean = sprintf("%.15g", m), std_dev = sprintf("%.15g", s_df), weight_total = W,
                     divisor = n - 1, n = n),
          file.path(out, "weighted_statistics.csv"), row.names = FALSE, quote = FALSE)
