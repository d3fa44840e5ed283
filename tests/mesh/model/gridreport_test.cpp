// The grid report: the whole text of a small tri6 mesh against a file, region keys, the
// measure statistics, and the interrupt polls of long reports.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "mesh/meshfixture.h"

using meshtest::debug_written;
using meshtest::hooked_mesh;

namespace {

// A fan of 25 tri6 cells around the origin, on the boundary of the square [-3, 3]^2 (24 unit
// steps and one half step), in two regions, with the outer sides on boundary 1, the rim nodes
// on edge 1, two materials, and a cell and its three nodes deleted after the fan was built.
// All coordinates are multiples of 1/4, so every printed number is exact.
void build_fan(coremesh &m) {
    std::vector<dpoint3> rim;
    for (int32_t x = -3; x < 3; ++x)
        rim.push_back({double(x), -3, 0});
    for (int32_t y = -3; y < 3; ++y)
        rim.push_back({3, double(y), 0});
    for (int32_t x = 3; x > -3; --x) {
        rim.push_back({double(x), 3, 0});
        if (x == 1) rim.push_back({0.5, 3, 0});
    }
    for (int32_t y = 3; y > -3; --y)
        rim.push_back({-3, double(y), 0});
    m.new_node2(0, 0, 0);
    for (const dpoint3 &p : rim) {
        int32_t n = m.new_node(p, 1);
        m.NODEKIND[n] = meshbits::edge;
    }
    int32_t count = int32_t(rim.size());
    for (int32_t k = 0; k < count; ++k) {
        int32_t c = m.new_tri(1, 2 + k, 2 + (k + 1) % count, k < 13 ? 1 : 2);
        m.CELLMAT[c] = k < 13 ? 3 : 4;
        m.BDID(c, 1) = 1;
    }
    coremesh2::resolve_nabors2(m);
    m.set_basis(basisfun::tri6);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t k = 1; k <= 3; ++k)
        chains.push_back(
            {basisfun::tri6_sides[k][1], basisfun::tri6_sides[k][2], basisfun::tri6_sides[k][3]});
    meshtest::add_side_nodes(m, chains);
    int32_t a = m.new_node2(5, 5, 0), b = m.new_node2(6, 5, 0), c = m.new_node2(5, 6, 0);
    int32_t extra = m.new_tri(a, b, c, 1);
    m.delete_cell(extra);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// Node lines break after the 10th and 20th cell of the fan's centre; a cell beyond the mesh
// reads ILLEGAL; dead nodes and cells are counted, and the areas end in their statistics.
TEST(GridReport, ASmallTri6MeshMatchesItsFile) {
    hooked_mesh m(basisfun::tri3);
    build_fan(m);
    std::string written = debug_written([&] {
        m.print(current_context()->debug, "FAN", 0);
        m.print_cell(current_context()->debug, m.NCELLS + 1);
    });
    std::string expected = read_file(std::string(MESH_TEST_DATA) + "/gridreport_tri6.txt");
    EXPECT_EQ(written, expected);
    EXPECT_EQ(m.listed_cells, 25);
    EXPECT_EQ(m.dead_cells, 1);
    EXPECT_EQ(m.dead_nodes, 3);
}

// A region key lists the region's cells and the nodes that have a cell in it, and leaves out
// the derived mesh's own part.
TEST(GridReport, ARegionKeyListsOneRegion) {
    struct extra_mesh : hooked_mesh {
        using hooked_mesh::hooked_mesh;
        void print_extra(FILE *file) override { fprintf(file, "EXTRA\n"); }
    };
    extra_mesh m(basisfun::tri3);
    build_fan(m);
    std::string whole = debug_written([&] { m.print(current_context()->debug, "ALL", 0); });
    std::string one = debug_written([&] { m.print(current_context()->debug, "TWO", 2); });
    EXPECT_NE(whole.find("\nEXTRA\n"), std::string::npos);
    EXPECT_EQ(one.find("EXTRA"), std::string::npos);
    EXPECT_EQ(m.listed_cells, 12);
    EXPECT_NE(one.find("\n    14 |      1     15"), std::string::npos);
    EXPECT_EQ(one.find("\n    13 |      1     14"), std::string::npos);
    // Node 14 lies on cells 12 and 13 only (region 1); node 15 also on cell 14.
    EXPECT_EQ(one.find("\n    14 |   3.000000"), std::string::npos);
    EXPECT_NE(one.find("\n    15 |   2.000000"), std::string::npos);
    EXPECT_NE(one.find("\n     1 |   0.000000"), std::string::npos);
    EXPECT_NE(one.find("DEAD CELLS"), std::string::npos);
    EXPECT_NE(one.find(" |   16.50000\n"), std::string::npos); // 36 less the 13 cells of region 1
}

// Long reports poll for a stop request every 256 rows of each table.
TEST(GridReport, LongReportsPollForAStop) {
    struct polled_mesh : hooked_mesh {
        using hooked_mesh::hooked_mesh;
        int32_t polls = 0;
        void test_interrupt() override { ++polls; }
    };
    polled_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 15); // 256 nodes, 450 cells
    debug_written([&] { m.print(current_context()->debug, "BIG", 0); });
    EXPECT_EQ(m.polls, 1 + 1);
}

// The statistics of the cells listed: the smallest and largest measure with their cells and
// the root mean square.
TEST(GridReport, MeasureStatisticsOfTheCellsListed) {
    struct scaled_mesh : hooked_mesh {
        using hooked_mesh::hooked_mesh;
        double scale_length(int32_t cell, double measure) override { return measure * cell; }
    };
    scaled_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 1);
    std::string written = debug_written([&] { m.print_cells(current_context()->debug, 0); });
    EXPECT_NE(written.find("AREA MIN(1)=0.5 MAX(2)=1 RMS(2)=0.790569\n\n\n"), std::string::npos)
        << written;
    EXPECT_NEAR(m.report_total, 1, 1e-15);
    EXPECT_EQ(m.report_min_cell, 1);
    EXPECT_EQ(m.report_max_cell, 2);
}
