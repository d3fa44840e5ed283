/*
 * Instantiates the vector of 16-bit points and defines how a rectangle grows and prints.
 */
#include "baselib/containers/npointvector.h"

#include <algorithm>

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<npointvector_traits>;

// Bounds only move outward. A default rectangle already covers (0,0), so growing from one keeps
// the origin inside.
nrect &nrect::include(const nrect &r) {
    xmin = std::min(xmin, r.xmin);
    ymin = std::min(ymin, r.ymin);
    xmax = std::max(xmax, r.xmax);
    ymax = std::max(ymax, r.ymax);
    return *this;
}

nrect &nrect::include(const npoint &p) {
    return include(nrect{p.x, p.y, p.x, p.y});
}

void nrect::print(FILE *stream, const char *label) const {
    fprintf(stream, "%s (%d,%d)(%d,%d)\n", label ? label : "", xmin, ymin, xmax, ymax);
}
