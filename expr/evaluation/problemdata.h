#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "baselib/containers/bitvector.h"
#include "baselib/containers/bvector.h"
#include "baselib/containers/bvector2.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/nvector2.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/textfile.h"
#include "baselib/text/textlocator.h"
#include "expr/evaluation/element.h"

class problem_view;
class formulas;
class paramtable;
class coremesh;
class tree;

// One transfer data set: the mesh and nodal values of another run, read from its transfer
// file, shared by all threads of the run. The reader fills it on the solver thread before any
// evaluation; afterwards only the element and locator change, and only under the lock, which an
// evaluation holds while it locates a point and interpolates.
class xfer {
public:
    Mutex lock;
    element elem;
    locator loc;
    coremesh *mesh = nullptr; // the transfer mesh (basis, finder)
    bvector field;            // per item: 1 for nodal values, 0 for a single value
    dvector2 values;          // per item: nodal values or the single value

    uint16_t index = 0;        // the data set's place in the problem's list
    uint16_t dimension = 0;    // of the file's coordinates
    uint16_t names_bound = 0;  // script names bound to the file's variables so far
    uint16_t version = 0;      // of the file: 3, 4, 5 or 6
    double time = 0;           // the file's TIME
    double timestep = 0;       // the file's DELTAT
    uint8_t mesh_flag = 0;     // the file's mesh becomes the run's mesh
    uint8_t mesh_time = 0;     // ... and its time the run's start time
    uint8_t boundary_data = 0; // the file carries periodic or jump data of its boundary
    uint8_t use_time = 0;      // the file gave TIME and the statement asks for it
    uint8_t use_timestep = 0;  // the same for DELTAT
    uint8_t valid = 0;         // the file's first line was recognised
    bstring file_name;         // the name that was opened
    // Per joint, edge, face and region of the file's domain the values of its line, kept as
    // read for the mesh import, with the names of edges, faces and regions.
    nvector2 joints, edges, faces, regions;
    bstringvector edge_names, face_names, region_names;
    textlocator where; // of the statement in the script

    // What the data set owns: the mesh `mesh` points at and the geometry record the mesh
    // belongs to (both made by the reader; null for a set filled by other means), and the
    // transfer file after a failed read, into which the error's place points.
    std::unique_ptr<problem_part> mesh_part;
    std::unique_ptr<problem_part> domain_part;
    std::unique_ptr<textfile> source;

    xfer();
    ~xfer();
    xfer(const xfer &) = delete;
    xfer &operator=(const xfer &) = delete;
};

// The transfer data sets of one problem in the order of its statements: items 1..count of an
// array of capacity + 1 pointers (slot 0 unused). The list owns the sets.
class transfer {
public:
    // A set's index travels in 16 bits of an expression node.
    static constexpr int32_t max_count = 32767;

    uint16_t count = 0;
    uint16_t capacity = 0;
    xfer **items = nullptr;

    transfer() = default;
    ~transfer();
    transfer(const transfer &) = delete;
    transfer &operator=(const transfer &) = delete;

    // A new array of max(count, capacity) + 1 slots: the sets move over, the rest are null.
    void resize(int32_t new_count, int32_t new_capacity);
    // A new empty set after the last, its index set, the array grown by 8 slots when full;
    // null when the list holds max_count sets.
    xfer *append();
    // Set i, null outside 1..count.
    xfer *at(int32_t i) const { return i >= 1 && i <= count ? items[i] : nullptr; }
    // Destroys every set and frees the array.
    void release();
};

// What expression evaluation reads of a run's problem record and writes back (the error
// limits). The problem record owns it and fills it; the evaluator reaches it through the
// record's view (problem_view::evaluation_data). The mesh, solution sets, eigenvectors and
// transfer sets are lent: their owners above keep them unchanged while threads evaluate.
class problemdata {
public:
    problem_view *problem = nullptr;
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
    // Set when the script reseeds the generator (RANDOM_SEED): until then its sequence starts
    // from the clock, and draws that must repeat from run to run take a fixed start instead.
    uint8_t random_seeded = 0;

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

    // The first SQRT of a negative number that any thread of the run evaluated: its place
    // and operand, for the run log, which reports it once. The evaluating thread claims it
    // and marks it ready once filled; the run's thread reads it.
    struct first_warning {
        std::atomic<uint8_t> claimed{0};
        std::atomic<uint8_t> ready{0};
        uint8_t reported = 0; // the run's thread alone reads and writes this
        textlocator where;
        double operand = 0;
    } negative_root;

    problemdata() = default;
    problemdata(const problemdata &) = delete;
    problemdata &operator=(const problemdata &) = delete;

    bool is_global(int32_t v) const { return v >= 1 && v <= var_global.length() && var_global[v]; }
    bool active_in(int32_t v, int32_t region) const;
    // Keeps the first SQRT of a negative number x met at the node; any thread may call it.
    void note_negative_root(const tree *node, double x);
};
