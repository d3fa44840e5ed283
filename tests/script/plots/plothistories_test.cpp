/*
 * Checks the records made by time selectors, histories, exports and reports. Each test parses a
 * short script through plots_of and then reads the plot, mesh and time records it left, or
 * compares the text and position of the error it raised. A plot record leads to its mesh by
 * mesh_index, and a time record lists the numbers of the plots drawn at its times. Every parse
 * starts from a fresh record, so a reference such as plot(1) is good only until the next script is
 * read.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/plots/plotfixture.h"

namespace {

using namespace plottest;
using strings = std::vector<std::string>;
using reals = std::vector<double>;

const char *const unsteady = "VARIABLES u v\nEQUATIONS u: div(grad(u)) = dt(u)\n"
                             "  v: div(grad(v)) = dt(v)\nTIME 0 TO 2";

class histories : public plots {
protected:
    void expect_times(int32_t record, const reals &expected) {
        const std::vector<double> got = time_list(record);
        // The loop indexes expected by the length of got, so a difference in size has to end the
        // check here.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_DOUBLE_EQ(got[i], expected[i]) << i;
    }
};

// BY ... TO counts on from the last time and ends at the last value itself.
TEST_F(histories, TimeSelectorsListTheirTimes) {
    // The steps run from the last listed time, and the end value closes the list. With 0 BY 0.3 TO
    // 1 the step 0.9 is kept before 1, but with 0.33 the step 0.99 lies so near the end that 1
    // takes its place. A step that leads away from the end adds nothing between: 0 BY -1 TO 3
    // gives 0 and 3. The latest time is the largest, not the last one written: 3 for the list 3 1
    // 2.
    struct selector {
        const char *text;
        reals times;
        double latest;
    } cases[] = {
        {"FOR TIME = 0 BY 0.25 TO 1", {0, 0.25, 0.5, 0.75, 1}, 1},
        {"FOR TIME = 0 BY 0.3 TO 1", {0, 0.3, 0.6, 0.9, 1}, 1},
        {"FOR TIME = 0 BY 0.33 TO 1", {0, 0.33, 0.66, 1}, 1},
        {"FOR t = 1, 2, 5", {1, 2, 5}, 5},
        {"FOR T 3 1 2", {3, 1, 2}, 3},
        {"FOR TIME 0.5 BY 0.5 TO 1.5, 4", {0.5, 1, 1.5, 4}, 4},
        {"FOR t = 2 BY -1 TO 0", {2, 0}, 2},
        {"FOR t = 0 BY -1 TO 3", {0, 3}, 3},
    };
    for (const selector &c : cases) {
        SCOPED_TRACE(c.text);
        plots_of(unsteady, std::string("PLOTS ") + c.text + " CONTOUR(u)");
        ASSERT_EQ(record().plot_times.count, 1);
        expect_times(1, c.times);
        EXPECT_EQ(times(1).cycle, 0);
        EXPECT_EQ(record().latest_plot_time, c.latest);
    }
    // Each FOR makes a time record, even the second, which no plot follows. A cycle count loses
    // its fraction, so 2.9 becomes 2, and a record by cycle has no times.
    plots_of(unsteady,
             "MONITORS FOR CYCLE = 10 CONTOUR(u) FOR cycle 2.9 PLOTS FOR t = 1 CONTOUR(u)");
    ASSERT_EQ(record().plot_times.count, 3);
    EXPECT_EQ(times(1).cycle, 10);
    EXPECT_EQ(times(1).monitor, 1);
    EXPECT_TRUE(time_list(1).empty());
    EXPECT_EQ(times(2).cycle, 2);
    EXPECT_EQ(times(3).monitor, 0);
    // PLOTS starts the latest plot time again.
    plots_of(unsteady, "MONITORS FOR t = 5 CONTOUR(u) PLOTS FOR t = 1 CONTOUR(u)");
    EXPECT_EQ(record().latest_plot_time, 1);

    // The column is one past the last character read. In PLOTS FOR TIME = 0 BY 0 the zero step is
    // the character at column 23, so the error stands at 24.
    struct failure {
        const char *text;
        const char *error;
    } errors[] = {
        {"FOR TIME = 0 BY 0 TO 1", "ZERO time interval @6:24"},
        {"FOR CYCLE = 10, 20", "Mixed Plot Time Forms @6:25"},
        {"FOR CYCLE = 10 BY 1 TO 20", "Mixed Plot Time Forms @6:32"},
        // FOR CYCLE = 0 lists no time for BY to count on from.
        {"FOR CYCLE = 0 BY 1 TO 20", "Mixed Plot Time Forms @6:23"},
        {"FOR tau = 1", "Illegal name @6:14"},
        {"FOR t = u", "A Constant value is required @6:16"},
        {"FOR t = 0 BY 1e-9 TO 1", "Too many plot times @6:29"},
    };
    for (const failure &c : errors)
        EXPECT_EQ(plot_error(unsteady, std::string("PLOTS ") + c.text + " CONTOUR(u)"), c.error)
            << c.text;
}

TEST_F(histories, HistoriesRecordTheirCurves) {
    // The points of the first history come from two AT clauses, with and without commas between
    // them, and gather into one list in script order.
    plots_of(unsteady, "HISTORIES HISTORY(u, v) AT (0.5, 0.5) (1,1), (0, 0) AT (1, 0)\n"
                       "  WINDOW = 0.5 AS 'probe' PRINT\n"
                       "  HISTORY(u) WINDOW (1, 2) VS u*u REPORT u");
    pderec &p = record();
    // No FOR anywhere: the histories are drawn at the end time.
    ASSERT_EQ(p.plot_times.count, 1);
    expect_times(1, {2});
    EXPECT_EQ(numbers(times(1).plots), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(numbers(p.histories), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(numbers(p.plots), (std::vector<int32_t>{1, 2}));

    plotrec &h = plot(1);
    EXPECT_EQ(h.kind, historyplot);
    EXPECT_EQ(forms(h.functions), (strings{"varble[1]:U", "varble[2]:V"}));
    EXPECT_EQ(texts(h.labels), strings{"probe"});
    EXPECT_EQ(texts(h.function_labels), (strings{"u", "v"}));
    // A point given by two coordinates gets 0 as its third.
    EXPECT_EQ(forms(h.at_points), (strings{"pointval(0.5,0.5,0)", "pointval(1,1,0)",
                                           "pointval(0,0,0)", "pointval(1,0,0)"}));
    EXPECT_EQ(numbers(h.at_numbers), (std::vector<int32_t>{0, 0, 0, 0}));
    EXPECT_EQ(h.window_width, 0.5);
    EXPECT_EQ(h.print, 1);
    EXPECT_EQ(h.mode_select, 0);
    // One row for each function and one curve in it for each point: two functions at four points
    // give 2 by 4. The samples have the same shape.
    ASSERT_EQ(h.history_values.count(), 2);
    EXPECT_EQ(h.history_values[1].count(), 4);
    ASSERT_EQ(h.history_samples.count(), 2);
    EXPECT_EQ(h.history_samples[2].length(), 4);
    // Both histories use the same mesh record, which is neither given points nor sampled.
    EXPECT_EQ(h.mesh_index, 1);
    EXPECT_EQ(mesh(1).points[0], 0);
    EXPECT_EQ(mesh(1).sampled, 0);

    plotrec &g = plot(2);
    // A pair in WINDOW is a range from one time to another, where the single number of the first
    // history is a width.
    EXPECT_EQ(g.window_from, 1);
    EXPECT_EQ(g.window_to, 2);
    EXPECT_EQ(g.has_versus, 1);
    EXPECT_EQ(form(g.versus), "mulop(varble[1]:U,varble[1]:U)");
    EXPECT_STREQ(g.versus_label.text, "u*u");
    EXPECT_EQ(texts(g.report_labels), strings{"u"});
    // Without points one curve per function.
    EXPECT_EQ(g.history_values.count(), 1);
    EXPECT_EQ(g.history_values[1].count(), 1);
    EXPECT_EQ(g.mesh_index, 1);

    // The HISTORY_WINDOW setting; a HISTORIES section after a FOR adds no time record.
    plots_of(std::string("SELECT HISTORY_WINDOW = 3\n") + unsteady,
             "PLOTS FOR t = 1 HISTORY(u) AT (0,0) HISTORIES HISTORY(v) AT (1,1)");
    // This history has no WINDOW of its own, so the width comes from SELECT.
    EXPECT_EQ(plot(1).window_width, 3);
    ASSERT_EQ(record().plot_times.count, 1);
    EXPECT_EQ(numbers(times(1).plots), (std::vector<int32_t>{1, 2}));
}

TEST_F(histories, NamedPointsKeepTheirNumbers) {
    // The number kept for a named point is its place among the definitions. Here a takes 1, so p
    // is 2 and q is 3; the point written out as (0,1) has 0.
    plots_of(std::string(unsteady) + "\nDEFINITIONS a = 1 p = POINT(0.25, 0.5) q = POINT(1, 1)",
             "HISTORIES HISTORY(u) AT p (0,1) AT (q)");
    EXPECT_EQ(forms(plot(1).at_points),
              (strings{"pointval(0.25,0.5,0)", "pointval(0,1,0)", "pointval(1,1,0)"}));
    EXPECT_EQ(numbers(plot(1).at_numbers), (std::vector<int32_t>{2, 0, 3}));
}

// Eigenvalue histories run over the modes: one function at its points, or every function.
TEST_F(histories, EigenvalueHistoriesRunOverTheModes) {
    // With modes there are three things to run over (modes, functions and points), but the values
    // have only two levels. One function at two points is stored as 3 modes by 2 points, with
    // mode_select 1. Two functions without points are stored as 2 functions by 3 modes, with
    // mode_select 2.
    const char *staged = "SELECT MODES = 3 STAGES = 2\nVARIABLES u v";
    plots_of(staged, "HISTORIES HISTORY(u) AT (0,0) (1,1) HISTORY(u, v)");
    plotrec &at_points = plot(1);
    EXPECT_EQ(at_points.mode_select, 1);
    EXPECT_EQ(at_points.history_values.count(), 3);
    EXPECT_EQ(at_points.history_values[3].count(), 2);
    EXPECT_EQ(at_points.history_samples[1].length(), 2);
    // A history runs over the modes itself: no copy per mode.
    ASSERT_EQ(plot_count(), 2);
    plotrec &all = plot(2);
    EXPECT_EQ(all.mode_select, 2);
    EXPECT_EQ(all.history_values.count(), 2);
    EXPECT_EQ(all.history_values[1].count(), 3);

    // Two functions, two points and three modes would need a third level, so the history is
    // refused. The position is just after the word HISTORY.
    EXPECT_EQ(plot_error(staged, "HISTORIES HISTORY(u, v) AT (0,0) (1,1)"),
              "Plot is too complex.\nEither Modes, Functions and ATs must have one or zero "
              "selections. @4:18");
    EXPECT_EQ(plot_error("VARIABLES u", "HISTORIES HISTORY(u) AT (0,0)"),
              "Problem is neither time dependent nor staged. @3:18");
    // Eleven points for each of 100000 modes would be 1100000 curves.
    EXPECT_EQ(plot_error("SELECT MODES = 100000 STAGES = 2\nVARIABLES u",
                         "HISTORIES HISTORY(u) AT (0,0) (1,1) (2,2) (3,3) (4,4) (5,5) (6,6)"
                         " (7,7) (8,8) (9,9) (10,10)"),
              "Too many history curves @4:18");
}

TEST_F(histories, ExportsMakeOneRecordEach) {
    // With PRINTMERGE OFF the merge flag shows what the format itself asks for: TECPLOT and
    // ACUMESH set it regardless, VTK here has it from its own MERGE, and the others stay at 0.
    // ACUMESH makes the same kind of record as TECPLOT and differs by its flag. The label is taken
    // from the first function alone. Of these forms, TRANSFER is shown to accept an empty list.
    struct exporter {
        const char *statement;
        int32_t kind;
        int32_t points;
        uint8_t merge;
        uint8_t acumesh;
        strings functions;
        strings labels;
    } cases[] = {
        {"CDF(u)", cdfexport, 51, 0, 0, {"varble[1]:U"}, {"u"}},
        {"TECPLOT(u, v)", tecpexport, 0, 1, 0, {"varble[1]:U", "varble[2]:V"}, {"u"}},
        {"ACUMESH(u)", tecpexport, 0, 1, 1, {"varble[1]:U"}, {"u"}},
        {"VTK(u) MERGE", vtkexport, 0, 1, 0, {"varble[1]:U"}, {"u"}},
        {"VTKLIN(v)", vtklinexport, 0, 0, 0, {"varble[2]:V"}, {"v"}},
        {"TABLE(u, v) FILE 'out.tbl'", tblexport, 51, 0, 0, {"varble[1]:U", "varble[2]:V"}, {"u"}},
        {"TRANSFER(u, v)", xferexport, 51, 0, 0, {"varble[1]:U", "varble[2]:V"}, {"u"}},
        {"TRANSFER()", xferexport, 51, 0, 0, {}, {}},
    };
    for (const exporter &c : cases) {
        SCOPED_TRACE(c.statement);
        plots_of("SELECT PRINTMERGE OFF\nVARIABLES u v", std::string("PLOTS ") + c.statement);
        ASSERT_EQ(plot_count(), 1);
        plotrec &e = plot(1);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.paint, 0);
        EXPECT_EQ(e.merge, c.merge);
        EXPECT_EQ(e.acumesh, c.acumesh);
        EXPECT_EQ(forms(e.functions), c.functions);
        EXPECT_EQ(texts(e.labels), c.labels);
        EXPECT_EQ(numbers(record().exports), std::vector<int32_t>{1});
        EXPECT_EQ(mesh(1).points[0], c.points);
        EXPECT_EQ(mesh(1).sampled, 0);
    }
    // Exports in 3D need no plane.
    reader.reset();
    // The problem is set up by hand because plots_of reads into a fresh record, which would not
    // hold the two surfaces, z = 0 and z = 1, that must be there before the script is parsed.
    problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
    record().domain3.reset(new domainspec(&record()));
    for (double z : {0.0, 1.0})
        dom().surface_trees.push(new tree(z));
    parse_here(std::string("COORDINATES cartesian3\nVARIABLES u\n") + square + "PLOTS VTK(u)");
    EXPECT_EQ(plot(1).kind, vtkexport);

    // Unlike TRANSFER, these two need a function; the error stands just after the keyword.
    EXPECT_EQ(plot_error("VARIABLES u", "PLOTS CDF()"), "Unrecognized plot control @3:10");
    EXPECT_EQ(plot_error("VARIABLES u", "PLOTS TABLE( )"), "Unrecognized plot control @3:12");
}

// A cubic basis is asked about before a TecPlot, AcuMesh or VTK export; a silent run logs it.
TEST_F(histories, CubicBasisWarnsBeforeExports) {
    const struct {
        const char *statement;
        const char *warning;
    } cases[] = {
        {"TECPLOT(u)", "Can't Generate TECPLOT Output from CUBIC basis"},
        {"ACUMESH(u)", "Can't Generate AcuMesh Output from CUBIC basis"},
        {"VTK(u)", "VTK format does not support CUBIC basis"},
        {"VTKLIN(u)", nullptr},
        {"CDF(u)", nullptr},
    };
    for (const auto &c : cases) {
        for (const char *order : {"2", "3"}) {
            reader.reset();
            problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
            // quiet has to be set before the parse, since the question comes up while the export
            // statement is being read.
            record().quiet = 1;
            parse_here(std::string("SELECT ORDER = ") + order + "\nVARIABLES u\n" + square +
                       "PLOTS " + c.statement);
            // The warning does not drop the export: the record is made for either order.
            EXPECT_EQ(plot_count(), 1) << c.statement;
            std::vector<std::string> expected;
            // Order 2 must log nothing at all, so the expected list stays empty unless the basis
            // is cubic and the format has a warning.
            if (c.warning && order[0] == '3') expected.push_back(c.warning);
            EXPECT_EQ(problem->thread.logged, expected) << c.statement << " " << order;
        }
    }
}

TEST_F(histories, ReportsCaptionTheirValues) {
    // A caption is the source text of the expression unless AS gives another. Brackets round the
    // whole expression are dropped, so (a+b) is captioned a+b, but (a) + (b) keeps its own because
    // they close before the end.
    plots_of("VARIABLES u v\nDEFINITIONS a = 1 b = 2 name = 'Label'",
             "PLOTS SUMMARY REPORT (a+b) REPORT a*b AS 'product' REPORT 'text'\n"
             "  REPORT('bracketed') REPORT name REPORT u AS name REPORT (a) + (b)\n"
             "  CONTOUR(u) REPORT a");
    plotrec &s = plot(1);
    EXPECT_EQ(texts(s.report_labels),
              (strings{"a+b", "product", "text", "bracketed", "Label", "Label", "(a) + (b)"}));
    // A report of plain text, or of a string parameter, has a caption and a null value, shown as
    // _. The values stay in step with the captions, so entry 6 is u under the caption Label.
    EXPECT_EQ(forms(s.report_values),
              (strings{"addop(param[1]:A,param[2]:B)", "mulop(param[1]:A,param[2]:B)", "_", "_",
                       "_", "varble[1]:U", "addop(param[1]:A,param[2]:B)"}));
    // A REPORT belongs to the plot statement it follows, here the contour and not the summary.
    EXPECT_EQ(texts(plot(2).report_labels), strings{"a"});
}

} // namespace
