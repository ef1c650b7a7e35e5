# Fixture for the histogram widget's curves: heights of the scaled densities at 200 equal
# steps over a range, the scale constant and the peak, from R's own density functions.
# Heights are NOBS x bin width x vertical-scale factor x the density; the drawing cut-offs
# of each member (normal |z| > 4, lognormal |z| > 5, exponential z > 10, Weibull z^c > 10,
# the open support of the beta) give 0 there.
# Run: Rscript scripts/oracles/widget_curves.R > tests/fixtures/widget_curves.csv
cases <- list(
  list(name = "normal", type = 0, p = c(82.4, 8.1, 0, 0), nobs = 19, bw = 10, f = 100 / 19, a = 60, b = 100,
       d = function(x, p) dnorm(x, p[1], p[2]), mode = 82.4,
       cut = function(x, p) abs((x - p[1]) / p[2]) > 4),
  list(name = "lognormal", type = 1, p = c(0, 2, 0.5, 0), nobs = 50, bw = 2, f = 1, a = 1, b = 30,
       d = function(x, p) dlnorm(x - p[1], meanlog = p[2], sdlog = p[3]), mode = exp(2 - 0.25),
       cut = function(x, p) x <= p[1] | abs((log(pmax(x - p[1], 1e-300)) - p[2]) / p[3]) > 5),
  list(name = "exponential", type = 2, p = c(1, 3, 0, 0), nobs = 40, bw = 1, f = 100 / 40, a = 1.5, b = 25,
       d = function(x, p) dexp(x - p[1], rate = 1 / p[2]), mode = 1.5,
       cut = function(x, p) (x - p[1]) / p[2] <= 0 | (x - p[1]) / p[2] > 10),
  # the widget holds the Weibull as THETA, C, SIGMA and the gamma as THETA, ALPHA, SIGMA
  list(name = "weibull", type = 3, p = c(0, 2.5, 10, 0), nobs = 100, bw = 2.5, f = 1 / 100, a = 0.5, b = 25,
       d = function(x, p) dweibull(x - p[1], shape = p[2], scale = p[3]), mode = 10 * (1.5 / 2.5)^(1 / 2.5),
       cut = function(x, p) x <= p[1] | ((x - p[1]) / p[3])^p[2] > 10),
  list(name = "gamma", type = 4, p = c(2, 3, 1.5, 0), nobs = 60, bw = 1, f = 1, a = 2.5, b = 20,
       d = function(x, p) dgamma(x - p[1], shape = p[2], scale = p[3]), mode = 2 + 1.5 * 2,
       cut = function(x, p) x <= p[1]),
  list(name = "beta", type = 5, p = c(0, 1, 2, 5), nobs = 80, bw = 0.05, f = 100 / 80, a = 0.01, b = 0.99,
       d = function(x, p) dbeta((x - p[1]) / p[2], p[3], p[4]) / p[2], mode = 1 / 5,
       cut = function(x, p) x <= p[1] | x >= p[1] + p[2]))
cat("case,type,p1,p2,p3,p4,nobs,bin_width,factor,kind,index,x,value\n")
for (c in cases) {
  base <- c$nobs * c$bw * c$f
  head <- sprintf("%s,%d,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g", c$name, c$type, c$p[1], c$p[2], c$p[3], c$p[4],
                  c$nobs, c$bw, c$f)
  x <- c$a + (0:199) * (c$b - c$a) / 199
  h <- ifelse(c$cut(x, c$p), 0, base * c$d(x, c$p))
  for (i in seq_along(x)) cat(sprintf("%s,height,%d,%.17g,%.17g\n", head, i - 1, x[i], h[i]))
  cat(sprintf("%s,peak,0,%.17g,%.17g\n", head, c$mode, base * c$d(c$mode, c$p)))
  cat(sprintf("%s,range,0,%.17g,%.17g\n", head, c$a, c$b))
}
