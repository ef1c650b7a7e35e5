// Integer and double helpers, powers and logarithms: plain arithmetic that every room
// and the numerical library use (common/numbers.cpp).
#pragma once

namespace qel {

int max(int a, int b);
int lmax(int a, int b);
int min(int a, int b);
// Unlike std::fmax/std::fmin these give the second argument when either is NaN;
// convergence tests in the numerical library rely on that.
double fmax(double a, double b);
double fmin(double a, double b);
double zpow10(int e);
double zqlog10(double x);
double zpower(double x, double y, int* status);
// Whether values from lo to hi have no spread: all equal, or apart by no more than the
// rounding of their last ten bits (1000 units of rounding at their size). The test looks
// at the values' own resolution, not a fraction of their size, so data far from zero
// keep their spread.
bool without_spread(double lo, double hi);

}  // namespace qel
