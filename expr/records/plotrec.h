#pragma once
#include <cstdint>
#include <memory>

#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/containers/nvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/textlocator.h"
#include "expr/trees/treevector.h"
#include "graphics/drawing.h"
#include "graphics/surfplot.h"
#include "graphics/viewpoint.h"

class problem_view;
class plotrecstate;
class tree;

// The kinds of plot records; the names appear in diagnostics.
enum plotkind : int32_t {
    noplot = 0,
    lineout = 1,
    gridplot1 = 2,
    gridplot = 3,
    gridplot3 = 4,
    contourplot = 5,
    surfaceplot = 6,
    vectorplot = 7,
    flowplot = 8,
    historyplot = 9,
    summaryplot = 10,
    modesummaryplot = 11,
    cdfexport = 12,
    tecpexport = 13,
    tblexport = 14,
    xferexport = 15,
    vtkexport = 16,
    vtklinexport = 17,
};
const char *plotkind_name(int32_t kind);

// The problem's settings that a new plot record starts from (problem_view::fill_plot_defaults);
// a record made without a problem starts from these values.
struct plot_defaults {
    uint8_t notips = 0;
    uint8_t printmerge = 0;
    uint8_t show_minmax = 0;
    uint8_t notags = 0;
    int32_t loglimit = 0;
    int32_t colour_mode = 0;
    int32_t contours = 0;
};

// One output statement of a script (a plot, history, summary or export): its settings and
// expressions as the reader fills them, and the compartment-resolved trees the equation
// analysis builds from them for the plot code. The record owns every tree it holds.
class plotrec {
public:
    problem_view *owner = nullptr;
    uint8_t acumesh = 0, array_plot = 0, traces = 0, show_minmax = 0, dropout = 0;
    uint8_t fixed_range = 0, has_format = 0, integrate = 0, monitor = 0, matrix_plot = 0;
    uint8_t merge = 0, has_file = 0, noheader = 0, nolines = 0, norm = 0, notags = 0;
    uint8_t notips = 0, paint = 0, paint_regions = 0, print = 0, print_only = 0, mesh = 0;
    uint8_t has_versus = 0, integrate_surface = 0, mode_select = 0;
    uint16_t log_limit = 0, mesh_index = 0, contours = 0, print_points = 0, print_points2 = 0;
    uint16_t print_points3 = 0, record_index = 0, mode = 0, list_index = 0, penwidth = 0;
    // Picture sizes and their second values: PNG, BMP, XPM, PPM, EMF, EPS.
    uint16_t png_size = 0, bmp_size = 0, xpm_size = 0, ppm_size = 0, emf_size = 0, eps_size = 0;
    uint16_t png_option = 0, bmp_option = 0, xpm_option = 0, ppm_option = 0, emf_option = 0;
    uint16_t eps_option = 0;
    int32_t kind = noplot;
    int32_t colour_mode = 0;
    uint8_t log_axes = 0;
    textlocator statement_location, format_locator;
    bstring file_name, format;
    bstringvector labels;
    dvector levels;
    viewpoint view;
    tree *range_low = nullptr;
    tree *range_high = nullptr;
    bstringvector report_labels;
    treevector report_values; // a null entry is a text-only item
    treevector spare_values;  // copied with the settings; the reader leaves it empty
    treevector functions;
    bstringvector function_labels;
    treevector at_points; // history points
    // Per point: the named point's number (0 for a point written out), and after the analysis
    // the mesh node of the joint it lies on (0 none). 32-bit, since node numbers of a large
    // mesh do not fit in 16 bits.
    lvector at_numbers;
    tree *versus = nullptr;
    bstring versus_label;
    double window_width = 0, window_from = 0, window_to = 0;
    plotrec *first_mode_record = nullptr; // lent: the mode-1 record of a per-mode copy
    dvector3 history_values;
    dvector2 history_samples;

    // Built by the equation analysis: the global records the trees use, the function trees
    // per argument and compartment with their node counts before sharing, the REPORT trees,
    // and whether a function reads the nodal error.
    nvector fit_refs;
    treevector2 function_trees; // [argument][compartment]
    lvector2 base_counts;       // [argument][compartment]
    treevector report_trees;
    uint8_t uses_error = 0;

    // What the plots draw with: the record's own drawing (unbound until a pane takes it), the
    // face list of a 3D surface or grid plot (made on first use) and their 3D box.
    fdrawing drawing;
    std::unique_ptr<surfplot> surface;
    boundsrec box;
    // The plot floor's state of the record: counts, data and work vectors, the output file.
    // That floor makes it on first use (plots/records/plotrecstate.h); the record frees it.
    part_ptr<plotrecstate> state;

    plotrec() = default;
    ~plotrec();
    plotrec(const plotrec &) = delete;
    plotrec &operator=(const plotrec &) = delete;

    // A new record's identity and the defaults it takes from the problem's settings.
    void setup(int32_t index, int32_t plot_kind, int32_t paint_default, problem_view *problem);
    // Takes over another record's settings and expressions (deep copies of the trees) for a
    // per-mode copy; the caller then sets mode and first_mode_record. History data, counts,
    // the drawing and the plot floor's state stay the copy's own.
    void copy_settings(const plotrec &other);
    // Frees what the analysis built.
    void release_built();

    // Kinds 12-17 write data files instead of drawing.
    static bool is_export(int32_t plot_kind);
    bool is_export() const { return is_export(kind); }
};

// The plot records of a problem, numbered from 1; the vector owns them.
class plotrecvector {
public:
    static constexpr int32_t growth = 32;

    int32_t count = 0;
    int32_t capacity = 0;
    plotrec **items = nullptr; // capacity + 1 slots, slot 0 unused

    plotrecvector() = default;
    ~plotrecvector() { destruct(); }
    plotrecvector(const plotrecvector &) = delete;
    plotrecvector &operator=(const plotrecvector &) = delete;

    // Appends a new, empty record and returns its index.
    int32_t push();
    plotrec &operator[](int32_t i) { return *items[i]; }
    const plotrec &operator[](int32_t i) const { return *items[i]; }
    // Record i, or null outside 1..count.
    plotrec *at(int32_t i) const;
    void destruct();
};
