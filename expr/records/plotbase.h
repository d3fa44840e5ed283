#pragma once
#include <cstdint>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"
#include "baselib/text/textlocator.h"
#include "expr/trees/treevector.h"

class plotbasestate;
class plotbasevector;
class tree;

// Where a plot is sampled: the whole mesh or a selection of it (regions, layers, a surface, a
// boundary path, a straight path between two points, a cut plane), inside a zoom or frame
// window, on a grid moved by two expressions, or on an array or matrix value. The reader
// fills one per plot statement; records that describe the same place are merged, so that
// the plots share one record. The record owns every tree it holds.
class plotbase {
public:
    int32_t index = 0;             // its number in the problem's plotbasevector
    int32_t points[3] = {0, 0, 0}; // requested sample counts in x, y, z; 0 none
    int32_t loop = 0;              // the boundary path of a path plot; 0 none
    int32_t surface = 0;           // the extrusion surface of a 3D surface plot; 0 none
    lvector regions;               // regions the plot is restricted to; empty: all
    lvector layers;                // layers of a 3D plot
    uint8_t cut = 0;               // on the cut plane cut_equation = 0
    uint8_t zoom = 0;              // a zoom window was given
    uint8_t zoom_only = 0;         // ZOOM without a window: fit the plot to its data
    uint8_t framed = 0;            // a frame window was given
    uint8_t fromto = 0;            // on the straight path from_point to to_point
    uint8_t timed_path = 0;        // the path's ends move with the time
    uint8_t vector = 0;            // needs the regular sample grid of vector plots
    uint8_t sampled = 0;           // the plot mesh may be refined to the sample counts
    uint8_t auto_bounds = 0;       // the plot covers the whole domain box
    uint8_t paint_regions = 0;     // grid lines along region boundaries
    uint8_t array_grid = 0;        // on an array of values
    uint8_t matrix = 0;            // on a matrix value
    int32_t type = 0;
    // x, y, z origin and x, y, z extent of the zoom window; a 2D window leaves the z pair null.
    tree *zoom_exprs[6] = {};
    double bounds[6] = {0, 0, 0, 0, 0, 0}; // min x, y, z, max x, y, z
    double frame[6] = {0, 0, 0, 0, 0, 0};  // the same of the frame window
    bstring caption;
    bstring vs_captions[2];
    tree *cut_equation = nullptr;
    treevector cut_coeffs;                     // the cut plane's derivatives along x, y and z
    tree *vs_exprs[2] = {};                    // axis values of an array or matrix plot
    tree *grid_x = nullptr, *grid_y = nullptr; // move the plot nodes (ON GRID)
    tree *from_point = nullptr, *to_point = nullptr;
    textlocator statement_location, zoom_locator;
    // The plane (a, b, c, d) of a plot on a named surface, and its two in-plane axes.
    double flat_coeffs[4] = {0, 0, 0, 0};
    double flat_axes[2][3] = {{0, 0, 0}, {0, 0, 0}};

    // The plot mesh is built for the current computational mesh and solution. Cleared by the
    // set-up and by the invalidations below; the plot floor rebuilds the mesh when it is clear.
    uint8_t valid = 0;
    // The plot floor's side of the record: the plot meshes built for it, its windows, labels
    // and work lists. That floor makes it on first use (plots/records/plotbasestate.h); the
    // record frees it.
    part_ptr<plotbasestate> state;

    plotbase() = default;
    ~plotbase();
    plotbase(const plotbase &) = delete;
    plotbase &operator=(const plotbase &) = delete;

    // A fresh description for a new statement: its number, the first sample count, whether
    // the plot mesh may be refined, and the statement's place. No selection, no window, no
    // path; the bounds empty (minimum 1e300, maximum -1e300).
    void setup(int32_t number, int32_t sample_count, int32_t sampled_flag,
               const textlocator &where);
    // Whether this record describes the same place as the other, so that one plot mesh
    // serves both.
    bool same_place(const plotbase &other) const;

    // After a regrid, at a new stage and when the time stepper changes the mesh: every plot
    // mesh of the vector is rebuilt before its next use.
    static void invalidate_plotmeshes(plotbasevector &bases);
    // After each solve: plot meshes moved by the solution (ON GRID) are rebuilt.
    static void invalidate_ongrids(plotbasevector &bases);
};

// The plot mesh records of a problem, numbered from 1; the vector owns them.
class plotbasevector {
public:
    static constexpr int32_t growth = 32;

    int32_t count = 0;
    int32_t capacity = 0;
    plotbase **items = nullptr; // capacity + 1 slots, slot 0 unused

    plotbasevector() = default;
    ~plotbasevector() { release(); }
    plotbasevector(const plotbasevector &) = delete;
    plotbasevector &operator=(const plotbasevector &) = delete;

    // Appends a new, empty record and returns its index.
    int32_t push();
    plotbase &operator[](int32_t i) { return *items[i]; }
    const plotbase &operator[](int32_t i) const { return *items[i]; }
    // Record i, or null outside 1..count.
    plotbase *at(int32_t i) const;
    // The newest record when it describes the same place as an earlier one: the newest is
    // deleted and the earlier one's index returned (the first in index order); otherwise the
    // newest's index. 0 for an empty vector.
    int32_t assign_plot_mesh();
    void release();
};

// When the plots of a time-dependent run are drawn: one FOR selector of a script, either
// every `cycle` steps or at the listed times, with the plots and exports it governs.
class plottimerec {
public:
    uint8_t monitor = 0; // made in a MONITORS section
    int32_t cycle = 0;   // plot every this many cycles; 0 or less: at the listed times
    dvector times;
    nvector plots;   // record indexes of the plots and monitors
    nvector exports; // record indexes of the exports

    plottimerec() = default;
    plottimerec(const plottimerec &) = delete;
    plottimerec &operator=(const plottimerec &) = delete;
    // Empties the three lists.
    void clear();
};

// The plot-time records of a problem, numbered from 1; the vector owns them. It grows to
// capacity * 6 / 5 + 10 when full.
class plottimevector {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    plottimerec **items = nullptr; // capacity + 1 slots, slot 0 unused

    plottimevector() = default;
    ~plottimevector() { release(); }
    plottimevector(const plottimevector &) = delete;
    plottimevector &operator=(const plottimevector &) = delete;

    // Room for at least `new_capacity` records; the records held stay.
    void resize(int32_t new_capacity);
    // Appends a new, empty record and returns its index.
    int32_t push();
    plottimerec &operator[](int32_t i) { return *items[i]; }
    const plottimerec &operator[](int32_t i) const { return *items[i]; }
    plottimerec *at(int32_t i) const;
    void release();
};
