// The 3D computational mesh and its domain's faces: boundary ids, geometry bases, the sides
// of a jump at a node, and the edge and face nodes of tet10 and tet20 meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"
#include "mesh/model/domain3fixture.h"
#include "mesh/model/compmesh3.h"

using meshtest::box_domain;
using meshtest::check_written;
using meshtest::coordinate;
using meshtest::debug_written;
using meshtest::error_of;
using meshtest::first_line;
using meshtest::hand_domain;
using meshtest::mesh_faults;
using meshtest::sphere_tet;

namespace {

int32_t grid_node(int32_t nx, int32_t ny, int32_t i, int32_t j, int32_t k) {
    return (k * (ny + 1) + j) * (nx + 1) + i + 1;
}

bool boundary_cell(const compmesh &m, int32_t c) {
    return (m.CELLFLAGS[c] & meshbits::boundary_cell) != 0;
}

// Two tetrahedra on the two sides of the triangle A (0,0,0), B (1,0,0), C (0,1,0): (A, B, C, D)
// with D above and (B, A, C, E) with E below, so that they run their shared edges the other
// way round.
struct two_tets {
    compmesh m{nullptr, basisfun::tet4, true, false};
    two_tets() {
        m.new_node3(0, 0, 0, 1);
        m.new_node3(1, 0, 0, 1);
        m.new_node3(0, 1, 0, 1);
        m.new_node3(0, 0, 1, 1);
        m.new_node3(0.2, 0.3, -1, 1);
        m.new_tet(1, 2, 3, 4, 1);
        m.new_tet(2, 1, 3, 5, 1);
        lvector scratch;
        coremesh3::nabor_cell(m, 1, scratch);
        coremesh3::nabor_cell(m, 2, scratch);
    }
};

// The node of the cell's edge between two vertices at a third of the way from the first.
int32_t node_at_third(const coremesh &m, int32_t cell, int32_t from, int32_t to, int32_t third) {
    int32_t u = m.node_index(cell, from), v = m.node_index(cell, to);
    return m.NODIX(cell, coremesh3::third_position(u, v, third));
}

} // namespace

TEST(Compmesh3, SetBdidKeepsTheFaceOfTheLargerItem) {
    box_domain box(1, 1, 1);
    compmesh &m = box.m;
    // The faces' boundary items are their numbers.
    struct row_case {
        int32_t present, face, expected;
    };
    const row_case cases[] = {{0, 3, 3}, {0, -1, -1}, {3, 0, 3}, {3, -1, 3},
                              {3, 2, 3}, {3, 5, 5},   {3, 3, 3}};
    for (const row_case &c : cases) {
        m.BDID(1, 2) = c.present;
        m.set_bdid(1, 2, c.face);
        EXPECT_EQ(m.BDID(1, 2), c.expected) << c.present << " " << c.face;
    }
    m.set_bdid(0, 2, 5); // no cell
    m.set_bdid(-1, 2, 5);
    m.push_splitnode(1, 3, 5);
    m.push_splitnode(1, 17, 2);
    ASSERT_EQ(m.SPLITNODE[1].length(), 2);
    EXPECT_EQ(m.SPLITNODE[1][1], 0x35);
    EXPECT_EQ(m.SPLITNODE[1][2], 18);
}

TEST(Compmesh3, SharedEdgeAndFaceNodes) {
    for (uint8_t selector : {basisfun::tet10, basisfun::tet20}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        two_tets t;
        compmesh &m = t.m;
        compmesh3::midsides3(m, selector);
        EXPECT_EQ(m.basis, selector);
        EXPECT_EQ(m.nodes_per_cell, basisfun::basis_nodes[selector]);
        // Nine edges, three of them shared; in tet20 two nodes each and seven face centres.
        EXPECT_EQ(m.NODES, selector == basisfun::tet10 ? 5 + 9 : 5 + 18 + 7);
        EXPECT_EQ(mesh_faults(m), "");
        EXPECT_EQ(check_written(m, selector, 1 | 8 | 32 | meshcheck::node_placement), "");
        // The node of each shared edge nearest its end a, seen from either cell.
        auto near_a = [&](int32_t cell, int32_t a, int32_t b) {
            if (selector == basisfun::tet20) return node_at_third(m, cell, a, b, 1);
            return m.NODIX(cell,
                           coremesh3::edge_name(m.node_index(cell, a), m.node_index(cell, b)));
        };
        for (int32_t a : {1, 2, 3})
            for (int32_t b : {1, 2, 3}) {
                if (a == b) continue;
                int32_t here = near_a(1, a, b), there = near_a(2, a, b);
                EXPECT_EQ(here, there) << a << "-" << b;
                EXPECT_EQ(m.NODECELLS[here].length(), 2);
                EXPECT_DOUBLE_EQ(m.SCALE[here], m.POS[a].distance(m.POS[b]));
            }
        if (selector == basisfun::tet20) {
            // Face 4 of both cells is the shared triangle.
            EXPECT_EQ(m.NODIX(1, 20), m.NODIX(2, 20));
            EXPECT_DOUBLE_EQ(m.SCALE[m.NODIX(1, 20)], 1); // the length from A to B
        }
    }
    two_tets t;
    EXPECT_EQ(first_line(error_of([&] { compmesh3::midsides3(t.m, basisfun::tet4); })),
              "Error: ILLEGAL ORDER");
    EXPECT_EQ(first_line(error_of([&] { compmesh3::midsides3(t.m, basisfun::tri6); })),
              "Error: ILLEGAL ORDER");
}

// Across the cut between two regions a cell face takes the face both regions' lists share; on
// the outside, the face of its nodes' items. Only cells with a face on it are boundary cells.
TEST(Compmesh3, FindCellFacesRecoversEveryId) {
    box_domain box(3, 2, 2, {1});
    compmesh &m = box.m;
    compmesh3::midsides3(m, basisfun::tet10);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 4; ++k)
            m.BDID(c, k) = 0;
    int32_t flagged = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        compmesh3::find_cell_faces(m, c);
        EXPECT_EQ(m.XBASIS[c], basisfun::tet4);
        bool on_boundary = false;
        for (int32_t k = 1; k <= 4; ++k)
            on_boundary = on_boundary || m.BDID(c, k) > 0;
        EXPECT_EQ(boundary_cell(m, c), on_boundary) << "cell " << c;
        flagged += on_boundary ? 1 : 0;
    }
    EXPECT_EQ(box.id_faults(), "");
    EXPECT_GT(flagged, 0);
    // The boundary flag follows the ids.
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        compmesh3::set_cell_faces(m, c);
        bool on_boundary = false;
        for (int32_t k = 1; k <= 4; ++k)
            on_boundary = on_boundary || m.BDID(c, k) > 0;
        EXPECT_EQ(boundary_cell(m, c), on_boundary) << "cell " << c;
    }
}

TEST(Compmesh3, GeometryBases) {
    box_domain box(2, 2, 2);
    compmesh &m = box.m;
    compmesh3::midsides3(m, basisfun::tet10);
    domain &d = box.p.d;
    for (int32_t f = 1; f <= d.faces.nfaces; ++f)
        d.faces[f].curved = 1;
    // Neither switch: straight cells, whatever the faces.
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        compmesh3::set_cell_faces(m, c);
        EXPECT_EQ(m.XBASIS[c], basisfun::tet4);
        compmesh3::find_cell_faces(m, c);
        EXPECT_EQ(m.XBASIS[c], basisfun::tet4);
    }
    // curveall: every cell curved.
    m.curveall = 1;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        compmesh3::set_cell_faces(m, c);
        EXPECT_EQ(m.XBASIS[c], basisfun::tet10);
    }
    m.curveall = 0;
    // curvegrid with only the face y = 0 curved and the others known to be flat: a cell is
    // curved when two of its vertices lie on y = 0, through the face or a domain edge along it.
    m.curvegrid = 1;
    for (int32_t f = 1; f <= d.faces.nfaces; ++f) {
        d.faces[f].curved = f == 1 ? 1 : 0;
        d.faces[f].planar = f == 1 ? 0 : 1;
    }
    int32_t edge_only = 0; // a cell whose two vertices on y = 0 lie on the line z = 0
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        compmesh3::set_cell_faces(m, c);
        int32_t on_plane = 0, on_line = 0;
        for (int32_t k = 1; k <= 4; ++k) {
            const dpoint3 &q = m.POS[m.NODIX(c, k)];
            on_plane += q.y == 0 ? 1 : 0;
            on_line += q.y == 0 && q.z == 0 ? 1 : 0;
        }
        EXPECT_EQ(m.XBASIS[c], on_plane >= 2 ? basisfun::tet10 : basisfun::tet4) << "cell " << c;
        if (on_plane == 2 && on_line == 2 && edge_only == 0) edge_only = c;
    }
    // Refound, a cell is curved by a face not known to be flat, never by a straight domain
    // edge.
    ASSERT_NE(edge_only, 0);
    compmesh3::find_cell_faces(m, edge_only);
    EXPECT_EQ(m.XBASIS[edge_only], basisfun::tet4);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        compmesh3::find_cell_faces(m, c);
        bool on_y0 = false;
        for (int32_t k = 1; k <= 4; ++k)
            on_y0 = on_y0 || m.BDID(c, k) == 1;
        if (on_y0) {
            EXPECT_EQ(m.XBASIS[c], basisfun::tet10) << "cell " << c;
        }
    }
}

// Touching the boundary at one vertex does not make a boundary cell, whatever its ids say.
TEST(Compmesh3, OneBoundaryVertexIsNoBoundaryCell) {
    box_domain box(3, 3, 3);
    compmesh &m = box.m;
    compmesh3::midsides3(m, basisfun::tet10);
    m.curvegrid = 1;
    for (int32_t f = 1; f <= box.p.d.faces.nfaces; ++f)
        box.p.d.faces[f].curved = 1;
    int32_t tested = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        int32_t outer = 0;
        for (int32_t k = 1; k <= 4; ++k)
            outer += m.NODEKIND[m.NODIX(c, k)] != meshbits::interior ? 1 : 0;
        if (outer != 1) continue;
        m.BDID(c, 1) = 1;
        compmesh3::set_cell_faces(m, c);
        EXPECT_FALSE(boundary_cell(m, c)) << "cell " << c;
        EXPECT_EQ(m.XBASIS[c], basisfun::tet4);
        compmesh3::find_cell_faces(m, c);
        EXPECT_FALSE(boundary_cell(m, c));
        EXPECT_EQ(m.BDID(c, 1), 0);
        ++tested;
    }
    EXPECT_GT(tested, 0);
}

// A second face on the four corners of z = 0 makes the face of every triangle there
// ambiguous: it is reported, found as no face, and the face nodes on it name no face.
TEST(Compmesh3, AmbiguousFacesAreReportedAndGiveNoId) {
    box_domain box(1, 1, 1);
    compmesh &m = box.m;
    domain &d = box.p.d;
    int32_t extra = d.faces.new_face(facekind::surface);
    d.faces[extra].regions[0] = 1;
    for (int32_t j = 1; j <= d.joints.count; ++j)
        if (d.joints[j].position.z == 0) d.joints[j].face_list.append(extra);
    int32_t cell = 0, face = 0;
    for (int32_t c = 1; c <= m.NCELLS && cell == 0; ++c)
        for (int32_t k = 1; k <= 4; ++k)
            if (m.BDID(c, k) == 3) {
                cell = c;
                face = k;
            }
    ASSERT_NE(cell, 0);
    const int32_t *f = basisfun::tet_faces[face];
    int32_t a = m.NODIX(cell, f[1]), b = m.NODIX(cell, f[2]), c = m.NODIX(cell, f[3]);
    int32_t found = 0;
    std::string written = debug_written([&] {
        traced trace("meshtest::ambiguous");
        found = compmesh3::common_face3(m, a, b, c, cell);
    });
    EXPECT_EQ(found, -1);
    char line[96];
    snprintf(line, sizeof line, "Ambiguous Common_Face (%d,%d,%d) K=%d\n<-meshtest::ambiguous", a,
             b, c, cell);
    EXPECT_EQ(written.substr(0, strlen(line)), line);
    debug_written([&] {
        compmesh3::find_cell_faces(m, cell);
        compmesh3::midsides3(m, basisfun::tet20);
    });
    EXPECT_EQ(m.BDID(cell, face), 0);
    int32_t centre = m.NODIX(cell, 16 + face);
    EXPECT_EQ(m.NODEKIND[centre], meshbits::face);
    EXPECT_EQ(m.KINDEX[centre], 0);
    for (int32_t n = 1; n <= m.NODES; ++n)
        EXPECT_GE(m.KINDEX[n], 0) << "node " << n;
    // A node inside the box is on no face.
    box_domain inner(2, 2, 2);
    int32_t middle = grid_node(2, 2, 1, 1, 1);
    int32_t around = inner.m.NODECELLS[middle][1];
    int32_t k = inner.m.node_index(around, middle);
    const int32_t *g = basisfun::tet_faces[k == 1 ? 2 : 1];
    EXPECT_EQ(compmesh3::common_face3(inner.m, inner.m.NODIX(around, g[1]),
                                      inner.m.NODIX(around, g[2]), inner.m.NODIX(around, g[3]),
                                      around),
              0);
}

// The cut at x = 1 carries a jump: every node on it becomes a pair, the cells of the second
// region take the copies, and the links across the cut become jump links, also between
// triangles whose three corners all lie inside the cut.
TEST(Compmesh3, SplitJumpsSeparatesTheSidesOfAJumpFace) {
    box_domain box(2, 4, 4, {1}, true);
    compmesh &m = box.m;
    int32_t nodes = m.NODES;
    m.split_jumps();
    EXPECT_EQ(m.NODES, nodes + 25);
    EXPECT_EQ(mesh_faults(m), "");
    EXPECT_EQ(check_written(m, basisfun::tet4, 127 | meshcheck::duplicate_nodes), "");
    for (int32_t n = 1; n <= nodes; ++n) {
        bool on_cut = m.POS[n].x == 1;
        EXPECT_EQ(m.IMAGE[n] != 0, on_cut) << "node " << n;
        if (!on_cut) continue;
        int32_t twin = m.IMAGE[n];
        EXPECT_EQ(m.IMAGE[twin], n);
        EXPECT_EQ(m.NODEKIND[twin], m.NODEKIND[n]);
        EXPECT_EQ(m.KINDEX[twin], m.KINDEX[n]);
        EXPECT_TRUE(m.NODEFLAGS[n] & meshbits::jump_pair);
        for (int32_t c : m.NODECELLS[n])
            EXPECT_EQ(m.CELLREG[c], 1);
        for (int32_t c : m.NODECELLS[twin])
            EXPECT_EQ(m.CELLREG[c], 2);
    }
    int32_t jump_links = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 4; ++k) {
            int32_t other = m.NABOR(c, k);
            if (other > 0) {
                EXPECT_EQ(m.CELLREG[other], m.CELLREG[c]);
            }
            if (other < 0) {
                EXPECT_NE(m.CELLREG[-other], m.CELLREG[c]);
                ++jump_links;
            }
        }
    EXPECT_EQ(jump_links, 2 * 32); // the triangles on the cut, linked from both sides
}

TEST(Compmesh3, JumpGroupsAtANode) {
    // Without the jump flag a node on the cut moves nothing.
    box_domain plain(2, 2, 2, {1}, false);
    lvector moving, surrounding, near_group, far_group;
    int32_t on_cut = grid_node(2, 2, 1, 1, 1);
    ASSERT_EQ(plain.m.NODEKIND[on_cut], meshbits::face);
    compmesh3::group_cells3(plain.m, on_cut, moving, surrounding, near_group, far_group);
    EXPECT_EQ(moving.length(), 0);
    int32_t nodes = plain.m.NODES;
    plain.m.split_jumps();
    EXPECT_EQ(plain.m.NODES, nodes);
    // A joint of the cut whose faces never connect around it.
    box_domain box(2, 2, 2, {1}, true);
    domain &d = box.p.d;
    int32_t stray = d.faces.new_face(facekind::surface);
    d.faces[stray].regions[0] = 3;
    d.faces[stray].regions[1] = 4;
    int32_t corner = grid_node(2, 2, 1, 0, 0);
    ASSERT_EQ(box.m.NODEKIND[corner], meshbits::joint);
    d.joints[box.m.KINDEX[corner]].face_list.append(stray);
    std::string message;
    std::string written = debug_written([&] { message = error_of([&] { box.m.split_jumps(); }); });
    EXPECT_EQ(first_line(message), "Error: Jump Regions Do Not Close");
    char line[80];
    snprintf(line, sizeof line, "JUMP GROUPS AT NODE %d JOINT %d DO NOT CLOSE\n", corner,
             box.m.KINDEX[corner]);
    EXPECT_NE(written.find(line), std::string::npos);
}

// With curvegrid the edge nodes of the triangle on the sphere are traced onto it; the others
// stay on their chords.
TEST(Compmesh3, BoundaryEdgeNodesMoveOntoTheCurvedFace) {
    for (uint8_t selector : {basisfun::tet10, basisfun::tet20}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        sphere_tet s;
        compmesh &m = s.m;
        compmesh3::midsides3(m, selector);
        for (int32_t a = 1; a <= 4; ++a)
            for (int32_t b = a + 1; b <= 4; ++b) {
                int32_t u = m.node_index(1, a), v = m.node_index(1, b);
                const dpoint3 &p = m.POS[a], &q = m.POS[b];
                int32_t thirds = selector == basisfun::tet10 ? 1 : 2;
                for (int32_t third = 1; third <= thirds; ++third) {
                    double t = selector == basisfun::tet10 ? 0.5 : third / 3.0;
                    int32_t node = selector == basisfun::tet10
                                       ? m.NODIX(1, coremesh3::edge_name(u, v))
                                       : m.NODIX(1, coremesh3::third_position(u, v, third));
                    const dpoint3 &x = m.POS[node];
                    if (b == 4) {
                        EXPECT_EQ(m.NODEKIND[node], meshbits::interior);
                        EXPECT_NEAR(x.distance(dpoint3{p.x + t * (q.x - p.x), p.y + t * (q.y - p.y),
                                                       p.z + t * (q.z - p.z)}),
                                    0, 1e-14);
                        continue;
                    }
                    EXPECT_EQ(m.NODEKIND[node], meshbits::face);
                    EXPECT_EQ(m.KINDEX[node], 1);
                    // On the sphere, at the fraction t of the quarter circle from a to b; the
                    // tet20 nodes between the nine traced points lie a sagitta inside.
                    double radius = x.magnitude();
                    double angle = std::acos((x.x * p.x + x.y * p.y + x.z * p.z) / radius);
                    double tolerance = selector == basisfun::tet10 ? 1e-6 : 5e-3;
                    EXPECT_NEAR(radius, 1, tolerance);
                    EXPECT_NEAR(angle, t * M_PI / 2, tolerance);
                }
            }
        // The cell touches the sphere with a face: curved under curvegrid.
        compmesh3::set_cell_faces(m, 1);
        EXPECT_EQ(m.XBASIS[1], selector);
        EXPECT_TRUE(boundary_cell(m, 1));
    }
}

// A straight boundary edge is traced with nine points too: each quarter is longer than a
// tenth of it.
TEST(Compmesh3, TraceOfAStraightEdge) {
    sphere_tet s;
    compmesh &m = s.m;
    int32_t flat = s.p.d.faces.new_face(facekind::surface);
    s.p.d.faces[flat].function = coordinate(3);
    s.p.d.faces[flat].gradient = new tree(0.0, 0.0, 1.0);
    s.p.d.faces[flat].gradient->value_class = Vector;
    compmesh3::edge_trace trace;
    compmesh3::trace_edge(m, 4, 2, meshbits::face, flat, trace);
    ASSERT_EQ(trace.points.length(), 9);
    ASSERT_EQ(trace.lengths.length(), 9);
    for (int32_t i = 1; i <= 9; ++i) {
        EXPECT_NEAR(trace.points[i].x, (i - 1) / 8.0, 1e-15);
        EXPECT_EQ(trace.points[i].z, 0);
        EXPECT_NEAR(trace.lengths[i], (i - 1) / 8.0, 1e-15);
    }
    // On the sphere, nine points on the quarter circle.
    compmesh3::trace_edge(m, 1, 2, meshbits::face, 1, trace);
    ASSERT_EQ(trace.points.length(), 9);
    for (int32_t i = 1; i <= 9; ++i)
        EXPECT_NEAR(trace.points[i].magnitude(), 1, 1e-6);
    EXPECT_NEAR(trace.lengths[9], M_PI / 2, 0.01);
}

namespace {

// A mesh that counts the interrupt polls and stops at the first.
struct polled_mesh : compmesh {
    int32_t polls = 0;
    polled_mesh() : compmesh(nullptr, basisfun::tet4, true, false) {}
    void test_interrupt() override {
        ++polls;
        Thrower::internal_error("INTERRUPT");
    }
};

} // namespace

// Adding the nodes of a large mesh polls the run's interrupt every 4096 cells, and a stop asked
// for ends the work there.
TEST(Compmesh3, MidsidesPollTheInterrupt) {
    polled_mesh m;
    meshtest::build_tet4(m, 9); // 4374 cells
    EXPECT_EQ(first_line(error_of([&] { compmesh3::midsides3(m, basisfun::tet10); })),
              "Error: INTERRUPT");
    EXPECT_EQ(m.polls, 1);
    // The cells after the 4096th have no edge nodes yet.
    EXPECT_NE(m.NODIX(4096, 5), 0);
    EXPECT_EQ(m.NODIX(4097, 5), 0);
}
