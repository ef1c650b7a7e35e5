# Independent values for tests/e2e/readme_definitions.qel: the definitions the README's
# "How the numbers are computed" states, from their published formulas.
#
# Run: Rscript scripts/oracles/readme_definitions.R   (prints the values; the program's
# comment and its expected result.csv were checked against them by hand)

here <- dirname(sub("--file=", "", grep("--file=", commandArgs(FALSE), value = TRUE)))
d <- read.csv(file.path(here, "..", "..", "tests", "e2e", "data", "readme_defs.csv"))
counted <- !is.na(d$f) & d$f >= 1
x <- rep(d$x[counted & !is.na(d$x)], d$f[counted & !is.na(d$x)])
n <- length(x); m <- mean(x); s <- sd(x)
L <- 7; T <- 10; U <- 13; a <- 0.05
show <- function(name, v) cat(sprintf("%-8s %.10f\n", name, v))

show("N", n)
show("NMISS", sum(d$f[counted & is.na(d$x)]))
show("NOBS", sum(d$f[counted]))

cp <- (U - L) / (6 * s); cpl <- (m - L) / (3 * s); cpu <- (U - m) / (3 * s); cpk <- min(cpl, cpu)
show("CP", cp); show("CPL", cpl); show("CPU", cpu); show("CPK", cpk)
# CP: chi-square
show("CPLCL", cp * sqrt(qchisq(a / 2, n - 1) / (n - 1)))
show("CPUCL", cp * sqrt(qchisq(1 - a / 2, n - 1) / (n - 1)))
# CPL, CPU: the noncentrality delta with P(T(n - 1, delta) <= 3 index sqrt(n)) = q, over 3 sqrt(n)
exact <- function(index, q) {
  t <- 3 * index * sqrt(n)
  uniroot(function(delta) pt(t, n - 1, ncp = delta) - q, c(-40, 60), tol = 1e-14)$root / (3 * sqrt(n))
}
show("CPLLCL", exact(cpl, 1 - a / 2)); show("CPLUCL", exact(cpl, a / 2))
show("CPULCL", exact(cpu, 1 - a / 2)); show("CPUUCL", exact(cpu, a / 2))
# CPK: Bissell
half <- qnorm(1 - a / 2) * sqrt(1 / (9 * n) + cpk^2 / (2 * (n - 1)))
show("CPKLCL", cpk - half); show("CPKUCL", cpk + half)
# CPM and Boyles' limits with the maximum-likelihood sigma
cpm <- min(T - L, U - T) / (3 * sqrt(s^2 + (m - T)^2))
delta <- (m - T) / s
f <- n * (1 + delta^2)^2 / (1 + 2 * delta^2)
cpm_ml <- min(T - L, U - T) / (3 * sqrt(s^2 * (n - 1) / n + (m - T)^2))
show("CPM", cpm)
show("CPMLCL", cpm_ml * sqrt(qchisq(a / 2, f) / f)); show("CPMUCL", cpm_ml * sqrt(qchisq(1 - a / 2, f) / f))
# Qn: 2.2219 x the k-th smallest pairwise distance, k = h(h - 1)/2, h = floor(n/2) + 1, and
# Croux and Rousseeuw's finite-sample factor
h <- n %/% 2 + 1
qn <- 2.2219 * sort(as.vector(dist(x)))[h * (h - 1) / 2]
dn <- if (n <= 9) c(0.399, 0.994, 0.512, 0.844, 0.611, 0.857, 0.669, 0.872)[n - 1] else if (n %% 2 == 1) n / (n + 1.4) else n / (n + 3.8)
show("QN", qn); show("STD_QN", dn * qn)
# nonparametric indices: PCTLDEF=5 is R's type 2
p <- 0.0026997961
lo <- quantile(x, p / 2, type = 2, names = FALSE); hi <- quantile(x, 1 - p / 2, type = 2, names = FALSE)
med <- quantile(x, 0.5, type = 2, names = FALSE)
npcpl <- (med - L) / (med - lo); npcpu <- (U - med) / (hi - med)
show("NPCP", (U - L) / (hi - lo)); show("NPCPL", npcpl); show("NPCPU", npcpu); show("NPCPK", min(npcpl, npcpu))
show("NPCPM", min((T - L) / (med - lo), (U - T) / (hi - med)) / sqrt(1 + (med - T)^2 / var(x)))
