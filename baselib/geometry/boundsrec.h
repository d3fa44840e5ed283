#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/dpoint.h"
#include "baselib/geometry/rangeinfo.h"

// Extents of domains, meshes and plots: the 3-D box `dbox`, and `boundsrec`, which adds the
// centre and the coordinate tolerances that follow from the size.

// An axis-aligned box. Empty means min = (1e300, 1e300, 1e300), max = -min, so that the first
// point included sets both corners.
struct dbox {
    dpoint3 min;
    dpoint3 max;

    // Bounds included.
    bool contains(const dpoint3 &p) const { return contains(p.x, p.y, p.z); }
    bool contains(double x, double y, double z) const {
        return min.x <= x && x <= max.x && min.y <= y && y <= max.y && min.z <= z && z <= max.z;
    }
    void include_point(const dpoint3 &p);
    // x and y only; the z limits are left alone.
    void include_point2(const dpoint &p);
    void include_box(const dbox &b);
    // "label (x,y,z) (x,y,z)", numbers by the string's number format.
    void print(FILE *file, const char *label) const;
};

// The extents of a domain, mesh or plot with its tolerances. fuzz, the tolerance within which
// two coordinates count as one, keeps its decimal mantissa and moves by whole decades into
// [1e-7, 1e-6] times gridrange as points widen the box. fuzzratio, quantum, shortseg and the
// requested grid locks belong to the owner. Copied whole.
struct boundsrec {
    dbox BOX;                 // the bounding box
    dbox viewbox;             // a second box that the drawing code sets for 3-D views
    dpoint3 RANGE;            // extent of BOX per axis
    dpoint3 REF;              // centre of BOX
    dpoint3 axisgridlock;     // grid lock per axis in effect
    dpoint3 axisgridlock_set; // grid lock per axis asked for by the owner; 0 for none
    double shortseg = 0;      // the shortest segment length
    double fuzzratio = 0;
    double fuzz = 0;    // the coordinate tolerance
    double fuzzmin = 0; // a lower limit for fuzz
    double afuzz = 0;
    double quantum = 0;
    double gridrange = 0; // the largest extent of BOX
    double gridlock = 0;
    double gridlock_set = 0; // a grid lock asked for by the owner; 0 for none

    boundsrec() { reset(); }

    // Empty boxes, shortseg 1e300, afuzz 0.001, everything else 0.
    void reset();
    // The x and y limits of BOX; nothing else changes.
    void set_box2(double xmin, double ymin, double xmax, double ymax);
    void print(FILE *file, const char *label) const;
};

// Widening by 2-D points: a point outside BOX widens it in x and y, sets RANGE.x, RANGE.y and
// gridrange, the fuzz, afuzz 0.001 and the grid locks. A point inside changes nothing.
void check_bounds(boundsrec &bounds, double x, double y);
// The 2-D update with the lower and then the upper corner of the range.
void check_bounds(boundsrec &bounds, const rangeinfo &range);
// Widening by 3-D points: a point outside BOX widens it, recomputes RANGE, gridrange and REF,
// the fuzz, and sets afuzz to 1e-6; the grid locks are left alone.
void check_bounds(boundsrec &bounds, double x, double y, double z);
void check_bounds(boundsrec &bounds, const dpoint3 &p);
// The 3-D update with min, then with max.
void check_bounds(boundsrec &bounds, const dbox &box);
// RANGE, gridrange and REF from BOX; an extent of exactly 0 becomes 0.001 * gridrange.
void adjust_bounds(boundsrec &bounds);
