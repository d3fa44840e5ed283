#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "domain/outlines.h"
#include "expr/formulation/formulas.h"
#include "expr/records/bcrec.h"
#include "problem/pderec.h"

using namespace domaintest;

namespace {

std::vector<dpoint> rectangle(double x0, double y0, double x1, double y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

std::vector<int32_t> listed(const nvector &list) {
    return std::vector<int32_t>(list.begin(), list.end());
}

// Two unit squares side by side, region 1 left of x = 1 and region 2 ('B') right of it, with
// a hole cut out of region 2, in the domain of a problem record with two variables. Every edge
// lists the included regions whose loops hold it, as the domain's builder marks them.
struct two_squares {
    pderec record{nullptr, bstring("job"), bstring(""), 1, false};
    plane_domain p;
    int32_t left = 0, right = 0, hole = 0;
    int32_t shared = 0; // the edge x = 1 between the squares

    two_squares() {
        p.d.problem = &record;
        left = polygon_region(p, rectangle(0, 0, 1, 1));
        right = polygon_region(p, rectangle(1, 0, 2, 1));
        hole = polygon_region(p, rectangle(1.25, 0.25, 1.75, 0.75), excludereg);
        p.d.regions[right].name.assign("B");
        p.d.bound_regions();
        for (int32_t r = 1; r <= p.d.regions.count; ++r) {
            if (p.d.regions[r].kind != includereg) continue;
            const lvector &loops = p.d.regions[r].loops;
            for (int32_t i = 1; i <= loops.length(); ++i) {
                const lvector &entries = p.d.loops[loops[i]].edge_list;
                for (int32_t k = 1; k <= entries.length(); ++k)
                    p.edge(entries[k]).regions.insert_sorted(r);
            }
        }
        p.d.edge_list.joinings(p.d.joints);
        shared = std::abs(p.line(p.joint(1, 0), p.joint(1, 1)));
    }

    // A condition of the kind on variable v; returns its record.
    int32_t condition(int32_t kind, int32_t v) {
        bcvector &bcs = record.formulation->bcs;
        int32_t b = bcs::new_bc(bcs);
        bcs::set_bc(bcs, b, nullptr, kind, v, 0);
        return b;
    }
    // The tag that gives variable 1 record first and variable 2 record second.
    int32_t tag(int32_t first, int32_t second) {
        nvector row;
        row.create(2, 2);
        row[1] = uint16_t(first);
        row[2] = uint16_t(second);
        return bcs::find_tag(record.formulation->bcs, row);
    }
};

// The formulation sees the record's regions as its compartments, with their kinds, base
// regions, layers and captions, and finds the compartment at a point by the region search.
TEST(DomainFacts, RegionsAreTheCompartments) {
    two_squares s;
    s.record.domain_source = &s.p.d;
    domain_view &view = s.record.domain_facts();
    ASSERT_EQ(&view, static_cast<domain_view *>(&s.p.d));
    ASSERT_EQ(view.compartment_count(), 3);
    struct row {
        int32_t k, kind, base, layer;
    };
    for (const row &c : {row{s.left, includereg, s.left, 1}, row{s.right, includereg, s.right, 1},
                         row{s.hole, excludereg, s.hole, 1}}) {
        compartment_info info;
        info.skip = true;
        ASSERT_TRUE(view.compartment(c.k, info)) << c.k;
        EXPECT_EQ(info.kind, c.kind) << c.k;
        EXPECT_EQ(info.base_region, c.base) << c.k;
        EXPECT_EQ(info.layer, c.layer) << c.k;
        EXPECT_FALSE(info.skip) << c.k;
    }
    compartment_info none;
    EXPECT_FALSE(view.compartment(0, none));
    EXPECT_FALSE(view.compartment(4, none));

    char title[64] = "unchanged";
    view.region_title(s.right, title, sizeof title);
    EXPECT_STREQ(title, " Region 2('B')");
    view.region_title(s.left, title, sizeof title);
    EXPECT_STREQ(title, " Region 1");
    view.region_title(9, title, sizeof title);
    EXPECT_STREQ(title, "");

    EXPECT_EQ(view.find_region(dpoint3{0.5, 0.5, 7}), s.left);
    EXPECT_EQ(view.find_region(dpoint3{1, 0.5, 0}), s.right); // the later region has the outline
    EXPECT_EQ(view.find_region(dpoint3{1.5, 0.5, 0}), 0);     // in the hole
    EXPECT_EQ(view.find_region(dpoint3{5, 5, 0}), 0);
}

// The boundary pieces carry the conditions of the problem's BC table by their tags; the
// compartments of a piece are the regions next to it, a joint's the regions of the edges
// that meet it.
TEST(DomainFacts, BoundaryPiecesCarryTheirConditions) {
    two_squares s;
    domain &d = s.p.d;
    domain_view &view = d;
    int32_t value = s.condition(bckind::value, 1);
    int32_t natural = s.condition(bckind::natural, 2);
    d.edge_list[s.shared].bctag = s.tag(value, 0);
    int32_t corner = d.joints.find_joint2(0, 0, d.bounds.axisgridlock);
    ASSERT_GT(corner, 0);
    d.joints[corner].bctag = s.tag(0, natural);

    EXPECT_EQ(view.edge_count(), d.edge_list.count);
    EXPECT_EQ(view.joint_count(), d.joints.count);
    EXPECT_EQ(view.face_count(), 0);
    EXPECT_EQ(view.edge_bcindex(s.shared, 1), value);
    EXPECT_EQ(view.edge_bcindex(s.shared, 2), 0);
    EXPECT_EQ(view.edge_bcindex(s.shared, 3), 0); // no such variable
    EXPECT_EQ(view.joint_bcindex(corner, 2), natural);
    EXPECT_EQ(view.joint_bcindex(corner, 1), 0);
    EXPECT_EQ(view.edge_bcindex(0, 1), 0);
    EXPECT_EQ(view.edge_bcindex(d.edge_list.count + 1, 1), 0);
    EXPECT_EQ(view.joint_bcindex(d.joints.count + 1, 1), 0);
    // A domain of no problem has no table to look the tags up in.
    d.problem = nullptr;
    EXPECT_EQ(view.edge_bcindex(s.shared, 1), 0);
    EXPECT_EQ(view.joint_bcindex(corner, 2), 0);
    d.problem = &s.record;

    nvector next;
    view.edge_compartments(s.shared, next);
    EXPECT_EQ(listed(next), (std::vector<int32_t>{s.left, s.right}));
    nvector met;
    view.joint_edges(corner, met);
    ASSERT_EQ(met.length(), 2);
    for (int32_t e : listed(met)) {
        nvector regions;
        view.edge_compartments(e, regions);
        EXPECT_EQ(listed(regions), std::vector<int32_t>{s.left}) << e;
    }

    // A piece that lost its live flag keeps its tag but no longer carries the condition.
    d.edge_list[s.shared].flags &= ~edgeflag::live;
    EXPECT_EQ(view.edge_bcindex(s.shared, 1), 0);
    d.joints[corner].live = 0;
    EXPECT_EQ(view.joint_bcindex(corner, 2), 0);
}

// A joint is near a point within the bounds' per-axis merge distances, each inclusive.
TEST(DomainFacts, JointsAreNearPointsWithinTheMergeDistances) {
    two_squares s;
    domain &d = s.p.d;
    domain_view &view = d;
    int32_t j = d.joints.find_joint2(2, 1, d.bounds.axisgridlock);
    ASSERT_GT(j, 0);
    EXPECT_EQ(view.joint_point(j).x, 2);
    EXPECT_EQ(view.joint_point(j).y, 1);
    d.bounds.axisgridlock = {0.5, 0.25, 0.125};
    EXPECT_TRUE(view.near_point(j, dpoint3{2, 1, 0}));
    EXPECT_TRUE(view.near_point(j, dpoint3{1.5, 1.25, 0.125}));
    EXPECT_FALSE(view.near_point(j, dpoint3{1.4, 1, 0}));
    EXPECT_FALSE(view.near_point(j, dpoint3{2, 1.3, 0}));
    EXPECT_FALSE(view.near_point(j, dpoint3{2, 1, 0.2}));
    EXPECT_FALSE(view.near_point(d.joints.count + 1, dpoint3{2, 1, 0}));
    EXPECT_EQ(view.joint_node(j), 0); // the mesh knows its nodes, not the domain
}

} // namespace
