# Oracle values for the printed capability tables of one small data set with LSL, TARGET
# and USL (target at the midpoint, two-sided 95% limits): the values each table row shows.
#
# Run: Rscript scripts/oracles/captables.R   (writes tests/fixtures/captables_values.csv)
#
# Independent formulas: CP limits from qchisq; CPL/CPU and the normal-theory proportion
# limits by inverting the noncentral t distribution function (direct integration over the
# chi distribution); Bissell's CPK limits; Boyles' CPM limits; Clopper-Pearson limits from
# qbeta; the sample quantiles of the quantile-based indices from quantile(type = 2).

out_dir <- file.path(dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE))), "..", "..",
                     "tests", "fixtures")

x <- c(12.1, 12.6, 12.9, 13.0, 13.2, 13.4, 13.5, 13.7, 13.8, 14.1, 14.3, 14.6, 15.2, 16.3, 9.8)
L <- 10; Tg <- 13; U <- 16; alpha <- 0.05
n <- length(x); m <- mean(x); s <- sd(x)

pnct <- function(t, df, delta) {
  lo <- sqrt(qchisq(1e-17, df) / df)
  hi <- sqrt(qchisq(1e-17, df, lower.tail = FALSE) / df)
  f <- function(u) pnorm(t * u - delta) * exp(dchisq(df * u * u, df, log = TRUE) + log(2 * df * u))
  integrate(f, lo, 1, rel.tol = 1e-13, abs.tol = 0, subdivisions = 2000L)$value +
    integrate(f, 1, hi, rel.tol = 1e-13, abs.tol = 0, subdivisions = 2000L)$value
}
nct_delta <- function(t, df, q) {
  w <- 12 * sqrt(1 + t * t / (2 * df)) + 5
  uniroot(function(d) pnct(t, df, d) - q, c(t - w, t + w), tol = 1e-15 * (1 + abs(t)), maxiter = 500)$root
}
index_limit <- function(idx, q) nct_delta(3 * idx * sqrt(n), n - 1, q) / (3 * sqrt(n))

rows <- data.frame(table = character(), row = character(), column = integer(), value = numeric())
add <- function(table, row, column, value) rows[nrow(rows) + 1, ] <<- list(table, row, column, value)

# Specifications: limit values and percentages below, between, above
kl <- sum(x < L); ku <- sum(x > U)
add("Specifications", "Lower Specification Limit", 1, L); add("Specifications", "Lower Specification Limit", 2, 100 * kl / n)
add("Specifications", "Target", 1, Tg); add("Specifications", "Target", 2, 100 - 100 * (kl + ku) / n)
add("Specifications", "Upper Specification Limit", 1, U); add("Specifications", "Upper Specification Limit", 2, 100 * ku / n)

# Indices with two-sided limits
cp <- (U - L) / (6 * s); cpl <- (m - L) / (3 * s); cpu <- (U - m) / (3 * s); cpk <- min(cpl, cpu)
z <- qnorm(1 - alpha / 2)
r <- sqrt(1 / (9 * n * cpk^2) + 1 / (2 * (n - 1)))
delta <- (m - Tg) / s
cpm <- min(Tg - L, U - Tg) / (3 * sqrt(s^2 + (m - Tg)^2))
f <- n * (1 + delta^2)^2 / (1 + 2 * delta^2)
J <- sqrt((s^2 + (m - Tg)^2) / (s^2 * (n - 1) / n + (m - Tg)^2))
add("Indices", "Cp", 1, cp)
add("Indices", "Cp", 2, cp * sqrt(qchisq(alpha / 2, n - 1) / (n - 1)))
add("Indices", "Cp", 3, cp * sqrt(qchisq(1 - alpha / 2, n - 1) / (n - 1)))
add("Indices", "CPL", 1, cpl); add("Indices", "CPL", 2, index_limit(cpl, 1 - alpha / 2)); add("Indices", "CPL", 3, index_limit(cpl, alpha / 2))
add("Indices", "CPU", 1, cpu); add("Indices", "CPU", 2, index_limit(cpu, 1 - alpha / 2)); add("Indices", "CPU", 3, index_limit(cpu, alpha / 2))
add("Indices", "Cpk", 1, cpk); add("Indices", "Cpk", 2, cpk * (1 - z * r)); add("Indices", "Cpk", 3, cpk * (1 + z * r))
add("Indices", "Cpm", 1, cpm)
add("Indices", "Cpm", 2, J * cpm * sqrt(qchisq(alpha / 2, f) / f))
add("Indices", "Cpm", 3, J * cpm * sqrt(qchisq(1 - alpha / 2, f) / f))

# SpecProbs: normal estimate and limits, observed proportion and Clopper-Pearson limits
prob_row <- function(label, k, zlim) {
  est <- pnorm(zlim)
  lo <- pnorm(nct_delta(sqrt(n) * zlim, n - 1, 1 - alpha / 2) / sqrt(n))
  hi <- 1 - pnorm(nct_delta(-sqrt(n) * zlim, n - 1, 1 - alpha / 2) / sqrt(n))
  cl <- if (k == 0) 0 else qbeta(alpha / 2, k, n - k + 1)
  cu <- if (k == n) 1 else qbeta(1 - alpha / 2, k + 1, n - k)
  vals <- c(est, lo, hi, k / n, cl, cu)
  for (j in 1:6) add("SpecProbs", label, j, vals[j])
}
prob_row("Below LSL", kl, (L - m) / s)
prob_row("Above USL", ku, (m - U) / s)

# NonparIndices (interpolated order statistics, the empirical distribution with averaging)
p <- 0.0026997961
qlo <- quantile(x, p / 2, type = 2, names = FALSE); qhi <- quantile(x, 1 - p / 2, type = 2, names = FALSE)
med <- median(x)
npcpl <- (med - L) / (med - qlo); npcpu <- (U - med) / (qhi - med)
add("NonparIndices", "Cp", 1, (U - L) / (qhi - qlo))
add("NonparIndices", "CPL", 1, npcpl)
add("NonparIndices", "CPU", 1, npcpu)
add("NonparIndices", "Cpk", 1, min(npcpl, npcpu))
add("NonparIndices", "Cpm", 1, min((Tg - L) / (med - qlo), (U - Tg) / (qhi - med)) / sqrt((med - Tg)^2 / s^2 + 1))

# A few special indices
d <- (U - L) / 2; mid <- (U + L) / 2
add("SpecialIndices", "K", 1, 2 * abs(mid - m) / (U - L))
add("SpecialIndices", "Cp (5.15 sigma)", 1, (U - L) / (5.15 * s))
add("SpecialIndices", "Cpk (5.15 sigma)", 1, (d - abs(m - mid)) / (2.575 * s))
add("SpecialIndices", "Cpmk", 1, (d - abs(m - mid)) / (3 * sqrt(s^2 * (n - 1) / n + (m - Tg)^2)))
add("SpecialIndices", "1/Cpm**2", 1, 1 / cpm^2)
add("SpecialIndices", "Cp (mean absolute deviation)", 1, (U - L) / (6 * sqrt(pi / 2) * mean(abs(x - mid))))

rows$value <- sprintf("%.17g", rows$value)
write.csv(rows, file.path(out_dir, "captables_values.csv"), row.names = FALSE, quote = FALSE)
cat(sprintf("n=%d mean=%.17g s=%.17g\n", n, m, s))
