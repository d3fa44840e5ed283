/*
 * Checks on a unit square how boundary condition tags pass from edges and faces to joints and from
 * faces to edges, and how an edge or face common to several items is found. Each test builds its
 * own square and sets tags or face lists by hand before the call. Expected tags come from the same
 * table as the tags set, so the checks compare conditions per variable and not fixed tag numbers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "domain/outlines.h"
#include "expr/records/bcrec.h"

using namespace domaintest;

namespace {

// Conditions 1 natural and 3 a value of variable 1, 2 a value of variable 2.
struct bc_table {
    bcvector bcs;

    bc_table() {
        // The order of the rows gives the conditions their numbers, which the tests pass to tag().
        const int32_t kinds[3][2] = {{bckind::natural, 1}, {bckind::value, 2}, {bckind::value, 1}};
        for (const auto &k : kinds)
            bcs::set_bc(bcs, bcs::new_bc(bcs), nullptr, k[0], k[1], 0);
    }
    // Takes one condition number per variable, with 0 for a variable that has none.
    int32_t tag(uint16_t a, uint16_t b) {
        nvector row;
        row.create(2, 2);
        row[1] = a;
        row[2] = b;
        return bcs::find_tag(bcs, row);
    }
};

// A unit square: joints 1-4 from (0, 0) counter-clockwise, edge k from joint k to k + 1.
struct square {
    plane_domain p;
    square() {
        polygon_loop(p, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
        p.d.edge_list.joinings(p.d.joints);
    }
};

TEST(BoundaryTags, JointsTakeTheConditionsAroundThem) {
    square s;
    bc_table t;
    s.p.d.joints[2].bctag = t.tag(0, 2);
    s.p.edge(1).bctag = t.tag(1, 0);
    int32_t f = s.p.d.faces.new_face(facekind::surface);
    s.p.d.faces[f].bctag = t.tag(3, 0);
    s.p.d.joints[2].face_list.append(f);
    s.p.d.joints[3].face_list.append(f);
    // Joint 1 gets its tag from edge 1 alone and joint 3 from the face alone; joint 4 touches
    // nothing tagged and stays at 0.
    s.p.d.joint_bcs(t.bcs, 2);
    // Joint 2: its own value of variable 2, the edge's natural condition of variable 1 and the
    // face's value of variable 1, which outranks it.
    EXPECT_EQ(t.tag(3, 2), s.p.d.joints[2].bctag);
    EXPECT_EQ(t.tag(1, 0), s.p.d.joints[1].bctag);
    EXPECT_EQ(t.tag(3, 0), s.p.d.joints[3].bctag);
    EXPECT_EQ(0, s.p.d.joints[4].bctag);

    s.p.edge(2).bctag = t.tag(1, 0);
    s.p.edge(2).faces.append(f);
    s.p.edge(3).faces.append(f);
    // The face's value replaces edge 2's natural condition and fills the untagged edge 3. Edge 1
    // doesn't list the face, so it keeps its tag.
    s.p.d.edge_bcs(t.bcs, 2);
    EXPECT_EQ(t.tag(3, 0), s.p.edge(2).bctag);
    EXPECT_EQ(t.tag(3, 0), s.p.edge(3).bctag);
    EXPECT_EQ(t.tag(1, 0), s.p.edge(1).bctag);
    EXPECT_EQ(0, s.p.edge(4).bctag);
}

TEST(BoundaryTags, MissingRecordsAreInternalErrors) {
    square s;
    bc_table t;
    jointrec *kept = s.p.d.joints.items[3];
    s.p.d.joints.items[3] = nullptr;
    rt_exception e = thrown([&] { s.p.d.joint_bcs(t.bcs, 2); });
    // The record goes back before the checks, as the emptied slot held the table's pointer to it.
    s.p.d.joints.items[3] = kept;
    EXPECT_EQ("Error: INVALID JOINT ENTRY", internal_message(e));
    edgerec *edge = s.p.d.edge_list.items[2];
    s.p.d.edge_list.items[2] = nullptr;
    e = thrown([&] { s.p.d.edge_bcs(t.bcs, 2); });
    s.p.d.edge_list.items[2] = edge;
    EXPECT_EQ("Error: INVALID EDGE ENTRY", internal_message(e));
}

constexpr int32_t J = 1, E = 2, F = 3;

TEST(SharedItems, CommonEdge) {
    square s;
    struct {
        int32_t k1, i1, k2, i2, edge;
    } cases[] = {
        {J, 1, J, 2, 1}, {J, 1, J, 3, 0}, {J, 1, E, 4, 4}, {J, 1, E, 2, 0},
        {E, 1, J, 2, 1}, {E, 2, J, 4, 0}, {E, 1, E, 1, 1}, {E, 1, E, 2, 0},
        {F, 1, E, 1, 0}, {J, 1, F, 1, 0}, {J, 9, J, 1, 0}, {E, 3, E, 3 + 65536, 3},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.edge, s.p.d.common_edge(c.k1, c.i1, c.k2, c.i2))
            << c.k1 << ":" << c.i1 << " " << c.k2 << ":" << c.i2;
}

TEST(SharedItems, CommonFace) {
    square s;
    for (int32_t f : {5, 6})
        s.p.edge(1).faces.append(f);
    for (int32_t f : {6, 7})
        s.p.edge(2).faces.append(f);
    // The order matters: joint 2 and edge 1 share faces 5 and 6, and the pair {J, 2, E, 1} expects
    // 6, which comes first in this list, though edge 1 lists 5 first.
    for (int32_t f : {6, 7, 5})
        s.p.d.joints[2].face_list.append(f);
    s.p.d.joints[1].face_list.append(5);
    struct {
        int32_t k1, i1, k2, i2, face;
    } pairs[] = {
        {E, 1, E, 2, 6}, {E, 1, F, 6, 6}, {E, 1, F, 7, 0}, {E, 1, J, 1, 5}, {F, 6, E, 2, 6},
        {F, 5, E, 2, 0}, {F, 5, F, 5, 5}, {F, 5, F, 6, 0}, {F, 7, J, 2, 7}, {F, 7, J, 1, 0},
        {J, 2, E, 1, 6}, {J, 2, F, 5, 5}, {J, 1, J, 2, 5}, {J, 1, E, 2, 0}, {4, 1, E, 1, 0},
    };
    for (const auto &c : pairs)
        EXPECT_EQ(c.face, s.p.d.common_face(c.k1, c.i1, c.k2, c.i2))
            << c.k1 << ":" << c.i1 << " " << c.k2 << ":" << c.i2;

    struct {
        int32_t k1, i1, k2, i2, k3, i3, count;
        std::vector<int32_t> faces;
    } triples[] = {
        {E, 1, E, 2, J, 2, 1, {6}}, {F, 5, E, 1, J, 1, 1, {5}}, {E, 1, J, 2, J, 2, 2, {5, 6}},
        {E, 1, E, 2, F, 5, 0, {}},  {0, 1, E, 1, E, 1, 0, {}},
    };
    for (const auto &c : triples) {
        EXPECT_EQ(c.count, s.p.d.common_face(c.k1, c.i1, c.k2, c.i2, c.k3, c.i3)) << c.k1;
        if (c.k1 == 0) continue;
        // The three-item form returns the count and leaves the faces here, so they are read before
        // the next call.
        const lvector &work = s.p.d.face_work1;
        EXPECT_EQ(c.faces, std::vector<int32_t>(work.begin(), work.end())) << c.k1;
    }
}

} // namespace
