/*
 * Grows a 2-D range to take in points or other ranges, clips segments to it in double precision
 * through the shared clipping template, and prints it as two corners.
 */
#include "baselib/geometry/rangeinfo.h"

#include "baselib/text/bstring.h"
#include "baselib/geometry/clipsegment.h"

// A NaN coordinate fails both of its comparisons and leaves the limits alone. A default range is
// all zeros, so including (3,4) gives 0..3 by 0..4, not the point alone.
void rangeinfo::include(const dpoint &p) {
    if (p.x < xmin) xmin = p.x;
    if (p.y < ymin) ymin = p.y;
    if (p.x > xmax) xmax = p.x;
    if (p.y > ymax) ymax = p.y;
}

void rangeinfo::include(const rangeinfo &other) {
    if (other.xmin < xmin) xmin = other.xmin;
    if (other.ymin < ymin) ymin = other.ymin;
    if (other.xmax > xmax) xmax = other.xmax;
    if (other.ymax > ymax) ymax = other.ymax;
}

int32_t rangeinfo::clip_segment(dpoint &q1, dpoint &q2, const dpoint &p1, const dpoint &p2) const {
    return clipsegment::clip<double>(q1, q2, p1, p2, xmin, ymin, xmax, ymax);
}

void print_corners(FILE *file, const char *label, const double *low, const double *high,
                   int32_t count) {
    bstring number;
    std::fprintf(file, "%s (", label);
    for (int32_t corner = 0; corner < 2; ++corner) {
        const double *values = corner == 0 ? low : high;
        for (int32_t i = 0; i < count; ++i) {
            number.from_double(values[i]);
            // The brackets close with the last number of each corner, so count must be at least 1.
            const char *separator = i + 1 < count ? "," : (corner == 0 ? ") (" : ")\n");
            std::fprintf(file, "%s%s", number.text, separator);
        }
    }
}

void rangeinfo::print(FILE *file, const char *label) const {
    double low[2] = {xmin, ymin};
    double high[2] = {xmax, ymax};
    print_corners(file, label, low, high, 2);
}
