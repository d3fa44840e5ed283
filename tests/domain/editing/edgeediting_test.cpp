#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "baselib/geometry/boundsrec.h"
#include "baselib/runtime/progress.h"
#include "baselib/written.h"
#include "domain/outlines.h"
#include "expr/records/bcrec.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

using list = std::vector<int32_t>;

std::vector<uint16_t> values(const nvector &v) {
    return std::vector<uint16_t>(v.begin(), v.end());
}

// Two unit squares side by side, each drawn as its own loop: the middle line is drawn up by
// the left square and down by the right one, and is one edge.
struct two_squares {
    plane_domain p;
    int32_t left_loop, right_loop, middle;

    two_squares() {
        left_loop = polygon_loop(p, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        right_loop = polygon_loop(p, {{1, 0}, {2, 0}, {2, 1}, {1, 1}});
        middle = 2;
    }
};

TEST(SplitEdge, ThreadsTheNewPieceIntoEveryLoop) {
    two_squares s;
    ASSERT_EQ(list({1, 2, 3, 4}), entries(s.p.d, s.left_loop));
    ASSERT_EQ(list({5, 6, 7, -2}), entries(s.p.d, s.right_loop));
    s.p.edge(2).bctag = 4;
    int32_t j = s.p.joint(1, 0.5);
    int32_t n = s.p.d.split_edge(2, j);
    EXPECT_EQ(8, n);
    EXPECT_EQ(list({1, 8, 2, 3, 4}), entries(s.p.d, s.left_loop));
    EXPECT_EQ(list({5, 6, 7, -2, -8}), entries(s.p.d, s.right_loop));
    EXPECT_TRUE(closed_chain(s.p.d, s.left_loop));
    EXPECT_TRUE(closed_chain(s.p.d, s.right_loop));
    EXPECT_EQ(4, s.p.edge(n).bctag);
}

// A split of a periodic edge declares the new piece too and carries the record to the joint;
// a joint already on another periodic boundary is the script's mistake.
TEST(SplitEdge, CarriesThePeriodicRecord) {
    two_squares s;
    for (int i = 0; i < 2; ++i)
        s.p.d.periodic_records.one_more();
    tree *map = new tree(1.0, 0.0, 0.0);
    map->where = textlocator{reinterpret_cast<textfile *>(uintptr_t(0x1000)), 2, 9};
    s.p.d.periodic_records[1].map = map;
    s.p.d.periodic_records[1].to_edges.append(4);
    s.p.edge(4).periodic = 1;
    int32_t j = s.p.joint(0, 0.5);
    int32_t n = s.p.d.split_edge(4, j);
    EXPECT_EQ(std::vector<uint16_t>({4, uint16_t(n)}), values(s.p.d.periodic_records[1].to_edges));
    EXPECT_EQ(1, s.p.edge(n).periodic);
    EXPECT_EQ(1, s.p.d.joints[j].periodic);

    int32_t k = s.p.joint(0, 0.25);
    s.p.d.joints[k].periodic = 2;
    rt_exception e = thrown([&] { s.p.d.split_edge(4, k); });
    EXPECT_EQ(rt_script, e.kind);
    EXPECT_EQ("Intersecting Periodic Boundaries", message_of(e));
    EXPECT_EQ(9, e.location->line);
}

TEST(SplitEdges, CrossingLinesBecomeFourEdgesAtOneJoint) {
    plane_domain p;
    p.line(p.joint(0, 0), p.joint(2, 2));
    p.line(p.joint(0, 2), p.joint(2, 0));
    p.d.joints.set_tolerance(p.d.bounds);
    Progress progress;
    p.d.split_edges(&progress);
    EXPECT_EQ(4, p.d.edge_list.count);
    ASSERT_EQ(5, p.d.joints.count);
    EXPECT_EQ(1, p.d.joints[5].position.x);
    EXPECT_EQ(1, p.d.joints[5].position.y);
    for (int32_t e = 1; e <= 4; ++e) {
        EXPECT_TRUE(p.edge(e).first == 5 || p.edge(e).second == 5) << e;
        EXPECT_NEAR(std::sqrt(2.0), p.edge(e).length, 1e-15) << e;
    }
    // The crossing search reports over the edges it started with.
    EXPECT_EQ(2, progress.total());
}

// Lines through one point, where the first crossing found makes the joint: the others meet
// it only at the ends of the pieces already cut there, and are cut at it all the same. Every
// line becomes two halves ending at the one joint.
TEST(SplitEdges, LinesThroughOneCrossingAreAllCutAtIt) {
    struct segment {
        double x0, y0, x1, y1;
    };
    const segment across{0, 1, 2, 1}, up{1, 0, 1, 2}, diag{0.2, 0.2, 1.8, 1.8},
        anti{0.4, 1.6, 1.6, 0.4};
    const struct {
        const char *what;
        std::vector<segment> lines;
    } cases[] = {
        {"a third line", {across, up, diag}},
        {"the third line first", {diag, across, up}},
        {"four lines", {across, diag, up, anti}},
    };
    for (const auto &c : cases) {
        plane_domain p;
        for (const segment &s : c.lines)
            p.line(p.joint(s.x0, s.y0), p.joint(s.x1, s.y1));
        p.d.joints.set_tolerance(p.d.bounds);
        p.d.split_edges(nullptr);
        const int32_t lines = int32_t(c.lines.size());
        ASSERT_EQ(2 * lines + 1, p.d.joints.count) << c.what;
        const int32_t centre = 2 * lines + 1;
        EXPECT_NEAR(1, p.at(centre).x, 1e-15) << c.what;
        EXPECT_NEAR(1, p.at(centre).y, 1e-15) << c.what;
        ASSERT_EQ(2 * lines, p.d.edge_list.count) << c.what;
        for (int32_t e = 1; e <= p.d.edge_list.count; ++e) {
            const edgerec &edge = p.edge(e);
            EXPECT_TRUE(edge.first == centre || edge.second == centre) << c.what << " " << e;
            const int32_t end = edge.first == centre ? edge.second : edge.first;
            EXPECT_NEAR(p.at(end).distance(p.at(centre)), edge.length, 1e-15) << c.what;
        }
    }
}

// A line through a circle of three arcs cuts two of them; every piece stays on its curve.
TEST(SplitEdges, LineAcrossArcs) {
    plane_domain p;
    int32_t loop = p.d.loops.new_loop();
    int32_t js[3];
    for (int i = 0; i < 3; ++i)
        js[i] = p.joint(2 * std::cos(2 * PI * i / 3 + 0.3), 2 * std::sin(2 * PI * i / 3 + 0.3));
    for (int i = 0; i < 3; ++i)
        p.d.loops.add_edge(loop, p.centre_arc(js[i], js[(i + 1) % 3], {0, 0}));
    p.line(p.joint(-3, 0.1), p.joint(3, 0.1));
    p.d.joints.set_tolerance(p.d.bounds);
    p.d.split_edges(nullptr);
    EXPECT_EQ(8, p.d.edge_list.count);
    EXPECT_EQ(7, p.d.joints.count);
    EXPECT_TRUE(closed_chain(p.d, loop));
    EXPECT_EQ(5u, entries(p.d, loop).size());
    double lengths = 0;
    for (int32_t e = 1; e <= p.d.edge_list.count; ++e) {
        const edgerec &x = p.edge(e);
        if (x.shape == edgeshape::line) {
            lengths += x.length;
            continue;
        }
        for (int32_t j : {x.first, x.second})
            EXPECT_NEAR(2, p.d.joints[j].position.magnitude(), 1e-9);
    }
    EXPECT_NEAR(6, lengths, 1e-12);
}

// Two three-point arcs that cross each other and long lines that reach far out, so that the
// merge distances are coarse: the crossing search must end all the same. The search runs on
// its own thread, so that a search that never ends fails the test rather than stalling it;
// the domain is made and dropped there too, so that the thread's byte count (which each
// record keeps where it is made and freed) stays its own.
TEST(SplitEdges, CoarseMergeDistancesStillEnd) {
    for (double far : {1e9, 100.0}) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        std::thread([far, done] {
            try {
                plane_domain d;
                plane_domain *p = &d;
                // The reader widens the bounds by every point as it comes.
                for (const dpoint &q : std::vector<dpoint>{{0, 0}, {1, 0}, {1, 1}})
                    check_bounds(p->d.bounds, q.x, q.y);
                polygon_region(*p, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
                const std::vector<dpoint> at = {
                    {1.5, 3},        {1, 1},           {0, 2},         {0.5, -1}, {-1, 2}, {far, 3},
                    {1.0000001, -1}, {0.4999999, 1.5}, {2, 1.0000001}, {0, far},  {0, 1.5}};
                std::vector<int32_t> js;
                for (const dpoint &q : at) {
                    check_bounds(p->d.bounds, q.x, q.y);
                    js.push_back(p->joint(q.x, q.y));
                }
                p->arc(0, js[0], js[1], js[2], {0, 0}, 0, 0);
                p->arc(0, js[2], js[3], js[4], {0, 0}, 0, 0);
                for (size_t i = 4; i + 1 < js.size(); ++i)
                    p->line(js[i], js[i + 1]);
                p->line(js.back(), js[0]);
                p->d.joints.set_tolerance(p->d.bounds);
                p->d.split_edges(nullptr);
            } catch (...) {
            }
            done->set_value();
        }).detach();
        ASSERT_EQ(std::future_status::ready, finished.wait_for(std::chrono::seconds(5))) << far;
    }
}

// A path that ends on another's edge: the edge is split at the joint, unless the foot of the
// joint lies within the merge distance of the edge's end.
TEST(SplitEdges, TJunctions) {
    struct {
        double x, y;
        int32_t edges;
    } cases[] = {{1, 0.001, 6}, {0.005, 0.001, 5}, {1.995, -0.001, 5}, {1, 0.02, 5}};
    for (const auto &c : cases) {
        plane_domain p;
        int32_t square = polygon_loop(p, {{0, 0}, {2, 0}, {2, 2}, {0, 2}});
        p.line(p.joint(1, 1), p.joint(c.x, c.y));
        p.d.bounds.gridlock = 0.01;
        p.d.bounds.axisgridlock = {0.01, 0.01, 0.01};
        p.d.split_edges(nullptr);
        EXPECT_EQ(c.edges, p.d.edge_list.count) << c.x << "," << c.y;
        EXPECT_TRUE(closed_chain(p.d, square));
    }
}

// A joint on a spline segment leaves it whole, as crossings with splines do.
TEST(SplitEdges, SplinesAreLeftWhole) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(2, 0);
    int32_t s = p.d.edge_list.new_edge(a, b);
    p.edge(s).shape = edgeshape::cubic;
    p.edge(s).spline.set({0, 0}, {2, 0}, {}, {}, 2);
    p.line(p.joint(1, 1), p.joint(1, 0));
    p.line(p.joint(0.5, 1), p.joint(0.5, -1));
    p.d.joints.set_tolerance(p.d.bounds);
    EXPECT_EQ(rt_empty, thrown([&] { p.d.split_edges(nullptr); }).kind);
    EXPECT_EQ(3, p.d.edge_list.count);
}

// ---- merging ----

// A BC table with conditions 1 natural and 3, 4 values of variable 1, and 2 a value of
// variable 2.
struct bc_table {
    bcvector bcs;

    bc_table() {
        const int32_t kinds[4][2] = {
            {bckind::natural, 1}, {bckind::value, 2}, {bckind::value, 1}, {bckind::value, 1}};
        for (const auto &k : kinds)
            bcs::set_bc(bcs, bcs::new_bc(bcs), nullptr, k[0], k[1], 0);
    }
    int32_t tag(uint16_t a, uint16_t b) {
        nvector row;
        row.create(2, 2);
        row[1] = a;
        row[2] = b;
        return bcs::find_tag(bcs, row);
    }
    std::vector<uint16_t> row(int32_t t) { return values(bcs.tag(t)); }
};

// The right square drawn with a middle line of its own, downward.
struct drawn_twice {
    plane_domain p;
    int32_t left_loop, right_loop;

    drawn_twice() {
        left_loop = polygon_loop(p, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        right_loop = p.d.loops.new_loop();
        const double xs[4][2] = {{1, 0}, {2, 0}, {2, 1}, {1, 1}};
        int32_t js[4];
        for (int i = 0; i < 4; ++i)
            js[i] = p.joint(xs[i][0], xs[i][1]);
        for (int i = 0; i < 4; ++i) {
            int32_t e = p.d.edge_list.new_edge(js[i], js[(i + 1) % 4]);
            edges::make_line_params(p.edge(e), p.joints());
            p.d.loops.add_edge(right_loop, e);
            p.edge(e).bloops.enlist(right_loop);
        }
    }
};

TEST(MergeEdges, BoundaryDrawnTwiceBecomesOneEdge) {
    drawn_twice d;
    bc_table t;
    ASSERT_EQ(list({5, 6, 7, 8}), entries(d.p.d, d.right_loop));
    d.p.edge(8).bctag = t.tag(1, 0);
    d.p.d.merge_edges(t.bcs, 2);
    EXPECT_EQ(7, d.p.d.edge_list.count);
    EXPECT_EQ(list({1, 2, 3, 4}), entries(d.p.d, d.left_loop));
    EXPECT_EQ(list({5, 6, 7, -2}), entries(d.p.d, d.right_loop));
    EXPECT_TRUE(closed_chain(d.p.d, d.right_loop));
    const edgerec &middle = d.p.edge(2);
    EXPECT_EQ(t.tag(1, 0), middle.bctag);
    EXPECT_EQ(list({2, 8}), list(middle.bases.begin(), middle.bases.end()));
    EXPECT_EQ(list({1, 2}), list(middle.bloops.begin(), middle.bloops.end()));
    for (int32_t e = 1; e <= 7; ++e)
        EXPECT_EQ(e, d.p.edge(e).number);
}

TEST(MergeEdges, TagsCombineByPriority) {
    struct {
        uint16_t kept[2], removed[2], merged[2];
    } cases[] = {
        {{1, 0}, {1, 0}, {1, 0}}, // the same tag: nothing changes
        {{0, 0}, {1, 2}, {1, 2}}, // no tag of its own: the removed edge's
        {{1, 0}, {0, 0}, {1, 0}}, // the removed edge has none
        {{1, 0}, {3, 2}, {3, 2}}, // a value wins over a natural condition
        {{3, 0}, {1, 0}, {3, 0}},
    };
    for (const auto &c : cases) {
        drawn_twice d;
        bc_table t;
        d.p.edge(2).bctag = t.tag(c.kept[0], c.kept[1]);
        d.p.edge(8).bctag = t.tag(c.removed[0], c.removed[1]);
        d.p.d.merge_edges(t.bcs, 2);
        const int32_t merged = d.p.edge(2).bctag;
        EXPECT_EQ(t.tag(c.merged[0], c.merged[1]), merged) << c.kept[0] << "," << c.removed[0];
    }
}

TEST(MergeEdges, ConflictingValuesStopTheRun) {
    drawn_twice d;
    bc_table t;
    d.p.edge(2).bctag = t.tag(3, 0);
    d.p.edge(8).bctag = t.tag(4, 0);
    d.p.edge(8).where = textlocator{reinterpret_cast<textfile *>(uintptr_t(0x1000)), 3, 14};
    ThreadContext *context = current_context();
    FILE *saved = context->debug;
    rt_exception e;
    std::string out = written([&](FILE *f) {
        context->debug = f;
        e = thrown([&] { d.p.d.merge_edges(t.bcs, 2); });
        context->debug = saved;
    });
    EXPECT_EQ(rt_script, e.kind);
    EXPECT_EQ("Boundary Condition Conflict!\nMore than one definition of the BC\nfor a variable at "
              "a point or on a boundary.",
              message_of(e));
    EXPECT_EQ(14, e.location->line);
    EXPECT_EQ(0u, out.find("BC Conflict Edges (2,8) bctag 1::2  Locator=(0x1000,3,14)\n")) << out;
}

// Arcs merge with arcs about the same centre, elliptic or not; vertical lines never merge.
TEST(MergeEdges, ShapesThatMatch) {
    plane_domain p;
    bc_table t;
    int32_t a = p.joint(1, 0), b = p.joint(0, 1);
    p.centre_arc(a, b, {0, 0});
    int32_t copy = p.d.edge_list.copy_edge(1);
    std::swap(p.edge(copy).first, p.edge(copy).second);
    p.edge(copy).shape = edgeshape::erc;
    p.d.edge_list.copy_edge(1);
    p.edge(3).arc.cx = 0.5; // another centre: another curve
    int32_t v1 = p.d.edge_list.new_edge(a, b), v2 = p.d.edge_list.new_edge(a, b);
    p.edge(v1).shape = p.edge(v2).shape = edgeshape::vline;
    int32_t loop = p.d.loops.new_loop();
    for (int32_t e : {1, -2, 3, 4, 5})
        p.d.loops.add_edge(loop, e);
    p.d.merge_edges(t.bcs, 2);
    EXPECT_EQ(4, p.d.edge_list.count);
    EXPECT_EQ(list({1, 1, 2, 3, 4}), entries(p.d, loop));
}

// ---- removal ----

TEST(DeleteEdge, RenumbersLoopsAndPeriodicLists) {
    plane_domain p;
    for (int i = 0; i < 5; ++i)
        p.line(p.joint(i, 0), p.joint(i + 1, 0));
    int32_t loop = p.d.loops.new_loop();
    for (int32_t e : {1, 2, 3, 4, -5})
        p.d.loops.add_edge(loop, e);
    int32_t other = p.d.loops.new_loop();
    for (int32_t e : {-3, 5, 3})
        p.d.loops.add_edge(other, e);
    periodrec &r = p.d.periodic_records[p.d.periodic_records.one_more()];
    for (uint16_t e : {5, 3, 2})
        r.to_edges.append(e);
    for (uint16_t e : {1, 4, 5})
        r.from_edges.append(e);
    p.d.delete_edge(3);
    EXPECT_EQ(list({1, 2, 3, -4}), entries(p.d, loop));
    EXPECT_EQ(list({4}), entries(p.d, other));
    EXPECT_EQ(4, p.d.edge_list.count);
    EXPECT_EQ(3, p.edge(3).number);
    EXPECT_EQ(4, p.edge(3).first); // the old fourth edge
    // A declared edge that goes takes its image entry with it.
    EXPECT_EQ(std::vector<uint16_t>({4, 2}), values(r.to_edges));
    EXPECT_EQ(std::vector<uint16_t>({1, 4}), values(r.from_edges));
}

TEST(DeleteEdge, ReplacementMovesPeriodicDeclarations) {
    drawn_twice d;
    bc_table t;
    periodrec &r = d.p.d.periodic_records[d.p.d.periodic_records.one_more()];
    for (uint16_t e : {8, 7})
        r.to_edges.append(e);
    // Both drawings declared: the kept edge is declared once.
    periodrec &both = d.p.d.periodic_records[d.p.d.periodic_records.one_more()];
    for (uint16_t e : {2, 8})
        both.to_edges.append(e);
    d.p.edge(8).periodic = 1;
    d.p.d.merge_edges(t.bcs, 2);
    EXPECT_EQ(std::vector<uint16_t>({2, 7}), values(r.to_edges));
    EXPECT_EQ(std::vector<uint16_t>({2}), values(both.to_edges));
    EXPECT_EQ(1, d.p.edge(2).periodic);
}

TEST(DeleteEdge, EdgesWithCoincidentEndsGo) {
    plane_domain p;
    int32_t a = p.joint(0, 0), b = p.joint(1, 0);
    p.d.bounds.fuzz = 1e-6;
    int32_t c = p.d.joints.new_joint(1 + 1e-8, 0), d = p.d.joints.new_joint(1 + 2e-8, 0);
    p.line(a, b);
    p.d.edge_list.new_edge(b, c);
    p.d.edge_list.new_edge(c, d);
    p.line(d, p.joint(2, 0));
    p.d.edge_list.new_edge(d, d);
    p.d.delete_edges();
    ASSERT_EQ(2, p.d.edge_list.count);
    EXPECT_EQ(a, p.edge(1).first);
    EXPECT_EQ(d, p.edge(2).first);
}

} // namespace

// A grid of lines across a square, with a diagonal between its crossings: the search that
// goes on from each cut finds every crossing. n horizontal and n vertical lines give n^2
// crossings, the diagonal meets each of the 2n lines once more, and no two pieces cross.
TEST(SplitEdges, AGridOfLinesIsCutAtEveryCrossing) {
    const int32_t n = 6;
    plane_domain p;
    for (int32_t i = 1; i <= n; ++i) {
        const double t = double(i) / (n + 1);
        p.line(p.joint(0, t), p.joint(1, t));
        p.line(p.joint(t, 0), p.joint(t, 1));
    }
    p.line(p.joint(0, 0.05), p.joint(1, 0.95));
    p.d.joints.set_tolerance(p.d.bounds);
    p.d.split_edges(nullptr);
    // The lines' ends, their n^2 crossings and the diagonal's 2n.
    EXPECT_EQ(4 * n + 2 + n * n + 2 * n, p.d.joints.count);
    // Each grid line in n + 2 pieces, the diagonal in 2n + 1.
    EXPECT_EQ(2 * n * (n + 2) + 2 * n + 1, p.d.edge_list.count);
    double length = 0;
    for (int32_t a = 1; a <= p.d.edge_list.count; ++a) {
        length += p.edge(a).length;
        for (int32_t c = a + 1; c <= p.d.edge_list.count; ++c) {
            const edgerec &ea = p.edge(a);
            EXPECT_EQ(0, edges::cross_edge(p.edge(c), p.d.edge_list.scratch, p.d.joints,
                                           p.at(ea.first), p.at(ea.second), 0.001))
                << a << " " << c;
        }
    }
    EXPECT_NEAR(2 * n + std::sqrt(1 + 0.9 * 0.9), length, 1e-12);
}
