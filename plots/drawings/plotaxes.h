#pragma once
#include <cstdint>

#include "baselib/geometry/rangeinfo.h"

class drawing;

namespace plot {

// The picture's scale over the range widened by 5 % at each end (log flags: 1 x, 2 y; equal
// scales when asked), then its frame and axes with the two labels (either may be null).
void set_axes(drawing &picture, const rangeinfo &range, int32_t log_flags, bool equal,
              const char *x_label, const char *y_label);

} // namespace plot
