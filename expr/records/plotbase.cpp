/*
 * Keeps the records that say where and when plots are drawn, in growable pointer arrays numbered
 * from 1. A place record is appended by push, described through setup and direct field writes,
 * then offered to assign_plot_mesh, which drops it if same_place finds an earlier equal. The valid
 * flag is the link to mesh building: the two invalidate calls clear it in bulk. Each allocation of
 * a record or slot array is matched by an equal subtraction from the thread's byte total when it
 * is freed.
 */
#include "expr/records/plotbase.h"

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"

namespace {

// Records and their slot arrays count in the creating thread's byte total, as the plot
// records do.
void count_bytes(int64_t bytes) {
    // A negative count relies on unsigned wrap-around: -8 becomes 2^64 - 8, and adding that lowers
    // the total by 8. The total changed is that of the thread making the call.
    current_context()->bytes_in_use += static_cast<uint64_t>(bytes);
}

// Two optional trees describe the same thing: both absent, or both present and equal.
bool same_optional(const tree *a, const tree *b) {
    if (!a || !b) return !a && !b;
    return trees::same_tree(a, b);
}

// Grows a 1-based pointer array to `grown` usable slots, keeping the first `count` pointers.
template <class Record>
void grow_slots(Record **&items, int32_t &capacity, int32_t count, int32_t grown) {
    // The trailing parentheses null every slot, including the spare slot 0. The caller must pass
    // grown at least as large as count.
    auto **grown_items = new Record *[size_t(grown) + 1]();
    for (int32_t i = 1; i <= count; ++i)
        grown_items[i] = items[i];
    // The old size must be taken off before capacity changes. On the first growth items is null
    // and nothing was counted yet.
    if (items) count_bytes(-int64_t((capacity + 1) * sizeof(Record *)));
    delete[] items;
    items = grown_items;
    capacity = grown;
    count_bytes(int64_t((capacity + 1) * sizeof(Record *)));
}

} // namespace

// ---- plot mesh records -------------------------------------------------------------------

plotbase::~plotbase() {
    for (tree *&t : zoom_exprs)
        trees::destroy_tree(t);
    for (tree *&t : vs_exprs)
        trees::destroy_tree(t);
    trees::destroy_tree(cut_equation);
    cut_coeffs.release(true);
    trees::destroy_tree(grid_x);
    trees::destroy_tree(grid_y);
    trees::destroy_tree(from_point);
    trees::destroy_tree(to_point);
}

void plotbase::setup(int32_t number, int32_t sample_count, int32_t sampled_flag,
                     const textlocator &where) {
    traced trace("plotbase::setup");
    index = number;
    points[0] = sample_count;
    points[1] = 0;
    points[2] = 0;
    sampled = sampled_flag ? 1 : 0;
    statement_location = where;
    regions.resize(0, 0);
    layers.resize(0, 0);
    loop = 0;
    surface = 0;
    type = 0;
    zoom = 0;
    zoom_only = 0;
    for (tree *&t : zoom_exprs)
        trees::destroy_tree(t);
    fromto = 0;
    timed_path = 0;
    trees::destroy_tree(from_point);
    trees::destroy_tree(to_point);
    cut = 0;
    valid = 0;
    trees::destroy_tree(cut_equation);
    cut_coeffs.release(true);
    for (tree *&t : vs_exprs)
        trees::destroy_tree(t);
    auto_bounds = 1;
    for (int32_t k = 0; k < 3; ++k) {
        // Minimum above maximum marks an empty box: folding in a first x of 2 by min and max would
        // give 2 for both ends.
        bounds[k] = 1e300;
        bounds[k + 3] = -1e300;
    }
}

// Stops at the first difference. The index, captions, bounds and statement location are not
// compared, so they may differ between merged plots.
bool plotbase::same_place(const plotbase &e) const {
    // Sampling and selection
    for (int32_t k = 0; k < 3; ++k)
        if (points[k] != e.points[k]) return false;
    if (loop != e.loop) return false;
    if (!regions.same_members(e.regions) || !layers.same_members(e.layers)) return false;
    if (surface != e.surface) return false;
    // Array and matrix plots share only the very axis trees, which no two statements do
    if (array_grid != e.array_grid || matrix != e.matrix) return false;
    // Pointers are compared, not contents, and a null axis counts as different, even when a record
    // is compared with itself.
    if (array_grid && (!e.vs_exprs[0] || e.vs_exprs[0] != vs_exprs[0])) return false;
    if (matrix && (!e.vs_exprs[0] || !vs_exprs[1] || e.vs_exprs[0] != vs_exprs[0] ||
                   e.vs_exprs[1] != vs_exprs[1]))
        return false;
    // Windows
    if (sampled != e.sampled || zoom != e.zoom || zoom_only != e.zoom_only || framed != e.framed)
        return false;
    // The flags already agree here, so the trees matter only when the window is on. The null z
    // pair of a 2D window compares equal.
    if (zoom)
        for (int32_t k = 0; k < 6; ++k)
            if (!same_optional(zoom_exprs[k], e.zoom_exprs[k])) return false;
    if (framed)
        for (int32_t k = 0; k < 6; ++k)
            if (frame[k] != e.frame[k]) return false;
    // Paths
    if (vector != e.vector || fromto != e.fromto) return false;
    if (fromto &&
        (!same_optional(from_point, e.from_point) || !same_optional(to_point, e.to_point)))
        return false;
    // Cut planes
    if (cut != e.cut) return false;
    if (cut && !same_optional(cut_equation, e.cut_equation)) return false;
    if (paint_regions != e.paint_regions) return false;
    // Grids moved by expressions
    if (e.grid_x && e.grid_y)
        return grid_x && grid_y && trees::same_tree(grid_x, e.grid_x) &&
               trees::same_tree(grid_y, e.grid_y);
    // Reached when the other record lacks at least one grid tree; this one then matches if it
    // lacks one too.
    return !grid_x || !grid_y;
}

void plotbase::invalidate_plotmeshes(plotbasevector &bases) {
    for (int32_t i = 1; i <= bases.count; ++i)
        bases.items[i]->valid = 0;
}

void plotbase::invalidate_ongrids(plotbasevector &bases) {
    for (int32_t i = 1; i <= bases.count; ++i)
        if (bases.items[i]->grid_x || bases.items[i]->grid_y) bases.items[i]->valid = 0;
}

int32_t plotbasevector::push() {
    // The first push makes room for 32 records, the 33rd for 64.
    if (count + 1 > capacity) grow_slots(items, capacity, count, capacity + growth);
    items[++count] = new plotbase;
    count_bytes(int64_t(sizeof(plotbase)));
    return count;
}

plotbase *plotbasevector::at(int32_t i) const {
    if (i < 1 || i > count) return nullptr;
    return items[i];
}

// Call it once the newest record is completely described. If record 4 equals record 2, record 4 is
// deleted and 2 returned; the next push hands out 4 again, so the caller must keep the returned
// number and drop references to the deleted record.
int32_t plotbasevector::assign_plot_mesh() {
    traced trace("plotbasevector::assign_plot_mesh");
    if (count < 1) return 0;
    const plotbase &newest = *items[count];
    for (int32_t i = 1; i < count; ++i) {
        if (!newest.same_place(*items[i])) continue;
        delete items[count];
        items[count] = nullptr;
        --count;
        count_bytes(-int64_t(sizeof(plotbase)));
        return i;
    }
    return count;
}

void plotbasevector::release() {
    // No slot array means nothing was counted, so a second call, such as the destructor's, does
    // nothing.
    if (!items) return;
    for (int32_t i = 1; i <= count; ++i) {
        delete items[i];
        count_bytes(-int64_t(sizeof(plotbase)));
    }
    count_bytes(-int64_t((capacity + 1) * sizeof(plotbase *)));
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
}

// ---- plot times --------------------------------------------------------------------------

void plottimerec::clear() {
    // The monitor flag and the cycle keep their values.
    times.resize(0, 0);
    plots.resize(0, 0);
    exports.resize(0, 0);
}

void plottimevector::resize(int32_t new_capacity) {
    // Requests never shrink the array, which also keeps the new size above count for the copy.
    if (new_capacity <= capacity) return;
    grow_slots(items, capacity, count, new_capacity);
}

int32_t plottimevector::push() {
    // Integer arithmetic gives capacities 10, 22, 36; the added 10 gets growth started from zero.
    if (count + 1 > capacity) resize(capacity * 6 / 5 + 10);
    items[++count] = new plottimerec;
    count_bytes(int64_t(sizeof(plottimerec)));
    return count;
}

plottimerec *plottimevector::at(int32_t i) const {
    if (i < 1 || i > count) return nullptr;
    return items[i];
}

void plottimevector::release() {
    if (!items) return;
    for (int32_t i = 1; i <= count; ++i) {
        delete items[i];
        count_bytes(-int64_t(sizeof(plottimerec)));
    }
    // Uses capacity, not count, to match what grow_slots added, and so must run before the reset
    // below.
    count_bytes(-int64_t((capacity + 1) * sizeof(plottimerec *)));
    delete[] items;
    items = nullptr;
    count = 0;
    capacity = 0;
}
