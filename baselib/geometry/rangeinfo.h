#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/dpoint.h"

// A 2-D coordinate range of the plot and drawing code. The first four numbers are the range;
// the drawing code keeps the width, height and centre of the displayed range in the last four,
// which the operations here neither read nor change.
struct rangeinfo {
    double xmin = 0;
    double ymin = 0;
    double xmax = 0;
    double ymax = 0;
    double xsize = 0;
    double ysize = 0;
    double xcentre = 0;
    double ycentre = 0;

    // Bounds included.
    bool contains(const dpoint &p) const { return contains(p.x, p.y); }
    bool contains(double x, double y) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax;
    }
    // Widen the range to include a point or another range.
    void include(const dpoint &p);
    void include(const rangeinfo &other);
    // The segment p1-p2 clipped to the range, in q1 and q2: 0 when it lies inside, bit 1 when
    // the first end was moved, bit 2 when the second end was, 4 when it lies outside.
    int32_t clip_segment(dpoint &q1, dpoint &q2, const dpoint &p1, const dpoint &p2) const;
    // "label (xmin,ymin) (xmax,ymax)", numbers by the string's number format.
    void print(FILE *file, const char *label) const;
};

// "label (l1,l2..) (h1,h2..)" and a newline: the two corners of an extent of count
// coordinates, each number by the string's number format.
void print_corners(FILE *file, const char *label, const double *low, const double *high,
                   int32_t count);
