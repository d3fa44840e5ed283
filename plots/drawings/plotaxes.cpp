#include "plots/drawings/plotaxes.h"

#include "baselib/runtime/tbtable.h"
#include "graphics/drawing.h"

namespace plot {

void set_axes(drawing &picture, const rangeinfo &range, int32_t log_flags, bool equal,
              const char *x_label, const char *y_label) {
    traced trace("plot::set_axes");
    picture.set_scale_margin(range, log_flags, equal);
    picture.draw_axes(x_label, y_label);
}

} // namespace plot
