#pragma once
#include <cstdint>

class compmesh;
class dmatrix;
class dvector;
class dvector2;
class pderec;
struct MeasurePacket;
struct ZgalerkinPacket;

// The error measures of a run. The solvers judge their results in the units of the solution:
// residuals are turned into changes of the variables by the coupling measure (the magnitudes
// of the element Jacobian's blocks) and made relative to each variable's range; errors of many
// values combine by the p-norm with p = 2^ENORM.
namespace measures {

// ---- ranges, coupling and the residual norm ---------------------------------------------------

// Refreshes every variable's mean absolute value, minimum, maximum and range from the
// solution (per variable block: nodal values, or a global's single value). A range is at
// least the THRESHOLD and XERRLIM times the mean; a variable without variation takes a tenth
// of its mean, or 1.0 when it is 0 everywhere, except that a time-dependent variable without
// a threshold cannot be judged: "Variable has unknown range\nProvide a Threshold clause
// ()\nto quantify error estimates." at its declaration.
void get_range(pderec *problem, const dvector2 &solution);
// Variable v's range as get_range last measured it: the scale of its error estimates and of
// every test the solvers make of it; 1 before it has, and for a variable it does not know.
double range_of(const pderec &problem, int32_t v);

// Rebuilds the coupling measure of every live cell on the run's worker pool: entry (j, k) of a
// cell is the root of the sum of squares of the element Jacobian of equation j against
// variable k (plus w0 times that of the time Jacobian for a time-dependent j), tested with
// the error basis of the mesh's order. New cells start from the identity.
void build_measure(pderec *problem, dvector2 &solution, double time);
// The worker job of build_measure over cells first..last.
void partial_measure(pderec *problem, MeasurePacket &packet, int32_t first, int32_t last);

// out = the sum of the coupling matrices of the cells around the node (nvar x nvar).
void node_measure(pderec *problem, dmatrix &out, int32_t node, int32_t nvar);

// The norm of the current right-hand side b in units of the variables: at every node the
// entries of b (unscaled when b holds scaled rows) are turned into variable changes by the
// inverse of the node's summed coupling measure; then one p-norm per variable, in its units,
// and one over all of the changes relative to each variable's range, where with the flag a
// time-dependent variable counts twice. The per-variable norms go to the measures record and
// into norms (sized to the variables); returns the overall norm.
double res_norm(pderec *problem, dvector &norms, bool time_weighted);
// The same on a given right-hand side and row scales (null: b is not scaled).
double res_norm(pderec *problem, const dvector &b, const dvector *row_scale, dvector &norms,
                bool time_weighted);

// The largest MEASURE over the live cells; 0 when there is none.
double max_measure(pderec *problem, compmesh &mesh);

// A FIT record has no error of its own to report.
void fit_error(pderec *problem, int32_t fit);

// ---- the spatial error measure ----------------------------------------------------------

// Fills the mesh's MEASURE from the local Galerkin residual of every live cell, tested with
// the error basis, turned into variable changes by the cell's coupling measure, relative to
// the ranges, weighted by ERRWEIGHT and by the cell's size against the mean live cell; with
// accumulate the new error adds to the old in quadrature. The factor multiplies the source of
// steady variables (an eigenvalue). Returns the p-norm of MEASURE over the live cells.
double measure_zgalerkin(pderec *problem, dvector2 &solution, double factor, bool accumulate);
// The same for steady and eigenvalue solutions.
double measure_ss(pderec *problem, dvector2 &solution, double factor, bool accumulate);
// The worker job of measure_zgalerkin.
void partial_zgalerkin(pderec *problem, ZgalerkinPacket &packet, int32_t first, int32_t last,
                       int32_t worker);

// ---- RESOLVE and FRONT ------------------------------------------------------------------------

// For every RESOLVE entry: the misfit of the FIT of its expression in each cell,
// relative to the expression's square integral, raises the cell's MEASURE to it (in
// quadrature terms). Returns the largest relative error of an entry.
double resolve(pderec *problem, double time);

// For every FRONT entry: a cell across which the expression changes sign gets the
// error XERRLIM times its variation over the cell divided by the front's width, added to
// MEASURE in quadrature. Returns the RMS of those errors (0 when no cell is crossed). A width
// of 0 or less is a script error at the FRONT.
double map_fronts(pderec *problem);

} // namespace measures
