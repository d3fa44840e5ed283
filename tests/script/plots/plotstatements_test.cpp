/*
 * Reads short scripts with plot statements and checks the records they leave. A statement makes
 * plot records, which point through mesh_index to a plot mesh that others may share, while the
 * section lists and plot times refer to plots by number. Most tests use plots_of, which takes
 * declarations and output section as two texts; parse takes a whole script, and extruded prepares
 * a 3D domain first. Numbering starts at 1 again with each read, so plot and mesh are fetched anew
 * after it. Failure tables expect the message followed by @line:column.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/plots/plotfixture.h"

namespace {

using namespace plottest;
using strings = std::vector<std::string>;

// Variables are numbered by component: u is 1, v 2, z 3 and 4, w 5 and 6, a 7 to 9. The expected
// forms below contain these numbers, so a variable put in front would shift them.
const char *const fields = "VARIABLES u v z = COMPLEX(zr, zi) w = VECTOR(wx, wy) a = ARRAY[3]\n"
                           "DEFINITIONS k = 2  m = MATRIX((1, 2), (3, 4))  arr = ARRAY(1, 2, 3)";

class statements : public plots {};

// Every head: its kind, sample count and flags, its functions and captions.
TEST_F(statements, HeadsMakeTheirRecordsAndCaptions) {
    struct head {
        const char *statement;
        int32_t kind;
        int32_t points;
        uint8_t sampled;
        uint8_t paint;
        strings functions;
        // Captions are cut from the source text: the outer blanks in the brackets of the second
        // row go and its tab becomes a blank, while TO (1, 1 ) keeps its inner blank.
        strings labels;
        // CONTOUR rows expect one caption for the whole argument list, ELEVATION and TABLE rows
        // one per function. Arguments with parts are split there: z gives Re(z) and Im(z), w gives
        // X(w) and Y(w), a gives 1(a) to 3(a).
        strings function_labels;
    } cases[] = {
        {"CONTOUR(u)", contourplot, 51, 1, 0, {"varble[1]:U"}, {"u"}, {"u"}},
        {"CONTOUR( u +\tv )",
         contourplot,
         51,
         1,
         0,
         {"addop(varble[1]:U,varble[2]:V)"},
         {"u + v"},
         {"u + v"}},
        {"CONTOUR(z)",
         contourplot,
         51,
         1,
         0,
         {"realpart(complexval(varble[3]:ZR,varble[4]:ZI))",
          "imagpart(complexval(varble[3]:ZR,varble[4]:ZI))"},
         {"z"},
         {"z"}},
        {"CONTOUR(w)",
         contourplot,
         51,
         1,
         0,
         {"vxcomp(vector(varble[5]:WX,varble[6]:WY,_))",
          "vycomp(vector(varble[5]:WX,varble[6]:WY,_))"},
         {"w"},
         {"w"}},
        {"CONTOUR(u, v*k)",
         contourplot,
         51,
         1,
         0,
         {"varble[1]:U", "mulop(varble[2]:V,param[1]:K)"},
         {"u, v*k"},
         {"u, v*k"}},
        {"SURFACE(u)", surfaceplot, 51, 1, 0, {"varble[1]:U"}, {"u"}, {"u"}},
        {"GRID(x + u, y)",
         gridplot,
         0,
         0,
         1,
         {"addop(xcoord[1]:X,varble[1]:U)", "ycoord[2]:Y"},
         {"x + u, y"},
         {"x + u, y"}},
        {"VECTOR(u, v)",
         vectorplot,
         51,
         1,
         0,
         {"vector(varble[1]:U,varble[2]:V)"},
         {"u, v"},
         {"u, v"}},
        {"VECTOR(w)", vectorplot, 51, 1, 0, {"vector(varble[5]:WX,varble[6]:WY,_)"}, {"w"}, {"w"}},
        {"SUMMARY", summaryplot, 0, 0, 0, {}, {"SUMMARY"}, {}},
        {"SUMMARY('totals')", summaryplot, 0, 0, 0, {}, {"totals"}, {}},
        {"MODE_SUMMARY", modesummaryplot, 0, 0, 0, {}, {"SUMMARY"}, {}},
        {"MODE_SUMMARY('by mode')", modesummaryplot, 0, 0, 0, {}, {"by mode"}, {}},
        {"ELEVATION(u, v) FROM (0,0) TO (1,1)",
         lineout,
         401,
         1,
         0,
         {"varble[1]:U", "varble[2]:V"},
         {"u", "FROM (0,0)", "TO (1,1)"},
         {"u", "v"}},
        {"ELEVATION(z) FROM (0,0) TO (1, 1 )",
         lineout,
         401,
         1,
         0,
         {"realpart(complexval(varble[3]:ZR,varble[4]:ZI))",
          "imagpart(complexval(varble[3]:ZR,varble[4]:ZI))"},
         {"z", "FROM (0,0)", "TO (1, 1 )"},
         {"Re(z)", "Im(z)"}},
        {"ELEVATION(w) FROM (0,0) TO (1,0)",
         lineout,
         401,
         1,
         0,
         {"vxcomp(vector(varble[5]:WX,varble[6]:WY,_))",
          "vycomp(vector(varble[5]:WX,varble[6]:WY,_))"},
         {"w", "FROM (0,0)", "TO (1,0)"},
         {"X(w)", "Y(w)"}},
        {"ELEVATION(a) FROM (0,0) TO (1,0)",
         lineout,
         401,
         1,
         0,
         {"varble[7]:A_1", "varble[8]:A_2", "varble[9]:A_3"},
         {"a", "FROM (0,0)", "TO (1,0)"},
         {"1(a)", "2(a)", "3(a)"}},
        {"TABLE(u, z)",
         tblexport,
         51,
         0,
         0,
         {"varble[1]:U", "realpart(complexval(varble[3]:ZR,varble[4]:ZI))",
          "imagpart(complexval(varble[3]:ZR,varble[4]:ZI))"},
         {"u"},
         {"u", "Re(z)", "Im(z)"}},
    };
    for (const head &c : cases) {
        SCOPED_TRACE(c.statement);
        plots_of(fields, std::string("PLOTS ") + c.statement);
        ASSERT_EQ(plot_count(), 1);
        plotrec &p = plot(1);
        EXPECT_EQ(p.kind, c.kind);
        EXPECT_EQ(p.record_index, 1);
        EXPECT_EQ(p.paint, c.paint);
        EXPECT_EQ(forms(p.functions), c.functions);
        EXPECT_EQ(texts(p.labels), c.labels);
        EXPECT_EQ(texts(p.function_labels), c.function_labels);
        // SUMMARY rows expect a plot mesh too, with 0 points. In an eigenvalue problem the summary
        // has mesh_index 0 instead.
        ASSERT_EQ(p.mesh_index, 1);
        EXPECT_EQ(mesh(1).points[0], c.points);
        EXPECT_EQ(mesh(1).sampled, c.sampled);
        EXPECT_EQ(mesh(1).vector, c.kind == vectorplot ? 1 : 0);
    }
}

// A one-dimensional GRID has a kind of its own and the fixed caption Mesh Nodes; the text of its
// expression goes to the plot mesh. The later reads show that PAINTREGIONS reaches GRID but not
// CONTOUR, that NGRID replaces the 0 points of a plain GRID, and that PAINTGRID OFF clears the
// paint flag which GRID has by default.
TEST_F(statements, GridPlotsOfEachDimension) {
    parse("COORDINATES cartesian1\nVARIABLES u\nPLOTS GRID(x + u)");
    plotrec &p = plot(1);
    EXPECT_EQ(p.kind, gridplot1);
    EXPECT_EQ(texts(p.labels), strings{"Mesh Nodes"});
    EXPECT_EQ(texts(p.function_labels), strings{"Mesh Nodes"});
    EXPECT_EQ(mesh(1).type, 9);
    EXPECT_STREQ(mesh(1).caption.text, "x + u");

    plots_of("SELECT PAINTREGIONS NGRID = 7\nVARIABLES u", "PLOTS GRID(x, y) CONTOUR(u)");
    EXPECT_EQ(plot(1).paint_regions, 1);
    EXPECT_EQ(mesh_of(plot(1)).paint_regions, 1);
    EXPECT_EQ(mesh_of(plot(1)).points[0], 7);
    EXPECT_EQ(plot(2).paint_regions, 0);
    EXPECT_EQ(mesh_of(plot(2)).paint_regions, 0);

    plots_of("SELECT PAINTGRID OFF\nVARIABLES u", "PLOTS GRID(x, y)");
    EXPECT_EQ(plot(1).paint, 0);
}

// Selectors give the starting values of a plot without qualifiers. CONTOURGRID goes to the plot
// mesh, where 31 replaces the usual 51 points. NOMINMAX clears a flag, while NOTIPS and NOTAGS set
// one.
TEST_F(statements, DefaultsComeFromTheSettings) {
    plots_of("SELECT NOTIPS PAINTED PRINTMERGE NOMINMAX NOTAGS LOGLIMIT = 9 CONTOURS = 12\n"
             "  PENWIDTH = 3 GRAY CONTOURGRID = 31 PLOTINTEGRATE OFF\nVARIABLES u",
             "PLOTS CONTOUR(u)");
    plotrec &p = plot(1);
    EXPECT_EQ(p.notips, 1);
    EXPECT_EQ(p.paint, 1);
    EXPECT_EQ(p.merge, 1);
    EXPECT_EQ(p.show_minmax, 0);
    EXPECT_EQ(p.notags, 1);
    EXPECT_EQ(p.log_limit, 9);
    EXPECT_EQ(p.contours, 12);
    EXPECT_EQ(p.penwidth, 3);
    EXPECT_EQ(p.colour_mode, colour_grey);
    EXPECT_EQ(p.integrate, 0);
    EXPECT_EQ(mesh(1).points[0], 31);

    // PLOTINTEGRATE is on unless switched off.
    plots_of("VARIABLES u", "PLOTS CONTOUR(u) ELEVATION(u) FROM (0,0) TO (1,0) VECTOR(u, u)");
    for (int32_t i : {1, 2}) {
        EXPECT_EQ(plot(i).integrate, 1) << i;
        EXPECT_EQ(plot(i).integrate_surface, 1) << i;
    }
    EXPECT_EQ(plot(3).integrate, 0);
}

// Records are numbered through all sections in statement order. Under PLOTS the exports TECPLOT
// and TRANSFER go to a list of their own, but the VTK under MONITORS stays with the monitors.
TEST_F(statements, SectionsListTheirRecords) {
    plots_of("VARIABLES u",
             "MONITORS CONTOUR(u) VTK(u)\n"
             "PLOTS CONTOUR(u) TECPLOT(u) ELEVATION(u) FROM (0,0) TO (1,0) TRANSFER(u)");
    pderec &p = record();
    ASSERT_EQ(plot_count(), 6);
    EXPECT_EQ(numbers(p.monitors), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(numbers(p.plots), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(numbers(p.exports), (std::vector<int32_t>{4, 6}));
    EXPECT_TRUE(numbers(p.histories).empty());
    // list_index is the place in the plot's own list, counted from 1: record 5 is second in plots,
    // after 3, and record 6 is second in exports, after 4.
    const int32_t list_index[] = {1, 2, 1, 1, 2, 2};
    const uint8_t monitor[] = {1, 1, 0, 0, 0, 0};
    for (int32_t i = 1; i <= 6; ++i) {
        EXPECT_EQ(plot(i).list_index, list_index[i - 1]) << i;
        EXPECT_EQ(plot(i).monitor, monitor[i - 1]) << i;
        EXPECT_EQ(plot(i).owner, &p) << i;
        EXPECT_EQ(plot(i).record_index, i) << i;
    }
    // A steady problem attaches nothing to the FOR selectors.
    plots_of("VARIABLES u", "PLOTS FOR t = 1 CONTOUR(u)");
    EXPECT_TRUE(numbers(times(1).plots).empty());
}

TEST_F(statements, TimeDependentPlotsNeedAPlotTime) {
    const char *unsteady = "VARIABLES u\nEQUATIONS u: div(grad(u)) = dt(u)\nTIME 0 TO 1";
    plots_of(unsteady, "MONITORS FOR CYCLE = 5 CONTOUR(u) PLOTS FOR t = 0.5, 1 CONTOUR(u) VTK(u)\n"
                       "  FOR t = 1 ELEVATION(u) FROM (0,0) TO (1,0)");
    // A FOR makes one plot time however many values it lists, so 0.5, 1 counts once. The
    // statements behind it attach to it until the next FOR: CONTOUR and VTK both land in times(2),
    // in separate lists.
    ASSERT_EQ(record().plot_times.count, 3);
    EXPECT_EQ(numbers(times(1).plots), (std::vector<int32_t>{1}));
    EXPECT_EQ(times(1).monitor, 1);
    EXPECT_EQ(numbers(times(2).plots), (std::vector<int32_t>{2}));
    EXPECT_EQ(numbers(times(2).exports), (std::vector<int32_t>{3}));
    EXPECT_EQ(times(2).monitor, 0);
    EXPECT_EQ(numbers(times(3).plots), (std::vector<int32_t>{4}));

    EXPECT_EQ(plot_error(unsteady, "PLOTS CONTOUR(u)"), "No Plot Time Specified @5:14");
}

// Plots of the same place share one plot mesh.
TEST_F(statements, IdenticalPlacesShareAPlotMesh) {
    // Neither the function nor the difference between CONTOUR and SURFACE makes a new plot mesh. A
    // ZOOM box, a region, a path or a cut does, if its values are new: TO (1,2) differs from TO
    // (1,1), but x = 1/2 matches x = 0.5.
    plots_of("VARIABLES u v",
             "PLOTS CONTOUR(u) CONTOUR(v) SURFACE(u) CONTOUR(u) ZOOM(0, 0, 1, 1)\n"
             "  CONTOUR(v) ZOOM(0, 0, 1, 1) CONTOUR(u) ZOOM(0, 0, 1, 2) CONTOUR(u) ON REGION 1\n"
             "  ELEVATION(u) FROM (0,0) TO (1,1) ELEVATION(v) FROM (0,0) TO (1,1)\n"
             "  ELEVATION(v) FROM (0,0) TO (1,2) CONTOUR(u) ON x = 0.5 CONTOUR(u) ON x = 1/2");
    const int32_t shared[] = {1, 1, 1, 2, 2, 3, 4, 5, 5, 6, 7, 7};
    ASSERT_EQ(plot_count(), 12);
    for (int32_t i = 1; i <= 12; ++i)
        EXPECT_EQ(plot(i).mesh_index, shared[i - 1]) << i;
    EXPECT_EQ(record().plot_bases.count, 7);
    for (int32_t i = 1; i <= 7; ++i)
        EXPECT_EQ(mesh(i).index, i);
}

// ON REGION with a number copies the region's box; with a name it does not.
TEST_F(statements, OnRegionSelectsRegions) {
    const char *two = "VARIABLES u\nBOUNDARIES\n"
                      "REGION 1 'left' START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) CLOSE\n"
                      "REGION 2 'right' START(1,0) LINE TO (3,0) TO (3,2) TO (1,2) CLOSE\n";
    parse(std::string(two) + "PLOTS CONTOUR(u) ON REGION 'right'");
    const plotbase &named = mesh(1);
    EXPECT_EQ(numbers(named.regions), (std::vector<int32_t>{2}));
    // Low bounds above high bounds: the box is still empty, as no region box was copied.
    EXPECT_EQ(named.bounds[0], 1e300);
    EXPECT_EQ(named.bounds[3], -1e300);
    EXPECT_EQ(texts(plot(1).labels), (strings{"u", "ON REGION right"}));

    parse(std::string(two) + "PLOTS CONTOUR(u) ON REGION 2 CONTOUR(u) ON REGION 'right'\n"
                             "  CONTOUR(u) ON REGIONS 1, 2 CONTOUR(u) ON REGIONS 'left', 'right'\n"
                             "  CONTOUR(u) ON 'right'");
    // Low x, y, z come first, then high x, y, z. Region 2 spans 1 to 3 in x and 0 to 2 in y; the
    // copy is wider by 0.002 on each of these sides, a thousandth of the extent of 2.
    const double box[6] = {0.998, -0.002, 0, 3.002, 2.002, 0};
    plotbase &numbered = mesh_of(plot(1));
    for (int32_t k = 0; k < 6; ++k)
        EXPECT_NEAR(numbered.bounds[k], box[k], 1e-12) << k;
    EXPECT_EQ(numbers(numbered.regions), (std::vector<int32_t>{2}));
    EXPECT_EQ(texts(plot(1).labels), (strings{"u", "ON REGION 2"}));

    // The same place by name shares the plot mesh.
    EXPECT_EQ(plot(2).mesh_index, 1);
    // Sharing the plot mesh does not merge the captions, which keep the wording of each statement.
    EXPECT_EQ(texts(plot(2).labels), (strings{"u", "ON REGION right"}));

    EXPECT_EQ(numbers(mesh_of(plot(3)).regions), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(texts(plot(3).labels), (strings{"u", "ON REGIONS 1, 2"}));
    EXPECT_EQ(numbers(mesh_of(plot(4)).regions), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(texts(plot(4).labels), (strings{"u", "ON REGIONS left, right"}));
    EXPECT_EQ(numbers(mesh_of(plot(5)).regions), (std::vector<int32_t>{2}));
    EXPECT_EQ(texts(plot(5).labels), (strings{"u", "ON right"}));
}

// A name on an ELEVATION is first a boundary path, on other plots a region.
TEST_F(statements, OnNamesPathsForElevations) {
    // The region and its boundary are both called rim, so that only the kind of plot decides which
    // is meant; cut names a path alone.
    const char *named = "VARIABLES u\nBOUNDARIES\n"
                        "REGION 'rim' START 'rim' (0,0) LINE TO (1,0) TO (1,1) TO (0,1) CLOSE\n"
                        "FEATURE START 'cut' (0,0.5) LINE TO (1,0.5)\n";
    parse(std::string(named) + "PLOTS ELEVATION(u) ON 'rim' CONTOUR(u) ON 'rim'\n"
                               "  ELEVATION(u) ON 'cut'");
    EXPECT_EQ(mesh_of(plot(1)).loop, 1);
    EXPECT_TRUE(numbers(mesh_of(plot(1)).regions).empty());
    EXPECT_EQ(texts(plot(1).labels), (strings{"u", "ON rim"}));
    EXPECT_EQ(mesh_of(plot(2)).loop, 0);
    EXPECT_EQ(numbers(mesh_of(plot(2)).regions), (std::vector<int32_t>{1}));
    EXPECT_EQ(mesh_of(plot(3)).loop, 2);

    // FROM with ON is reported in two places: behind ELEVATION, column 16, when ON came second,
    // and behind FROM, column 36, when FROM came second. Region 3 is rejected as the script has
    // one region, and 0 because numbering starts at 1. ELEVATION ON REGION 1 fails since a region
    // is not a path.
    struct failure {
        const char *statements;
        const char *error;
    } cases[] = {
        {"PLOTS ELEVATION(u) ON 'rim' ON 'cut'", "Conflicting Boundary Names @5:31"},
        {"PLOTS CONTOUR(u) ON 'nowhere'", "Unknown Name: nowhere @5:30"},
        {"PLOTS ELEVATION(u) ON REGION 1",
         "ELEVATION needs a path: FROM ... TO, a boundary or an array @5:16"},
        {"PLOTS ELEVATION(u) FROM (0,0) TO (1,1) ON REGION 'rim'",
         "FROM and ON are mutually exclusive @5:16"},
        {"PLOTS ELEVATION(u) ON REGION 1 FROM (0,0) TO (1,1)",
         "FROM and ON are mutually exclusive @5:36"},
        {"PLOTS CONTOUR(u) ON REGION 3", "Bad REGION number. @5:29"},
        {"PLOTS CONTOUR(u) ON REGION 0", "Bad REGION number. @5:29"},
        {"PLOTS CONTOUR(u) ON REGION u", "A Constant value is required @5:29"},
        {"PLOTS CONTOUR(u) ON REGION 'none'", "Unknown REGION name. @5:34"},
        {"PLOTS CONTOUR(u) ON LAYER 1", "Illegal PLOT Qualifier @5:14"},
        {"PLOTS CONTOUR(u) ON LAYER 'top'", "Illegal PLOT Qualifier @5:14"},
        {"PLOTS CONTOUR(u) ON SURFACE 2", "Bad SURFACE number. @5:30"},
        {"PLOTS CONTOUR(u) ON SURFACE 'top'", "Unknown SURFACE name. @5:34"},
        {"PLOTS CONTOUR(u) ON x*x = 1", "Planar Surface Required @5:24"},
    };
    for (const failure &c : cases)
        EXPECT_EQ(report(raised([&] { parse(std::string(named) + c.statements); })), c.error)
            << c.statements;
}

TEST_F(statements, CutPlanesAndGrids) {
    plots_of("VARIABLES u\nDEFINITIONS h = 0.25",
             "PLOTS CONTOUR(u) ON x + y = 2*h CONTOUR(u) ON GRID(x + u, y)");
    plotbase &cut = mesh_of(plot(1));
    EXPECT_EQ(cut.cut, 1);
    EXPECT_EQ(cut.auto_bounds, 0);
    // The cut is stored as left side minus right side, with 2*h already reduced to 0.5; the
    // coefficients are the factors of x, y and z. The caption keeps 2*h as written.
    EXPECT_EQ(form(cut.cut_equation), "subop(addop(xcoord[1]:X,ycoord[2]:Y),0.5)");
    EXPECT_EQ(forms(cut.cut_coeffs), (strings{"1", "1", "0"}));
    EXPECT_EQ(texts(plot(1).labels), (strings{"u", "ON x + y = 2*h"}));
    plotbase &grid = mesh_of(plot(2));
    EXPECT_EQ(form(grid.grid_x), "addop(xcoord[1]:X,varble[1]:U)");
    EXPECT_EQ(form(grid.grid_y), "ycoord[2]:Y");
    EXPECT_EQ(texts(plot(2).labels), (strings{"u", "ON GRID(x + u, y)"}));
}

// Heads and qualifiers that need an array, a matrix or a path.
TEST_F(statements, PlotFormsAndTheirErrors) {
    // An array argument takes the place of the path, so ELEVATION(arr) needs no FROM or ON.
    // CONTOUR(m, m) only has to be accepted: two matrices go together, while the pair m and u
    // below is refused.
    plots_of(fields, "PLOTS ELEVATION(arr) CONTOUR(m) CONTOUR(m, m)");
    EXPECT_EQ(plot(1).array_plot, 1);
    EXPECT_EQ(mesh_of(plot(1)).array_grid, 1);
    EXPECT_EQ(texts(plot(1).function_labels), strings{"arr"});
    EXPECT_EQ(plot(2).matrix_plot, 1);
    EXPECT_EQ(mesh_of(plot(2)).matrix, 1);

    struct failure {
        const char *statements;
        const char *error;
    } cases[] = {
        {"PLOTS CONTOUR(m, u)", "Incompatible Plot functions @4:14"},
        {"PLOTS ELEVATION(u)", "ELEVATION needs a path: FROM ... TO, a boundary or an array @4:16"},
        {"PLOTS ELEVATION(arr) VS arr VS arr", "Too Many VS Clauses @4:20"},
    };
    for (const failure &c : cases)
        EXPECT_EQ(plot_error(fields, c.statements), c.error) << c.statements;
}

// In 3D a plot of values over a plane needs the plane: a surface or a cut.
TEST_F(statements, ThreeDimensionalPlotsNeedAPlane) {
    // Starts from a new problem for each call and fills its domain before parse_here, since
    // surface and layer names are looked up during the read. Surfaces and layers are numbered from
    // 1 in the order of these names: top is surface 3, upper is layer 2.
    auto extruded = [&](const std::string &statements) {
        reader.reset();
        problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
        record().domain3.reset(new domainspec(&record()));
        for (double z : {0.0, 1.0, 2.0})
            dom().surface_trees.push(new tree(z));
        for (const char *name : {"bottom", "middle", "top"})
            dom().sheet_names.append(name);
        for (const char *name : {"lower", "upper"})
            dom().layer_names.append(name);
        parse_here(std::string("COORDINATES cartesian3\nVARIABLES u\n") + square + statements);
    };
    extruded(
        "PLOTS CONTOUR(u) ON z = 0.5 CONTOUR(u) ON SURFACE 1 CONTOUR(u) ON SURFACE 'top'\n"
        "  CONTOUR(u) ON 'middle' CONTOUR(u) ON LAYER 2 ON SURFACE 3 CONTOUR(u) ON 'upper' ON z=1\n"
        "  ELEVATION(u) FROM (0,0,0) TO (1,1,1) GRID(x, y, z) SUMMARY CONTOUR(u) ON LAYERS "
        "'lower', 2 ON z = 0");
    ASSERT_EQ(plot_count(), 10);
    EXPECT_EQ(mesh_of(plot(1)).cut, 1);
    EXPECT_EQ(mesh_of(plot(2)).surface, 1);
    // Given by number, the surface leaves this coefficient at 0; given by name, as in plot 3, it
    // is 1 and the flat axes run along x and y.
    EXPECT_EQ(mesh_of(plot(2)).flat_coeffs[2], 0);
    EXPECT_EQ(texts(plot(2).labels), (strings{"u", "ON SURFACE 1"}));
    const plotbase &top = mesh_of(plot(3));
    EXPECT_EQ(top.surface, 3);
    const double flat[4] = {0, 0, 1, 0};
    for (int32_t k = 0; k < 4; ++k)
        EXPECT_EQ(top.flat_coeffs[k], flat[k]);
    EXPECT_EQ(top.flat_axes[0][0], 1);
    EXPECT_EQ(top.flat_axes[1][1], 1);
    EXPECT_EQ(texts(plot(3).labels), (strings{"u", "ON SURFACE top"}));
    // A bare name can be a surface or a layer: middle is surface 2, upper in plot 6 is layer 2. A
    // layer alone gives no plane, so plots 5, 6 and 10 also name a surface or a cut.
    EXPECT_EQ(mesh_of(plot(4)).surface, 2);
    EXPECT_EQ(numbers(mesh_of(plot(5)).layers), (std::vector<int32_t>{2}));
    EXPECT_EQ(texts(plot(5).labels), (strings{"u", "ON LAYER 2", "ON SURFACE 3"}));
    EXPECT_EQ(numbers(mesh_of(plot(6)).layers), (std::vector<int32_t>{2}));
    EXPECT_EQ(numbers(mesh_of(plot(10)).layers), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(texts(plot(10).labels), (strings{"u", "ON LAYERS lower, 2", "ON z = 0"}));

    struct failure {
        const char *statements;
        const char *error;
    } cases[] = {
        {"PLOTS CONTOUR(u)", "2D Localization Required @4:14"},
        {"PLOTS VECTOR(u, u) ON LAYER 1", "2D Localization Required @4:13"},
        {"PLOTS CONTOUR(u) ON LAYER 2 ON LAYER 3", "Bad LAYER number. @4:39"},
        {"PLOTS CONTOUR(u) ON LAYER 'none'", "Unknown LAYER name. @4:33"},
        {"PLOTS CONTOUR(u) ON SURFACE 4", "Bad SURFACE number. @4:30"},
        {"PLOTS CONTOUR(u) ON 'nothing'", "Unknown Name: nothing @4:30"},
        {"PLOTS CONTOUR(u) ON SURFACE 2 FROM (0,0,0) TO (1,1,1)",
         "FROM and ON are mutually exclusive @4:35"},
    };
    for (const failure &c : cases)
        EXPECT_EQ(report(raised([&] { extruded(c.statements); })), c.error) << c.statements;
}

// An eigenvalue problem draws each plot once per mode and keeps its SUMMARY apart.
TEST_F(statements, EigenvalueProblemsCopyPlotsPerMode) {
    plots_of("SELECT MODES = 3\nVARIABLES u",
             "PLOTS CONTOUR(u) ON REGION 1 LOG SUMMARY REPORT lambda MODE_SUMMARY VTK(u)");
    pderec &p = record();
    // Three modes times CONTOUR, MODE_SUMMARY and VTK give nine records, numbered 1 to 3, 4 to 6
    // and 7 to 9. SUMMARY is not among them.
    ASSERT_EQ(plot_count(), 9);
    for (int32_t i = 1; i <= 3; ++i) {
        plotrec &copy = plot(i);
        EXPECT_EQ(copy.kind, contourplot) << i;
        EXPECT_EQ(copy.mode, i) << i;
        EXPECT_EQ(copy.first_mode_record, i == 1 ? nullptr : &plot(1)) << i;
        // The copies keep the first one's record_index, so here it is not the position in the plot
        // list.
        EXPECT_EQ(copy.record_index, 1) << i;
        EXPECT_EQ(copy.list_index, 1) << i;
        EXPECT_EQ(copy.mesh_index, 1) << i;
        EXPECT_EQ(copy.log_axes, 4) << i;
        EXPECT_EQ(texts(copy.labels), (strings{"u", "ON REGION 1"})) << i;
        EXPECT_EQ(forms(copy.functions), strings{"eigvec[1]:U"}) << i;
    }
    // The forms are the same for each mode, but the copies have to hold expression nodes of their
    // own.
    EXPECT_NE(plot(2).functions[1], plot(1).functions[1]);
    EXPECT_EQ(numbers(p.plots), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(plot(4).kind, modesummaryplot);
    EXPECT_EQ(plot(6).mode, 3);
    EXPECT_EQ(numbers(p.exports), (std::vector<int32_t>{7, 8, 9}));

    ASSERT_NE(p.eigen_summary, nullptr);
    plotrec &summary = *p.eigen_summary;
    // The summary stands outside the plot list: it has a fixed number, belongs to no single mode
    // and has no plot mesh. REPORT lambda follows SUMMARY in the script and so lands in it.
    EXPECT_EQ(summary.record_index, 999);
    EXPECT_EQ(summary.kind, summaryplot);
    EXPECT_EQ(summary.mode, 0);
    EXPECT_EQ(summary.mesh_index, 0);
    EXPECT_EQ(texts(summary.labels), strings{"EIGENVALUES:"});
    EXPECT_EQ(texts(summary.report_labels), strings{"lambda"});
    EXPECT_EQ(record().plot_bases.count, 2);

    plots_of("SELECT MODES = 2\nVARIABLES u", "PLOTS SUMMARY('Modes') AS 'Frequencies'");
    // AS overrides the title in the brackets. With SUMMARY as the only statement the plot list
    // stays empty.
    EXPECT_EQ(texts(record().eigen_summary->labels), strings{"Frequencies"});
    EXPECT_EQ(plot_count(), 0);
}

} // namespace
