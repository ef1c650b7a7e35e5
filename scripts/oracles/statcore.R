# Oracle values for the univariate statistics core and its robust scales, written as
# tests/fixtures/statcore_*.csv at 17 significant digits. Base R only: skewness and
# kurtosis (the bias-corrected sample forms), Gini's mean difference, Sn and Qn are
# computed here directly from their definitions, over all pairs.
# Run: Rscript scripts/oracles/statcore.R  (from the repository root)
options(digits = 17)
out <- function(df, name) {
  f <- file.path("tests/fixtures", name)
  df[] <- lapply(df, function(col) if (is.numeric(col)) ifelse(is.na(col), "nan", trimws(formatC(col, digits = 17, format = "g"))) else col)
  write.csv(df, f, row.names = FALSE, quote = FALSE)
}

set.seed(20261214)
sets <- list(
  ties12 = c(3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8),
  seven = c(2.5, -1.25, 7, 3.5, 0.75, 4, 10.5),
  normal25 = round(rnorm(25, 10, 2), 1),
  counts200 = round(rnorm(200, 50, 6)),
  exp60 = round(rexp(60, 0.2), 3),
  skew15 = c(1, 2, 3, 4, 100, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14)
)
data <- do.call(rbind, lapply(names(sets), function(s) data.frame(set = s, value = sets[[s]])))
out(data, "statcore_data.csv")

skew2 <- function(x) { n <- length(x); m <- mean(x); s <- sd(x)
  n / ((n - 1) * (n - 2)) * sum(((x - m) / s)^3) }
kurt2 <- function(x) { n <- length(x); m <- mean(x); s <- sd(x)
  n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * sum(((x - m) / s)^4) - 3 * (n - 1)^2 / ((n - 2) * (n - 3)) }

moments <- do.call(rbind, lapply(names(sets), function(s) { x <- sets[[s]]; n <- length(x)
  data.frame(set = s, n = n, mean = mean(x), std = sd(x), var = var(x), skewness = skew2(x), kurtosis = kurt2(x),
             cv = 100 * sd(x) / mean(x), uss = sum(x^2), css = sum((x - mean(x))^2), stdmean = sd(x) / sqrt(n)) }))
out(moments, "statcore_moments.csv")

# percentile definition -> quantile() type
types <- c(4, 3, 1, 6, 2)
probs <- c(0.01, 0.05, 0.10, 0.25, 0.50, 0.75, 0.90, 0.95, 0.99)
quant <- do.call(rbind, lapply(names(sets), function(s) do.call(rbind, lapply(1:5, function(d)
  data.frame(set = s, pctldef = d, p = probs, value = unname(quantile(sets[[s]], probs, type = types[d])))))))
out(quant, "statcore_quantiles.csv")

# basic confidence limits: type 1 lower, 2 upper, 3 two-sided
basic <- do.call(rbind, lapply(names(sets), function(s) do.call(rbind, lapply(1:3, function(type) {
  x <- sets[[s]]; n <- length(x); alpha <- 0.05; sdv <- sd(x)
  alt <- c("greater", "less", "two.sided")[type]
  ci <- t.test(x, alternative = alt, conf.level = 1 - alpha)$conf.int
  a <- if (type == 3) alpha / 2 else alpha
  sdlo <- if (type != 2) sqrt((n - 1) / qchisq(1 - a, n - 1)) * sdv else NA
  sdhi <- if (type != 1) sqrt((n - 1) / qchisq(a, n - 1)) * sdv else NA
  data.frame(set = s, type = type, mean_lower = if (type != 2) ci[1] else NA, mean_upper = if (type != 1) ci[2] else NA,
             std_lower = sdlo, std_upper = sdhi, var_lower = sdlo^2, var_upper = sdhi^2) }))))
out(basic, "statcore_basic.csv")

# sign and signed-rank tests against mu0 (data without ties in |x - mu0| and n <= 20: exact p)
loc <- do.call(rbind, lapply(c("seven", "skew15"), function(s) { x <- sets[[s]]; mu0 <- 3.3
  d <- x - mu0; d <- d[d != 0]; n <- length(d); np <- sum(d > 0)
  r <- rank(abs(d))
  data.frame(set = s, mu0 = mu0, t = unname(t.test(x, mu = mu0)$statistic), p_t = t.test(x, mu = mu0)$p.value,
             m = (np - (n - np)) / 2, p_m = binom.test(np, n)$p.value,
             s = sum(r[d > 0]) - n * (n + 1) / 4, p_s = wilcox.test(x, mu = mu0, exact = TRUE)$p.value) }))
out(loc, "statcore_location.csv")

# modes, whiskers (most extreme data within Q1 - 1.5 IQR and Q3 + 1.5 IQR, PCTLDEF=5) and
# robust scales with their normal-consistent forms
sn_c <- function(n) { if (n <= 9) c(0.743, 1.851, 0.954, 1.351, 0.993, 1.198, 1.005, 1.131)[n - 1] else if (n %% 2 == 1) n / (n - 0.9) else 1 }
qn_d <- function(n) { if (n <= 9) c(0.399, 0.994, 0.512, 0.844, 0.611, 0.857, 0.669, 0.872)[n - 1] else if (n %% 2 == 1) n / (n + 1.4) else n / (n + 3.8) }
robust <- do.call(rbind, lapply(names(sets), function(s) { x <- sets[[s]]; n <- length(x)
  tab <- table(x); top <- max(tab)
  modes <- as.numeric(names(tab)[tab == top])
  q <- quantile(x, c(0.25, 0.75), type = 2); iqr <- unname(q[2] - q[1])
  lo <- min(x[x >= q[1] - 1.5 * iqr]); hi <- max(x[x <= q[2] + 1.5 * iqr])
  pd <- outer(x, x, function(a, b) abs(a - b))
  gini <- sum(pd) / (n * (n - 1))
  mad1 <- mad(x, constant = 1)
  inner <- apply(pd, 1, function(row) sort(row)[floor(n / 2) + 1])
  sn <- 1.1926 * sort(inner)[floor((n + 1) / 2)]
  h <- floor(n / 2) + 1; k <- h * (h - 1) / 2
  qn <- 2.2219 * sort(pd[upper.tri(pd)])[k]
  data.frame(set = s, mode = if (top == 1 && length(tab) > 1) NA else min(modes), mode_count = if (top == 1) 0 else length(modes),
             mode_frequency = top, whisker_lower = lo, whisker_upper = hi, iqr = iqr, gini = gini, mad = mad1, sn = sn, qn = qn,
             std_iqr = iqr / 1.34898, std_gini = gini * sqrt(pi) / 2, std_mad = mad1 * 1.4826, std_sn = sn_c(n) * sn, std_qn = qn_d(n) * qn) }))
out(robust, "statcore_robust.csv")
