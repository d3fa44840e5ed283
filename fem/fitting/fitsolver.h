#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/runtime/problempart.h"
#include "expr/evaluation/fitservices.h"
#include "fem/measures/measurerec.h"

class pderec;
class domain;
class evaluator;
class element;
class locator;
class fitrec;
class treevector;
class tree;

// The scalar results of one record: its value, the time of a time extreme, the place of a
// spatial extreme.
struct fitscalar {
    double value = 0;
    double time = 0;
    dpoint3 where;
};

// The FIT, SAVE, LUMP and extreme-value records of a run: the mass-matrix projection onto the
// mesh's basis, the nodal and per-cell values, the global and time extremes, and the cache of
// their results with its validation. The problem record owns it and hands it to the
// expression layer as its fit_services, and to the error measures as RESOLVE's material_fit.
//
// Results live in the problem's evaluation data, one entry per record: global_valid (current),
// global_argdep (read at every use, never cached), fit_values (nodal or per-cell values),
// global_values, global_aux (the time of a time extreme) and global_where (the place of a
// spatial extreme). Only the thread that validates the lists (the solver thread) writes
// them. A record that a pool worker finds stale, or that reads a function's arguments, is
// computed for that worker's evaluator alone (evaluator::own_fit).
class fitsolver : public fit_services, public material_fit, public problem_part {
public:
    // The problem is lent; the record is made with it and dies with it.
    explicit fitsolver(pderec &owner);
    ~fitsolver() override;

    pderec &problem;
    // The nodes of the cells of the last mass matrix: local row to node, node to local row.
    lvector fitrows, fitmap;
    dvectorpool vectors{0, 8};
    double tolerance = 1e-6; // relative, of the projection's solve
    int32_t iteration_limit = 500;
    int32_t last_iterations = 0; // of the last projection
    double last_residual = 0;

    // ---- projection --------------------------------------------------------------------
    // Assembles the FIT matrix (the run's systemrec::fit_mass) over the cells that
    // coremesh::cell_select accepts for the selector and that the region mask (one byte per
    // region; empty or null: every region) admits: the mass matrix, with a weight tree the
    // smoothing s K with s = 4 w-bar^2 per cell (w-bar the weight's cell average), and with
    // the boundary flag also -s times the boundary term of the integration by parts on sides
    // without a neighbour. Fixed nodes get identity rows.
    void mass_matrix(int32_t selector, tree *weight, evaluator &ev, const lvector *fixed,
                     const bvector *region_mask, bool boundary);
    // The same with the problem's own evaluator bound to the current solution and time.
    void mass_matrix(int32_t selector, tree *weight, const lvector *fixed,
                     const bvector *region_mask, bool boundary);
    // Projects the per-region trees (one tree for every cell, or one per region) onto the
    // matrix of the last mass_matrix and writes the solution into out at the nodes of its
    // rows; fixed nodes take their entries of fixed_values (indexed by node). A solve that
    // does not converge is logged and is an error at the first tree.
    void fit(dvector &out, int32_t selector, evaluator &ev, const treevector &trees,
             const lvector *fixed, const dvector *fixed_values);
    // The same with the problem's own evaluator bound to the current solution at the time.
    void fit(dvector &out, int32_t selector, double time, const treevector &trees,
             const lvector *fixed, const dvector *fixed_values);

    // RESOLVE: the FIT (no weight, no boundary term) of the record's per-region trees over
    // the live cells of one material (0: every live cell), the records its expression reads
    // brought up to date first.
    void fit_material(pderec &p, int32_t record, int32_t material, double time,
                      dvector &values) override;

    // ---- saved values and extremes -------------------------------------------------------
    // SAVE: the record's tree at every node (of the highest region there), on the pool.
    void do_save(fitrec &record, dvector &out, dvector2 *values, double time);
    // LUMP: the record's tree averaged over every live cell, on the pool.
    void do_lump(fitrec &record, dvector &out, dvector2 *values, double time);
    // The global or time extreme of the record as the evaluator sees the solution, the
    // locator (bound to the evaluator's element) placed at each node in turn; `running`
    // holds the extreme so far of a time extreme and receives the new one.
    void find_minmax(fitrec &record, evaluator &ev, locator &at, fitscalar &running);

    // ---- integrals and point values ---------------------------------------------------------
    // The evaluator is set up on an element of the mesh, with its cell and face rules.
    // The integral over the live cells of the selected regions (each region's tree).
    double do_volint(fitrec &record, evaluator &ev);
    // 3D: over the faces of those cells whose boundary id is selected.
    double do_surfint(fitrec &record, evaluator &ev);
    // 2D: along the sides of those cells whose boundary id is selected.
    double do_bdryint(fitrec &record, evaluator &ev);
    // Advances every time-integral record of the list from t0 to t1 by the trapezoid of its
    // integrand at the two times, the values and time derivatives given (the current ones when
    // null); the integrand's last value and its time are kept in the record's place
    // (global_where: x the value, y the time). With t0 = t1 only the integrand is stored.
    void time_integrals(const nvector &list, double t0, double t1, dvector2 *values,
                        dvector2 *rates);
    // VAL: the record's tree at its point, in the cell that holds it (the boundary cell where
    // the search stopped for a point just outside; 0 when there is no cell). With keep, the
    // cell and the derivative values by variable are stored in the record.
    double evalat(fitrec &record, evaluator &ev, bool keep);

    // ---- validation ----------------------------------------------------------------------
    // Adds to the list every record a listed record depends on, breadth first.
    void fit_closure(nvector &list) override;
    // Computes every listed record that is neither current nor argument-dependent with the
    // nodal values at the time; builds the mesh's cell finder first.
    void validate_fits(const nvector &list, dvector2 *values, double time);
    // Computes record k with the bound evaluator now and marks it current.
    void validate_fit_now(int32_t k, evaluator &ev);
    // Marks stale every record of dependence class at least the level, and every
    // time-dependent one; with a variable only those that refer to it.
    void invalidate_fits(int32_t level, int32_t variable);

    // ---- fit_services --------------------------------------------------------------------
    void make_fitrees() override;
    void map_fit_regions(fitrec &record, int32_t op) override;
    void map_fit_faces(fitrec &record, int32_t op) override;
    void map_fit_boundaries(fitrec &record, int32_t op) override;
    void map_constraint_fits(constraintrec &record) override;
    void close_equation_fits(formulas &f) override;
    bool differentiate_integrals() override;
    bool fit_applies(int32_t record, int32_t compartment) override;
    void store_val_derivative(int32_t record, int32_t compartment, int32_t variable,
                              tree *derivative) override;
    // From the evaluator: a stale record on the validating thread is computed and cached; on
    // any other thread, and for a record that reads function arguments, it is computed into
    // the caller's own_fit only.
    void validate_fit(int32_t k, evaluator &caller) override;
    double boundary_position(int32_t k, const dpoint3 &point) override;
    double boundary_value(int32_t k, evaluator &caller) override;
    const dvector *fit_derivative(int32_t k, int32_t variable) override;
    bool fit_view(int32_t k, fitview &view) override;

    // ---- selectors ----------------------------------------------------------------------------
    // The number of what the selector name at the position names (0 when the position holds
    // no name, or for "ALL"); a name found marks the position used. A name not found is an
    // error at the record's place only when required; a region that is not an ordinary region
    // always is.
    int32_t check_fit_region(fitrec &record, int32_t position, bool required);
    int32_t check_fit_feature(fitrec &record, int32_t position, bool required);
    int32_t check_fit_layer(fitrec &record, int32_t position, bool required);
    int32_t check_fit_path(fitrec &record, int32_t position, bool required);
    // The surface named there; the caller marks the position.
    int32_t check_fit_surface(fitrec &record, int32_t position, bool required);
    // "UPPER" 2, "LOWER" 1 (either case), else 0.
    int32_t check_fit_upper(fitrec &record, int32_t position);

private:
    int32_t solver_slot_ = -1; // the thread that validates lists and owns the results
    // Names are looked up in the problem's domain (the mesh's when it has none); the sets
    // are indexed by the mesh domain's records.
    const domain &lookup_domain();
    const domain &mesh_domain();
    bool has_domain() const;
    void empty_set_question(fitrec &record, const char *format);
    void find_integrals(constraintrec &record, tree *node, int32_t depth);

    // Per boundary-position record: its selected boundary sides (cell, side) in cell order,
    // made at first use for the mesh of the given shape and dropped with every invalidation.
    struct side_index {
        const void *mesh = nullptr;
        int32_t cells = 0;
        int32_t nodes = 0;
        std::vector<std::pair<int32_t, int32_t>> sides;
    };
    std::vector<std::unique_ptr<side_index>> side_indexes_; // each stays where it is made
    std::mutex side_lock_;
    const std::vector<std::pair<int32_t, int32_t>> &selected_sides(int32_t k, fitrec &record);
    // With keep, what the computation finds on the way is stored in the record (only the
    // thread that owns the results does so).
    void compute_scalar(fitrec &record, int32_t k, evaluator &ev, fitscalar &out, bool keep = true);
    double side_integral(fitrec &record, evaluator &ev, const bitvector &ids, bool interrupts);
};

// The run's FIT record, made with the problem record by run control; an internal error when
// the run has none.
fitsolver &fits_of(pderec &problem);
// Makes the problem's FIT record and hands it to the expression layer and to the error
// measures.
void install_fits(pderec &problem);
