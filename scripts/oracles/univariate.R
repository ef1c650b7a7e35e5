# Oracle values for the univariate statistics routines (moments, location tests,
# quantiles and their limits, normality tests, trimmed means).
# Run: Rscript scripts/oracles/univariate.R   (writes tests/fixtures/univ_*.csv)
suppressMessages({ library(nortest); library(goftest) })
out <- function(name) file.path("tests", "fixtures", name)
f17 <- function(x) ifelse(is.na(x), "nan", sprintf("%.17g", x))
write_rows <- function(df, name) {
  for (j in seq_along(df)) if (is.numeric(df[[j]])) df[[j]] <- f17(df[[j]])
  write.csv(df, out(name), row.names = FALSE, quote = FALSE)
}

set.seed(20240611)
sets <- list()
for (n in c(3:20, 21:25)) sets[[sprintf("n%02d", n)]] <- round(rnorm(n, 10, 2), 6)   # distinct values
sets$ties12 <- round(rnorm(12, 5, 1), 0)                  # ties
sets$ties18 <- c(1, 1, 2, 2, 2, 3, 4, 4, 5, 6, 6, 6, 6, 7, 8, 9, 9, 10) - 5.5
sets$ties24 <- round(rnorm(24, 0.3, 1.5), 0)
sets$n50 <- round(rexp(50, 0.5), 5)
sets$n100 <- round(rnorm(100, -3, 0.5), 7)
sets$n500 <- round(rgamma(500, 3, 2), 6)
sets$n2000 <- round(rnorm(2000, 1, 1), 6)
sets$n2001 <- round(rnorm(2001, 1, 1), 6)
sets$offset <- round(1e6 + rnorm(40, 0, 0.05), 4)         # large mean, small spread
sets$skewed <- round(rlnorm(30, 0, 0.8), 5)

# ---- the data ----
data <- do.call(rbind, lapply(names(sets), function(s) data.frame(set = s, value = sets[[s]])))
write_rows(data, "univ_data.csv")

# ---- location tests: t.test, binom.test (sign), wilcox.test (exact without ties) ----
loc <- NULL
for (s in names(sets)) {
  x <- sets[[s]]
  if (length(x) > 30) next
  for (mu0 in c(median(x) + 0.3 * sd(x), mean(x) - 0.1, 0)) {
    tt <- t.test(x, mu = mu0)
    d <- x - mu0; d <- d[d != 0]; n <- length(d)
    above <- sum(d > 0)
    pm <- binom.test(above, n, 0.5)$p.value
    ps <- NA
    if (n <= 20 && length(unique(abs(d))) == n) ps <- wilcox.test(x, mu = mu0, exact = TRUE)$p.value
    loc <- rbind(loc, data.frame(set = s, mu0 = mu0, t = unname(tt$statistic), p_t = tt$p.value,
                                 n = n, above = above, p_sign = pm, p_rank = ps))
  }
}
write_rows(loc, "univ_location.csv")

# ---- Shapiro-Wilk ----
sw <- NULL
for (s in names(sets)) {
  x <- sets[[s]]
  if (length(x) > 2000 || length(unique(x)) < 3) next
  r <- shapiro.test(x)
  sw <- rbind(sw, data.frame(set = s, w = unname(r$statistic), p = r$p.value))
}
write_rows(sw, "univ_shapiro.csv")

# ---- EDF statistics: case 3 by nortest, cases 0-2 by ks.test and goftest with the
#      parameters given (case 1: sample mean and given sd; case 2: given mean and the
#      sd about it, divisor n) ----
edf <- NULL
for (s in c("n08", "n15", "n20", "ties12", "ties18", "n50", "n100", "n500", "n2001", "skewed")) {
  x <- sets[[s]]; n <- length(x)
  edf <- rbind(edf, data.frame(set = s, case = 3, mean = mean(x), sd = sd(x),
                               d = unname(nortest::lillie.test(x)$statistic), w2 = unname(nortest::cvm.test(x)$statistic),
                               a2 = unname(nortest::ad.test(x)$statistic)))
  mu <- mean(x) + 0.2 * sd(x); sg <- 1.1 * sd(x)
  for (cs in 0:2) {
    m <- if (cs == 1) mean(x) else mu
    g <- if (cs == 2) sqrt(sum((x - mu)^2) / n) else sg
    d <- suppressWarnings(unname(ks.test(x, "pnorm", m, g)$statistic))
    w2 <- unname(goftest::cvm.test(x, "pnorm", mean = m, sd = g, estimated = FALSE)$statistic)
    a2 <- unname(goftest::ad.test(x, "pnorm", mean = m, sd = g, estimated = FALSE)$statistic)
    edf <- rbind(edf, data.frame(set = s, case = cs, mean = m, sd = g, d = d, w2 = w2, a2 = a2))
  }
}
write_rows(edf, "univ_edf.csv")

# ---- quantiles: PCTLDEF 1..5 = R types 4, 3, 1, 6, 2 ----
probs <- c(0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99, 1/3, 0.125, 0.0625, 0.375, 0.45, 0.55)
q <- NULL
for (s in c("n04", "n05", "n08", "n10", "n16", "n20", "ties12", "ties24", "n50", "n100")) {
  x <- sets[[s]]
  for (def in 1:5) {
    type <- c(4, 3, 1, 6, 2)[def]
    v <- unname(quantile(x, probs, type = type))
    # R compares n p with its integer part without tolerance; an n p that is an integer
    # in exact arithmetic but not in floating point (100 x 0.55) takes the integer rule
    # here, as the percentile routine does.
    xs <- sort(x); np <- length(x) * probs; k <- round(np)
    near <- abs(np - k) < 1e-9 & np != k & k >= 1 & k < length(x)
    if (type == 1) v[near] <- xs[k[near]]
    if (type == 2) v[near] <- 0.5 * xs[k[near]] + 0.5 * xs[k[near] + 1]
    q <- rbind(q, data.frame(set = s, pctldef = def, p = probs, value = v))
  }
}
write_rows(q, "univ_quantile.csv")

# weighted percentiles with integer weights equal replication and type 2
wq <- NULL
wsets <- list(w1 = list(x = c(1.5, 2, 3.25, 4, 7), w = c(1, 3, 2, 2, 2)),
              w2 = list(x = c(-2, -1, 0, 0.5, 1, 2, 3.5, 9), w = c(2, 1, 4, 1, 1, 3, 2, 6)),
              w3 = list(x = sets$n10, w = c(1, 2, 3, 4, 5, 1, 2, 3, 4, 5)[order(order(sets$n10))]))
for (s in names(wsets)) {
  x <- wsets[[s]]$x; w <- wsets[[s]]$w
  v <- unname(quantile(rep(x, w), probs, type = 2))
  for (i in seq_along(x)) wq <- rbind(wq, data.frame(set = s, kind = "data", a = x[i], b = w[i]))
  wq <- rbind(wq, data.frame(set = s, kind = "q", a = probs, b = v))
}
write_rows(wq, "univ_wquantile.csv")

# ---- normal-theory limits: qt with noncentrality z sqrt(N) ----
nl <- NULL
for (s in c("n05", "n10", "n20", "n50", "n100")) {
  x <- sets[[s]]; N <- length(x); m <- mean(x); sg <- sd(x)
  for (p in c(0.01, 0.05, 0.25, 0.5, 0.75, 0.9, 0.99)) for (alpha in c(0.05, 0.1)) {
    v <- alpha / 2
    if (p >= 0.5) {
      z <- qnorm(p)
      lo <- m + sg * qt(v, N - 1, ncp = z * sqrt(N)) / sqrt(N)
      hi <- m + sg * qt(1 - v, N - 1, ncp = z * sqrt(N)) / sqrt(N)
    } else {
      z <- qnorm(1 - p)
      lo <- m - sg * qt(1 - v, N - 1, ncp = z * sqrt(N)) / sqrt(N)
      hi <- m - sg * qt(v, N - 1, ncp = z * sqrt(N)) / sqrt(N)
    }
    nl <- rbind(nl, data.frame(set = s, p = p, alpha = alpha, lower = lo, upper = hi))
  }
}
write_rows(nl, "univ_normal_limits.csv")

# ---- distribution-free ranks: the rank search written out with pbinom ----
cover <- function(l, u, n, p) pbinom(u - 1, n, p) - pbinom(l - 1, n, p)
dfci <- function(type, n, alpha, p) {
  eps <- 1000 * 2^-53; lev <- 1 - alpha
  u <- floor(n * p + eps); f <- n * p - u
  if (f <= eps) { l0 <- u; u0 <- u + 1 }
  else if (abs(f - 0.5) <= eps) { if (type == 1) { l0 <- u + 1; u0 <- u + 1 } else { l0 <- min(u + 1, n - 1); u0 <- max(u + 1, 2) } }
  else if (f < 0.5) { l0 <- if (type == 1) u else max(u, 1); u0 <- l0 + 1 }
  else { l0 <- if (type == 1) u + 1 else min(u + 1, n - 1); u0 <- l0 + 1 }
  if (type == 3 || (type == 2 && p > 0.5)) {
    hiend <- if (type == 3) 1 else pbinom(n - 1, n, p)
    l <- l0
    repeat { c <- hiend - pbinom(l - 1, n, p); if (c >= lev) return(c(0, l, n, c)); if (l - 1 < 1 - eps) break; l <- l - 1 }
    return(c(1, 1, n, c))
  }
  if (type == 4 || type == 2) {
    base <- if (type == 4) 0 else pbinom(0, n, p)
    r <- u0
    repeat { c <- pbinom(r - 1, n, p) - base; if (c >= lev) return(c(0, 1, r, c)); if (r + 1 > n + eps) break; r <- r + 1 }
    return(c(1, 1, n, c))
  }
  if (l0 < 1 || u0 > n) return(c(1, NA, NA, NA))
  k <- 0
  repeat {
    l <- l0 - k; r <- u0 + k
    cand <- list(c(l, r, cover(l, r, n, p)))
    up <- r + 1 <= n + eps; dn <- l - 1 >= 1 - eps
    cand[[2]] <- c(l, r + 1, if (up) cover(l, r + 1, n, p) else 0)
    cand[[3]] <- c(l - 1, r, if (dn) cover(l - 1, r, n, p) else 0)
    rm <- 1; pick <- NULL
    for (cd in cand) if (cd[3] >= lev && cd[3] < rm - eps) { rm <- cd[3]; pick <- cd }
    if (!is.null(pick)) return(c(0, pick))
    best <- NULL
    for (cd in cand[c(1, 3, 2)]) if (cd[3] > 0 && (is.null(best) || cd[3] > best[3])) best <- cd
    if (!(up && dn)) break
    k <- k + 1
  }
  if (is.null(best)) return(c(2, NA, NA, NA))
  c(1, best)
}
dc <- NULL
for (n in c(2, 3, 5, 10, 11, 20, 37, 100, 1000)) for (p in c(0.01, 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99))
  for (alpha in c(0.01, 0.05, 0.1, 0.45)) for (type in 1:4) {
    r <- dfci(type, n, alpha, p)
    dc <- rbind(dc, data.frame(type = type, n = n, alpha = alpha, p = p, status = r[1], lower = r[2], upper = r[3], coverage = r[4]))
  }
write_rows(dc, "univ_dfci.csv")

# ---- trimmed and Winsorized means from explicitly trimmed / Winsorized samples ----
tw <- NULL
for (s in c("n20", "n25", "ties12", "ties24", "n100", "offset", "skewed")) {
  x <- sort(sets[[s]]); n <- length(x)
  for (amount in c(1, 2, 3, 0.1, 0.25)) for (trim in 0:1) {
    k <- if (amount >= 0.5) floor(amount) else { g <- amount * n; f <- floor(g); if (g - f > 1.053671212772351e-8) f + 1 else f }
    if (2 * k >= n) next
    mid <- x[(k + 1):(n - k)]
    xw <- c(rep(x[k + 1], k), mid, rep(x[n - k], k))
    ssw <- sum((xw - mean(xw))^2)
    df <- n - 2 * k - 1
    if (trim == 1) { est <- mean(mid); se <- sqrt(ssw / (df * (df + 1))) }
    else { est <- mean(xw); se <- sqrt(ssw / (n * (n - 1))) * (n - 1) / df }
    mu0 <- median(x)
    tv <- (est - mu0) / se
    q <- qt(1 - 0.05 / 2, df)
    tw <- rbind(tw, data.frame(set = s, trim = trim, amount = amount, k = k, mean = est, ssw = ssw, se = se,
                               df = df, mu0 = mu0, t = tv, p = 2 * pt(-abs(tv), df), lower = est - q * se,
                               upper = est + q * se))
  }
}
write_rows(tw, "univ_trimmed.csv")
cat("written\n")
