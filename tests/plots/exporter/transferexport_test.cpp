#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportfixture.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/restartdump.h"

namespace {

using exporttest::export_problem;
using exporttest::lines_of;
using exporttest::read_file;

// The lines after the header's closing brace.
std::vector<std::string> body_lines(const std::string &text) {
    std::vector<std::string> lines = lines_of(text);
    size_t at = 0;
    while (at < lines.size() && lines[at] != "}")
        ++at;
    return std::vector<std::string>(lines.begin() + std::ptrdiff_t(at + 1), lines.end());
}

// The unit square in 2 x 1 squares, the left one region and material 1, the right one 2: they
// share the side from node 2 (0.5, 0) to node 5 (0.5, 1).
struct two_materials {
    export_problem p;
    two_materials() {
        p.f.pd.further_text.assign("two materials");
        recordtest::grid_mesh(p.f, 2, 1, 0.5);
    }
    plotrec &record() {
        plotrec &r = p.record(
            xferexport,
            {{"u", new tree(1)},
             {"c", new tree(3.0)},
             {"a+b", new tree(2)},
             {"tiny", compose(treeops::mulop, tree_ptr(new tree(1e-301)), tree_ptr(new tree(1)))
                          .release()}});
        r.list_index = 1;
        return r;
    }
};

TEST(TransferExport, LinesOfTheFile) {
    two_materials t;
    plotrec &r = t.record();
    ASSERT_TRUE(exporter::transfer_export(r));
    const std::string text = read_file(t.p.folder.file("heat_01.dat"));
    EXPECT_EQ(text.substr(0, 2), "{\n");
    const std::vector<std::string> expected = {
        "Tervane v600 Transfer File",
        "two materials",
        " 2 DIMENSIONS",
        "x",
        "y",
        " 4 BASIS",
        " 3 DOF",
        " 4 VARIABLES",
        "u",
        "c = 3 ",
        "\"a+b\"",
        "tiny",
        " 4 JOINTS",
        " 1 0 0 0 1",
        " 2 0 0 0 1",
        " 3 0 0 0 1",
        " 4 0 0 0 1",
        " 0 EDGES",
        " 0 REGIONS",
        // Material 1: the left square, its nodes in the order its cells use them: x, y, u,
        // a+b and tiny (below 1e-300: 0), then the mesh's own number, kind and index, image.
        " 4 NODES",
        " 0  0  0  0  0  : 1 0 0 0",
        " 0.5  0  0.5  0  0  : 2 0 0 0",
        " 0.5  1  0.5  1  0  : 5 0 0 0",
        " 0  1  0  1  0  : 4 0 0 0",
        " 2 CELLS",
        " 4 1 2 3 : 1 1 1 0 0 1",
        " 4 1 3 4 : 2 1 1 1 1 0",
        // Material 2: the shared nodes again, under the same mesh numbers.
        " 4 NODES",
        " 0.5  0  0.5  0  0  : 2 0 0 0",
        " 1  0  1  0  0  : 3 0 0 0",
        " 1  1  1  1  0  : 6 0 0 0",
        " 0.5  1  0.5  1  0  : 5 0 0 0",
        " 2 CELLS",
        " 4 1 2 3 : 3 2 2 1 0 1",
        " 4 1 3 4 : 4 2 2 1 0 0",
        " 0 NODES",
    };
    std::vector<std::string> body = body_lines(text);
    ASSERT_EQ(body.size(), expected.size());
    for (size_t k = 0; k < body.size(); ++k)
        EXPECT_EQ(body[k], expected[k]) << k;
}

} // namespace

namespace {

// One dimension: one coordinate line, no FACES; a time-dependent run adds TIME and DELTAT.
TEST(TransferExport, OneDimensionAndTime) {
    export_problem p(1, 0, 0, 2, 0);
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::lin2, false, false));
    compmesh &m = *p.f.pd.mesh;
    meshtest::build_lin2(m, 2);
    // A cell of no material is refused.
    EXPECT_EQ(recordtest::first_line(
                  recordtest::error_of([&] {
                      exporter::transfer_export(p.record(xferexport, {{"u", new tree(1)}}));
                  }).message),
              "Error: Zero material index");
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLMAT[c] = 1;
    p.f.pd.timedep = 1;
    p.f.pd.time = 0.5;
    p.f.pd.timestep = 0.01;
    plotrec &r = p.record(xferexport, {{"u", new tree(1)}});
    r.list_index = 2;
    r.noheader = 1;
    ASSERT_TRUE(exporter::transfer_export(r));
    // No plot mesh: the file name has no suffix, whatever the count.
    const std::vector<std::string> lines = lines_of(read_file(p.folder.file("heat_02.dat")));
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Tervane v600 Transfer File");
    EXPECT_EQ(lines[2], " 1 DIMENSIONS");
    EXPECT_EQ(lines[3], "x");
    EXPECT_EQ(lines[4], " 1 BASIS");
    EXPECT_EQ(lines[5], " 2 DOF");
    EXPECT_EQ(lines[6], "TIME = 0.5");
    EXPECT_EQ(lines[7], "DELTAT = 0.01");
    EXPECT_EQ(lines[8], " 1 VARIABLES");
    EXPECT_EQ(lines[10], " 0 JOINTS"); // a mesh of no domain
    EXPECT_EQ(std::string(read_file(p.folder.file("heat_02.dat"))).find("FACES"),
              std::string::npos);
}

// MERGE never appends to a transfer file; a write that fails leaves the old file and tells
// the user, and the restart dump then names no file.
TEST(TransferExport, RewrittenAndCheckedWhole) {
    two_materials t;
    plotrec &r = t.record();
    r.merge = 1;
    plotrecstate &s = plot::state_of(r);
    const std::string file = t.p.folder.file("heat_01.dat");
    for (uint16_t count = 1; count <= 2; ++count) {
        s.plot_count = count;
        ASSERT_TRUE(exporter::transfer_export(r));
    }
    const std::string whole = read_file(file);
    EXPECT_EQ(whole.find("Tervane v600"), whole.rfind("Tervane v600"));

    exporter::inject_write_failure(300);
    bool written = true;
    const std::string debug =
        meshtest::debug_written([&] { written = exporter::transfer_export(r); });
    exporter::inject_write_failure(-1);
    EXPECT_FALSE(written);
    EXPECT_EQ(debug, "Can't Write TRANSFER Output File\n" + file + "\nNo space left on device\n");
    EXPECT_EQ(read_file(file), whole);
    EXPECT_EQ(t.p.folder.names(), std::vector<std::string>{"heat_01.dat"});
    EXPECT_EQ(t.p.f.pd.report_labels.length, 0);
}

// The restart dump: every variable of the problem at every node, in "<name>.rst"; the path
// is given back only when the file was written.
TEST(RestartDump, WritesTheVariables) {
    two_materials t;
    pderec &pd = t.p.f.pd;
    pd.var_names.create(0, 2);
    pd.var_names.append("temp");
    compmesh &m = *pd.mesh;
    dvector2 solution;
    solution.ResizeAll(1, m.NODES);
    for (int32_t n = 1; n <= m.NODES; ++n)
        solution[1][n] = 10 * m.POS[n].x + m.POS[n].y;
    pd.data->mesh = &m;
    pd.data->current_set = &solution;
    trvnTLS::bind(trvnTLS::current(), &pd);
    bstring path;
    ASSERT_TRUE(plot::restart_dump(pd, path));
    EXPECT_EQ(std::string(path.text), t.p.folder.file("heat.rst"));
    const std::vector<std::string> body = body_lines(read_file(path.text));
    ASSERT_GE(body.size(), 22u);
    EXPECT_EQ(body[7], " 1 VARIABLES");
    EXPECT_EQ(body[8], "temp");
    EXPECT_EQ(body[19], " 0.5  1  6  : 5 0 0 0");

    exporter::inject_write_failure(100);
    meshtest::debug_written([&] { EXPECT_FALSE(plot::restart_dump(pd, path)); });
    exporter::inject_write_failure(-1);
    EXPECT_EQ(path.length, 0);
}

} // namespace
