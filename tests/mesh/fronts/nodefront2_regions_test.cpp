// Region meshing with the 2D front: activation and splitting of the boundary, whole plane
// domains region by region, fixed points, and the reports of broken boundaries, open sides
// and nodes without links.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "domain/construction/domainbuild.h"
#include "domain/domaintest.h"
#include "domain/outlines.h"
#include "mesh/fronts/front2fixture.h"
#include "mesh/model/compmesh1.h"
#include "mesh/model/coremesh1.h"
#include "problem/pderec.h"

namespace {

using namespace front2test;
using domaintest::plane_domain;
using domaintest::polygon_region;

textfile *const script = reinterpret_cast<textfile *>(uintptr_t(0x2000));

double cell_area(const coremesh &m, int32_t c) {
    const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)], &d = m.POS[m.NODIX(c, 3)];
    return ((b.x - a.x) * (d.y - a.y) - (b.y - a.y) * (d.x - a.x)) / 2;
}

// Every triangle turned the right way, the areas of each region summing to its area, every
// open side on a domain edge, and the consistency check silent.
void expect_sound(compmesh &m, const std::vector<double> &region_areas) {
    std::vector<double> sums(region_areas.size() + 1, 0.0);
    int32_t inverted = 0, stray = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const double area = cell_area(m, c);
        if (!(area > 0)) ++inverted;
        const int32_t r = m.CELLREG[c];
        if (r < 1 || r > int32_t(region_areas.size()))
            ++stray;
        else
            sums[size_t(r)] += area;
    }
    EXPECT_EQ(0, inverted);
    EXPECT_EQ(0, stray);
    for (size_t r = 1; r <= region_areas.size(); ++r)
        EXPECT_NEAR(region_areas[r - 1], sums[r], 1e-12 * (1 + region_areas[r - 1])) << r;
    coremesh2::resolve_nabors2(m);
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    int32_t loose = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (m.cell_live(c) && m.NABOR(c, k) == 0 &&
                m.common_edge(m.NODIX(c, rot[k][2]), m.NODIX(c, rot[k][3])) == 0)
                ++loose;
    EXPECT_EQ(0, loose);
    EXPECT_EQ("", meshtest::mesh_faults(m));
    EXPECT_EQ("", meshtest::check_written(m, basisfun::tri3,
                                          meshcheck::shared_nodes | meshcheck::inverted |
                                              meshcheck::list_nabors | meshcheck::duplicate_nodes));
}

std::vector<dpoint> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A plane domain built, its features laid out and its edges gridded as the 2D driver does,
// with a front over its mesh.
struct plane_mesh {
    plane_domain p;
    target_mesh m;
    nodefront2 front;

    void build(int32_t ngrid) {
        p.d.joints.set_tolerance(p.d.bounds);
        domainbuild build;
        p.d.phoney_sheets();
        p.d.build_2d_domain(build);
        p.d.build_features(build, ngrid);
        m.attach_domain(&p.d);
        compmesh1::joint_nodes(m);
        compmesh1::grid_edges(m, 0);
        front.construct(nullptr, &m, &p.d, 1e36, 4.0);
    }
    int32_t edge_between(const dpoint &a, const dpoint &b) const {
        for (int32_t e = 1; e <= p.d.edge_list.count; ++e) {
            const edgerec &r = p.d.edge_list[e];
            const dpoint3 &s = p.d.joints[r.first].position, &t = p.d.joints[r.second].position;
            if (s.x == a.x && s.y == a.y && t.x == b.x && t.y == b.y) return e;
        }
        return 0;
    }
};

struct domain_case {
    const char *name;
    std::vector<std::vector<dpoint>> outlines;
    std::vector<int32_t> kinds;
    std::vector<double> areas; // per region
};

// Plane domains close region by region into sound meshes: holes from both sides, regions
// that share edges or lie inside others, and only the included regions get cells.
TEST(NodeFront2Regions, PlaneDomainsMeshIntoSoundMeshes) {
    const domain_case cases[] = {
        {"square", {rectangle(0, 0, 1, 1)}, {includereg}, {1}},
        {"l-shape",
         {{{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 1}}},
         {includereg},
         {0.75}},
        {"l-shape with a hole",
         {{{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 1}}, rectangle(0.1, 0.1, 0.3, 0.3)},
         {includereg, excludereg},
         {0.71, 0}},
        {"square with a hole",
         {rectangle(0, 0, 2, 2), rectangle(0.5, 0.5, 1.5, 1.5)},
         {includereg, excludereg},
         {3, 0}},
        {"two beside each other",
         {rectangle(0, 0, 1, 1), rectangle(1, 0, 2, 1)},
         {includereg, includereg},
         {1, 1}},
        {"island",
         {rectangle(0, 0, 2, 2), rectangle(0.5, 0.5, 1.5, 1.5)},
         {includereg, includereg},
         {3, 1}},
    };
    for (const domain_case &c : cases) {
        SCOPED_TRACE(c.name);
        plane_mesh pm;
        for (size_t i = 0; i < c.outlines.size(); ++i)
            polygon_region(pm.p, c.outlines[i], c.kinds[i]);
        pm.build(8);
        ASSERT_TRUE(pm.front.meshgen("Grid", 0));
        EXPECT_TRUE(pm.m.pauses.empty()) << pm.m.pauses.front();
        EXPECT_GT(pm.m.NCELLS, 30);
        expect_sound(pm.m, c.areas);
    }
}

// A region reaching a thousand million, or a thousand million million, beyond a feature of
// unit size meshes into a sound mesh of a modest number of cells.
TEST(NodeFront2Regions, FarReachingRegionsMeshAroundUnitFeatures) {
    for (double far : {1e9, 1e15}) {
        SCOPED_TRACE(far);
        for (int32_t kind : {excludereg, featurereg}) {
            SCOPED_TRACE(kind);
            plane_mesh pm;
            polygon_region(pm.p, rectangle(-far / 4, -far / 4, far, far));
            polygon_region(pm.p, rectangle(0, 0, 1, 1), kind);
            pm.build(2);
            ASSERT_TRUE(pm.front.meshgen("Grid", 0)) << kind;
            EXPECT_TRUE(pm.m.pauses.empty()) << pm.m.pauses.front();
            EXPECT_LT(pm.m.NCELLS, 5000);
            const double hole = kind == excludereg ? 1 : 0;
            expect_sound(pm.m, {1.5625 * far * far - hole, 0});
        }
    }
}

// Regions of the kinds that are not meshed get no cells and no front; the region around them
// closes against their outline.
TEST(NodeFront2Regions, OnlyIncludedRegionsGetCells) {
    for (int32_t kind : {featurereg, voidreg, pinchedreg}) {
        plane_mesh pm;
        polygon_region(pm.p, rectangle(0, 0, 2, 2));
        polygon_region(pm.p, rectangle(0.5, 0.5, 1.5, 1.5));
        pm.build(8);
        pm.p.d.regions[2].kind = kind;
        ASSERT_TRUE(pm.front.meshgen("Grid", 0)) << kind;
        expect_sound(pm.m, {3, 0});
    }
}

// A fixed point inside a region becomes a mesh node linked by the front, and leaves the list.
TEST(NodeFront2Regions, AFixedPointIsLinkedByTheFront) {
    plane_mesh pm;
    polygon_region(pm.p, rectangle(0, 0, 1, 1));
    const int32_t fixed = pm.p.joint(0.52, 0.47);
    pm.p.d.joints[fixed].kind = jointkind::fixpoint;
    pm.build(8);
    const int32_t node = pm.m.joint_node(fixed);
    ASSERT_GT(node, 0);
    ASSERT_TRUE(pm.front.meshgen("Grid", 0));
    EXPECT_GE(pm.m.NODECELLS[node].length(), 3);
    EXPECT_EQ(0.52, pm.m.POS[node].x);
    EXPECT_EQ(0.47, pm.m.POS[node].y);
    EXPECT_EQ(0, pm.p.d.fixed_nodes.length());
    expect_sound(pm.m, {1});
}

// The fixed points left over at the end: one inside a finished triangle splits it; one
// outside every cell is the script error at its joint, or, with no joint to place it, a
// pause rather than a silent loss.
TEST(NodeFront2Regions, FixedPointsNoFrontReachedArePlacedOrReported) {
    plane_mesh pm;
    polygon_region(pm.p, rectangle(0, 0, 1, 1));
    pm.build(4);
    ASSERT_TRUE(pm.front.meshgen("Grid", 0));
    compmesh &m = pm.m;
    const int32_t cells = m.NCELLS;

    const int32_t inside = m.new_node(dpoint3{0.3, 0.31, 0}, 0);
    m.NODEKIND[inside] = meshbits::joint;
    pm.p.d.fixed_nodes.append(inside);
    pm.front.place_fixed_points();
    EXPECT_TRUE(m.node_live(inside));
    EXPECT_EQ(3, m.NODECELLS[inside].length());
    EXPECT_EQ(cells + 2, m.NCELLS);
    EXPECT_EQ(0, pm.p.d.fixed_nodes.length());
    expect_sound(m, {1});

    const int32_t lost = m.new_node(dpoint3{5, 5, 0}, 0);
    pm.p.d.fixed_nodes.append(lost);
    pm.front.place_fixed_points();
    EXPECT_FALSE(m.node_live(lost));
    ASSERT_EQ(1u, pm.m.pauses.size());
    EXPECT_EQ("Unlinked Node at (5,5)!\nIs it Outside Domain?", pm.m.pauses[0]);

    const int32_t joint = pm.p.d.joints.new_joint(6, 7);
    pm.p.d.joints[joint].where = textlocator{script, 4, 12};
    const int32_t outside = m.new_node(dpoint3{6, 7, 0}, 0);
    m.JOINTNODE.resize(pm.p.d.joints.count, pm.p.d.joints.count);
    m.JOINTNODE[joint] = outside;
    pm.p.d.fixed_nodes.append(outside);
    rt_exception raised;
    try {
        pm.front.place_fixed_points();
    } catch (const rt_exception &e) {
        raised = e;
    }
    EXPECT_EQ(rt_script, raised.kind);
    EXPECT_STREQ("Unlinked Node at (6,7)!\nIs it Outside Domain?",
                 raised.message ? raised.message : "");
    ASSERT_NE(nullptr, raised.location);
    EXPECT_EQ(12, raised.location->line);
    EXPECT_EQ(4, raised.location->column);
}

// A region whose boundary does not close stays unmeshed, and where no one can answer the
// pause, generation fails instead of passing for a success.
TEST(NodeFront2Regions, ABrokenBoundaryFailsAnUnattendedRun) {
    plane_mesh pm;
    polygon_region(pm.p, rectangle(0, 0, 1, 1));
    pm.build(4);
    const int32_t right = pm.edge_between({1, 0}, {1, 1});
    ASSERT_GT(right, 0);
    pm.p.d.edge_list[right].flags &= ~edgeflag::live;
    EXPECT_FALSE(pm.front.meshgen("Grid", 0));
    ASSERT_FALSE(pm.m.pauses.empty());
    EXPECT_EQ("Region 1 Boundary is broken at (1,0,0)", pm.m.pauses[0]);
    EXPECT_EQ(0, pm.m.NCELLS);
}

// The same in a silent run of a problem: the pause goes to the run log and generation fails,
// leaving the stop level to the driver's error.
TEST(NodeFront2Regions, ABrokenBoundaryFailsASilentRun) {
    pderec problem(nullptr, bstring("job"), bstring(""), 1, true);
    plane_mesh pm;
    polygon_region(pm.p, rectangle(0, 0, 1, 1));
    polygon_region(pm.p, rectangle(1, 0, 2, 1));
    pm.build(4);
    pm.front.construct(&problem, &pm.m, &pm.p.d, 1e36, 4.0);
    const int32_t right = pm.edge_between({2, 0}, {2, 1});
    ASSERT_GT(right, 0);
    pm.p.d.edge_list[right].flags &= ~edgeflag::live;
    EXPECT_FALSE(pm.front.meshgen("Grid", 0));
    EXPECT_EQ((std::vector<std::string>{"Region 2 Boundary is broken at (2,0,0)"}), pm.m.pauses);
    // The other region is meshed all the same.
    double area = 0;
    for (int32_t c = 1; c <= pm.m.NCELLS; ++c) {
        EXPECT_EQ(1, pm.m.CELLREG[c]);
        area += cell_area(pm.m, c);
    }
    EXPECT_NEAR(1, area, 1e-12);
    EXPECT_EQ(0, problem.stop_request.load());
}

// A node left without neighbours fails the generation after the "BAD LINKS" report.
TEST(NodeFront2Regions, ANodeWithoutLinksFailsTheGeneration) {
    plane_mesh pm;
    polygon_region(pm.p, rectangle(0, 0, 1, 1));
    pm.build(4);
    const int32_t alone = pm.m.new_node(dpoint3{3, 3, 0}, 0);
    bool result = true;
    const std::string written =
        meshtest::debug_written([&] { result = pm.front.meshgen("Grid", 0); });
    EXPECT_FALSE(result);
    EXPECT_NE(std::string::npos,
              written.find("NODE " + std::to_string(alone) + " HAS NO LINKS!\n"));
}

// Open sides with an interior node at an end are reported at their middles; sides between
// boundary nodes are not.
TEST(NodeFront2Regions, OpenSidesAtInteriorNodesAreReported) {
    target_mesh t;
    nodefront2 f;
    f.construct(nullptr, &t, nullptr, 1, 4);
    const int32_t a = t.new_node(dpoint3{0, 0, 0}, 1), b = t.new_node(dpoint3{2, 0, 0}, 1),
                  c = t.new_node(dpoint3{0, 2, 0}, 1);
    t.NODEKIND[a] = t.NODEKIND[b] = meshbits::edge;
    t.new_tri(a, b, c, 1);
    coremesh2::resolve_nabors2(t);
    f.remove();
    EXPECT_EQ((std::vector<std::string>{"Bad Link at (1,1,0)", "Bad Link at (0,1,0)"}), t.pauses);
}

// ---- copied regions of layer surfaces ----------------------------------------------------

// f = z - (height + slope x) and its gradient, owned by the caller.
struct plane_surface {
    tree *function = nullptr, *gradient = nullptr;
    plane_surface(double height, double slope) {
        modifier context(nullptr, 0, 0);
        function = compose(treeops::subop, tree_ptr(new tree(3)),
                           compose(treeops::addop, compose(height),
                                   compose(treeops::mulop, compose(slope), tree_ptr(new tree(1)))))
                       .release();
        treeclas::classify_value(context, function, 0);
        gradient = treedif::gradient3(context, function).release();
        treeclas::classify_value(context, gradient, 0);
    }
};

// The unit square meshed as the surface below, and the same square as the surface above
// with every edge and its region matched to the one below.
struct two_sheets {
    plane_mesh below, above;

    two_sheets(int32_t grid_below, int32_t grid_above) {
        polygon_region(below.p, rectangle(0, 0, 1, 1));
        below.build(grid_below);
        EXPECT_TRUE(below.front.meshgen("Grid", 0));
        polygon_region(above.p, rectangle(0, 0, 1, 1));
        above.build(grid_above);
        for (int32_t e = 1; e <= above.p.d.edge_list.count; ++e)
            above.p.d.edge_list[e].match_below = e;
        above.p.d.regions[1].match_below = 1;
        plane_surface s(1, 0.1);
        above.p.d.surface_functions[0].replace(1, s.function);
        above.p.d.surface_functions[1].replace(1, s.gradient);
        above.front.previous_sheet = &below.m;
    }
};

// A copied region has its counterpart's node and triangle counts and connectivity, its
// boundary nodes are the surface's own edge nodes, and its interior nodes are moved onto its
// surface, or kept exactly where they were when the region is copied without projection.
TEST(NodeFront2Sheets, AnAlignedRegionCopiesTheMeshBelow) {
    for (bool project : {true, false}) {
        SCOPED_TRACE(project ? "projected" : "as it is");
        two_sheets s(5, 5);
        compmesh &below = s.below.m, &above = s.above.m;
        (project ? s.above.p.d.aligned_regions : s.above.p.d.merged_regions).append(1);
        const int32_t edge_nodes = above.NODES;
        int32_t interior = 0;
        for (int32_t n = 1; n <= below.NODES; ++n)
            if (below.node_live(n) && below.NODEKIND[n] == meshbits::interior) ++interior;
        ASSERT_TRUE(s.above.front.meshgen("Surface 2", 1));
        ASSERT_EQ(below.NCELLS, above.NCELLS);
        EXPECT_EQ(edge_nodes + interior, above.NODES);
        auto same_place = [&](int32_t a, int32_t b) {
            return below.POS[a].x == above.POS[b].x && below.POS[a].y == above.POS[b].y;
        };
        for (int32_t c = 1; c <= below.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t a = below.NODIX(c, k), b = above.NODIX(c, k);
                EXPECT_TRUE(same_place(a, b)) << c << " " << k;
                if (below.NODEKIND[a] != meshbits::interior) {
                    EXPECT_LE(b, edge_nodes);
                    continue;
                }
                EXPECT_GT(b, edge_nodes);
                const double z = project ? 1 + 0.1 * below.POS[a].x : below.POS[a].z;
                EXPECT_NEAR(z, above.POS[b].z, 1e-15);
            }
        EXPECT_TRUE(s.above.m.pauses.empty());
    }
}

// Where the surface has no slope in z, the Newton step has no length: the copied nodes keep
// their height instead of going off to no number.
TEST(NodeFront2Sheets, ACopyKeepsTheHeightWhereTheSurfaceHasNoSlopeInZ) {
    two_sheets s(5, 5);
    s.above.p.d.aligned_regions.append(1);
    modifier context(nullptr, 0, 0);
    tree *function = compose(treeops::subop, tree_ptr(new tree(1)), compose(0.3)).release();
    treeclas::classify_value(context, function, 0);
    tree *gradient = treedif::gradient3(context, function).release();
    treeclas::classify_value(context, gradient, 0);
    s.above.p.d.surface_functions[0].replace(1, function);
    s.above.p.d.surface_functions[1].replace(1, gradient);
    const int32_t edge_nodes = s.above.m.NODES;
    ASSERT_TRUE(s.above.front.meshgen("Surface 2", 1));
    ASSERT_GT(s.above.m.NODES, edge_nodes);
    for (int32_t n = edge_nodes + 1; n <= s.above.m.NODES; ++n)
        EXPECT_EQ(0, s.above.m.POS[n].z) << n;
}

TEST(NodeFront2Sheets, MatchedEdgesOfDifferentNodeCountsAreABoundaryMismatch) {
    two_sheets s(5, 2);
    s.above.p.d.aligned_regions.append(1);
    EXPECT_EQ("Error: Boundary Mismatch",
              meshtest::first_line(meshtest::error_of([&] { s.above.front.meshgen("S", 1); })));
}

// Only the previous surface strictly above this one is reported; touching surfaces are not.
TEST(NodeFront2Sheets, OnlyAPreviousSurfaceAboveIsReported) {
    target_mesh t;
    nodefront2 f;
    f.construct(nullptr, &t, nullptr, 1, 4);
    plane_surface one(1, 0), two(2, 0), also_one(1, 0);
    f.test_crossing(one.function, two.function, dpoint{0.5, 0.25}, 3);
    f.test_crossing(one.function, also_one.function, dpoint{0.5, 0.25}, 3);
    EXPECT_TRUE(t.pauses.empty());
    f.test_crossing(two.function, one.function, dpoint{0.5, 0.25}, 3);
    EXPECT_EQ((std::vector<std::string>{"Surfaces 3 and 4 are crossed at (0.5,0.25)\n"}), t.pauses);
    for (tree *tr : {one.function, one.gradient, two.function, two.gradient, also_one.function,
                     also_one.gradient})
        trees::destroy_tree(tr);
}

// ---- activation and splitting on a front built by hand ----------------------------------

struct hand_front {
    target_mesh t;
    nodefront2 f;
    double tolerance = 1e-6;

    explicit hand_front(double size_limit) {
        f.construct(nullptr, &t, nullptr, size_limit, 4);
        f.region = 1;
        f.layout_nodes.Resize(1, 1);
    }
    // The target node at the point: an existing one there, else a new edge node.
    int32_t node(const dpoint3 &p, double h) {
        for (int32_t n = 1; n <= t.NODES; ++n)
            if (t.POS[n].x == p.x && t.POS[n].y == p.y) return n;
        const int32_t n = t.new_node(p, 1);
        t.NODEKIND[n] = meshbits::edge;
        t.SCALE[n] = h;
        f.layout_nodes[1].append(n);
        return n;
    }
    // Activates the closed path through the corners, each side cut into pieces.
    void path(const std::vector<dpoint3> &corners, int32_t pieces, double h) {
        for (size_t i = 0; i < corners.size(); ++i) {
            const dpoint3 &p = corners[i], &q = corners[(i + 1) % corners.size()];
            for (int32_t k = 0; k < pieces; ++k) {
                auto at = [&](int32_t j) {
                    const double s = double(j) / pieces;
                    return dpoint3{p.x + s * (q.x - p.x), p.y + s * (q.y - p.y), 0};
                };
                f.activate(node(at(k), h), node(at(k + 1), h), tolerance, int32_t(i) + 1);
            }
        }
    }
    bool split_and_grow() {
        f.node_resize();
        f.layout_changed();
        if (!f.bifurcate()) return false;
        coremesh1::resolve_nabors1(*f.front);
        return f.growfront2("Grid", 1);
    }
};

// Two boundary points within the tolerance are one front node: the edges on either side join
// there and the triangle closes.
TEST(NodeFront2Activate, PointsWithinTheToleranceAreOneFrontNode) {
    hand_front h(1);
    const int32_t a = h.node({0, 0, 0}, 1), b = h.node({1, 0, 0}, 1),
                  b2 = h.node({1 + 1e-7, 0, 0}, 1), c = h.node({0, 1, 0}, 1);
    h.f.activate(a, b, h.tolerance, 1);
    h.f.activate(b2, c, h.tolerance, 2);
    h.f.activate(c, a, h.tolerance, 3);
    EXPECT_EQ(3, h.f.front->NODES);
    EXPECT_EQ(3, h.f.front->NCELLS);
    ASSERT_TRUE(h.split_and_grow());
    EXPECT_EQ(1, h.t.NCELLS);
    EXPECT_TRUE(h.t.pauses.empty());
}

// Far beyond the reach of the position bins (a domain a thousand million tolerances wide) the
// points are still matched: a corner met twice is one front node, and a point just outside the
// tolerance is a node of its own.
TEST(NodeFront2Activate, FarOutPointsWithinTheToleranceAreOneFrontNode) {
    for (const double x : {1e12, -1e12}) {
        hand_front h(1);
        const int32_t a = h.node({x, 0, 0}, 1), b = h.node({x + 1, 0, 0}, 1),
                      b2 = h.node({x + 1, 1e-7, 0}, 1), c = h.node({x, 1, 0}, 1),
                      c2 = h.node({x, 1 + 1e-5, 0}, 1);
        h.f.activate(a, b, h.tolerance, 1);
        h.f.activate(b2, c, h.tolerance, 2);
        h.f.activate(c, a, h.tolerance, 3);
        EXPECT_EQ(3, h.f.front->NODES) << x;
        h.f.activate(c2, a, h.tolerance, 3);
        EXPECT_EQ(4, h.f.front->NODES) << x;
    }
}

// A boundary that touches itself at one point: the node and one copy stand for the target
// node there, each pairs an incoming edge with the outgoing edge of the narrower wedge and
// lies about 1e-9 chord lengths inside its own wedge; both halves then close.
TEST(NodeFront2Activate, ATouchingBoundaryIsSplitIntoTwoCopies) {
    hand_front h(0.25);
    // Two unit squares meeting at the corner (1, 1), as one loop.
    const std::vector<dpoint3> corners{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0},
                                       {2, 2, 0}, {1, 2, 0}, {1, 1, 0}, {0, 1, 0}};
    h.path(corners, 4, 0.25);
    const int32_t touch = h.node({1, 1, 0}, 0.25);
    const int32_t before = h.f.front->NODES;
    h.f.node_resize();
    ASSERT_TRUE(h.f.bifurcate());
    compmesh &front = *h.f.front;
    ASSERT_EQ(before + 1, front.NODES);
    std::vector<int32_t> copies;
    for (int32_t k = 1; k <= front.NODES; ++k)
        if (h.f.target_of[k] == touch) copies.push_back(k);
    ASSERT_EQ(2u, copies.size());
    EXPECT_EQ(copies[1], front.image_of(copies[0]));
    EXPECT_EQ(copies[0], front.image_of(copies[1]));
    int32_t into_lower = 0, into_upper = 0;
    for (int32_t k : copies) {
        const int32_t a = h.f.previous_node(k), b = h.f.next_node(k);
        const dpoint3 &pa = h.t.POS[h.f.target_of[a]], &pb = h.t.POS[h.f.target_of[b]];
        const double chord = pa.distance(pb);
        const dpoint3 moved{front.POS[k].x - 1, front.POS[k].y - 1, 0};
        EXPECT_NEAR(1e-9 * chord, std::hypot(moved.x, moved.y), 1e-12 * chord);
        // The lower square's pair runs from (1, 0.75) to (0.75, 1), the upper's from
        // (1, 1.25) to (1.25, 1).
        if (moved.x < 0 && moved.y < 0 && pa.y < 1 && pb.x < 1) ++into_lower;
        if (moved.x > 0 && moved.y > 0 && pa.y > 1 && pb.x > 1) ++into_upper;
    }
    EXPECT_EQ(1, into_lower);
    EXPECT_EQ(1, into_upper);
    coremesh1::resolve_nabors1(front);
    ASSERT_TRUE(h.f.growfront2("Grid", 1));
    double sum = 0;
    for (int32_t c = 1; c <= h.t.NCELLS; ++c) {
        EXPECT_GT(cell_area(h.t, c), 0);
        sum += cell_area(h.t, c);
    }
    EXPECT_NEAR(2, sum, 1e-12);
    coremesh2::resolve_nabors2(h.t);
    EXPECT_EQ("", meshtest::check_written(h.t, basisfun::tri3,
                                          meshcheck::shared_nodes | meshcheck::inverted |
                                              meshcheck::list_nabors));
}

// Three edges at a node: the boundary is broken there and the splitting stops.
TEST(NodeFront2Activate, AnOddEdgeCountIsABrokenBoundary) {
    hand_front h(1);
    const int32_t a = h.node({0, 0, 0}, 1), b = h.node({1, 0, 0}, 1), c = h.node({0, 1, 0}, 1),
                  d = h.node({2, 0, 0}, 1);
    h.f.activate(a, b, h.tolerance, 1);
    h.f.activate(b, c, h.tolerance, 2);
    h.f.activate(c, a, h.tolerance, 3);
    h.f.activate(b, d, h.tolerance, 4);
    h.f.node_resize();
    EXPECT_FALSE(h.f.bifurcate());
    EXPECT_EQ((std::vector<std::string>{"Region 1 Boundary is broken at (1,0,0)"}), h.t.pauses);
}

// Two edges that both end at a node do not make a way round the region: broken there too,
// where the neighbours of the front would otherwise be an internal error.
TEST(NodeFront2Activate, EdgesRunningAgainstEachOtherAreABrokenBoundary) {
    hand_front h(1);
    const int32_t a = h.node({0, 0, 0}, 1), b = h.node({1, 0, 0}, 1), c = h.node({0, 1, 0}, 1);
    h.f.activate(a, b, h.tolerance, 1);
    h.f.activate(c, b, h.tolerance, 2);
    h.f.activate(c, a, h.tolerance, 3);
    h.f.node_resize();
    EXPECT_FALSE(h.f.bifurcate());
    EXPECT_EQ((std::vector<std::string>{"Region 1 Boundary is broken at (1,0,0)"}), h.t.pauses);
}

// The legs' angle: the cosine, and a sine that is negative past 180 degrees inside.
TEST(NodeFront2Activate, LegAngleIsPositiveBelowAHalfTurn) {
    hand_front h(1);
    const int32_t a = h.node({1, 0, 0}, 1), k = h.node({0, 0, 0}, 1), b = h.node({0, 1, 0}, 1),
                  c = h.node({0, -1, 0}, 1);
    h.f.activate(a, k, h.tolerance, 1);
    h.f.activate(k, b, h.tolerance, 2);
    h.f.activate(k, c, h.tolerance, 3);
    double cosine, sine;
    // In from (1, 0): out to (0, 1) the unmeshed area on the left makes three right angles,
    // out to (0, -1) one.
    h.f.legangle2(2, 1, 2, cosine, sine);
    EXPECT_NEAR(0, cosine, 1e-15);
    EXPECT_EQ(-1, sine);
    h.f.legangle2(2, 1, 3, cosine, sine);
    EXPECT_NEAR(0, cosine, 1e-15);
    EXPECT_EQ(1, sine);
}

} // namespace
