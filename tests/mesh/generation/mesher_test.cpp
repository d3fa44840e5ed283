// The mesh generation drivers over a problem record: the 2D build of a plane domain with its
// report, check and review pause, failure as a script error, and the 1D build.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "domain/construction/domainbuild.h"
#include "domain/domaintest.h"
#include "domain/outlines.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/generation/mesher.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace {

using domaintest::plane_domain;
using domaintest::polygon_region;

std::vector<dpoint> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A problem record whose pauses are kept (none go to a dialog or a run log).
struct paused_problem : pderec {
    paused_problem() : pderec(nullptr, bstring("job"), bstring(""), 1, true) {
        solution_basis = basisfun::tri6;
    }
    std::vector<std::string> pauses;
    void pause_quit(const char *message, bool) override { pauses.emplace_back(message); }
};

// A square, with or without a square hole, built as run control builds it, with a mesh of
// the run.
struct driver_run {
    paused_problem problem;
    plane_domain p;
    compmesh mesh{&problem, basisfun::tri3, true, true};

    explicit driver_run(bool hole) {
        polygon_region(p, rectangle(0, 0, 1, 1));
        if (hole) polygon_region(p, rectangle(0.4, 0.4, 0.6, 0.6), excludereg);
        p.d.joints.set_tolerance(p.d.bounds);
        domainbuild build;
        p.d.phoney_sheets();
        p.d.build_2d_domain(build);
        mesh.attach_domain(&p.d);
        problem.select.ngrid = 6;
    }
    int32_t grid() { return mesher2::grid2d(problem, mesh, p.d); }
    int32_t edge_between(const dpoint &a, const dpoint &b) const {
        for (int32_t e = 1; e <= p.d.edge_list.count; ++e) {
            const edgerec &r = p.d.edge_list[e];
            const dpoint3 &s = p.d.joints[r.first].position, &t = p.d.joints[r.second].position;
            if (s.x == a.x && s.y == a.y && t.x == b.x && t.y == b.y) return e;
        }
        return 0;
    }
};

double cell_area(const coremesh &m, int32_t c) {
    const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &d = m.POS[m.NODIX(c, 3)];
    return ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)) / 2;
}

} // namespace

// An ordinary run: the mesh of the problem's basis covers the domain, the joints are numbered
// in order, the per-edge node lists are gone, the check is silent and nothing pauses; without
// PRINT(GRID) no report is written.
TEST(Mesher2, APlaneDomainMeshesInTheProblemsBasis) {
    for (bool hole : {false, true}) {
        SCOPED_TRACE(hole ? "with a hole" : "plain");
        driver_run r(hole);
        int32_t state = 0;
        const std::string written = meshtest::debug_written([&] { state = r.grid(); });
        EXPECT_EQ(6, state);
        EXPECT_EQ(basisfun::tri6, r.mesh.basis);
        double area = 0;
        for (int32_t c = 1; c <= r.mesh.NCELLS; ++c)
            if (r.mesh.cell_live(c)) area += cell_area(r.mesh, c);
        EXPECT_NEAR(hole ? 0.96 : 1.0, area, 1e-12);
        EXPECT_EQ(0, r.mesh.BLIST.count());
        for (int32_t j = 1; j <= r.p.d.joints.count; ++j)
            EXPECT_EQ(j, r.p.d.joints[j].number);
        EXPECT_TRUE(r.problem.pauses.empty());
        EXPECT_EQ(std::string::npos, written.find("EEK")) << written;
        EXPECT_EQ(std::string::npos, written.find("FINAL")) << written;
        EXPECT_EQ(0, r.mesh.finder.built);
    }
}

// PRINT(GRID) writes the FINAL grid report and the boundary-condition tags.
TEST(Mesher2, PrintGridWritesTheFinalReport) {
    driver_run r(true);
    r.problem.select.print_grid = 1;
    const std::string written = meshtest::debug_written([&] { r.grid(); });
    const size_t report = written.find(" FINAL  GRID REPORT   tri6 (tri6)");
    ASSERT_NE(std::string::npos, report) << written;
    EXPECT_NE(std::string::npos,
              written.find("BOUNDARY CONDITION TAGS with associated BC INDEX", report));
    EXPECT_EQ(std::string::npos, written.find("EEK"));
}

// A domain review shows each region and then the final mesh, in that order.
TEST(Mesher2, ADomainReviewPausesWithTheFinalMesh) {
    driver_run r(false);
    r.problem.domain_review = 1;
    meshtest::debug_written([&] { r.grid(); });
    ASSERT_FALSE(r.problem.pauses.empty());
    EXPECT_EQ("Final Mesh", r.problem.pauses.back());
    EXPECT_EQ(1, std::count(r.problem.pauses.begin(), r.problem.pauses.end(), "Final Mesh"));
}

// A boundary that does not close fails the generation with an error of no location, where
// no one can answer the front's own pause.
TEST(Mesher2, ABrokenBoundaryIsMeshGenerationFailed) {
    driver_run r(false);
    const int32_t right = r.edge_between({1, 0}, {1, 1});
    ASSERT_GT(right, 0);
    r.p.d.edge_list[right].flags &= ~edgeflag::live;
    rt_exception raised;
    meshtest::debug_written([&] {
        try {
            r.grid();
        } catch (const rt_exception &e) {
            raised = e;
        }
    });
    EXPECT_EQ(rt_script, raised.kind);
    EXPECT_STREQ("Mesh Generation Failed", raised.message ? raised.message : "");
    if (raised.location) EXPECT_EQ(0, raised.location->line);
}
