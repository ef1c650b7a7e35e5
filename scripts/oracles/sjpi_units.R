# Oracle package: r-base-core (Debian).
# Writes tests/fixtures/sjpi_units.csv: 60 tensile strengths in MPa (a main population and a
# smaller, stronger one, rounded to 0.1 MPa) and, for the same strengths in other units
# (x 1e-6, 1e-4, 1e-3, 1, 1e3, 1e6), R's Sheather-Jones bandwidth bw.SJ(method = "ste") and
# the sample standard deviation ("kind,scale,value", 17 significant digits; kind x is a
# strength in MPa). Run once from the repository root: Rscript scripts/oracles/sjpi_units.R
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", args[grep("^--file=", args)])))
root <- normalizePath(file.path(here, "..", ".."))
set.seed(831)
x <- round(c(rnorm(45, 482, 9), rnorm(15, 505, 6)), 1)
rows <- sprintf("x,1,%.17g", x)
for (scale in c(1e-6, 1e-4, 1e-3, 1, 1e3, 1e6)) {
  y <- x * scale
  rows <- c(rows, sprintf("r_bw_sj_ste,%.17g,%.17g", scale, bw.SJ(y, method = "ste")),
            sprintf("std,%.17g,%.17g", scale, sd(y)))
}
writeLines(c("kind,scale,value", rows), file.path(root, "tests", "fixtures", "sjpi_units.csv"))
