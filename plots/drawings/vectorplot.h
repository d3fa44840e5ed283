#pragma once
#include <cstdint>

#include "baselib/geometry/rangeinfo.h"

class dpointvector;
class dvector;
class plotrec;
struct valuerange;

namespace plot {

// The vector plot of a 2D field: one arrow per sample point of the record's plot mesh that
// lies in the window, interpolated from the nodal vectors (one per plot node) and coloured by
// its magnitude among about `count` levels, which replace the level list. The largest arrow
// is twice the smaller sample spacing long; with NORM every arrow is one spacing long. With
// FIXED RANGE the magnitudes outside the value range's levels draw nothing; zero vectors never
// draw. Then the outline of the plot mesh and a band legend of the magnitudes.
void vector_plot(plotrec &record, const rangeinfo &window, const valuerange &range,
                 const dpointvector &vectors, dvector &levels, int32_t count);

} // namespace plot
