#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/cdfdataset.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfixture.h"
#include "plots/exporter/readers.h"
#include "plots/records/plotrecstate.h"

namespace {

using exporttest::export_problem;
using exporttest::read_file;

// The problem's mesh: one tri3 cell (0,0), (1,0), (0,1), material 1; the grid's corner
// (1, 1) lies outside it.
void corner_mesh(export_problem &p) {
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::tri3, false, false));
    compmesh &m = *p.f.pd.mesh;
    m.attach_domain(&p.f.geometry.d);
    m.new_node2(0, 0, 0);
    m.new_node2(1, 0, 0);
    m.new_node2(0, 1, 0);
    const int32_t c = m.new_tri(1, 2, 3, 1);
    m.CELLMAT[c] = 1;
    for (int32_t s = 1; s <= 3; ++s)
        m.BDID(c, s) = 1;
    m.find_bounds();
}

// A CDF record over a plot mesh of nx x ny samples with the expressions.
plotrec &cdf_record(export_problem &p, int32_t nx, int32_t ny,
                    std::vector<std::pair<const char *, tree *>> expressions) {
    plotbase &base = recordtest::place(p.f);
    base.points[0] = nx;
    base.points[1] = ny;
    plotrec &r = p.record(cdfexport, std::move(expressions));
    r.list_index = 1;
    r.mesh_index = uint16_t(base.index);
    return r;
}

// The numbers ncdump prints for a variable's data.
std::vector<double> data_of(const std::string &dump, const std::string &name) {
    std::vector<double> out;
    const size_t data = dump.find("data:");
    size_t at = dump.find(" " + name + " =", data);
    if (data == std::string::npos || at == std::string::npos) return out;
    at = dump.find('=', at) + 1;
    const size_t end = dump.find(';', at);
    std::string numbers = dump.substr(at, end - at);
    for (char &c : numbers)
        if (c == ',') c = ' ';
    const char *p = numbers.c_str();
    char *next = nullptr;
    for (double v = strtod(p, &next); next != p; v = strtod(p, &next)) {
        out.push_back(v);
        p = next;
    }
    return out;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A steady 2D export: a classic file with dimensions and coordinates x and y, no records,
// the missing value 1e37 outside the mesh and the values of x^2 + y inside within float
// rounding; names are made legal and unique, the expression's text kept as long_name.
TEST(CdfExport, SteadyGrid) {
    export_problem p;
    corner_mesh(p);
    plotrec &r = cdf_record(p, 5, 4, {{"-u", exporttest::x2_plus_y()}, {"x", new tree(2)}});
    exporter::cdf_export(r);
    ASSERT_NE(plot::state_of(r).cdf, nullptr);
    exporter::close_exports(p.f.pd);
    EXPECT_EQ(plot::state_of(r).cdf, nullptr);
    const std::string path = p.folder.file("heat_01.cdf");
    const std::string bytes = read_file(path);
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("CDF\x01\0\0\0\0", 8));
    if (!readertest::have_ncdump()) return;
    EXPECT_EQ(readertest::run("ncdump -k " + path).text, "classic\n");
    const std::string header = readertest::run("ncdump -h " + path).text;
    EXPECT_TRUE(contains(header, "\tx = 5 ;\n\ty = 4 ;\n")) << header;
    EXPECT_TRUE(contains(header, "\tfloat x(x) ;\n\tfloat y(y) ;\n")) << header;
    EXPECT_TRUE(contains(header, "\tfloat _u(x, y) ;\n")) << header;
    EXPECT_TRUE(contains(header, "\t\t_u:missing_value = 1.e+37 ;\n")) << header;
    EXPECT_TRUE(contains(header, "\t\t_u:long_name = \"-u\" ;\n")) << header;
    EXPECT_TRUE(contains(header, "\tfloat x_2(x, y) ;\n")) << header;
    EXPECT_TRUE(contains(header, ":title = ")) << header;
    const std::string dump = readertest::run("ncdump -v _u " + path).text;
    const std::vector<double> values = data_of(dump, "_u");
    ASSERT_EQ(values.size(), 20u) << dump;
    double low = 1e300, high = -1e300;
    for (int32_t i = 0; i < 5; ++i)
        for (int32_t j = 0; j < 4; ++j) {
            const double x = i * 0.25, y = j / 3.0;
            const double v = values[size_t(i * 4 + j)];
            if (1 - x - y < -0.1) {
                EXPECT_EQ(v, 1e37) << x << " " << y;
                continue;
            }
            const double f = x * x + y;
            EXPECT_NEAR(v, f, 1e-6 * std::max(1.0, std::fabs(f))) << x << " " << y;
            low = std::min(low, f);
            high = std::max(high, f);
        }
    // valid_range holds the computed values' extremes only.
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 1);
    EXPECT_TRUE(contains(header, "_u:valid_range = 0., 1. ;")) << header;
}

// A 2D column that meets no cell is moved by a tenth of the x spacing, inward, until one of
// its points does; a column that never does is written missing after ten moves, and the
// export ends.
TEST(CdfExport, ColumnRetries) {
    export_problem p;
    corner_mesh(p);
    plotrec &r = cdf_record(p, 2, 2, {{"u", exporttest::x2_plus_y()}});
    plotbase &base = p.f.pd.plot_bases[r.mesh_index];
    const double moved[6] = {0, 0, 0, 1.3, 1, 0};
    std::copy(moved, moved + 6, base.bounds);
    exporter::cdf_export(r);
    plotrec &far = p.record(cdfexport, {{"u", exporttest::x2_plus_y()}});
    far.list_index = 2;
    far.mesh_index = uint16_t(recordtest::place(p.f).index);
    plotbase &outside = p.f.pd.plot_bases[far.mesh_index];
    const double away[6] = {5, 5, 0, 6, 6, 0};
    std::copy(away, away + 6, outside.bounds);
    outside.points[0] = outside.points[1] = 3;
    exporter::cdf_export(far);
    exporter::close_exports(p.f.pd);
    if (!readertest::have_ncdump()) return;
    // x = 1.3 meets no cell; moved twice by -0.13 it finds (1.04, 0).
    std::vector<double> values =
        data_of(readertest::run("ncdump -v u " + p.folder.file("heat_01.cdf")).text, "u");
    ASSERT_EQ(values.size(), 4u);
    EXPECT_NEAR(values[0], 0, 1e-7);
    EXPECT_NEAR(values[1], 1, 1e-6);
    EXPECT_NEAR(values[2], 1.04 * 1.04, 1e-6);
    EXPECT_EQ(values[3], 1e37);
    values = data_of(readertest::run("ncdump -v u " + p.folder.file("heat_02.cdf")).text, "u");
    EXPECT_EQ(values, std::vector<double>(9, 1e37));
}

// A 3D grid with CDFDOUBLE: double variables over x, y and z, z varying fastest.
TEST(CdfExport, DoubleGridIn3D) {
    export_problem p(3);
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basisfun::tet4, false, false));
    meshtest::build_tet4(*p.f.pd.mesh, 1);
    for (int32_t c = 1; c <= p.f.pd.mesh->NCELLS; ++c)
        p.f.pd.mesh->CELLMAT[c] = 1;
    p.f.pd.mesh->find_bounds();
    p.f.pd.select.cdfdouble = 1;
    p.f.pd.further_text.assign("cube");
    tree *f = compose(treeops::addop, tree_ptr(exporttest::x2_plus_y()),
                      compose(treeops::mulop, tree_ptr(new tree(10.0)), tree_ptr(new tree(3))))
                  .release();
    plotrec &r = cdf_record(p, 3, 3, {{"u", f}});
    exporter::cdf_export(r);
    exporter::close_exports(p.f.pd);
    if (!readertest::have_ncdump()) return;
    const std::string path = p.folder.file("heat_01.cdf");
    const std::string dump = readertest::run("ncdump " + path).text;
    EXPECT_TRUE(contains(dump, "\tdouble u(x, y, z) ;\n")) << dump;
    EXPECT_TRUE(contains(dump, "\t\t:title = \"cube\" ;\n")) << dump;
    const std::vector<double> values = data_of(dump, "u");
    ASSERT_EQ(values.size(), 27u) << dump;
    for (int32_t i = 0; i < 3; ++i)
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t k = 0; k < 3; ++k) {
                const double x = 0.5 * i, y = 0.5 * j, z = 0.5 * k;
                EXPECT_NEAR(values[size_t((i * 3 + j) * 3 + k)], x * x + y + 10 * z, 1e-12);
            }
    EXPECT_EQ(data_of(dump, "z"), (std::vector<double>{0, 0.5, 1}));
}

// Three exports of a time-dependent run: the header keeps its size, the file has three
// records and the time variable their times.
TEST(CdfExport, TimeRecords) {
    export_problem p;
    corner_mesh(p);
    p.f.pd.timedep = 1;
    plotrec &r = cdf_record(p, 3, 3, {{"u", exporttest::x2_plus_y()}});
    plotrecstate &s = plot::state_of(r);
    int64_t size = 0;
    for (uint16_t count = 1; count <= 3; ++count) {
        s.plot_count = count;
        p.f.pd.time = 0.25 * count;
        exporter::cdf_export(r);
        ASSERT_NE(s.cdf, nullptr);
        if (count == 1) size = s.cdf->header_size();
        EXPECT_EQ(s.cdf->header_size(), size);
        EXPECT_EQ(s.cdf->record_count(), count);
    }
    exporter::close_exports(p.f.pd);
    const std::string path = p.folder.file("heat_01.cdf");
    if (!readertest::have_ncdump()) return;
    const std::string header = readertest::run("ncdump -h " + path).text;
    EXPECT_TRUE(contains(header, "\tt = UNLIMITED ; // (3 currently)\n")) << header;
    const std::string dump = readertest::run("ncdump -v t,u " + path).text;
    EXPECT_EQ(data_of(dump, "t"), (std::vector<double>{0.25, 0.5, 0.75})) << dump;
    EXPECT_EQ(data_of(dump, "u").size(), 27u) << dump;
}

// A time run whose window moves between two exports: a move within a thousandth of the axis
// (a mesh's outline nodes shifting at a regrid) keeps the file, and the second record is
// sampled on the file's own axes; a larger move closes the file with its record and starts
// one named by the export's count, whose axes are the new window's. Every record holds
// x^2 + y at the coordinates its file declares.
TEST(CdfExport, AMovedWindowStartsAFileOfItsOwn) {
    struct move_case {
        const char *name;
        double high_x; // the second export's window: 0 <= x <= high_x
        std::vector<std::string> files;
    };
    const std::vector<move_case> cases = {
        {"a move of 1e-4", 1 - 1e-4, {"heat_01.cdf"}},
        {"a window of three quarters", 0.75, {"heat_01.cdf", "heat_01_2.cdf"}},
    };
    const bool ncdump = readertest::have_ncdump();
    for (const move_case &c : cases) {
        SCOPED_TRACE(c.name);
        export_problem p;
        corner_mesh(p);
        p.f.pd.timedep = 1;
        plotrec &r = cdf_record(p, 3, 3, {{"u", exporttest::x2_plus_y()}});
        plotbase &base = p.f.pd.plot_bases[r.mesh_index];
        plotrecstate &s = plot::state_of(r);
        const double first[6] = {0, 0, 0, 1, 1, 0};
        std::copy(first, first + 6, base.bounds);
        s.plot_count = 1;
        p.f.pd.time = 0.25;
        exporter::cdf_export(r);
        base.bounds[3] = c.high_x;
        s.plot_count = 2;
        p.f.pd.time = 0.5;
        exporter::cdf_export(r);
        exporter::close_exports(p.f.pd);
        if (!ncdump) continue;
        size_t records = 0;
        for (const std::string &name : c.files) {
            const readertest::command_output out = readertest::run("ncdump " + p.folder.file(name));
            ASSERT_EQ(out.status, 0) << name;
            const std::vector<double> x = data_of(out.text, "x"), y = data_of(out.text, "y");
            const std::vector<double> t = data_of(out.text, "t"), u = data_of(out.text, "u");
            ASSERT_EQ(x.size(), 3u) << out.text;
            ASSERT_EQ(y.size(), 3u) << out.text;
            ASSERT_EQ(u.size(), 9 * t.size()) << out.text;
            records += t.size();
            for (size_t k = 0; k < t.size(); ++k)
                for (size_t i = 0; i < 3; ++i)
                    for (size_t j = 0; j < 3; ++j) {
                        const double v = u[(k * 3 + i) * 3 + j];
                        if (x[i] + y[j] > 1.05) continue; // outside the cell
                        EXPECT_NEAR(v, x[i] * x[i] + y[j], 1e-6)
                            << name << " " << x[i] << " " << y[j];
                    }
        }
        EXPECT_EQ(records, 2u);
        if (c.files.size() > 1) {
            EXPECT_EQ(data_of(readertest::run("ncdump " + p.folder.file(c.files[1])).text, "x"),
                      (std::vector<double>{0, 0.375, 0.75}));
        }
    }
}

// While the stage runs, the file under its own name holds every record exported so far after
// each export (a run stopped from outside keeps them); a first export that fails leaves the
// older file whole.
TEST(CdfExport, EveryExportLeavesAWholeFile) {
    export_problem p;
    corner_mesh(p);
    p.f.pd.timedep = 1;
    plotrec &r = cdf_record(p, 3, 3, {{"u", exporttest::x2_plus_y()}});
    plotrecstate &s = plot::state_of(r);
    const std::string path = p.folder.file("heat_01.cdf");
    const bool ncdump = readertest::have_ncdump();
    for (uint16_t count = 1; count <= 3; ++count) {
        s.plot_count = count;
        p.f.pd.time = 0.25 * count;
        exporter::cdf_export(r);
        ASSERT_NE(s.cdf, nullptr);
        if (!ncdump) continue;
        const readertest::command_output out = readertest::run("ncdump -v t,u " + path);
        ASSERT_EQ(out.status, 0) << "after export " << count;
        EXPECT_TRUE(contains(out.text, "(" + std::to_string(count) + " currently)")) << out.text;
        EXPECT_EQ(data_of(out.text, "u").size(), 9u * count) << out.text;
    }
    exporter::close_exports(p.f.pd);
    const std::string whole = exporttest::read_file(path);

    // A new stage whose first export fails on the way keeps that file as it was.
    s.cdf = nullptr;
    s.plot_count = 1;
    exporter::inject_write_failure(200);
    const std::string debug = meshtest::debug_written([&] { exporter::cdf_export(r); });
    exporter::inject_write_failure(-1);
    EXPECT_EQ(debug, "CDF Header Error\n" + path + "\nNo space left on device\n");
    exporter::close_exports(p.f.pd);
    EXPECT_EQ(exporttest::read_file(path), whole);
}

// An export whose record would pass the format's 32-bit offsets (the limit lowered here)
// stops with a message; the file keeps the records before it and reads.
TEST(CdfExport, OffsetLimitStopsTheSet) {
    export_problem p;
    corner_mesh(p);
    p.f.pd.timedep = 1;
    plotrec &r = cdf_record(p, 3, 3, {{"u", exporttest::x2_plus_y()}});
    plotrecstate &s = plot::state_of(r);
    s.plot_count = 1;
    exporter::cdf_export(r);
    ASSERT_NE(s.cdf, nullptr);
    exporter::set_cdf_offset_limit(s.cdf->data_end(2));
    s.plot_count = 2;
    exporter::cdf_export(r);
    s.plot_count = 3;
    const std::string debug = meshtest::debug_written([&] { exporter::cdf_export(r); });
    exporter::set_cdf_offset_limit(-1);
    EXPECT_EQ(debug, "CDF file exceeds the 32-bit offsets of the classic format\n" +
                         p.folder.file("heat_01.cdf") + "\n");
    EXPECT_EQ(s.cdf, nullptr);
    // Later exports of the stage write nothing more.
    s.plot_count = 4;
    exporter::cdf_export(r);
    EXPECT_EQ(s.cdf, nullptr);
    exporter::close_exports(p.f.pd);
    if (!readertest::have_ncdump()) return;
    const readertest::command_output out =
        readertest::run("ncdump -h " + p.folder.file("heat_01.cdf"));
    EXPECT_EQ(out.status, 0);
    EXPECT_TRUE(contains(out.text, "(2 currently)")) << out.text;
}

// The header's size is counted as items are defined: a 5-character attribute name takes 12
// bytes, a short attribute of one value 4 bytes of values; the header written has that size.
TEST(CdfDataset, HeaderSizes) {
    exporttest::temp_folder folder;
    const std::string path = folder.file("set.cdf");
    CDFdataset set;
    ASSERT_TRUE(set.open(path.c_str()));
    EXPECT_EQ(set.header_size(), 32);
    set.add_attribute(0, "abcde", int32_t(7));
    EXPECT_EQ(set.header_size(), 32 + 12 + 4 + 4 + 4);
    set.add_attribute(0, "s", int16_t(3));
    EXPECT_EQ(set.header_size(), 56 + 8 + 4 + 4 + 4);
    set.add_attribute(0, "pair", 1.5, 2.5);
    EXPECT_EQ(set.header_size(), 76 + 8 + 4 + 20);
    const int32_t d = set.add_dimension("n", 2);
    EXPECT_EQ(set.header_size(), 108 + 8 + 4);
    const int32_t v = set.add_variable("v", CDFdataset::nc_double, {int16_t(d)});
    EXPECT_EQ(set.header_size(), 120 + 8 + 4 + 24);
    ASSERT_TRUE(set.write_header(0));
    EXPECT_EQ(set.var(v).begin, 156);
    EXPECT_EQ(set.var(v).vsize, 16);
    ASSERT_TRUE(set.write_data(std::vector<double>{1.25, -2}));
    ASSERT_TRUE(set.close());
    EXPECT_EQ(read_file(path).size(), 172u);
    if (!readertest::have_ncdump()) return;
    const std::string dump = readertest::run("ncdump " + path).text;
    EXPECT_TRUE(contains(dump, "\t\t:abcde = 7 ;\n\t\t:s = 3s ;\n\t\t:pair = 1.5, 2.5 ;\n"))
        << dump;
    EXPECT_TRUE(contains(dump, " v = 1.25, -2 ;")) << dump;
}

} // namespace
