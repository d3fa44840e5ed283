#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/runtime/problempart.h"
#include "problem/meshchangelock.h"

class pderec;
class solution_views;

// The solution of a run and the solvers' state between their calls. The problem record owns
// it as a part; solution_of makes it on first use. The evaluator reads the sets through the
// problem's data (bind_solution), and the mesh carries the field items of every set through
// refinement (its ULIST).
class solutionrec : public problem_part {
public:
    // ---- the solution: one item per variable block (a field: nodal values; a global: one)
    dvector2 values;     // U(n+1), the solution being computed
    dvector2 rates;      // U', its time derivative
    dvector2 history[4]; // U(n), U(n-1), U(n-2), U(n-3) of a time-dependent run
    // Of each node, the accepted steps (up to 3) since a regrid split or merged a cell of it:
    // the history levels up to that count are its own, the older ones values interpolated
    // when the cell changed.
    dvector history_age;
    // Eigenvalue runs: the subspace vectors 1..q (slot 0 unused) and their values.
    std::vector<std::unique_ptr<dvector2>> subspace;
    std::vector<dvector2 *> subspace_slots; // what problemdata::eigenvectors points at
    dvector subspace_values;                // eigenvalue estimates, 1..q
    // The subspace vectors are the starting ones, each variable's drawn in the same size,
    // whatever its unit: the eigenvalue solver brings them to the variables' own units.
    uint8_t subspace_fresh = 0;

    // ---- the steady solver's state
    int32_t grid = 0;             // grids solved in this call, 0 before the first
    int32_t regrid_limit = 0;     // the current regrid limit (GRIDLIMIT, raised when asked)
    int32_t iterate = 0;          // ITERATE once computed; kept for the rest of the run
    int64_t monitor_interval = 0; // milliseconds between monitor drawings
    double front_error = 0;
    double start_seconds = 0;   // processor time at the start of the solver call
    uint8_t nonlinear = 0;      // the current equation set is nonlinear
    uint8_t residual_valid = 0; // b holds the scaled residual of the current values
    // Whether the last linear or Newton loop met its tolerance; after a steady run, whether
    // the last loop of every equation set did. A run where one did not is a failure even when
    // the mesh loop ended well.
    uint8_t converged = 1;
    // A time run's refinement has been held back by NODELIMIT with cells above the error
    // limit, and the run log has said so: it says it once.
    uint8_t limit_logged = 0;
    dvector constraint_weights; // one per constraint, 1 initially
    dvector norms;              // per variable, from the last residual norm
    dvector increment;          // x, the solution of the scaled linear system
    dvector start_values;       // the values before a line-search step, by unknown
    dvector merit_weights;      // per unknown, its row's weight in the line search's merit
    // A steady run's initial values as the script gave them, before the value conditions
    // overrode them on the boundary; the first Newton step takes the boundary from these to its
    // conditions. Emptied once used.
    dvector2 unheld_start;
    dvector merit_product; // the weighted b the merit's slope is taken with
    dvector product;       // work: A x and Aᵀ b

    // The views of the run; lent by run control, null for a run that shows nothing. Views
    // that run control makes for the run itself are kept in own_views.
    solution_views *views = nullptr;
    std::unique_ptr<solution_views> own_views;

    solutionrec();
    ~solutionrec() override;

private:
    uint64_t counted_ = 0;
};

// The run's solution record, made on the first call.
solutionrec &solution_of(pderec &problem);
// The views of the run: the lent ones, or a silent set shared by runs without any.
solution_views &views_of(pderec &problem);
// Points the problem's evaluation data at the record's sets and links every field item of
// them into the mesh's ULIST, so that refinement interpolates them at new nodes. Sizes each
// set to the variable blocks first (fields to the node count, globals to 1), keeping values.
void bind_solution(pderec &problem);
