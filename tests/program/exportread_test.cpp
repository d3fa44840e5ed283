// Exports written by a silent run of the program and read back by the readers a user would
// take: the program's own TABLE and TRANSFER readers (a second run), python's vtk and meshio
// modules, ncdump. The values read are held against the run's own reports of the same
// quantities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_fixture.h"
#include "tests/plots/exporter/readers.h"

namespace {

using run_test::numbers_of;
using run_test::read_file;
using run_test::write_file;

bool holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The value of a report line "label= value" of a summary page; NaN when there is none.
double reported(const std::string &page, const std::string &label) {
    for (const std::string &line : lines_of(page)) {
        const size_t at = line.find(label + "=");
        if (at == std::string::npos) continue;
        return std::strtod(line.c_str() + at + label.size() + 1, nullptr);
    }
    return std::nan("");
}

// The values ncdump prints for a variable's data ("name = v, v, ... ;"); empty when none.
std::vector<double> cdf_values(const std::string &dump, const std::string &name) {
    const size_t data = dump.find("\ndata:\n");
    if (data == std::string::npos) return {};
    const size_t at = dump.find("\n " + name + " =", data);
    if (at == std::string::npos) return {};
    const size_t from = at + name.size() + 4;
    std::string list = dump.substr(from, dump.find(';', at) - from);
    std::replace(list.begin(), list.end(), ',', ' ');
    return numbers_of(list);
}

class ExportReadBack : public ::testing::Test {
protected:
    // Writes the script as job.pde (or the given name) and runs it silently; the exit code.
    int run(const std::string &script, const std::string &name = "job") {
        write_file(file(name + ".pde"), script);
        return run_test::run_program(home.path, {"-S", name + ".pde"}, std::chrono::seconds(180));
    }
    std::string file(const std::string &name) const { return home.path + "/" + name; }
    std::string log(const std::string &name = "job") const {
        return read_file(file(name + ".log"));
    }
    bool exists(const std::string &name) const { return std::filesystem::exists(file(name)); }

    run_test::temp_folder home;
};

// ---- the mesh exports of 1D, 2D and 3D problems -----------------------------------------------

// u = x (+ y (+ z)) held on the whole boundary: the solution is that linear function, exactly
// at every node whatever the basis. Exports 1-6 are VTK, VTKLIN, TECPLOT, TRANSFER, TABLE and
// CDF; the summary reports u at a corner of the domain, which is a node.
std::string linear_problem(int dimension) {
    const std::string exact = dimension == 1 ? "x" : dimension == 2 ? "x + y" : "x + y + z";
    std::string text = "TITLE 'Linear'\n";
    if (dimension == 1) text += "COORDINATES cartesian1\n";
    if (dimension == 3) text += "COORDINATES cartesian3\n";
    text += "SELECT ngrid = 3\nVARIABLES\n  u\nDEFINITIONS\n  exact = " + exact +
            "\nEQUATIONS\n  div(grad(u)) = 0\n";
    if (dimension == 3) text += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n";
    text += "BOUNDARIES\n";
    if (dimension == 3)
        text += "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n";
    if (dimension == 1)
        text += "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\n";
    else
        text += "  REGION 1\n    START(0, 0)\n    VALUE(u) = exact\n"
                "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    const std::string corner = dimension == 1 ? "1" : dimension == 2 ? "1, 1" : "1, 1, 1";
    text += "PLOTS\n  VTK(u)\n  VTKLIN(u)\n  TECPLOT(u)\n  TRANSFER(u)\n  TABLE(u)\n  CDF(u)\n"
            "  SUMMARY PRINT\n    REPORT(val(u, " +
            corner + ")) AS 'corner'\nEND\n";
    return text;
}

// The python reader of a legacy VTK file with the vtk module: whether it has points, whether
// u is x + y + z at every point (within the file's float precision), the cell types (sorted,
// once each), and the largest u.
const char *const vtk_reader = R"(import sys, vtk
r = vtk.vtkUnstructuredGridReader()
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.Update()
g = r.GetOutput()
u = g.GetPointData().GetArray('u')
worst = 0.0
top = -1e300
for i in range(g.GetNumberOfPoints()):
    p = g.GetPoint(i)
    v = u.GetValue(i)
    worst = max(worst, abs(v - (p[0] + p[1] + p[2])))
    top = max(top, v)
types = sorted(set(g.GetCellType(i) for i in range(g.GetNumberOfCells())))
print(g.GetNumberOfPoints() > 0, worst < 1e-6, ' '.join(str(t) for t in types), repr(top))
)";

// The same with meshio (a VTK or TecPlot file of one zone): points, u = x + y + z, the cell
// block types, the largest u.
const char *const meshio_reader = R"(import sys, meshio
m = meshio.read(sys.argv[1], file_format=sys.argv[2] if len(sys.argv) > 2 else None)
u = m.point_data['u']
worst = 0.0
for p, v in zip(m.points, u):
    worst = max(worst, abs(float(v) - sum(float(c) for c in p)))
print(len(m.points) > 0, worst < 1e-6, ' '.join(sorted(set(c.type for c in m.cells))),
      repr(float(max(u))))
)";

// A TecPlot file of one zone read as its layout says: the points' coordinates and u; the
// largest distance of u from the sum of the coordinates, and the largest u.
void check_tecplot(const std::string &text, int dimension, double corner, const char *what) {
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_GE(lines.size(), 3u) << what;
    EXPECT_EQ(lines[0], "TITLE=\"Linear - u\"") << what;
    const std::string shape = dimension == 1   ? "LINESEG"
                              : dimension == 2 ? "TRIANGLE"
                                               : "TETRAHEDRON";
    ASSERT_TRUE(holds(lines[2], "ET=" + shape)) << what << ": " << lines[2];
    const int nodes = std::atoi(lines[2].c_str() + lines[2].find("N=") + 2);
    ASSERT_GT(nodes, 0) << what;
    ASSERT_GE(lines.size(), size_t(3 + nodes)) << what;
    double worst = 0, top = -1e300;
    for (int i = 0; i < nodes; ++i) {
        const std::vector<double> v = numbers_of(lines[size_t(3 + i)]);
        ASSERT_EQ(v.size(), size_t(dimension + 1)) << what << ": " << lines[size_t(3 + i)];
        double sum = 0;
        for (int d = 0; d < dimension; ++d)
            sum += v[size_t(d)];
        worst = std::max(worst, std::fabs(v.back() - sum));
        top = std::max(top, v.back());
    }
    EXPECT_LT(worst, 1e-6) << what;
    EXPECT_NEAR(top, corner, 1e-6) << what;
}

TEST_F(ExportReadBack, MeshExportsOfEachDimensionReadBack) {
    const bool have_vtk = readertest::have_python_module("vtk", "python3-vtk9");
    const bool have_meshio = readertest::have_python_module("meshio", "python3-meshio");
    // The default basis is quadratic: VTK writes its own cells, VTKLIN linear ones.
    const struct {
        int dimension;
        const char *vtk_types, *vtklin_types, *meshio_lin;
    } cases[] = {
        {1, "21", "3", "line"},
        {2, "22", "5", "triangle"},
        {3, "24", "10", "tetra"},
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.dimension) + "D";
        ASSERT_EQ(run(linear_problem(c.dimension)), 0) << what << "\n" << log();
        const double corner = reported(read_file(file("job.p01")), "corner");
        ASSERT_NEAR(corner, c.dimension, 1e-6) << what << "\n" << read_file(file("job.p01"));
        // The largest u is at the corner the summary reports; every value is x + y + z.
        const std::string top = std::to_string(c.dimension);
        if (have_vtk) {
            for (const char *name : {"job_01.vtk", "job_02.vtk"}) {
                const std::string out = readertest::python(vtk_reader, file(name)).text;
                const std::vector<std::string> words = lines_of(out);
                ASSERT_EQ(words.size(), 1u) << what << " " << name << ": " << out;
                const std::string types =
                    std::string(name) == "job_01.vtk" ? c.vtk_types : c.vtklin_types;
                EXPECT_EQ(out.substr(0, out.rfind(' ')), "True True " + types)
                    << what << " " << name;
                EXPECT_NEAR(std::strtod(out.c_str() + out.rfind(' '), nullptr), corner, 1e-6)
                    << what << " " << name;
            }
        }
        if (have_meshio) {
            const std::string out = readertest::python(meshio_reader, file("job_02.vtk")).text;
            EXPECT_EQ(out.substr(0, out.rfind(' ')), std::string("True True ") + c.meshio_lin)
                << what << ": " << out;
            EXPECT_NEAR(std::strtod(out.c_str() + out.rfind(' '), nullptr), corner, 1e-6) << what;
            // meshio's TecPlot reader needs a y coordinate.
            if (c.dimension > 1) {
                const std::string tec =
                    readertest::python(meshio_reader, file("job_03.dat") + "' 'tecplot").text;
                EXPECT_EQ(tec.substr(0, tec.rfind(' ')), std::string("True True ") + c.meshio_lin)
                    << what << ": " << tec;
            }
        }
        check_tecplot(read_file(file("job_03.dat")), c.dimension, corner, what.c_str());

        // ncdump: the grid's values are x + y + z (within float precision), the largest at
        // the corner.
        if (readertest::have_ncdump()) {
            const readertest::command_output dump = readertest::run("ncdump " + file("job_06.cdf"));
            ASSERT_EQ(dump.status, 0) << what;
            const std::vector<double> axes[3] = {
                cdf_values(dump.text, "X"), cdf_values(dump.text, "Y"), cdf_values(dump.text, "Z")};
            const std::vector<double> u = cdf_values(dump.text, "u");
            size_t expected = 1;
            for (int d = 0; d < c.dimension; ++d)
                expected *= axes[d].size();
            ASSERT_GT(u.size(), 1u) << what << "\n" << dump.text.substr(0, 600);
            ASSERT_EQ(u.size(), expected) << what << "\n" << dump.text.substr(0, 600);
            // x outermost, z innermost.
            double worst = 0;
            for (size_t k = 0; k < u.size(); ++k) {
                size_t rest = k;
                double sum = 0;
                for (int d = c.dimension - 1; d >= 0; --d) {
                    sum += axes[d][rest % axes[d].size()];
                    rest /= axes[d].size();
                }
                worst = std::max(worst, std::fabs(u[k] - sum));
            }
            EXPECT_LT(worst, 1e-5) << what;
            EXPECT_NEAR(*std::max_element(u.begin(), u.end()), corner, 1e-5) << what;
        }

        // The program's own readers: a second run takes u from the transfer file and the
        // table and reports them at the corner and at the middle.
        std::string reader = linear_problem(c.dimension);
        const std::string middle = c.dimension == 1   ? "0.3"
                                   : c.dimension == 2 ? "0.3, 0.6"
                                                      : "0.3, 0.6, 0.2";
        reader.replace(reader.find("DEFINITIONS\n"), 12,
                       "DEFINITIONS\n  TRANSFER('job_04.dat', back)\n"
                       "  tabled = TABLE('job_05.tbl')\n");
        reader.replace(reader.find("  VTK(u)"), reader.find("  SUMMARY") - reader.find("  VTK(u)"),
                       "");
        reader.replace(reader.find("AS 'corner'"), 11,
                       "AS 'corner'\n    REPORT(val(back, " +
                           std::string(c.dimension == 1   ? "1"
                                       : c.dimension == 2 ? "1, 1"
                                                          : "1, 1, 1") +
                           ")) AS 'back'\n    REPORT(val(back, " + middle +
                           ")) AS 'middle'\n    REPORT(val(tabled, " + middle + ")) AS 'tabled'");
        ASSERT_EQ(run(reader, "again"), 0) << what << "\n" << log("again");
        const std::string page = read_file(file("again.p01"));
        EXPECT_NEAR(reported(page, "back"), corner, 1e-6) << what << "\n" << page;
        const double at_middle = c.dimension == 1 ? 0.3 : c.dimension == 2 ? 0.9 : 1.1;
        EXPECT_NEAR(reported(page, "middle"), at_middle, 1e-6) << what << "\n" << page;
        EXPECT_NEAR(reported(page, "tabled"), at_middle, 1e-6) << what << "\n" << page;
    }
}

// ---- values inside the cells of a VTK file -------------------------------------------------

// u = x^2 + y^2 + z^2 (as far as the dimension goes) solves div(grad(u)) = 2 n with its own
// values on the boundary; the quadratic cells hold it exactly, so a reader that interpolates
// inside a cell must find what the run reports at the same point. A linear field would not
// tell the cell's nodes apart: it passes with any order of them. The exports stand before the
// summary, whose report is of u inside a cell.
std::string quadratic_problem(int dimension, const std::string &exports) {
    const std::string exact = dimension == 1   ? "x^2"
                              : dimension == 2 ? "x^2 + y^2"
                                               : "x^2 + y^2 + z^2";
    std::string text = "TITLE 'Quadratic'\n";
    if (dimension == 1) text += "COORDINATES cartesian1\n";
    if (dimension == 3) text += "COORDINATES cartesian3\n";
    text += "SELECT ngrid = 3\nVARIABLES\n  u\nDEFINITIONS\n  exact = " + exact +
            "\nEQUATIONS\n  div(grad(u)) = " + std::to_string(2 * dimension) + "\n";
    if (dimension == 3) text += "EXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n";
    text += "BOUNDARIES\n";
    if (dimension == 3)
        text += "  SURFACE 'bottom' VALUE(u) = exact\n  SURFACE 'top' VALUE(u) = exact\n";
    if (dimension == 1)
        text += "  REGION 1\n    START(0) POINT VALUE(u) = 0 LINE TO (1) POINT VALUE(u) = 1\n";
    else
        text += "  REGION 1\n    START(0, 0)\n    VALUE(u) = exact\n"
                "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    const std::string inside = dimension == 1   ? "0.3"
                               : dimension == 2 ? "0.3, 0.6"
                                                : "0.3, 0.6, 0.2";
    text += "PLOTS\n" + exports + "  SUMMARY PRINT\n    REPORT(val(u, " + inside +
            ")) AS 'inside'\nEND\n";
    return text;
}

// vtk's probe of u at the point (x, y, z) of the arguments: the value and whether the point
// lies in a cell.
const char *const vtk_probe = R"(import sys, vtk
r = vtk.vtkUnstructuredGridReader()
r.SetFileName(sys.argv[1])
r.ReadAllScalarsOn()
r.Update()
points = vtk.vtkPoints()
points.InsertNextPoint(float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]))
at = vtk.vtkPolyData()
at.SetPoints(points)
probe = vtk.vtkProbeFilter()
probe.SetInputData(at)
probe.SetSourceData(r.GetOutput())
probe.Update()
data = probe.GetOutput().GetPointData()
print(repr(data.GetArray('u').GetValue(0)), int(data.GetArray('vtkValidPointMask').GetTuple1(0)))
)";

TEST_F(ExportReadBack, VtkCellsInterpolateAsTheRunDoes) {
    if (!readertest::have_python_module("vtk", "python3-vtk9")) return;
    const struct {
        int dimension;
        const char *point; // the probe's arguments: x y z
        double exact;
    } cases[] = {
        {1, "0.3' '0' '0", 0.09},
        {2, "0.3' '0.6' '0", 0.45},
        {3, "0.3' '0.6' '0.2", 0.49},
    };
    for (const auto &c : cases) {
        const std::string what = std::to_string(c.dimension) + "D";
        ASSERT_EQ(run(quadratic_problem(c.dimension, "  VTK(u)\n")), 0) << what << "\n" << log();
        const double inside = reported(read_file(file("job.p01")), "inside");
        ASSERT_NEAR(inside, c.exact, 1e-9) << what << "\n" << read_file(file("job.p01"));
        const std::string out =
            readertest::python(vtk_probe, file("job_01.vtk") + "' '" + c.point).text;
        const std::vector<double> read = numbers_of(out);
        ASSERT_EQ(read.size(), 2u) << what << ": " << out;
        EXPECT_EQ(read[1], 1) << what << ": the point is in no cell";
        // The file holds single-precision values, and vtk finds a point's place in a curved
        // cell by iterations that stop near 1e-6; a wrong order of the nodes misses by 1e-2.
        EXPECT_NEAR(read[0], inside, 1e-5) << what;
    }
}

// A transfer file taken as the mesh of a second run: the run starts on the file's mesh with
// the file's values, so the transferred u inside a cell is what the first run reported there,
// to the digits the file keeps; and the second run, solving again on that mesh, finds u again.
TEST_F(ExportReadBack, TransferMeshReadsBackInEachDimension) {
    for (int dimension = 1; dimension <= 3; ++dimension) {
        const std::string what = std::to_string(dimension) + "D";
        ASSERT_EQ(run(quadratic_problem(dimension, "  TRANSFER(u)\n")), 0) << what << "\n" << log();
        const double inside = reported(read_file(file("job.p01")), "inside");
        std::string reader = quadratic_problem(dimension, "");
        reader.replace(reader.find("DEFINITIONS\n"), 12,
                       "DEFINITIONS\n  TRANSFERMESH('job_01.dat', back)\n");
        const std::string at = reader.substr(reader.find("REPORT(val(u, ") + 14);
        reader.replace(reader.find("AS 'inside'"), 11,
                       "AS 'inside'\n    REPORT(val(back, " + at.substr(0, at.find(')')) +
                           ")) AS 'back'");
        ASSERT_EQ(run(reader, "again"), 0) << what << "\n" << log("again");
        const std::string page = read_file(file("again.p01"));
        EXPECT_NEAR(reported(page, "back"), inside, 1e-11) << what << "\n" << page;
        EXPECT_NEAR(reported(page, "inside"), inside, 1e-9) << what << "\n" << page;
    }
}

// A transfer file written at the end of a run in seconds, at t = 43200, taken with its time by
// a run in hours: the run starts at 43200 "hours". When that lies past the run's end (24) the
// run is refused, saying so, where it halted "Timestep has fallen below halt threshold"; when
// the run ends later (86400), it runs from the file's time to its end and keeps u = 1.
TEST_F(ExportReadBack, ATransferTimePastTheEndIsRefusedAsSuch) {
    const std::string steady_one = "VARIABLES\n  u(threshold = 0.01)\nINITIAL VALUES\n  u = 1\n"
                                   "EQUATIONS\n  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
                                   "    START(0, 0) VALUE(u) = 1\n"
                                   "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n";
    ASSERT_EQ(run("TITLE 'seconds'\n" + steady_one +
                      "TIME 0 TO 43200\nPLOTS\n  FOR t = 43200\n    TRANSFER(u)\nEND\n",
                  "seconds"),
              0)
        << log("seconds");
    ASSERT_TRUE(exists("seconds_01_1.dat")) << log("seconds");
    const struct {
        const char *end;
        int exit_code;
    } cases[] = {{"24", 1}, {"86400", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.end);
        std::string hours =
            "TITLE 'hours'\nDEFINITIONS\n  TRANSFERMESHTIME('seconds_01_1.dat', w)\n" + steady_one +
            "TIME 0 TO " + c.end + "\nPLOTS\n  FOR t = " + c.end +
            "\n    SUMMARY PRINT\n"
            "      REPORT(t) AS 'time'\n      REPORT(val(u, 0.5, 0.5)) AS 'u'\nEND\n";
        ASSERT_EQ(run(hours, "hours"), c.exit_code) << log("hours");
        const std::string text = log("hours");
        EXPECT_EQ(holds(text, "halt threshold"), false) << text;
        if (c.exit_code == 1) {
            EXPECT_TRUE(holds(text, "The start time 43200 lies past the end time 24:\n"
                                    "there is no time to step through.\n"
                                    "The start time is the time of the transfer file "))
                << text;
            continue;
        }
        const std::string page = read_file(file("hours_1.p01"));
        EXPECT_NEAR(reported(page, "time"), 86400, 1e-6) << page;
        EXPECT_NEAR(reported(page, "u"), 1, 1e-9) << page;
    }
}

// ---- printed tables of 3D cut planes ---------------------------------------------------------

// Every line of a FORMAT printout of a cut plane holds a point of the plane and u there: with
// u = x + y + z, the value read must be the sum of the coordinates beside it, and the point must
// lie on the plane.
TEST_F(ExportReadBack, CutPlanePrintoutsWriteThePointsOfTheirValues) {
    const struct {
        const char *plane, *file;
        double a, b, c, d; // a x + b y + c z = d
    } cases[] = {
        {"z = 0.5", "cutz", 0, 0, 1, 0.5},
        {"x = 0.25", "cutx", 1, 0, 0, 0.25},
        {"y = 0.75", "cuty", 0, 1, 0, 0.75},
        {"x + z = 1", "cutxz", 1, 0, 1, 1},
    };
    std::string script = linear_problem(3);
    std::string plots = "PLOTS\n";
    for (const auto &c : cases)
        plots += std::string("  CONTOUR(u) ON ") + c.plane + " PRINT FORMAT '#x #y #z #1' FILE '" +
                 c.file + ".txt'\n";
    script.replace(script.find("PLOTS\n"), script.find("END\n") - script.find("PLOTS\n"), plots);
    ASSERT_EQ(run(script), 0) << log();
    for (const auto &c : cases) {
        const std::string text = read_file(file(std::string(c.file) + ".txt"));
        const std::string data = text.substr(text.find("}\n") + 2);
        int points = 0;
        double off_plane = 0, off_value = 0;
        for (const std::string &line : lines_of(data)) {
            const std::vector<double> v = numbers_of(line);
            if (v.empty()) continue;
            ASSERT_EQ(v.size(), 4u) << c.plane << ": " << line;
            ++points;
            off_plane = std::max(off_plane, std::fabs(c.a * v[0] + c.b * v[1] + c.c * v[2] - c.d));
            off_value = std::max(off_value, std::fabs(v[3] - (v[0] + v[1] + v[2])));
        }
        EXPECT_GT(points, 20) << c.plane << "\n" << text;
        EXPECT_LT(off_plane, 1e-9) << c.plane;
        EXPECT_LT(off_value, 1e-6) << c.plane;
    }
}

// Printouts of plots read the field at their points: u = 1 + 2x + 3y (+ 4z) is held on the
// boundary, so each printed value is that of its point, at a held corner too (the values of a
// drawing's nodes, taken a little inside their cells, were up to 2e-4 off). In 3D, a printout
// of two columns on a cut places its points by all three coordinates (on y = const it wrote
// x and y, and lost z).
TEST_F(ExportReadBack, PrintoutsOfPlotsReadTheFieldAtTheirPoints) {
    const std::string square = "TITLE 'Prints'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                               "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 1 + 2*x + 3*y\n"
                               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
                               "  CONTOUR(u) PRINT FORMAT '#x #y #1' FILE 'c2.txt'\n"
                               "  SURFACE(u) PRINT FORMAT '#x #y #1' FILE 's2.txt'\n"
                               "  CONTOUR(u, 2*u) PRINT FILE 'two.txt'\nEND\n";
    ASSERT_EQ(run(square), 0) << log();
    const std::string block =
        "TITLE 'Prints'\nCOORDINATES cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
        "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n  SURFACE 'top' z = 1\n"
        "BOUNDARIES\n  SURFACE 'bottom' VALUE(u) = 1 + 2*x + 3*y + 4*z\n"
        "  SURFACE 'top' VALUE(u) = 1 + 2*x + 3*y + 4*z\n"
        "  REGION 1\n    START(0, 0) VALUE(u) = 1 + 2*x + 3*y + 4*z\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
        "  CONTOUR(u, 2*u) ON y = 0.5 PRINT FILE 'cut.txt'\n"
        "  VECTOR(grad(u)) ON y = 0.5 PRINT FILE 'vec.txt'\n"
        "  CONTOUR(u) ON SURFACE 'top' PRINT FORMAT '#x #y #z #1' FILE 'top.txt'\nEND\n";
    ASSERT_EQ(run(block, "block"), 0) << log("block");
    const auto field = [](const std::vector<double> &p) {
        return 1 + 2 * p[0] + 3 * p[1] + (p.size() > 2 ? 4 * p[2] : 0);
    };
    const struct {
        const char *file;
        size_t coordinates, values;
    } cases[] = {{"c2.txt", 2, 1},  {"s2.txt", 2, 1},  {"two.txt", 2, 2},
                 {"cut.txt", 3, 2}, {"vec.txt", 3, 2}, {"top.txt", 3, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = read_file(file(c.file));
        const std::string data = text.substr(text.find("}\n") + 2);
        int points = 0, at_corner = 0;
        double off = 0;
        for (const std::string &line : lines_of(data)) {
            const std::vector<double> v = numbers_of(line);
            if (v.empty()) continue;
            ASSERT_EQ(v.size(), c.coordinates + c.values) << line;
            ++points;
            const std::vector<double> p(v.begin(), v.begin() + c.coordinates);
            if (std::string(c.file) == "vec.txt") {
                // grad(u) on y = const: its x and z components.
                off = std::max(off, std::fabs(v[3] - 2) + std::fabs(v[4] - 4));
                continue;
            }
            for (size_t k = 0; k < c.values; ++k)
                off = std::max(off, std::fabs(v[c.coordinates + k] - (k + 1) * field(p)));
            if (p[0] == 0 && p[1] == 0) ++at_corner;
        }
        EXPECT_GT(points, 20) << text;
        EXPECT_LT(off, 1e-6);
        if (c.coordinates == 2) {
            EXPECT_EQ(at_corner, 1);
        }
    }
    EXPECT_NE(read_file(file("cut.txt")).find("<X>  <Y>  <Z>"), std::string::npos);
}

// A VTK export of cubic cells cannot be written: the run says so, names the file and fails,
// where it passed with no file.
TEST_F(ExportReadBack, AVtkExportOfCubicCellsFailsTheRun) {
    std::string script = linear_problem(2);
    script.replace(script.find("SELECT ngrid = 3"), 16, "SELECT ngrid = 3 ORDER = 3");
    script.replace(script.find("PLOTS\n"), script.find("END\n") - script.find("PLOTS\n"),
                   "PLOTS\n  VTK(u)\n  VTKLIN(u)\n");
    EXPECT_EQ(run(script), 1);
    const std::string text = log();
    EXPECT_NE(text.find("VTK format does not support selected basis"), std::string::npos) << text;
    EXPECT_NE(text.find("Export not written: " + file("job_01.vtk")), std::string::npos) << text;
    EXPECT_FALSE(exists("job_01.vtk"));
    EXPECT_TRUE(exists("job_02.vtk"));
}

// ---- histories and their printouts -------------------------------------------------------------

// A time run whose history values are below 0.1 (and negative), where 12 digits fill the whole
// width of a number: the printout keeps them apart, and every value read back is the
// expression at the time read back.
TEST_F(ExportReadBack, HistoryPrintoutsReadBackAsColumns) {
    const std::string script =
        "TITLE 'Decay'\nSELECT ngrid = 2\nVARIABLES\n  u\nINITIAL VALUES\n  u = 1\n"
        "EQUATIONS\n  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
        "    NATURAL(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 0.5\nHISTORIES\n"
        "  HISTORY(0.0702874926385 * exp(-t), -0.0351437463193 * exp(-t)) PRINT\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    const std::string text = read_file(file("job.p01"));
    // The time block (its heading the time's name and the count), then two data blocks of as
    // many values.
    const size_t axis = text.find("}\n\n ");
    ASSERT_NE(axis, std::string::npos) << text;
    const int count = std::atoi(text.c_str() + text.find("  ", axis + 3));
    ASSERT_GT(count, 2) << text;
    std::vector<std::string> blocks;
    for (size_t at = text.find('\n', axis + 3) + 1;;) {
        const size_t next = text.find("DATA {", at);
        blocks.push_back(text.substr(at, next == std::string::npos ? next : next - at));
        if (next == std::string::npos) break;
        at = text.find("}\n", next) + 2;
    }
    ASSERT_EQ(blocks.size(), 3u) << text;
    const std::vector<double> times = numbers_of(blocks[0]);
    ASSERT_EQ(times.size(), size_t(count)) << text;
    const double factors[] = {0.0702874926385, -0.0351437463193};
    for (int k = 0; k < 2; ++k) {
        const std::vector<double> values = numbers_of(blocks[size_t(k + 1)]);
        ASSERT_EQ(values.size(), size_t(count)) << "curve " << k << "\n" << text;
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], factors[k] * std::exp(-times[i]), 1e-9) << "t=" << times[i];
    }
}

// ---- exports of a time run ----------------------------------------------------------------------

// A time run exporting at t = 0.5 and 1: a table and a VTK file per time, named by the count
// of the export's outputs; a TecPlot export is merged unless it says NOMERGE: one file whose
// second time adds a zone of its own time and strand, not a second title, or with NOMERGE one
// whole file per time, as a merged table or VTK file would be written without MERGE.
TEST_F(ExportReadBack, ExportsOfATimeRunAreNamedByTheirCount) {
    const std::string script =
        "TITLE 'Decay'\nSELECT\n  NGRID = 2\nVARIABLES\n  u\nINITIAL VALUES\n  u = 1\n"
        "EQUATIONS\n  dt(u) = div(grad(u)) - u\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
        "    NATURAL(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 1\nPLOTS\n  FOR t = 0.5 BY 0.5 TO 1\n    TABLE(u)\n    TECPLOT(u)\n"
        "    TECPLOT(u) NOMERGE\n    VTK(u)\n    TABLE(u) MERGE\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    std::string listed;
    for (const auto &entry : std::filesystem::directory_iterator(home.path))
        listed += entry.path().filename().string() + " ";
    for (const char *name : {"job_01_1.tbl", "job_01_2.tbl", "job_02.dat", "job_03_1.dat",
                             "job_03_2.dat", "job_04_1.vtk", "job_04_2.vtk", "job_05.tbl"})
        EXPECT_TRUE(exists(name)) << name << " in " << listed;
    for (const char *name : {"job_02_1.dat", "job_02_2.dat", "job_03.dat", "job_05_1.tbl"})
        EXPECT_FALSE(exists(name)) << name << " in " << listed;
    // The title, the zones and their times of each TecPlot file.
    const auto layout = [&](const std::string &name) {
        std::string found;
        for (const std::string &line : lines_of(read_file(file(name)))) {
            if (line.rfind("TITLE=", 0) == 0) found += "title ";
            if (line.rfind("ZONE ", 0) == 0) found += "zone ";
            if (line.rfind("SOLUTIONTIME=", 0) == 0) found += line + " ";
        }
        return found;
    };
    EXPECT_EQ(layout("job_02.dat"),
              "title zone SOLUTIONTIME=0.5 STRANDID=1 zone SOLUTIONTIME=1 STRANDID=1 ");
    EXPECT_EQ(layout("job_03_1.dat"), "title zone SOLUTIONTIME=0.5 STRANDID=1 ");
    EXPECT_EQ(layout("job_03_2.dat"), "title zone SOLUTIONTIME=1 STRANDID=1 ");
}

// ---- titles and names that the program's own readers must read back ---------------------------

// A problem title and export titles holding braces and a comment opener, and transferred
// names that are no plain identifiers: a second run reads the TABLE and TRANSFER files back
// and reports what they hold where the first run reported u.
TEST_F(ExportReadBack, TitlesAndNamesReadBackByTheProgram) {
    std::string script = linear_problem(2);
    script.replace(0, script.find('\n'), "TITLE 'a } b { c /* d'");
    script.replace(script.find("PLOTS\n"), script.find("  SUMMARY") - script.find("PLOTS\n"),
                   "PLOTS\n  TABLE(u) AS 'table } of { u /* here'\n"
                   "  TRANSFER(u, u^2, u/2, u*2) AS 'x } y'\n");
    ASSERT_EQ(run(script), 0) << log();
    const std::string transfer = read_file(file("job_02.dat"));
    for (const char *name : {"\"u^2\"", "\"u/2\"", "\"u*2\""})
        EXPECT_TRUE(holds(transfer, name)) << name << "\n" << transfer.substr(0, 600);

    std::string reader = linear_problem(2);
    reader.replace(reader.find("DEFINITIONS\n"), 12,
                   "DEFINITIONS\n  tabled = TABLE('job_01.tbl')\n"
                   "  TRANSFER('job_02.dat', tu, tsquare, thalf, ttwice)\n");
    reader.replace(reader.find("PLOTS\n"), reader.find("END\n") - reader.find("PLOTS\n"),
                   "PLOTS\n  SUMMARY PRINT\n"
                   "    REPORT(val(tabled, 0.3, 0.6)) AS 'tabled'\n"
                   "    REPORT(val(tsquare, 1, 1)) AS 'square'\n"
                   "    REPORT(val(thalf, 1, 1)) AS 'half'\n"
                   "    REPORT(val(ttwice, 1, 1)) AS 'twice'\n");
    ASSERT_EQ(run(reader, "again"), 0) << log("again");
    const std::string page = read_file(file("again.p01"));
    EXPECT_NEAR(reported(page, "tabled"), 0.9, 1e-6) << page;
    EXPECT_NEAR(reported(page, "square"), 4, 1e-6) << page;
    EXPECT_NEAR(reported(page, "half"), 1, 1e-6) << page;
    EXPECT_NEAR(reported(page, "twice"), 4, 1e-6) << page;
}

// A definition that regions and layers redefine is no constant of the transfer file: a block of
// three layers of conductivity 1, 2 and 4 (the last also a layer of its own region in the plan)
// transfers k and the flux k dz(u), and a second run reads back each layer's k and the one flux
// 1 / (0.2/1 + 0.3/2 + 0.5/4) through all of them. A plain constant is still written once.
TEST_F(ExportReadBack, RegionWiseDefinitionsTransferTheirValues) {
    const std::string block =
        "TITLE 'Layers'\nCOORDINATES cartesian3\nSELECT ngrid = 4\nVARIABLES\n  u\n"
        "DEFINITIONS\n  k = 1\n  c = 3\nREAD\nEQUATIONS\n  div(k*grad(u)) = 0\nEXTRUSION\n"
        "  SURFACE 'bottom' z = 0\n    LAYER 'l1'\n  SURFACE 's1' z = 0.2\n    LAYER 'l2'\n"
        "  SURFACE 's2' z = 0.5\n    LAYER 'l3'\n  SURFACE 'top' z = 1\nBOUNDARIES\n"
        "  SURFACE 'bottom' VALUE(u) = 0\n  SURFACE 'top' VALUE(u) = 1\n"
        "  REGION 1\n    LAYER 'l2' k = 2\n    LAYER 'l3' k = 4\n"
        "    START(0, 0) LINE TO (2, 0) TO (2, 1) TO (0, 1) TO CLOSE\n"
        "  REGION 2\n    LAYER 'l2' k = 2\n    LAYER 'l3' k = 4\n"
        "    START(1, 0) LINE TO (2, 0) TO (2, 1) TO (1, 1) TO CLOSE\nPLOTS\n";
    auto with = [&block](const std::string &read, const std::string &plots) {
        std::string text = block;
        text.replace(text.find("READ\n"), 5, read);
        return text + plots + "END\n";
    };
    ASSERT_EQ(run(with("", "  TRANSFER(u, k, k*dz(u), c)\n")), 0) << log();
    const std::string transfer = read_file(file("job_01.dat"));
    EXPECT_TRUE(holds(transfer, "\nk\n")) << transfer.substr(0, 400);
    EXPECT_TRUE(holds(transfer, "\nc = 3 \n")) << transfer.substr(0, 400);

    const std::string reader = with("  TRANSFER('job_01.dat', tu, tk, tflux, tc)\n",
                                    "  SUMMARY PRINT\n"
                                    "    REPORT(val(tk, 0.5, 0.5, 0.1)) AS 'k1'\n"
                                    "    REPORT(val(tk, 1.5, 0.5, 0.3)) AS 'k2'\n"
                                    "    REPORT(val(tk, 0.5, 0.5, 0.7)) AS 'k3'\n"
                                    "    REPORT(val(tk, 1.5, 0.5, 0.9)) AS 'k3 right'\n"
                                    "    REPORT(val(tflux, 0.5, 0.5, 0.3)) AS 'flux'\n"
                                    "    REPORT(integral(tk)) AS 'k integral'\n"
                                    "    REPORT(val(tc, 0.5, 0.5, 0.5)) AS 'c'\n");
    ASSERT_EQ(run(reader, "again"), 0) << log("again");
    const std::string page = read_file(file("again.p01"));
    EXPECT_NEAR(reported(page, "k1"), 1, 1e-9) << page;
    EXPECT_NEAR(reported(page, "k2"), 2, 1e-9) << page;
    EXPECT_NEAR(reported(page, "k3"), 4, 1e-9) << page;
    EXPECT_NEAR(reported(page, "k3 right"), 4, 1e-9) << page;
    EXPECT_NEAR(reported(page, "flux"), 1 / (0.2 + 0.15 + 0.125), 1e-6) << page;
    EXPECT_NEAR(reported(page, "k integral"), 2 * (0.2 + 0.3 * 2 + 0.5 * 4), 1e-6) << page;
    EXPECT_NEAR(reported(page, "c"), 3, 1e-9) << page;
}

// A fault in a transfer file names the file and its line: the script's lines are elsewhere.
TEST_F(ExportReadBack, AFaultyTransferFileIsNamedWithItsLine) {
    ASSERT_EQ(run(linear_problem(2)), 0) << log();
    std::string transfer = read_file(file("job_04.dat"));
    const size_t nodes = transfer.find(" NODES\n");
    ASSERT_NE(nodes, std::string::npos);
    const size_t first = nodes + 7;
    transfer.replace(first, transfer.find(' ', first + 1) - first, " half");
    write_file(file("bad.dat"), transfer);
    const int line = 1 + int(std::count(transfer.begin(), transfer.begin() + long(first), '\n'));
    std::string reader = linear_problem(2);
    reader.replace(reader.find("DEFINITIONS\n"), 12, "DEFINITIONS\n  TRANSFER('bad.dat', back)\n");
    EXPECT_EQ(run(reader, "again"), 1);
    EXPECT_TRUE(holds(log("again"),
                      "Bad Transfer Item\nin transfer file 'bad.dat' line " + std::to_string(line)))
        << log("again");
}

// TecPlot's title and names stand between double quotes: a double quote in them is escaped.
TEST_F(ExportReadBack, TecplotTitlesEscapeTheirQuotes) {
    std::string script = linear_problem(2);
    script.replace(0, script.find('\n'), "TITLE 'a \"b\" c'");
    script.replace(script.find("  TECPLOT(u)"), 12, "  TECPLOT(u) AS 'the \"u\"'");
    ASSERT_EQ(run(script), 0) << log();
    const std::string text = read_file(file("job_03.dat"));
    EXPECT_EQ(lines_of(text)[0], "TITLE=\"a \\\"b\\\" c - the \\\"u\\\"\"") << text.substr(0, 200);
    if (!readertest::have_python_module("meshio", "python3-meshio")) return;
    const std::string out =
        readertest::python(meshio_reader, file("job_03.dat") + "' 'tecplot").text;
    EXPECT_EQ(out.substr(0, out.rfind(' ')), "True True triangle") << out;
}

// ---- exact numbers of transfer files ------------------------------------------------------------

// The time of a transfer file written at t = 1/3 reads back as the same double, and so does
// every coordinate: a restart from it resumes where the run stopped.
TEST_F(ExportReadBack, TransferNumbersReadBackToTheSameDouble) {
    const std::string script =
        "TITLE 'Decay'\nSELECT ngrid = 2\nVARIABLES\n  u\nINITIAL VALUES\n  u = x/3\n"
        "EQUATIONS\n  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
        "    NATURAL(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 1/3\nPLOTS\n  FOR t = 1/3\n    TRANSFER(u)\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    std::string text;
    for (const auto &entry : std::filesystem::directory_iterator(home.path))
        if (entry.path().extension() == ".dat") text = read_file(entry.path().string());
    const size_t at = text.find("TIME =");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
    EXPECT_EQ(std::strtod(text.c_str() + at + 6, nullptr), 1.0 / 3) << text.substr(at, 40);
    const size_t step = text.find("DELTAT =");
    ASSERT_NE(step, std::string::npos);
    // 17 digits at most, at least as many as the double needs.
    std::istringstream in(text.substr(step + 8));
    std::string word;
    in >> word;
    char again[40];
    snprintf(again, sizeof again, "%.17g", std::strtod(word.c_str(), nullptr));
    EXPECT_EQ(std::strtod(again, nullptr), std::strtod(word.c_str(), nullptr)) << word;
    EXPECT_GE(word.size(), 2u);
}

// ---- failures of exports ------------------------------------------------------------------------

// An export into a folder that is not there is not written: the run goes on (the next export
// is written), ends with exit 1, and its log names the file.
TEST_F(ExportReadBack, AnExportNotWrittenFailsTheRunNamingTheFile) {
    std::string script = linear_problem(2);
    script.replace(script.find("  VTK(u)\n"), 9,
                   "  TABLE(u) FILE 'nowhere/out.tbl'\n  VTK(u) FILE 'nowhere/out.vtk'\n");
    EXPECT_EQ(run(script), 1);
    const std::string text = log();
    EXPECT_TRUE(holds(text, "Export not written: ")) << text;
    EXPECT_TRUE(holds(text, "nowhere/out.tbl")) << text;
    EXPECT_TRUE(holds(text, "nowhere/out.vtk")) << text;
    EXPECT_TRUE(exists("job_04.dat")) << text; // TECPLOT, after the failed ones
    EXPECT_TRUE(exists("job.p01")) << text;
}

// A picture that cannot be written (its temporary name is taken by a folder) leaves the older
// picture as it was, and the run ends as failed with the file named in its log.
TEST_F(ExportReadBack, AFailedPictureKeepsTheOlderOne) {
    std::string script = linear_problem(2);
    script.replace(script.find("PLOTS\n"), 6, "PLOTS\n  CONTOUR(u) PNG(200) EPS\n");
    write_file(file("job_01.png"), "older picture");
    write_file(file("job_01.eps"), "older page");
    std::filesystem::create_directory(file("job_01.png.part"));
    std::filesystem::create_directory(file("job_01.eps.part"));
    EXPECT_EQ(run(script), 1);
    EXPECT_EQ(read_file(file("job_01.png")), "older picture");
    EXPECT_EQ(read_file(file("job_01.eps")), "older page");
    EXPECT_TRUE(holds(log(), "Export not written: " + file("job_01.png"))) << log();
    EXPECT_TRUE(holds(log(), "Export not written: " + file("job_01.eps"))) << log();
    // Without the obstacles both are written whole.
    std::filesystem::remove(file("job_01.png.part"));
    std::filesystem::remove(file("job_01.eps.part"));
    ASSERT_EQ(run(script), 0) << log();
    EXPECT_EQ(read_file(file("job_01.png")).substr(1, 3), "PNG");
    EXPECT_EQ(read_file(file("job_01.eps")).rfind("%!PS", 0), 0u);
    EXPECT_FALSE(exists("job_01.png.part"));
    EXPECT_FALSE(exists("job_01.eps.part"));
}

// A picture whose disk fills while it is written (its temporary name leads to a full device)
// fails the run as any export not written does: exit 1, the file named in the log, the older
// picture kept. The checked build's run must end the same way, with nothing left allocated.
TEST_F(ExportReadBack, APictureOnAFullDiskFailsTheRun) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no full device here";
    std::string script = linear_problem(2);
    script.replace(script.find("PLOTS\n"), 6,
                   "PLOTS\n  CONTOUR(u) PNG(200)\n  CONTOUR(u) PPM(200)\n");
    for (const char *name : {"job_01.png", "job_02.ppm"}) {
        write_file(file(name), "older picture");
        std::filesystem::create_symlink("/dev/full", file(std::string(name) + ".part"));
    }
    EXPECT_EQ(run(script), 1) << log();
    for (const char *name : {"job_01.png", "job_02.ppm"}) {
        // A temporary name moved over the picture would make it the full device.
        ASSERT_FALSE(std::filesystem::is_symlink(file(name))) << name;
        EXPECT_EQ(read_file(file(name)), "older picture") << name;
        EXPECT_TRUE(holds(log(), "Export not written: " + file(name))) << log();
        EXPECT_FALSE(std::filesystem::is_symlink(file(std::string(name) + ".part"))) << name;
    }
}

// ---- eigenvalue runs
// ------------------------------------------------------------------------------

// Every mode's copy of an export carries its statement's number and the mode; the summary page
// of the eigenvalues is named by its place among the plots; the run log holds no developer
// notes.
TEST_F(ExportReadBack, EigenvalueExportsAreNamedByStatementAndMode) {
    const std::string script =
        "TITLE 'Modes'\nSELECT\n  MODES = 2\nVARIABLES\n  u\nEQUATIONS\n"
        "  div(grad(u)) + lambda * u = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
        "    VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
        "  CONTOUR(u)\n  VTK(u)\n  TABLE(u)\n  SUMMARY PRINT\n    REPORT(lambda) AS 'lambda'\n"
        "END\n";
    ASSERT_EQ(run(script), 0) << log();
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(home.path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string &n : names)
        listed += n + " ";
    for (const char *name :
         {"job_01_1.vtk", "job_01_2.vtk", "job_02_1.tbl", "job_02_2.tbl", "job.p02"})
        EXPECT_TRUE(exists(name)) << name << " in " << listed;
    EXPECT_FALSE(holds(log(), "DUMP PLOT")) << log();
    EXPECT_NEAR(reported(read_file(file("job.p02")), "lambda"), 2 * M_PI * M_PI, 0.05);
}

// A staged eigenvalue run on one grid writes the modes of every stage into one netCDF file,
// named by its first stage as every export of a staged run is named by its stage: its records
// count the modes again in each stage (Mode 1, 2, 1, 2), and each says its stage. The file was
// named without the stage, and nothing in it told the first stage's modes from the second's.
// With c = 4 in the second stage the plate's eigenvalues are four times the first's.
TEST_F(ExportReadBack, AStagedModalFileSaysTheStageOfEachRecord) {
    if (!readertest::have_ncdump()) return;
    const std::string script =
        "TITLE 'Staged modes'\nSELECT\n  MODES = 2\n  STAGES = 2\nVARIABLES\n  u\n"
        "DEFINITIONS\n  c = STAGED(1, 4)\nEQUATIONS\n  div(c*grad(u)) + lambda * u = 0\n"
        "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n  CDF(u) POINTS = (5, 5)\n"
        "  TABLE(u) POINTS = (5, 5)\nEND\n";
    ASSERT_EQ(run(script), 0) << log();
    std::vector<std::string> sets;
    for (const auto &entry : std::filesystem::directory_iterator(home.path))
        if (entry.path().extension() == ".cdf") sets.push_back(entry.path().filename().string());
    ASSERT_EQ(sets, std::vector<std::string>{"job_01_1.cdf"});
    for (const char *table :
         {"job_02_1_1.tbl", "job_02_1_2.tbl", "job_02_2_1.tbl", "job_02_2_2.tbl"})
        EXPECT_TRUE(exists(table)) << table;
    const readertest::command_output dump = readertest::run("ncdump " + file("job_01_1.cdf"));
    ASSERT_EQ(dump.status, 0) << dump.text;
    EXPECT_EQ(cdf_values(dump.text, "Mode"), (std::vector<double>{1, 2, 1, 2})) << dump.text;
    EXPECT_EQ(cdf_values(dump.text, "Stage"), (std::vector<double>{1, 1, 2, 2})) << dump.text;
    // The first mode has one shape in both stages: each stage's first record holds it,
    // whatever the scale and sign its solution gave it.
    const std::vector<double> u = cdf_values(dump.text, "u");
    ASSERT_EQ(u.size(), 4 * 25u) << dump.text;
    const auto shape = [&](size_t record) {
        std::vector<double> values(u.begin() + long(record * 25),
                                   u.begin() + long(record * 25 + 25));
        double top = 0;
        for (double v : values)
            top = std::max(top, std::fabs(v));
        for (double &v : values)
            v = std::fabs(v) / top;
        return values;
    };
    const std::vector<double> first = shape(0), second = shape(2);
    for (size_t k = 0; k < first.size(); ++k)
        EXPECT_NEAR(second[k], first[k], 0.02) << k;
}

// ---- netCDF of a run stopped from outside
// ----------------------------------------------------------

// A long time run exports a netCDF record every cycle; killed midway, it leaves a file that
// ncdump reads, holding every record it had completed, the times in order and every value
// of u within its range.
TEST_F(ExportReadBack, AKilledRunLeavesAValidNetcdfFile) {
    if (!readertest::have_ncdump()) return;
    const std::string script =
        "TITLE 'Long decay'\nSELECT ngrid = 4\nVARIABLES\n  u\nINITIAL VALUES\n  u = x*y\n"
        "EQUATIONS\n  dt(u) = 0.01*div(grad(u)) + cos(t)\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
        "    NATURAL(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
        "TIME 0 TO 1e5\nPLOTS\n  FOR cycle = 1\n    CDF(u)\nEND\n";
    write_file(file("job.pde"), script);
    run_test::launch quiet;
    quiet.errors = "/dev/null";
    const pid_t pid = run_test::start_program(home.path, {"-S", "job.pde"}, quiet);
    ASSERT_GT(pid, 0);
    // Waits until the file under its own name holds a few records, then kills the run.
    const std::string path = file("job_01.cdf");
    int records = 0;
    for (int i = 0; i < 6000 && records < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string header = readertest::run("ncdump -h '" + path + "' 2>/dev/null").text;
        const size_t at = header.find("currently");
        if (at != std::string::npos)
            records = std::atoi(header.c_str() + header.rfind('(', at) + 1);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_GE(records, 4) << log();
    const readertest::command_output dump = readertest::run("ncdump '" + path + "'");
    ASSERT_EQ(dump.status, 0) << dump.text.substr(0, 400);
    const size_t at = dump.text.find("currently");
    ASSERT_NE(at, std::string::npos) << dump.text.substr(0, 400);
    const int held = std::atoi(dump.text.c_str() + dump.text.rfind('(', at) + 1);
    EXPECT_GE(held, records);
    // The times (the record variable, named after the time): one per record, increasing.
    const size_t unlimited = dump.text.find(" = UNLIMITED");
    ASSERT_NE(unlimited, std::string::npos) << dump.text.substr(0, 400);
    const size_t name_at = dump.text.rfind('\t', unlimited) + 1;
    const std::string time_name = dump.text.substr(name_at, unlimited - name_at);
    const size_t times = dump.text.find("\n " + time_name + " = ");
    ASSERT_NE(times, std::string::npos) << dump.text.substr(0, 800);
    const size_t first = times + 4 + time_name.size();
    std::string list = dump.text.substr(first, dump.text.find(';', times) - first);
    std::replace(list.begin(), list.end(), ',', ' ');
    const std::vector<double> t = numbers_of(list);
    ASSERT_EQ(t.size(), size_t(held)) << list;
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_GT(t[i], t[i - 1]);
    std::string values = dump.text.substr(dump.text.find("\n u =") + 5);
    values = values.substr(0, values.find(';'));
    std::replace(values.begin(), values.end(), ',', ' ');
    const std::vector<double> u = numbers_of(values);
    EXPECT_GT(u.size(), size_t(held) * 4);
    // u = x y + sin t as far as diffusion leaves it: no missing or stray values.
    for (double v : u)
        EXPECT_TRUE(v >= -1 - 1e-6 && v <= 2 + 1e-6) << v;
}

// ---- netCDF records of runs whose grid changes ------------------------------------------------

// The values of one expression on a regular grid, as one netCDF record or one TABLE export
// holds them: the record's coordinate (time, stage or mode), the axes, and u at (x_i, y_j) in
// u[i * y.size() + j].
struct sampled_grid {
    double key = 0;
    std::vector<double> x, y, u;
};

// A TABLE export of a 2D grid: its coordinate from the header (" Time", " Stage" or " Mode"),
// its axis blocks and its rows over x, one per y.
sampled_grid table_grid(const std::string &text) {
    sampled_grid g;
    const size_t end = text.find("\n}\n");
    const std::string header = text.substr(0, end);
    for (const char *label : {"\n Time ", "\n Stage ", "\n Mode "})
        if (const size_t at = header.find(label); at != std::string::npos)
            g.key = std::strtod(header.c_str() + at + std::strlen(label), nullptr);
    std::istringstream in(text.substr(end + 3));
    std::string word;
    size_t n = 0;
    in >> word >> n;
    g.x.resize(n);
    for (double &v : g.x)
        in >> v;
    in >> word >> n;
    g.y.resize(n);
    for (double &v : g.y)
        in >> v;
    while (in >> word && word != "}") {
    }
    std::vector<double> rows(g.x.size() * g.y.size());
    for (double &v : rows)
        in >> v;
    g.u.resize(rows.size());
    for (size_t j = 0; j < g.y.size(); ++j)
        for (size_t i = 0; i < g.x.size(); ++i)
            g.u[i * g.y.size() + j] = rows[j * g.x.size() + i];
    return g;
}

// Every record of a netCDF file of u over X and Y, with the record variable's value as key.
std::vector<sampled_grid> cdf_grids(const std::string &dump) {
    const size_t unlimited = dump.find(" = UNLIMITED");
    if (unlimited == std::string::npos) return {};
    const size_t name_at = dump.rfind('\t', unlimited) + 1;
    const std::vector<double> keys = cdf_values(dump, dump.substr(name_at, unlimited - name_at));
    const std::vector<double> x = cdf_values(dump, "X"), y = cdf_values(dump, "Y");
    const std::vector<double> u = cdf_values(dump, "u");
    const size_t slab = x.size() * y.size();
    std::vector<sampled_grid> grids;
    for (size_t r = 0; r < keys.size() && (r + 1) * slab <= u.size(); ++r)
        grids.push_back(
            {keys[r], x, y,
             std::vector<double>(u.begin() + long(r * slab), u.begin() + long((r + 1) * slab))});
    return grids;
}

// Whether two lists agree to within `tolerance`.
bool agree(const std::vector<double> &a, const std::vector<double> &b, double tolerance) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(std::fabs(a[i] - b[i]) <= tolerance)) return false;
    return true;
}

double largest(const std::vector<double> &values) {
    double top = 0;
    for (double v : values)
        top = std::max(top, std::fabs(v));
    return top;
}

// A run with a netCDF and a TABLE export of u on the same grid, and the netCDF files it must
// leave.
struct changing_grid_case {
    const char *name;
    std::string script;
    const char *cdf;                // the netCDF record's file name before any suffix
    const char *table;              // the TABLE record's
    std::vector<std::string> files; // every netCDF file the run leaves
};

// u = unit (x^2/2 + t) + offset in the unit square, exported at t = 0, 0.5 and 1 on the
// window 0 <= x <= w, which grows with t.
std::string growing_window(bool cdf_first, const std::string &offset, const std::string &unit) {
    const std::string exact = unit + "*(x^2/2 + t) + " + offset;
    const std::string cdf = "  CDF(u) ZOOM(0, 0, w, 1) POINTS = (3, 2)\n";
    const std::string table = "  TABLE(u) ZOOM(0, 0, w, 1) POINTS = (3, 2)\n";
    return "TITLE 'Growing window'\nVARIABLES\n  u\nDEFINITIONS\n  w = 0.5 + t/2\n"
           "INITIAL VALUES\n  u = " +
           exact +
           "\nEQUATIONS\n  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
           "    START(0, 0)\n    VALUE(u) = " +
           exact +
           "\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nTIME 0 TO 1\n"
           "PLOTS\n  FOR t = 0 BY 0.5 TO 1\n" +
           (cdf_first ? cdf + table : table + cdf) + "END\n";
}

// Runs whose netCDF grid changes between records, each with a TABLE of the same window: every
// TABLE export has a netCDF record of the same time, stage or mode, on the same axes, with the
// same values (to the file's float precision), and no netCDF record is without its TABLE. A
// record whose axes differ from its file's starts a file of its own, named by its stage or by
// its export's count; stages on one grid add their records to one file, named by the stage
// that began it (a staged run's first file was named without its stage, unlike its other
// exports).
TEST_F(ExportReadBack, EveryNetcdfRecordStandsOnTheAxesItsFileDeclares) {
    if (!readertest::have_ncdump()) return;
    const std::string bar =
        "TITLE 'Staged bar'\nSELECT\n  STAGES = 3\nVARIABLES\n  u\nDEFINITIONS\n"
        "  Lb = STAGED(1, 2, 4)\nEQUATIONS\n  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0)\n    NATURAL(u) = 0 LINE TO (Lb, 0)\n    VALUE(u) = 1 LINE TO (Lb, 1)\n"
        "    NATURAL(u) = 0 LINE TO (0, 1)\n    VALUE(u) = 0 LINE TO CLOSE\nPLOTS\n"
        "  CDF(u) POINTS = (3, 2)\n  TABLE(u) POINTS = (3, 2)\nEND\n";
    const std::string window =
        "TITLE 'Staged window'\nSELECT\n  STAGES = 3\nVARIABLES\n  u\nDEFINITIONS\n"
        "  w = STAGED(0.25, 0.5, 1)\nEQUATIONS\n  div(grad(u)) = 2\nBOUNDARIES\n  REGION 1\n"
        "    START(0, 0)\n    VALUE(u) = x^2/2 + y^2/2\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
        "  CDF(u) ZOOM(0, 0, w, 1) POINTS = (3, 2)\n  TABLE(u) ZOOM(0, 0, w, 1) POINTS = (3, 2)\n"
        "END\n";
    const std::string plate =
        "TITLE 'Staged plate'\nSELECT\n  MODES = 2\n  STAGES = 2\nVARIABLES\n  u\n"
        "DEFINITIONS\n  Lp = STAGED(1, 2)\nEQUATIONS\n  div(grad(u)) + lambda*u = 0\n"
        "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
        "    LINE TO (Lp, 0) TO (Lp, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
        "  CDF(u) POINTS = (5, 3)\n  TABLE(u) POINTS = (5, 3)\nEND\n";
    // Each stage parses the script again, on the same square.
    const std::string regridded =
        "TITLE 'Stages parsed again'\nSELECT\n  STAGES = 3\n  STAGEGRID\nVARIABLES\n  u\n"
        "DEFINITIONS\n  k = STAGED(1, 2, 4)\nEQUATIONS\n  div(k*grad(u)) + 4 = 0\nBOUNDARIES\n"
        "  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
        "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n"
        "  CDF(u) POINTS = (3, 3)\n  TABLE(u) POINTS = (3, 3)\nEND\n";
    const std::vector<changing_grid_case> cases = {
        {"a staged bar", bar, "job_01", "job_02", {"job_01_1.cdf", "job_01_2.cdf", "job_01_3.cdf"}},
        {"a staged window",
         window,
         "job_01",
         "job_02",
         {"job_01_1.cdf", "job_01_2.cdf", "job_01_3.cdf"}},
        {"a growing window after its TABLE",
         growing_window(false, "0", "1"),
         "job_02",
         "job_01",
         {"job_02.cdf", "job_02_2.cdf", "job_02_3.cdf"}},
        {"a growing window before its TABLE",
         growing_window(true, "0", "1"),
         "job_01",
         "job_02",
         {"job_01.cdf", "job_01_2.cdf", "job_01_3.cdf"}},
        {"a growing window in millions with a constant of 300",
         growing_window(true, "300", "1e6"),
         "job_01",
         "job_02",
         {"job_01.cdf", "job_01_2.cdf", "job_01_3.cdf"}},
        {"the modes of a staged plate",
         plate,
         "job_01",
         "job_02",
         {"job_01_1.cdf", "job_01_2.cdf"}},
        {"stages parsed again on one grid", regridded, "job_01", "job_02", {"job_01_1.cdf"}},
    };
    for (const changing_grid_case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &entry : std::filesystem::directory_iterator(home.path))
            std::filesystem::remove_all(entry.path());
        ASSERT_EQ(run(c.script), 0) << log();
        std::vector<std::string> files;
        std::vector<sampled_grid> tables, records;
        for (const auto &entry : std::filesystem::directory_iterator(home.path)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(c.table, 0) == 0 && entry.path().extension() == ".tbl")
                tables.push_back(table_grid(read_file(entry.path().string())));
            if (name.rfind(c.cdf, 0) != 0 || entry.path().extension() != ".cdf") continue;
            files.push_back(name);
            const readertest::command_output dump =
                readertest::run("ncdump '" + entry.path().string() + "'");
            ASSERT_EQ(dump.status, 0) << name;
            for (const sampled_grid &g : cdf_grids(dump.text))
                records.push_back(g);
        }
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(records.size(), tables.size());
        for (const sampled_grid &table : tables) {
            const double axes = 1e-6 * std::max(largest(table.x), largest(table.y));
            const double values = 1e-6 * largest(table.u);
            const auto same = [&](const sampled_grid &record) {
                return std::fabs(record.key - table.key) <= 1e-6 * std::fabs(table.key) &&
                       agree(record.x, table.x, axes) && agree(record.y, table.y, axes);
            };
            const auto found = std::find_if(records.begin(), records.end(), same);
            if (found == records.end()) {
                ADD_FAILURE() << "no netCDF record at " << table.key << " on X " << table.x.front()
                              << " .. " << table.x.back();
                continue;
            }
            EXPECT_TRUE(agree(found->u, table.u, values))
                << "the record at " << table.key << " on X " << table.x.front() << " .. "
                << table.x.back() << " holds other values than its TABLE";
        }
    }
}

} // namespace
