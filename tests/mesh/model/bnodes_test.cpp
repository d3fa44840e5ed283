// Boundary node lists, the condition that governs a boundary node, and the split of the nodes
// on jump boundaries into image pairs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "expr/records/bcrec.h"
#include "mesh/model/compmeshfixture.h"

using namespace meshtest;

namespace {

// The exception a call raises; kind rt_empty when it raises none.
rt_exception raised(const std::function<void()> &call) {
    try {
        call();
    } catch (const rt_exception &e) {
        return e;
    }
    return rt_exception();
}

std::string message_of(const rt_exception &e) {
    return e.message ? e.message : "";
}

// A condition of the kind for variable 1 and the tag that carries it.
int32_t tag_of(bcvector &bcs, int32_t kind) {
    if (kind == 0) return 0;
    int32_t index = bcs::new_bc(bcs);
    bcs::set_bc(bcs, index, nullptr, kind, 1, 0);
    nvector entries;
    entries.resize(1, 1);
    entries[1] = uint16_t(index);
    return bcs::find_tag(bcs, entries);
}

int32_t record_of(const bcvector &bcs, int32_t tag) {
    return tag ? bcs.tag(tag)[1] : 0;
}

} // namespace

// Every live edge lists its nodes from its start joint's node to its end joint's node by
// distance along it; a joint's node stands first or last in every edge that meets at the
// joint; a dead node stands nowhere.
TEST(BoundaryNodes, EdgeListsRunFromJointToJoint) {
    jump_rectangle r(3);
    compmesh &m = r.m;
    const domain &d = r.p.d;
    int32_t spare = m.new_node2(1.5, 0, 0); // on the bottom edge, but dead
    m.NODEKIND[spare] = meshbits::edge;
    m.KINDEX[spare] = 2;
    m.kill_node(spare);
    m.make_blist(m.BLIST);
    ASSERT_EQ(m.BLIST.count(), d.edge_list.count);
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        SCOPED_TRACE(e);
        const edgerec &edge = d.edge_list[e];
        const lvector &list = m.BLIST[e];
        const dpoint3 &a = d.joints[edge.first].position, &b = d.joints[edge.second].position;
        int32_t steps = int32_t(std::lround(a.distance(b) * 3));
        ASSERT_EQ(list.length(), steps + 1);
        EXPECT_EQ(list[1], m.JOINTNODE[edge.first]);
        EXPECT_EQ(list[list.length()], m.JOINTNODE[edge.second]);
        for (int32_t k = 1; k <= list.length(); ++k) {
            EXPECT_LT(segment_distance(m.POS[list[k]], a, b), 1e-12);
            if (k == 1) continue;
            EXPECT_GT(m.POS[list[k]].distance(a), m.POS[list[k - 1]].distance(a));
        }
    }
    // Joint 2 at (1, 0) ends edge 1, starts edge 2 and starts the jump edge 7.
    int32_t j2 = m.JOINTNODE[2];
    EXPECT_EQ(m.BLIST[1][m.BLIST[1].length()], j2);
    EXPECT_EQ(m.BLIST[2][1], j2);
    EXPECT_EQ(m.BLIST[7][1], j2);
}

// Two boundary nodes share the domain edge that both their items lie on; without a domain,
// only two nodes of one edge share it.
TEST(BoundaryNodes, CommonEdgeOfTwoNodes) {
    jump_rectangle r(2);
    compmesh &m = r.m;
    m.make_blist(m.BLIST);
    int32_t j2 = m.JOINTNODE[2], j5 = m.JOINTNODE[5], j1 = m.JOINTNODE[1];
    int32_t middle = m.BLIST[7][2];
    EXPECT_EQ(m.common_edge(j2, middle), 7);
    EXPECT_EQ(m.common_edge(middle, j5), 7);
    EXPECT_EQ(m.common_edge(j2, j5), 7);
    EXPECT_EQ(m.common_edge(j1, j2), 1);
    EXPECT_EQ(m.common_edge(j1, middle), 0);
    m.owner_domain = nullptr;
    int32_t bottom = m.BLIST[2][2];
    EXPECT_EQ(m.common_edge(middle, middle), 7);
    EXPECT_EQ(m.common_edge(j2, middle), 0);
    EXPECT_EQ(m.common_edge(middle, bottom), 0);
}

// A node at a joint whose own condition is a jump takes a value condition of a boundary next
// to it, sides in cell order, in 2D; in 1D, or when no neighbour has a value, the joint's
// own condition stands.
TEST(BoundaryNodes, AJointsJumpGivesWayToANeighbouringValue) {
    struct row {
        int32_t dimension, joint, first_side, second_side; // condition kinds
        int32_t wanted;                                    // 0 joint, 1 first, 2 second side
    } rows[] = {
        {2, bckind::contact, bckind::natural, bckind::value, 2},
        {2, bckind::contact, bckind::value, bckind::value, 1},
        {2, bckind::contact, bckind::natural, bckind::natural, 0},
        {2, bckind::contact, 0, 0, 0},
        {2, bckind::value, bckind::value, bckind::value, 0},
        {2, bckind::natural, bckind::value, 0, 0},
        {1, bckind::contact, bckind::value, bckind::value, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.dimension << " " << r.joint << " " << r.first_side
                                        << " " << r.second_side);
        hand_domain p;
        int32_t a = p.joint(0, 0), b = p.joint(1, 0), c = p.joint(0, 1);
        p.edge(a, b, 1, 0);
        p.edge(b, c, 1, 0);
        p.edge(c, a, 1, 0);
        p.finish();
        bcvector bcs;
        p.d.joints[a].bctag = tag_of(bcs, r.joint);
        // The triangle (a, b, c): side 2 (c to a) comes before side 3 (a to b) in the cell.
        p.d.edge_list[3].bctag = tag_of(bcs, r.first_side);
        p.d.edge_list[1].bctag = tag_of(bcs, r.second_side);
        compmesh m(nullptr, r.dimension == 2 ? basisfun::tri3 : basisfun::lin2);
        m.attach_domain(&p.d);
        for (int32_t j = 1; j <= 3; ++j)
            m.new_node(p.d.joints[j].position, j);
        add_cell(m, r.dimension == 2 ? std::vector<int32_t>{1, 2, 3} : std::vector<int32_t>{1, 2});
        if (r.dimension == 2) {
            m.BDID(1, 1) = 2;
            m.BDID(1, 2) = 3;
            m.BDID(1, 3) = 1;
        }
        int32_t wanted = r.wanted == 0   ? record_of(bcs, p.d.joints[a].bctag)
                         : r.wanted == 1 ? record_of(bcs, p.d.edge_list[3].bctag)
                                         : record_of(bcs, p.d.edge_list[1].bctag);
        EXPECT_EQ(m.node_joint_bc(1, a, 1, bcs), wanted);
    }
}

// In 3D a jump on a joint or an edge gives way to a value on a face at the node, and a joint's
// also to a value on a domain edge along a cell edge from the node.
TEST(BoundaryNodes, In3DJumpsGiveWayToFacesAndEdges) {
    cube_domain cube(1);
    compmesh &m = cube.m;
    domain &d = cube.p.d;
    bcvector bcs;
    int32_t jump = tag_of(bcs, bckind::contact), value = tag_of(bcs, bckind::value);
    int32_t origin = cube.corner[0][0][0];
    int32_t node = m.JOINTNODE[origin];
    int32_t along_x = 0; // the edge from the origin along x
    for (int32_t e = 1; e <= d.edge_list.count; ++e)
        if (d.edge_list[e].first == origin && d.edge_list[e].second == cube.corner[1][0][0])
            along_x = e;
    ASSERT_NE(along_x, 0);
    d.joints[origin].bctag = jump;
    d.edge_list[along_x].bctag = jump;
    EXPECT_EQ(m.node_joint_bc(node, origin, 1, bcs), record_of(bcs, jump));
    EXPECT_EQ(m.node_edge_bc(node, along_x, 1, bcs), record_of(bcs, jump));
    // A value on the far edge of the cube touches no cell edge at the origin.
    int32_t far_edge = d.edge_list.count;
    d.edge_list[far_edge].bctag = value;
    EXPECT_EQ(m.node_joint_bc(node, origin, 1, bcs), record_of(bcs, jump));
    d.edge_list[along_x].bctag = value;
    EXPECT_EQ(m.node_joint_bc(node, origin, 1, bcs), record_of(bcs, value));
    d.edge_list[along_x].bctag = jump;
    d.faces[cube.face_of(1, false)].bctag = value; // the face y = 0 holds the origin
    EXPECT_EQ(m.node_joint_bc(node, origin, 1, bcs), record_of(bcs, value));
    EXPECT_EQ(m.node_edge_bc(node, along_x, 1, bcs), record_of(bcs, value));
}

// Every node on the jump edge becomes two nodes at one place, each the other's image and both
// marked; the cells of the right region hold the new one; the cells across the jump are linked
// through it from both sides, and the mesh stays consistent.
TEST(BoundaryNodes, SplitJumpsPairsTheNodesOfAJumpEdge) {
    jump_rectangle r(3);
    compmesh &m = r.m;
    int32_t before = m.NODES, cells = m.NCELLS;
    m.split_jumps();
    ASSERT_EQ(m.NODES, before + 4);
    EXPECT_EQ(m.NCELLS, cells);
    EXPECT_EQ(mesh_faults(m), "");
    int32_t pairs = 0;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        bool on_jump = std::fabs(m.POS[n].x - 1) < 1e-12;
        int32_t partner = m.IMAGE[n];
        EXPECT_EQ(partner != 0, on_jump) << n;
        EXPECT_EQ((m.NODEFLAGS[n] & meshbits::jump_pair) != 0, on_jump) << n;
        if (!on_jump) continue;
        pairs += 1;
        EXPECT_EQ(m.IMAGE[partner], n);
        EXPECT_EQ(m.POS[partner].distance(m.POS[n]), 0);
        EXPECT_EQ(m.NODEKIND[partner], m.NODEKIND[n]);
        EXPECT_EQ(m.KINDEX[partner], m.KINDEX[n]);
        // The new node of the pair belongs to region 2, the old one to region 1.
        int32_t region = n > before ? 2 : 1;
        for (int32_t c : m.NODECELLS[n])
            EXPECT_EQ(m.CELLREG[c], region) << "node " << n << " cell " << c;
    }
    EXPECT_EQ(pairs, 8);
    int32_t links = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k) {
            int32_t other = m.NABOR(c, k);
            EXPECT_EQ(other < 0, m.BDID(c, k) == 7) << c << " " << k;
            if (other >= 0) continue;
            links += 1;
            EXPECT_NE(m.CELLREG[-other], m.CELLREG[c]);
        }
    EXPECT_EQ(links, 6);
    std::string written =
        check_written(m, basisfun::tri3,
                      meshcheck::shared_nodes | meshcheck::boundary_ids | meshcheck::inverted |
                          meshcheck::list_nabors | meshcheck::duplicate_nodes);
    EXPECT_TRUE(eek_messages(written).empty()) << written;
}

// In 1D the node at a jump point splits, the second of its two cells taking the new node.
TEST(BoundaryNodes, SplitJumpsIn1D) {
    hand_domain p(1);
    for (int32_t x = 0; x <= 2; ++x)
        p.joint(x, 0);
    p.d.joints[2].jump = 7;
    compmesh m(nullptr, basisfun::lin2);
    m.attach_domain(&p.d);
    build_lin2(m, 4);
    for (int32_t x = 0; x <= 2; ++x) {
        int32_t n = 2 * x + 1;
        m.NODEKIND[n] = meshbits::joint;
        m.KINDEX[n] = x + 1;
    }
    m.split_jumps();
    ASSERT_EQ(m.NODES, 6);
    EXPECT_EQ(m.IMAGE[3], 6);
    EXPECT_EQ(m.IMAGE[6], 3);
    EXPECT_EQ(m.NODIX(2, 2), 3);
    EXPECT_EQ(m.NODIX(3, 1), 6);
    EXPECT_EQ(m.NABOR(2, 1), -3);
    EXPECT_EQ(m.NABOR(3, 2), -2);
    EXPECT_EQ(mesh_faults(m), "");
}

// Without jump items nothing changes.
TEST(BoundaryNodes, NoJumpsNoSplit) {
    periodic_square sq(3);
    int32_t nodes = sq.m.NODES, cells = sq.m.NCELLS;
    sq.m.split_jumps();
    EXPECT_EQ(sq.m.NODES, nodes);
    EXPECT_EQ(sq.m.NCELLS, cells);
}

// The regions around a joint must fall into two sides; where they cannot, the build stops at
// the joint's place in the script, and regions that never connect to the jump stop it with an
// internal error rather than a search without end.
TEST(BoundaryNodes, JointsWhoseRegionsCannotBeSidedStopTheBuild) {
    struct edge_spec {
        int32_t left, right;
        bool jump;
    };
    struct row {
        std::vector<edge_spec> edges;
        std::string message;
        bool located;
    } rows[] = {
        {{{1, 2, true}, {2, 3, true}, {3, 1, true}},
         "3-way CONTACT boundaries are not supported.",
         true},
        {{{1, 2, true}, {2, 1, false}}, "Discontinuous CONTACT boundaries are not supported", true},
        {{{1, 2, true}, {2, 3, true}, {3, 2, false}}, "Unresolvable CONTACT boundary", true},
        {{{1, 2, true}, {3, 4, false}}, "Error: Jump Regions Do Not Close", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.message);
        hand_domain p;
        int32_t centre = p.joint(0, 0);
        for (size_t k = 0; k < r.edges.size(); ++k) {
            double angle = 2.0 * k;
            int32_t far = p.joint(std::cos(angle), std::sin(angle));
            int32_t e = p.edge(centre, far, r.edges[k].left, r.edges[k].right);
            if (r.edges[k].jump) p.d.edge_list[e].flags |= edgeflag::jump;
        }
        p.finish();
        compmesh m(nullptr, basisfun::tri3, false, true);
        m.attach_domain(&p.d);
        int32_t node = m.new_node2(0, 0, centre);
        m.NODEKIND[node] = meshbits::joint;
        rt_exception e;
        std::string written = debug_written([&] { e = raised([&] { m.split_jumps(); }); });
        std::string message = message_of(e);
        EXPECT_EQ(message.substr(0, message.find('\n')), r.message);
        if (r.located) {
            EXPECT_EQ(e.kind, rt_script);
            ASSERT_NE(e.location, nullptr);
            EXPECT_EQ(e.location->line, 11);
            EXPECT_EQ(e.location->column, 3);
        } else {
            EXPECT_EQ(before_error(written), "JUMP GROUPS AT NODE 1 JOINT 1 DO NOT CLOSE\n");
        }
    }
}

// The regions placed on the two sides of a jump: a jump edge puts its two regions on opposite
// sides, any other edge on the same side, and an edge with neither region placed waits.
TEST(BoundaryNodes, GroupPlacesRegionsOnTheSidesOfAJump) {
    lvector near_group, far_group;
    auto text = [](const lvector &g) {
        std::string s;
        for (int32_t r : g)
            s += std::to_string(r) + " ";
        return s;
    };
    EXPECT_FALSE(compmesh::group(near_group, far_group, 1, 0, false)); // outside: nothing
    EXPECT_EQ(near_group.length() + far_group.length(), 0);
    EXPECT_FALSE(compmesh::group(near_group, far_group, 1, 2, true));
    EXPECT_TRUE(compmesh::group(near_group, far_group, 5, 6, false));
    EXPECT_FALSE(compmesh::group(near_group, far_group, 3, 2, false)); // 3 joins 2's side
    EXPECT_FALSE(compmesh::group(near_group, far_group, 3, 4, true));  // 4 across from 3
    EXPECT_FALSE(compmesh::group(near_group, far_group, 6, 4, false));
    EXPECT_FALSE(compmesh::group(near_group, far_group, 5, 6, false));
    EXPECT_EQ(text(near_group), "1 4 6 5 ");
    EXPECT_EQ(text(far_group), "2 3 ");
}

// A tolerance of 0 never matches a node: the point always becomes a new one.
TEST(BoundaryNodes, MatchNodeWithoutToleranceAppends) {
    compmesh m(nullptr, basisfun::tri3);
    build_tri3(m, 2);
    int32_t n = m.NODES;
    dpoint3 centre = m.POS[5];
    EXPECT_EQ(m.match_node(centre, 0, 0), n + 1);
    EXPECT_EQ(m.match_node(dpoint3{0.5, 0.5, 0}, 1e-9, 0), 5);
    EXPECT_EQ(m.match_node2(0.5, 0.5, 1e-9, 4), n + 2); // only nodes 1 to 4 are looked at
    EXPECT_EQ(m.POS[n + 2].z, 0);
}
