// The consistency check: clean meshes of every kind pass all checks without a word; each
// corrupted fixture gives its one report and its one question, and the rest of the check
// stays silent.
#include <gtest/gtest.h>

#include "mesh/meshfixture.h"
#include "mesh/model/coremesh1.h"

using meshtest::check_written;
using meshtest::eek_messages;
using meshtest::hooked_mesh;

namespace {

constexpr int32_t every_check = meshcheck::shared_nodes | meshcheck::boundary_ids |
                                meshcheck::inverted | meshcheck::list_nabors |
                                meshcheck::duplicate_nodes | meshcheck::node_placement;

// A mesh that tells the three ways a check reaches the user apart.
struct asking_mesh : hooked_mesh {
    using hooked_mesh::hooked_mesh;
    std::vector<std::string> faults, warnings;
    void fault_quit(const char *message) override { faults.emplace_back(message); }
    void warning_quit(const char *message) override { warnings.emplace_back(message); }
};

void build(coremesh &m, uint8_t selector) {
    switch (selector) {
    case basisfun::lin2:
        meshtest::build_lin2(m, 5);
        m.BDID(1, 2) = 1;
        m.BDID(5, 1) = 1;
        break;
    case basisfun::tri3:
        meshtest::build_tri3(m, 3);
        break;
    case basisfun::tri6:
        meshtest::build_tri6(m, 3);
        break;
    case basisfun::tet4:
    case basisfun::tet10:
        if (selector == basisfun::tet4)
            meshtest::build_tet4(m, 2);
        else
            meshtest::build_tet10(m, 2);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k)
                if (m.NABOR(c, k) == 0) m.BDID(c, k) = 1;
        break;
    default:
        break;
    }
}

} // namespace

// The check is the oracle of every mesh test: a consistent mesh makes it write nothing.
TEST(Check, ConsistentMeshesPassEveryCheckSilently) {
    for (uint8_t selector :
         {basisfun::lin2, basisfun::tri3, basisfun::tri6, basisfun::tet4, basisfun::tet10}) {
        SCOPED_TRACE(basisfun::basis_names[selector]);
        uint8_t linear = basisfun::basis_linear[selector];
        asking_mesh m(linear);
        build(m, selector);
        EXPECT_EQ(check_written(m, selector, every_check), "");
        EXPECT_TRUE(m.faults.empty());
        EXPECT_TRUE(m.warnings.empty());
        EXPECT_EQ(m.report_faults, 1);
    }
}

// Each fault as the check finds it: the message, the grid report's title, and the message
// once more; then the tangled-mesh line at the fault's place and one question.
TEST(Check, EachCorruptionGivesItsOneReport) {
    struct corruption {
        const char *name;
        uint8_t selector;
        int32_t flags;
        void (*spoil)(coremesh &m);
        const char *message;
        const char *title;
        const char *place;
    };
    const corruption cases[] = {
        {"flat triangle", basisfun::tri3, meshcheck::inverted,
         [](coremesh &m) {
             m.POS[7] = dpoint3{0.5, 0, 0};
         },
         "Cell 3 Is Inverted!", "BAD AREA", "(0.5,0)"},
        {"duplicate node", basisfun::tri3, meshcheck::duplicate_nodes,
         [](coremesh &m) { m.POS[14] = m.POS[7]; }, "Node 7 Duplicates Node 14!", "DUPLICATE NODE",
         "(0.666667,0.333333)"},
        {"one-sided neighbour", basisfun::tri3, 0, [](coremesh &m) { m.NABOR(5, 3) = 9; },
         "Cell 5 Nabor 9 Nonreciprocal!", "BAD NABOR", "(0.888889,0.111111)"},
        {"cell missing from a list", basisfun::tri3, 0, [](coremesh &m) { m.drop_nodecell(7, 3); },
         "Cell 3 Vertex 7 Nonreciprocal!", "BAD NODIX", "(0.666667,0.333333)"},
        {"list naming a cell without the node", basisfun::tri3, 0,
         [](coremesh &m) { m.NODECELLS[16].append(1); }, "Node 16 Cell 1 Nonreciprocal!\n",
         "BAD NODECELL", "(1,1)"},
        {"cell listed twice", basisfun::tri3, 0, [](coremesh &m) { m.NODECELLS[7].append(3); },
         "Node 7 Cell 3 Listed Twice!\n", "DUPLICATE NODECELL", "(0.666667,0.333333)"},
        {"neighbour not in the lists", basisfun::tri3, meshcheck::list_nabors,
         [](coremesh &m) {
             // Cells 1 and 3 linked across their outer sides, which no other cell has.
             m.NABOR(1, 3) = 3;
             m.NABOR(3, 3) = 1;
         },
         "Cell 1 Nabor 3 Nonreciprocal!", "BAD NABOR", "(0.222222,0.111111)"},
        {"neighbours sharing one node", basisfun::tri3, meshcheck::shared_nodes,
         [](coremesh &m) {
             m.NABOR(1, 3) = 3;
             m.NABOR(3, 3) = 1;
         },
         "Cell 1 Nabor 3 Nonreciprocal!", "BAD NABOR", "(0.222222,0.111111)"},
        {"midside node off the middle", basisfun::tri6, meshcheck::node_placement,
         [](coremesh &m) { m.POS[m.NODIX(1, 6)].x += 0.01; },
         "Cell 1 Node (1,19) Segment is Unbalanced!", "SKEWED NODE", "(0,0)"},
    };
    for (const corruption &k : cases) {
        SCOPED_TRACE(k.name);
        asking_mesh m(basisfun::basis_linear[k.selector]);
        build(m, k.selector);
        k.spoil(m);
        std::string written = check_written(m, k.selector, k.flags);
        std::vector<std::string> eek = eek_messages(written);
        ASSERT_EQ(eek.size(), 2u) << written;
        std::string message = k.message;
        if (message.back() == '\n') message.pop_back(); // its own line end ends the EEK line
        EXPECT_EQ(eek[0], message);
        EXPECT_EQ(eek[1], message);
        EXPECT_NE(written.find(std::string(" ") + k.title + "  GRID REPORT"), std::string::npos);
        std::string tangled = std::string(k.message) + "\nMesh is tangled near " + k.place + "!";
        EXPECT_NE(written.find(tangled + "\n"), std::string::npos) << written;
        ASSERT_EQ(m.faults.size(), 1u);
        EXPECT_EQ(m.faults[0], tangled);
        EXPECT_TRUE(m.pauses.empty());
        EXPECT_EQ(m.report_faults, 0);
    }
}

// A node missing from a row has no place to name: its report ends without the tangled-mesh
// question, so the next fault is reported too.
TEST(Check, AMissingNodeIsReportedWithoutAPlace) {
    asking_mesh m(basisfun::tri3);
    build(m, basisfun::tri3);
    m.NODIX(2, 3) = 0; // node 5's list still names cell 2
    std::vector<std::string> eek = eek_messages(check_written(m, basisfun::tri3, 0));
    ASSERT_EQ(eek.size(), 4u);
    EXPECT_EQ(eek[0], "Cell 2 Vertex 0 Nonreciprocal!");
    EXPECT_EQ(eek[2], "Node 5 Cell 2 Nonreciprocal!");
    ASSERT_EQ(m.faults.size(), 1u);
    EXPECT_EQ(m.faults[0], "Node 5 Cell 2 Nonreciprocal!\n\nMesh is tangled near (0,0.333333)!");
}

// After one report the rest of the check is silent, until the duplicate-node step turns
// reporting on again; the next check starts with reporting on.
TEST(Check, LaterFaultsOfACheckStaySilent) {
    asking_mesh m(basisfun::tri3);
    build(m, basisfun::tri3);
    m.NABOR(5, 3) = 9;
    m.drop_nodecell(7, 3);
    m.NODECELLS[16].append(1);
    std::vector<std::string> eek = eek_messages(check_written(m, basisfun::tri3, 0));
    EXPECT_EQ(eek.size(), 2u);
    m.POS[14] = m.POS[7];
    eek = eek_messages(check_written(m, basisfun::tri3, meshcheck::duplicate_nodes));
    ASSERT_EQ(eek.size(), 4u);
    EXPECT_EQ(eek[0], "Cell 5 Nabor 9 Nonreciprocal!");
    EXPECT_EQ(eek[2], "Node 7 Duplicates Node 14!");
    EXPECT_EQ(m.faults.size(), 3u);
}

// Of several coincident pairs the first by node number is reported, as comparing every pair
// in order would find it.
TEST(Check, TheFirstOfSeveralDuplicatePairsIsReported) {
    struct pairing {
        int32_t moved, onto;
        const char *expected;
    };
    const pairing cases[] = {{15, 2, "Node 2 Duplicates Node 15!"},
                             {3, 12, "Node 3 Duplicates Node 12!"},
                             {1, 9, "Node 1 Duplicates Node 9!"},
                             {16, 16, "Node 4 Duplicates Node 16!"}};
    for (const pairing &p : cases) {
        asking_mesh m(basisfun::tri3);
        build(m, basisfun::tri3);
        m.POS[16] = m.POS[4];
        m.POS[p.moved] = m.POS[p.onto];
        std::vector<std::string> eek =
            eek_messages(check_written(m, basisfun::tri3, meshcheck::duplicate_nodes));
        ASSERT_EQ(eek.size(), 2u);
        EXPECT_EQ(eek[0], p.expected);
    }
    // Closer than a millionth of the bounds' diagonal counts; farther does not. A dead node is
    // no duplicate.
    asking_mesh near(basisfun::tri3);
    build(near, basisfun::tri3);
    double t = 1e-6 * std::sqrt(2.0);
    near.POS[10].x = near.POS[9].x + 0.9 * t;
    near.POS[10].y = near.POS[9].y;
    EXPECT_EQ(eek_messages(check_written(near, basisfun::tri3, meshcheck::duplicate_nodes))[0],
              "Node 9 Duplicates Node 10!");
    near.POS[10].x = near.POS[9].x + 1.1 * t;
    EXPECT_EQ(check_written(near, basisfun::tri3, meshcheck::duplicate_nodes), "");
    near.POS[10] = near.POS[9];
    near.kill_node(10);
    EXPECT_EQ(check_written(near, basisfun::tri3, meshcheck::duplicate_nodes), "");
}

TEST(Check, AnUnbalancedEdgeNamesItsPart) {
    asking_mesh m(basisfun::tri3);
    build(m, basisfun::tri6);
    m.POS[m.NODIX(1, 6)].x += 0.01; // the middle of side 3 (1, 2)
    std::string written = check_written(m, basisfun::tri6, meshcheck::node_placement);
    EXPECT_EQ(written.rfind("CELL 1 EDGE 3 PART 1 NODES (1,19) DIST 0.176667 FRAC 0.53\n", 0), 0u)
        << written;
}

// Sides without ids on the outer boundary: every boundary cell is listed with its nodes, the
// user is warned once, and reporting stays on.
TEST(Check, CellsWithoutBoundaryIdsAreListedInOneWarning) {
    asking_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 3);
    int32_t boundary_cells = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.nabor_index(c, 0)) {
            ++boundary_cells;
            for (int32_t k = 1; k <= 3; ++k)
                m.BDID(c, k) = 0;
        }
    std::string written = check_written(m, basisfun::tri3, meshcheck::boundary_ids);
    std::string warning = std::to_string(boundary_cells) +
                          " Cells have Inconsistent Boundary Identifiers!\nBoundary Conditions "
                          "may be mis-applied.";
    EXPECT_EQ(written.rfind(warning + "\n", 0), 0u) << written;
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0], warning);
    EXPECT_TRUE(m.faults.empty());
    EXPECT_EQ(m.report_faults, 1);
    EXPECT_TRUE(eek_messages(written).empty());
    // One line per listed cell and per node of those cells.
    size_t cell_lines = 0, node_lines = 0;
    for (size_t at = 0; (at = written.find('\n', at)) != std::string::npos; ++at) {
        std::string line = written.substr(at + 1, written.find('\n', at + 1) - at - 1);
        if (line.size() > 8 && line[7] == '|' && line.find(" | g1 |") != std::string::npos)
            ++cell_lines;
        else if (line.size() > 8 && line[7] == '|')
            ++node_lines;
    }
    EXPECT_EQ(cell_lines, size_t(boundary_cells));
    EXPECT_EQ(node_lines, 16u); // every node of the grid lies on a boundary cell
    // Ids on both sides of an inner boundary, and sides between two regions.
    asking_mesh regions(basisfun::tri3);
    meshtest::build_tri3(regions, 3);
    regions.CELLREG[1] = 2;
    std::string inner = check_written(regions, basisfun::tri3, meshcheck::boundary_ids);
    EXPECT_EQ(inner.rfind("3 Cells have Inconsistent", 0), 0u) << inner; // 1 and two neighbours
    for (int32_t k = 1; k <= 3; ++k)
        if (regions.NABOR(1, k) > 0) {
            regions.BDID(1, k) = 4;
            regions.BDID(regions.NABOR(1, k), regions.nabor_index(regions.NABOR(1, k), 1)) = 4;
        }
    EXPECT_EQ(check_written(regions, basisfun::tri3, meshcheck::boundary_ids), "");
}

// In 3D an inverted cell is shown in the debug view first: two questions for one fault, and
// the place has three coordinates.
TEST(Check, AnInvertedTetrahedronIsShownThenReported) {
    struct viewed_mesh : asking_mesh {
        using asking_mesh::asking_mesh;
        std::vector<std::pair<int32_t, std::string>> shown;
        void debug_cell(int32_t cell, const char *message) override {
            shown.emplace_back(cell, message);
            pause_quit(message);
        }
    };
    viewed_mesh m(basisfun::tet4);
    build(m, basisfun::tet4);
    std::swap(m.NODIX(7, 1), m.NODIX(7, 2));
    std::string written = check_written(m, basisfun::tet4, meshcheck::inverted);
    ASSERT_EQ(m.shown.size(), 1u);
    EXPECT_EQ(m.shown[0].first, 7);
    EXPECT_EQ(m.shown[0].second, "Cell 7 Is Inverted!");
    ASSERT_EQ(m.faults.size(), 1u);
    EXPECT_EQ(m.faults[0].rfind("Cell 7 Is Inverted!\nMesh is tangled near (", 0), 0u);
    EXPECT_EQ(std::count(m.faults[0].begin(), m.faults[0].end(), ','), 2);
    EXPECT_EQ(m.pauses.size(), 1u);
}

// With no user to answer, a fault must not let the run go on: the run's pause, given the
// fault's go-on 0, logs the message and leaves the run error pending, which the next traced
// call raises. A warning only logs.
TEST(Check, ATangledMeshEndsARunThatNoOneIsWatching) {
    struct silent_mesh : hooked_mesh {
        using hooked_mesh::hooked_mesh;
        std::string log;
        void pause(const char *message, bool go_on) {
            log += std::string(message) + "\n";
            if (!go_on) current_context()->trace->pending = rt_error;
        }
        void pause_quit(const char *message) override { pause(message, true); }
        void fault_quit(const char *message) override { pause(message, false); }
        void warning_quit(const char *message) override { pause(message, true); }
    };
    silent_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    m.BDID(1, 3) = 0; // an outer side
    meshtest::check_written(m, basisfun::tri3, meshcheck::boundary_ids);
    EXPECT_EQ(m.log.rfind("1 Cells have Inconsistent Boundary Identifiers!", 0), 0u);
    EXPECT_NO_THROW({ traced probe("check_test::probe"); });

    m.NABOR(2, 1) = 7;
    rt_exception raised;
    bool thrown = false;
    try {
        meshtest::debug_written([&] {
            m.check_mesh(basisfun::tri3, 0);
            traced probe("check_test::probe");
        });
    } catch (const rt_exception &e) {
        raised = e;
        thrown = true;
    }
    ASSERT_TRUE(thrown);
    EXPECT_EQ(raised.kind, rt_error);
    EXPECT_NE(m.log.find("Cell 2 Nabor 7 Nonreciprocal!\nMesh is tangled near"), std::string::npos);
}
