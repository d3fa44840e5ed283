// The computational mesh: its added arrays through node and cell edits, squeezes and copies,
// the nodal vectors it carries, the coincident-node test with images, relative cell sizes,
// edge collapses that keep the boundary, and its reports.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "baselib/runtime/threadcontext.h"
#include "mesh/model/compmeshfixture.h"
#include "mesh/model/meshtransfer.h"

using namespace meshtest;

namespace {

// What the work writes to the debug file, with the error it raises (empty: none).
struct outcome {
    std::string written, error;
};
template <typename F> outcome run_caught(F work) {
    outcome o;
    o.written = debug_written([&] { o.error = error_of(work); });
    return o;
}

std::vector<int32_t> codes_of(const compmesh &m, int32_t cell) {
    return std::vector<int32_t>(m.SPLITNODE[cell].begin(), m.SPLITNODE[cell].end());
}

} // namespace

// Every added per-node and per-cell array stays as long as the node and cell arrays while the
// mesh grows block after block, and a cell's measure and split codes move with it when dead
// cells are squeezed out; without imaging IMAGE stays empty throughout.
TEST(CompMesh, AddedArraysFollowTheNodesAndCells) {
    for (bool imaging : {true, false}) {
        SCOPED_TRACE(imaging);
        compmesh m(nullptr, basisfun::tri3, true, imaging);
        m.node_block = m.cell_block = 8;
        build_tri3(m, 6);
        EXPECT_EQ(m.SCALE.length(), m.NODES);
        EXPECT_EQ(m.IMAGE.length(), imaging ? m.NODES : 0);
        EXPECT_EQ(m.MEASURE.length(), m.NCELLS);
        EXPECT_EQ(m.SPLITNODE.count(), m.NCELLS);
        EXPECT_EQ(mesh_faults(m), "");
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            m.CELLMAT[c] = c; // the cell's identity through the squeeze
            m.MEASURE[c] = 0.5 * c;
            for (int32_t k = 0; k < c % 3; ++k)
                m.SPLITNODE[c].append(c * 16 + k);
        }
        for (int32_t c = 1; c <= m.NCELLS; c += 3)
            m.delete_cell(c);
        m.acell_compress();
        EXPECT_EQ(m.dead_cells, 0);
        EXPECT_EQ(m.MEASURE.length(), m.NCELLS);
        EXPECT_EQ(m.SPLITNODE.count(), m.NCELLS);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            int32_t was = m.CELLMAT[c];
            EXPECT_NE(was % 3, 1); // the deleted cells are gone
            EXPECT_EQ(m.MEASURE[c], 0.5 * was);
            std::vector<int32_t> expected;
            for (int32_t k = 0; k < was % 3; ++k)
                expected.push_back(was * 16 + k);
            EXPECT_EQ(codes_of(m, c), expected) << c;
        }
        // A new cell in a reused row starts clean.
        int32_t c = m.new_tri(1, 2, 3, 1);
        EXPECT_EQ(m.MEASURE[c], 0);
        EXPECT_EQ(m.SPLITNODE[c].length(), 0);
        m.node_compress();
        EXPECT_EQ(m.IMAGE.length(), imaging ? m.NODES : 0);
        EXPECT_EQ(m.SCALE.length(), m.NODES);
    }
}

// The squeeze of dead nodes carries each survivor's size, image and joint role to its new
// number. A strict squeeze refuses an image that died; a lenient one leaves the survivor
// without image.
TEST(CompMesh, NodeCompressKeepsImagesSizesAndJointNodes) {
    auto build = [](compmesh &m) {
        for (int32_t i = 1; i <= 10; ++i) {
            m.new_node1(i, 0);
            m.SCALE[i] = 10 + i;
        }
        m.IMAGE[2] = 9;
        m.IMAGE[9] = 2;
        m.IMAGE[4] = 7;
        m.IMAGE[7] = 4;
        m.JOINTNODE.resize(3, 3);
        m.JOINTNODE[1] = 5;
        m.JOINTNODE[2] = 0;
        m.JOINTNODE[3] = 9;
        for (int32_t dead : {1, 3, 6})
            m.kill_node(dead);
    };
    auto place = [](const compmesh &m, int32_t node) { return node ? m.POS[node].x : 0.0; };

    compmesh m(nullptr, basisfun::lin2, true, true);
    build(m);
    lvector map;
    m.node_compress(map, true);
    ASSERT_EQ(m.NODES, 7);
    EXPECT_EQ(m.dead_nodes, 0);
    EXPECT_EQ(m.SCALE.length(), 7);
    EXPECT_EQ(m.IMAGE.length(), 7);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        double x = m.POS[n].x;
        EXPECT_EQ(m.SCALE[n], 10 + x);
        double partner = x == 2 ? 9 : x == 9 ? 2 : x == 4 ? 7 : x == 7 ? 4 : 0;
        EXPECT_EQ(place(m, m.IMAGE[n]), partner) << "node at " << x;
    }
    EXPECT_EQ(place(m, m.JOINTNODE[1]), 5);
    EXPECT_EQ(m.JOINTNODE[2], 0);
    EXPECT_EQ(place(m, m.JOINTNODE[3]), 9);

    // Node 7 dies; its partner, node 4, is node 2 after the squeeze.
    compmesh strict(nullptr, basisfun::lin2, true, true);
    build(strict);
    strict.kill_node(7);
    outcome o = run_caught([&] { strict.node_compress(map, true); });
    EXPECT_EQ(before_error(o.written), "COMPRESSED NODE 2 IMAGE WAS 7 IS 0\n");
    EXPECT_EQ(first_line(o.error), "Error: Corrupt Periodic Image  Map");

    compmesh lenient(nullptr, basisfun::lin2, true, true);
    build(lenient);
    lenient.kill_node(7);
    o = run_caught([&] { lenient.node_compress(map, false); });
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.written, "");
    EXPECT_EQ(lenient.IMAGE[2], 0);
    EXPECT_EQ(place(lenient, lenient.IMAGE[1]), 9);
}

// Two linked vectors of a linear field: a new node gets the field's value wherever it lies in
// its cell, the vectors grow with the node arrays, a squeeze moves their values with the
// nodes, and freeing the mesh leaves them as they were.
TEST(CompMesh, LinkedVectorsFollowTheNodes) {
    dvector along_x, plane;
    auto field = [](const dpoint3 &p) { return 2 * p.x + 3 * p.y + 1; };
    {
        compmesh m(nullptr, basisfun::tri3, true, false);
        build_tri3(m, 2);
        m.link_values(along_x);
        m.link_values(plane);
        EXPECT_EQ(m.ULIST.count(), 2);
        EXPECT_EQ(m.link_values(plane), 2); // once
        for (int32_t n = 1; n <= m.NODES; ++n) {
            along_x[n] = m.POS[n].x;
            plane[n] = field(m.POS[n]);
        }
        element e;
        locator at(e);
        for (int32_t k = 0; k < 3000; ++k) {
            int32_t cell = 1 + k % m.NCELLS;
            // A point inside the cell, by barycentric weights that vary with k.
            double w1 = 0.1 + 0.8 * ((k * 7) % 10) / 10.0, w2 = (1 - w1) * 0.3;
            dpoint3 p;
            const int32_t v[3] = {m.NODIX(cell, 1), m.NODIX(cell, 2), m.NODIX(cell, 3)};
            double w[3] = {w1, w2, 1 - w1 - w2};
            for (int32_t j = 0; j < 3; ++j) {
                p.x += w[j] * m.POS[v[j]].x;
                p.y += w[j] * m.POS[v[j]].y;
            }
            int32_t node = m.new_node(p, 0);
            m.localcell(at, cell);
            m.interpolate_node_values(node, at);
            // Straight triangles locate points in single precision.
            ASSERT_NEAR(along_x[node], p.x, 1e-6);
            ASSERT_NEAR(plane[node], field(p), 1e-6);
        }
        EXPECT_EQ(along_x.length(), m.NODES);
        EXPECT_EQ(plane.length(), m.NODES);
        dvector given;
        given.resize(2, 2);
        given[1] = 0.5;
        given[2] = 2.5;
        m.set_node_values(m.ULIST, 7, given);
        EXPECT_EQ(along_x[7], 0.5);
        EXPECT_EQ(plane[7], 2.5);
        along_x[7] = m.POS[7].x;
        plane[7] = field(m.POS[7]);
        // The survivors' values, in order, move down with them.
        std::vector<double> kept_x, kept_plane;
        for (int32_t n = 1; n <= m.NODES; ++n) {
            if (n >= 10 && n % 2 == 0) {
                m.kill_node(n);
                continue;
            }
            kept_x.push_back(along_x[n]);
            kept_plane.push_back(plane[n]);
        }
        m.node_compress(m.ULIST);
        ASSERT_EQ(along_x.length(), m.NODES);
        EXPECT_EQ(std::vector<double>(along_x.begin(), along_x.end()), kept_x);
        EXPECT_EQ(std::vector<double>(plane.begin(), plane.end()), kept_plane);
    }
    ASSERT_EQ(along_x.length(), 9 + 3000 - 1500);
    EXPECT_NEAR(plane[9], field(dpoint3{1, 1, 0}), 1e-12);
}

// A vector linked with no room to spare cannot take a new node's value.
TEST(CompMesh, AShortLinkedVectorIsRefused) {
    compmesh m(nullptr, basisfun::tri3);
    build_tri3(m, 2);
    dvector values;
    values.resize(m.NODES, m.NODES);
    m.ULIST.link(values);
    int32_t node = m.new_node2(0.25, 0.1, 0);
    element e;
    locator at(e);
    m.localcell(at, 1);
    outcome o = run_caught([&] { m.interpolate_node_values(node, at); });
    EXPECT_EQ(before_error(o.written), "NODES = 10  ULIST[1} LIMIT = 9\n");
    EXPECT_EQ(first_line(o.error), "Error: Short Ulist");
}

// Coincident nodes that are each other's images are the mesh's own doing and pass; a pair
// where only one names the other, or any pair when images are not kept, is reported.
TEST(CompMesh, TheCoincidentNodeTestPassesOverImagePairs) {
    struct row {
        bool imaging, forward, backward, reported;
    } rows[] = {
        {true, true, true, false},
        {true, true, false, true},
        {true, false, false, true},
        {false, true, true, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.imaging << r.forward << r.backward);
        compmesh m(nullptr, basisfun::tri3, false, true);
        build_tri3(m, 2);
        int32_t twin = m.new_node(m.POS[5], 0);
        if (r.forward) m.IMAGE[5] = twin;
        if (r.backward) m.IMAGE[twin] = 5;
        m.imaging = r.imaging;
        std::string written = check_written(m, basisfun::tri3, meshcheck::duplicate_nodes);
        std::vector<std::string> eeks = eek_messages(written);
        if (r.reported) {
            ASSERT_EQ(eeks.size(), 2u);
            EXPECT_EQ(eeks[0], "Node 5 Duplicates Node 10!");
        } else {
            EXPECT_TRUE(eeks.empty()) << written;
        }
    }
}

// A cell measure over that of the ideal cell of the local size: 1 for the ideal cell itself
// (to the rounding of its tabled measure), the measure itself when sizes are not kept or
// cannot be taken.
TEST(CompMesh, ScaleLengthRelatesACellToTheLocalSize) {
    const double s = 0.3;
    {
        compmesh m(nullptr, basisfun::lin2, true, false);
        m.new_node1(0, 0);
        m.new_node1(s, 0);
        add_cell(m, {1, 2});
        m.SCALE.fill(s);
        EXPECT_DOUBLE_EQ(m.scale_length(1, s), 1);
    }
    compmesh m(nullptr, basisfun::tri3, true, false);
    m.new_node2(0, 0, 0);
    m.new_node2(s, 0, 0);
    m.new_node2(s / 2, s * std::sqrt(3.0) / 2, 0);
    int32_t c = m.new_tri(1, 2, 3, 1);
    m.SCALE.fill(s);
    double area = m.own_measure(c);
    EXPECT_NEAR(m.scale_length(c, area), 1, 1e-4);
    m.scaled = 0;
    EXPECT_EQ(m.scale_length(c, area), area);
    m.scaled = 1;
    m.SCALE.fill(0);
    EXPECT_EQ(m.scale_length(c, area), area);
    m.SCALE.fill(s);
    m.NODIX(c, 1) = 0;
    EXPECT_EQ(m.scale_length(c, area), area);

    compmesh t(nullptr, basisfun::tet4, true, false);
    t.new_node3(0, 0, 0, 0);
    t.new_node3(s, 0, 0, 0);
    t.new_node3(s / 2, s * std::sqrt(3.0) / 2, 0, 0);
    t.new_node3(s / 2, s * std::sqrt(3.0) / 6, s * std::sqrt(2.0 / 3.0), 0);
    int32_t tet = t.new_tet(1, 2, 3, 4, 1);
    t.SCALE.fill(s);
    EXPECT_NEAR(t.scale_length(tet, t.own_measure(tet)), 1, 1e-4);
}

// The copy has the source's added arrays and flags, and checks itself when asked to.
TEST(CompMesh, CopyMeshCarriesTheAddedArrays) {
    periodic_square source(3);
    source.m.map_periodics();
    source.m.SPLITNODE[2].append(0x21);
    source.m.MEASURE[3] = 7.5;
    source.m.curveall = 1;
    compmesh copy(nullptr, basisfun::tri3, false, true);
    copy.copy_mesh(source.m, 0);
    EXPECT_EQ(mesh_faults(copy), "");
    EXPECT_EQ(copy.NODES, source.m.NODES);
    EXPECT_EQ(copy.owner_domain, &source.p.d);
    EXPECT_TRUE(std::equal(copy.IMAGE.begin(), copy.IMAGE.end(), source.m.IMAGE.begin()));
    EXPECT_EQ(copy.IMAGE.length(), source.m.IMAGE.length());
    EXPECT_TRUE(std::equal(copy.SCALE.begin(), copy.SCALE.end(), source.m.SCALE.begin()));
    EXPECT_EQ(copy.JOINTNODE.length(), 4);
    EXPECT_EQ(copy.JOINTNODE[3], source.m.JOINTNODE[3]);
    EXPECT_EQ(codes_of(copy, 2), std::vector<int32_t>{0x21});
    EXPECT_EQ(copy.MEASURE[3], 7.5);
    EXPECT_EQ(copy.scaled, 1);
    EXPECT_EQ(copy.curveall, 1);
    EXPECT_EQ(copy.curvegrid, 0);
    EXPECT_EQ(copy.BLIST.count(), 0); // lists are rebuilt when wanted, not copied
    copy.copy_cell_from(1, source.m, 3);
    EXPECT_EQ(copy.MEASURE[1], 7.5);
    EXPECT_EQ(copy.SPLITNODE[1].length(), 0);
    copy.copy_cell_from(1, source.m, 2);
    EXPECT_EQ(codes_of(copy, 1), std::vector<int32_t>{0x21});
    EXPECT_EQ(copy.NODIX(1, 1), source.m.NODIX(2, 1));

    // The copy checks itself with the flags given: a coincident pair that is no image pair
    // is reported, the image pairs are not.
    int32_t twin = source.m.new_node(source.m.POS[6], 0);
    copy.copy_mesh(source.m, 0);
    copy.find_bounds();
    std::string written =
        debug_written([&] { copy.copy_mesh(source.m, meshcheck::duplicate_nodes); });
    std::vector<std::string> eeks = eek_messages(written);
    ASSERT_EQ(eeks.size(), 2u) << written;
    EXPECT_EQ(eeks[0], "Node 6 Duplicates Node " + std::to_string(twin) + "!");
}

// An edge collapse keeps the node on the boundary and refuses to merge two boundary nodes.
TEST(CompMesh, CollapseKeepsTheBoundaryNode) {
    compmesh m(nullptr, basisfun::tri3);
    build_tri3(m, 3);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const dpoint3 &p = m.POS[n];
        bool outer = p.x == 0 || p.y == 0 || p.x == 1 || p.y == 1;
        m.NODEKIND[n] = outer ? meshbits::edge : meshbits::interior;
    }
    // Node 6 (1/3, 1/3) is interior, node 2 (1/3, 0) on the boundary below it.
    lvector cells;
    lvector shared;
    int32_t both = m.common_cells(shared, 6, 2);
    ASSERT_EQ(both, 2);
    int32_t kept = m.collapse_edge2(6, 2, shared[1], shared[2], cells);
    EXPECT_EQ(kept, 2);
    EXPECT_FALSE(m.node_live(6));
    EXPECT_TRUE(m.node_live(2));
    EXPECT_EQ(m.POS[2].x, 1.0 / 3);
    m.compress_cells();
    EXPECT_EQ(mesh_faults(m), "");
    int32_t live = 0;
    for (int32_t n = 1; n <= m.NODES; ++n)
        live += m.node_live(n);
    cells.resize(0, -1);
    EXPECT_EQ(m.collapse_edge2(1, 2, m.common_cell(1, 2), 0, cells), 0);
    int32_t after = 0;
    for (int32_t n = 1; n <= m.NODES; ++n)
        after += m.node_live(n);
    EXPECT_EQ(after, live);

    // The 3D form: the cube's centre merges into the middle of its bottom face.
    compmesh t(nullptr, basisfun::tet4);
    build_tet4(t, 2);
    int32_t centre = 0, bottom = 0;
    for (int32_t n = 1; n <= t.NODES; ++n) {
        const dpoint3 &p = t.POS[n];
        bool outer = p.x == 0 || p.y == 0 || p.z == 0 || p.x == 2 || p.y == 2 || p.z == 2;
        t.NODEKIND[n] = outer ? meshbits::face : meshbits::interior;
        if (p.x == 1 && p.y == 1) (p.z == 1 ? centre : p.z == 0 ? bottom : n) = n;
    }
    lvector around, scratch;
    EXPECT_EQ(t.collapse_edge(bottom, centre, around, scratch), bottom);
    EXPECT_FALSE(t.node_live(centre));
    EXPECT_EQ(t.POS[bottom].z, 0);
}

// Sides on either edge of a periodic pair are periodic sides; others, and any side of a mesh
// without a domain, are not. The domain's joint-node answer is the mesh's.
TEST(CompMesh, PeriodicSidesAndJointNodesComeFromTheDomain) {
    periodic_square sq(2);
    compmesh &m = sq.m;
    int32_t seen[5] = {0, 0, 0, 0, 0};
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k) {
            int32_t id = m.BDID(c, k);
            seen[id] += 1;
            EXPECT_EQ(m.periodic_side(c, k), id == 2 || id == 4) << c << " " << k;
        }
    EXPECT_EQ(seen[2], 2);
    EXPECT_EQ(seen[4], 2);
    domain_view &view = sq.p.d;
    for (int32_t j = 1; j <= 4; ++j) {
        EXPECT_NE(m.JOINTNODE[j], 0);
        EXPECT_EQ(view.joint_node(j), m.JOINTNODE[j]);
    }
    EXPECT_EQ(view.joint_node(5), 0);
    m.owner_domain = nullptr;
    EXPECT_FALSE(m.periodic_side(1, 1));
}

// The added data in the reports: sizes, images and split codes in the grid report, and an
// edge's node list.
TEST(CompMesh, ReportsShowTheAddedData) {
    periodic_square sq(1);
    compmesh &m = sq.m;
    m.IMAGE[2] = 1;
    m.SPLITNODE[1].append(0x12);
    m.SPLITNODE[1].append(0x3);
    m.new_node2(5, 5, 0);
    m.SCALE.resize(4, -1);
    std::string written = debug_written([&] {
        FILE *f = current_context()->debug;
        m.sizes("AFTER");
        m.print_node(f, 2);
        m.print_node(f, 5);
        m.print_cell(f, 1);
        lvector none;
        m.print_edge(f, 2, none, "MAPPED");
    });
    EXPECT_EQ(written.substr(0, written.find("     2 |")),
              "SIZES(AFTER): NODES(5,1024) NCELLS(2,1024) POS(5) NODEFLAGS(5) NODEKIND(5) "
              "KINDEX(5) CELLFLAGS(2) CELLREG(2) \n"
              "      NODIX(2) NABOR(2) BDID(2)\n"
              "      IMAGE(5) SCALE(4) CELLMAT(2) XBASIS(2) SPLITNODE(2) MEASURE(2) \n");
    EXPECT_NE(written.find("     2 |   1.000000   0.000000 | j  2 |   0.250000 |     1 | ( 1)"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("     5 |   5.000000   5.000000 | i  0 | (null)    |     0 | ( 0)\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(" (2) 12  3\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\nMAPPED Edge 2, 0 Boundary Nodes\n"), std::string::npos);

    m.make_blist(m.BLIST);
    written = debug_written([&] { m.print_edge(current_context()->debug, 2, m.BLIST[2], ""); });
    EXPECT_EQ(written,
              "\n Edge 2, 2 Boundary Nodes\n"
              "     1 |       2 |   1.000000   0.000000  |  Joint   2 | BCTAG  0 | Scale 0.25\n"
              "     2 |       4 |   1.000000   1.000000  |  Joint   3 | BCTAG  0 | Scale 1.25\n");
}

// The grid report of a mesh with a domain ends with the domain, every edge's node list and the
// periodic records; a cell's order is that of its own geometry.
TEST(CompMesh, TheGridReportEndsWithTheDomainsLists) {
    periodic_square sq(2);
    compmesh &m = sq.m;
    m.map_periodics();
    std::string written = debug_written([&] { m.print(current_context()->debug, "SQUARE", 0); });
    for (const char *line :
         {"2D DOMAIN @", "\n Edge 1, 3 Boundary Nodes\n", "\n Edge 4, 3 Boundary Nodes\n",
          "PERIODIC RECORDS\n Record 1 kind 0\n", "ToEdge", "FromEdge", "WARP TO\n", "WARP FROM\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line;
    EXPECT_EQ(m.cell_order(1), 1);
    m.XBASIS[1] = basisfun::tri6;
    EXPECT_EQ(m.cell_order(1), 2);
}

// A cell loads with the current positions, or with those of the previous time step.
TEST(CompMesh, CellsLoadWithCurrentOrOldPositions) {
    compmesh m(nullptr, basisfun::tri3);
    build_tri3(m, 2);
    m.OLDPOS.resize(m.NODES, m.NODES);
    for (int32_t n = 1; n <= m.NODES; ++n)
        m.OLDPOS[n] = dpoint3{m.POS[n].x + 1, m.POS[n].y, 0};
    element now, before;
    locator at(now);
    m.localcell(at, 3);
    m.oldlocalcell(before, 3);
    ASSERT_EQ(now.nodes, 3);
    ASSERT_EQ(before.nodes, 3);
    for (int32_t j = 1; j <= 3; ++j) {
        int32_t n = m.NODIX(3, j);
        EXPECT_EQ(now.node_numbers[j], n);
        EXPECT_EQ(now.coords[j].x, m.POS[n].x);
        EXPECT_EQ(before.coords[j].x, m.POS[n].x + 1);
    }
}

// The record of a transferred mesh starts empty and counts its size while it lives.
TEST(CompMesh, TheTransferRecordCountsItsBytes) {
    uint64_t before = current_context()->bytes_in_use;
    {
        auto r = std::make_unique<mesh_transfer_rec>();
        EXPECT_EQ(r->largest_node, 0);
        EXPECT_EQ(r->node_labels.length(), 0);
        EXPECT_EQ(r->where.file, nullptr);
        EXPECT_GE(current_context()->bytes_in_use - before, sizeof(mesh_transfer_rec));
        r->node_labels.resize(100, 100);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}
