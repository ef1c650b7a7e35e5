// Newton-Raphson minimiser stabilised by ridging, for smooth functions of a few parameters
// under simple bounds or general linear constraints.
//
// Each iteration shifts the (reduced) Hessian along its diagonal until its Cholesky factor is
// safely positive definite, takes the Newton direction in the space of the free parameters
// and finds a step length by halving with a sufficient-decrease test. Simple bounds are kept
// by an active set of fixed parameters; general linear constraints (A x = b, A x >= b) by an
// active set whose rows are factored by Householder reflections (null-space method).
//
// The objective, its derivatives and the convergence test are callbacks that receive the
// caller's problem record unchanged. All state lives in caller-owned records and arrays.
#pragma once
#include <cstdint>

namespace qel {

struct OptimizerOptions {
    std::int32_t n;                      // number of parameters
    std::int32_t active_count;           // active constraints; set by the start routine
    std::int32_t equality_rows;          // linear equality constraints (general case)
    std::int32_t inequality_rows;        // linear inequality constraints (general case)
    std::int32_t bounds_only;            // nonzero: simple bounds; 0: general linear constraints
    std::int32_t use_defaults;           // nonzero: the six fields below are overwritten with
                                         // 50, 0, 1, 1e-6, 1024, 0.3125 and 4
    std::int32_t iteration_limit;        // most Newton iterations
    std::int32_t recompute_derivatives;  // nonzero: derivatives again before the final test
    std::int32_t no_extrapolation;       // nonzero: an accepted step is never lengthened
    double singularity_factor;           // pivot threshold relative to the largest diagonal
                                         // element; also the smallest ridge shift
    double ridge_cap;                    // largest ridge allowed
    double first_ridge;                  // ridge used when ridging starts
    double ridge_factor;                 // factor by which the ridge grows
};

// Scratch doubles that znewrap carves its work arrays from; active-list int32 entries follow
// them when the work record's active list is null.
//   bounds case:  n(n+1)/2 + 3n doubles, plus n int32
//   general case: max(n^2, n(n+1)/2 + n) + n + n*m + m + n doubles, plus m int32,
//                 m = equality + inequality rows
// The int32 part is laid after the doubles, so a block of (doubles + int32 count) doubles
// always suffices.

// The minimiser's work record. The caller sets the scratch area, Hessian, gradient, reduced
// vector, saved point, current point, the bounds (bounds case) or the constraint rows and
// right-hand sides (general case), and optionally the active list; znewrap fills the rest.
struct MinimiserWork {
    double* scratch;              // caller's area the work arrays are carved from
    double* hessian;              // n(n+1)/2, packed lower triangle by rows; written by the
                                  // derivative callback
    double* gradient;             // n; written by the derivative callback
    double* reduced;              // n: bounds case the reduced gradient, general case the
                                  // reduced Newton step
    double* saved_point;          // n: the point at the start of the iteration
    double* point;                // n: start value in, solution out
    double* constraints;          // general case: one row of n per constraint, equalities first
    double* right_hand_sides;     // general case: one per constraint
    double* working;              // the reduced (ridged) Hessian and its Cholesky factor, packed
    double* free_flags;           // bounds case: 1.0 free, 0.0 fixed; general case: a row buffer
    double* lower;                // bounds case; -DBL_MAX means no bound
    double* upper;                // bounds case; DBL_MAX means no bound
    double* householder_vectors;  // general case: one packed vector per active constraint
    double* householder_factors;  // general case: one per active constraint
    double objective;             // current value
    double previous_objective;    // value before the last step
    std::int32_t* active_list;    // bounds case: the first (active count) entries are the fixed
                                  // parameters, the rest -1; general case: the constraint order
};

// The problem record the fitting callbacks share. The minimiser never reads it; it hands it to
// the callbacks unchanged.
struct MinimiserProblem {
    std::int32_t n;                 // number of parameters
    std::int32_t evaluation_count;  // increased by each objective evaluation
    std::int32_t check_count;       // increased by each convergence check
    std::int32_t iteration_limit;   // copy of the options' limit
    std::int32_t* estimate_flags;   // which parameters are estimated, in the fit's own order
    std::int32_t* active_list;      // the work record's active list
    double tolerance;               // convergence tolerance
    double criterion;               // last convergence criterion (starts at DBL_MAX)
    double objective;               // written by the objective callback
    double* parameters;             // the work record's current point
    double* lower;                  // as in the work record
    double* upper;
    double* gradient;  // the work record's arrays
    double* hessian;
    double* scratch;  // at least 2n + n(n+1)/2 doubles for the convergence test
    void* fit;        // the caller's fit work record
};

// Objective at the problem's current point; must also store it in the problem record.
using MinimiserObjective = double (*)(MinimiserProblem* problem);
// Gradient and packed Hessian at the current point into the work record's arrays; the result
// is ignored.
using MinimiserDerivatives = int (*)(MinimiserProblem* problem);
// 0 converged; 1 or more not yet; -k-1 release constraint k (bounds case: parameter k).
using MinimiserConvergence = int (*)(MinimiserProblem* problem);

// Minimises from work->point. Result: 0 converged; 1 iteration limit, or more than n zero
// steps in a row; 3 ridge above its cap (the point is the failing iteration's start);
// 4 converged while ridging and the full Hessian at the solution failed the
// positive-definiteness test; 5 start point infeasible (after one evaluation of the objective
// and the derivatives). *ridge holds the last ridge.
int znewrap(MinimiserProblem* problem, MinimiserWork* work, OptimizerOptions* options, double* ridge, MinimiserObjective objective,
            MinimiserDerivatives derivatives, MinimiserConvergence convergence);

}  // namespace qel
