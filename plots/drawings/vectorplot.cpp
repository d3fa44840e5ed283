/*
 * Draws a 2D vector field as arrows in two passes over the plot mesh's sample points. The first
 * pass interpolates a vector at each sample and finds the range of magnitudes; from that range, or
 * a fixed one, come the colour levels. The second pass draws the arrows that lie in the window,
 * scaled by the sample spacing and coloured by band. The two passes share scratch_points, whose
 * entries must stay in step with the sample points.
 */
#include "plots/drawings/vectorplot.h"

#include <algorithm>
#include <cmath>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/element.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotrec.h"
#include "graphics/drawing.h"
#include "plots/drawings/plotaxes.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/valuerange.h"
#include "problem/pderec.h"

namespace {

// The interrupt test runs once per this many samples, first at sample 4096.
constexpr int32_t samples_between_polls = 4096;
constexpr double head_fraction = 0.333;

// The edges count as inside; a NaN coordinate fails the comparisons and is outside.
bool in_window(const rangeinfo &window, const dpoint3 &p) {
    return p.x >= window.xmin && p.x <= window.xmax && p.y >= window.ymin && p.y <= window.ymax;
}

} // namespace

namespace plot {

void vector_plot(plotrec &record, const rangeinfo &window, const valuerange &range,
                 const dpointvector &vectors, dvector &levels, int32_t count) {
    traced trace("plot::vector_plot");
    // Arrows are interpolated from the plot mesh's own nodal vectors.
    pderec *problem = dynamic_cast<pderec *>(record.owner);
    plotbase *spec = problem ? problem->plot_bases.at(record.mesh_index) : nullptr;
    if (!spec) Thrower::internal_error("Plot Without Plot Mesh");
    plotbasestate &base = state_of(*spec);
    drawing &picture = record.drawing;
    dpointvector &samples = state_of(record).scratch_points;
    samples.resize(0, base.sample_points.length());
    // The largest magnitude starts just above zero, so the division by it stays defined for a
    // field that is zero everywhere.
    double smallest = 1e300, largest = 1e-300;
    // Without a mesh, or with fewer vectors than nodes, no samples are taken: the axes, boundary
    // and legend are still drawn, but no arrows.
    if (base.pmesh && vectors.length() >= base.pmesh->NODES) {
        plotmesh &mesh = *base.pmesh;
        trvnTLS *tls = trvnTLS::current();
        if (!tls) Thrower::internal_error("No Evaluator On This Thread");
        element &e = tls->elements[0];
        locator &at = tls->locators[0];
        e.set_basis(mesh.basis);
        at.set_element(e);
        const int32_t sample_count =
            std::min(base.sample_points.length(), base.sample_cells.length());
        for (int32_t i = 1; i <= sample_count; ++i) {
            if (i % samples_between_polls == 0) mesh.test_interrupt();
            const int32_t cell = base.sample_cells[i];
            dpoint v{0, 0};
            if (cell >= 1 && cell <= mesh.NCELLS && mesh.cell_live(cell)) {
                // The cell must be loaded before the locator searches it, because both work on the
                // same element.
                mesh.load_cell(e, cell);
                at.locate_xy(base.sample_points[i].x, base.sample_points[i].y);
                v = at.interpolate_vector(vectors);
            }
            // A sample without a live cell still gets an entry, a zero vector, to keep index i
            // aligned with sample_points; the second pass skips it as having no magnitude.
            samples.append(v);
            const double m = std::sqrt(v.x * v.x + v.y * v.y);
            smallest = std::min(smallest, m);
            largest = std::max(largest, m);
        }
    }
    if (record.fixed_range) {
        smallest = range.low;
        largest = range.high;
    }
    // At most 99 % of the largest magnitude, so that a uniform field still has a range.
    const double low = std::min(smallest, largest - std::max(0.01 * largest, largest - smallest));
    // The colour levels, from low to the largest magnitude.
    const int32_t colours = drawing::tick_values(low, largest, count, levels, true, false);
    double step = levels.length() >= 2 ? levels[2] - levels[1] : 1e-5 * levels[1];
    // A single level of value 0 has no step of its own: the colours must stay finite.
    if (!(std::fabs(step) > 0) || !std::isfinite(step)) step = 1;
    step = std::fabs(step);
    picture.select_list(drawing::grid_list);
    set_axes(picture, window, record.log_axes & 3, !spec->zoom,
             base.axlabel.length > 0 ? base.axlabel.text : nullptr,
             base.aylabel.length > 0 ? base.aylabel.text : nullptr);
    rangeinfo clip;
    clip.xmin = picture.window_range.xmin;
    clip.ymin = picture.window_range.ymin;
    clip.xmax = picture.window_range.xmax;
    clip.ymax = picture.window_range.ymax;
    // Arrows near the edge can reach past the window, so the clip stays on through the boundary
    // and is lifted before the legend.
    picture.clip_range(clip);
    // Arrows at most twice the sample spacing (once when normalized), corrected for the window's
    // aspect.
    const double length = std::min(base.vxspace, base.vyspace) * (record.norm ? 1 : 2);
    const double sx = picture.span_x, sy = picture.span_y;
    // With spans 4 by 2, ky is 0.5 and kx is 1: under zoom an arrow along x gets q = 2 and one
    // along y gets q = 1.
    const double ky = std::min(1.0, sy / sx), kx = std::min(1.0, sx / sy);
    for (int32_t i = 1; i <= samples.length(); ++i) {
        const dpoint3 &point = base.sample_points[i];
        if (!in_window(window, point)) continue;
        const dpoint v = samples[i];
        const double m = std::sqrt(v.x * v.x + v.y * v.y);
        if (record.fixed_range && (m < low || m > largest)) continue;
        if (!(m > 0) || m < low) continue;
        // A magnitude on a level belongs to the band it starts, also when the level steps
        // carry rounding (a uniform field's arrows take the last colour).
        const double position = std::floor((m - low) / step + 1e-9) + 1;
        // With low 2 and step 2, a magnitude of 6 falls in band 3. The clamp keeps the top value
        // within the last colour.
        const int32_t k = int32_t(std::clamp(position, 1.0, double(std::max(colours, 1))));
        picture.set_contour_color(k, colours);
        double q = 1;
        if (spec->zoom) q = m / std::sqrt((ky * v.x) * (ky * v.x) + (kx * v.y) * (kx * v.y));
        // Without NORM the length is proportional to the magnitude: with spacing 0.1 and a largest
        // of 10, a magnitude of 5 gives 0.2 * 5 / 10 = 0.1, before q.
        const double scale = q * length / (record.norm ? m : largest);
        const double a = scale * v.x, b = scale * v.y;
        const dpoint p{point.x, point.y};
        // Without tips the line is centred on the sample point, half its length to each side.
        if (record.notips)
            picture.line(p.x - a / 2, p.y - b / 2, p.x + a / 2, p.y + b / 2);
        else
            picture.arrow(p, a, b, head_fraction);
    }
    base.show_boundary(picture);
    picture.unclip();
    picture.select_list(drawing::label_list);
    picture.legend_bands(levels, true, false, low, largest, record.labels, 0);
}

} // namespace plot
