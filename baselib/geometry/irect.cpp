/*
 * Grows a pixel rectangle to take in points or other rectangles, prints it, and hands segment
 * clipping to the clipsegment template.
 */
#include "baselib/geometry/irect.h"

#include "baselib/geometry/clipsegment.h"

irect &irect::include(const irect &other) {
    if (other.xmin < xmin) xmin = other.xmin;
    if (other.ymin < ymin) ymin = other.ymin;
    if (other.xmax > xmax) xmax = other.xmax;
    if (other.ymax > ymax) ymax = other.ymax;
    return *this;
}

irect &irect::include(const lpoint &p) {
    // Each bound is tested on its own, so reversed bounds 10 and -10 given 5 both become 5.
    if (p.x < xmin) xmin = p.x;
    if (p.y < ymin) ymin = p.y;
    if (p.x > xmax) xmax = p.x;
    if (p.y > ymax) ymax = p.y;
    return *this;
}

void irect::print(FILE *file, const char *label) const {
    std::fprintf(file, "%s (%d,%d)(%d,%d)\n", label, xmin, ymin, xmax, ymax);
}

int32_t irect::clip_segment(lpoint &out1, lpoint &out2, const lpoint &a, const lpoint &b) const {
    return clipsegment::clip<int64_t>(out1, out2, a, b, xmin, ymin, xmax, ymax);
}
