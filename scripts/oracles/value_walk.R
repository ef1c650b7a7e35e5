# Oracle values for the walks over a value list in both directions: sums over a small
# sample with frequencies and weights, percentiles (type 2) and a trimmed mean of the
# replicated sample.
# Run: Rscript scripts/oracles/value_walk.R   (writes tests/fixtures/value_walk.csv)
f17 <- function(x) sprintf("%.17g", x)
x <- c(-1.25, 2.5, 3, 4.25, 7, 9.5, 12, 20)
f <- c(2, 1, 3, 1, 2, 1, 4, 1)
w <- c(0.5, 2, 1, 1.5, 3, 0.25, 1.75, 4)
xs <- rep(x, f)
n <- length(xs)
probs <- c(0.1, 0.25, 0.5, 0.75, 0.9)
k <- 2
rows <- rbind(
  data.frame(kind = "data", a = x, b = f, c = w),
  data.frame(kind = "sums", a = c(sum(f), sum(f * x), sum(f * x^2)), b = c(sum(f * w), sum(f * w * x), sum(f * w * x^2)),
             c = c(sum(f * w * sqrt(w)), sum(f * w^2), 0)),
  data.frame(kind = "q", a = probs, b = unname(quantile(xs, probs, type = 2)), c = 0),
  data.frame(kind = "trimmed", a = k, b = mean(sort(xs)[(k + 1):(n - k)]), c = 0))
for (j in c("a", "b", "c")) rows[[j]] <- f17(rows[[j]])
write.csv(rows, file.path("tests", "fixtures", "value_walk.csv"), row.names = FALSE, quote = FALSE)
