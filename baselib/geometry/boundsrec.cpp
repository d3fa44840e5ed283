/*
 * Grows bounding boxes point by point and derives the coordinate tolerances from the size reached.
 * A point outside the box widens BOX, then the extents and gridrange are recomputed, and only then
 * the fuzz, which is scaled from gridrange. A point inside returns early and leaves the tolerances
 * as they were. The 2-D path also hands the fuzz on to the grid locks, while the 3-D path
 * refreshes the centre.
 */
#include "baselib/geometry/boundsrec.h"

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/tbtable.h"

namespace {

void make_empty(dbox &box) {
    box.min = {BIG, BIG, BIG};
    box.max = {-BIG, -BIG, -BIG};
}

// Moves the fuzz by whole decades into [R * 1e-7, R * 1e-6], keeping its mantissa, then
// holds it at fuzzmin. A fuzz that is not positive starts from 1e-6: a negative one would
// only grow more negative in the first loop and never leave it.
void fuzz_from_range(boundsrec &b) {
    double range = b.gridrange;
    if (range > 0) {
        // With a range of 50 and a fuzz of 0, g starts at 1e-6, is below 5e-6 and becomes 1e-5,
        // which is under 5e-5 and stays.
        double g = b.fuzz > 0 ? b.fuzz : 1e-6;
        while (g < range * 1e-7)
            g *= 10;
        while (g > range * 1e-6)
            g /= 10;
        b.fuzz = g;
    }
    // This also runs when the range is 0, and it may lift the fuzz above the decade window.
    if (b.fuzzmin > b.fuzz) b.fuzz = b.fuzzmin;
}

double grid_lock_for(double requested, double fallback) {
    return requested > 0 ? requested : fallback;
}

} // namespace

// ---- dbox ----

void dbox::include_point(const dpoint3 &p) {
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.z < min.z) min.z = p.z;
    // Tested apart from the minimum, not as an else: the first point in an empty box has to set
    // both.
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
    if (p.z > max.z) max.z = p.z;
}

void dbox::include_point2(const dpoint &p) {
    if (p.x < min.x) min.x = p.x;
    if (p.y < min.y) min.y = p.y;
    if (p.x > max.x) max.x = p.x;
    if (p.y > max.y) max.y = p.y;
}

void dbox::include_box(const dbox &b) {
    // b must hold at least one point, since the inverted corners of an empty box would stretch
    // this one to 1e300 both ways.
    include_point(b.min);
    include_point(b.max);
}

void dbox::print(FILE *file, const char *label) const {
    double low[3] = {min.x, min.y, min.z};
    double high[3] = {max.x, max.y, max.z};
    print_corners(file, label, low, high, 3);
}

// ---- boundsrec ----

void boundsrec::reset() {
    make_empty(BOX);
    make_empty(viewbox);
    RANGE = {};
    REF = {};
    axisgridlock = {};
    axisgridlock_set = {};
    shortseg = BIG;
    fuzzratio = 0;
    fuzz = 0;
    fuzzmin = 0;
    afuzz = 0.001;
    quantum = 0;
    gridrange = 0;
    gridlock = 0;
    gridlock_set = 0;
}

// The tolerances keep their old values; a later check_bounds refreshes them only for a point
// outside the new limits.
void boundsrec::set_box2(double xmin, double ymin, double xmax, double ymax) {
    BOX.min.x = xmin;
    BOX.min.y = ymin;
    BOX.max.x = xmax;
    BOX.max.y = ymax;
}

void boundsrec::print(FILE *file, const char *label) const {
    std::fprintf(file, " %s BOUNDSREC\n", label);
    BOX.print(file, "BOX");
    RANGE.print(file, "RANGE", "\n", 12);
    REF.print(file, "REF", "\n", 12);
    std::fprintf(file,
                 "shortseg=%g,fuzzratio=%g,fuzz=%g,afuzz=%g,quantum=%g,gridrange=%g,gridlock=%g\n",
                 shortseg, fuzzratio, fuzz, afuzz, quantum, gridrange, gridlock);
}

// ---- Widening ----

void check_bounds(boundsrec &b, double x, double y) {
    traced trace("check_bounds");
    if (b.BOX.min.x <= x && x <= b.BOX.max.x && b.BOX.min.y <= y && y <= b.BOX.max.y) return;
    b.BOX.include_point2({x, y});
    // A lone first point gives extents of 0; the fuzz is then not scaled, only held at fuzzmin.
    b.RANGE.x = b.BOX.max.x - b.BOX.min.x;
    b.RANGE.y = b.BOX.max.y - b.BOX.min.y;
    b.gridrange = b.RANGE.y > b.RANGE.x ? b.RANGE.y : b.RANGE.x;
    // The tolerances follow the new range.
    fuzz_from_range(b);
    b.afuzz = 0.001;
    // The order matters: gridlock falls back on the fresh fuzz and each axis on the fresh
    // gridlock.
    b.gridlock = grid_lock_for(b.gridlock_set, b.fuzz);
    b.axisgridlock.x = grid_lock_for(b.axisgridlock_set.x, b.gridlock);
    b.axisgridlock.y = grid_lock_for(b.axisgridlock_set.y, b.gridlock);
    b.axisgridlock.z = grid_lock_for(b.axisgridlock_set.z, b.gridlock);
}

void check_bounds(boundsrec &b, const rangeinfo &range) {
    traced trace("check_bounds");
    check_bounds(b, range.xmin, range.ymin);
    check_bounds(b, range.xmax, range.ymax);
}

void check_bounds(boundsrec &b, double x, double y, double z) {
    traced trace("check_bounds");
    if (b.BOX.contains(x, y, z)) return;
    b.BOX.include_point({x, y, z});
    adjust_bounds(b);
    fuzz_from_range(b);
    b.afuzz = 1e-6;
}

void check_bounds(boundsrec &b, const dpoint3 &p) {
    check_bounds(b, p.x, p.y, p.z);
}

void check_bounds(boundsrec &b, const dbox &box) {
    traced trace("check_bounds");
    check_bounds(b, box.min);
    check_bounds(b, box.max);
}

void adjust_bounds(boundsrec &b) {
    traced trace("adjust_bounds");
    dpoint3 &r = b.RANGE;
    r = {b.BOX.max.x - b.BOX.min.x, b.BOX.max.y - b.BOX.min.y, b.BOX.max.z - b.BOX.min.z};
    double largest = r.x;
    if (r.y > largest) largest = r.y;
    if (r.z > largest) largest = r.z;
    // Extents of 10, 4 and 0 give a gridrange of 10 and a RANGE of 10, 4 and 0.01. For a single
    // point the largest extent is 0, so RANGE stays 0.
    b.gridrange = largest;
    // A flat extent would make divisions by the range blow up downstream.
    if (r.x == 0) r.x = 0.001 * largest;
    if (r.y == 0) r.y = 0.001 * largest;
    if (r.z == 0) r.z = 0.001 * largest;
    b.REF = {(b.BOX.min.x + b.BOX.max.x) * 0.5, (b.BOX.min.y + b.BOX.max.y) * 0.5,
             (b.BOX.min.z + b.BOX.max.z) * 0.5};
}
