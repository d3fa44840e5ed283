// Grid plots: the moved mesh fits the window unless zoomed, cells are painted by region or
// material, the lines show the computational cells and not a refinement made for plotting,
// and NOLINES keeps the outer boundaries and the interfaces.
#include <algorithm>
#include <cmath>
#include <set>

#include "plots/drawings/drawfixture.h"
#include "plots/drawings/gridplot.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/valuerange.h"

namespace {

using drawtest::drawn;
using drawtest::plot_fixture;

// The moved positions of the plot nodes and their ranges.
struct moved_grid {
    dvector x, y;
    valuerange x_range, y_range;
};

moved_grid move_nodes(const plotmesh &p, double shear) {
    moved_grid g;
    g.x.create(p.NODES, p.NODES);
    g.y.create(p.NODES, p.NODES);
    for (int32_t n = 1; n <= p.NODES; ++n) {
        g.x[n] = p.POS[n].x + shear * p.POS[n].y;
        g.y[n] = p.POS[n].y;
        g.x_range.minimum = std::min(g.x_range.minimum, g.x[n]);
        g.x_range.maximum = std::max(g.x_range.maximum, g.x[n]);
        g.y_range.minimum = std::min(g.y_range.minimum, g.y[n]);
        g.y_range.maximum = std::max(g.y_range.maximum, g.y[n]);
    }
    return g;
}

rangeinfo window_of(double x0, double y0, double x1, double y1) {
    rangeinfo w;
    w.xmin = x0;
    w.ymin = y0;
    w.xmax = x1;
    w.ymax = y1;
    return w;
}

// The lines drawn inside the plot's clip window, in world coordinates.
std::vector<std::pair<dpoint, dpoint>> data_lines(const drawing &picture) {
    std::vector<std::pair<dpoint, dpoint>> out;
    for (const drawn &d : drawtest::drawn_items(picture, drawing::grid_list)) {
        if (!d.clipped) continue;
        if (d.item.opcode == DLline) out.push_back(drawtest::line_ends(picture, d.item));
        if (d.item.opcode == DLpoly)
            for (size_t k = 2; k + 1 < d.item.words.size(); k += 2)
                out.push_back({drawtest::world(picture, d.item.at(k - 2), d.item.at(k - 1)),
                               drawtest::world(picture, d.item.at(k), d.item.at(k + 1))});
    }
    return out;
}

double total_length(const std::vector<std::pair<dpoint, dpoint>> &lines) {
    double sum = 0;
    for (const auto &[a, b] : lines)
        sum += a.distance(b);
    return sum;
}

double distance_to_segment(const dpoint &p, const dpoint &a, const dpoint &b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Whether the point lies on a side of a cell of the computational mesh.
bool on_source_side(const compmesh &mesh, const dpoint &p) {
    for (int32_t c = 1; c <= mesh.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k) {
            const dpoint3 &a = mesh.POS[mesh.NODIX(c, k)];
            const dpoint3 &b = mesh.POS[mesh.NODIX(c, k % 3 + 1)];
            if (distance_to_segment(p, dpoint{a.x, a.y}, dpoint{b.x, b.y}) < 1e-6) return true;
        }
    return false;
}

// The grid of (x + 0.1y, y): unzoomed, the window becomes the moved mesh's extent and every
// side of every cell is drawn at its moved place; zoomed, the given window stays.
TEST(GridPlot, FitsTheMovedMeshUnlessZoomed) {
    for (bool zoomed : {false, true}) {
        SCOPED_TRACE(zoomed);
        plot_fixture t;
        compmesh &mesh = recordtest::grid_mesh(t.f, 3, 3);
        plotrec &record = t.record(gridplot, 0);
        plotbasestate &base = t.state_of(record);
        ASSERT_TRUE(base.validate_plot_mesh(mesh));
        t.base_of(record).zoom = zoomed;
        const plotmesh &p = *base.pmesh;
        const moved_grid g = move_nodes(p, 0.1);
        const rangeinfo given = window_of(0.2, 0.1, 0.6, 0.5);
        plot::grid_plot(record, given, g.x, g.y, g.x_range, g.y_range);
        const rangeinfo expected = zoomed ? given : window_of(0, 0, 1.1, 1);
        EXPECT_DOUBLE_EQ(base.keepbox.xmin, expected.xmin);
        EXPECT_DOUBLE_EQ(base.keepbox.ymin, expected.ymin);
        EXPECT_DOUBLE_EQ(base.keepbox.xmax, expected.xmax);
        EXPECT_DOUBLE_EQ(base.keepbox.ymax, expected.ymax);
        const auto lines = data_lines(record.drawing);
        EXPECT_EQ(int32_t(lines.size()), 3 * p.NCELLS);
        // Each end is a moved node.
        for (const auto &[a, b] : lines)
            for (const dpoint &end : {a, b}) {
                bool found = false;
                for (int32_t n = 1; n <= p.NODES && !found; ++n)
                    found = std::hypot(end.x - g.x[n], end.y - g.y[n]) < 1e-5;
                EXPECT_TRUE(found) << end.x << " " << end.y;
            }
        // The drawing is scaled to the window: the window's corners map into the frame.
        const spoint low = record.drawing.to_page(expected.xmin, expected.ymin);
        const spoint high = record.drawing.to_page(expected.xmax, expected.ymax);
        EXPECT_GT(low.x, 0);
        EXPECT_GT(low.y, 0);
        EXPECT_LT(high.x, 1);
        EXPECT_LT(high.y, 1);
    }
}

// PAINTED with PAINTREGIONS fills every cell in its region's colour, as many colours as the
// domain has regions; by material the colours follow the materials.
TEST(GridPlot, PaintsByRegionOrMaterial) {
    for (bool by_region : {true, false}) {
        SCOPED_TRACE(by_region);
        plot_fixture t;
        compmesh &mesh = recordtest::grid_mesh(t.f, 4, 4, 0.5);
        // Materials across the regions: lower half 1, upper half 2.
        for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
            double cy = 0;
            for (int32_t k = 1; k <= 3; ++k)
                cy += mesh.POS[mesh.NODIX(c, k)].y / 3;
            mesh.CELLMAT[c] = cy < 0.5 ? 1 : 2;
        }
        plotrec &record = t.record(gridplot, 0);
        record.paint = 1;
        t.base_of(record).paint_regions = by_region;
        plotbasestate &base = t.state_of(record);
        ASSERT_TRUE(base.validate_plot_mesh(mesh));
        plotmesh &p = *base.pmesh;
        p.region_count = 2;
        p.material_count = 2;
        const moved_grid g = move_nodes(p, 0);
        plot::grid_plot(record, window_of(0, 0, 1, 1), g.x, g.y, g.x_range, g.y_range);
        const plotstyle &style = t.f.pd.styles[0];
        EXPECT_EQ(record.drawing.style, &style);
        std::set<int32_t> colours;
        int32_t fills = 0;
        for (const drawn &d : drawtest::drawn_items(record.drawing, drawing::grid_list)) {
            if (d.item.opcode != DLpolyfill) continue;
            ++fills;
            colours.insert(d.colour);
            // The cell's centre tells its region and material.
            double cx = 0, cy = 0;
            for (size_t k = 0; k + 1 < d.item.words.size(); k += 2) {
                const dpoint at = drawtest::world(record.drawing, d.item.at(k), d.item.at(k + 1));
                cx += at.x;
                cy += at.y;
            }
            const double points = double(d.item.words.size() / 2);
            const int32_t number =
                by_region ? (cx / points < 0.5 ? 1 : 2) : (cy / points < 0.5 ? 1 : 2);
            EXPECT_EQ(d.colour, style.contour_color(number, 2));
        }
        EXPECT_EQ(fills, p.NCELLS);
        EXPECT_EQ(colours.size(), 2u);
    }
}

// A plot mesh refined for plotting shows the computational cells only: every line lies on a
// side of a computational cell, and together they draw each side once per cell that has it.
TEST(GridPlot, RefinedPlotCellsShowTheComputationalCells) {
    plot_fixture t;
    compmesh &mesh = recordtest::grid_mesh(t.f, 2, 2);
    plotrec &record = t.record(gridplot, 8);
    plotbasestate &base = t.state_of(record);
    ASSERT_TRUE(base.validate_plot_mesh(mesh));
    const plotmesh &p = *base.pmesh;
    ASSERT_GT(p.NCELLS, 4 * mesh.NCELLS);
    const moved_grid g = move_nodes(p, 0);
    plot::grid_plot(record, window_of(0, 0, 1, 1), g.x, g.y, g.x_range, g.y_range);
    const auto lines = data_lines(record.drawing);
    for (const auto &[a, b] : lines) {
        const dpoint middle{(a.x + b.x) / 2, (a.y + b.y) / 2};
        EXPECT_TRUE(on_source_side(mesh, middle)) << middle.x << " " << middle.y;
    }
    // Outer sides 4, the inner horizontal and vertical sides 2 and the diagonals 2 sqrt 2,
    // inner sides drawn from both cells.
    EXPECT_NEAR(total_length(lines), 4 + 2 * (2 + 2 * std::sqrt(2.0)), 1e-5);
}

// NOLINES: only the outer boundary and the material interface x = 0.5 (from both sides).
TEST(GridPlot, NoLinesKeepsBoundariesAndInterfaces) {
    for (bool painted : {false, true}) {
        SCOPED_TRACE(painted);
        plot_fixture t;
        compmesh &mesh = recordtest::grid_mesh(t.f, 4, 4, 0.5);
        plotrec &record = t.record(gridplot, 0);
        record.nolines = 1;
        record.paint = painted;
        t.base_of(record).paint_regions = painted;
        plotbasestate &base = t.state_of(record);
        ASSERT_TRUE(base.validate_plot_mesh(mesh));
        const moved_grid g = move_nodes(*base.pmesh, 0);
        plot::grid_plot(record, window_of(0, 0, 1, 1), g.x, g.y, g.x_range, g.y_range);
        const auto lines = data_lines(record.drawing);
        double interface = 0;
        for (const auto &[a, b] : lines) {
            const dpoint m{(a.x + b.x) / 2, (a.y + b.y) / 2};
            const bool outer = std::fabs(m.x) < 1e-6 || std::fabs(m.x - 1) < 1e-6 ||
                               std::fabs(m.y) < 1e-6 || std::fabs(m.y - 1) < 1e-6;
            const bool between = std::fabs(a.x - 0.5) < 1e-6 && std::fabs(b.x - 0.5) < 1e-6;
            EXPECT_TRUE(outer || between) << m.x << " " << m.y;
            if (between) interface += a.distance(b);
        }
        EXPECT_NEAR(interface, 2, 1e-5);
        EXPECT_NEAR(total_length(lines), 6, 1e-5);
    }
}

} // namespace
