#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/records/domain.h"
#include "expr/rewriting/metric.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportfixture.h"
#include "plots/exporter/readers.h"
#include "plots/records/plotrecstate.h"

namespace {

using exporttest::export_problem;
using exporttest::lines_of;
using exporttest::read_file;

// The lines of the file from the first that starts with the key; empty when none does.
std::vector<std::string> from_line(const std::string &text, const std::string &key) {
    std::vector<std::string> lines = lines_of(text);
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].rfind(key, 0) == 0)
            return std::vector<std::string>(lines.begin() + std::ptrdiff_t(k), lines.end());
    return {};
}

void set_materials(compmesh &m, int32_t material) {
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLMAT[c] = material;
}

// A tet20 cube: the tet4 cube with two nodes on every edge and one on every face.
void build_tet20(compmesh &m) {
    meshtest::build_tet4(m, 1);
    m.set_basis(basisfun::tet20);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t e = 1; e <= 6; ++e)
        chains.push_back({basisfun::tet20_edges[e][1], basisfun::tet20_edges[e][2],
                          basisfun::tet20_edges[e][3], basisfun::tet20_edges[e][4]});
    meshtest::add_side_nodes(m, chains);
    std::map<std::vector<int32_t>, int32_t> made;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 4; ++k) {
            std::vector<int32_t> face;
            for (int32_t v = 1; v <= 4; ++v)
                if (v != k) face.push_back(m.NODIX(c, v));
            std::sort(face.begin(), face.end());
            auto found = made.find(face);
            if (found == made.end()) {
                const dpoint3 &a = m.POS[face[0]], &b = m.POS[face[1]], &d = m.POS[face[2]];
                const int32_t n = m.new_node(
                    dpoint3{(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3},
                    0);
                found = made.emplace(face, n).first;
            }
            m.NODIX(c, 16 + k) = found->second;
            m.new_nodecell(found->second, c);
        }
}

// The problem's mesh of the basis over the unit square or cube, material 1.
void mesh_of(export_problem &p, uint8_t basis) {
    p.f.pd.mesh.reset(new compmesh(&p.f.pd, basis, false, false));
    compmesh &m = *p.f.pd.mesh;
    switch (basis) {
    case basisfun::tri3:
        meshtest::build_tri3(m, 2);
        break;
    case basisfun::tri6:
        meshtest::build_tri6(m, 2);
        break;
    case basisfun::tet4:
        meshtest::build_tet4(m, 1);
        break;
    case basisfun::tet10:
        meshtest::build_tet10(m, 1);
        break;
    case basisfun::tet20:
        build_tet20(m);
        break;
    default:
        break;
    }
    set_materials(m, 1);
    m.find_bounds();
}

// Two tri3 materials sharing the edge of 2 nodes at x = 0.5: those nodes are copied, every
// cell is type 5 with 4 numbers.
TEST(VtkExport, CopiesAndCellBlocks) {
    export_problem p;
    recordtest::grid_mesh(p.f, 2, 1, 0.5);
    plotrec &r = p.record(vtkexport, {{"u v", exporttest::x2_plus_y()}, {"u v", new tree(2)}});
    r.list_index = 1;
    exporter::vtk_export(r);
    const std::string text = read_file(p.folder.file("heat_01.vtk"));
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "# vtk DataFile Version 3.0");
    EXPECT_EQ(lines[2], "ASCII");
    EXPECT_EQ(lines[3], "DATASET UNSTRUCTURED_GRID");
    EXPECT_EQ(lines[4], "POINTS 8 float");
    const std::vector<std::string> cells = from_line(text, "CELLS");
    ASSERT_GE(cells.size(), 7u);
    EXPECT_EQ(cells[0], "CELLS 4 16");
    EXPECT_EQ(cells[1], " 3 0 1 3");
    EXPECT_EQ(cells[3], " 3 4 5 7"); // material 2 takes its own copies
    EXPECT_EQ(cells[5], "CELL_TYPES 4");
    EXPECT_EQ(cells[6], " 5 5 5 5");
    // Names without blanks, and unique.
    EXPECT_NE(text.find("SCALARS u_v FLOAT\n"), std::string::npos);
    EXPECT_NE(text.find("SCALARS u_v_2 FLOAT\n"), std::string::npos);
    EXPECT_NE(text.find("CELL_DATA 4\nSCALARS material int\nLOOKUP_TABLE default\n 1 1 2 2\n"),
              std::string::npos);
}

// A dead cell is neither written nor counted: eleven live cells give CELL_TYPES lines of ten
// and one.
TEST(VtkExport, LiveCellsOnly) {
    export_problem q;
    compmesh &g = recordtest::grid_mesh(q.f, 3, 2, 0.5);
    g.CELLFLAGS[12] = uint8_t(g.CELLFLAGS[12] & ~meshbits::live);
    plotrec &s = q.record(vtkexport, {{"u", exporttest::x2_plus_y()}});
    s.list_index = 1;
    exporter::vtk_export(s);
    const std::string eleven = read_file(q.folder.file("heat_01.vtk"));
    EXPECT_NE(eleven.find("CELLS 11 44\n"), std::string::npos);
    EXPECT_NE(eleven.find("CELL_TYPES 11\n 5 5 5 5 5 5 5 5 5 5\n 5\nPOINT_DATA"),
              std::string::npos);
}

// Coordinates and values keep 9 digits; the title line stays one line of 255 characters at
// most, the title and nothing after it; MERGE still writes a file per export.
TEST(VtkExport, DigitsTitleAndMerge) {
    export_problem p(2, 0, 0, 1, 1);
    recordtest::grid_mesh(p.f, 3, 1);
    p.f.pd.further_text.assign(std::string(300, 'T').c_str());
    p.f.pd.timedep = 1;
    plotrec &r = p.record(vtkexport, {{"u", new tree(1)}});
    r.list_index = 1;
    r.merge = 1;
    plotrecstate &s = plot::state_of(r);
    for (uint16_t count = 1; count <= 2; ++count) {
        s.plot_count = count;
        exporter::vtk_export(r);
    }
    for (const char *name : {"heat_01_1.vtk", "heat_01_2.vtk"}) {
        const std::string text = read_file(p.folder.file(name));
        const std::vector<std::string> lines = lines_of(text);
        ASSERT_GE(lines.size(), 5u) << name;
        // the title as it is, without a stray quote
        EXPECT_EQ(lines[1].size(), 255u);
        EXPECT_EQ(lines[1].find('"'), std::string::npos) << lines[1];
        EXPECT_EQ(lines[1].back(), 'T');
        EXPECT_EQ(lines[2], "ASCII");
        EXPECT_NE(text.find(" 0.333333333 0 0\n"), std::string::npos);
        EXPECT_EQ(text.find("# vtk", 1), std::string::npos);
    }
}

// tri6 keeps its cells under VTK (type 22, 7 numbers a cell) and is split under VTKLIN
// (type 5, 4 numbers); tet20 (below) is refused by VTK and written by VTKLIN.
TEST(VtkExport, Tri6UnderVtkAndVtklin) {
    export_problem p;
    mesh_of(p, basisfun::tri6);
    plotrec &r = p.record(vtkexport, {{"u", exporttest::x2_plus_y()}});
    r.list_index = 1;
    exporter::vtk_export(r);
    std::vector<std::string> cells = from_line(read_file(p.folder.file("heat_01.vtk")), "CELLS");
    ASSERT_GE(cells.size(), 2u);
    EXPECT_EQ(cells[0], "CELLS 8 56");
    EXPECT_EQ(cells[1].substr(0, 3), " 6 ");
    EXPECT_NE(read_file(p.folder.file("heat_01.vtk")).find("CELL_TYPES 8\n 22 22"),
              std::string::npos);
    plotrec &lin = p.record(vtklinexport, {{"u", exporttest::x2_plus_y()}});
    lin.list_index = 2;
    exporter::vtklin_export(lin);
    cells = from_line(read_file(p.folder.file("heat_02.vtk")), "CELLS");
    ASSERT_GE(cells.size(), 2u);
    EXPECT_EQ(cells[0], "CELLS 32 128");
    EXPECT_NE(read_file(p.folder.file("heat_02.vtk")).find("CELL_TYPES 32\n 5 5"),
              std::string::npos);
}

TEST(VtkExport, Tet20RefusedByVtkWrittenByVtklin) {
    export_problem q(3);
    mesh_of(q, basisfun::tet20);
    plotrec &t = q.record(vtkexport, {{"u", new tree(3)}});
    t.list_index = 1;
    const std::string debug = meshtest::debug_written([&] { exporter::vtk_export(t); });
    EXPECT_EQ(debug.rfind("VTK format does not support selected basis\n", 0), 0u) << debug;
    EXPECT_TRUE(q.folder.names().empty());
    plotrec &tl = q.record(vtklinexport, {{"u", new tree(3)}});
    tl.list_index = 2;
    exporter::vtklin_export(tl);
    EXPECT_NE(read_file(q.folder.file("heat_02.vtk")).find("CELLS 138 690\n"), std::string::npos);
}

// A write that fails leaves the file that was there and tells the user; so does TecPlot.
TEST(VtkExport, FailedWriteKeepsTheOldFile) {
    export_problem p;
    recordtest::grid_mesh(p.f, 2, 2);
    plotrec &r = p.record(vtkexport, {{"u", new tree(1)}});
    r.list_index = 1;
    plotrec &t = p.record(tecpexport, {{"u", new tree(1)}});
    t.list_index = 2;
    const std::string vtk = p.folder.file("heat_01.vtk"), dat = p.folder.file("heat_02.dat");
    exporttest::write_file(vtk, "old\n");
    exporttest::write_file(dat, "old\n");
    exporter::inject_write_failure(200);
    const std::string debug = meshtest::debug_written([&] {
        exporter::vtk_export(r);
        exporter::tecp_export(t);
    });
    exporter::inject_write_failure(-1);
    EXPECT_EQ(debug, "Can't Write VTK Output File\n" + vtk +
                         "\nNo space left on device\nCan't Write TecPlot Output File\n" + dat +
                         "\nNo space left on device\n");
    EXPECT_EQ(read_file(vtk), "old\n");
    EXPECT_EQ(read_file(dat), "old\n");
    EXPECT_EQ(p.folder.names().size(), 2u);
    EXPECT_EQ(p.f.pd.report_labels.length, 0);
}

const char *const vtk_reader = R"(import sys, vtk
r = vtk.vtkUnstructuredGridReader()
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.Update()
g = r.GetOutput()
a = g.GetPointData().GetArray('u')
bad = 0
for i in range(g.GetNumberOfPoints()):
    x, y, z = g.GetPoint(i)
    f = x * x + y
    if abs(a.GetValue(i) - f) > 1e-6 * max(1.0, abs(f)):
        bad += 1
types = sorted(set(g.GetCellType(i) for i in range(g.GetNumberOfCells())))
print(g.GetNumberOfPoints(), g.GetNumberOfCells(), ' '.join(str(t) for t in types), bad)
)";

const char *const meshio_reader = R"(import sys, meshio
m = meshio.read(sys.argv[1])
v = m.point_data['u']
bad = 0
for p, u in zip(m.points, v):
    f = p[0] * p[0] + p[1]
    if abs(float(u) - f) > 1e-6 * max(1.0, abs(f)):
        bad += 1
print(len(m.points), sum(len(c.data) for c in m.cells), ' '.join(sorted(set(c.type for c in m.cells))), bad)
)";

// The counts a file states: "POINTS n" and "CELLS c".
std::string stated_counts(const std::string &text) {
    int points = 0, cells = 0, width = 0;
    const size_t at = text.find("POINTS ");
    const size_t cat = text.find("CELLS ");
    if (at != std::string::npos) sscanf(text.c_str() + at, "POINTS %d", &points);
    if (cat != std::string::npos) sscanf(text.c_str() + cat, "CELLS %d %d", &cells, &width);
    return std::to_string(points) + " " + std::to_string(cells);
}

// Both readers read the VTK and VTKLIN files of tri3, tri6, tet4 and tet10 meshes with the
// written counts and types, and the values of x^2 + y within float rounding.
TEST(VtkExport, ReadersReadTheFiles) {
    const bool vtk_there = readertest::have_python_module("vtk", "python3-vtk9");
    const bool meshio_there = readertest::have_python_module("meshio", "python3-meshio");
    if (!vtk_there || !meshio_there) return;
    struct row {
        uint8_t basis;
        int32_t dimension;
        const char *vtk_type, *lin_type, *meshio_type, *meshio_lin;
    };
    const row rows[] = {
        {basisfun::tri3, 2, "5", "5", "triangle", "triangle"},
        {basisfun::tri6, 2, "22", "5", "triangle6", "triangle"},
        {basisfun::tet4, 3, "10", "10", "tetra", "tetra"},
        {basisfun::tet10, 3, "24", "10", "tetra10", "tetra"},
    };
    for (const row &c : rows) {
        export_problem p(c.dimension);
        mesh_of(p, c.basis);
        plotrec &r = p.record(vtkexport, {{"u", exporttest::x2_plus_y()}});
        r.list_index = 1;
        exporter::vtk_export(r);
        plotrec &lin = p.record(vtklinexport, {{"u", exporttest::x2_plus_y()}});
        lin.list_index = 2;
        exporter::vtklin_export(lin);
        for (int k = 0; k < 2; ++k) {
            const std::string path = p.folder.file(k == 0 ? "heat_01.vtk" : "heat_02.vtk");
            const std::string counts = stated_counts(read_file(path));
            const std::string type = k == 0 ? c.vtk_type : c.lin_type;
            EXPECT_EQ(readertest::python(vtk_reader, path).text, counts + " " + type + " 0\n")
                << path << " basis " << int(c.basis);
            const std::string mtype = k == 0 ? c.meshio_type : c.meshio_lin;
            EXPECT_EQ(readertest::python(meshio_reader, path).text, counts + " " + mtype + " 0\n")
                << path << " basis " << int(c.basis);
        }
    }
}

// TecPlot: one material read back by meshio with its points, cells and values; a tri6 mesh
// is written split into linear cells.
TEST(TecplotExport, OneMaterialReadBack) {
    export_problem p;
    mesh_of(p, basisfun::tri6);
    p.f.pd.further_text.assign("plate");
    plotrec &r = p.record(tecpexport, {{"u", exporttest::x2_plus_y()}});
    r.list_index = 1;
    r.labels.append("first");
    exporter::tecp_export(r);
    const std::string path = p.folder.file("heat_01.dat");
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "TITLE=\"plate - first\"");
    EXPECT_EQ(lines[1], "VARIABLES=\"x\",\"y\",\"u\"");
    EXPECT_EQ(lines[2], "ZONE N=25 E=32 ET=TRIANGLE F=FEPOINT T=\"MATERIAL 1\"");
    if (!readertest::have_python_module("meshio", "python3-meshio")) return;
    EXPECT_EQ(readertest::python(meshio_reader, path).text, "25 32 triangle 0\n");
}

// A merged time-dependent run appends zones with a new SOLUTIONTIME under the same STRANDIDs
// and no second TITLE; a node shared by two materials is written in both zones.
TEST(TecplotExport, MergedTimeRunAppendsZones) {
    export_problem p;
    recordtest::grid_mesh(p.f, 2, 1, 0.5);
    p.f.pd.timedep = 1;
    plotrec &r = p.record(tecpexport, {{"u", exporttest::x2_plus_y()}});
    r.list_index = 1;
    r.merge = 1;
    plotrecstate &s = plot::state_of(r);
    for (uint16_t count = 1; count <= 2; ++count) {
        s.plot_count = count;
        p.f.pd.time = 0.5 * count;
        exporter::tecp_export(r);
    }
    const std::string text = read_file(p.folder.file("heat_01.dat"));
    std::vector<std::string> zones, strands;
    int titles = 0;
    for (const std::string &line : lines_of(text)) {
        if (line.rfind("TITLE=", 0) == 0) ++titles;
        if (line.rfind("ZONE", 0) == 0) zones.push_back(line);
        if (line.rfind("SOLUTIONTIME", 0) == 0) strands.push_back(line);
    }
    EXPECT_EQ(titles, 1);
    ASSERT_EQ(zones.size(), 4u);
    EXPECT_EQ(zones[0], "ZONE N=4 E=2 ET=TRIANGLE F=FEPOINT T=\"MATERIAL 1 TIME=0.5\"");
    EXPECT_EQ(strands, (std::vector<std::string>{
                           "SOLUTIONTIME=0.5 STRANDID=1", "SOLUTIONTIME=0.5 STRANDID=2",
                           "SOLUTIONTIME=1 STRANDID=1", "SOLUTIONTIME=1 STRANDID=2"}));
    // ACUMESH names its file ".acu".
    plotrec &a = p.record(tecpexport, {{"u", new tree(1)}});
    a.list_index = 2;
    a.acumesh = 1;
    exporter::tecp_export(a);
    EXPECT_NE(read_file(p.folder.file("heat_02_0.acu")).find("TITLE="), std::string::npos);
}

// ACUMESH of a 3D problem with SURFTAGS tags each cell with the surface numbers of its faces
// that lie on surface faces of the domain (0 for side walls and inner faces).
TEST(TecplotExport, AcumeshSurfaceTags) {
    export_problem p(3);
    mesh_of(p, basisfun::tet4);
    compmesh &m = *p.f.pd.mesh;
    domain &d = p.f.geometry.d;
    m.attach_domain(&d);
    const int32_t top = d.faces.new_face(facekind::surface);
    d.faces[top].level = 2;
    const int32_t wall = d.faces.new_face(facekind::sidewall);
    d.faces[wall].level = 1;
    m.BDID(1, 3) = top;
    m.BDID(1, 4) = wall;
    p.f.pd.select.surftags = 1;
    plotrec &r = p.record(tecpexport, {{"u", new tree(1)}});
    r.list_index = 1;
    r.acumesh = 1;
    exporter::tecp_export(r);
    const std::vector<std::string> zone =
        from_line(read_file(p.folder.file("heat_01.acu")), "ZONE");
    ASSERT_GE(zone.size(), 1u + 8 + 6);
    EXPECT_EQ(zone[0], "ZONE N=8 E=6 ET=TETRAHEDRON F=FEPOINT T=\"MATERIAL 1\"");
    const std::string first = zone[9];
    EXPECT_EQ(first.substr(first.find(':')), ":  0 0 2 0") << first;
    EXPECT_EQ(zone[10].substr(zone[10].find(':')), ":  0 0 0 0");
}

// In an axisymmetric problem a node on the axis is evaluated at the domain's point tolerance
// from it; its coordinates are written as they are.
TEST(TecplotExport, NodesOnTheAxisAreMovedOff) {
    export_problem p;
    recordtest::grid_mesh(p.f, 1, 1);
    ASSERT_NE(p.f.pd.metric, nullptr);
    p.f.pd.metric->system = 5;
    p.f.geometry.d.bounds.gridlock = 0.01;
    plotrec &r = p.record(tecpexport, {{"r", new tree(2)}});
    r.list_index = 1;
    exporter::tecp_export(r);
    const std::vector<std::string> lines = lines_of(read_file(p.folder.file("heat_01.dat")));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3], "0 0 0.01 ");
    EXPECT_EQ(lines[4], "1 0 0.01 ");
}

} // namespace
