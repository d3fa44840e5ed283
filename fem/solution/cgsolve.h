#pragma once
#include <cstdint>

class pderec;
class dvector;

// The steady-state solver: on the current mesh every equation set in turn, linear sets by
// repeated corrections with one assembled matrix, nonlinear sets by damped Newton steps with a
// backtracking line search; then the spatial error, and refinement and a new solve until the
// error meets ERRLIM or a limit is reached. The time-dependent and eigenvalue solvers reuse
// solve, log_linstep and split_check.
//
// A linear or Newton loop that stops above its tolerance writes "did not converge" with its
// norm to the run log and clears solutionrec::converged; a norm, step or error that is not
// finite stops the run with an error that names the grid and the step.
namespace cgsolve {

// The whole steady run; returns the next run state (pdesolved).
int32_t ss_shell(pderec *problem);
// Solve the current equation set: linear (first: the first grid of the run, whose quick first
// solve is followed by a rescaling) or nonlinear. update is always true from ss_shell.
void do_linear(pderec *problem, bool update, bool first);
void do_nonlinear(pderec *problem, bool update);
// b = LSCALE (S - R), entry by entry; marks the residual valid.
void residual(pderec *problem);
// Solves the scaled system A x = b for x with the relative and absolute tolerances and the
// iteration budget ITERATE / divisor. A system the assembly's method cannot solve is factored
// (solve_by_factors), and so are the run's later systems; one too large to factor is retried
// once with Vandenberg after a failed Lanczos solve, and stops the run when that fails too. A
// DIRECT run solves with the factors build_precon made. Returns true.
bool solve(pderec *problem, double rtol, double atol, int32_t divisor);
// The most of b that an iterative solve's answer may leave: a step of Newton's with such an
// answer still halves the residual of its linear model. The solves of a healthy system leave
// far less (a hundredth at most in the examples); a settled answer that leaves more is the
// stopping rule's mistake on an ill-conditioned system, and no solve.
inline constexpr double accepted_residual = 0.5;
// ||b - A x|| / ||b|| for the system matrix A, the right-hand side b and the increment x.
double residual_ratio(pderec *problem);
// Whether the system matrix's solves go to its factors: a DIRECT run's, and those of a run
// whose iterative solves failed before.
bool factored(pderec *problem);
// x from the complete factorisation of the system matrix; false, with nothing solved, when its
// factors would not fit in memory. A singular system stops the run with
// coupling::singular_system; a request to stop the solver leaves x = 0.
bool solve_by_factors(pderec *problem);
// The iteration budget of the run's solves (ITERATE, else one that grows with the system's
// size), set on the first call and kept.
int32_t iteration_budget(pderec *problem);
// Applies x to the values, updates the ranges and the constraint weights, b -= A x; returns
// the residual norm of the corrected b.
double lupdate(pderec *problem);
// The line search along x; returns the accepted step length and adds the mean squared
// relative change of the values to change.
double update(pderec *problem, double &change);
// Tries the step from start_values (by unknown) with the change limit; returns 0.5 b.b of the
// new residual, and the mean squared relative change in change.
double res_test(pderec *problem, double step, dvector &start_values, double limit, double &change);
// Decides on a refinement and makes it; returns the cells split (or that would be split when
// the regrid limit stops it).
int32_t split_check(pderec *problem);
// The grid line of the run log: "GRID %d Nodes=%d Cells=%d RMS ERR=%s MAX ERR=%s MEM=%d".
void log_linstep(pderec *problem);
// The run log's line for refinement held at a limit ("GRID LIMIT" or "NODE LIMIT", of the
// value given) with cells above the error limit: the limit, the cells above ERRLIM and the
// largest cell error, what an attended run's question says. Reaching the limit is no failure:
// the solution of the last mesh stands.
void log_limit(pderec *problem, const char *limit, int32_t value, int32_t cells);

} // namespace cgsolve
