/*
 * Builds small plane and line domains and checks the records the build leaves behind. A test draws
 * its regions, sets the joint tolerances and starts the build with a domainbuild that carries
 * optional inputs such as parameters, problem data, plots and review settings. Regions, loops,
 * edges and joints refer to one another by numbers from 1, and the checks follow these from region
 * to loop to edge to joint. The last tests copy, print, list and destroy domains, using the
 * thread's byte count to find memory that was not given back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "baselib/containers/bvector2.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/written.h"
#include "domain/construction/buildfixture.h"
#include "domain/construction/domainvec.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "expr/records/paramtable.h"
#include "expr/records/plotrec.h"
#include "expr/trees/tree.h"

using namespace domaintest;

namespace {

// No textfile lives at this address, so a location may carry the pointer along but nothing may
// follow it. The tests read only the line and column of a location.
textfile *const script = reinterpret_cast<textfile *>(uintptr_t(0x1000));

// Hands over a raw tree that no longer has an owner. The caller must put it where something will
// free it, as shift_map does by wrapping it in a tree_ptr.
tree *num(double v) {
    return compose(v).release();
}

// The regions on the left and right of every entry of the region's first loop, as it runs.
std::vector<std::pair<int32_t, int32_t>> loop_sides(const domain &d, int32_t region) {
    std::vector<std::pair<int32_t, int32_t>> sides;
    for (int32_t entry : d.loops[d.regions[region].loops[1]].edge_list) {
        // A loop entry is an edge number whose sign gives the direction. Entry -5 runs edge 5
        // backwards, so the region on the left of the edge is on the right of the loop, and the
        // pair is swapped.
        const edgerec &e = d.edge_list[std::abs(entry)];
        if (entry > 0)
            sides.push_back({e.left_region, e.right_region});
        else
            sides.push_back({e.right_region, e.left_region});
    }
    return sides;
}

// True when the region's first loop has no dead edge; it stops at the first one it finds.
bool loop_live(const domain &d, int32_t region) {
    for (int32_t entry : d.loops[d.regions[region].loops[1]].edge_list)
        if (!d.edge_list[std::abs(entry)].is_live()) return false;
    return true;
}

// A square 0..4 with a region inside it and a hole beside that, all drawn anticlockwise.
struct holed_square {
    plane_domain p;
    int32_t outer, inner, hole;
    holed_square() {
        // The order of drawing fixes the numbers the tests use: outer is region 1 with edges 1 to
        // 4, inner is region 2 with edges 5 to 8, and hole is region 3 with edges 9 to 12.
        outer = polygon_region(p, rectangle(0, 0, 4, 4));
        inner = polygon_region(p, rectangle(1, 1, 2, 2));
        hole = polygon_region(p, rectangle(2.5, 2.5, 3.5, 3.5), excludereg);
        end_boundaries(p);
    }
};

// An anticlockwise loop has its own region on the left. The right side of the outer square is 0
// because nothing lies beyond it. The hole is excluded, so its left side is 0 as well and not its
// region number 3, while its right side is the outer region.
TEST(DomainConstruction, SidesOfAnInnerRegionAndAHole) {
    holed_square s;
    domainbuild build;
    ASSERT_EQ(1, s.p.d.build_2d_domain(build));
    using side = std::pair<int32_t, int32_t>;
    EXPECT_EQ(std::vector<side>(4, side(s.outer, 0)), loop_sides(s.p.d, s.outer));
    EXPECT_EQ(std::vector<side>(4, side(s.inner, s.outer)), loop_sides(s.p.d, s.inner));
    EXPECT_EQ(std::vector<side>(4, side(0, s.outer)), loop_sides(s.p.d, s.hole));
    for (int32_t r : {s.outer, s.inner, s.hole})
        EXPECT_TRUE(loop_live(s.p.d, r)) << r;
    for (int32_t j = 1; j <= s.p.d.joints.count; ++j)
        EXPECT_EQ(1, s.p.d.joints[j].live) << j;
    // Without parameters or activity the two included regions are one material.
    EXPECT_EQ(1, s.p.d.material_count);
    EXPECT_EQ(1, s.p.d.material_list[s.outer]);
    EXPECT_EQ(1, s.p.d.material_list[s.inner]);
    EXPECT_EQ(0, s.p.d.material_list[s.hole]);
    ASSERT_EQ(1, s.p.d.exclude_list.length());
    EXPECT_EQ(s.hole, s.p.d.exclude_list[1]);
    // A corner of the inner region is shared by two of its edges and lies in both regions.
    const jointrec &corner = s.p.d.joints[s.p.d.edge_list[1 + 4].first];
    EXPECT_EQ(2, corner.edge_list.length());
    EXPECT_EQ(2, corner.region_list.length());
}

// Regions share a material when their parameter values and their active variables agree. The outer
// region has the general value 3 and both variables active. An inner definition of 3 changes
// nothing, so one material remains; an inner 5, or variable 2 switched off in the inner region,
// makes a second. The hole keeps material 0 throughout.
TEST(DomainConstruction, Materials) {
    struct {
        const char *label;
        double inner_value; // a definition for the inner region; 0: none
        uint8_t inner_active;
        int32_t inner_material, count;
    } cases[] = {{"identical", 0, 1, 1, 1},
                 {"same definition again", 3, 1, 1, 1},
                 {"changed parameter", 5, 1, 2, 2},
                 {"inactive variable", 0, 0, 2, 2}};
    for (const auto &c : cases) {
        holed_square s;
        paramtable params;
        int32_t k = params.new_param(nullptr);
        // Region 0 makes this the general definition, which holds in a region without one of its
        // own.
        params::define_param(params, k, 0, 0, num(3));
        if (c.inner_value != 0) params::define_param(params, k, s.inner, 0, num(c.inner_value));
        for (int32_t r = 1; r <= 3; ++r) {
            s.p.d.regions[r].active.create(2, 2);
            s.p.d.regions[r].active.fill(1);
        }
        s.p.d.regions[s.inner].active[2] = c.inner_active;
        problemdata data;
        domainbuild build;
        build.params = &params;
        build.data = &data;
        build.variable_count = 2;
        s.p.d.build_2d_domain(build);
        // The build fills the activity matrix after its analysis; run control numbers the
        // materials again with it.
        ASSERT_EQ(2, data.activity.count());
        // The matrix is indexed by variable first and region second, the other way round from the
        // regions' own active lists.
        EXPECT_EQ(c.inner_active, data.activity[2][s.inner]) << c.label;
        EXPECT_EQ(1, data.activity[2][s.outer]) << c.label;
        s.p.d.sort_materials(&params, &data.activity);
        EXPECT_EQ(1, s.p.d.material_list[s.outer]) << c.label;
        EXPECT_EQ(c.inner_material, s.p.d.material_list[s.inner]) << c.label;
        EXPECT_EQ(0, s.p.d.material_list[s.hole]) << c.label;
        EXPECT_EQ(c.count, s.p.d.material_count) << c.label;
    }
}

// Where regions overlap the later one holds the point: a small region drawn before a large
// one that covers it is hidden, one drawn after it keeps its outline.
TEST(DomainConstruction, OverlaidRegions) {
    for (bool small_first : {true, false})
        for (uint8_t ghost : {0, 1}) {
            plane_domain p;
            int32_t small = 0, large = 0;
            if (small_first) small = polygon_region(p, rectangle(1, 1, 2, 2));
            large = polygon_region(p, rectangle(0, 0, 4, 4));
            if (!small_first) small = polygon_region(p, rectangle(1, 1, 2, 2));
            end_boundaries(p);
            domainbuild build;
            build.ghost_boundaries = ghost;
            p.d.build_2d_domain(build);
            const std::string label =
                std::string(small_first ? "small first" : "small last") + (ghost ? " ghost" : "");
            for (int32_t entry : p.d.loops[p.d.regions[small].loops[1]].edge_list) {
                const edgerec &e = p.d.edge_list[std::abs(entry)];
                // Drawn last, the small square holds its own points, so its outline stays a real
                // border with small on the inside and large on the outside. The sign of the entry
                // decides which field of the edge is which.
                if (!small_first) {
                    EXPECT_TRUE(e.is_live()) << label;
                    EXPECT_EQ(small, entry > 0 ? e.left_region : e.right_region) << label;
                    EXPECT_EQ(large, entry > 0 ? e.right_region : e.left_region) << label;
                    continue;
                }
                // The covered outline has the large region on both sides and so separates nothing.
                // With ghost_boundaries its edges stay live and are marked as features, and their
                // joints live too; without it the edges and joints are dead and the mark is
                // missing.
                EXPECT_EQ(large, e.left_region) << label;
                EXPECT_EQ(large, e.right_region) << label;
                EXPECT_EQ(ghost != 0, e.is_live()) << label;
                EXPECT_EQ(ghost != 0, (e.flags & edgeflag::feature) != 0) << label;
                EXPECT_EQ(ghost != 0, p.d.joints[e.first].live == 1) << label;
            }
            EXPECT_TRUE(loop_live(p.d, large)) << label;
        }
}

// Crossing outlines are cut where they cross, unless feature induction is off.
TEST(DomainConstruction, CrossingsSplitOnlyWithFeatureInduction) {
    for (int32_t induction : {0, 2}) {
        plane_domain p;
        p.d.feature_induction = induction;
        polygon_region(p, rectangle(0, 0, 2, 2));
        polygon_region(p, rectangle(1, 1, 3, 3));
        end_boundaries(p);
        domainbuild build;
        p.d.build_2d_domain(build);
        // Two squares start with 4 + 4 = 8 edges and 8 joints. They cross at (2,1) and (1,2). A
        // crossing adds one joint and cuts two edges in two, so the cut outlines have 8 + 2 * 2 =
        // 12 edges and 8 + 2 = 10 joints.
        EXPECT_EQ(induction == 0 ? 8 : 12, p.d.edge_list.count) << induction;
        EXPECT_EQ(induction == 0 ? 8 : 10, p.d.joints.count) << induction;
    }
}

TEST(DomainConstruction, FixedPoints) {
    holed_square s;
    // (3,1) lies in the outer region, clear of the inner square and the hole; (9,9) lies outside
    // the outer square.
    int32_t inside = s.p.joint(3, 1), outside = s.p.joint(9, 9);
    s.p.d.joints[inside].kind = jointkind::fixpoint;
    s.p.d.joints[outside].kind = jointkind::fixpoint;
    s.p.d.joints[outside].where = textlocator{script, 4, 12};
    domainbuild build;
    rt_exception e = thrown([&] { s.p.d.build_2d_domain(build); });
    EXPECT_EQ(rt_script, e.kind);
    EXPECT_EQ("Fixed Point is Outside Domain!\nClick 'Domain'", message_of(e));
    ASSERT_NE(nullptr, e.location);
    EXPECT_EQ(12, e.location->line);
    EXPECT_EQ(4, e.location->column);
    // Inside, a fixed point without edges lives and knows its region.
    s.p.d.joints[outside].position = {3.5, 1, 0};
    // The same domain and domainbuild go through a second build after the first was cut short by
    // the exception, so a refused build must leave the records fit to be built again.
    s.p.d.build_2d_domain(build);
    EXPECT_EQ(1, s.p.d.joints[inside].live);
    ASSERT_EQ(1, s.p.d.joints[inside].region_list.length());
    EXPECT_EQ(s.outer, s.p.d.joints[inside].region_list[1]);
}

// A history point of the given coordinates in a plot record of its own.
void add_history(plotrecvector &plots, double x, double y, int32_t line) {
    // push returns the number of the new record, which is then looked up to fill it in.
    plotrec &plot = plots[plots.push()];
    plot.kind = historyplot;
    plot.statement_location = textlocator{script, 2, line};
    tree *point = new tree(treeops::pointval, int16_t(0));
    point->child(1) = num(x);
    point->child(2) = num(y);
    plot.at_points.push(point);
}

// A point on a boundary counts as inside: (4,2) on the outer edge, (0,4) at a corner and (3,2.5)
// on the lower edge of the hole pass. There is a little slack beyond the outline, so 4.03 passes
// on this square of width 4 while 4.1 does not. The middle of the hole, (3,3), is refused just
// like the distant (9,-1).
TEST(DomainConstruction, HistoryPoints) {
    const struct {
        double x, y;
        const char *error; // null: accepted
    } cases[] = {{2, 2, nullptr},
                 {4, 2, nullptr},
                 {0, 4, nullptr},
                 {4.03, 2, nullptr},
                 {3, 2.5, nullptr},
                 {3, 3, "History point is outside domain.\n(3,3)\nClick 'Domain'"},
                 {4.1, 2, "History point is outside domain.\n(4.1,2)\nClick 'Domain'"},
                 {9, -1, "History point is outside domain.\n(9,-1)\nClick 'Domain'"}};
    for (const auto &c : cases) {
        holed_square s;
        plotrecvector plots;
        plots.push(); // an ordinary plot first: only histories are checked
        add_history(plots, 1, 1, 20);
        add_history(plots, c.x, c.y, 21);
        domainbuild build;
        build.plots = &plots;
        // When nothing is raised, thrown gives back an exception of kind rt_empty, which is how an
        // accepted point is recognised below.
        rt_exception e = thrown([&] { s.p.d.build_2d_domain(build); });
        if (!c.error) {
            EXPECT_EQ(rt_empty, e.kind) << c.x << "," << c.y << ": " << message_of(e);
            continue;
        }
        EXPECT_EQ(c.error, message_of(e));
        ASSERT_NE(nullptr, e.location);
        EXPECT_EQ(21, e.location->line);
    }
}

TEST(DomainConstruction, DomainReviewShowsEveryIncludedRegion) {
    plane_domain p;
    int32_t core = polygon_region(p, rectangle(0, 0, 4, 4));
    polygon_region(p, rectangle(1, 1, 2, 2), excludereg);
    polygon_region(p, rectangle(2.5, 2.5, 3, 3), voidreg);
    int32_t plain = polygon_region(p, rectangle(2.5, 0.5, 3.5, 1.5));
    p.d.regions[core].name.assign("core");
    p.d.regions[core].tag = 7;
    end_boundaries(p);
    recording_run run;
    p.d.run = &run;
    domainbuild build;
    build.domain_review = 1;
    build.axis_labels[0] = "R";
    build.axis_labels[1] = "Z";
    p.d.build_2d_domain(build);
    // The review explodes the picture once, then gives an included region its outline, a centred
    // title, a swap and a pause, and ends with the whole domain inside labelled axes. Regions 2
    // and 3, excluded and void, are passed over. A title shows the tag where one is set, so core
    // appears as Region 7, and otherwise the region's number, here 4. The name follows on the same
    // line in the picture but on a new line in the pause message.
    const std::vector<std::string> expected = {"explode",
                                               "region " + std::to_string(core),
                                               "textcenter 0 0",
                                               "move 0 0",
                                               "text Region 7 core",
                                               "swap",
                                               "pause Region 7\ncore",
                                               "region " + std::to_string(plain),
                                               "textcenter 0 0",
                                               "move 0 0",
                                               "text Region 4",
                                               "swap",
                                               "pause Region 4",
                                               "axes (0,0) (4,4) 0 1 R Z",
                                               "domain -1 0",
                                               "swap",
                                               "pause Domain Boundaries"};
    EXPECT_EQ(expected, run.log);

    // No review unless asked, and none without a picture to show it in.
    for (bool asked : {false, true}) {
        plane_domain q;
        polygon_region(q, rectangle(0, 0, 1, 1));
        end_boundaries(q);
        recording_run quiet;
        // One condition is missing in each pass: first there is a picture but no request, then a
        // request but no picture.
        quiet.has_picture = asked ? false : true;
        q.d.run = &quiet;
        domainbuild b;
        b.domain_review = asked;
        q.d.build_2d_domain(b);
        EXPECT_TRUE(quiet.log.empty());
    }
}

TEST(DomainConstruction, FormulationView) {
    holed_square s;
    problemdata data;
    domainbuild build;
    build.data = &data;
    s.p.d.build_2d_domain(build);
    const domain &d = s.p.d;
    EXPECT_EQ(12, d.edge_count());
    EXPECT_EQ(12, d.joint_count());
    EXPECT_EQ(3, d.compartment_count());
    compartment_info info;
    ASSERT_TRUE(d.compartment(s.hole, info));
    EXPECT_EQ(excludereg, info.kind);
    EXPECT_EQ(s.hole, info.base_region);
    EXPECT_EQ(1, info.layer);
    EXPECT_FALSE(info.skip);
    // There are three compartments, so number 4 is answered with false and not with an error.
    EXPECT_FALSE(d.compartment(4, info));
    nvector list;
    d.edge_compartments(5, list); // the inner region's first edge
    ASSERT_EQ(2, list.length());
    EXPECT_EQ(s.inner, list[1]);
    EXPECT_EQ(s.outer, list[2]);
    // A call replaces what the list held before. Edge 1 borders only the outer region, and the
    // nothing on its other side is left out, so two entries become one.
    d.edge_compartments(1, list);
    ASSERT_EQ(1, list.length());
    EXPECT_EQ(s.outer, list[1]);
    // Joint 1 is the corner (0,0), where edge 1 starts and edge 4 closes the square.
    d.joint_edges(1, list);
    ASSERT_EQ(2, list.length());
    EXPECT_EQ(1, list[1]);
    EXPECT_EQ(4, list[2]);
    EXPECT_EQ(4, d.joint_point(2).x);
    EXPECT_TRUE(d.near_point(2, {4, 0, 0}));
    // This test is much tighter than the one for history points: 0.01 away is no longer near,
    // although a history 0.03 outside the outline is accepted.
    EXPECT_FALSE(d.near_point(2, {4, 0.01, 0}));
    char title[80];
    d.region_title(title, sizeof title, s.inner);
    EXPECT_STREQ(" Region 2", title);
    // MINSPOT and MAXSPOT start from the first joint.
    EXPECT_EQ(1, data.has_domain);
    EXPECT_EQ(0, data.first_joint.x);
    EXPECT_EQ(0, data.first_joint.y);
}

TEST(DomainConstruction, FlatSheets) {
    holed_square s;
    s.p.d.phoney_sheets();
    evaluator ev;
    for (int32_t r = 1; r <= 3; ++r) {
        ASSERT_EQ(3, s.p.d.surface_functions[0].count);
        // The value equals the z of the point asked about, 2.5, which agrees with the gradient
        // (0,0,1) checked next. The three function lists hold values, gradients and second
        // derivatives, with one entry per region.
        EXPECT_EQ(2.5, ev.value_at_point3(s.p.d.surface_functions[0][r], {1, 2, 2.5}));
        dpoint3 g;
        ev.vector_at_point3(g, s.p.d.surface_functions[1][r], {1, 2, 2.5});
        EXPECT_EQ(0, g.x);
        EXPECT_EQ(0, g.y);
        EXPECT_EQ(1, g.z);
        // The second derivatives of a flat surface evaluate, to nothing.
        dpoint3 c{9, 9, 9};
        // The nines have to be overwritten; a call that left c untouched would fail the checks
        // below.
        ev.vector_at_point3(c, s.p.d.surface_functions[2][r], {1, 2, 2.5});
        EXPECT_EQ(0, c.x);
        EXPECT_EQ(0, c.y);
        EXPECT_EQ(0, c.z);
    }
    // Again: the old functions are replaced, not leaked.
    uint64_t before = bytes_now();
    s.p.d.phoney_sheets();
    EXPECT_EQ(before, bytes_now());
}

// ---- 1D ----

tree *shift_map(double by) {
    tree *v = new tree(treeops::vector, int16_t(0));
    v->child(1) = compose(treeops::addop, tree_ptr(new tree(1)), tree_ptr(num(by))).release();
    v->child(2) = num(0);
    v->child(3) = nullptr;
    v->where = textlocator{script, 1, 30};
    return v;
}

TEST(DomainConstruction, LineDomain) {
    // The joints lie at 0, 1 and 3. Shifting the first by 3 lands on the last, which makes the
    // pair periodic; shifting it by 5 lands where there is no joint, and the build must refuse it.
    for (double shift : {3.0, 5.0}) {
        plane_domain p;
        p.d.dimension = 1;
        int32_t a = p.joint(0, 0), b = p.joint(1, 0), c = p.joint(3, 0);
        int32_t left = region_of(p, p.d.loops.new_loop());
        int32_t right = region_of(p, p.d.loops.new_loop());
        // In one dimension the loop of a region is just the line between its two end joints and
        // does not close.
        p.d.loops.add_edge(p.d.regions[left].loops[1], p.line(a, b));
        p.d.loops.add_edge(p.d.regions[right].loops[1], p.line(b, c));
        for (int32_t r : {left, right}) {
            p.d.regions[r].active.create(1, 1);
            p.d.regions[r].active[1] = r == left ? 1 : 0;
        }
        int32_t record = p.d.periodic_records.one_more();
        p.d.periodic_records[record].map = shift_map(shift);
        p.d.periodic_records[record].point = a;
        p.d.periodic_records[record].point_flag = 1;
        end_boundaries(p);
        problemdata data;
        domainbuild build;
        build.variable_count = 1;
        build.data = &data;
        rt_exception e = thrown([&] { p.d.build_1d_domain(build); });
        if (shift == 5) {
            // A point whose image is no joint is the script's mistake, named at the map.
            EXPECT_EQ("Periodic Boundaries Don't Match\nNo Image of Point(0)\nClick 'Domain'",
                      message_of(e));
            ASSERT_NE(nullptr, e.location);
            EXPECT_EQ(30, e.location->line);
            continue;
        }
        ASSERT_EQ(rt_empty, e.kind) << message_of(e);
        EXPECT_EQ(left, p.edge(1).left_region);
        // A line has no left and right neighbours here, so both side fields name the region that
        // the line itself belongs to. Neighbouring regions meet at joints instead, as the middle
        // joint shows below.
        EXPECT_EQ(left, p.edge(1).right_region);
        EXPECT_EQ(right, p.edge(2).left_region);
        const jointrec &middle = p.d.joints[b];
        ASSERT_EQ(2, middle.edge_list.length());
        ASSERT_EQ(2, middle.region_list.length());
        EXPECT_EQ(1, data.activity[1][left]);
        EXPECT_EQ(0, data.activity[1][right]);
        // The pair can be followed from both ends: the record and joint a name c as the image,
        // while c names a as its origin and carries the number of the record.
        EXPECT_EQ(c, p.d.periodic_records[record].image_joint);
        EXPECT_EQ(c, p.d.joints[a].pimage);
        EXPECT_EQ(record, p.d.joints[c].periodic);
        EXPECT_EQ(a, p.d.joints[c].rimage);
        EXPECT_EQ(1, data.has_domain);
    }
}

// ---- copies, dumps and lists of domains ----

// A copy holds what the records' own copies take over: every joint, edge, loop and region
// with its geometry, sides and tags, and the exclude, size-joint and material lists.
TEST(DomainConstruction, Copies) {
    holed_square s;
    domainbuild build;
    s.p.d.build_2d_domain(build);
    // A size joint and a tagged face are added by hand, so the copy has these to take over as
    // well.
    s.p.d.size_joints.append(3);
    s.p.d.faces.new_face(facekind::surface);
    s.p.d.faces[1].bctag = 4;
    // Read once the source has its last additions. The copies live inside the braces below and are
    // gone before the count is read again, so a difference would be memory they did not give back.
    uint64_t before = bytes_now();
    {
        const domain &source = s.p.d;
        domain copy(nullptr);
        copy.copy(source);
        ASSERT_EQ(source.joints.count, copy.joints.count);
        for (int32_t j = 1; j <= source.joints.count; ++j) {
            EXPECT_EQ(source.joints[j].position.x, copy.joints[j].position.x);
            EXPECT_EQ(source.joints[j].position.y, copy.joints[j].position.y);
            EXPECT_EQ(source.joints[j].live, copy.joints[j].live);
        }
        ASSERT_EQ(source.edge_list.count, copy.edge_list.count);
        for (int32_t e = 1; e <= source.edge_list.count; ++e) {
            const edgerec &a = source.edge_list[e], &b = copy.edge_list[e];
            EXPECT_EQ(a.first, b.first);
            EXPECT_EQ(a.second, b.second);
            EXPECT_EQ(a.length, b.length);
            EXPECT_EQ(a.left_region, b.left_region);
            EXPECT_EQ(a.right_region, b.right_region);
            EXPECT_EQ(a.flags, b.flags);
            EXPECT_EQ(a.line[2], b.line[2]);
        }
        ASSERT_EQ(3, copy.loops.count);
        ASSERT_EQ(3, copy.regions.count);
        for (int32_t r = 1; r <= 3; ++r) {
            EXPECT_EQ(entries(source, r), entries(copy, r));
            EXPECT_EQ(source.regions[r].kind, copy.regions[r].kind);
        }
        EXPECT_EQ(1, copy.faces.nfaces);
        EXPECT_EQ(4, copy.faces[1].bctag);
        EXPECT_EQ(source.material_count, copy.material_count);
        EXPECT_EQ(source.material_list.length(), copy.material_list.length());
        EXPECT_EQ(source.exclude_list[1], copy.exclude_list[1]);
        EXPECT_EQ(3, copy.size_joints[1]);
        EXPECT_EQ(source.bounds.gridlock, copy.bounds.gridlock);
        // The header alone, for the domains the 3D mesher builds beside it.
        domain header(nullptr);
        header.short_copy(source);
        EXPECT_EQ(0, header.joints.count);
        EXPECT_EQ(2, header.dimension);
        EXPECT_EQ(source.feature_induction, header.feature_induction);
        EXPECT_EQ(source.bounds.BOX.max.x, header.bounds.BOX.max.x);
    }
    EXPECT_EQ(before, bytes_now());
}

TEST(DomainConstruction, Dump) {
    plane_domain p;
    polygon_region(p, rectangle(0, 0, 1, 2));
    domainbuild build;
    p.d.build_2d_domain(build);
    std::string text = written([&](FILE *f) { p.d.print(f, "After the build"); });
    // The domain's line holds an address that changes from run to run. Everything from the @ up to
    // the next blank is cut out; the blanks on either side of it remain, which is why the expected
    // text has two after DOMAIN.
    size_t at = text.find('@'), end = text.find(' ', at);
    ASSERT_NE(std::string::npos, at);
    text.erase(at, end - at);
    const std::string head = "After the build\n2D DOMAIN  has     1 Regions,     1 Loops,     0 "
                             "Faces,     4 Edges,     4 Joints\nBounds (0,0,";
    EXPECT_EQ(0u, text.find(head)) << text;
    // Regions, loops, edges and joints follow in that order.
    size_t region = text.find("Region    1"), loop = text.find("Loop    1"),
           edge = text.find("Edge     1"), joint = text.find("Joint    1");
    // A failed find returns npos, the largest size_t. With the rising order checked and the last
    // position known not to be npos, the three before it must have been found too.
    EXPECT_LT(region, loop);
    EXPECT_LT(loop, edge);
    EXPECT_LT(edge, joint);
    EXPECT_NE(std::string::npos, joint);
    // Without a title the dump starts at the domain's line.
    std::string untitled = written([&](FILE *f) { p.d.print(f, nullptr); });
    EXPECT_EQ(0u, untitled.find("2D DOMAIN @"));
}

TEST(DomainConstruction, DomainList) {
    uint64_t before = bytes_now();
    {
        domainvec list;
        for (int32_t i = 1; i <= 40; ++i)
            EXPECT_EQ(i, list.new_domain(nullptr));
        EXPECT_EQ(64, list.capacity);
        list[33].dimension = 2;
        EXPECT_EQ(2, list[33].dimension);
        // Asking for more capacity while the count stays at 40 keeps the domains in place: number
        // 33 still has its dimension, and the first slot beyond the count is null.
        list.resize(40, 70);
        EXPECT_EQ(2, list[33].dimension);
        EXPECT_EQ(nullptr, list.items[41]);
        list.release();
        EXPECT_EQ(0, list.count);
        EXPECT_EQ(nullptr, list.items);
        // A released list can be filled again. This domain is left for the destructor of the list
        // to free, before the byte count is compared.
        list.new_domain(nullptr);
    }
    EXPECT_EQ(before, bytes_now());
}

// A stop pending while a list of domains or a layered domain is destroyed waits for the next
// traced call after it: raised inside the destructor, it would leave it and end the process.
TEST(DomainConstruction, DestroyingKeepsAPendingStop) {
    TBtable *table = current_context()->trace;
    ASSERT_NE(table, nullptr);
    const int32_t depth = table->depth();
    auto *list = new domainvec;
    list->new_domain(nullptr);
    auto *layered = new domainspec(nullptr);
    // Set only after both objects exist, because a traced call made while they were being built
    // could raise the stop too early.
    table->pending = rt_error;
    delete list;
    delete layered;
    EXPECT_EQ(table->pending, rt_error);
    // The destructors must also leave the trace at the depth they found it.
    EXPECT_EQ(table->depth(), depth);
    bool raised = false;
    try {
        // Entering a traced call is the point where a pending stop is raised, so this constructor
        // is expected to throw.
        traced probe("construction_test::probe");
    } catch (const rt_exception &e) {
        raised = e.kind == rt_error;
    }
    EXPECT_TRUE(raised) << "the pending stop was lost";
    // Raising the stop uses it up, and holding is back at 0, so nothing from this test carries
    // over to later traced calls of the thread.
    EXPECT_EQ(table->pending, 0);
    EXPECT_EQ(table->holding, 0);
}

} // namespace
