// The mesh generation drivers over a problem record: the 2D build of a plane domain with its
// report, check and review pause, failure as a script error, and the 1D build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "baselib/runtime/rtexception.h"
#include "domain/construction/domainbuild.h"
#include "domain/domaintest.h"
#include "domain/outlines.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/generation/impmesh.h"
#include "mesh/generation/mesher.h"
#include "mesh/model/meshtransfer.h"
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
    if (raised.location) {
        EXPECT_EQ(0, raised.location->line);
    }
}

// A region whose boundary is gone from the domain leaves the mesh without cells: that is a
// failed generation, not a mesh.
TEST(Mesher2, ARegionLeftWithoutCellsIsMeshGenerationFailed) {
    driver_run r(false);
    for (int32_t e = 1; e <= r.p.d.edge_list.count; ++e)
        r.p.d.edge_list[e].flags &= ~edgeflag::live;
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
}

// The run's node limit holds for the whole mesh, every node counted as the run's log counts
// them: a square of forty cells across, quadratic, has about 1900 corners and 7600 nodes with
// its side nodes. Within twice the limit the front finishes the mesh and the refusal names
// the count of the mesh made (its side nodes added); farther past it, the front stops there,
// instead of going on until it has filled the square, and the count is measured from the area
// it covered. Within a higher limit it meshes. A limit between the corners and the nodes
// (5000) let the mesh through, and the refusals named the corners alone.
TEST(Mesher2, AMeshThatNeedsMoreNodesThanTheLimitIsRefusedWithItsCount) {
    enum outcome { meshed, counted, measured };
    const struct {
        int32_t limit;
        outcome how;
    } cases[] = {{10000, meshed}, {0, meshed}, {5000, counted}, {1000, counted}, {400, measured}};
    double needed = 0; // the square's nodes, as counted
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        driver_run r(false);
        r.problem.select.ngrid = 40;
        r.problem.select.node_limit = c.limit;
        rt_exception raised;
        meshtest::debug_written([&] {
            try {
                r.grid();
            } catch (const rt_exception &e) {
                raised = e;
            }
        });
        if (c.how == meshed) {
            EXPECT_EQ(rt_empty, raised.kind) << (raised.message ? raised.message : "");
            EXPECT_GT(r.mesh.NODES, 5000);
            continue;
        }
        ASSERT_EQ(rt_script, raised.kind);
        const std::string message = raised.message ? raised.message : "";
        const std::string head = "The first mesh would need about ";
        const std::string tail =
            " nodes,\nmore than NODELIMIT = " + std::to_string(c.limit) + " allows";
        ASSERT_EQ(message.rfind(head, 0), 0u) << message;
        ASSERT_GT(message.size(), head.size() + tail.size()) << message;
        EXPECT_EQ(message.substr(message.size() - tail.size()), tail) << message;
        const double told = std::strtod(message.c_str() + head.size(), nullptr);
        if (c.how == counted) {
            // Finished: the count is the whole mesh's, with the side nodes of its basis.
            if (needed == 0) needed = told;
            EXPECT_EQ(told, needed) << message;
            EXPECT_EQ(told, r.mesh.NODES - r.mesh.dead_nodes) << message;
            EXPECT_EQ(r.mesh.basis, r.problem.basis_selector());
            EXPECT_GT(told, c.limit);
        } else {
            EXPECT_NEAR(told, needed, 0.25 * needed) << message;
            // Stopped at twice the limit, in corners: a rule makes two nodes at most.
            EXPECT_GT(r.mesh.NODES, 2 * c.limit);
            EXPECT_LE(r.mesh.NODES, 2 * c.limit + 2);
        }
    }
}

namespace {

// The line from 0 through 1 to 3, a region on each side of the middle joint, built as run
// control builds it, with a mesh of the run; the status plot's points are kept.
struct line_run : grid_status {
    paused_problem problem;
    plane_domain p;
    compmesh mesh{&problem, basisfun::lin2, true, false};
    int32_t traces = 0;
    std::vector<std::pair<double, double>> points;

    line_run() {
        problem.solution_basis = basisfun::lin3;
        p.d.dimension = 1;
        const int32_t joints[] = {p.joint(0, 0), p.joint(1, 0), p.joint(3, 0)};
        for (int32_t k = 0; k < 2; ++k) {
            const int32_t r = domaintest::region_of(p, p.d.loops.new_loop());
            p.d.loops.add_edge(p.d.regions[r].loops[1], p.line(joints[k], joints[k + 1]));
            p.d.regions[r].active.create(1, 1);
            p.d.regions[r].active[1] = 1;
        }
        p.d.joints.set_tolerance(p.d.bounds);
        domainbuild build;
        p.d.phoney_sheets();
        p.d.build_1d_domain(build);
        mesh.attach_domain(&p.d);
        problem.select.ngrid = 5;
    }
    void set_traces(int32_t count) override { traces = count; }
    void push(double nodes, double cells) override { points.emplace_back(nodes, cells); }
};

} // namespace

// The 1D driver builds joint nodes, edge nodes and the line cells of the problem's basis and
// keeps each edge's node list, from its start joint's node to its end joint's in order along
// the edge; the status plot gets its two traces, the start point and the counts. Nothing
// pauses and no error is raised.
TEST(Mesher1, ALineMeshesAndKeepsEachEdgesNodes) {
    line_run r;
    int32_t state = 0;
    const std::string written =
        meshtest::debug_written([&] { state = mesher1::grid1d(r.problem, r.mesh, r.p.d, &r); });
    EXPECT_EQ(6, state);
    EXPECT_EQ(basisfun::lin3, r.mesh.basis);
    EXPECT_EQ(std::string::npos, written.find("EEK")) << written;
    EXPECT_TRUE(r.problem.pauses.empty());
    double length = 0;
    for (int32_t c = 1; c <= r.mesh.NCELLS; ++c)
        length += r.mesh.own_measure(c);
    EXPECT_NEAR(3, length, 1e-12);
    const domain &d = r.p.d;
    ASSERT_EQ(d.edge_list.count, r.mesh.BLIST.count());
    int32_t listed = 0;
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        SCOPED_TRACE(e);
        const lvector &list = r.mesh.BLIST[e];
        ASSERT_GE(list.length(), 3);
        EXPECT_EQ(r.mesh.JOINTNODE[d.edge_list[e].first], list[1]);
        EXPECT_EQ(r.mesh.JOINTNODE[d.edge_list[e].second], list[list.length()]);
        const double way = r.mesh.POS[list[list.length()]].x - r.mesh.POS[list[1]].x;
        for (int32_t k = 1; k < list.length(); ++k)
            EXPECT_GT((r.mesh.POS[list[k + 1]].x - r.mesh.POS[list[k]].x) * way, 0) << k;
        listed += list.length() - 1;
    }
    // One line cell between each pair of neighbours in a list.
    EXPECT_EQ(r.mesh.NCELLS, listed);
    EXPECT_EQ(2, r.traces);
    ASSERT_EQ(2u, r.points.size());
    EXPECT_EQ(std::make_pair(1.0, 1.0), r.points[0]);
    EXPECT_EQ(std::make_pair(double(r.mesh.NODES), double(r.mesh.NCELLS)), r.points[1]);
}

namespace {

// A mesh read from a transfer file: the mesh of a run over the same square, with its domain
// lists as the file gives them and node and cell numbers in the file twice their place.
struct transferred_mesh {
    driver_run source{false};
    xfer set;
    mesh_transfer_rec labels;
    driver_run target{false};

    transferred_mesh() {
        source.problem.solution_basis = basisfun::tri3;
        meshtest::debug_written([&] { source.grid(); });
        set.mesh = &source.mesh;
        const domain &d = source.p.d;
        set.joints.Resize(d.joints.count, d.joints.count);
        for (int32_t j = 1; j <= d.joints.count; ++j)
            row(set.joints[j], {j, 0, 0, d.joints[j].live});
        set.edges.Resize(d.edge_list.count, d.edge_list.count);
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            const edgerec &r = d.edge_list[e];
            row(set.edges[e], {e, r.first, r.second, 0, r.sheet, r.layer,
                               (r.flags & edgeflag::live) ? 1 : 0, 0, 0});
        }
        set.regions.Resize(d.regions.count, d.regions.count);
        for (int32_t r = 1; r <= d.regions.count; ++r)
            row(set.regions[r],
                {r, d.regions[r].base, d.regions[r].layer, 0, d.regions[r].is_void ? 0 : 1});
        // A file holds only live nodes and cells.
        for (int32_t n = 1; n <= source.mesh.NODES; ++n)
            labels.node_labels.append(source.mesh.node_live(n) ? 2 * n : 0);
        for (int32_t c = 1; c <= source.mesh.NCELLS; ++c)
            labels.cell_labels.append(source.mesh.cell_live(c) ? 2 * c : 0);
        labels.largest_node = 2 * source.mesh.NODES;
        labels.largest_cell = 2 * source.mesh.NCELLS;
        target.problem.start_time = 0.25;
        target.problem.select.initgridlimit = 3;
        target.problem.solution_basis = basisfun::tri3;
    }
    static void row(nvector &to, std::initializer_list<int32_t> values) {
        to.resize(0, int32_t(values.size()));
        for (int32_t v : values)
            to.append(static_cast<uint16_t>(v));
    }
    int32_t import() {
        int32_t result = 0;
        meshtest::debug_written(
            [&] { result = impmesh::importmesh(target.mesh, set, labels, nullptr); });
        return result;
    }
    std::string failure() {
        try {
            import();
        } catch (const rt_exception &e) {
            return e.message ? e.message : "";
        }
        return "";
    }
};

} // namespace

// The file's mesh under the file's numbering: the numbers it skips are dead nodes and cells;
// positions, regions and the boundary node lists follow; the start time stays as the script
// set it without a TIME in the file, and the initial regrid limit becomes 0.
TEST(ImpMesh, TheFilesMeshIsCopiedUnderItsNumbers) {
    transferred_mesh t;
    ASSERT_EQ(1, t.import());
    const compmesh &from = t.source.mesh, &m = t.target.mesh;
    EXPECT_EQ(2 * from.NODES, m.NODES);
    EXPECT_EQ(2 * from.NCELLS, m.NCELLS);
    for (int32_t n = 1; n <= from.NODES; ++n) {
        EXPECT_FALSE(m.node_live(2 * n - 1));
        ASSERT_EQ(from.node_live(n), m.node_live(2 * n));
        if (!from.node_live(n)) continue;
        EXPECT_EQ(from.POS[n].x, m.POS[2 * n].x);
        EXPECT_EQ(from.POS[n].y, m.POS[2 * n].y);
    }
    for (int32_t c = 1; c <= from.NCELLS; ++c) {
        EXPECT_FALSE(m.cell_live(2 * c - 1));
        ASSERT_EQ(from.cell_live(c), m.cell_live(2 * c));
        if (!from.cell_live(c)) continue;
        EXPECT_EQ(from.CELLREG[c], m.CELLREG[2 * c]);
        for (int32_t k = 1; k <= 3; ++k) {
            EXPECT_EQ(2 * from.NODIX(c, k), m.NODIX(2 * c, k));
            const int32_t nabor = from.NABOR(c, k);
            EXPECT_EQ(nabor > 0 ? 2 * nabor : 0, m.NABOR(2 * c, k));
        }
    }
    EXPECT_GT(m.BLIST.count(), 0);
    EXPECT_EQ(0.25, t.target.problem.start_time);
    EXPECT_EQ(0, t.target.problem.select.initgridlimit);
}

// The texts of a mismatched domain, and of a one-sided image pair; an edge whose layer differs
// fails in 3D and passes in 2D.
TEST(ImpMesh, MismatchesStopTheImport) {
    const std::string tail =
        "\nTransferred mesh does not match local domain!\n(Boundary descriptions must match "
        "exactly.)";
    {
        transferred_mesh t;
        const int32_t n = t.set.joints.count() + 1;
        t.set.joints.Resize(n, n);
        transferred_mesh::row(t.set.joints[n], {n, 0, 0, 1});
        EXPECT_EQ("Different Number of Joints" + tail, t.failure());
    }
    {
        transferred_mesh t;
        t.set.edges[1][6] = 5;
        EXPECT_EQ("", t.failure());
    }
    {
        // The same file with a mesh of tetrahedra compares the layers too.
        transferred_mesh t;
        compmesh tets(nullptr, basisfun::tet4);
        t.set.mesh = &tets;
        t.set.edges[1][6] = 5;
        EXPECT_EQ("Edge Lists Differ" + tail, t.failure());
    }
    {
        transferred_mesh t;
        t.set.edges[1][3] = t.set.edges[1][2];
        EXPECT_EQ("Edge Lists Differ" + tail, t.failure());
    }
    {
        transferred_mesh t;
        compmesh &from = t.source.mesh;
        from.imaging = 1;
        from.IMAGE.resize(from.NODES, from.NODES);
        for (int32_t n = 1; n <= from.NODES; ++n)
            from.IMAGE[n] = 0;
        from.IMAGE[1] = 4; // node 1 names the file's node 4, which names none
        EXPECT_NE(std::string::npos, t.failure().find("Image nodes don't match"));
    }
}
