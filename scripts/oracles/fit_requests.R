# Oracle packages: r-base-core, r-cran-mass, r-cran-fitdistrplus (Debian).
# Writes tests/e2e/data/widths.csv (60 rows: lot A and B, 30 each; width = 1.5 +
# Gamma(shape 3, scale 2) rounded to 3 decimals; two widths of lot B missing) and
# tests/fixtures/fit_requests.csv: summaries, fitted parameters and kernel bandwidths of
# the whole sample and of each lot ("case,name,value", 17 significant digits).
suppressMessages({ library(MASS); library(fitdistrplus) })
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
root <- normalizePath(file.path(here, "..", ".."))
set.seed(2024)
width <- round(1.5 + rgamma(60, shape = 3, scale = 2), 3)
lot <- rep(c("A", "B"), each = 30)
width[c(37, 52)] <- NA
text <- ifelse(is.na(width), "", formatC(width, format = "f", digits = 3))
writeLines(c("lot,width", paste(lot, text, sep = ",")), file.path(root, "tests", "e2e", "data", "widths.csv"))

rows <- list()
put <- function(case, name, value) rows[[length(rows) + 1]] <<- sprintf("%s,%s,%.17g", case, name, value)
cases <- list(all = width[!is.na(width)], A = width[lot == "A" & !is.na(width)], B = width[lot == "B" & !is.na(width)])
for (case in names(cases)) {
  x <- cases[[case]]
  n <- length(x)
  put(case, "n", n); put(case, "mean", mean(x)); put(case, "std", sd(x))
  put(case, "minimum", min(x)); put(case, "maximum", max(x))
  iqr <- unname(quantile(x, 0.75, type = 2) - quantile(x, 0.25, type = 2))
  put(case, "iqr", iqr)
  # normal: sample estimates; with MU = 8 given, the spread about 8 with divisor n
  put(case, "normal_sigma_mu8", sqrt(sum((x - 8)^2) / n))
  # exponential with theta 0: scale = mean
  put(case, "exponential_sigma", mean(x))
  f <- fitdistr(x, "lognormal")
  put(case, "lognormal_zeta", f$estimate[["meanlog"]]); put(case, "lognormal_sigma", f$estimate[["sdlog"]])
  put(case, "lognormal_sigma_df", f$estimate[["sdlog"]] * sqrt(n / (n - 1)))
  f <- fitdist(x - 1, "weibull", method = "mle", control = list(reltol = 1e-14))
  put(case, "weibull_c", f$estimate[["shape"]]); put(case, "weibull_sigma", f$estimate[["scale"]])
  f <- fitdist(x - 1.5, "gamma", method = "mle", control = list(reltol = 1e-14))
  put(case, "gamma_alpha", f$estimate[["shape"]]); put(case, "gamma_sigma", 1 / f$estimate[["rate"]])
  f <- suppressWarnings(fitdistr(x / 40, "beta", start = list(shape1 = 2, shape2 = 10), control = list(reltol = 1e-14)))
  put(case, "beta_alpha", f$estimate[["shape1"]]); put(case, "beta_beta", f$estimate[["shape2"]])
  put(case, "sjpi_lambda", bw.SJ(x, method = "ste"))
}
writeLines(c("case,name,value", unlist(rows)), file.path(root, "tests", "fixtures", "fit_requests.csv"))
