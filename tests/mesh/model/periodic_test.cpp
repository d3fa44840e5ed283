// Periodic images of the computational mesh: gridding a declared edge from its image, pairing
// the nodes of a 2D build, finding them by position in 3D, the cell links across, and the
// reports of inconsistent images.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mesh/model/compmeshfixture.h"

using namespace meshtest;

namespace {

// Every live node's image is its partner under the forward map (x + shift) or its inverse,
// each the other's image; nodes on neither side have none. Returns the number of pairs.
int32_t check_pairs(const compmesh &m, int32_t axis, double shift) {
    auto coord = [axis](const dpoint3 &p) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; };
    int32_t pairs = 0;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        double v = coord(m.POS[n]);
        int32_t partner = m.IMAGE[n];
        bool declared = v == 0, image = std::fabs(v - shift) < 1e-12;
        EXPECT_EQ(partner != 0, declared || image) << n;
        if (!partner) continue;
        pairs += declared;
        EXPECT_EQ(m.IMAGE[partner], n);
        dpoint3 expected = m.POS[n];
        (axis == 0 ? expected.x : axis == 1 ? expected.y : expected.z) += declared ? shift : -shift;
        EXPECT_LT(m.POS[partner].distance(expected), 1e-12) << n;
    }
    return pairs;
}

// The negative neighbour links: each leads to a cell linking back, across sides whose vertices
// are each other's images. Returns their number.
int32_t check_links(const compmesh &m) {
    int32_t links = 0;
    int32_t sides = m.dimension + 1;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= sides; ++k) {
            int32_t other = -m.NABOR(c, k);
            if (other <= 0) continue;
            links += 1;
            int32_t back = m.nabor_index(other, -c);
            EXPECT_NE(back, 0) << c;
            std::vector<int32_t> mine = side_vertices(m, c, k), theirs;
            for (int32_t v : side_vertices(m, other, back))
                theirs.push_back(m.IMAGE[v]);
            std::sort(theirs.begin(), theirs.end());
            EXPECT_EQ(mine, theirs) << "cell " << c << " side " << k;
        }
    return links;
}

std::vector<int32_t> nabors_of(const compmesh &m) {
    std::vector<int32_t> all;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= m.dimension + 1; ++k)
            all.push_back(m.NABOR(c, k));
    return all;
}

bool no_eek(const std::string &written) {
    return written.find("EEK!") == std::string::npos;
}

} // namespace

// The left edge runs down, its image (the right edge) up: the k-th node of the one pairs with
// the k-th from the end of the other, and the boundary cells are linked across.
TEST(PeriodicImages, MapPeriodicsPairsEdgesRunningOppositeWays) {
    periodic_square sq(4);
    compmesh &m = sq.m;
    m.map_periodics();
    EXPECT_EQ(check_pairs(m, 0, 1), 5);
    const lvector &left = m.BLIST[4], &right = m.BLIST[2];
    ASSERT_EQ(left.length(), 5);
    for (int32_t k = 1; k <= 5; ++k)
        EXPECT_EQ(m.IMAGE[left[k]], right[6 - k]);
    EXPECT_EQ(check_links(m), 8);
    EXPECT_EQ(mesh_faults(m), "");
    // The sides on the right edge run with it (upwards, the region on their left), those on
    // the left edge against it.
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k) {
            if (m.BDID(c, k) == 2) {
                EXPECT_DOUBLE_EQ(m.side_edge_dot(c, k, 2), 0.25);
            } else if (m.BDID(c, k) == 4) {
                EXPECT_DOUBLE_EQ(m.side_edge_dot(c, k, 4), 0.25);
                EXPECT_DOUBLE_EQ(m.side_edge_dot(c, k, 2), -0.25);
            }
        }
    std::string written = debug_written([&] { m.check_periodics(); });
    EXPECT_TRUE(no_eek(written)) << written;
    written = check_written(m, basisfun::tri3,
                            meshcheck::shared_nodes | meshcheck::boundary_ids |
                                meshcheck::list_nabors | meshcheck::duplicate_nodes);
    EXPECT_TRUE(no_eek(written)) << written;
}

// Lists of unequal length, or a node whose image lies farther than the fuzz from its partner,
// stop the pairing with the line that names them.
TEST(PeriodicImages, MapPeriodicsRefusesListsThatDoNotImage) {
    periodic_square counts(4);
    int32_t extra = 0;
    for (int32_t n = 1; n <= counts.m.NODES && !extra; ++n)
        if (counts.m.POS[n].x == 0.75 && counts.m.POS[n].y == 0.5) extra = n;
    counts.m.NODEKIND[extra] = meshbits::edge;
    counts.m.KINDEX[extra] = 2;
    std::string error;
    std::string written =
        debug_written([&] { error = error_of([&] { counts.m.map_periodics(); }); });
    EXPECT_EQ(before_error(written), "IMAGE EDGES 4 AND 2 HAVE DIFFERENT NODE COUNTS (5,6)\n");
    EXPECT_EQ(first_line(error), "Error: IMAGE LIST MISMATCH");

    periodic_square moved(4);
    compmesh &m = moved.m;
    double fuzz = moved.p.d.bounds.fuzz;
    ASSERT_GT(fuzz, 0);
    int32_t shifted = 0, partner = 0;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (m.POS[n].x == 1 && m.POS[n].y == 0.5) shifted = n;
        if (m.POS[n].x == 0 && m.POS[n].y == 0.5) partner = n;
    }
    m.POS[shifted].y += 3 * fuzz;
    written = debug_written([&] { error = error_of([&] { m.map_periodics(); }); });
    char line[160];
    snprintf(line, sizeof line, "NODES %d AND %d DON'T IMAGE: DISTANCE=%g FUZZ=%g\n", partner,
             shifted, 3 * fuzz, fuzz);
    EXPECT_EQ(before_error(written), line);
    EXPECT_EQ(first_line(error), "Error: IMAGE LIST MISMATCH");
}

// A declared edge is gridded as the inverse image of its image edge's nodes, walked from the
// image of its own start joint: positions, sizes and one-way images carry over.
TEST(PeriodicImages, CopyPeriodicsGridsTheDeclaredEdgeFromItsImage) {
    hand_domain p;
    int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(1, 1), j4 = p.joint(0, 1);
    p.edge(j1, j2, 1, 0);
    p.edge(j2, j3, 1, 0);
    p.edge(j3, j4, 1, 0);
    p.edge(j4, j1, 1, 0);
    p.finish();
    p.translation({4}, {2}, 1, 0);
    compmesh m(nullptr, basisfun::tri3, true, true);
    m.attach_domain(&p.d);
    m.JOINTNODE.resize(4, 4);
    for (int32_t j = 1; j <= 4; ++j) {
        m.JOINTNODE[j] = m.new_node(p.d.joints[j].position, j);
        m.NODEKIND[m.JOINTNODE[j]] = meshbits::joint;
    }
    m.BLIST.Resize(4, 4);
    m.BLIST[2].append(m.JOINTNODE[j2]);
    const double heights[3] = {0.1, 0.35, 0.8};
    for (double y : heights) {
        int32_t n = m.new_node2(1, y, 2);
        m.NODEKIND[n] = meshbits::edge;
        m.SCALE[n] = 10 * y;
        m.BLIST[2].append(n);
    }
    m.BLIST[2].append(m.JOINTNODE[j3]);
    int32_t before = m.NODES;
    m.copy_periodics();
    ASSERT_EQ(m.NODES, before + 3);
    const lvector &left = m.BLIST[4];
    ASSERT_EQ(left.length(), 5);
    EXPECT_EQ(left[1], m.JOINTNODE[j4]);
    EXPECT_EQ(left[5], m.JOINTNODE[j1]);
    for (int32_t k = 2; k <= 4; ++k) {
        int32_t n = left[k], source = m.BLIST[2][6 - k];
        EXPECT_EQ(m.NODEKIND[n], meshbits::edge);
        EXPECT_EQ(m.KINDEX[n], 4);
        EXPECT_EQ(m.POS[n].x, 0);
        EXPECT_EQ(m.POS[n].y, m.POS[source].y);
        EXPECT_EQ(m.SCALE[n], m.SCALE[source]);
        EXPECT_EQ(m.IMAGE[n], source);
        EXPECT_EQ(m.IMAGE[source], 0); // the pairing writes the way back
    }
    // Walking down from (0, 1), the left edge meets the copies of the right edge's nodes
    // from the top.
    EXPECT_EQ(m.POS[left[2]].y, 0.8);
    EXPECT_EQ(m.POS[left[4]].y, 0.1);
}

// The cell links of a node pair: a pair of edge nodes links the cells whose boundary sides
// they image; a pair of joint nodes links nothing.
TEST(PeriodicImages, PairImagesLinksThroughEdgeNodesOnly) {
    periodic_square sq(4);
    compmesh &m = sq.m;
    m.map_periodics();
    std::vector<int32_t> mapped = nabors_of(m);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) < 0) m.NABOR(c, k) = 0;
    std::vector<int32_t> cleared = nabors_of(m);
    for (int32_t n = 1; n <= m.NODES; ++n)
        if (m.NODEKIND[n] == meshbits::joint && m.IMAGE[n]) m.pair_images(n, m.IMAGE[n]);
    EXPECT_EQ(nabors_of(m), cleared);
    for (int32_t n = 1; n <= m.NODES; ++n)
        if (m.NODEKIND[n] == meshbits::edge && m.KINDEX[n] == 4) m.pair_images(n, m.IMAGE[n]);
    EXPECT_EQ(nabors_of(m), mapped);
}

// A node whose image does not name it back, a periodic link without its way back, and a
// listed periodic node without image are each reported with the grid report and a pause;
// without images kept nothing is checked.
TEST(PeriodicImages, CheckPeriodicsReportsGarbledImages) {
    periodic_square sq(2);
    compmesh &m = sq.m;
    m.map_periodics();
    // Node 4 at (0, 0.5) and node 6 at (1, 0.5) are a pair.
    ASSERT_EQ(m.IMAGE[4], 6);
    m.IMAGE[6] = 5;
    std::string written = debug_written([&] { m.check_periodics(); });
    EXPECT_EQ(eek_messages(written),
              (std::vector<std::string>{
                  "BAD PERIODIC IMAGE FOR NODE 4(6)!", "BAD PERIODIC IMAGE FOR NODE 4(6)!",
                  "BAD PERIODIC IMAGE FOR NODE 6(5)!", "BAD PERIODIC IMAGE FOR NODE 6(5)!"}));
    EXPECT_NE(written.find(" BAD IMAGE NODE  GRID REPORT"), std::string::npos);
    EXPECT_NE(written.find("Garbled Periodic Image at Node 4\n(0,0.5,0)\nThe Mesh Generator is "
                           "confused.\n"),
              std::string::npos)
        << written;
    m.IMAGE[6] = 4;

    int32_t cell = 0, side = 0;
    for (int32_t c = 1; c <= m.NCELLS && !cell; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            if (m.NABOR(c, k) < 0) {
                cell = c;
                side = k;
            }
    int32_t other = -m.NABOR(cell, side);
    int32_t back = m.nabor_index(other, -cell);
    m.NABOR(other, back) = 0;
    written = debug_written([&] { m.check_periodics(); });
    std::vector<std::string> eeks = eek_messages(written);
    ASSERT_EQ(eeks.size(), 2u) << written;
    EXPECT_EQ(eeks[0], "BAD PERIODIC IMAGE FOR CELL " + std::to_string(cell) + "(" +
                           std::to_string(other) + ")!");
    EXPECT_NE(written.find("Garbled Periodic Image " + std::to_string(other) + " at Cell " +
                           std::to_string(cell) + "\n("),
              std::string::npos);
    m.NABOR(other, back) = -cell;

    lvector listed;
    listed.append(4);
    listed.append(5); // an interior node: no image
    listed.append(0);
    written = debug_written([&] { m.check_periodics(&listed); });
    EXPECT_EQ(eek_messages(written),
              (std::vector<std::string>{
                  "BAD PERIODIC IMAGE FOR NODE 5(0)!", "BAD PERIODIC IMAGE FOR NODE 5(0)!",
                  "BAD PERIODIC IMAGE FOR NODE 0(0)!", "BAD PERIODIC IMAGE FOR NODE 0(0)!"}));

    m.imaging = 0;
    m.report_faults = 0;
    written = debug_written([&] { m.check_periodics(&listed); });
    EXPECT_EQ(written, "");
    EXPECT_EQ(m.report_faults, 1);
}

// In 3D the images are found by position: joints through their image joints, edge nodes
// among the image edge's nodes, face nodes around the images of their neighbours. Each
// boundary face is linked to its image face the right way round.
TEST(PeriodicImages, MatchPeriodicsFindsTheImagesOfACube) {
    cube_domain cube(4);
    cube.periodic_in_x();
    compmesh &m = cube.m;
    m.match_periodics();
    EXPECT_EQ(check_pairs(m, 0, 4), 25);
    EXPECT_EQ(check_links(m), 2 * 2 * 16);
    EXPECT_EQ(mesh_faults(m), "");
    std::string written = debug_written([&] { m.check_periodics(); });
    EXPECT_TRUE(no_eek(written)) << written;
    written = check_written(m, basisfun::tet4,
                            meshcheck::shared_nodes | meshcheck::list_nabors |
                                meshcheck::duplicate_nodes);
    EXPECT_TRUE(no_eek(written)) << written;
}

// A node of a declared edge that finds no free node on the image edge stops the matching.
TEST(PeriodicImages, MatchPeriodicsRefusesAnUnmatchedEdgeNode) {
    cube_domain cube(3);
    cube.periodic_in_x();
    compmesh &m = cube.m;
    int32_t moved = 0;
    for (int32_t n = 1; n <= m.NODES && !moved; ++n)
        if (m.POS[n].x == 3 && m.POS[n].y == 0 && m.POS[n].z == 1) moved = n;
    ASSERT_EQ(m.NODEKIND[moved], meshbits::edge);
    m.NODEKIND[moved] = meshbits::face; // no longer on its edge's list
    m.KINDEX[moved] = 2;
    EXPECT_EQ(first_line(error_of([&] { m.match_periodics(); })),
              "Error: Unmatched Periodic Boundary Node");
}
