#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/textfile.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "mesh/model/compmesh.h"
#include "mesh/meshfixture.h"
#include "mesh/model/meshtransfer.h"
#include "script/readerfixture.h"
#include "script/transfer/transferwriter.h"

namespace {

using xfertest::point;

// A problem record reading scripts whose DEFINITIONS name transfer files of the folder; each
// parse has a record of its own.
struct transfer_fixture : scripttest::script_reader {
    std::unique_ptr<scripttest::script_problem> run;

    void TearDown() override {
        reader.reset();
        run.reset();
        script_reader::TearDown();
    }
    void parse(const std::string &definitions) {
        reader.reset();
        run = std::make_unique<scripttest::script_problem>(folder.path() + "/");
        read_anew("script.pde", "DEFINITIONS\n" + definitions + "\nEND\n", &run->record);
    }
    rt_exception error_of(const std::string &definitions) {
        return raised([&] { parse(definitions); });
    }
    std::string invalid(const std::string &file) {
        return "Invalid Transfer File '" + folder.file(file) + "'";
    }
    xfer &set(int32_t i) {
        xfer *s = run->record.transfers.at(i);
        EXPECT_NE(s, nullptr);
        return *s;
    }
    compmesh &mesh(int32_t i) { return *static_cast<compmesh *>(set(i).mesh); }
    tree *definition(const char *name) {
        bstring text(name);
        auto *entry = static_cast<idrec *>(reader->scopes->find(text, text.hash()));
        EXPECT_NE(entry, nullptr) << name;
        return entry ? static_cast<tree *>(entry->definition) : nullptr;
    }
};

// Two variables over the two-region rectangle: u = 1 + 2x - 3y, v = x*y.
std::vector<xfertest::variable> linear_fields() {
    return {{"U", [](const point &p) { return 1 + 2 * p[0] - 3 * p[1]; }},
            {"V", [](const point &p) { return p[0] * p[1]; }}};
}

// ---- the first line and the header ------------------------------------------------------------

TEST_F(transfer_fixture, VersionWordsAndTheirCase) {
    std::string body = xfertest::write_file(xfertest::two_regions(1), linear_fields());
    body = body.substr(body.find('\n')); // from the end of the first line
    const struct {
        const char *first;
        int32_t version; // 0: refused
    } cases[] = {
        {"Tervane v301", 3},
        {"Tervane v400", 4},
        {"Tervane v500 Transfer File", 5},
        {"Tervane v600", 6},
        {"tervane v500", 0},
        {"Tervane V500", 0},
        {"Tervane v700", 0},
        {"TERVANE v600", 0},
        {"v600 Tervane", 0},
        {"{ made by hand } Tervane v600", 6},
    };
    for (const auto &c : cases) {
        folder.write("in.dat", std::string(c.first) + body);
        if (c.version == 0) {
            rt_exception e = error_of("TRANSFER('in.dat', u)");
            EXPECT_EQ(e.kind, rt_script) << c.first;
            EXPECT_EQ(e.message, invalid("in.dat")) << c.first;
            ASSERT_NE(e.location, nullptr);
            EXPECT_EQ(e.location->line, 1) << c.first;
            EXPECT_EQ(std::string(e.location->file->name.text), folder.file("in.dat"));
            continue;
        }
        parse("TRANSFER('in.dat', u)");
        EXPECT_EQ(set(1).version, c.version) << c.first;
        EXPECT_EQ(set(1).valid, 1);
    }
    // Without its version word the file is refused where the next word stands.
    folder.write("in.dat", "Tervane" + body);
    EXPECT_EQ(error_of("TRANSFER('in.dat', u)").message, invalid("in.dat"));
    folder.write("empty.dat", "");
    EXPECT_EQ(error_of("TRANSFER('empty.dat')").message, invalid("empty.dat"));
}

// A mesh transfer needs the numbering a version-3 file lacks; the file is refused before any
// more of it is read.
TEST_F(transfer_fixture, MeshFromVersionThreeIsRefusedAtOnce) {
    folder.write("old.dat", "Tervane v301\nnot a title\n 9 BASIS\n");
    for (const char *head : {"TRANSFERMESH", "TRANSFERMESHTIME"}) {
        rt_exception e = error_of(std::string(head) + "('old.dat', u)");
        EXPECT_STREQ(e.message, "Transfer File written without mesh data") << head;
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, 1);
        EXPECT_EQ(std::string(e.location->file->name.text), folder.file("old.dat"));
    }
    // A plain transfer reads on and meets the bad tag.
    EXPECT_EQ(error_of("TRANSFER('old.dat', u)").message, invalid("old.dat"));
}

TEST_F(transfer_fixture, MissingFileAfterTheFolder) {
    rt_exception e = error_of("\n  TRANSFER('none.dat', u)");
    EXPECT_STREQ(e.message, "Missing Transfer File");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 3);
    // Both names were offered to the editor for saving before they were tried.
    std::vector<std::string> saved = run->thread.saved;
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], "none.dat");
    EXPECT_EQ(saved[1], folder.file("none.dat"));

    // Found in the script's folder, the set names the file it opened.
    folder.write("in.dat", xfertest::write_file(xfertest::two_regions(1), linear_fields()));
    parse("TRANSFER('in.dat', u)");
    EXPECT_EQ(std::string(set(1).file_name.text), folder.file("in.dat"));
}

TEST_F(transfer_fixture, OneMeshTransferPerProblem) {
    folder.write("in.dat", xfertest::write_file(xfertest::two_regions(1), linear_fields()));
    parse("TRANSFERMESH('in.dat', u)\nTRANSFER('in.dat', a)");
    EXPECT_EQ(run->record.mesh_xfer, 1);
    EXPECT_EQ(set(1).mesh_flag, 1);
    EXPECT_EQ(set(2).mesh_flag, 0);
    rt_exception e = error_of("TRANSFERMESH('in.dat', u)\nTRANSFERMESHTIME('in.dat', a)");
    EXPECT_STREQ(e.message, "Conflicting Mesh Transfers");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 3);
}

TEST_F(transfer_fixture, NamesBindByPosition) {
    folder.write("in.dat", xfertest::write_file(xfertest::two_regions(1), linear_fields()));
    parse("TRANSFER('in.dat', first, second)");
    for (int32_t k = 1; k <= 2; ++k) {
        tree *t = definition(k == 1 ? "FIRST" : "SECOND");
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->is(treeops::xferval));
        EXPECT_EQ(t->index, 1);
        EXPECT_EQ(t->small_word(1), k);
    }
    EXPECT_EQ(set(1).names_bound, 2);

    rt_exception e = error_of("TRANSFER('in.dat', a, b,\n c)");
    EXPECT_STREQ(e.message, "No Data For This Name");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 3); // the third name's line
    // Fewer names than variables leave the rest unbound.
    parse("TRANSFER('in.dat')\nTRANSFER('in.dat', a)");
    EXPECT_EQ(set(2).names_bound, 1);
}

TEST_F(transfer_fixture, BareNameInPlaceOfTheFile) {
    for (const char *statement :
         {"TRANSFER(data, u)", "TRANSFERMESH(data)", "f = TABLE(data)", "TABLEDEF(data, f)"}) {
        rt_exception e = error_of(statement);
        EXPECT_STREQ(e.message, "File Name Expected") << statement;
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, 2);
    }
}

TEST_F(transfer_fixture, ConstantVariablesHaveNoNodeColumn) {
    std::vector<xfertest::variable> vars = linear_fields();
    vars.insert(vars.begin() + 1, {"C", {}, 3});
    folder.write("in.dat", xfertest::write_file(xfertest::two_regions(1), vars));
    parse("TRANSFER('in.dat', u, c, v)");
    xfer &s = set(1);
    ASSERT_EQ(s.values.count(), 3);
    EXPECT_EQ(s.field[1], 1);
    EXPECT_EQ(s.field[2], 0);
    EXPECT_EQ(s.field[3], 1);
    ASSERT_EQ(s.values[2].length(), 1);
    EXPECT_EQ(s.values[2][1], 3);
    // The nodal columns stay in step: each node has its own u and v.
    compmesh &m = mesh(1);
    for (int32_t node = 1; node <= m.NODES; ++node) {
        point p{m.POS[node].x, m.POS[node].y, 0};
        EXPECT_EQ(s.values[1][node], xfertest::as_written(vars[0].field(p)));
        EXPECT_EQ(s.values[3][node], xfertest::as_written(vars[2].field(p)));
    }
    // The constant evaluates anywhere, even off the mesh.
    evaluator ev;
    ev.bind_problem(&run->record);
    EXPECT_EQ(ev.value_at_point3(definition("C"), dpoint3{50, 50, 0}), 3);
}

TEST_F(transfer_fixture, TimeLinesAndTheirUse) {
    xfertest::writer_options timed;
    timed.time = true;
    folder.write("timed.dat",
                 xfertest::write_file(xfertest::two_regions(1), linear_fields(), timed));
    folder.write("plain.dat", xfertest::write_file(xfertest::two_regions(1), linear_fields()));
    const struct {
        const char *statement;
        uint8_t use;
        double time;
    } cases[] = {
        {"TRANSFER('timed.dat')", 0, 0.5},         {"TRANSFERMESH('timed.dat')", 0, 0.5},
        {"TRANSFERMESHTIME('timed.dat')", 1, 0.5}, {"TRANSFERMESHTIME('plain.dat')", 0, 0},
        {"TRANSFER('plain.dat')", 0, 0},
    };
    for (const auto &c : cases) {
        parse(c.statement);
        EXPECT_EQ(set(1).use_time, c.use) << c.statement;
        EXPECT_EQ(set(1).use_timestep, c.use) << c.statement;
        EXPECT_EQ(set(1).time, c.time) << c.statement;
        EXPECT_EQ(set(1).timestep, c.time > 0 ? 0.01 : 0) << c.statement;
    }
}

TEST_F(transfer_fixture, ListsAreOptionalAndKeptAsRead) {
    xfertest::writer_options bare;
    bare.lists = false;
    folder.write("bare.dat", xfertest::write_file(xfertest::two_regions(1), linear_fields(), bare));
    parse("TRANSFER('bare.dat', u)");
    EXPECT_EQ(set(1).joints.count(), 0);
    EXPECT_EQ(set(1).edges.count(), 0);
    EXPECT_EQ(mesh(1).NCELLS, 4);

    // Each list may be left out on its own; the others are still read.
    std::string full = xfertest::write_file(xfertest::two_regions_3d(1), linear_fields());
    const char *lists[] = {
        " 2 JOINTS\n 1 0 1 0 1\n 2 0 2 0 1\n", " 1 EDGES\n 1 1 1 2 0 0 0 1 0 0 \"outer\"\n",
        " 1 FACES\n 1 1 1 0 0 1 1 1 0 \"bottom\"\n", " 1 REGIONS\n 1 1 0 0 1 \"all\"\n"};
    for (int32_t left_out = 0; left_out < 4; ++left_out) {
        std::string text = full;
        text.erase(text.find(lists[left_out]), std::string(lists[left_out]).size());
        folder.write("some.dat", text);
        parse("TRANSFER('some.dat', u)");
        xfer &s = set(1);
        EXPECT_EQ(s.joints.count(), left_out == 0 ? 0 : 2) << left_out;
        EXPECT_EQ(s.edges.count(), left_out == 1 ? 0 : 1) << left_out;
        EXPECT_EQ(s.faces.count(), left_out == 2 ? 0 : 1) << left_out;
        EXPECT_EQ(s.regions.count(), left_out == 3 ? 0 : 1) << left_out;
        EXPECT_EQ(mesh(1).NCELLS, 12) << left_out;
    }
    xfer &s = set(1);
    ASSERT_EQ(s.edges.count(), 1);
    EXPECT_EQ(s.edges[1].length(), 9);
    EXPECT_EQ(s.edges[1][3], 2);
    EXPECT_STREQ(s.edge_names.data[1].text, "outer");
    EXPECT_STREQ(s.face_names.data[1].text, "bottom");
    EXPECT_EQ(s.boundary_data, 0);
    // A periodic joint marks the file as carrying boundary data; the mesh then keeps its images.
    std::string periodic = full;
    periodic.replace(periodic.find(" 1 0 1 0 1\n"), 11, " 1 2 1 0 1\n");
    folder.write("periodic.dat", periodic);
    parse("TRANSFER('periodic.dat', u)");
    EXPECT_EQ(set(1).boundary_data, 1);
    EXPECT_EQ(mesh(1).imaging, 1);
    EXPECT_EQ(mesh(1).IMAGE.length(), mesh(1).NODES);
    EXPECT_EQ(mesh(1).scaled, 0);
}

// ---- the mesh -------------------------------------------------------------------------------

// The cells of a mesh as sets of node positions, for comparing meshes whatever the numbering.
std::vector<std::vector<point>> cells_of(const coremesh &m) {
    std::vector<std::vector<point>> out;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        std::vector<point> cell;
        for (int32_t k = 1; k <= m.nodes_per_cell; ++k) {
            const dpoint3 &p = m.POS[m.NODIX(c, k)];
            cell.push_back({p.x, p.y, p.z});
        }
        out.push_back(cell);
    }
    return out;
}
std::vector<std::vector<point>> cells_of(const xfertest::hand_mesh &m) {
    std::vector<std::vector<point>> out;
    for (const std::vector<int> &cell : m.cells) {
        std::vector<point> c;
        for (int node : cell)
            c.push_back(m.nodes[size_t(node) - 1]);
        out.push_back(c);
    }
    return out;
}

// What the mesh check finds, with cells of no positive measure among the faults; empty for
// a clean mesh.
std::string check_report(compmesh &m) {
    pderec *owner = m.problem;
    m.problem = nullptr; // the faults go into the report, not to the run
    std::string text = meshtest::check_written(m, m.basis, meshcheck::inverted);
    m.problem = owner;
    return text;
}

// The number of neighbour links that cross from one material to the other.
int32_t crossings(const coremesh &m) {
    int32_t count = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= m.dimension + 1; ++k) {
            int32_t d = m.NABOR(c, k);
            if (d > 0 && m.CELLMAT[d] != m.CELLMAT[c]) ++count;
        }
    return count;
}

// A mesh written by hand and read back is the same mesh: every cell on the same positions in
// the same order, grouped by material, with the neighbours of the whole mesh, joined across the
// border of the two regions (2n sides in 2D, 2n^2 triangle faces in 3D, each seen from both
// sides), and clean in the mesh check.
TEST_F(transfer_fixture, MeshReadBackIsTheMeshWritten) {
    const int32_t n = 2;
    const struct {
        const char *name;
        xfertest::hand_mesh m;
        int32_t border_links;
    } cases[] = {
        {"2D", xfertest::two_regions(n), n},
        {"tri6", xfertest::two_regions_tri6(n), n},
        {"3D", xfertest::two_regions_3d(n), 2 * n * n},
    };
    for (const auto &c : cases) {
        for (const char *head : {"TRANSFER", "TRANSFERMESH"}) {
            folder.write("in.dat", xfertest::write_file(c.m, linear_fields()));
            parse(std::string(head) + "('in.dat', u, v)");
            compmesh &m = mesh(1);
            EXPECT_EQ(m.basis, c.m.basis) << c.name;
            ASSERT_EQ(cells_of(m).size(), c.m.cells.size()) << c.name;
            // The groups come in material order; within a group the cells keep their order.
            std::vector<std::vector<point>> expected;
            for (int mat = 1; mat <= 2; ++mat)
                for (size_t k = 0; k < c.m.cells.size(); ++k)
                    if (c.m.material[k] == mat) expected.push_back(cells_of(c.m)[k]);
            EXPECT_EQ(cells_of(m), expected) << c.name;
            EXPECT_EQ(crossings(m), 2 * c.border_links) << c.name << " " << head;
            // Every side inside the box has a neighbour.
            int32_t open = 0;
            for (int32_t cell = 1; cell <= m.NCELLS; ++cell)
                for (int32_t k = 1; k <= m.dimension + 1; ++k)
                    open += m.NABOR(cell, k) == 0;
            EXPECT_EQ(open, c.m.dimension == 2 ? 6 * n : 20 * n * n) << c.name;
            EXPECT_EQ(check_report(m), "") << c.name;
        }
    }
}

} // namespace
