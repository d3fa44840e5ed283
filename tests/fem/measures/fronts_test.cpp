// RESOLVE and FRONT: the script's own refinement criteria raise the cells' MEASURE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "baselib/text/textfile.h"
#include "expr/records/fitrec.h"
#include "fem/measures/measurefixture.h"

using namespace meastest;
using femtest::raised;

namespace {

// A FIT record of the run's formulation with the expression and second tree (taken).
int32_t fit_record(measure_problem &f, tree *expression, tree *second, textfile *script = nullptr) {
    fitting &fits = f.pd.formulation->fits;
    const int32_t w = fits.new_fit();
    fits[w].expr = expression;
    fits[w].second = second;
    if (script) fits[w].where = textlocator{script, 7, 12}; // column 7, line 12
    return w;
}

// u = x + y on the unit square in 5 x 5 squares: no node lies on u = 0.5 (or 1.1).
void plane(measure_problem &f) {
    square(f, 5, false);
    f.variables(1);
    f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x + q.y; });
}

// ---- FRONT -------------------------------------------------------------------------------------

TEST(Fronts, MarkExactlyTheCellsTheLevelCrosses) {
    for (double level : {0.5, 1.1}) {
        SCOPED_TRACE(level);
        measure_problem f;
        plane(f);
        f.pd.front_fits = {fit_record(f, add(var(1), num(-level)), num(0.1))};
        compmesh &m = f.mesh();
        m.MEASURE.fill(0);
        const double rms = measures::map_fronts(&f.pd);
        const double limit = 0.002;
        int32_t crossed = 0;
        double squares = 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            double lo = 10, hi = -10;
            for (int32_t k = 1; k <= 3; ++k) {
                const dpoint3 &q = m.POS[m.NODIX(c, k)];
                lo = std::min(lo, q.x + q.y);
                hi = std::max(hi, q.x + q.y);
            }
            if (lo < level && level < hi) {
                // Its variation over the cell times XERRLIM over the width.
                const double g = (hi - lo) * limit / 0.1;
                EXPECT_NEAR(m.MEASURE[c], g, 1e-15) << "cell " << c;
                ++crossed;
                squares += g * g;
            } else {
                EXPECT_EQ(m.MEASURE[c], 0) << "cell " << c;
            }
        }
        EXPECT_GT(crossed, 4);
        EXPECT_NEAR(rms, std::sqrt(squares / crossed), 1e-15);
    }
}

TEST(Fronts, AddToTheMeasureInQuadrature) {
    measure_problem f;
    plane(f);
    f.pd.front_fits = {fit_record(f, add(var(1), num(-0.5)), num(0.01))};
    compmesh &m = f.mesh();
    m.MEASURE.fill(0.3);
    measures::map_fronts(&f.pd);
    // Untouched cells keep 0.3; the crossed ones add their front error to it.
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (m.MEASURE[c] == 0.3) continue;
        double lo = 10, hi = -10;
        for (int32_t k = 1; k <= 3; ++k) {
            const dpoint3 &q = m.POS[m.NODIX(c, k)];
            lo = std::min(lo, q.x + q.y);
            hi = std::max(hi, q.x + q.y);
        }
        const double g = (hi - lo) * 0.002 / 0.01;
        EXPECT_NEAR(m.MEASURE[c], std::sqrt(0.09 + g * g), 1e-15);
    }
}

TEST(Fronts, PositiveExpressionContributesNothing) {
    measure_problem f;
    plane(f);
    f.pd.front_fits = {fit_record(f, add(var(1), num(1)), num(0.1))};
    f.mesh().MEASURE.fill(0.25);
    EXPECT_EQ(measures::map_fronts(&f.pd), 0);
    for (int32_t c = 1; c <= f.mesh().NCELLS; ++c)
        EXPECT_EQ(f.mesh().MEASURE[c], 0.25);
}

TEST(Fronts, WidthNotAboveZeroIsAScriptErrorAtTheFront) {
    for (double width : {0.0, -0.5}) {
        SCOPED_TRACE(width);
        measure_problem f;
        plane(f);
        textfile script;
        script.set_name("fronts.pde");
        f.pd.front_fits = {fit_record(f, add(var(1), num(-0.5)), num(width), &script)};
        try {
            measures::map_fronts(&f.pd);
            FAIL() << "no error";
        } catch (const rt_exception &e) {
            EXPECT_EQ(e.kind, 100);
            EXPECT_EQ(std::string(e.message).rfind("FRONT width must be positive", 0), 0u)
                << e.message;
            ASSERT_NE(e.location, nullptr);
            EXPECT_EQ(e.location->line, 12);
            EXPECT_EQ(e.location->column, 7);
        }
    }
}

// ---- RESOLVE -----------------------------------------------------------------------------------

// The FIT by interpolation at the nodes: enough to show how the misfit is measured.
struct nodal_fit : material_fit {
    int32_t calls = 0;
    void fit_material(pderec &p, int32_t record, int32_t material, double,
                      dvector &values) override {
        ++calls;
        compmesh &m = *p.mesh;
        trvnTLS &tls = *trvnTLS::current();
        evaluator &ev = tls.evaluators[1];
        element &e = tls.elements[1];
        locator &at = tls.locators[1];
        ev.bind_problem(&p);
        ev.setup(e, at, m);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_select(c, -material)) continue;
            m.load_cell(e, c);
            at.set_element(e);
            tree *expression = p.formulation->fits.find_fit_tree(record, e.region, 0);
            for (int32_t l = 1; l <= e.nodes; ++l) {
                at.set_point(basisfun::node_local(e.basis, l), e.coords[l]);
                values[e.node_numbers[l]] = ev.value(expression);
            }
        }
    }
};

TEST(Resolve, ZeroExpressionLeavesTheMeasure) {
    measure_problem f;
    plane(f);
    nodal_fit fit;
    f.rec().fitter = &fit;
    f.pd.resolve_fits = {fit_record(f, num(0), nullptr)};
    compmesh &m = f.mesh();
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.MEASURE[c] = 0.01 * c;
    EXPECT_EQ(measures::resolve(&f.pd, 0), 0);
    EXPECT_EQ(fit.calls, 1);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        EXPECT_DOUBLE_EQ(m.MEASURE[c], 0.01 * c);
}

TEST(Resolve, RaisesCellsWhereTheFitMissesTheExpression) {
    // RESOLVE(u^2) with u = x + y: the linear fit misses the square inside every cell, by
    // the same amount in each (a translate of the same quadratic), relative to its integral.
    nodal_fit fit;
    double worst = 0;
    {
        measure_problem f;
        plane(f);
        f.rec().fitter = &fit;
        f.pd.resolve_fits = {fit_record(f, mul(var(1), var(1)), nullptr)};
        compmesh &m = f.mesh();
        m.MEASURE.fill(0);
        worst = measures::resolve(&f.pd, 0);
        EXPECT_GT(worst, 0);
        ASSERT_EQ(f.rec().resolve_errors.length(), 1);
        EXPECT_DOUBLE_EQ(f.rec().resolve_errors[1], worst);
        // (x+y)^2 - its interpolant is h^2 times a fixed shape on every cell of one
        // orientation.
        for (int32_t c = 3; c <= m.NCELLS; c += 2)
            EXPECT_NEAR(m.MEASURE[c], m.MEASURE[1], 1e-12);
        EXPECT_DOUBLE_EQ(measures::max_measure(&f.pd, m), worst);
        // A large old measure stays: the criteria take the larger.
        m.MEASURE.fill(1);
        measures::resolve(&f.pd, 0);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            EXPECT_DOUBLE_EQ(m.MEASURE[c], 1);
    }
    // A weight of 4 doubles the cells' relative misfit.
    measure_problem g;
    plane(g);
    g.rec().fitter = &fit;
    g.pd.resolve_fits = {fit_record(g, mul(var(1), var(1)), num(4))};
    g.mesh().MEASURE.fill(0);
    EXPECT_NEAR(measures::resolve(&g.pd, 0), 2 * worst, 1e-14);
}

TEST(Resolve, WithoutTheFitSaysItIsNotThere) {
    measure_problem f;
    plane(f);
    f.pd.resolve_fits = {fit_record(f, var(1), nullptr)};
    const std::string message = raised([&] { measures::resolve(&f.pd, 0); }).first;
    EXPECT_NE(message.find("RESOLVE needs the FIT"), std::string::npos) << message;
}

} // namespace
