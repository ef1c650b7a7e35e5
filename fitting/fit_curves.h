// The curve-point path of zfit (operation 0): the routines behind zfit1, the kernel fit,
// the release of the points, and the curve heights of the beta and Johnson fits.
#pragma once

#include "fitting/fit.h"

namespace qel {

// Adds the usable observations of one chunk (value not missing, weight not missing and
// above 0; weights null: every weight 1) to the work record's value tree, each counting
// its weight truncated. 0; 1016 when no node block could be had; 1 when a value's
// frequency would leave the range of its count.
int treeit(FitWork* work, const double* values, const double* weights, int count);

// Expands the value list into an ascending array of N doubles from the fit pool and
// deletes the curve-point pool (the value list goes with it). 0, 1 (N unusable), 1016.
int copytree(FitWork* work);

// The polyline of the fitted density between the curve bounds, with the mode inserted
// when it lies strictly inside. 0, 1016.
int fitpoints(FitWork* work);

// The kernel density curve with its percentiles and AMISE. 0; 1 (message 431/177 for a
// bandwidth parameter not above 0); -1 smoothing failed; 1016 no memory.
int fitkernel(FitWork* work);

// Drops the points whose neighbours' segments are nearly collinear (slopes within 1.5% of
// the reference slope); the first and last points stay. Points are (x, y) pairs packed
// from the front; gives the new count.
int thin_curve_points(double* points, int count);

// Releases the points and the fit pool left by a curve-point request.
void zfittrm(FitRequest* request);

double betaplot(double x, FitWork* work);
double sbplot(double x, FitWork* work);
double suplot(double x, FitWork* work);

}  // namespace qel
