#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "baselib/geometry/point3ops.h"
#include "domain/records/domain.h"
#include "mesh/front3/front3fixture.h"
#include "problem/pderec.h"
#include "problem/runthread.h"

using namespace front3test;
using meshtest::debug_written;
using meshtest::mesh_faults;

namespace {

// The box [0, 1] x [0, 1] x [0, height], two squares per edge, with a uniform spacing (no
// growth) of 0.5; its node at the middle of the bottom is flat and steps straight up.
struct flat_box {
    surface s;
    target_mesh t;
    std::unique_ptr<front3> fr;
    int32_t v = 0; // the bottom's middle node

    explicit flat_box(double height, ::domain *d = nullptr) {
        add_box(s, {0, 0, 0}, {1, 1, height}, 2, 1);
        fr = std::make_unique<front3>(t, s, 0.5, 1, d, 1e36, 0.0);
        v = fr->nodes[size_t(s.point({0.5, 0.5, 0}))];
    }
};

// A run's thread that keeps what goes into the run log.
struct logging_thread : run_thread {
    std::string log;
    void now(datetime &) const override {}
    void log_elapsed_time(const char *text, const char *text2) override {
        if (text) log += text;
        if (text2) log += text2;
    }
    PDEPanel *plot_panel() override { return nullptr; }
    SidePanel *side_panel() override { return nullptr; }
    Progress *progress() override { return nullptr; }
    void status_changed(pderec &, int32_t) override {}
    void export_not_written(const char *, int) override {}
    void show_threads(int32_t) override {}
    void clear_status_plots() override {}
    void save_modified(const char *) override {}
    bool scalar_notice() override { return false; }
    bool finish_notice() override { return false; }
};

// The two faces of a taco, F = (d, b, a) and G = (a, b, c), whose apexes c and d are already
// joined by the faces e1 = (d, c, p) and e2 = (c, d, q) (with matched false, both run from c
// to d and cannot be told apart).
surface pinched(bool matched) {
    surface s;
    const dpoint3 a{0, 0, 0}, b{1, 0, 0}, c{0.5, 0.5, 1}, d{0.5, -1, 0};
    const dpoint3 p{1.5, -0.5, 1}, q{-0.5, -0.5, 1};
    // Front nodes 1 to 4 are a, b, c and d.
    for (const dpoint3 &point : {a, b, c, d})
        s.point(point);
    s.add(d, b, a, 1);
    s.add(a, b, c, 2);
    if (matched)
        s.add(d, c, p, 3);
    else
        s.add(c, d, p, 3);
    s.add(c, d, q, 4);
    return s;
}

} // namespace

// The free solid angle of a node: a quarter of the sphere's half at a box's inner corner, half
// of it on a flat side, a quarter along an inner edge, seven eighths at the corner of a box
// seen from outside. The flat node steps along its face normal; the jutting corner is never
// advanced.
TEST(Front3Advance, FreeSolidAnglesAndTheJuttingCorner) {
    surface inside, outside;
    add_box(inside, {0, 0, 0}, {1, 1, 1}, 2, 1);
    add_box(outside, {0, 0, 0}, {1, 1, 1}, 2, 1, false);
    target_mesh t1, t2;
    front3 in(t1, inside, 0.5, 1), out(t2, outside, 0.5, 1);
    const struct {
        front3 *fr;
        surface *s;
        dpoint3 p;
        double angle;
    } cases[] = {{&in, &inside, {0, 0, 0}, 0.125},
                 {&in, &inside, {0.5, 0.5, 0}, 0.5},
                 {&in, &inside, {0.5, 0, 0}, 0.25},
                 {&out, &outside, {0, 0, 0}, 0.875},
                 {&out, &outside, {0.5, 0.5, 1}, 0.5}};
    for (const auto &c : cases) {
        const int32_t n = c.fr->nodes[size_t(c.s->point(c.p))];
        EXPECT_NEAR(c.angle, c.fr->f.nodeangle[n], 1e-12) << c.p.x << c.p.y << c.p.z;
    }
    const int32_t flat = in.nodes[size_t(inside.point({0.5, 0.5, 0}))];
    EXPECT_NEAR(0, in.f.nodedir[flat].distance({0, 0, 1}), 1e-15);
    const int32_t corner = out.nodes[size_t(outside.point({0, 0, 0}))];
    const dpoint3 before = out.f.front->POS[corner];
    EXPECT_EQ(0, out.f.advance(corner));
    EXPECT_EQ(0, t2.m.NCELLS);
    EXPECT_EQ(before.x, out.f.front->POS[corner].x);
}

// A face at 0.8 of the step: with minratio 1.0 the advance is refused; with 0.5 (a later
// growth cycle) it is shortened to 0.4 of the reach, and the node's faces become tetrahedra
// on the new node there.
TEST(Front3Advance, AHitRefusesOrShortensTheStep) {
    for (double minratio : {1.0, 0.5}) {
        SCOPED_TRACE(minratio);
        flat_box box(0.4);
        nodefront3 &f = box.fr->f;
        const double reach = f.nodereach[box.v];
        ASSERT_NEAR(0.5, reach, 1e-12);
        f.find_hits(box.v);
        EXPECT_NEAR(0.8, f.hitratio, 1e-12);
        f.minratio = minratio;
        const int32_t faces = f.front->NODECELLS[box.v].length();
        if (minratio == 1.0) {
            EXPECT_EQ(0, f.advance(box.v));
            EXPECT_EQ(0, box.t.m.NCELLS);
            continue;
        }
        ASSERT_EQ(1, f.advance(box.v));
        const int32_t made = f.target_of[box.v];
        EXPECT_NEAR(0, box.t.m.POS[made].distance({0.5, 0.5, 0.4 * reach}), 1e-12);
        EXPECT_EQ(box.t.m.POS[made].z, f.front->POS[box.v].z);
        EXPECT_EQ(faces, box.t.m.NCELLS);
        double least, sum;
        tet_volumes(box.t.m, least, sum);
        EXPECT_GT(least, 0);
        // Six faces of area 1/8 around the node, under the new node's height.
        EXPECT_NEAR(6 * 0.125 * (0.4 * reach) / 3, sum, 1e-12);
        EXPECT_EQ("", box.fr->front_faults());
    }
}

// A step so short that a tetrahedron would hold less than a hundredth of the regular one of
// the spacing is refused; twice that volume is made.
TEST(Front3Advance, FlatTetrahedraAreRefused) {
    const double least = 0.11785 * 0.125 * 0.01; // the spacing is 0.5
    for (double share : {0.5, 2.0}) {
        SCOPED_TRACE(share);
        flat_box box(2.0);
        nodefront3 &f = box.fr->f;
        // Every face around the node has the area 1/8.
        const double height = 3 * share * least / 0.125;
        f.nodetarget[box.v] = dpoint3{0.5, 0.5, height};
        EXPECT_EQ(share > 1 ? 1 : 0, f.advance(box.v));
        EXPECT_EQ(share > 1 ? 6 : 0, box.t.m.NCELLS);
    }
}

// A flat node v whose fan faces up, with a face G = (r2, r1, x) leaning over the unmeshed side
// of the ring side r1-r2: a pocket between v's face there and G. A step of v out past G's
// plane, beside G rather than under it, would turn v's face over G and build tetrahedra over
// the ones behind G, leaving a cavity of negative volume; it is refused. The same step with G
// leaning away (a ridge, x below the fan's plane) passes nothing and is made.
TEST(Front3Advance, AStepThatTurnsAFacePastTheFaceBesideItIsRefused) {
    for (const bool pocket : {true, false}) {
        SCOPED_TRACE(pocket);
        surface s;
        const dpoint3 v{0, 0, 0}, r1{1, 0, 0}, r2{0, 1, 0}, r3{-1, 0, 0}, r4{0, -1, 0};
        const dpoint3 x = pocket ? dpoint3{0.6, 0.6, 0.4} : dpoint3{0.6, 0.6, -0.4};
        for (const dpoint3 &p : {v, r1, r2, r3, r4, x})
            s.point(p);
        s.add(v, r1, r2, 1);
        s.add(v, r2, r3, 1);
        s.add(v, r3, r4, 1);
        s.add(v, r4, r1, 1);
        s.add(r2, r1, x, 2);
        target_mesh t;
        front3 fr(t, s, 0.5, 1);
        nodefront3 &f = fr.f;
        const int32_t n = fr.nodes[0];
        ASSERT_NEAR(0.5, f.nodeangle[n], 1e-12);
        f.nodetarget[n] = dpoint3{1, 1, 0.2};
        EXPECT_EQ(pocket ? 0 : 1, f.advance(n));
        EXPECT_EQ(pocket ? 0 : 4, t.m.NCELLS);
    }
}

// A front edge crossing the plane of a new face just beyond its end (t = 1.05) cuts a face of
// three front nodes but not one of two front nodes and a free point; one crossing inside the
// edge cuts both, one beyond 1.1 neither.
TEST(Front3Advance, CutTestsReadTheCrossingAlongTheEdge) {
    const struct {
        double t;
        bool cell, cellp;
    } cases[] = {{0.5, true, true}, {1.05, true, false}, {1.15, false, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.t);
        // The triangle a, b, c on z = 0 and an edge e-e' standing over its centroid, e at
        // the height that puts the crossing at parameter t, e' at height 1.
        surface s;
        const dpoint3 a{0, 0, 0}, b{1, 0, 0}, p{0, 1, 0};
        const dpoint3 g{1.0 / 3, 1.0 / 3, 0};
        s.add(a, b, p, 1);
        s.add({g.x, g.y, 1 - 1 / c.t}, {g.x, g.y, 1}, {2, 2, 1}, 2);
        target_mesh t;
        front3 fr(t, s, 1.0, 1);
        nodefront3 &f = fr.f;
        const int32_t na = fr.nodes[0], nb = fr.nodes[1], nc = fr.nodes[2];
        f.nodeboxes.find_near(f.front->POS[na], true);
        f.nodeboxes.find_near(f.front->POS[nb], false);
        EXPECT_EQ(c.cell, f.cut_cell(na, nb, nc));
        EXPECT_EQ(c.cellp, f.cut_cellp(na, nb, p));
    }
}

// After an advance the ring nodes wait again: the advance of one of them goes by its data as
// the moved ring gives it (as though vertex_data had run for it first), not by what it had
// before its neighbour moved.
TEST(Front3Advance, ARingNodeAdvancesByItsDataAfterTheRingMoved) {
    flat_box probe(2.0);
    const lvector &probe_ring = probe.fr->f.rings[probe.v];
    const std::vector<int32_t> ring(probe_ring.begin(), probe_ring.end());
    ASSERT_GE(ring.size(), 3u);
    int32_t advanced = 0;
    for (int32_t r : ring) {
        SCOPED_TRACE(r);
        flat_box lazy(2.0), renewed(2.0);
        const dpoint3 before = lazy.fr->f.nodetarget[r];
        ASSERT_EQ(1, lazy.fr->f.advance(lazy.v));
        ASSERT_EQ(1, renewed.fr->f.advance(renewed.v));
        // The advance moved one node: every ring stands as it would be made again.
        nodefront3 &f = lazy.fr->f;
        lvector made;
        for (int32_t n = 1; n <= f.front->NODES; ++n) {
            if (!f.front->node_live(n)) continue;
            f.front->node_ring(made, n);
            ASSERT_EQ(made.length(), f.rings[n].length()) << n;
            for (int32_t i = 1; i <= made.length(); ++i)
                EXPECT_EQ(made[i], f.rings[n][i]) << n;
        }
        renewed.fr->f.vertex_data(r, 1);
        EXPECT_NE(0, before.distance(renewed.fr->f.nodetarget[r]));
        const int32_t done = renewed.fr->f.advance(r);
        EXPECT_EQ(done, lazy.fr->f.advance(r));
        advanced += done;
        const compmesh &a = lazy.t.m, &b = renewed.t.m;
        ASSERT_EQ(b.NODES, a.NODES);
        ASSERT_EQ(b.NCELLS, a.NCELLS);
        for (int32_t n = 1; n <= a.NODES; ++n)
            EXPECT_EQ(0, a.POS[n].distance(b.POS[n])) << n;
        for (int32_t c = 1; c <= a.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k)
                EXPECT_EQ(b.NODIX(c, k), a.NODIX(c, k));
        for (int32_t n : {probe.v, r}) {
            EXPECT_EQ(0, lazy.fr->f.nodetarget[n].distance(renewed.fr->f.nodetarget[n]));
            EXPECT_EQ(lazy.fr->f.nodeangle[n], renewed.fr->f.nodeangle[n]);
        }
        EXPECT_EQ("", lazy.fr->front_faults());
    }
    EXPECT_GT(advanced, 0);
}

// An advance whose target comes near a waiting point node ends on it: the nearest of the list
// is taken whatever its place in the list, its distance sum sets the hit limit (a face at 1.8
// of the reach lies beyond it), and the node leaves the list.
TEST(Front3Advance, AnAdvanceEndsOnTheNearestPointNode) {
    domain d(nullptr);
    d.default_size = 1e36;
    flat_box box(0.9, &d);
    nodefront3 &f = box.fr->f;
    const int32_t nearest = box.t.m.new_node({0.5, 0.5, 0.48}, 1);
    const int32_t far = box.t.m.new_node({0.9, 0.9, 0.85}, 1);
    d.fixed_nodes.append(nearest);
    d.fixed_nodes.append(far);
    f.minratio = 0.5;
    ASSERT_EQ(1, f.advance(box.v));
    EXPECT_EQ(nearest, f.target_of[box.v]);
    EXPECT_EQ(0.48, f.front->POS[box.v].z);
    EXPECT_EQ(1, d.fixed_nodes.length());
    EXPECT_EQ(far, d.fixed_nodes[1]);
    for (int32_t c = 1; c <= box.t.m.NCELLS; ++c)
        EXPECT_EQ(nearest, box.t.m.NODIX(c, 4));
    // A face nearer than the limit refuses the step onto a point node instead of shortening
    // it.
    domain d2(nullptr);
    d2.default_size = 1e36;
    flat_box low(0.4, &d2);
    const int32_t waiting = low.t.m.new_node({0.5, 0.5, 0.3}, 1);
    d2.fixed_nodes.append(waiting);
    low.fr->f.minratio = 0.1;
    EXPECT_EQ(0, low.fr->f.advance(low.v));
    EXPECT_EQ(1, d2.fixed_nodes.length());
}

// A taco whose apexes are already joined: the pinch-out makes the tetrahedron and separates
// the front along c-d, one sheet keeping c and d, the other taking their clones; merge then
// joins the clones back to the nodes they stand beside.
TEST(Front3Advance, PinchOutSeparatesTheFrontAndMergeJoinsItAgain) {
    surface s = pinched(true);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    nodefront3 &f = fr.f;
    const int32_t a = fr.nodes[0], b = fr.nodes[1], c = fr.nodes[2], d = fr.nodes[3];
    const int32_t nodes = f.front->NODES;
    ASSERT_TRUE(f.pinchout(a, b, c, d, f.pinchcells));
    ASSERT_EQ(1, t.m.NCELLS);
    EXPECT_GT(coremesh3::cell_volume(t.m, 1), 0);
    EXPECT_EQ(2, t.m.BDID(1, 2)); // G's id
    EXPECT_EQ(1, t.m.BDID(1, 3)); // F's id
    ASSERT_EQ(nodes + 2, f.front->NODES);
    const int32_t c2 = nodes + 1, d2 = nodes + 2;
    EXPECT_EQ(f.target_of[c], f.target_of[c2]);
    EXPECT_EQ(f.target_of[d], f.target_of[d2]);
    lvector both;
    EXPECT_EQ(2, f.front->common_cells(both, c, d));
    EXPECT_EQ(2, f.front->common_cells(both, c2, d2));
    EXPECT_NE(0, f.front->common_cell3(d, c, a));
    EXPECT_NE(0, f.front->common_cell3(d2, b, c2));
    EXPECT_EQ("", fr.front_faults());

    f.merge();
    EXPECT_FALSE(f.front->node_live(c2));
    EXPECT_FALSE(f.front->node_live(d2));
    EXPECT_EQ(4, f.front->common_cells(both, c, d));
    for (int32_t n = 1; n <= f.front->NODES; ++n)
        for (int32_t m = n + 1; m <= f.front->NODES; ++m)
            if (f.front->node_live(n) && f.front->node_live(m)) {
                EXPECT_NE(f.target_of[n], f.target_of[m]);
            }
}

// Where the two sheets meet again face to face, the faces that coincide after the merge leave
// the front, and a node left without faces with them.
TEST(Front3Advance, MergeRemovesTheFacesThatComeToCoincide) {
    surface s;
    const dpoint3 c{0, 0, 0}, d{1, 0, 0}, x{0.5, 1, 0}, y{0.5, -1, 0.5};
    s.add(c, d, x, 1);
    s.add(d, c, y, 2);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    nodefront3 &f = fr.f;
    // The second sheet: clones of c and d, and its face running the other way over x.
    const int32_t c2 = f.new_frontnode(c, f.target_of[fr.nodes[0]]);
    const int32_t d2 = f.new_frontnode(d, f.target_of[fr.nodes[1]]);
    const int32_t face = f.front->new_tri(d2, c2, fr.nodes[2], 3);
    f.cell_resize();
    f.merge();
    EXPECT_FALSE(f.front->cell_live(1));
    EXPECT_FALSE(f.front->cell_live(face));
    EXPECT_TRUE(f.front->cell_live(2));
    EXPECT_FALSE(f.front->node_live(fr.nodes[2]));
    EXPECT_FALSE(f.front->node_live(c2));
    EXPECT_TRUE(f.front->node_live(fr.nodes[0]));
    EXPECT_EQ(1, f.front->REGIONPAIRS.length());
}

// When no face along the apexes' edge runs the expected way, the pinch-out changes nothing
// (no tetrahedron, no clone) and says why in the run log, without a question.
TEST(Front3Advance, APinchOutThatCannotMatchChangesNothing) {
    logging_thread thread;
    pderec problem(&thread, bstring("job"), bstring(""), 1, true);
    surface s = pinched(false);
    target_mesh t;
    front3 fr(t, s, 1.0, 1, nullptr, 1e36, -1, &problem);
    nodefront3 &f = fr.f;
    const int32_t a = fr.nodes[0], b = fr.nodes[1], c = fr.nodes[2], d = fr.nodes[3];
    const int32_t nodes = f.front->NODES;
    EXPECT_FALSE(f.pinchout(a, b, c, d, f.pinchcells));
    EXPECT_EQ(0, t.m.NCELLS);
    EXPECT_EQ(nodes, f.front->NODES);
    EXPECT_NE(0, f.front->common_cell3(d, b, a));
    EXPECT_NE(0, f.front->common_cell3(a, b, c));
    EXPECT_NE(std::string::npos, thread.log.find("CAN'T MATCH PRIOR CELLS\n"));
    // Without a run the text goes to the debug file.
    surface s2 = pinched(false);
    target_mesh t2;
    front3 quiet(t2, s2, 1.0, 1);
    const std::string written = debug_written([&] {
        quiet.f.pinchout(quiet.nodes[0], quiet.nodes[1], quiet.nodes[2], quiet.nodes[3],
                         quiet.f.pinchcells);
    });
    EXPECT_NE(std::string::npos, written.find("CAN'T MATCH PRIOR CELLS"));
    EXPECT_EQ(0, t2.m.NCELLS);
}

// Interior front nodes move half-way to the mean of their target neighbours, with their target
// nodes and boxes; nodes on the region's faces stay.
TEST(Front3Advance, PullApartMovesOnlyInteriorNodes) {
    surface s;
    add_box(s, {0, 0, 0}, {2, 2, 2}, 4, 1);
    target_mesh t;
    front3 fr(t, s, 0.5, 1);
    fr.grow(2);
    nodefront3 &f = fr.f;
    // The nodes move in turn, each to the mean of its ring as the ones before left it.
    std::vector<dpoint3> before(size_t(f.front->NODES) + 1), wanted(size_t(f.front->NODES) + 1);
    compmesh expected(nullptr, basisfun::tet4, true, true);
    expected.copy_mesh(t.m, 0);
    int32_t interior = 0;
    lvector ring;
    for (int32_t n = 1; n <= f.front->NODES; ++n) {
        before[size_t(n)] = wanted[size_t(n)] = f.front->POS[n];
        const int32_t tn = f.target_of[n];
        if (!f.front->node_live(n) || t.m.NODEKIND[tn] != meshbits::interior) continue;
        expected.node_ring(ring, tn);
        if (ring.length() == 0) continue;
        dpoint3 m;
        for (int32_t r : ring)
            m = dpoint3{m.x + expected.POS[r].x, m.y + expected.POS[r].y, m.z + expected.POS[r].z};
        const double k = ring.length();
        const dpoint3 &p = expected.POS[tn];
        wanted[size_t(n)] = dpoint3{0.5 * p.x + 0.5 * (m.x / k), 0.5 * p.y + 0.5 * (m.y / k),
                                    0.5 * p.z + 0.5 * (m.z / k)};
        expected.POS[tn] = wanted[size_t(n)];
        ++interior;
    }
    ASSERT_GT(interior, 0);
    f.pull_apart();
    for (int32_t n = 1; n <= f.front->NODES; ++n) {
        if (!f.front->node_live(n)) continue;
        EXPECT_NEAR(0, f.front->POS[n].distance(wanted[size_t(n)]), 1e-12) << n;
        if (t.m.NODEKIND[f.target_of[n]] != meshbits::interior) {
            EXPECT_EQ(0, f.front->POS[n].distance(before[size_t(n)]));
        }
    }
    EXPECT_EQ("", fr.front_faults());
}

// A taco whose apexes are already front neighbours and whose other two faces are missing is
// pinched out rather than linked: the front keeps its faces' count and gains the two clones.
TEST(Front3Advance, LinkTacoPinchesOutWhereTheApexesAreJoined) {
    surface s = pinched(true);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    nodefront3 &f = fr.f;
    const int32_t a = fr.nodes[0], b = fr.nodes[1], c = fr.nodes[2], d = fr.nodes[3];
    f.build_tacos();
    const int32_t nodes = f.front->NODES, faces = fr.live_faces();
    // As a taco: W = d, X = b, Y = a, Z = c.
    EXPECT_EQ(1, f.link_taco(d, b, a, c, 0, 0, 0));
    EXPECT_EQ(1, t.m.NCELLS);
    EXPECT_EQ(nodes + 2, f.front->NODES);
    EXPECT_EQ(faces, fr.live_faces());
    EXPECT_EQ("", fr.front_faults());
}

// A node of fewer than three ring nodes has no advance data (its target and reach were never
// set): it is not advanced, rather than making a tetrahedron on a target of no meaning.
TEST(Front3Advance, ANodeWithoutAdvanceDataIsNotAdvanced) {
    surface s;
    s.add({1, 0.5, 0}, {0, 1, 0}, {0, 0, 0}, 1);
    s.add({0, 1, 0}, {0, 0.5, 1}, {0, 0, 0}, 2);
    target_mesh t;
    front3 fr(t, s, 1.0, 1);
    const int32_t W = fr.nodes[0];
    ASSERT_EQ(2, fr.f.rings[W].length());
    EXPECT_EQ(0, fr.f.advance(W));
    EXPECT_EQ(0, t.m.NCELLS);
    EXPECT_EQ(4, t.m.NODES);
}

// The cut tests pass over nodes whose edges cannot reach the new faces, by the longest edge of
// each node; they answer as the walks that measure every edge, for fronts part-way grown (nodes
// advanced, rings rebuilt, dead nodes dropped from their boxes) and then moved about without
// their rings made again (as the smoothing between repair rounds moves them), at tacos across
// the front and at points about every node.
TEST(Front3Advance, CutTestsAnswerAsTheirPlainWalks) {
    const struct {
        int32_t n, cycles;
        double size;
    } cases[] = {{4, 1, 0.25}, {6, 2, 0.2}, {5, 3, 0.3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " " << c.cycles);
        surface s;
        add_box(s, {0, 0, 0}, {1, 1.5, 1}, c.n, 1);
        target_mesh t;
        front3 fr(t, s, c.size, 1);
        nodefront3 &f = fr.f;
        std::string faults;
        ASSERT_GT(fr.grow(c.cycles, &faults), 0);
        EXPECT_EQ("", faults);
        int32_t answers[2][2] = {{0, 0}, {0, 0}}; // [taco or fan][true or false]
        auto probe = [&](const char *when) {
            SCOPED_TRACE(when);
            for (int32_t face = 1; face <= f.front->NCELLS; ++face) {
                if (!f.front->cell_live(face)) continue;
                for (int32_t side = 1; side <= 3; ++side) {
                    const int32_t G = f.front->NABOR(face, side);
                    int32_t W, X, Y, Z;
                    f.taco_nodes(face, side, W, X, Y, Z);
                    if (G < 1 || Z == 0) continue;
                    // The taco itself, and one closing on a node across the front.
                    const int32_t far = 1 + (face * 7919) % f.front->NODES;
                    for (int32_t apex : {Z, far}) {
                        if (!f.front->node_live(apex) || apex == W || apex == X || apex == Y)
                            continue;
                        f.plain_scans = false;
                        const bool fast = f.valid_taco(W, X, Y, apex, face, G);
                        f.plain_scans = true;
                        EXPECT_EQ(f.valid_taco(W, X, Y, apex, face, G), fast)
                            << face << " " << apex;
                        ++answers[0][fast ? 0 : 1];
                    }
                }
            }
            for (int32_t v = 1; v <= f.front->NODES; ++v) {
                if (!f.front->node_live(v) || f.rings[v].length() < 3) continue;
                for (int32_t k = 0; k < 12; ++k) {
                    const double reach = (0.4 + 0.25 * k) * f.nodereach[v];
                    const dpoint3 turn{std::sin(v + k), std::cos(3.0 * v), std::sin(0.7 * k - v)};
                    const dpoint3 p = along3(f.front->POS[v], reach, k == 0 ? f.nodedir[v] : turn);
                    f.plain_scans = false;
                    const bool fast = f.cut_fan(f.rings[v], p);
                    f.plain_scans = true;
                    EXPECT_EQ(f.cut_fan(f.rings[v], p), fast) << v << " " << k;
                    ++answers[1][fast ? 0 : 1];
                }
            }
            f.plain_scans = false;
        };
        probe("grown");
        // Every third node moves by two spacings, its faces following as after the pull-apart;
        // the edges to it from nodes whose rings hold it grow with it.
        for (int32_t v = 1; v <= f.front->NODES; v += 3)
            if (f.front->node_live(v)) {
                const dpoint3 shift{std::sin(1.3 * v), std::cos(0.7 * v), std::sin(v + 0.5)};
                f.move_frontnode(v, along3(f.front->POS[v], 2 * c.size, shift));
                f.nodal_face_data(v);
            }
        probe("moved");
        // Both answers were met, both ways.
        for (const auto &pair : answers) {
            EXPECT_GT(pair[0], 0);
            EXPECT_GT(pair[1], 0);
        }
    }
}
