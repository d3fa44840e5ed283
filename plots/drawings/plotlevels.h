#pragma once
#include <cstdint>

class plotrec;
struct valuerange;

namespace plot {

// The levels' range of a contour, surface or elevation plot made ready for its levels, and
// the number of levels to draw. With FIXED the range and the count stay as given. Otherwise
// the range takes in the data; a range narrower than 1e-4 of its largest magnitude m is
// centred on its middle with half-width 5e-5 m and the count becomes
// int(count * width * 10000 / m) + 2; a logarithmic value axis reaches at most the record's
// decades below its top.
int32_t adjust_levels(const plotrec &record, valuerange &range, int32_t count);

} // namespace plot
