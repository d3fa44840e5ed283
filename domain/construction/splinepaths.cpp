// SPLINE paths: the points of a path become a chain of cubic spline segments through them,
// parameterised by arc length along the fitted curve.

#include <cmath>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "domain/construction/domainrun.h"
#include "domain/records/domain.h"

namespace {

// Passes of fitting and measuring before the lengths are taken as they stand.
constexpr int32_t fit_passes = 10;
// Steps of the chord sum that measures one interval of the fitted curve.
constexpr int32_t measure_steps = 40;

// The running length of the curve (x(s), y(s)) fitted through the knots, measured by chords
// interval by interval.
void measure(dvector &lengths, const dvector &x, const dvector &mx, const dvector &y,
             const dvector &my, const dvector &knots) {
    const int32_t n = knots.length();
    lengths.resize(n, n);
    lengths[1] = 0;
    int32_t hint_x = 0, hint_y = 0;
    for (int32_t k = 2; k <= n; ++k) {
        const double from = knots[k - 1], step = (knots[k] - knots[k - 1]) / measure_steps;
        double px = x.spline_value(from, mx, knots, &hint_x);
        double py = y.spline_value(from, my, knots, &hint_y);
        double total = lengths[k - 1];
        for (int32_t i = 1; i <= measure_steps; ++i) {
            double s = i == measure_steps ? knots[k] : from + i * step;
            double qx = x.spline_value(s, mx, knots, &hint_x);
            double qy = y.spline_value(s, my, knots, &hint_y);
            total += std::sqrt((qx - px) * (qx - px) + (qy - py) * (qy - py));
            px = qx;
            py = qy;
        }
        lengths[k] = total;
    }
}

} // namespace

void domain::make_spline_edges(const lvector &path_joints, const lvector &path_edges) {
    traced trace("domain::make_spline_edges");
    const int32_t n = path_joints.length();
    if (n < 2) return;
    dvector x, y;
    x.create(n, n);
    y.create(n, n);
    for (int32_t k = 1; k <= n; ++k) {
        const jointrec &j = joints[path_joints[k]];
        x[k] = j.position.x;
        y[k] = j.position.y;
        if (k > 1 && k < n) joints[path_joints[k]].kind = jointkind::spline;
    }
    // The parameter of each joint: the chord length from the start.
    dvector s;
    s.create(n, n);
    s[1] = 0;
    for (int32_t k = 2; k <= n; ++k)
        s[k] = s[k - 1] + std::sqrt((x[k] - x[k - 1]) * (x[k] - x[k - 1]) +
                                    (y[k] - y[k - 1]) * (y[k] - y[k - 1]));
    // Fit by the lengths, measure the fit, and fit again by what was measured until the
    // total settles.
    dvector mx, my, measured;
    for (int32_t pass = 1; pass <= fit_passes; ++pass) {
        x.spline_setup(mx, s);
        y.spline_setup(my, s);
        measure(measured, x, mx, y, my, s);
        const double total = s[n];
        s.assign(measured);
        if (std::fabs(total - s[n]) <= 1e-6 * total) break;
        if (pass == fit_passes) host().pause_quit("Build_Spline Can't Converge on Length", true);
    }
    for (int32_t k = 1; k < n && k <= path_edges.length(); ++k) {
        edgerec &e = edge_list[path_edges[k]];
        e.shape = edgeshape::cubic;
        e.flags |= edgeflag::curved;
        e.length = s[k + 1] - s[k];
        e.spline.set({x[k], y[k]}, {x[k + 1], y[k + 1]}, {mx[k], my[k]}, {mx[k + 1], my[k + 1]},
                     e.length);
        edges::bound_edge(e, joints, bounds);
    }
}
