#include "plots/drawings/plotdomainviews.h"

#include "plots/drawings/meshdrawing.h"
#include "plots/drawings/plotaxes.h"

void plot_domainviews::status_domain(const domain &, const char *, const dpoint3 *) {}

void plot_domainviews::status_mesh(const coremesh &, int32_t, const char *, int32_t, int32_t,
                                   int32_t, int32_t) {}

void plot_domainviews::set_axes(drawing &picture, const rangeinfo &range, int32_t log_flags,
                                bool equal, const char *x_label, const char *y_label) {
    plot::set_axes(picture, range, log_flags, equal, x_label, y_label);
}

void plot_domainviews::show_domain(const domain &shown, drawing &picture, const rangeinfo &range,
                                   int32_t colour, int32_t force) {
    plot::show_domain(shown, picture, range, colour, force != 0);
}

void plot_domainviews::show_region(const domain &shown, drawing &picture, int32_t region) {
    plot::show_region(shown, picture, region);
}
