#pragma once
#include <cstdint>

#include "domain/views/domainviews.h"

// The pictures of a domain and its mesh while a run builds them, drawn by the plot floor:
// outlines of the domain and of single regions and the axes of a picture. Run control hands
// one to the domain in place of the quiet views. The status-pane views of the domain and of a
// mesh being generated go to the run that owns the domain or mesh (doplot::status_domain and
// doplot::status_mesh); a domain or mesh of no run shows nothing.
class plot_domainviews : public domainviews {
public:
    void status_domain(const domain &shown, const char *caption, const dpoint3 *point) override;
    void status_mesh(const coremesh &mesh, int32_t mode, const char *caption, int32_t region,
                     int32_t layer, int32_t count, int32_t index) override;
    // plot::set_axes.
    void set_axes(drawing &picture, const rangeinfo &range, int32_t log_flags, bool equal,
                  const char *x_label, const char *y_label) override;
    // plot::show_domain: the fourth argument is the colour (0 black, negative one colour per
    // region), the fifth forces edges not drawn in domain views when not 0.
    void show_domain(const domain &shown, drawing &picture, const rangeinfo &range, int32_t colour,
                     int32_t force) override;
    // plot::show_region.
    void show_region(const domain &shown, drawing &picture, int32_t region) override;
};
