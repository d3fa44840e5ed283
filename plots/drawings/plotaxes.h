#pragma once
#include <cstdint>

#include "baselib/geometry/rangeinfo.h"

class bstring;
class drawing;
struct viewpoint;

namespace plot {

// The picture's scale over the range widened by 5 % at each end (log flags: 1 x, 2 y; equal
// scales when asked), then its frame and axes with the two labels (either may be null).
void set_axes(drawing &picture, const rangeinfo &range, int32_t log_flags, bool equal,
              const char *x_label, const char *y_label);

// The label of a 3D view, "viewpoint(x,y,elevation)": the eye's x and y and its elevation
// above the x-y plane in degrees, each as the number formatting writes 4 digits.
void viewpoint_label(bstring &out, const viewpoint &view);

} // namespace plot
