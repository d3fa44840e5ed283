// Vector plots: one arrow per sample point in the window, the largest twice the smaller
// sample spacing long (NORM: every arrow one spacing), coloured by magnitude; zero vectors
// and, under a fixed range, magnitudes outside it draw nothing.
#include <cmath>
#include <functional>
#include <set>

#include "graphics/plotstyle.h"
#include "plots/drawings/drawfixture.h"
#include "plots/drawings/plotaxes.h"
#include "plots/drawings/vectorplot.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/valuerange.h"

namespace {

using drawtest::drawn;
using drawtest::plot_fixture;

struct arrow {
    dpoint from, to;
    int32_t colour;
};

// The vector plot of the field on the unit square, sampled about `samples` times per axis;
// the arrows' shafts (every arrow is a shaft and two barbs) in world coordinates.
struct vector_case {
    plot_fixture t;
    plotrec *record = nullptr;
    plotbasestate *base = nullptr;
    dvector levels;

    explicit vector_case(int32_t samples) {
        compmesh &mesh = recordtest::grid_mesh(t.f, 4, 4);
        record = &t.record(vectorplot, samples);
        record->drawing.set_style(&t.f.pd.styles[2]);
        t.base_of(*record).vector = 1;
        base = &t.state_of(*record);
        EXPECT_TRUE(base->validate_plot_mesh(mesh));
        // No outline, so that every line inside the clip window belongs to an arrow.
        plotmesh &p = *base->pmesh;
        for (int32_t c = 1; c <= p.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k)
                p.BDID(c, k) = 0;
    }

    std::vector<arrow> draw(const std::function<dpoint(const dpoint3 &)> &field,
                            const valuerange &range = valuerange{}) {
        const plotmesh &p = *base->pmesh;
        dpointvector vectors;
        for (int32_t n = 1; n <= p.NODES; ++n)
            vectors.append(field(p.POS[n]));
        rangeinfo window;
        window.xmin = window.ymin = 0;
        window.xmax = window.ymax = 1;
        record->contours = 10;
        plot::vector_plot(*record, window, range, vectors, levels, 10);
        // The legend comes last and moves the drawing's window: the arrows are read through
        // the window the axes set.
        drawing axes;
        axes.set_style(record->drawing.style);
        axes.select_list(drawing::grid_list);
        plot::set_axes(axes, window, 0, true, base->axlabel.text, base->aylabel.text);
        std::vector<arrow> arrows;
        int32_t line = 0;
        for (const drawn &d : drawtest::drawn_items(record->drawing, drawing::grid_list)) {
            if (!d.clipped || d.item.opcode != DLline) continue;
            if (line++ % 3 != 0) continue;
            const auto [a, b] = drawtest::line_ends(axes, d.item);
            arrows.push_back(arrow{a, b, d.colour});
        }
        EXPECT_EQ(line % 3, 0);
        return arrows;
    }

    int32_t samples_in_window() const {
        int32_t n = 0;
        for (const dpoint3 &s : base->sample_points)
            n += s.x >= 0 && s.x <= 1 && s.y >= 0 && s.y <= 1;
        return n;
    }
    double spacing() const { return std::min(base->vxspace, base->vyspace); }
    int32_t colour(int32_t k) const {
        return record->drawing.look().contour_color(k, levels.length());
    }
};

// A constant field: an arrow at every sample point, all twice the smaller spacing long, in
// the field's direction and all in the last colour.
TEST(VectorPlot, ConstantFieldHasEqualArrows) {
    vector_case v(8);
    const std::vector<arrow> arrows = v.draw([](const dpoint3 &) { return dpoint{0.6, 0.8}; });
    ASSERT_GT(v.samples_in_window(), 20);
    ASSERT_EQ(int32_t(arrows.size()), v.samples_in_window());
    const double length = 2 * v.spacing();
    for (size_t i = 0; i < arrows.size(); ++i) {
        const arrow &a = arrows[i];
        const dpoint3 &at = v.base->sample_points[int32_t(i) + 1];
        EXPECT_NEAR(a.from.x, at.x, 1e-6);
        EXPECT_NEAR(a.from.y, at.y, 1e-6);
        EXPECT_NEAR(a.to.x - a.from.x, 0.6 * length, 1e-6);
        EXPECT_NEAR(a.to.y - a.from.y, 0.8 * length, 1e-6);
        EXPECT_EQ(a.colour, v.colour(v.levels.length()));
    }
}

// NORM: every arrow one spacing long whatever its magnitude; the colours still differ.
TEST(VectorPlot, NormMakesEveryArrowOneSpacing) {
    vector_case v(8);
    v.record->norm = 1;
    const std::vector<arrow> arrows = v.draw([](const dpoint3 &p) {
        return dpoint{p.x + 0.1, p.y};
    });
    ASSERT_EQ(int32_t(arrows.size()), v.samples_in_window());
    std::set<int32_t> colours;
    for (const arrow &a : arrows) {
        EXPECT_NEAR(a.from.distance(a.to), v.spacing(), 1e-6);
        colours.insert(a.colour);
    }
    EXPECT_GT(colours.size(), 3u);
}

// Zero vectors draw nothing; a fixed range narrower than the data hides the arrows whose
// magnitude lies outside it, and the longest arrow belongs to the range's top.
TEST(VectorPlot, ZeroVectorsAndFixedRangeDrawNothing) {
    {
        vector_case v(8);
        EXPECT_TRUE(v.draw([](const dpoint3 &) { return dpoint{0, 0}; }).empty());
    }
    vector_case v(8);
    v.record->fixed_range = 1;
    valuerange range;
    range.low = 0.31;
    range.high = 0.59;
    const std::vector<arrow> arrows = v.draw(
        [](const dpoint3 &p) {
            return dpoint{p.x, 0};
        },
        range);
    int32_t expected = 0;
    for (const dpoint3 &s : v.base->sample_points)
        expected += s.x >= 0.31 && s.x <= 0.59 && s.y >= 0 && s.y <= 1;
    ASSERT_GT(expected, 0);
    EXPECT_EQ(int32_t(arrows.size()), expected);
    for (const arrow &a : arrows) {
        EXPECT_GE(a.from.x, 0.31);
        EXPECT_LE(a.from.x, 0.59);
        EXPECT_NEAR(a.from.distance(a.to), 2 * v.spacing() * a.from.x / 0.59, 1e-6);
    }
}

// Vectors too large to measure (their magnitude overflows) leave levels with no finite step:
// the colour number still comes out of the list, never from a division by zero.
TEST(VectorPlot, UnmeasurableVectorsStillColour) {
    vector_case v(4);
    const std::vector<arrow> arrows = v.draw([](const dpoint3 &) { return dpoint{1e308, 1e308}; });
    ASSERT_GE(v.levels.length(), 1);
    std::set<int32_t> listed;
    for (int32_t k = 1; k <= v.levels.length(); ++k)
        listed.insert(v.colour(k));
    EXPECT_EQ(int32_t(arrows.size()), v.samples_in_window());
    for (const arrow &a : arrows)
        EXPECT_EQ(listed.count(a.colour), 1u) << a.colour;
}

} // namespace
