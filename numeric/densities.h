// Scaled density members of the fitted curves, by distribution code 0 to 7: the density at
// the data value x times a factor that already holds the normaliser (the gamma member
// takes the factor's logarithm, which keeps extreme shapes in range); 0 outside the
// support or beyond the member's cut-off. Parameter blocks: normal {mu, sigma}; lognormal
// {theta, zeta, sigma}; exponential {theta, sigma}; Weibull {theta, sigma, c}; gamma
// {theta, sigma, alpha}; beta {theta, sigma, alpha, beta}; Johnson SB and SU {theta,
// sigma, delta, gamma}.
#pragma once

namespace qel {

double uninplt(double x, double factor, const double* parameters);
double unilplt(double x, double factor, const double* parameters);
double unieplt(double x, double factor, const double* parameters);
double uniwplt(double x, double factor, const double* parameters);
double unigplt(double x, double log_factor, const double* parameters);
double unibplt(double x, double factor, const double* parameters);
double univplt(double x, double factor, const double* parameters);
double uniuplt(double x, double factor, const double* parameters);

}  // namespace qel
