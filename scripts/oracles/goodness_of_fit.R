# Oracle packages: r-base-core, r-cran-goftest (Debian).
# Writes tests/fixtures/goodness_of_fit.csv: EDF statistics of fitted curves with given
# parameters (D from ks.test, W-squared and A-squared from goftest with estimated = FALSE)
# and their p-values from an implementation, written here from Stephens' tables and
# regressions, independent of the C++ code. One row per case; NA where a value is missing.
suppressMessages(library(goftest))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
root <- normalizePath(file.path(here, "..", ".."))

w <- read.csv(file.path(root, "tests", "e2e", "data", "widths.csv"))
data <- list(
  widths = w$width[!is.na(w$width)],
  ties = c(1.2, 1.5, 1.5, 2.0, 2.0, 2.0, 2.7, 3.1, 3.1, 4.4, 5.0, 6.2),
  three = c(2.1, 3.4, 5.9),
  unit = c(0.12, 0.2, 0.2, 0.31, 0.35, 0.42, 0.5, 0.51, 0.63, 0.7, 0.77, 0.9)
)

# distribution codes: 0 normal, 1 lognormal (theta, zeta, sigma), 2 exponential,
# 3 Weibull (theta, sigma, c), 4 gamma (theta, sigma, alpha), 5 beta (theta, sigma, a, b)
cdf <- function(code, p) switch(as.character(code),
  "0" = function(x) pnorm(x, p[1], p[2]),
  "1" = function(x) plnorm(x - p[1], p[2], p[3]),
  "2" = function(x) pexp(x - p[1], 1 / p[2]),
  "3" = function(x) pweibull(x - p[1], p[3], p[2]),
  "4" = function(x) pgamma((x - p[1]) / p[2], p[3]),
  "5" = function(x) pbeta((x - p[1]) / p[2], p[3], p[4]))

# Table lookup: below the first value the first level ('>'), above the last the last ('<').
table_p <- function(t, crit, lev) {
  if (is.na(t)) return(list(p = NA, q = " "))
  k <- length(crit)
  if (t < crit[1]) return(list(p = lev[1], q = ">"))
  if (t > crit[k]) return(list(p = lev[k], q = "<"))
  if (t == crit[1]) return(list(p = lev[1], q = " "))
  j <- min(which(crit >= t))
  list(p = lev[j - 1] + (t - crit[j - 1]) * (lev[j] - lev[j - 1]) / (crit[j] - crit[j - 1]), q = " ")
}
sig <- c(0.5, 0.25, 0.2, 0.15, 0.1, 0.05, 0.025, 0.01, 0.005, 0.0025, 0.001)
regression_p <- function(t, cv) {
  if (is.na(t) || any(!is.finite(cv)) || any(diff(cv) <= 0)) return(list(p = NA, q = " "))
  if (t < cv[1]) return(list(p = 0.5, q = ">"))
  if (t < cv[2]) return(list(p = 0.25, q = ">"))
  table_p(t, cv[-1], sig[-1])
}

lev0 <- c(0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.001)
d0 <- c(1.019, 1.138, 1.224, 1.358, 1.48, 1.628, 1.731, 1.95)
w0 <- c(0.209, 0.284, 0.347, 0.461, 0.581, 0.743, 0.869, 1.167)
a0 <- c(1.248, 1.61, 1.933, 2.492, 3.07, 3.88, 4.5, 6)

# Stephens' exponential regressions, rows of eleven coefficients per term (the case-1 D
# n^-1/2 coefficient at level 0.005 with its dropped digit restored: -0.16048468).
expo <- list(
  d1 = rbind(c(-0.1880318, 0.01898755, 0.0711226, 0.13006802, 0.20267903, 0.30668926, 0.39336034, 0.49029461, 0.5533429, 0.60357367, 0.66971909),
             c(-0.20652846, -0.16679491, -0.16755907, -0.16454187, -0.15293427, -0.14267496, -0.13646324, -0.14551843, -0.16048468, -0.1259946, -0.13547152),
             c(0.18711928, -0.26921778, -0.26471205, -0.16196104, -0.26803949, -0.53471849, -0.79360973, -0.85934334, -0.86389918, -1.4966097, -2.0135789)),
  w1 = rbind(c(-2.1308363, -1.5618844, -1.4203776, -1.2582052, -1.0567643, -0.77417375, -0.54428916, -0.30102612, -0.1401565, -0.00324516, 0.1517132),
             c(0.21272455, 0.04205112, 0.01837406, -0.01466264, -0.07569159, -0.21282362, -0.3561997, -0.4572686, -0.63000387, -0.80758823, -1.0320772)),
  a1 = rbind(c(-0.2555143, 0.22181459, 0.34317831, 0.48201135, 0.65800011, 0.91253926, 1.12219051, 1.3517246, 1.50407819, 1.64011453, 1.79272159),
             c(-0.07775099, -0.01800514, -0.00545342, 0.04086803, 0.07632829, 0.10267162, 0.13559866, 0.18626199, 0.15393238, 0.105906, 0.12212243)),
  d2 = rbind(c(-0.34884625, -0.16567106, -0.12109459, -0.06896504, -0.00260487, 0.09382164, 0.1753938, 0.26713071, 0.32615868, 0.37922604, 0.43764642),
             c(-0.2237514, -0.21533671, -0.2053766, -0.19554437, -0.20086635, -0.21179441, -0.22531372, -0.23995834, -0.24779166, -0.24382217, -0.22806409),
             c(0.17486795, 0.0811213, -0.04688748, -0.19590888, -0.19138697, -0.22651095, -0.27868198, -0.43034813, -0.76755233, -1.2217659, -1.8113455)),
  w2 = rbind(c(-2.6056895, -2.1568413, -2.04413, -1.9123271, -1.7469892, -1.5067391, -1.3066812, -1.0831492, -0.93636232, -0.8055666, -0.65283933),
             c(0.18479393, 0.04187505, 0.02149181, -0.01537821, -0.09140959, -0.24603488, -0.37657834, -0.58328568, -0.8041545, -0.95564045, -1.192646)),
  a2 = rbind(c(-0.70180186, -0.30653442, -0.20555538, -0.08816246, 0.05996144, 0.27846455, 0.46388675, 0.67090395, 0.8078886, 0.92997681, 1.0763137),
             c(-0.2147402, -0.30192468, -0.31465587, -0.33593033, -0.38303162, -0.45957353, -0.45493574, -0.36978474, -0.21808416, 0.00896518, 0.26815749)),
  d3 = rbind(c(-0.348134, -0.16995139, -0.12199367, -0.0690534, -0.00235169, 0.09381459, 0.17697729, 0.26510385, 0.32672117, 0.3866408, 0.43334322),
             c(-0.23732181, -0.16266977, -0.19751486, -0.20376548, -0.21865553, -0.22891231, -0.26783961, -0.22159365, -0.29924764, -0.40324334, -0.14035849),
             c(-0.43764886, -0.64539379, -0.52355559, -0.48039334, -0.40470909, -0.38984819, -0.23664388, -0.42923785, -0.12438271, 0.22997952, -0.76510682),
             c(-0.94529455, -0.3113225, -0.63246777, -0.91170047, -1.3508482, -1.4857804, -2.2226247, -2.2670288, -3.3586959, -4.5193242, -2.1654585)),
  w3 = rbind(c(-2.5823807, -2.1384254, -2.0310676, -1.9065991, -1.7492204, -1.5101355, -1.3149815, -1.0920466, -0.95338453, -0.83692236, -0.6960093),
             c(-0.40159718, -0.2658554, -0.18536061, -0.0958071, 0.02456784, 0.06148346, 0.13385682, 0.19236082, 0.30120114, 0.4330389, 0.51963659),
             c(-0.41659897, -1.1064228, -1.3705747, -1.6719008, -2.0779952, -2.3695116, -2.6999987, -3.1117203, -3.5821639, -3.9851576, -4.2926435)),
  a3 = rbind(c(-0.71940969, -0.317372, -0.21629039, -0.100039, 0.0488662, 0.26948285, 0.45296004, 0.65739, 0.79209856, 0.91671452, 1.067331),
             c(-4.3586614, -4.9944919, -5.0192176, -4.8589883, -4.8582838, -5.0615871, -4.8844429, -4.4492338, -4.2458822, -4.1969881, -3.116039),
             c(26.7976435, 29.3455876, 28.2869663, 24.4478564, 22.7715691, 23.0002786, 18.7644176, 11.5929654, 8.99352021, 6.07805512, -2.772148),
             c(-65.225476, -76.490117, -73.443849, -61.67257, -57.88102, -60.74452, -49.035546, -29.918027, -25.56038, -11.966731, 13.199618)))
expo_terms <- function(case, stat, n) {
  if (case < 3) return(switch(stat, d = c(1, n^-0.5, n^-2), w = c(1, 1 / n), a = c(1, 1 / n)))
  switch(stat, d = c(1, n^-0.5, 1 / n, n^-2), w = c(1, n^-0.5, 1 / n), a = c(1, 1 / n, n^-2, n^-3))
}
expo_cv <- function(case, stat, n) exp(colSums(expo[[paste0(stat, case)]] * expo_terms(case, stat, n)))

rows <- c("case,data,code,p0,p1,p2,p3,e0,e1,e2,e3,n,d,w2,a2,p_d,p_w2,p_a2,q_d,q_w2,q_a2")
add <- function(id, dname, code, p, est) {
  x <- sort(data[[dname]])
  n0 <- length(x)
  pp <- c(p, rep(NA, 4 - length(p)))
  F <- cdf(code, p)
  ecase <- if (code == 2) est[1] + 2 * est[2] else if (code %in% c(1, 3, 4)) est[2] + 2 * est[3] + 4 * est[1] else NA
  if (code == 2 && (ecase == 1 || (!est[1] && x[1] - p[1] < 2^-53))) x <- x[x != x[1]]
  n <- length(x)
  D <- unname(suppressWarnings(ks.test(x, F))$statistic)
  W <- unname(cvm.test(x, F, estimated = FALSE)$statistic)
  A <- unname(ad.test(x, F, estimated = FALSE)$statistic)
  Fx <- F(x)
  if (any(Fx <= 0 | Fx >= 1)) A <- NA
  none <- list(p = NA, q = " ")
  pd <- pw <- pa <- none
  rn <- sqrt(n)
  if (all(est == 0)) {
    pd <- table_p(D * (rn + 0.12 + 0.11 / rn), d0, lev0)
    pw <- table_p((W - 0.4 / n + 0.6 / n^2) * (1 + 1 / n), w0, lev0)
    if (n >= 5) pa <- table_p(A, a0, lev0)
  } else if (code == 2) {
    if (n >= 5) {
      pd <- regression_p(rn * D, expo_cv(ecase, "d", n))
      pw <- regression_p(W, expo_cv(ecase, "w", n))
      pa <- regression_p(A, expo_cv(ecase, "a", n))
    }
  } else if (code %in% c(4, 5) && n >= 10) {
    case <- if (code == 5) 3 else ecase
    cvs <- lapply(c(d = "d", w = "w", a = "a"), function(st) {
      grid <- paste0(table_name(code, case, st), "_grid")
      if (has_array(grid)) return(grid_cv(grid, paste0("gamma", case, "_shapes"), n, p[3]))
      t <- regression_terms(code, case, st, n, p)
      generated_cv(table_name(code, case, st), t$rows, t$shared)
    })
    pd <- regression_p(rn * D, cvs$d)
    pw <- regression_p(W, cvs$w)
    pa <- regression_p(A, cvs$a)
  } else if (code == 1 && ecase <= 3) {
    l12 <- c(0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005, 0.0025)
    if (ecase == 1) {
      pw <- table_p(W, c(0.094, 0.117, 0.134, 0.165, 0.197, 0.238, 0.27, 0.302), l12)
      pa <- table_p(A, c(0.644, 0.782, 0.894, 1.087, 1.285, 1.551, 1.756, 1.964), l12)
    } else if (ecase == 2) {
      pw <- table_p(W, c(0.19, 0.263, 0.327, 0.442, 0.562, 0.725, 0.851, 0.978), l12)
      pa <- table_p(A, c(1.072, 1.43, 1.743, 2.308, 2.898, 3.702, 4.324, 4.954), l12)
    } else {
      l3 <- c(0.5, 0.25, 0.15, 0.10, 0.05, 0.025, 0.01, 0.005)
      pd <- table_p(D * (rn - 0.01 + 0.85 / rn), c(0.775, 0.819, 0.895, 0.955, 1.035), c(0.15, 0.10, 0.05, 0.025, 0.01))
      pw <- table_p(W * (1 + 0.5 / n), c(0.051, 0.074, 0.091, 0.104, 0.126, 0.148, 0.179, 0.201), l3)
      pa <- table_p(A * (1 + 0.75 / n + 2.25 / n^2), c(0.341, 0.47, 0.561, 0.631, 0.752, 0.873, 1.035, 1.159), l3)
    }
  } else if (code == 3 && ecase <= 3) {
    lw <- c(0.25, 0.10, 0.05, 0.025, 0.01)
    wc <- list(c(0.116, 0.175, 0.222, 0.271, 0.338), c(0.186, 0.32, 0.431, 0.547, 0.705), c(0.073, 0.102, 0.124, 0.146, 0.175))
    ac <- list(c(0.736, 1.062, 1.321, 1.591, 1.959), c(1.06, 1.725, 2.277, 2.854, 3.64), c(0.474, 0.637, 0.757, 0.877, 1.038))
    fw <- c(1 + 0.16 / n, 1, 1 + 0.2 / rn)[ecase]
    fa <- c(1 + 0.3 / n, 1, 1 + 0.2 / rn)[ecase]
    pw <- table_p(W * fw, wc[[ecase]], lw)
    pa <- table_p(A * fa, ac[[ecase]], lw)
  }
  f <- function(v) if (is.na(v)) "NA" else sprintf("%.17g", v)
  rows <<- c(rows, paste(id, dname, code, paste(sapply(pp, f), collapse = ","), paste(est, collapse = ","), n,
                         f(D), f(W), f(A), f(pd$p), f(pw$p), f(pa$p), pd$q, pw$q, pa$q, sep = ","))
}

# Generated regression tables (univariate/edf_coefficients.inc), read as numbers; the terms
# of two tables written out here from their definitions.
inc <- readLines(file.path(root, "univariate", "edf_coefficients.inc"))
coef_of <- function(name) {
  start <- grep(paste0("constexpr double ", name, "\\[\\]"), inc)
  stop <- start + which(grepl("};", inc[start:length(inc)]))[1] - 1
  as.numeric(strsplit(gsub("[^0-9eE.,+-]", "", paste(inc[(start + 1):stop], collapse = "")), ",")[[1]])
}
generated_cv <- function(name, rows, shared) {
  T <- coef_of(name)
  R <- length(rows)
  sapply(1:11, function(k) exp(sum(T[11 * (0:(R - 1)) + k] * rows) + sum(T[11 * R + seq_along(shared)] * shared)))
}
has_array <- function(name) any(grepl(paste0("constexpr double ", name, "\\[\\]"), inc))
# Tables kept as simulated critical values on the (n, shape) grid: log c interpolated
# linearly in ln(shape) within each n, then linearly in 1/sqrt(n); the edge values outside.
grid_cv <- function(name, shapes_name, n, a) {
  ns <- coef_of("grid_n")
  sh <- coef_of(shapes_name)
  L <- array(coef_of(name), dim = c(11, length(sh), length(ns)))
  sapply(1:11, function(k) {
    at_shape <- sapply(seq_along(ns), function(i) approx(log(sh), L[k, , i], xout = log(a), rule = 2)$y)
    exp(approx(1 / sqrt(ns), at_shape, xout = 1 / sqrt(n), rule = 2)$y)
  })
}
regression_terms <- function(code, case, stat, n, p) {
  a <- p[3]
  if (code == 4 && case == 5 && stat == "d") return(list(rows = c(1, 1 / a, n^-0.5, 1 / n), shared = c(n^-0.5 / a, 1 / (n * a))))
  if (code == 4 && case == 3) {
    if (stat == "d") return(list(rows = c(1, 1 / a, n^-0.5, 1 / n), shared = c(1 / (n * a))))
    return(list(rows = c(1, 1 / a, 1 / n, n^-2), shared = c(1 / (n * a))))
  }
  if (code == 5 && case == 3) {
    u <- 1 / max(p[3], p[4]); v <- 1 / min(p[3], p[4])
    if (stat == "d") return(list(rows = c(1, u * v, u, u^2, v, v^2, 1 / n, n^-2), shared = c(v / n, v^2 / n)))
    if (stat == "w") return(list(rows = c(1, u * v, u, u^2, v, v^2, 1 / n, n^-2), shared = c(u / n, v / n, v^2 / n)))
    return(list(rows = c(1, u * v, u, u^2, v, 1 / n, n^-2), shared = c(v / n, v^2 / n)))
  }
  NULL
}
table_name <- function(code, case, stat) paste0(c("4" = "gamma", "5" = "beta")[as.character(code)], "_", c(d = "d", w = "w2", a = "a2")[stat], case)

m <- min(data$widths)
add("exp0", "widths", 2, c(1.5, 6), c(0, 0, 0, 0))
add("exp1", "widths", 2, c(m, 6.2), c(1, 0, 0, 0))
add("exp2", "widths", 2, c(1.5, 6.1), c(0, 1, 0, 0))
add("exp3", "widths", 2, c(m - 0.05, 6.0), c(1, 1, 0, 0))
add("exp_at_min", "widths", 2, c(m, 5.9), c(0, 1, 0, 0))
add("exp_ties", "ties", 2, c(1.0, 2.0), c(0, 1, 0, 0))
add("exp_three", "three", 2, c(1.0, 2.0), c(0, 0, 0, 0))
add("gam0", "widths", 4, c(1.5, 2, 3), c(0, 0, 0, 0))
add("gam0_ties", "ties", 4, c(1.0, 0.9, 2.2), c(0, 0, 0, 0))
add("logn0", "widths", 1, c(1.5, 1.6, 0.6), c(0, 0, 0, 0))
add("logn1", "widths", 1, c(1.5, 1.6, 0.6), c(0, 1, 0, 0))
add("logn2", "widths", 1, c(1.5, 1.6, 0.6), c(0, 0, 1, 0))
add("logn3", "widths", 1, c(1.5, 1.65, 0.62), c(0, 1, 1, 0))
add("logn3_ties", "ties", 1, c(0.5, 0.7, 0.7), c(0, 1, 1, 0))
add("weib0", "widths", 3, c(1.5, 6.5, 1.6), c(0, 0, 0, 0))
add("weib1", "widths", 3, c(1.5, 6.5, 1.6), c(0, 1, 0, 0))
add("weib2", "widths", 3, c(1.5, 6.5, 1.6), c(0, 0, 1, 0))
add("weib3", "widths", 3, c(1.5, 6.7, 1.7), c(0, 1, 1, 0))
add("beta0", "unit", 5, c(0, 1, 1.8, 1.6), c(0, 0, 0, 0))
add("beta0_widths", "widths", 5, c(1.5, 30, 3, 12), c(0, 0, 0, 0))
add("norm0_three", "three", 0, c(3, 2), c(0, 0, 0, 0))
add("gam3", "widths", 4, c(1.5, 1.9, 3.2), c(0, 1, 1, 0))
add("gam3_ties", "ties", 4, c(1.0, 0.9, 2.2), c(0, 1, 1, 0))
add("gam5", "widths", 4, c(0.5, 2.4, 3.4), c(1, 1, 0, 0))
add("gam5_alpha_below_grid", "widths", 4, c(2.45, 6, 1.05), c(1, 1, 0, 0))
add("gam5_alpha_above_grid", "widths", 4, c(-19.5, 0.5, 55), c(1, 1, 0, 0))
add("beta3", "unit", 5, c(0, 1, 1.8, 1.6), c(0, 0, 1, 1))
add("beta3_widths", "widths", 5, c(1.5, 30, 3, 4.5), c(0, 0, 1, 1))
writeLines(rows, file.path(root, "tests", "fixtures", "goodness_of_fit.csv"))

# Chi-square tests against the histogram: counts from hist() over the bins, expected
# proportions from the fitted CDF at the edges, bins of expected proportion at most
# 1.053671212772351e-8 left out; df = bins - 1 - estimated parameters.
chi <- c("case,code,p0,p1,p2,p3,e0,e1,e2,e3,first,width,bins,counts,chisq,df,p")
add_chi <- function(id, code, p, est, first, width, bins) {
  x <- data$widths
  edges <- first - width / 2 + width * (0:bins)
  counts <- hist(x, breaks = edges, right = FALSE, plot = FALSE)$counts
  n <- length(x)
  F <- cdf(code, p)
  e <- diff(F(edges))
  keep <- e > 1.053671212772351e-8
  stat <- sum((counts[keep] - n * e[keep])^2 / (n * e[keep]))
  df <- bins - 1 - sum(est)
  pv <- if (df > 0) pchisq(stat, df, lower.tail = FALSE) else NA
  if (df <= 0) stat <- NA
  pp <- c(p, rep(NA, 4 - length(p)))
  f <- function(v) if (is.na(v)) "NA" else sprintf("%.17g", v)
  chi <<- c(chi, paste(id, code, paste(sapply(pp, f), collapse = ","), paste(est, collapse = ","), first, width, bins,
                       paste(counts, collapse = ";"), f(stat), df, f(pv), sep = ","))
}
add_chi("normal", 0, c(8.1, 3.6), c(1, 1, 0, 0), 3, 2, 10)
add_chi("lognormal_theta_given", 1, c(1.5, 1.6, 0.6), c(0, 1, 1, 0), 3, 2, 10)
add_chi("lognormal_theta_est", 1, c(1.4, 1.65, 0.58), c(1, 1, 1, 0), 3, 2, 10)
add_chi("exponential", 2, c(1.5, 6.5), c(0, 1, 0, 0), 3, 2, 10)
add_chi("weibull", 3, c(1.5, 6.5, 1.6), c(0, 1, 1, 0), 3, 2, 10)
add_chi("gamma", 4, c(1.5, 2, 3), c(0, 1, 1, 0), 3, 2, 10)
add_chi("beta", 5, c(1.5, 30, 3, 12), c(0, 0, 1, 1), 3, 2, 10)
add_chi("gamma_wide_bins", 4, c(1.5, 2, 3), c(0, 1, 1, 0), 4, 6, 4)
writeLines(chi, file.path(root, "tests", "fixtures", "goodness_chisq.csv"))
