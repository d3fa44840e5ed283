/*
 * Passes the picture calls of a domain or mesh on to the plot functions. The status calls first
 * look for the problem that the domain or mesh belongs to, because the doplot functions draw into
 * that problem's status pane.
 */
#include "plots/drawings/plotdomainviews.h"

#include "domain/records/domain.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/meshdrawing.h"
#include "plots/drawings/plotaxes.h"
#include "plots/drawings/plotviews3d.h"

void plot_domainviews::status_domain(const domain &shown, const char *caption,
                                     const dpoint3 *point) {
    if (shown.problem) doplot::status_domain(*shown.problem, shown, caption, point);
}

void plot_domainviews::status_mesh(const coremesh &mesh, int32_t mode, const char *caption,
                                   int32_t region, int32_t layer, int32_t count, int32_t index) {
    const auto *own = dynamic_cast<const compmesh *>(&mesh);
    pderec *problem = own ? own->problem : nullptr;
    // A compmesh without a problem of its own borrows its domain's. A mesh of another class fails
    // the cast above, so problem stays null and the call ends quietly.
    if (!problem && own && own->owner_domain) problem = own->owner_domain->problem;
    if (problem) doplot::status_mesh(*problem, mesh, mode, caption, region, layer, count, index);
}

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
