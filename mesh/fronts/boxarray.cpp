/*
 * Sorts item numbers into a regular grid of boxes over a region, so that what lies near a point is
 * found by visiting a few boxes. build sizes the grid and must come before items are added; the
 * adding and moving methods turn a point into a packed box address, check it and edit that box's
 * list. pack copies the lists into one flat array, and methods that change a list drop that copy
 * through unpack. find_near collects pointers to lists in found, using stamps to keep out repeats
 * between calls.
 */
#include "mesh/fronts/boxarray.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"

namespace {

// The difference is tested too, since two finite ends can overflow: -1e308 to 1e308 has an
// infinite extent.
bool finite_axis(double low, double high) {
    return std::isfinite(low) && std::isfinite(high) && low <= high && std::isfinite(high - low);
}

// trunc((extent + 0.002 size) / size) + 1, kept in double: a box far smaller than the region
// gives a count that no integer holds.
double box_count(double low, double high, double size) {
    // For an extent of 1 and a size of 0.25 this is trunc(1.002 / 0.25) + 1 = 5.
    return std::trunc((high - low + 0.002 * size) / size) + 1;
}

} // namespace

boxarray::~boxarray() {
    pending_hold hold;
    clear();
}

double boxarray::build(const dbox &bounds, double size, int32_t search_radius) {
    traced trace("boxarray::build");
    // Written as a negation so that a NaN size fails as well.
    if (!(size > 0) || !std::isfinite(size)) Thrower::internal_error("Bad Box Size");
    if (!finite_axis(bounds.min.x, bounds.max.x) || !finite_axis(bounds.min.y, bounds.max.y) ||
        !finite_axis(bounds.min.z, bounds.max.z))
        Thrower::internal_error("Bad Box Bounds");
    clear();
    double cx, cy, cz;
    // The counts are retaken after each widening, because the edge changes all three; the loop
    // ends once the largest fits max_boxes.
    for (;;) {
        cx = box_count(bounds.min.x, bounds.max.x, size);
        cy = box_count(bounds.min.y, bounds.max.y, size);
        cz = box_count(bounds.min.z, bounds.max.z, size);
        double most = std::max({cx, cy, cz});
        if (most <= max_boxes) break;
        // The widening factor is taken in single precision, which fixes the edge that a
        // given region and spacing get.
        double widen = most <= FLT_MAX ? double(float(most) / float(max_boxes)) : most / max_boxes;
        size *= widen;
    }
    // Uses the final edge. The shift of 0.001 of a box puts points on the lower bounds strictly
    // inside the first boxes.
    origin = dpoint3{bounds.min.x - 0.001 * size, bounds.min.y - 0.001 * size,
                     bounds.min.z - 0.001 * size};
    nx = int32_t(cx);
    ny = int32_t(cy);
    nz = int32_t(cz);
    delta = size;
    radius = search_radius;
    // One bit per box, rounded up to whole words: 65 boxes take (65 + 63) / 64 = 2 words.
    filled_.assign((size_t(nx) * size_t(ny) * size_t(nz) + 63) / 64, 0);
    boxes.Create(nx, nx);
    for (int32_t i = 1; i <= nx; ++i) {
        boxes[i].Create(ny, ny);
        for (int32_t j = 1; j <= ny; ++j)
            boxes[i][j].Create(nz, nz);
    }
    // May be larger than the size asked for, so callers should go on with this value.
    return size;
}

void boxarray::clear() {
    traced trace("boxarray::clear");
    boxes.Release(true);
    found.release(false);
    gathered_.clear();
    // No list has length -1, so the next find_near cannot take old marks as valid.
    gathered_length_ = -1;
    filled_.clear();
    unpack();
    // A zero nx alone stands for an empty grid: pack returns early, renumber loops over nothing
    // and checked_list rejects any x.
    nx = 0;
}

void boxarray::pack() {
    traced trace("boxarray::pack");
    unpack();
    if (nx == 0) return;
    pack_start_.reserve(size_t(nx) * size_t(ny) * size_t(nz) + 1);
    for (int32_t i = 1; i <= nx; ++i)
        for (int32_t j = 1; j <= ny; ++j)
            for (int32_t k = 1; k <= nz; ++k) {
                // Box b, counted from 0 with z fastest, owns the items from start b up to start b
                // + 1. Lists of 2, 0 and 3 items give starts 0, 2, 2, 5, the last one pushed after
                // the loops.
                pack_start_.push_back(uint32_t(pack_items_.size()));
                for (int32_t item : boxes[i][j][k])
                    pack_items_.push_back(item);
            }
    pack_start_.push_back(uint32_t(pack_items_.size()));
}

lvector &boxarray::checked_list(uint32_t box, const char *operation) {
    int32_t i = boxaddress::x_of(box), j = boxaddress::y_of(box), k = boxaddress::z_of(box);
    if (i < 1 || i > nx) index_error(i, nx, operation);
    if (j < 1 || j > ny) index_error(j, ny, operation);
    if (k < 1 || k > nz) index_error(k, nz, operation);
    return boxes[i][j][k];
}

lvector &boxarray::box_list(uint32_t box) {
    lvector &list = checked_list(box, "boxarray::box_list");
    // The caller may add through the reference, so the box counts as filled even if its list is
    // still empty.
    mark_filled(box);
    unpack();
    return list;
}

uint32_t boxarray::add_item(int32_t item, const dpoint3 &point) {
    uint32_t box = box_of(point);
    checked_list(box, "boxarray::add_item").append(item);
    mark_filled(box);
    unpack();
    return box;
}

uint32_t boxarray::add_item_once(int32_t item, const dpoint3 &point) {
    uint32_t box = box_of(point);
    checked_list(box, "boxarray::add_item_once").enlist(item);
    mark_filled(box);
    unpack();
    return box;
}

uint32_t boxarray::move_item(int32_t item, uint32_t old_box, const dpoint3 &point) {
    uint32_t box = box_of(point);
    // Only the low 24 bits of the old address are compared: 0x01020304 counts as 0x020304.
    if (box == (old_box & 0xFFFFFFu)) return box;
    lvector &to = checked_list(box, "boxarray::move_item");
    // Both addresses are checked before either list changes. The old box keeps its filled mark
    // even when this empties it.
    checked_list(old_box, "boxarray::move_item").remove(item);
    to.append(item);
    mark_filled(box);
    unpack();
    return box;
}

void boxarray::gather(int32_t i, int32_t j, int32_t k, bool marked) {
    lvector *list = &boxes[i][j][k];
    if (!marked) {
        found.enlist(list);
        return;
    }
    // Zero-based position with z fastest: with ny = 4 and nz = 5, box (2,3,1) gives ((1 * 4) + 2)
    // * 5 + 0 = 30.
    uint32_t &mark = gathered_[size_t(((i - 1) * ny + (j - 1)) * nz + (k - 1))];
    if (mark == gather_stamp_) return;
    mark = gather_stamp_;
    found.append(list);
}

uint32_t boxarray::find_near(const dpoint3 &point, bool clear_found) {
    uint32_t box = box_of(point);
    checked_list(box, "boxarray::find_near");
    if (clear_found && found.length() > 0) found.resize(0, -1);
    // Lists gathered by an earlier call may come round again: the marks say which, unless
    // found was changed since, when the lists are searched.
    const size_t count = size_t(nx) * size_t(ny) * size_t(nz);
    bool marked = found.length() == gathered_length_ && gathered_.size() == count;
    if (found.length() == 0) {
        if (gathered_.size() != count) gathered_.assign(count, 0);
        // A new stamp voids the old marks without rewriting them. Before the counter would wrap,
        // the marks are zeroed, and stamps restart at 1 so that 0 never matches.
        if (gather_stamp_ == UINT32_MAX) {
            std::fill(gathered_.begin(), gathered_.end(), 0);
            gather_stamp_ = 0;
        }
        ++gather_stamp_;
        marked = true;
    }
    int32_t bx = boxaddress::x_of(box), by = boxaddress::y_of(box), bz = boxaddress::z_of(box);
    // The point's own box goes first, and the loops below skip it.
    gather(bx, by, bz, marked);
    // Clamped to the grid because gather does not check its indices: bx = 1 with radius 1 and nx =
    // 10 visits 1 to 2.
    int32_t i1 = std::max(1, bx - radius), i2 = std::min(bx + radius, nx);
    int32_t j1 = std::max(1, by - radius), j2 = std::min(by + radius, ny);
    int32_t k1 = std::max(1, bz - radius), k2 = std::min(bz + radius, nz);
    for (int32_t i = i1; i <= i2; ++i)
        for (int32_t j = j1; j <= j2; ++j)
            for (int32_t k = k1; k <= k2; ++k)
                if (i != bx || j != by || k != bz) gather(i, j, k, marked);
    // After a searched call the marks are incomplete, so -1 keeps later calls searching until
    // found is emptied.
    gathered_length_ = marked ? found.length() : -1;
    return box;
}

// Replaces each item by its entry in map and drops those whose entry is zero or negative. Entries
// 3, 5, 7 mapped to 2, 0, 4 become 2, 4.
void boxarray::renumber(const lvector &map) {
    traced trace("boxarray::renumber");
    unpack();
    for (int32_t i = 1; i <= nx; ++i)
        for (int32_t j = 1; j <= ny; ++j)
            for (int32_t k = 1; k <= nz; ++k) {
                lvector &list = boxes[i][j][k];
                int32_t kept = 0;
                for (int32_t m = 1; m <= list.length(); ++m) {
                    int32_t item = list[m];
                    if (item < 1 || item > map.length())
                        index_error(item, map.length(), "boxarray::renumber");
                    // Compacting in place is sound because kept never passes m, so no unread item
                    // is overwritten.
                    if (map[item] > 0) list[++kept] = map[item];
                }
                if (kept != list.length()) list.resize(kept, -1);
            }
}

void boxarray::print(FILE *stream, const char *label) const {
    traced trace("boxarray::print");
    fprintf(stream, "%s (%d,%d,%d) DELTA=%g\n", label ? label : "", nx, ny, nz, delta);
    boxes.Print(stream, "BOXES", 6, 10);
}

void boxarray::print_boxids(FILE *stream, const char *label, const boxitemlist &list) {
    traced trace("boxarray::print_boxids");
    fputs(label ? label : "", stream);
    for (int32_t n = 1; n <= list.item_count(); ++n) {
        // Starts a row every ten entries, headed by the index of its first: 23 entries give rows
        // 1, 11 and 21.
        if ((n - 1) % 10 == 0) fprintf(stream, "\n %d|", n);
        uint32_t box = list.box(n);
        fprintf(stream, " (%d,%d,%d)", boxaddress::x_of(box), boxaddress::y_of(box),
                boxaddress::z_of(box));
    }
    fputc('\n', stream);
}
