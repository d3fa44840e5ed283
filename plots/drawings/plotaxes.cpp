#include "plots/drawings/plotaxes.h"

#include <algorithm>
#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"
#include "graphics/drawing.h"
#include "graphics/viewpoint.h"

namespace {

// A number with 4 significant digits, without the blank that stands for a plus sign.
void append_value(bstring &out, double value) {
    bstring text;
    format_number(text, value, 4, false, false);
    out.append(text.text && text.text[0] == ' ' ? text.text + 1 : text.text);
}

} // namespace

namespace plot {

void set_axes(drawing &picture, const rangeinfo &range, int32_t log_flags, bool equal,
              const char *x_label, const char *y_label) {
    traced trace("plot::set_axes");
    picture.set_scale_margin(range, log_flags, equal);
    picture.draw_axes(x_label, y_label);
}

void viewpoint_label(bstring &out, const viewpoint &view) {
    // A turn leaves rounding dust (5e-16) where a coordinate is 0: a coordinate far below the
    // viewpoint's distance is shown as 0.
    const double distance =
        std::max({std::fabs(view.x), std::fabs(view.y), std::fabs(view.z), 1e-300});
    auto clean = [distance](double v) { return std::fabs(v) < 1e-9 * distance ? 0.0 : v; };
    out.assign("viewpoint(");
    append_value(out, clean(view.x));
    out.append(",");
    append_value(out, clean(view.y));
    out.append(",");
    append_value(out, 90 - view.polar * 180 / M_PI);
    out.append(")");
}

} // namespace plot
