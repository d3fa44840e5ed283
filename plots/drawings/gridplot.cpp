#include "plots/drawings/gridplot.h"

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/records/plotrec.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"
#include "plots/drawings/plotaxes.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/valuerange.h"
#include "problem/pderec.h"

namespace {

constexpr int32_t cells_between_polls = 4096;

// The ring of a triangle's outline by the basis order: node positions in the cell's node
// list around sides 1, 2 and 3 (side k runs between the vertices other than vertex k), back
// to the first; points order * (k - 1) to order * k (from 0) are side k.
constexpr int32_t ring1[4] = {2, 3, 1, 2};
constexpr int32_t ring2[7] = {2, 4, 3, 5, 1, 6, 2};
constexpr int32_t ring3[10] = {2, 4, 7, 3, 5, 8, 1, 6, 9, 2};

// The neighbour across a side, through a material-interface link too; 0 for none.
int32_t neighbour(const plotmesh &mesh, int32_t cell, int32_t side) {
    const int32_t n = mesh.NABOR(cell, side);
    const int32_t other = n < 0 ? -n : n;
    if (other < 1 || other > mesh.NCELLS || !mesh.cell_live(other)) return 0;
    return other;
}

// Whether a side shows with NOLINES: it lies on the boundary of the plot mesh, or between
// regions (when cells are told apart by region) or between materials.
bool interface_side(const plotmesh &mesh, int32_t cell, int32_t side, bool by_region) {
    const int32_t other = neighbour(mesh, cell, side);
    if (other == 0) return true;
    if (by_region && mesh.CELLREG[other] != mesh.CELLREG[cell]) return true;
    return mesh.CELLMAT[other] != mesh.CELLMAT[cell];
}

} // namespace

namespace plot {

void grid_plot(plotrec &record, const rangeinfo &window, const dvector &x, const dvector &y,
               const valuerange &x_range, const valuerange &y_range) {
    traced trace("plot::grid_plot");
    pderec *problem = dynamic_cast<pderec *>(record.owner);
    plotbase *spec = problem ? problem->plot_bases.at(record.mesh_index) : nullptr;
    if (!spec) Thrower::internal_error("Plot Without Plot Mesh");
    plotbasestate &base = state_of(*spec);
    drawing &picture = record.drawing;
    picture.set_style(&problem->styles[0]);
    // Unless zoomed or framed, the window spans the grid's coordinate ranges.
    rangeinfo shown = window;
    if (!spec->zoom && !spec->framed) {
        shown.xmin = x_range.minimum;
        shown.ymin = y_range.minimum;
        shown.xmax = x_range.maximum;
        shown.ymax = y_range.maximum;
    }
    base.keepbox = shown;
    // Only the texts: no levels, no marks.
    picture.select_list(drawing::label_list);
    dvector no_levels;
    picture.legend_letters(no_levels, false, false, 0, 0, record.labels, 0);
    picture.select_list(drawing::grid_list);
    set_axes(picture, shown, record.log_axes & 3, !spec->zoom,
             base.axlabel.length > 0 ? base.axlabel.text : nullptr,
             base.aylabel.length > 0 ? base.aylabel.text : nullptr);
    picture.clip_range_log(shown);
    if (!base.pmesh) {
        picture.unclip();
        return;
    }
    const plotmesh &mesh = *base.pmesh;
    const int32_t order = basisfun::basis_order[mesh.basis];
    const int32_t *ring = order == 1 ? ring1 : order == 2 ? ring2 : order == 3 ? ring3 : nullptr;
    const int32_t ring_length = 3 * order + 1;
    if (mesh.dimension != 2 || !ring || mesh.nodes_per_cell < 3 * order ||
        x.length() < mesh.NODES || y.length() < mesh.NODES) {
        picture.unclip();
        return;
    }
    const bool by_region = spec->paint_regions != 0;
    const plotstyle &style = picture.look();
    const uint8_t black = picture.color_index(palette_color::black);
    dpointvector outline, shown_outline;
    auto cell_outline = [&](int32_t c) {
        outline.resize(0, ring_length);
        for (int32_t k = 0; k < ring_length; ++k) {
            const int32_t node = mesh.NODIX(c, ring[k]);
            outline.append(dpoint{x[node], y[node]});
        }
        picture.log_points(shown_outline, outline);
    };
    // All fills first, so that no fill covers the lines of a cell drawn before it.
    if (record.paint) {
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            if (c % cells_between_polls == 0) base.pmesh->test_interrupt();
            if (!mesh.cell_live(c)) continue;
            cell_outline(c);
            const int32_t fill = by_region
                                     ? style.contour_color(mesh.CELLREG[c], mesh.region_count)
                                     : style.contour_color(mesh.CELLMAT[c], mesh.material_count);
            picture.set_color(uint8_t(fill));
            picture.polyfill(shown_outline);
        }
    }
    picture.set_color(black);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        if (c % cells_between_polls == 0) base.pmesh->test_interrupt();
        if (!mesh.cell_live(c)) continue;
        cell_outline(c);
        if (record.nolines) {
            for (int32_t k = 1; k <= 3; ++k)
                if (interface_side(mesh, c, k, by_region))
                    picture.polyline_range(shown_outline, order * (k - 1) + 1, order + 1);
        } else if (order == 1) {
            // Sides inside one computational cell belong to the refinement for plotting.
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t other = neighbour(mesh, c, k);
                if (other != 0 && mesh.SRCCELL[other] == mesh.SRCCELL[c]) continue;
                picture.line_points(shown_outline[k], shown_outline[k + 1]);
            }
        } else {
            picture.polyline(shown_outline);
        }
    }
    picture.unclip();
}

} // namespace plot
