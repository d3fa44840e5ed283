#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/linalg/sparsemx.h"
#include "fem/assembly/operate.h"

class dmatrix;
class pderec;
class sparsecholesky;

// The eigenvalue solver: the lowest eigenvalues of K u = lambda M u, with K the system matrix
// of the equations and M u the eigenvalue term that the source assembly makes from u. A block
// of q subspace vectors is improved by one solve with K each, the problem is projected onto
// the block, the small q x q problem is solved densely and the block is replaced by the Ritz
// vectors; passes repeat until the wanted eigenvalues settle, then the modes' spatial error is
// measured and the mesh may be refined for another round.
//
// The subspace vectors are the run's eigenvectors (problemdata::eigenvectors, items 1..q of
// one item per field variable); the Ritz values of the last pass are the run's eigenvalues.
namespace eigensol {

// The most passes on one grid after the first: a grid that has not settled after
// pass_limit + 1 passes ends its passes there, and the run counts as failed.
constexpr int32_t pass_limit = 20;

// The whole eigenvalue run; returns the solved state (8). Passes on a grid that reach the
// pass limit still above the tolerance write "PASS LIMIT" to the run log and clear
// solutionrec::converged: the run counts as failed. An eigenvalue problem with global
// variables is a script error at the first of them.
int32_t do_eigen(pderec *problem);

// The eigenvalue terms M v_i of the subspace vectors (in equation order, 1..q), kept from the
// projection so that the next pass's solves need not assemble them again: M is linear, so M of
// the Ritz vectors is the same combination of these. Each pass assembles vector 1's term all
// the same and compares; a term that does not match (an M that is not linear in v, or that
// reads the mode number) ends the reuse on this grid. Empty on a new grid.
//
// Where the source allows (operate::source_columns), the grid's eigenvalue term is also kept
// as a matrix, so that the projection need not assemble M v_i either. The matrix serves only
// once the first pass's assembled terms of all q vectors have matched its products (an M that
// reads the mode number or is not linear fails there), and stops serving with the kept terms.
// Passes solved with the Cholesky factors check it before their first pass with the term of
// a combination of the q vectors (the probe refuses a term that could read the mode number),
// and take that pass's terms from it too.
struct eigen_terms {
    std::vector<dvector> of;
    bool trusted = true;
    enum class matrix_use { none, unchecked, checked };
    std::vector<operate::source_entry> matrix;
    // The same over the unknowns (rows the equations', columns the unknowns') on the system
    // matrix's pattern, where every entry has its unknowns, made before the first pass solved
    // with the Cholesky factors: the terms and projections of those passes take its products.
    // Checked with the entries.
    std::unique_ptr<SparseMx> by_unknowns;
    matrix_use use = matrix_use::none;
    // Where the last pass solved with the Cholesky factors, each vector's term b_i = M v_i
    // that made its right-hand side, and its solution x_i (unscaled, in equation order):
    // K x_i = b_i to rounding, so that the projection need not multiply the new vectors by K.
    // Empty otherwise.
    std::vector<dvector> sides, solved;
};

// The grid's eigenvalue term as a matrix in terms (use unchecked), found by evaluating the
// source cell by cell with the nodal values of a probe that stands in for subspace vector 1
// (mode 1). A source that cannot be probed, or fails at the probe's values, leaves terms
// without a matrix (use none).
void term_matrix(pderec *problem, eigen_terms &terms);

// The Cholesky factors of the grid's system matrix, where they pay for the passes' solves
// (a symmetric definite system whose factor is cheap beside the iterative solves it replaces,
// and fits in memory); released otherwise. A DIRECT run, or one whose solves go to the LU
// factors, keeps those. False where the system proved not definite.
bool factor_for_passes(pderec *problem, sparsecholesky &factors);

// One inverse-iteration solve per subspace vector: vector i becomes K^-1 M vector i. With
// terms, the kept terms serve as M vector i where they can. With factors of the system
// matrix (factor_for_passes), all vectors are solved with them in one call.
void e_solve(pderec *problem, eigen_terms *terms = nullptr, sparsecholesky *factors = nullptr);

// The projections of K and M onto the subspace: k(j, i) = v_j . K v_i, m(j, i) = v_j . M v_i,
// in unscaled terms; both are sized q x q. With terms, the terms M v_i are kept there.
void subspace(pderec *problem, dmatrix &k, dmatrix &m, eigen_terms *terms = nullptr);

// k phi = lambda m phi for the q x q pair: by the QZ method with use_qz, else by Cholesky
// reduction of the symmetrised m. The eigenvalues come in lambda ordered by magnitude, the
// eigenvectors in the columns of phi in the same order. k and m are overwritten. A failed QZ
// is the internal error "RGG failure"; an m that is not definite is a run error that advises
// the QZ method.
void reduced_eigen(dvector &lambda, dmatrix &phi, dmatrix &k, dmatrix &m, int32_t q, bool use_qz);

// Replaces subspace vector l by sum_i phi(i, l) vector i and scales it to a mean square of 1,
// each variable's values measured in its unit (units[v], 1 for all without units); with
// terms, the kept terms are combined and scaled alike.
void eig_expand(pderec *problem, const dmatrix &phi, eigen_terms *terms = nullptr,
                const dvector *units = nullptr);

// Each field variable's unit beside the first's (units[1] = 1), read off the system as
// assembled: with the equations' factors F (1 without them), the diagonal block of variable
// v in the factored system, F_v h_v (h_v the size of v's own block), stands as the square of
// the inverse of v's unit. A variable restated in other units, or its equation times a
// constant, keeps the unit relative to the others that the plain problem has. Each unit is
// the power of ten nearest the measured one, so that variables whose blocks differ by less
// than a decade share one unit.
void variable_units(pderec *problem, dvector &units);

// The change of the wanted eigenvalues in one pass: the root mean square over the first
// `modes` of (lambda_i - previous_i) / lambda_i, the divisor kept away from 0. Infinite or
// not a number when a value is.
double pass_error(const dvector &lambda, const dvector &previous, int32_t modes);

} // namespace eigensol
