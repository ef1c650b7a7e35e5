# Limits of the six INTERVALS methods from a cell's mean, s and n, by R's closed forms
# (qt, qf, qchisq), the one-sided tolerance factor as a noncentral t quantile and the
# two-sided factor from the exact coverage integral (integrate and uniroot).
# Run once from the repository root:  Rscript scripts/oracles/intervals.R
fix <- file.path("tests", "fixtures")
write_rows <- function(out, name) {
  out[] <- lapply(out, function(c) if (is.numeric(c)) ifelse(is.na(c), "", sprintf("%.17g", c)) else c)
  write.csv(out, file.path(fix, name), row.names = FALSE, quote = FALSE)
}

rfun <- function(z, P) uniroot(function(r) pnorm(z + r) - pnorm(z - r) - P, c(0, z + 40), tol = 1e-15)$root
centre_gamma <- function(k, n, P) {
  f <- function(y) sapply(y, function(yy) { if (abs(yy) > 40) return(0); r <- rfun(abs(yy) / sqrt(n), P)
    dnorm(yy) * pgamma((n - 1) / 2 * r^2 / k^2, (n - 1) / 2, lower.tail = FALSE) })
  2 * integrate(f, 0, Inf, rel.tol = 1e-13)$value
}
k2 <- function(n, P, g) uniroot(function(k) centre_gamma(k, n, P) - g, c(0.1, 200), tol = 1e-13)$root
k1 <- function(n, P, g) qt(g, n - 1, sqrt(n) * qnorm(P)) / sqrt(n)

limits <- function(method, type, n, m, s, a, v) {
  two <- type == "TWOSIDED"
  lo <- NA; up <- NA
  if (method == 1) { t <- qt(if (two) 1 - a / (2 * v) else 1 - a / v, n - 1); h <- t * sqrt(1 + 1 / n) * s; lo <- m - h; up <- m + h }
  if (method == 2) { t <- qt(if (two) 1 - a / 2 else 1 - a, n - 1); h <- t * sqrt(1 / v + 1 / n) * s; lo <- m - h; up <- m + h }
  if (method == 3) { f <- if (two) k2(n, v, 1 - a) else k1(n, v, 1 - a); lo <- m - f * s; up <- m + f * s }
  if (method == 4) { t <- qt(if (two) 1 - a / 2 else 1 - a, n - 1); h <- t * s / sqrt(n); lo <- m - h; up <- m + h }
  if (method == 5) {
    if (v <= 1) return(c(NA, NA))
    if (two) { lo <- s * sqrt(qf(a / 2, v - 1, n - 1)); up <- s * sqrt(qf(1 - a / 2, v - 1, n - 1)) }
    else { lo <- s / sqrt(qf(1 - a, n - 1, v - 1)); up <- s / sqrt(qf(a, n - 1, v - 1)) }
  }
  if (method == 6) { lo <- s * sqrt((n - 1) / qchisq(1 - (if (two) a / 2 else a), n - 1))
                     up <- s * sqrt((n - 1) / qchisq(if (two) a / 2 else a, n - 1)) }
  if (type == "LOWER") up <- NA
  if (type == "UPPER") lo <- NA
  c(lo, up)
}

cells <- list(c(10, 13.79, 1.2862089), c(20, 5, 2), c(14, 0, 1), c(3, 1, 0.5))
rows <- list()
for (cell in cells) for (method in 1:6) for (type in c("TWOSIDED", "LOWER", "UPPER")) for (a in c(0.01, 0.05, 0.10)) {
  vals <- if (method == 3) c(0.90, 0.95, 0.99) else if (method %in% c(4, 6)) NA else c(1, 2, 3)
  for (v in vals) {
    l <- limits(method, type, cell[1], cell[2], cell[3], a, v)
    rows[[length(rows) + 1]] <- data.frame(method = method, type = type, n = cell[1], mean = cell[2], s = cell[3],
                                           alpha = a, value = v, lower = l[1], upper = l[2])
  }
}
out <- do.call(rbind, rows)
write_rows(out, "intervals_limits.csv")

# OUTINTERVALS= of the e2e program: the default statement for width, per lot.
lots <- read.csv(file.path("tests", "e2e", "data", "lots.csv"))
rows <- list()
for (lot in sort(unique(lots$lot))) {
  x <- lots$width[lots$lot == lot]; x <- x[!is.na(x)]
  for (method in 1:6) for (a in c(0.01, 0.05, 0.10)) {
    vals <- if (method == 3) c(0.90, 0.95, 0.99) else if (method %in% c(4, 6)) NA else c(1, 2, 3)
    for (v in vals) {
      if (method == 5 && v <= 1) next
      l <- limits(method, "TWOSIDED", length(x), mean(x), sd(x), a, v)
      rows[[length(rows) + 1]] <- data.frame(lot = lot, method = method, alpha = a,
        k = if (method %in% c(1, 2, 5)) v else NA, p = if (method == 3) v else NA, lower = l[1], upper = l[2])
    }
  }
}
out <- do.call(rbind, rows)
write_rows(out, "intervals_lots.csv")
