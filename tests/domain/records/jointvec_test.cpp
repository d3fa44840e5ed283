/*
 * Checks the list of a domain's joints: growth and byte count, finding an existing joint by
 * position, copying, the merge distances derived from joint spacing, and the dumps. Joints are
 * numbered from 1, and the get functions return a joint already near the point or append a new
 * one, while copy_joint and new_joint append without looking. Matching compares each axis with its
 * own distance in the bounds' axisgridlock; set_tolerance computes those distances from the
 * joints, and distances given through take_selects override them. Several tests therefore set
 * axisgridlock by hand to control what matches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "baselib/written.h"
#include "domain/domaintest.h"
#include "problem/selectrec.h"

using namespace domaintest;

namespace {

// Capacity grows in steps of 32, so joints 1, 33 and 65 are the ones that allocate.
TEST(Jointvec, GrowsByThirtyTwoAndKeepsItsBytes) {
    uint64_t start = bytes_now();
    {
        jointvec joints;
        std::vector<int32_t> capacities;
        for (int32_t i = 1; i <= 65; ++i) {
            EXPECT_EQ(i, joints.new_joint(i, 0));
            capacities.push_back(joints.capacity);
        }
        EXPECT_EQ(32, capacities[0]);
        EXPECT_EQ(32, capacities[31]);
        EXPECT_EQ(64, capacities[32]);
        EXPECT_EQ(96, capacities[64]);
        // Slots past the count stay empty; slot 0 is never used.
        EXPECT_EQ(nullptr, joints.items[0]);
        EXPECT_EQ(nullptr, joints.items[66]);
        // 65 joints need three blocks of 32, and slot 0 adds one more pointer: 97 pointers in all.
        // Records are allocated singly, so just the 65 in use are counted.
        EXPECT_EQ(start + 97 * sizeof(jointrec *) + 65 * sizeof(jointrec), bytes_now());
        for (int32_t i = 1; i <= 65; ++i) {
            EXPECT_EQ(i, joints[i].number);
            EXPECT_EQ(i, joints[i].base);
            EXPECT_EQ(1, joints[i].live);
            EXPECT_EQ(double(i), joints[i].position.x);
        }
        joints.release();
        EXPECT_EQ(0, joints.count);
        EXPECT_EQ(0, joints.capacity);
        EXPECT_EQ(nullptr, joints.items);
        EXPECT_EQ(start, bytes_now());
        // A released list can be filled again; this joint is left for the destructor to free,
        // which the last check confirms.
        joints.new_joint(1, 2, 3);
    }
    EXPECT_EQ(start, bytes_now());
}

// With the default setting a repeated position returns the joint already there. With
// feature_induction at 0 the same call appends a second joint at that place.
TEST(Jointvec, MatchingFollowsFeatureInduction) {
    plane_domain p;
    int32_t a = p.joint(1, 2);
    EXPECT_EQ(a, p.joint(1, 2));
    EXPECT_EQ(1, p.d.joints.count);
    // While the script is read the bounds' box grows with every new joint.
    p.joint(-3, 5);
    EXPECT_EQ(-3, p.d.bounds.BOX.min.x);
    EXPECT_EQ(5, p.d.bounds.BOX.max.y);

    plane_domain q;
    q.d.feature_induction = 0;
    EXPECT_EQ(1, q.joint(1, 2));
    EXPECT_EQ(2, q.joint(1, 2));
}

TEST(Jointvec, MatchesPerAxisAndFindsDeadJoints) {
    plane_domain p;
    p.joint(0, 0);
    p.joint(10, 0);
    p.d.bounds.axisgridlock = {0.1, 0.1, 0.1};
    // Within 0.1 on each axis, though 0.127 away.
    EXPECT_EQ(1, p.joint(0.09, -0.09));
    // y is 0.11 away from joint 1, just over the 0.1 allowed, so one axis out of range is enough
    // to make a new joint.
    EXPECT_EQ(3, p.joint(0.09, 0.11));
    // The per-axis distances may differ: a wide x tolerance, a tight y one.
    p.d.bounds.axisgridlock = {1, 0.001, 0};
    // Joint 2 lies at (10, 0): 0.9 is within the x distance of 1 and 0.0005 within the y distance
    // of 0.001. At y = 0.002 the next lookup fails and returns 0, which is no joint's number.
    EXPECT_EQ(2, p.d.joints.find_joint2(10.9, 0.0005, p.d.bounds.axisgridlock));
    EXPECT_EQ(0, p.d.joints.find_joint2(10.9, 0.002, p.d.bounds.axisgridlock));
    // The boundaries are inclusive, and the first joint in number order wins.
    EXPECT_TRUE(p.d.joints[2].near_point({11, 0.001, 0}, {1, 0.001, 0}));
    // A distance of 0 on an axis demands equality there, so even 1e-300 in z is too far.
    EXPECT_FALSE(p.d.joints[2].near_point({11, 0.001, 1e-300}, {1, 0.001, 0}));
    // Lookups do not skip dead joints: a point 0.5 from the dead joint 1 still gets number 1
    // instead of a new joint.
    p.d.joints[1].live = 0;
    EXPECT_EQ(1, p.joint(0.5, 0));
    EXPECT_EQ(1, p.d.joints.find_joint3({0, 0, 0.5}, {0.1, 0.1, 0.5}));
    EXPECT_EQ(0, p.d.joints.find_joint3({0, 0, 0.6}, {0.1, 0.1, 0.5}));
}

TEST(Jointvec, GetJoint3MatchesInThreeAxes) {
    domain d(nullptr);
    d.dimension = 3;
    int32_t a = d.joints.get_joint3(1, 1, 1, d.bounds);
    EXPECT_EQ(a, d.joints.get_joint3(1, 1, 1, d.bounds));
    int32_t b = d.joints.get_joint3(1, 1, 2, d.bounds);
    EXPECT_NE(a, b);
    EXPECT_EQ(2, d.bounds.BOX.max.z);
    // The box's lower z is 1 and not 0, so it spans the joints alone and does not take in the
    // origin.
    EXPECT_EQ(1, d.bounds.BOX.min.z);
}

TEST(Jointvec, CopyTakesOverTheListedFieldsOnly) {
    plane_domain p;
    p.joint(0, 0);
    int32_t a = p.joint(3, 4);
    jointrec &j = p.d.joints[a];
    j.bctag = 5;
    // A new joint's base is its own number, so finding base 1 in joint 3 shows that the copy took
    // the source's base over.
    j.base = 1;
    j.periodic = 2;
    j.pimage = 3;
    j.rimage = 4;
    j.surface = 6;
    j.kind = jointkind::bevel;
    j.where = {nullptr, 9, 8};
    j.name.assign("corner");
    j.size = 0.25;
    j.edge_list.append(7);
    j.live = 0;
    // Copies are never matched, even onto a live joint at the very place.
    int32_t c = p.d.joints.copy_joint(a);
    EXPECT_EQ(3, c);
    const jointrec &k = p.d.joints[c];
    EXPECT_EQ(c, k.number);
    EXPECT_EQ(3, k.position.x);
    EXPECT_EQ(4, k.position.y);
    EXPECT_EQ(5, k.bctag);
    EXPECT_EQ(1, k.base);
    EXPECT_EQ(2, k.periodic);
    EXPECT_EQ(3, k.pimage);
    // From here on the values show what stays behind: rimage, surface, name, size and the edge
    // list are as in a fresh joint. Only live, also 0, was copied from the dead source.
    EXPECT_EQ(0, k.rimage);
    EXPECT_EQ(0, k.surface);
    EXPECT_EQ(jointkind::bevel, k.kind);
    EXPECT_EQ(9, k.where.column);
    EXPECT_EQ(8, k.where.line);
    EXPECT_EQ(0, k.live);
    EXPECT_EQ(0, k.name.length);
    EXPECT_EQ(0, k.size);
    EXPECT_EQ(0, k.edge_list.length());
}

TEST(Jointvec, CopyOfAJointMovedByGrowth) {
    jointvec joints;
    for (int32_t i = 1; i <= 32; ++i)
        joints.new_joint(i, i);
    joints[32].bctag = 77;
    // The 33rd joint grows the array: the copy must read the source after the move.
    int32_t c = joints.copy_joint(32);
    EXPECT_EQ(33, c);
    EXPECT_EQ(77, joints[c].bctag);
    EXPECT_EQ(32, joints[c].position.x);
}

// The expected tolerances are 1e-5 times the smallest nonzero spacing, brought to a power of ten
// by truncating its logarithm toward zero, which rounds up. A spacing of 2 gives 2e-5 with
// logarithm about -4.7, truncated to -4, hence 1e-4; a spacing of 300 gives 3e-3, about -2.5,
// hence 1e-2.
TEST(Jointvec, SetToleranceFromTheSmallestSpacing) {
    struct {
        std::vector<dpoint3> joints;
        double expected;
    } cases[] = {
        {{{0, 0, 0}, {1, 0, 0}}, 1e-5},
        {{{0, 0, 0}, {0, 2, 0}}, 1e-4},
        // ln(1e-4) / ln(10) is -3.999999999999999: truncated, not rounded.
        {{{0, 0, 0}, {6, 8, 0}}, 1e-3},
        {{{0, 0, 0}, {300, 0, 0}}, 1e-2},
        {{{0, 0, 0}}, 0},
        // Joints that all coincide give no tolerance, like a single joint.
        {{{2, 2, 0}, {2, 2, 0}, {2, 2, 0}}, 0},
        // One close pair in a large domain decides.
        {{{0, 0, 0}, {1000, 0, 0}, {1000, 1000, 0}, {0, 1000, 0}, {500, 500, 0}, {501, 500, 0}},
         1e-5},
        // A coincident pair is skipped, the next spacing counts.
        {{{0, 0, 0}, {0, 0, 0}, {0, 0, 2}}, 1e-4},
    };
    for (auto &c : cases) {
        jointvec joints;
        for (const dpoint3 &p : c.joints)
            joints.new_joint(p);
        boundsrec b;
        // 7 is a marker that no case computes, so distances set_tolerance left alone can be told
        // from ones it wrote.
        b.axisgridlock = {7, 7, 7};
        joints.set_tolerance(b);
        EXPECT_EQ(c.expected, b.gridlock) << c.joints.size() << " joints";
        // Cases without a usable spacing, a lone joint or joints that all coincide, expect a
        // gridlock of 0 and untouched axis distances.
        if (c.joints.size() > 1 && c.expected > 0) {
            EXPECT_EQ(c.expected, b.axisgridlock.x);
            EXPECT_EQ(c.expected, b.axisgridlock.y);
            EXPECT_EQ(c.expected, b.axisgridlock.z);
        } else {
            // Without a spacing the per-axis distances stay as they were.
            EXPECT_EQ(7, b.axisgridlock.x);
        }
    }
}

TEST(Jointvec, SetToleranceLeavesOutUnspacedJoints) {
    jointvec joints;
    joints.new_joint(0, 0);
    joints.new_joint(10, 0);
    joints.new_joint(10, 0.01);
    // Joint 3 is only 0.01 from joint 2. Left out as unspaced, it leaves the spacing of 10 to
    // decide, giving 1e-3; as a spline joint it counts, and 0.01 gives 1e-7. The second call
    // replaces the larger result of the first.
    joints[3].kind = jointkind::unspaced;
    boundsrec b;
    joints.set_tolerance(b);
    EXPECT_EQ(1e-3, b.gridlock);
    joints[3].kind = jointkind::spline;
    joints.set_tolerance(b);
    EXPECT_EQ(1e-7, b.gridlock);
}

// The joints are 2 apart, so the computed tolerance is 1e-4 wherever nothing is given. In each row
// the third number is the overall distance and the next three are those of x, y and z. A zero
// among them falls back to the computed value on its own: 0.25, 0, 0.75 gives 0.25, 1e-4, 0.75.
TEST(Jointvec, GivenMergeDistancesOverride) {
    struct {
        domainselect select;
        double gridlock;
        dpoint3 axes;
    } cases[] = {
        {{}, 1e-4, {1e-4, 1e-4, 1e-4}},
        // A MERGEDIST of 0 is not given.
        {{2, 0, 0, 0, 0, 0, 0}, 1e-4, {1e-4, 1e-4, 1e-4}},
        {{2, 0, 0.5, 0.5, 0.5, 0.5, 0}, 0.5, {0.5, 0.5, 0.5}},
        {{2, 0, 0, 0.25, 0, 0.75, 0}, 1e-4, {0.25, 1e-4, 0.75}},
        {{2, 0, 0.5, 0.5, 0.125, 0.5, 0}, 0.5, {0.5, 0.125, 0.5}},
    };
    for (auto &c : cases) {
        domain d(nullptr);
        d.joints.new_joint(0, 0);
        d.joints.new_joint(2, 0);
        // The selects are taken first, so set_tolerance has to respect the given distances instead
        // of overwriting them.
        d.take_selects(c.select);
        d.joints.set_tolerance(d.bounds);
        EXPECT_EQ(c.gridlock, d.bounds.gridlock);
        EXPECT_EQ(c.axes.x, d.bounds.axisgridlock.x);
        EXPECT_EQ(c.axes.y, d.bounds.axisgridlock.y);
        EXPECT_EQ(c.axes.z, d.bounds.axisgridlock.z);
    }
}

TEST(Jointvec, TakeSelectsSetsInductionAndLeastFuzz) {
    domain d(nullptr);
    EXPECT_EQ(2, d.feature_induction);
    domainselect s;
    s.feature_induction = 0;
    s.fuzzdist = 1e-3;
    d.take_selects(s);
    EXPECT_EQ(0, d.feature_induction);
    EXPECT_EQ(1e-3, d.bounds.fuzzmin);
    d.joints.get_joint2(0, 0, d.bounds);
    d.joints.get_joint2(1, 0, d.bounds);
    // fuzzdist acts as a lower limit, and for a domain this small the fuzz comes out at exactly
    // that limit.
    EXPECT_EQ(1e-3, d.bounds.fuzz);
}

// Base and BCTAG are printed even when they hold defaults, while pimage, the kind's word and the
// edge and region lists appear only when there is something to show.
TEST(Jointvec, Dumps) {
    plane_domain p;
    p.joint(0, 0);
    int32_t a = p.joint(1.5, -2);
    jointrec &j = p.d.joints[a];
    j.bctag = 3;
    j.pimage = 4;
    j.kind = jointkind::fillet;
    j.edge_list.append(2);
    j.edge_list.append(11);
    j.region_list.append(1);
    EXPECT_EQ("Joint    2 x= 1.500000 y=-2.000000 z= 0.000000  base=2 BCTAG=3 pimage=4 fillet\n"
              "    2 Edges:     2   11\n"
              "    1 Regions:     1\n",
              written([&](FILE *f) { j.print(f); }));

    // Indexed by kind: 0 and 6 add no word, so their lines end right after BCTAG.
    const char *words[] = {"", " fillet", " bevel", " fixpoint", " fixpoint3", " spline", ""};
    for (int32_t kind = 0; kind <= 6; ++kind) {
        jointrec &k = p.d.joints[1];
        k.kind = kind;
        EXPECT_EQ(std::string("Joint    1 x= 0.000000 y= 0.000000 z= 0.000000  base=1 BCTAG=0") +
                      words[kind] + "\n",
                  written([&](FILE *f) { k.print(f); }));
    }
    // A dead joint's line stops after the base, though its tag, kind and lists are still set.
    j.live = 0;
    EXPECT_EQ("Joint    2 x= 1.500000 y=-2.000000 z= 0.000000  base=2  DEAD\n",
              written([&](FILE *f) { j.print(f); }));
}

// Both lookups return the number they found rather than 1, and 0 when it is absent. Edges and
// faces are numbered separately, so a number in one list must not be found through the other.
TEST(Jointvec, HasEdgeAndFace) {
    jointrec j;
    j.edge_list.append(4);
    j.face_list.append(9);
    EXPECT_EQ(4, j.has_edge(4));
    EXPECT_EQ(0, j.has_edge(9));
    EXPECT_EQ(9, j.has_face(9));
    EXPECT_EQ(0, j.has_face(4));
}

} // namespace
