#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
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

// ---- what the mesh transfer keeps --------------------------------------------------------------

// A file of two line cells in two groups written by hand, every number after ":" distinct, so
// that each lands where it belongs.
TEST_F(transfer_fixture, MeshTransferKeepsTheFilesNumbering) {
    folder.write("line.dat", "Tervane v600\n"
                             "title\n"
                             " 1 DIMENSIONS\n x\n"
                             " 1 BASIS\n 2 DOF\n"
                             " 1 VARIABLES\n u\n"
                             " 2 NODES\n"
                             " 0 10 : 7 1 3 0\n"
                             " 0.5 11 : 9 0 0 0\n"
                             " 1 CELLS\n"
                             " 1 1 2 : 4 6 2 5 0\n"
                             " 2 NODES\n"
                             " 0.5 11 : 9 0 0 0\n"
                             " 1 12 : 8 1 4 0\n"
                             " 1 CELLS\n"
                             " 1 1 2 : 3 5 1 0 6\n"
                             " 0 NODES\n");
    parse("TRANSFERMESH('line.dat', u)");
    compmesh &m = mesh(1);
    ASSERT_EQ(m.NODES, 4);
    ASSERT_EQ(m.NCELLS, 2);
    const mesh_transfer_rec &r = *run->record.mesh_transfer;
    EXPECT_EQ(std::vector<int32_t>(r.node_labels.begin(), r.node_labels.end()),
              (std::vector<int32_t>{7, 9, 9, 8}));
    EXPECT_EQ(std::vector<int32_t>(r.cell_labels.begin(), r.cell_labels.end()),
              (std::vector<int32_t>{4, 3}));
    EXPECT_EQ(r.largest_node, 9);
    EXPECT_EQ(r.largest_cell, 4);
    EXPECT_EQ(r.where.line, 9); // the first NODES line
    EXPECT_EQ(m.NODEKIND[1], 1);
    EXPECT_EQ(m.KINDEX[1], 3);
    EXPECT_EQ(m.KINDEX[4], 4);
    EXPECT_EQ(m.CELLREG[1], 6);
    EXPECT_EQ(m.CELLMAT[1], 2);
    EXPECT_EQ(m.CELLREG[2], 5);
    EXPECT_EQ(m.CELLMAT[2], 1);
    EXPECT_EQ(m.BDID(1, 1), 5);
    EXPECT_EQ(m.BDID(2, 2), 6);
    EXPECT_EQ(std::vector<double>(set(1).values[1].begin(), set(1).values[1].end()),
              (std::vector<double>{10, 11, 11, 12}));
    // Lines meet at their ends, across the groups through the file's node numbers (9 here):
    // without it no point beyond the first cell of the point walk would be found.
    EXPECT_EQ(m.NABOR(1, 1), 2);
    EXPECT_EQ(m.NABOR(2, 2), 1);
    EXPECT_EQ(m.NABOR(1, 2), 0);
    EXPECT_EQ(m.NABOR(2, 1), 0);
    // No periodic images: the mesh keeps none.
    EXPECT_EQ(set(1).boundary_data, 0);
    EXPECT_EQ(m.imaging, 0);

    // A plain transfer of the same file takes the groups as regions and skips the rest.
    parse("TRANSFER('line.dat', u)");
    EXPECT_EQ(mesh(1).CELLREG[1], 1);
    EXPECT_EQ(mesh(1).CELLREG[2], 2);
    EXPECT_EQ(mesh(1).KINDEX[4], 2);
    EXPECT_FALSE(run->record.mesh_transfer);
    EXPECT_EQ(run->record.mesh_xfer, 0);
}

TEST_F(transfer_fixture, MeshTransferNeedsTheNumbers) {
    xfertest::writer_options unnumbered;
    unnumbered.numbers = false;
    std::string text = xfertest::write_file(xfertest::two_regions(1), linear_fields(), unnumbered);
    folder.write("in.dat", text);
    parse("TRANSFER('in.dat', u)"); // data alone needs no numbers
    EXPECT_EQ(mesh(1).NCELLS, 4);
    EXPECT_EQ(crossings(mesh(1)), 0); // but the regions stay apart
    rt_exception e = error_of("\nTRANSFERMESH('in.dat', u)");
    EXPECT_STREQ(e.message, "No Mesh Data in Transfer File");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 3);

    // Numbered nodes, unnumbered cells.
    text = xfertest::write_file(xfertest::two_regions(1), linear_fields());
    size_t colon = text.find(" : 1 1 1");
    ASSERT_NE(colon, std::string::npos);
    text.erase(colon, text.find('\n', colon) - colon);
    folder.write("in.dat", text);
    e = error_of("\nTRANSFERMESH('in.dat', u)");
    EXPECT_STREQ(e.message, "No Mesh Data in Mesh Transfer File");
    EXPECT_EQ(e.location->line, 3);
}

// ---- faults of the file ------------------------------------------------------------------------

// The 1-based line of the text that holds the first occurrence of the pattern (of its first
// character after any line ends it starts with).
int32_t line_of(const std::string &text, const std::string &pattern) {
    size_t at = text.find(pattern);
    EXPECT_NE(at, std::string::npos) << pattern;
    at += pattern.find_first_not_of('\n');
    return 1 + int32_t(std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
}

// Each fault of a written file, made by one replacement, is refused at the line where the
// reader finds it (the line of the replacement unless another text is named), before anything
// is written out of bounds.
TEST_F(transfer_fixture, FaultsAreRefusedWhereTheyStand) {
    const std::string good = xfertest::write_file(xfertest::two_regions(1), linear_fields());
    const std::string bad_item = "Bad Transfer Item";
    const std::string invalid_file = invalid("in.dat");
    const struct {
        const char *what, *from, *to;
        const std::string &message;
        const char *found_at; // null: where the replacement stands
    } cases[] = {
        {"dimension above 3", " 2 DIMENSIONS", " 4 DIMENSIONS", invalid_file, nullptr},
        {"dimension 0", " 2 DIMENSIONS", " 0 DIMENSIONS", invalid_file, nullptr},
        {"negative dimension", " 2 DIMENSIONS", " -2 DIMENSIONS", invalid_file, nullptr},
        {"coordinate name missing", "\nY\n", "\n7\n", invalid_file, nullptr},
        {"basis of another dimension", " 4 BASIS", " 8 BASIS", invalid_file, " 3 DOF"},
        {"basis with other nodes", " 3 DOF", " 6 DOF", invalid_file, nullptr},
        {"error basis", " 4 BASIS", " 15 BASIS", invalid_file, " 3 DOF"},
        {"basis out of the tables", " 4 BASIS", " 99 BASIS", invalid_file, " 3 DOF"},
        {"DOF missing", " 3 DOF", " 3 NODES", invalid_file, nullptr},
        {"negative variable count", " 2 VARIABLES", " -2 VARIABLES", invalid_file, nullptr},
        {"variable name missing", "\nV\n", "\n(\n", invalid_file, nullptr},
        {"negative joint count", " 2 JOINTS", " -2 JOINTS", invalid_file, nullptr},
        {"joint out of order", " 2 0 2 0 1", " 3 0 2 0 1", invalid_file, nullptr},
        {"group of another tag", " 4 NODES", " 4 POINTS", invalid_file, nullptr},
        {"CELLS missing", " 2 CELLS", " 2 TRIANGLES", invalid_file, nullptr},
        {"negative cell count", " 2 CELLS", " -2 CELLS", invalid_file, nullptr},
        {"cell node beyond its group", " 4 1 2 3 :", " 4 1 2 5 :", invalid_file, nullptr},
        {"cell node 0", " 4 1 2 3 :", " 4 1 0 3 :", invalid_file, nullptr},
        {"negative cell node", " 4 1 2 3 :", " 4 1 -2 3 :", invalid_file, nullptr},
        {"cell node twice", " 4 1 2 3 :", " 4 1 2 2 :", invalid_file, nullptr},
        {"cell kind of another shape", " 4 1 2 3 :", " 8 1 2 3 :", invalid_file, nullptr},
        {"file number twice in a group", ": 2 0 0 0", ": 1 0 0 0", invalid_file, ": 4 0 0 0"},
        {"file number 0", ": 2 0 0 0", ": 0 0 0 0", invalid_file, nullptr},
        {"word for a coordinate", "\n 0  0 ", "\n half  0 ", bad_item, nullptr},
        {"word for a count", " 1 EDGES", " one EDGES", bad_item, nullptr},
        {"unterminated name", "\"outer\"", "\"outer", bad_item, nullptr},
        {"integer of 20 digits", " 1 0 1 0 1", " 1 0 12345678901234567890 0 1", bad_item, nullptr},
        {"integer beyond 32 bits", " 1 0 1 0 1", " 1 0 4294967297 0 1", bad_item, nullptr},
        {"number beyond the doubles", "\n 0  0 ", "\n 99999999999999999e299  0 ", bad_item,
         nullptr},
    };
    for (const auto &c : cases) {
        std::string text = good;
        size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, std::strlen(c.from), c.to);
        folder.write("in.dat", text);
        rt_exception e = error_of("TRANSFER('in.dat', u)");
        EXPECT_EQ(e.kind, rt_script) << c.what;
        ASSERT_NE(e.location, nullptr) << c.what;
        ASSERT_NE(e.location->file, nullptr) << c.what;
        EXPECT_EQ(std::string(e.location->file->name.text), folder.file("in.dat")) << c.what;
        // (A group is checked for repeated numbers once its node lines are read.)
        std::string found = c.found_at ? c.found_at : c.to;
        EXPECT_EQ(e.location->line, line_of(text, found)) << c.what;
        // A bad item names the transfer file and the line: the script's lines are elsewhere.
        const std::string message =
            &c.message == &bad_item ? bad_item + "\nin transfer file '" + folder.file("in.dat") +
                                          "' line " + std::to_string(line_of(text, found))
                                    : c.message;
        EXPECT_EQ(e.message, message) << c.what;
    }
}

// The mesh of a file must hold together for the neighbour search: a cell written twice (a
// side in three cells) or turned inside out (a side run the same way by two cells) is refused,
// where the search itself would stop with an internal error or a question to the user.
TEST_F(transfer_fixture, TangledCellsAreRefused) {
    for (int32_t dimension : {2, 3}) {
        std::string good = xfertest::write_file(dimension == 2 ? xfertest::two_regions(1)
                                                               : xfertest::two_regions_3d(1),
                                                linear_fields());
        const std::string heading = dimension == 2 ? " 2 CELLS\n" : " 6 CELLS\n";
        const size_t first = good.find(heading) + heading.size();
        const std::string cell = good.substr(first, good.find('\n', first) + 1 - first);

        std::string twice = good;
        twice.insert(first, cell);
        twice.replace(twice.find(heading), heading.size(),
                      dimension == 2 ? " 3 CELLS\n" : " 7 CELLS\n");
        // Two vertices exchanged: the cell runs its sides the other way.
        std::string turned = good;
        size_t colon = cell.find(" :");
        std::string nodes = cell.substr(0, colon);
        size_t last = nodes.rfind(' '), before = nodes.rfind(' ', last - 1);
        std::string swapped = nodes.substr(0, before) + nodes.substr(last) +
                              nodes.substr(before, last - before) + cell.substr(colon);
        turned.replace(first, cell.size(), swapped);

        for (const std::string &text : {twice, turned}) {
            folder.write("in.dat", text);
            rt_exception e = error_of("TRANSFER('in.dat', u)");
            EXPECT_EQ(e.message, invalid("in.dat")) << dimension << "\n" << text;
            ASSERT_NE(e.location, nullptr);
            EXPECT_NE(e.location->file, nullptr);
        }
    }
}

// Counts that a file claims but its lines do not fill cost nothing beyond the lines: the
// reader meets the end of the file, not the end of the memory.
TEST_F(transfer_fixture, ClaimedCountsAreNotTrusted) {
    const std::string good = xfertest::write_file(xfertest::two_regions(1), linear_fields());
    for (const char *claim : {" 4 NODES", " 2 CELLS", " 2 VARIABLES", " 2 JOINTS"}) {
        std::string text = good;
        std::string tag = std::string(claim).substr(3);
        text.replace(text.find(claim), std::strlen(claim), " 2147483647 " + tag);
        text.resize(text.find(" 2147483647") + 40);
        folder.write("in.dat", text);
        rt_exception e = error_of("TRANSFER('in.dat', u)");
        EXPECT_EQ(e.kind, rt_script) << claim;
        EXPECT_NE(e.location, nullptr) << claim;
    }
    // File numbers are names, not places, but the import makes a node of every number up to
    // the largest: numbers well beyond the file's lines are refused at their line, a gap of
    // a few times the lines is taken.
    for (const char *big : {"2147483647", "1000"}) {
        std::string text = good;
        for (const char *number : {": 2 0 0 0", ": 5 0 0 0"}) {
            size_t at = 0;
            while ((at = text.find(number, at)) != std::string::npos)
                text.replace(at + 2, 1, number[2] == '2' ? big : "999");
        }
        folder.write("in.dat", text);
        if (big[0] == '2') {
            rt_exception e = error_of("TRANSFERMESH('in.dat', u)");
            EXPECT_EQ(e.kind, rt_script);
            ASSERT_NE(e.location, nullptr);
            const size_t at = text.find(": 2147483647");
            EXPECT_EQ(e.location->line,
                      1 + std::count(text.begin(), text.begin() + long(at), '\n'));
            continue;
        }
        parse("TRANSFERMESH('in.dat', u)");
        EXPECT_EQ(run->record.mesh_transfer->largest_node, 1000);
        EXPECT_EQ(crossings(mesh(1)), 2); // the border's side, joined through its numbers
    }
}

// A file longer than the reader's window of lines is read through; a line beyond any text's
// length is the file's fault, in the file.
TEST_F(transfer_fixture, LongFilesAndOverlongLines) {
    const int32_t cells = 12000;
    std::string text =
        "Tervane v600\nline\n 1 DIMENSIONS\n x\n 1 BASIS\n 2 DOF\n 1 VARIABLES\n u\n";
    text += " " + std::to_string(cells + 1) + " NODES\n";
    for (int32_t i = 0; i <= cells; ++i)
        text += xfertest::number(i * 0.5) + xfertest::number(i) + " : " + std::to_string(i + 1) +
                " 0 0 0\n";
    text += " " + std::to_string(cells) + " CELLS\n";
    for (int32_t i = 1; i <= cells; ++i)
        text += " 1 " + std::to_string(i) + " " + std::to_string(i + 1) + " : " +
                std::to_string(i) + " 1 1 0 0\n";
    folder.write("long.dat", text + " 0 NODES\n");
    parse("TRANSFER('long.dat', u)");
    ASSERT_EQ(mesh(1).NCELLS, cells);
    EXPECT_EQ(set(1).values[1][cells + 1], cells);
    evaluator ev;
    ev.bind_problem(&run->record);
    EXPECT_EQ(ev.value_at_point3(definition("U"), dpoint3{2999.75, 0, 0}), 5999.5);

    folder.write("long.dat", text + std::string(70000, '7') + "\n 0 NODES\n");
    rt_exception e = error_of("TRANSFER('long.dat', u)");
    EXPECT_EQ(std::string(e.message).rfind(invalid("long.dat") + "\n", 0), 0u) << e.message;
    ASSERT_NE(e.location, nullptr);
    EXPECT_NE(e.location->file, nullptr);
    folder.write("long.dat", std::string(70000, 'T') + "\n");
    e = error_of("TRANSFER('long.dat', u)");
    EXPECT_EQ(std::string(e.message).rfind(invalid("long.dat") + "\n", 0), 0u) << e.message;
}

// A file cut anywhere ends in an error in the file, never in a set read from half a file: cut
// at the start, in the middle and at the end of every line before the last.
TEST_F(transfer_fixture, TruncatedFilesAreRefused) {
    const std::string good = xfertest::write_file(xfertest::two_regions(1), linear_fields());
    const size_t end = good.rfind(" 0 NODES");
    for (size_t start = 0; start < end; start = good.find('\n', start) + 1) {
        size_t stop = good.find('\n', start);
        for (size_t cut : {start, (start + stop) / 2, stop}) {
            folder.write("in.dat", good.substr(0, cut));
            rt_exception e = error_of("TRANSFERMESH('in.dat', u)");
            EXPECT_EQ(e.kind, rt_script) << cut;
            ASSERT_NE(e.location, nullptr) << cut;
            EXPECT_NE(e.location->file, nullptr) << cut;
        }
    }
}

// ---- values ------------------------------------------------------------------------------------

// Random points of the box [0, 2] x [0, 1] (x [0, 1]).
std::vector<dpoint3> random_points(int32_t count, int32_t dimension, uint32_t seed) {
    std::mt19937 draw(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<dpoint3> points;
    for (int32_t i = 0; i < count; ++i)
        points.push_back(dpoint3{2 * unit(draw), unit(draw), dimension == 3 ? unit(draw) : 0});
    return points;
}

// A field the file's basis interpolates exactly is evaluated exactly, at every node and at
// random points, on either side of the border of the regions.
TEST_F(transfer_fixture, FieldsInterpolateExactly) {
    auto linear = [](const point &p) { return 1 + 2 * p[0] - 3 * p[1] + 0.5 * p[2]; };
    auto quadratic = [](const point &p) { return p[0] * p[1] - p[1] * p[1] + 0.25 * p[0]; };
    const struct {
        const char *name;
        xfertest::hand_mesh m;
        std::function<double(const point &)> field;
    } cases[] = {
        {"tri3", xfertest::two_regions(4), linear},
        {"tri6", xfertest::two_regions_tri6(2), quadratic},
        {"tet4", xfertest::two_regions_3d(2), linear},
    };
    for (const auto &c : cases) {
        folder.write("in.dat", xfertest::write_file(c.m, {{"F", c.field}}));
        parse("TRANSFER('in.dat', f)");
        tree *f = definition("F");
        ASSERT_NE(f, nullptr);
        evaluator ev;
        ev.bind_problem(&run->record);
        compmesh &m = mesh(1);
        for (int32_t node = 1; node <= m.NODES; ++node) {
            const dpoint3 &p = m.POS[node];
            EXPECT_NEAR(ev.value_at_point3(f, p), c.field({p.x, p.y, p.z}), 1e-13)
                << c.name << " node " << node;
        }
        for (const dpoint3 &p : random_points(200, c.m.dimension, 7))
            EXPECT_NEAR(ev.value_at_point3(f, p), c.field({p.x, p.y, p.z}), 1e-13)
                << c.name << " at " << p.x << "," << p.y << "," << p.z;
    }
    // Off the mesh there is no value.
    rt_exception e = raised([&] {
        evaluator ev;
        ev.bind_problem(&run->record);
        ev.value_at_point3(definition("F"), dpoint3{3, 0.5, 0.5});
    });
    EXPECT_STREQ(e.message, "Evaluation Point (3, 0.5, 0.5)\n is Outside TRANSFER Mesh");
}

// Eight workers evaluate the same transferred field at once, each with its own solver record;
// the set's lock keeps their point searches apart, so each gets the field's own values.
struct worker_job {
    pderec *record;
    tree *field;
    std::atomic<int32_t> evaluated{0};
    std::atomic<int32_t> wrong{0};
};

void evaluate_on_worker(void *argument, int32_t first, int32_t last, int32_t) {
    auto &job = *static_cast<worker_job *>(argument);
    ThreadContext *context = current_context();
    for (int32_t k = first; k <= last; ++k) {
        auto *tls = new trvnTLS;
        context->tls = tls;
        tls->setup_data(*job.record->data);
        evaluator &ev = tls->evaluators[0];
        for (const dpoint3 &p : random_points(300, 3, uint32_t(k))) {
            double expected = 1 + 2 * p.x - 3 * p.y + 0.5 * p.z;
            if (std::fabs(ev.value_at_point3(job.field, p) - expected) > 1e-13) ++job.wrong;
            ++job.evaluated;
        }
        context->tls = nullptr;
        delete tls;
    }
}

TEST_F(transfer_fixture, EightWorkersEvaluateAtOnce) {
    auto linear = [](const point &p) { return 1 + 2 * p[0] - 3 * p[1] + 0.5 * p[2]; };
    folder.write("in.dat", xfertest::write_file(xfertest::two_regions_3d(2), {{"F", linear}}));
    parse("TRANSFER('in.dat', f)");
    worker_job job;
    job.record = &run->record;
    job.field = definition("F");
    ASSERT_NE(job.field, nullptr);
    {
        ServicePool pool(8, stdout, stdout);
        pool.dispatch(evaluate_on_worker, &job, 15, "transfer values");
    }
    EXPECT_EQ(job.evaluated.load(), 15 * 300);
    EXPECT_EQ(job.wrong.load(), 0);
}

} // namespace
