// OUTKERNEL= data sets: the kernel density estimates of each cell.
#pragma once
#include "driver/context.h"

namespace qel {

// The OUTKERNEL= data set of the current request.
int unioutk(ProcedureContext* context);
// The OUTKERNEL= observations of one cell's kernel curves over [low, high]; work holds the
// cell's distinct values, their frequencies and three kernel-grid arrays.
int unikcls(ProcedureContext* context, double* work, ClassCell* cell, double low, double high);

}  // namespace qel
