// Integrals over plot meshes are taken in the problem's coordinates: over the source
// positions, whatever the plot positions show.
#include <cmath>

#include "baselib/containers/dvector.h"
#include "plots/plotfixture.h"

namespace {

dvector source_values(const plotmesh &m, double (*f)(const dpoint3 &)) {
    dvector values;
    values.create(m.NODES, m.NODES);
    for (int32_t n = 1; n <= m.NODES; ++n)
        values[n] = f(m.SRCPOS[n]);
    return values;
}

} // namespace

TEST(PlotIntegrate, AreaAndMomentsOfTheUnitSquare) {
    struct row {
        const char *name;
        double (*f)(const dpoint3 &);
        double integral;
    };
    const row rows[] = {{"1", [](const dpoint3 &) { return 1.0; }, 1.0},
                        {"x", [](const dpoint3 &p) { return p.x; }, 0.5},
                        {"x + 2y", [](const dpoint3 &p) { return p.x + 2 * p.y; }, 1.5}};
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        std::mt19937 random(seed);
        plotmesh m(basisfun::tri3, nullptr);
        plottest::build_grid(m, 6, &random, 0.3);
        for (const row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + " seed " + std::to_string(seed));
            const dvector values = source_values(m, r.f);
            EXPECT_NEAR(m.plot_integrate(values), r.integral, 1e-12);
            // Plot positions squeezed onto a projection change nothing.
            for (int32_t n = 1; n <= m.NODES; ++n)
                m.POS[n] = dpoint3{0.3 * m.SRCPOS[n].x, 0.7 * m.SRCPOS[n].y, 0};
            EXPECT_NEAR(m.plot_integrate(values), r.integral, 1e-12);
            for (int32_t n = 1; n <= m.NODES; ++n)
                m.POS[n] = m.SRCPOS[n];
        }
    }
}

// A flat mesh of a cut through a 3D domain: the unit square lifted onto the plane z = x has
// the area sqrt(2).
TEST(PlotIntegrate, TiltedSourcesGiveTheirOwnArea) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 5);
    for (int32_t n = 1; n <= m.NODES; ++n)
        m.SRCPOS[n].z = m.SRCPOS[n].x;
    const dvector one = source_values(m, [](const dpoint3 &) { return 1.0; });
    EXPECT_NEAR(m.plot_integrate(one), std::sqrt(2.0), 1e-12);
}

// A path along a helix: plot positions are distances along the path, sources the points in
// space. The length is the sum of the chords; the arc length s integrates to L^2 / 2.
TEST(PlotIntegrate, PathLengthInSourceCoordinates) {
    plotmesh m(basisfun::lin2, nullptr);
    const int32_t cells = 12;
    meshtest::build_lin2(m, cells);
    double length = 0;
    dvector s;
    s.create(m.NODES, m.NODES);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const double t = 0.4 * (n - 1);
        m.SRCPOS[n] = dpoint3{std::cos(t), std::sin(t), 0.3 * t};
        if (n > 1) length += m.SRCPOS[n].distance(m.SRCPOS[n - 1]);
        s[n] = length;
        m.POS[n] = dpoint3{length, 0, 0};
    }
    dvector one;
    one.create(m.NODES, m.NODES);
    one.fill(1);
    EXPECT_NEAR(m.plot_integrate(one), length, 1e-12);
    EXPECT_NEAR(m.plot_integrate(s), length * length / 2, 1e-12);
}

TEST(PlotIntegrate, OtherDimensionsGiveNothing) {
    plotmesh m(basisfun::tet4, nullptr);
    meshtest::build_tet4(m, 1);
    dvector one;
    one.create(m.NODES, m.NODES);
    one.fill(1);
    EXPECT_EQ(m.plot_integrate(one), 0);
}
