#pragma once
// What the residual, the source and their boundary rows share: the run's records as they read
// them, the condition and periodic-map look-ups, the evaluation context of a thread, and the
// recording of a failed evaluation. Internal to fem/assembly.
#include <cstdint>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector2.h"
#include "expr/evaluation/evaluator.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/treevector.h"

class compmesh;
class OperatePacket;
class domain;
class pderec;
class systemrec;
struct trvnTLS;
struct rt_exception;

namespace operate_detail {

compmesh &mesh_of(pderec &p);
formulas &formulation_of(pderec &p);
// The run's system record, whose structure must have been laid out for the field variables.
systemrec &laid_out(pderec &p);

// The tree of a region (or any other 1-based slot) of a list; null beyond the list.
inline tree *tree_at(const treevector &list, int32_t slot) {
    return slot >= 1 && slot <= list.count ? list[slot] : nullptr;
}
inline tree *tree_at(const treevector2 &rows, int32_t row, int32_t slot) {
    return row >= 1 && row <= rows.count ? tree_at(rows[row], slot) : nullptr;
}

// The unknown of a variable block at a node (1 for a global); 0 for none.
inline int32_t unknown(const lvector2 &map, int32_t block, int32_t node) {
    if (block < 1 || block > map.count()) return 0;
    const lvector &row = map[block];
    return node >= 1 && node <= row.length() ? row[node] : 0;
}

// Entry i of a per-variable vector; the fallback where the vector does not reach.
inline double entry_or(const dvector &v, int32_t i, double fallback) {
    return i >= 1 && i <= v.length() ? v[i] : fallback;
}

// The factor of a contact integral in the rows of variable v. The condition is the flux that
// leaves a cell through the contact, h*JUMP(u) for a conductance h: a balance written with
// its diffusion term positive (div(k*grad(u)) = ..., equation sign -1 or 0) takes it off, one
// written the other way round (dt(u) = div(k*grad(u)) moves the diffusion to the other side,
// equation sign +1) adds it. With one fixed sign the contact of a time run or of a balance
// written the other way round pumps heat uphill and the run blows up.
inline double contact_factor(const dvector &equation_signs, int32_t v) {
    return entry_or(equation_signs, v, 0) > 0 ? 1.0 : -1.0;
}

// The value-condition scale of a variable: its space magnitude, 1 where none is kept yet.
double value_scale(const systemrec &s, int32_t variable);

// Per-run facts of the variables that the loops read many times, made once per call.
struct variable_table {
    int32_t fields = 0;
    bvector in_set;         // per variable: in the current equation set
    bvector point_equation; // per field variable: its equation holds at the nodes
    bvector upwinded;       // per field variable: its equation has upwind trees
    bvector old_geometry;   // per field variable: integrated on the previous positions
    bvector linear_only;    // per field variable
    bool any_point_equation = false;
    bool any_upwinded = false;
    bool any_old_geometry = false;
    bool any_linear_only = false;

    explicit variable_table(pderec &p);
};

// What a pass on the solver thread reads: the run's records and the thread's first evaluator,
// element and locator, which the pass binds when it evaluates. Its members are named as plain
// references where they are used (pderec &p = pass.p, ...), not unpacked by a structured
// binding: the visitors capture them, and clang before version 16 cannot capture a binding.
struct thread_pass {
    pderec &p;
    compmesh &m;
    formulas &f;
    systemrec &s;
    trvnTLS &tls;
    evaluator &ev;
    element &e;
    locator &at;

    explicit thread_pass(pderec *problem);
    // Binds the first evaluator, element and locator to the solution at the time.
    void bind_first(double time);
    // Binds the second evaluator, element and locator as well: the far side of a contact.
    void bind_second(double time);
};

// Whether variable v exists in the region (the region activity table).
bool exists_in(const pderec &p, int32_t variable, int32_t region);

// The condition that boundary b (a joint in 1D, an edge in 2D, a face in 3D) carries for the
// variable; 0 for none or for an item the domain does not hold.
int32_t boundary_condition(const domain *d, int32_t dimension, int32_t b, int32_t variable,
                           const bcvector &bcs);

// The factor (+1 periodic, -1 antiperiodic) of the periodic map of an image node, found
// from its node kind and kind index; a node of any other kind is the internal error
// "Periodic Interior Node". A map without a record counts as periodic.
double periodic_factor(const compmesh &m, int32_t node);

// The calling thread's solver record; an internal error when it has none.
trvnTLS &solver_record();

// Binds the evaluator to the problem's solution and rates at the time, with the element
// (set to the mesh's basis) and the locator.
void bind(evaluator &ev, pderec &p, double time, element &e, locator &at, compmesh &m);

// The same on a pool worker: the solver thread brought the problem's view up to date before
// the dispatch (bind does), so the worker only reads it.
void bind_worker(evaluator &ev, pderec &p, double time, element &e, locator &at, compmesh &m);

// Points every quadrature point of side f of the first evaluator's element at the point of
// the same place on the facing side of cell `other` (across a split boundary), which is
// loaded into the second evaluator's element with its face quadrature. The points are paired
// by position, so the pairing holds whatever way either side's rule runs along the side.
// Returns false when `other` has no side facing the first element's cell.
bool link_across(compmesh &m, evaluator &ev, int32_t f, evaluator &other_ev, element &other_e,
                 int32_t other);
// Clears every side point's partner: a point never reads across a side it was not linked on.
void unlink_sides(evaluator &ev);

// A cell whose volume factor is not positive at a quadrature point (a tangled or inverted
// cell) stops the run, naming the cell and its region.
void check_volume(const evaluator &ev, const element &e);

// Records in the run the expression whose evaluation failed (the evaluator's own top-level
// expression when it had one, else the given tree) and the tree around it, and lists both
// on the thread's debug stream under the caption and "IN CONTEXT".
void record_failure(pderec &p, const evaluator &ev, tree *evaluating, const char *caption);
// On the solver thread after a failed dispatch: a failure with a recorded expression that
// has a place in the script becomes a script error there with the failure's message;
// anything else, a stop above all, goes on unchanged.
[[noreturn]] void report_failure(pderec &p, const rt_exception &e);

// The run's laid-out system before a residual or source dispatch, with the equation signs
// that the upwinding weighs with: the matrix assembly keeps them, and a residual or source
// made before the first matrix makes them here (which binds the first evaluator).
systemrec &ready_for_cells(pderec &p, const variable_table &vars);

// A worker job over the cells first..last into the worker's vectors of the packet.
using cell_job = void (*)(pderec *, OperatePacket &, int32_t, int32_t, int32_t);

// Zeroes sum (and time_sum), runs the job over every cell on the run's worker pool (on this
// thread without one) under the progress caption, and sums the workers' vectors into them.
// The workers may search the mesh (point values, transfers): its finder is built first. A
// failure while evaluating is reported as report_failure says.
void sum_cells(pderec &p, double time, cell_job job, const char *caption, dvector &sum,
               dvector *time_sum, const char *job_name);

// Sums the workers' vectors of the packet into R (and T when given) on the pool, each row the
// sum over the workers in worker order.
void merge_partials(pderec &p, OperatePacket &packet, dvector &sum, dvector *time_sum,
                    const char *job_name);

// The sides of a cubic or quadratic triangle, or the edges of such a tetrahedron: for each,
// the vertex at either end and the side nodes between them, the first nearer to the first
// vertex. A basis without side nodes has none (count 0).
struct simplex_sides {
    int32_t count = 0; // sides (3) or edges (6)
    int32_t inner = 0; // side nodes along each: 1 quadratic, 2 cubic
    const int32_t *rows[7] = {};
};
simplex_sides sides_of(uint8_t basis);

} // namespace operate_detail
