/*
 * Fills, copies and frees plot records and keeps the growable, 1-based list that owns them. A
 * record is appended empty by push, then given its identity and the problem's defaults by setup; a
 * per-mode copy takes its settings from another record through copy_settings. Trees held by raw
 * pointer are deep-copied and destroyed explicitly, so no two records share one. The list charges
 * its slot array and its records to the current thread's byte total and takes the same amounts off
 * again in destruct.
 */
#include "expr/records/plotrec.h"

#include "baselib/runtime/threadcontext.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"

namespace {

// Bit (31 - kind) for each export kind, so that the export test is one mask test.
uint32_t make_export_mask() {
    // Kinds 12 to 17 set bits 19 down to 14, which gives 0x000FC000. The loop relies on the export
    // kinds being contiguous in the enum.
    uint32_t mask = 0;
    for (int32_t kind = cdfexport; kind <= vtklinexport; ++kind)
        mask |= uint32_t(1) << (31 - kind);
    return mask;
}
const uint32_t export_mask = make_export_mask();

// Indexed directly by kind, so the entries must keep the enum's order and a new kind needs its
// name at the same position.
const char *const kind_names[] = {
    "noplot",      "lineout",    "gridplot1", "gridplot",    "gridplot3",   "contourplot",
    "surfaceplot", "vectorplot", "flowplot",  "historyplot", "summaryplot", "modesummaryplot",
    "cdfexport",   "tecpexport", "tblexport", "xferexport",  "vtkexport",   "vtklinexport",
};

void replace_tree(tree *&slot, const tree *source) {
    // The old tree is destroyed before the source is copied, so slot and source must not be the
    // same tree. The early return of copy_settings on a self-copy ensures that.
    trees::destroy_tree(slot);
    slot = trees::copy_tree(source).release();
}

// Records and their slot array count in the creating thread's byte total, as the other
// record lists of a problem do.
void count_bytes(int64_t bytes) {
    // A negative count wraps in the cast, and adding the wrapped value subtracts modulo 2^64: -8
    // lowers the total by 8.
    current_context()->bytes_in_use += static_cast<uint64_t>(bytes);
}

} // namespace

const char *plotkind_name(int32_t kind) {
    if (kind < noplot || kind > vtklinexport) return "unknown";
    return kind_names[kind];
}

bool plotrec::is_export(int32_t plot_kind) {
    // Keeps the shift within 0 to 31, outside which it would be undefined. Kind 12 shifts by 19
    // and meets a set bit; kind 11 shifts by 20 and meets a zero.
    if (plot_kind < 0 || plot_kind > 31) return false;
    return (export_mask >> (31 - plot_kind)) & 1u;
}

// first_mode_record is lent and owner is the problem, so neither is freed here.
plotrec::~plotrec() {
    release_built();
    trees::destroy_tree(range_low);
    trees::destroy_tree(range_high);
    trees::destroy_tree(versus);
    report_values.release(true);
    spare_values.release(true);
    functions.release(true);
    at_points.release(true);
}

void plotrec::release_built() {
    function_trees.release(true);
    report_trees.release(true);
    base_counts.Release(true);
}

void plotrec::setup(int32_t index, int32_t plot_kind, int32_t paint_default,
                    problem_view *problem) {
    // Without a problem the initial values of plot_defaults stand. The index must fit in 16 bits
    // to survive the cast below.
    plot_defaults d;
    if (problem) problem->fill_plot_defaults(d);
    kind = plot_kind;
    record_index = static_cast<uint16_t>(index);
    owner = problem;
    notips = d.notips;
    paint = static_cast<uint8_t>(paint_default);
    merge = d.printmerge;
    show_minmax = d.show_minmax;
    notags = d.notags;
    log_limit = static_cast<uint16_t>(d.loglimit);
    colour_mode = d.colour_mode;
    contours = static_cast<uint16_t>(d.contours);
}

void plotrec::copy_settings(const plotrec &other) {
    if (&other == this) return;
    // nolines is the one flag carried through unchanged from the receiving record instead of being
    // taken from other.
    const uint8_t keep_nolines = nolines;
    acumesh = other.acumesh;
    array_plot = other.array_plot;
    traces = other.traces;
    show_minmax = other.show_minmax;
    dropout = other.dropout;
    fixed_range = other.fixed_range;
    has_format = other.has_format;
    integrate = other.integrate;
    monitor = other.monitor;
    matrix_plot = other.matrix_plot;
    merge = other.merge;
    has_file = other.has_file;
    noheader = other.noheader;
    nolines = keep_nolines;
    norm = other.norm;
    notags = other.notags;
    notips = other.notips;
    paint = other.paint;
    paint_regions = other.paint_regions;
    print = other.print;
    print_only = other.print_only;
    mesh = other.mesh;
    has_versus = other.has_versus;
    integrate_surface = other.integrate_surface;

    log_limit = other.log_limit;
    mesh_index = other.mesh_index;
    contours = other.contours;
    print_points = other.print_points;
    print_points2 = other.print_points2;
    print_points3 = other.print_points3;
    // The copy takes the source's number and mode, overwriting what setup stored, so a caller that
    // wants its own values must set them after this call.
    record_index = other.record_index;
    mode = other.mode;
    list_index = other.list_index;

    png_size = other.png_size;
    bmp_size = other.bmp_size;
    xpm_size = other.xpm_size;
    ppm_size = other.ppm_size;
    emf_size = other.emf_size;
    eps_size = other.eps_size;
    png_option = other.png_option;
    bmp_option = other.bmp_option;
    xpm_option = other.xpm_option;
    ppm_option = other.ppm_option;
    emf_option = other.emf_option;
    eps_option = other.eps_option;

    kind = other.kind;
    colour_mode = other.colour_mode;
    log_axes = other.log_axes;
    statement_location = other.statement_location;
    format_locator = other.format_locator;
    file_name.copy(other.file_name);
    format.copy(other.format);
    labels.copy(other.labels);
    levels.copy(other.levels);
    view = other.view;
    replace_tree(range_low, other.range_low);
    replace_tree(range_high, other.range_high);
    report_labels.copy(other.report_labels);
    report_values.copy(other.report_values);
    spare_values.copy(other.spare_values);
    functions.copy(other.functions);
    function_labels.copy(other.function_labels);
    at_points.copy(other.at_points);
    at_numbers.assign(other.at_numbers);
    replace_tree(versus, other.versus);
    versus_label.copy(other.versus_label);
    window_width = other.window_width;
    window_from = other.window_from;
    window_to = other.window_to;
}

// ---- the record vector -------------------------------------------------------------------

int32_t plotrecvector::push() {
    // The first push grows capacity from 0 to 32 and allocates 33 slots; the 33rd push grows it to
    // 64. Only pointers move, so references to existing records stay valid.
    if (count + 1 > capacity) {
        const int32_t grown = capacity + growth;
        auto **grown_items = new plotrec *[size_t(grown) + 1]();
        for (int32_t i = 1; i <= count; ++i)
            grown_items[i] = items[i];
        // Must run while capacity still holds the old size, so that exactly the amount charged
        // earlier is taken off. A list without an array has charged nothing yet.
        if (items) count_bytes(-int64_t((capacity + 1) * sizeof(plotrec *)));
        delete[] items;
        items = grown_items;
        capacity = grown;
        count_bytes(int64_t((capacity + 1) * sizeof(plotrec *)));
    }
    items[++count] = new plotrec;
    count_bytes(int64_t(sizeof(plotrec)));
    return count;
}

plotrec *plotrecvector::at(int32_t i) const {
    if (i < 1 || i > count) return nullptr;
    return items[i];
}

// Can be called repeatedly, since a null array ends it at once. The reset at the end leaves an
// empty list that push can fill again.
void plotrecvector::destruct() {
    if (!items) return;
    for (int32_t i = 1; i <= count; ++i) {
        delete items[i];
        count_bytes(-int64_t(sizeof(plotrec)));
    }
    count_bytes(-int64_t((capacity + 1) * sizeof(plotrec *)));
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
}
