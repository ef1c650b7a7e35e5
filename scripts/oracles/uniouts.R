# Independent values for the univariate OUTPUT row filling (uniouts) of
# tests/procedure/test_output.cpp, from tests/fixtures/uniouts_data.csv: per variable
# the moments, the quantiles (PCTLDEF=5 is quantile type 2), the tests for location against
# 0, Shapiro-Wilk's W with its p-value, the robust scales (Gini's mean difference, MAD, Sn,
# Qn by their definitions over all pairs, with their normal-consistent forms) and the
# PCTLPTS= percentiles 10, 62.5 and 5. "nan" marks a statistic that must be missing.
# Run: Rscript scripts/oracles/uniouts.R > tests/fixtures/uniouts.csv
d <- read.csv("tests/fixtures/uniouts_data.csv", na.strings = c("", "."))
skew2 <- function(x) { n <- length(x); m <- mean(x); s <- sd(x)
  n / ((n - 1) * (n - 2)) * sum(((x - m) / s)^3) }
kurt2 <- function(x) { n <- length(x); m <- mean(x); s <- sd(x)
  n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * sum(((x - m) / s)^4) - 3 * (n - 1)^2 / ((n - 2) * (n - 3)) }
sn_c <- function(n) { if (n <= 9) c(0.743, 1.851, 0.954, 1.351, 0.993, 1.198, 1.005, 1.131)[n - 1] else if (n %% 2 == 1) n / (n - 0.9) else 1 }
qn_d <- function(n) { if (n <= 9) c(0.399, 0.994, 0.512, 0.844, 0.611, 0.857, 0.669, 0.872)[n - 1] else if (n %% 2 == 1) n / (n + 1.4) else n / (n + 3.8) }
rows <- list()
for (v in c("y", "x")) {
  all <- d[[v]]
  x <- all[!is.na(all)]; n <- length(x); nmiss <- sum(is.na(all))
  q <- function(p) unname(quantile(x, p, type = 2))
  tab <- table(x); top <- max(tab)
  mode <- if (top == 1) NA else min(as.numeric(names(tab)[tab == top]))
  dd <- x[x != 0]; np <- sum(dd > 0); nd <- length(dd); r <- rank(abs(dd))
  sw <- shapiro.test(x)
  pd <- outer(x, x, function(a, b) abs(a - b))
  gini <- sum(pd) / (n * (n - 1))
  mad1 <- mad(x, constant = 1)
  inner <- apply(pd, 1, function(row) sort(row)[floor(n / 2) + 1])
  sn <- 1.1926 * sort(inner)[floor((n + 1) / 2)]
  h <- floor(n / 2) + 1
  qn <- 2.2219 * sort(pd[upper.tri(pd)])[h * (h - 1) / 2]
  iqr <- q(0.75) - q(0.25)
  s <- c(
    n = n, mean = mean(x), std = sd(x), skewness = skew2(x), uss = sum(x^2), cv = 100 * sd(x) / mean(x), sumwgt = n,
    sum = sum(x), var = var(x), kurtosis = kurt2(x), css = sum((x - mean(x))^2), stdmean = sd(x) / sqrt(n), nmiss = nmiss,
    nobs = n + nmiss, max = max(x), p99 = q(0.99), p95 = q(0.95), p90 = q(0.90), q3 = q(0.75), median = q(0.5), q1 = q(0.25),
    p10 = q(0.10), p5 = q(0.05), p1 = q(0.01), min = min(x), range = max(x) - min(x), qrange = iqr, mode = mode,
    t = unname(t.test(x, mu = 0)$statistic), msign = (np - (nd - np)) / 2, signrank = sum(r[dd > 0]) - nd * (nd + 1) / 4,
    probt = t.test(x, mu = 0)$p.value, probm = binom.test(np, nd)$p.value, probs = wilcox.test(x, mu = 0, exact = TRUE)$p.value,
    normal = unname(sw$statistic), probn = sw$p.value, gini = gini, mad = mad1, sn = sn, qn = qn,
    std_qrange = iqr / 1.34898, std_gini = gini * sqrt(pi) / 2, std_mad = mad1 * 1.4826, std_sn = sn_c(n) * sn,
    std_qn = qn_d(n) * qn, pctl10 = q(0.10), pctl62_5 = q(0.625), pctl5 = q(0.05))
  # the test names the location tests for y only (x's distances from 0 are tied)
  if (v == "x") s <- s[!(names(s) %in% c("t", "msign", "signrank", "probt", "probm", "probs"))]
  rows[[v]] <- data.frame(variable = v, keyword = names(s),
                          value = ifelse(is.na(s), "nan", trimws(formatC(unname(s), digits = 17, format = "g"))))
}
write.csv(do.call(rbind, rows), stdout(), row.names = FALSE, quote = FALSE)
