#pragma once
#include <cstdint>

class pderec;
class dvector2;
class SparseMx;
class sparsecg;
class dvector;
class dmatrix;
class MatrixPacket;

// The Jacobian of the residual (operate::operate) and the conditioning of the system before
// it is solved: the assembly on the worker pool, the rows of point equations, globals,
// constraints and boundary conditions, the symmetry test, the scaling and the preconditioner.
namespace coupling {

// ---- assembly ----------------------------------------------------------------------------

// Fills the values of the system matrix (and, for a time-dependent problem, of the time
// Jacobian) at the values and time on the pattern of loading::map_matrix: the cell integrals
// and natural conditions on the run's worker pool, then the global and constraint rows, the
// value-condition scales, the point equations, the global couplings and the condition rows;
// then removes exact zeros when asked, tests the symmetry and scales. A failure while
// evaluating an expression is a script error at that expression. An eigenvalue run lends its
// eigenvalue term as a matrix (rows the equations', columns the unknowns'): the equations'
// factors must make it symmetric too.
void build_matrix(pderec *problem, dvector2 &values, double time, bool flag,
                  const SparseMx *eigen_term = nullptr);
// The worker job of build_matrix: the cells first..last of the packet's cell list (all cells
// in order when it has none) into the shared matrices and the worker's own accumulators.
void partial_matrix(pderec *problem, MatrixPacket &packet, int32_t first, int32_t last,
                    int32_t worker);
// The couplings among the global unknowns.
void scalar_scalar(pderec *problem, dvector2 &values, double time);
// Adds factor * E into A at (rows[a], cols[b]) for the element's nodes a, b = 1..n with both
// numbers set, on the pattern the structure laid out. The fast form merges each row's sorted
// columns into the row in place, without a lock: the caller guarantees that no other thread
// writes these rows meanwhile. The locked form goes through SparseMx::load_submatrix, one
// block at a time.
void add_block(SparseMx &A, const int32_t *rows, const int32_t *cols, int32_t n, const dmatrix &E,
               double factor, bool locked);
// The fast form through the cell-to-entry map: slot holds, for a, b = 1..n, at
// (a - 1) * stride + b - 1 the position of (rows[a], cols[b]) in row rows[a] (0: not known).
// A position that no longer holds that column (the pattern changed since it was taken) falls
// back to the search. With record set, the search runs for every entry and its positions are
// written to the slot. The sums are those of the unlocked add_block, bit for bit.
void add_block_mapped(SparseMx &A, const int32_t *rows, const int32_t *cols, int32_t n,
                      const dmatrix &E, double factor, uint16_t *slot, int32_t stride, bool record);

// ---- rows of point equations and boundary conditions, on the solver thread --------------

void point_matrix(pderec *problem, int32_t variable);
void pbc_matrix(pderec *problem);
void lbc_matrix(pderec *problem, dvector2 &values, double time);
void jbc_matrix(pderec *problem, dvector2 &values, double time);
void vbc_matrix(pderec *problem);
void simplex_matrix(pderec *problem);

// Each side node of a cell of a linear-only variable gets the row that ties its value to the
// straight line between the side's vertices (on tri6 and tet10 the mean of the two, on tri9
// and tet20 the points at a third and two thirds), scaled by the variable's value-condition
// scale: R = b u(m) - (weights) b u(vertices). The time residual is cleared there. Other bases
// get no such rows.
void simplex_operate(pderec *problem);

// ---- conditioning -------------------------------------------------------------------------

// Clears the symmetric mark of a matrix that is not symmetric, and then gives Orthomin's place
// to Lanczos with a preconditioner the switches allow. With row factors, the matrix is tested
// with each row multiplied by its factor.
void symmetry_check(pderec *problem, SparseMx &A, const dvector *factors = nullptr);
// For a problem marked symmetric whose assembled matrix A (and time Jacobian T, and
// eigenvalue term M, when given) is not symmetric as it stands: the factor of each variable's
// equations that makes them all symmetric, where one does (an equation written times a
// constant, a variable in other units), into the system's equation_factors; emptied where
// none is needed or none serves. Each matrix may couple what the others leave apart: an
// eigenvalue run whose variables meet only in the eigenvalue term has its factors there.
void equation_factors(pderec *problem, const SparseMx &A, const SparseMx *T,
                      const SparseMx *M = nullptr);
// The row and column scales (LSCALE, RSCALE) of every unknown from the SCALING mode, the
// variable ranges, weights and magnitudes.
void scale_factors(pderec *problem);
// L A R for the system matrix and the time Jacobian; unscale_matrix undoes it.
void scale_matrix(pderec *problem);
void unscale_matrix(pderec *problem);
// Tells the linear solver the kind of every unknown and each kind's unit, the scale of its
// variable's changes in the scaled unknowns, so that it judges every variable of a system
// in its own units when it stops.
void size_kinds(pderec *problem, sparsecg &solver);
// New scales for new variable ranges without a new assembly; the residual, scaled by the old
// LSCALE, comes back scaled by the new one.
void rescale_matrix(pderec *problem);
// The preconditioner of A (the system matrix or a time step's matrix), or its complete
// factorisation for a direct solve and for a run whose iterative solves failed before. A
// failed incomplete factor falls back to the diagonal or block inverse; a DIRECT solve of a
// singular system stops the run with singular_system.
void build_precon(pderec *problem, SparseMx &A);
// The failure of a solve whose system a factorisation found singular.
inline constexpr const char *singular_system =
    "Solver Failed.\nYour system appears to have no unique solution.\nIt may be overdetermined "
    "or underdetermined.\n(One common cause is all natural boundary conditions)";
// The JACOBIAN records of the pair of variables receive the diagonal of A's block of the two
// (row of the first, column of the second), node by node.
void get_jdiag(pderec *problem, SparseMx &A, int32_t first_variable, int32_t second_variable);

} // namespace coupling
