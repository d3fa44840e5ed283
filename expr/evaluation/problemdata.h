#pragma once
#include <cstdint>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/bvector2.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/mutex.h"
#include "expr/evaluation/element.h"

class pderec;
class formulas;
class paramtable;
class coremesh;
class evaluator;
class dlintab;
class dNurbCurve;
class dNurbSurf;
struct tablerec;

// One transfer data set: values read from another run's file, shared by all threads of the
// run. Its element and locator serve point location and are used only under the lock.
class xfer {
public:
    Mutex lock;
    element elem;
    locator loc;
    coremesh *mesh = nullptr; // the transfer mesh (basis, finder)
    bvector field;            // per item: 1 for nodal values, 0 for a single value
    dvector2 values;          // per item: nodal values or the single value
};

// What expression evaluation reads of a run's problem record and writes back (the error
// limits). Run control owns it inside its problem record and fills it; the evaluator reaches it
// from the problem record through the registered hooks. Solution sets, eigenvectors and
// transfer sets are lent: their owners keep them unchanged while threads evaluate.
class problemdata {
public:
    pderec *problem = nullptr;
    formulas *formulation = nullptr;
    paramtable *params = nullptr;
    coremesh *mesh = nullptr; // the run's mesh

    int32_t dimension = 0;
    uint8_t basis = 0;   // the basis selector of the solution
    int32_t stage = 0;   // current stage, 0 or less without stages
    int32_t mode = 0;    // current eigen-mode, 0 none
    uint8_t divtrap = 0; // a negligible divisor is "Divide by Zero" instead of 1e37
    uint8_t matrix_debug = 0;
    double upfactor = 1;

    // Variables 1..V: whether each is global (no spatial field), and per variable a byte per
    // region where it is active (an empty row: active everywhere).
    bvector var_global;
    bvector2 activity;

    // The solution: per variable its nodal vector (a global: one value), now, its time
    // derivative, and the four previous time levels.
    dvector2 *current_set = nullptr;
    dvector2 *deriv_set = nullptr;
    dvector2 *history[4] = {nullptr, nullptr, nullptr, nullptr};
    dvector eigenvalues;               // by mode
    dvector2 **eigenvectors = nullptr; // by mode 1..modes, each per variable
    int32_t eigenvector_count = 0;

    double time = 0;
    double timestep = 0;
    double time_levels[4] = {0, 0, 0, 0}; // t(n), t(n-1), t(n-2), t(n-3)
    double dotwate = 0;                   // the weight of the time derivative

    // Globals and FITs, numbered 1..global_count.
    int32_t global_count = 0;
    bvector global_valid;
    bvector global_always; // recomputed at every use
    bvector global_argdep; // the definition reads a user function's arguments
    dvector global_values;
    dvector global_aux;
    dpoint3vector global_where;
    dvector2 fit_values; // per FIT: nodal values, or per-cell values of a LUMP

    dvector cell_error; // the error measure of each cell

    xfer **xfers = nullptr; // transfer data sets 1..xfer_count
    int32_t xfer_count = 0;

    // The problem's generator: any evaluating thread may draw from it, under the lock.
    ranfstate random;
    Mutex random_lock;

    // The domain's first joint, read by MINSPOT and MAXSPOT beyond the global count.
    uint8_t has_domain = 0;
    dpoint3 first_joint;

    // Error limits: parameter numbers of ERRLIM, XERRLIM, TERRLIM (0 undefined), the default,
    // and the effective limits the evaluator writes.
    int32_t errlim_param = 0;
    int32_t xerrlim_param = 0;
    int32_t terrlim_param = 0;
    double default_errlim = 0.002;
    double errlim = 0;
    double xerrlim = 0;
    double terrlim = 0;

    problemdata() = default;
    problemdata(const problemdata &) = delete;
    problemdata &operator=(const problemdata &) = delete;

    bool is_global(int32_t v) const { return v >= 1 && v <= var_global.length() && var_global[v]; }
    bool active_in(int32_t v, int32_t region) const;
};

// The parts of a TABLE record that a lookup reads; the reader owns the record.
struct tableview {
    uint8_t spline = 0;
    int32_t dimension = 0; // 1-3
    dlintab *linear = nullptr;
    dNurbCurve *curve = nullptr;
    dNurbSurf *surface = nullptr;
    Mutex *lock = nullptr; // taken around lookups: the tables keep search hints
};

// What basis arrays read of a FIT or integral record; the fitting code owns the record.
struct fitview {
    const bitvector *regions = nullptr; // compartments it integrates over
    const bitvector *boundaries[2] = {nullptr, nullptr};
    const bitvector *halving = nullptr;    // boundaries counted half
    int32_t cell = 0;                      // the cell of its derivative arrays
    const dvector2 *derivatives = nullptr; // per variable, one entry per node of that cell
};

// What the evaluator needs of the layers above it, registered by them. An entry left unset
// answers as a problem without that feature would.
struct evaluator_hooks {
    // The evaluator's view of a problem record; required for binding.
    problemdata *(*data)(pderec *problem) = nullptr;
    // Recomputes FIT or global k and marks it valid.
    void (*validate_fit)(pderec *problem, int32_t k, evaluator &caller) = nullptr;
    // The boundary position of FIT record k at the point, when it is of kind 1; else 0.
    double (*boundary_position)(pderec *problem, int32_t k, const dpoint3 &point) = nullptr;
    // The derivative value vector of FIT record k for a variable; null when there is none.
    const dvector *(*fit_derivative)(pderec *problem, int32_t k, int32_t variable) = nullptr;
    // Shows a message with an Edit/Continue choice (only logs it in batch runs).
    void (*pause_quit)(pderec *problem, const char *message) = nullptr;
    // The signed distance of a point from the spline segment a node holds, and its normal.
    double (*signed_distance)(const void *segment, double x, double y) = nullptr;
    dpoint3 (*normal_at)(const void *segment, double x, double y) = nullptr;
    // The mesh point number that parameter p names, 0 when it names none.
    int32_t (*point_number)(paramtable &params, int32_t p) = nullptr;
    // Prepares the element trees of an ARRAY or MATRIX definition for a compartment (0: its
    // own list).
    void (*lock_array)(formulas *formulation, int32_t p, int32_t compartment) = nullptr;
    void (*lock_matrix)(formulas *formulation, int32_t p, int32_t compartment) = nullptr;
    // The sets and arrays of FIT record k; false when there is no such record.
    bool (*fit_view)(pderec *problem, int32_t k, fitview &view) = nullptr;
    // The lookup parts of a TABLE record; false when it has none.
    bool (*table_view)(const tablerec &record, tableview &view) = nullptr;
};
void set_evaluator_hooks(const evaluator_hooks &hooks);
const evaluator_hooks &current_evaluator_hooks();
