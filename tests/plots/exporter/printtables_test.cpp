#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/containers/dvector2.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportfixture.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"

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

std::vector<double> numbers_of(const std::string &line) {
    std::vector<double> out;
    const char *p = line.c_str();
    char *end;
    for (double v = strtod(p, &end); end != p; v = strtod(p, &end)) {
        out.push_back(v);
        p = end;
    }
    return out;
}

// A contour printout over the problem's 4 x 4 mesh of the unit square: the plot mesh covers
// the whole box; the column holds x + 2y at every plot node.
struct printout {
    export_problem p;
    plotbase *base = nullptr;
    dvector2 columns;

    printout() {
        recordtest::grid_mesh(p.f, 4, 4);
        base = &recordtest::place(p.f);
        plotbasestate &s = plot::state_of(*base);
        EXPECT_TRUE(s.validate_plot_mesh(*p.f.pd.mesh));
        const plotmesh &m = *s.pmesh;
        columns.ResizeAll(2, m.NODES);
        for (int32_t n = 1; n <= m.NODES; ++n) {
            columns[1][n] = m.POS[n].x + 2 * m.POS[n].y;
            columns[2][n] = -m.POS[n].x;
        }
    }
    plotrec &record(int32_t points) {
        plotrec &r = p.record(contourplot, {{"u", new tree(1)}});
        r.list_index = 1;
        r.mesh_index = uint16_t(base->index);
        r.print_points = r.print_points2 = uint16_t(points);
        return r;
    }
    std::string file() const { return read_file(p.folder.file("heat.p01")); }
};

// 21 x 21 over a covered box: two axis blocks of 21 numbers in five lines, "DATA", and 21
// rows of five lines, each followed by an empty line; the values are the field's at the grid
// points.
TEST(PrintTables, PrintoutLayout) {
    printout t;
    plotrec &r = t.record(21);
    exporter::print_2dplot(r, contourplot, t.columns, 1, 0);
    std::vector<std::string> body = body_lines(t.file());
    ASSERT_EQ(body.size(), size_t(1 + 6 + 1 + 6 + 2 + 21 * 6));
    EXPECT_EQ(body[0], "");
    EXPECT_EQ(body[1], " x 21");
    EXPECT_EQ(body[2], std::string(14, ' ') + "0" + std::string(11, ' ') + "0.05" +
                           std::string(12, ' ') + "0.1" + std::string(11, ' ') + "0.15" +
                           std::string(12, ' ') + "0.2");
    EXPECT_EQ(body[6], std::string(14, ' ') + "1");
    EXPECT_EQ(body[7], "");
    EXPECT_EQ(body[8], " y 21");
    EXPECT_EQ(body[14], "");
    EXPECT_EQ(body[15], " DATA ");
    for (int32_t j = 0; j < 21; ++j) {
        std::vector<double> row;
        for (int32_t l = 0; l < 5; ++l) {
            const std::string &line = body[size_t(16 + 6 * j + l)];
            std::vector<double> values = numbers_of(line);
            EXPECT_EQ(values.size(), l < 4 ? 5u : 1u) << j << " " << line;
            row.insert(row.end(), values.begin(), values.end());
        }
        EXPECT_EQ(body[size_t(16 + 6 * j + 5)], "") << j;
        ASSERT_EQ(row.size(), 21u);
        for (int32_t i = 0; i < 21; ++i)
            EXPECT_NEAR(row[size_t(i)], 0.05 * i + 0.1 * j, 1e-11) << i << " " << j;
    }
}

// A count of 1 on an axis takes two samples, its ends, instead of dividing by zero.
TEST(PrintTables, CountOfOneTakesTwoSamples) {
    printout t;
    plotrec &r = t.record(1);
    exporter::print_2dplot(r, contourplot, t.columns, 1, 0);
    std::vector<std::string> body = body_lines(t.file());
    ASSERT_GE(body.size(), 11u);
    EXPECT_EQ(body[1], " x 2");
    EXPECT_EQ(numbers_of(body[2]), (std::vector<double>{0, 1}));
    EXPECT_EQ(body[4], " y 2");
    EXPECT_EQ(numbers_of(body[8]), (std::vector<double>{0, 1}));
    EXPECT_EQ(numbers_of(body[10]), (std::vector<double>{2, 3}));
}

// Grid points beyond the plot mesh: without FORMAT each writes 0, so that every row keeps
// its layout; with FORMAT a point far off has no line, one just beside a cell takes that
// cell's value and, with DROPOUT, the exterior mark.
TEST(PrintTables, PointsOffTheMesh) {
    printout t;
    plotrec &r = t.record(3);
    // The window reaches one unit beyond the mesh on every side: x = -1, 0.5, 2.
    t.base->bounds[0] = t.base->bounds[1] = -1;
    t.base->bounds[3] = t.base->bounds[4] = 2;
    exporter::print_2dplot(r, contourplot, t.columns, 1, 0);
    std::vector<std::string> body = body_lines(t.file());
    ASSERT_EQ(body.size(), 1 + 2 + 1 + 2 + 2 + 3 * 2u);
    EXPECT_EQ(numbers_of(body[8]), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(numbers_of(body[10]), (std::vector<double>{0, 1.5, 0}));
    EXPECT_EQ(numbers_of(body[12]), (std::vector<double>{0, 0, 0}));

    r.has_format = 1;
    r.format.assign("#x#y#1");
    exporter::print_2dplot(r, contourplot, t.columns, 1, 0);
    body = body_lines(t.file());
    ASSERT_EQ(body.size(), 1u);
    EXPECT_EQ(numbers_of(body[0]), (std::vector<double>{0.5, 0.5, 1.5}));

    // Just beside the mesh (a twentieth of a plot cell): x = -0.001, 0.5, 1.001.
    t.base->bounds[0] = t.base->bounds[1] = -0.001;
    t.base->bounds[3] = t.base->bounds[4] = 1.001;
    r.dropout = 1;
    exporter::print_2dplot(r, contourplot, t.columns, 1, 0);
    body = body_lines(t.file());
    ASSERT_EQ(body.size(), 9u);
    EXPECT_EQ(body[4], std::string(12, ' ') + "0.5" + std::string(12, ' ') + "0.5  1.5");
    for (size_t k : {0, 1, 2, 3, 5, 6, 7, 8})
        EXPECT_EQ(body[k].substr(0, 12), "{ exterior: ") << body[k];
    EXPECT_NEAR(numbers_of(body[0].substr(12))[2], -0.003, 1e-12);
}

// A second column makes the format "#x #y   #1 #2"; two expressions without a FORMAT are
// refused before any file is made.
TEST(PrintTables, SecondColumnAndTooManyFunctions) {
    {
        printout t;
        plotrec &r = t.record(2);
        exporter::print_2dplot(r, contourplot, t.columns, 1, 2);
        EXPECT_STREQ(r.format.text, "#x #y   #1 #2");
        std::vector<std::string> lines = lines_of(t.file());
        ASSERT_EQ(lines.size(), 10u);
        EXPECT_EQ(lines[4], "<X>  <Y>    <u>  <u> ");
        EXPECT_EQ(numbers_of(lines[9]), (std::vector<double>{1, 1, 3, -1}));
    }

    printout u;
    plotrec &two = u.p.record(contourplot, {{"u", new tree(1)}, {"v", new tree(2)}});
    two.mesh_index = uint16_t(u.base->index);
    two.functions[2]->where = textlocator{meshtest::script, 5, 8};
    recordtest::raised_error e =
        recordtest::error_of([&] { exporter::print_2dplot(two, contourplot, u.columns, 1, 0); });
    EXPECT_EQ(e.message, "Too Many Table Functions");
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_EQ(e.line, 8);
    EXPECT_TRUE(u.p.folder.names().empty());
}

// 11 points on a path of length 2: the distances 0, 0.2, ..., 2 and the values interpolated
// between the path's points; the integral line with INTEGRATE.
TEST(PrintTables, ElevationPrintout) {
    export_problem p;
    plotrec &r = p.record(lineout, {{"u", new tree(1)}});
    r.list_index = 1;
    r.print_points = 11;
    r.integrate = 1;
    exporter::path_points path;
    path.positions.create(0, 3);
    path.positions.append(dpoint3{0, 0, 0});
    path.positions.append(dpoint3{0.5, 0, 0});
    path.positions.append(dpoint3{2, 0, 0});
    path.distances.create(0, 3);
    path.distances.append(0);
    path.distances.append(0.5);
    path.distances.append(2);
    dvector2 values;
    values.ResizeAll(1, 3);
    values[1][1] = 0;
    values[1][2] = 5;
    values[1][3] = 20;
    dvector integrals;
    integrals.create(1, 1);
    integrals[1] = 20;
    exporter::print_lineout(r, path, values, integrals);
    std::vector<std::string> body = body_lines(read_file(p.folder.file("heat.p01")));
    ASSERT_EQ(body.size(), 11u);
    EXPECT_EQ(body[1], " distance  11");
    std::vector<double> distances;
    for (size_t k = 2; k <= 4; ++k)
        for (double v : numbers_of(body[k]))
            distances.push_back(v);
    EXPECT_EQ(distances, (std::vector<double>{0, 0.2, 0.4, 0.6, 0.8, 1, 1.2, 1.4, 1.6, 1.8, 2}));
    EXPECT_EQ(body[6], " DATA { u }");
    EXPECT_EQ(body[7], "{ Integral=2.0000000000e+01 }");
    std::vector<double> u;
    for (size_t k = 8; k <= 10; ++k)
        for (double v : numbers_of(body[k]))
            u.push_back(v);
    ASSERT_EQ(u.size(), 11u);
    for (size_t i = 0; i < 11; ++i)
        EXPECT_NEAR(u[i], 10 * distances[i], 1e-10) << i;
}

// A one-dimensional TABLE writes only the x block; the values are the expression's.
TEST(TableExport, OneDimension) {
    export_problem p(1, 0, 0, 4, 0);
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::lin2, false, false));
    meshtest::build_lin2(*p.f.pd.mesh, 4);
    plotrec &r = p.record(
        tblexport,
        {{"u", compose(treeops::mulop, tree_ptr(new tree(1)), tree_ptr(new tree(1))).release()}});
    r.list_index = 1;
    r.print_points = 5;
    exporter::table_export(r, 2);
    std::vector<std::string> body = body_lines(read_file(p.folder.file("heat_01.tbl")));
    ASSERT_EQ(body.size(), 7u);
    EXPECT_EQ(body[1], " x 5");
    EXPECT_EQ(numbers_of(body[2]), (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(body[4], " DATA { u }");
    EXPECT_EQ(numbers_of(body[5]), (std::vector<double>{0, 1, 4, 9, 16}));
    EXPECT_EQ(body[6], "");
}

// A TABLE over a window wider than the mesh writes 0 beyond it.
TEST(TableExport, PointsOffTheMeshAreZero) {
    export_problem p;
    recordtest::grid_mesh(p.f, 4, 4);
    plotbase &base = recordtest::place(p.f);
    base.bounds[0] = base.bounds[1] = 0;
    base.bounds[3] = base.bounds[4] = 2;
    plotrec &r = p.record(tblexport, {{"u", exporttest::x2_plus_y()}});
    r.list_index = 1;
    r.mesh_index = uint16_t(base.index);
    r.print_points = r.print_points2 = 3;
    exporter::table_export(r, 2);
    std::vector<std::string> body = body_lines(read_file(p.folder.file("heat_01.tbl")));
    ASSERT_EQ(body.size(), 14u);
    EXPECT_EQ(body[4], " y 3");
    EXPECT_EQ(body[7], " DATA { u }");
    EXPECT_EQ(numbers_of(body[8]), (std::vector<double>{0, 1, 0}));
    EXPECT_EQ(numbers_of(body[10]), (std::vector<double>{1, 2, 0}));
    EXPECT_EQ(numbers_of(body[12]), (std::vector<double>{0, 0, 0}));
}

// Within a stage a MERGE record appends its later exports to one file without suffix;
// without MERGE each export replaces the file.
TEST(ExportFiles, MergeAppendsWithinAStage) {
    export_problem p;
    recordtest::grid_mesh(p.f, 2, 2);
    plotrec &r = p.record(tblexport, {{"u", new tree(1)}});
    r.list_index = 1;
    r.print_points = r.print_points2 = 2;
    p.f.pd.timedep = 1;
    const std::string file = p.folder.file("heat_01.tbl");
    plotrecstate &s = plot::state_of(r);
    auto blocks = [&] {
        const std::string text = read_file(file);
        size_t n = 0;
        for (size_t at = text.find("DATA"); at != std::string::npos; at = text.find("DATA", at + 1))
            ++n;
        return n;
    };
    r.merge = 1;
    for (uint16_t count = 1; count <= 3; ++count) {
        s.plot_count = count;
        exporter::table_export(r, 2);
        EXPECT_EQ(blocks(), count);
    }
    // A new stage starts the file again.
    s.plot_count = 1;
    exporter::table_export(r, 2);
    EXPECT_EQ(blocks(), 1u);
    // Without MERGE the count names the file, and a name that is there is replaced.
    r.merge = 0;
    s.plot_count = 2;
    exporter::table_export(r, 2);
    exporter::table_export(r, 2);
    EXPECT_EQ(read_file(p.folder.file("heat_01_2.tbl")).find("DATA"),
              read_file(p.folder.file("heat_01_2.tbl")).rfind("DATA"));
}

// A write that fails (a full disk) leaves the file as it was, whole or appended to, and
// leaves no temporary file; the user is told as for a file that cannot be opened.
TEST(ExportFiles, FailedWriteLeavesTheOldFile) {
    export_problem p;
    recordtest::grid_mesh(p.f, 2, 2);
    plotrec &r = p.record(tblexport, {{"u", new tree(1)}});
    r.list_index = 1;
    r.print_points = r.print_points2 = 20;
    plotrecstate &s = plot::state_of(r);
    s.plot_count = 1;
    const std::string file = p.folder.file("heat_01.tbl");
    exporttest::write_file(file, "old table\n");
    for (bool merge : {false, true}) {
        r.merge = merge ? 1 : 0;
        s.plot_count = merge ? 2 : 1;
        exporter::inject_write_failure(200);
        const std::string debug = meshtest::debug_written([&] { exporter::table_export(r, 2); });
        exporter::inject_write_failure(-1);
        EXPECT_EQ(debug, "Can't write Export FILE\n" + file + "\nNo space left on device\n")
            << merge;
        EXPECT_EQ(read_file(file), "old table\n") << merge;
        EXPECT_EQ(p.folder.names(), std::vector<std::string>{"heat_01.tbl"}) << merge;
        EXPECT_EQ(p.f.pd.report_labels.length, 0);
    }
    // Written whole once the disk has room again.
    exporter::table_export(r, 2);
    EXPECT_NE(read_file(file).find("DATA"), std::string::npos);
    // A folder that is not there: nothing can be opened.
    p.f.pd.folder.assign("/nonexistent/folder/");
    EXPECT_EQ(
        meshtest::debug_written([&] { exporter::table_export(r, 2); }),
        "Can't open Export FILE /nonexistent/folder/heat_01.tbl\nNo such file or directory\n");
}

} // namespace

namespace {

// The plot driver's switch hands TABLE and TRANSFER records to their writers.
TEST(ExportFiles, KindsReachTheirWriters) {
    export_problem p;
    recordtest::grid_mesh(p.f, 2, 2);
    for (int32_t kind : {int32_t(tblexport), int32_t(xferexport)}) {
        plotrec &r = p.record(kind, {{"u", new tree(1)}});
        r.list_index = uint16_t(kind);
        plot_job job(p.f.pd, r);
        plot::kind_work(job);
    }
    EXPECT_NE(read_file(p.folder.file("heat_14.tbl")).find("DATA { u }"), std::string::npos);
    EXPECT_NE(read_file(p.folder.file("heat_15.dat")).find("Tervane v600"), std::string::npos);
}

// While a file is written the side panel shows "Writing:" and its name; the lines go again.
TEST(ExportFiles, WritingReport) {
    export_problem p;
    p.f.pd.report("Nodes", "9");
    plotrec &r = p.record(tblexport, {});
    plot::state_of(r).export_path.assign("/some/folder/heat_01.tbl");
    const int32_t first = exporter::report_filename(r);
    EXPECT_EQ(first, 2);
    ASSERT_EQ(p.f.pd.report_labels.length, 3);
    EXPECT_STREQ(p.f.pd.report_labels.data[2].text, "Writing:");
    EXPECT_STREQ(p.f.pd.report_labels.data[3].text, "heat_01.tbl");
    exporter::clear_reports(r, first);
    EXPECT_EQ(p.f.pd.report_labels.length, 1);
}

// In 3D a TABLE on a cut plane or a surface is refused with a warning; the file keeps what
// was written before it.
TEST(TableExport, SurfaceIn3DIsRefused) {
    export_problem p(3);
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::tet4, false, false));
    meshtest::build_tet4(*p.f.pd.mesh, 1);
    plotbase &base = recordtest::place(p.f);
    base.surface = 1;
    plotrec &r = p.record(tblexport, {{"u", new tree(1)}});
    r.list_index = 1;
    r.mesh_index = uint16_t(base.index);
    r.print_points = 2;
    FILE *log = tmpfile();
    FILE *saved = current_context()->log;
    current_context()->log = log;
    exporter::table_export(r, 2);
    current_context()->log = saved;
    rewind(log);
    char line[128] = {};
    EXPECT_TRUE(fgets(line, sizeof line, log));
    fclose(log);
    EXPECT_STREQ(line, ": TABLE on Surface not yet implemented.\n");
    const std::string text = read_file(p.folder.file("heat_01.tbl"));
    EXPECT_NE(text.find(" z 2"), std::string::npos);
    EXPECT_EQ(text.find("DATA"), std::string::npos);
}

} // namespace

namespace {

// An expression that fails to evaluate ends the export with a script error at the
// expression; the file that was there stays as it was.
TEST(TableExport, EvaluationErrorAtTheExpression) {
    export_problem p;
    recordtest::grid_mesh(p.f, 2, 2);
    p.f.pd.data->divtrap = 1;
    tree *quotient =
        compose(treeops::divop, tree_ptr(new tree(1.0)), tree_ptr(new tree(1))).release();
    quotient->where = textlocator{meshtest::script, 4, 6};
    plotrec &r = p.record(tblexport, {{"u", quotient}});
    r.list_index = 1;
    r.print_points = r.print_points2 = 3;
    const std::string file = p.folder.file("heat_01.tbl");
    exporttest::write_file(file, "old\n");
    recordtest::raised_error e;
    meshtest::debug_written(
        [&] { e = recordtest::error_of([&] { exporter::table_export(r, 2); }); });
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_EQ(e.line, 6);
    EXPECT_NE(e.message.find("Divide by Zero"), std::string::npos) << e.message;
    EXPECT_EQ(read_file(file), "old\n");
    EXPECT_EQ(p.folder.names(), std::vector<std::string>{"heat_01.tbl"});
    EXPECT_EQ(p.f.pd.report_labels.length, 0);
}

} // namespace
