// The plot driver: history recording and compression, the history plot's window and AT
// points, the curve integral, the status line, the value range, the monitor interval and the
// stored-plot entry.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "baselib/text/bfilio.h"
#include "baselib/text/datetime.h"
#include "expr/trees/tree.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "mesh/model/compmesh.h"
#include "plots/exporter/cdfdataset.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfixture.h"
#include "plots/records/plotdriver.h"
#include "plots/records/plotrecstate.h"

namespace {

using exporttest::export_problem;

// A history record of the problem with one expression and curves by the given layout, on the
// problem's history list.
plotrec &history(pderec &p, plotrec &r, int32_t expressions, int32_t points) {
    r.history_values.ResizeAll(expressions, points);
    p.histories.append(uint16_t(r.record_index));
    return r;
}

dvector values(std::initializer_list<double> list) {
    dvector v;
    v.create(int32_t(list.size()), int32_t(list.size()));
    int32_t i = 0;
    for (double d : list)
        v[++i] = d;
    return v;
}

// Times 1..n with the curve y = t, compressed at the limit.
void fill_history(pderec &p, plotrec &r, int32_t n) {
    for (int32_t i = 1; i <= n; ++i) {
        p.history_times.append(double(i));
        r.history_values[1][1].append(double(i));
    }
}

TEST(HistoryCompression, KeepsTheEnvelopeInBinsOfTheLimit) {
    export_problem e;
    pderec &p = e.f.pd;
    plotrec &r = history(p, e.f.record(historyplot), 1, 1);
    p.select.history_limit = 1000;
    fill_history(p, r, 1001);
    doplot::compress_history(p);
    const dvector &t = p.history_times;
    const dvector &y = r.history_values[1][1];
    ASSERT_EQ(t.length(), 401);
    ASSERT_EQ(y.length(), 401);
    EXPECT_DOUBLE_EQ(t[1], 2.0);
    EXPECT_EQ(y[1], 1);
    EXPECT_DOUBLE_EQ(t[2], 4.0);
    EXPECT_EQ(y[2], 5);
    EXPECT_EQ(t[401], 1001);
    EXPECT_EQ(y[401], 1001);
}

TEST(HistoryCompression, RunsOfTwoStayAndSmallLimitsCountAsSix) {
    export_problem e;
    pderec &p = e.f.pd;
    plotrec &r = history(p, e.f.record(historyplot), 1, 1);
    // Bin width (20 - 0) / (9 / 3 - 1) = 10: two runs of two times, copied as they are.
    p.select.history_limit = 9;
    p.history_times.assign(values({0, 10, 11, 20}));
    r.history_values[1][1].assign(values({5, 6, 7, 8}));
    doplot::compress_history(p);
    EXPECT_EQ(p.history_times.length(), 4);
    EXPECT_EQ(r.history_values[1][1][3], 7);

    // Limits below 6 would divide by zero or a negative count: they thin as 6 does, into one
    // run of all ten times.
    for (int32_t limit : {1, 2, 3, 5, 6}) {
        SCOPED_TRACE(limit);
        p.select.history_limit = limit;
        p.history_times.resize(0, -1);
        r.history_values[1][1].resize(0, -1);
        fill_history(p, r, 10);
        doplot::compress_history(p);
        ASSERT_EQ(p.history_times.length(), 2);
        EXPECT_DOUBLE_EQ(p.history_times[1], 3.25);
        EXPECT_DOUBLE_EQ(p.history_times[2], 7.75);
        EXPECT_EQ(r.history_values[1][1][1], 1);
        EXPECT_EQ(r.history_values[1][1][2], 10);
    }

    // delete_history drops the last point of the times and of every curve.
    doplot::delete_history(p);
    EXPECT_EQ(p.history_times.length(), 1);
    EXPECT_EQ(r.history_values[1][1].length(), 1);
}

TEST(CurveIntegral, ParabolasThenATrapezoid) {
    struct integral_case {
        std::initializer_list<double> x, y;
        double expected;
    };
    const integral_case cases[] = {
        {{0, 1, 2}, {0, 1, 4}, 8.0 / 3},             // exact for x^2
        {{0, 0.5, 2}, {0, 0.25, 4}, 8.0 / 3},        // also on uneven steps
        {{0, 1, 2, 3}, {0, 1, 4, 9}, 8.0 / 3 + 6.5}, // the last interval by a trapezoid
        {{0, 1}, {1, 3}, 2},
        {{2}, {7}, 0}, // a single point has no extent
        {{}, {}, 0},
    };
    for (const integral_case &c : cases)
        EXPECT_NEAR(doplot::curve_integral(values(c.x), values(c.y)), c.expected, 1e-12);
}

TEST(StatusLine, SteadyAndTimeRuns) {
    export_problem e;
    pderec &p = e.f.pd;
    recordtest::grid_mesh(e.f, 3, 3);
    p.regrids = 3;
    p.order = 2;
    p.rms_error = 0.00123;
    bstring line;
    doplot::status_string(p, line);
    EXPECT_STREQ(line.text, "heat:  Grid#3  P2  Nodes=16 Cells=18 RMS Err=0.00123");
    p.timedep = 1;
    p.cycle = 5;
    p.time = 0.25;
    p.timestep = 0.01;
    doplot::status_string(p, line);
    EXPECT_STREQ(line.text, "heat:  Cycle=5  Time=0.25  dt=0.01  P2  Nodes=16 Cells=18 RMS "
                            "Err=0.00123");
}

// A page's title beside the date and the program's name: kept whole at the page's size while
// there is room, then drawn smaller, then cut short at two thirds of the size; a narrower
// frame cuts it sooner. Whatever bytes it holds, what is kept is its beginning.
TEST(PageTitle, SmallerThenCutShortBesideTheDate) {
    const std::string words = "Heat flow through a plate with a hole ";
    std::string long_title;
    while (long_title.size() < 400)
        long_title += words;
    struct title_case {
        std::string title;
        double aspect;
        bool whole, smaller;
    };
    const double page = 4.0 / 3, grid = 1.0;
    const title_case cases[] = {
        {"Heat flow", page, true, false},
        {"", page, true, false},
        {long_title.substr(0, 60), page, true, false},
        {long_title.substr(0, 80), page, true, true},
        {long_title.substr(0, 80), grid, false, true},
        {long_title.substr(0, 120), page, false, true},
        {long_title, page, false, true},
        {std::string(120, 'W'), page, false, true},
        {"Temp\xe9rature \x01\x7f" + long_title.substr(0, 100), page, false, true},
    };
    for (const title_case &c : cases) {
        SCOPED_TRACE(c.title.substr(0, 20) + " of " + std::to_string(c.title.size()));
        bstring shown;
        const int32_t size = doplot::fitted_title(
            c.title.c_str(), {"05:34:04 12/15/26", "Tervane 6.36s"}, 40, shown, c.aspect);
        const std::string text = shown.text ? shown.text : "";
        EXPECT_EQ(size > 40, c.smaller);
        EXPECT_LE(size, 60);
        if (c.whole) {
            EXPECT_EQ(text, c.title);
            continue;
        }
        EXPECT_EQ(size, 60);
        ASSERT_GT(text.size(), 3u);
        EXPECT_EQ(text.substr(text.size() - 3), "...");
        const std::string kept = text.substr(0, text.size() - 3);
        EXPECT_EQ(c.title.rfind(kept, 0), 0u) << text;
        EXPECT_NE(kept.back(), ' ') << text;
    }
    // The narrower the frame, the less of a title it keeps.
    bstring wide, narrow;
    doplot::fitted_title(long_title.c_str(), {"05:34:04 12/15/26"}, 40, wide, page);
    doplot::fitted_title(long_title.c_str(), {"05:34:04 12/15/26"}, 40, narrow, grid);
    EXPECT_LT(std::strlen(narrow.text), std::strlen(wide.text));
}

// A contour record of x on the problem's 3 x 3 mesh.
plotrec &contour_of_x(export_problem &e) {
    plotbase &b = recordtest::place(e.f);
    plotrec &r = e.record(contourplot, {{"x", new tree(1)}});
    r.mesh_index = uint16_t(b.index);
    r.function_trees.create(1, 1);
    r.function_trees[1].push(new tree(1));
    r.contours = 5;
    r.labels.append("Contour");
    return r;
}

TEST(PlotDriver, EqualRangeValuesStopThePlot) {
    export_problem e;
    recordtest::grid_mesh(e.f, 3, 3);
    plotrec &r = contour_of_x(e);
    plot_driver driver;
    const textlocator where{meshtest::script, 12, 9};
    r.range_high = new tree(2.0, where);
    driver.do_plot(e.f.pd, r, false, true); // one value: no range error
    EXPECT_EQ(plot::state_of(r).plot_count, 1);
    r.range_low = new tree(2.0, where);
    const recordtest::raised_error error =
        recordtest::error_of([&] { driver.do_plot(e.f.pd, r, false, true); });
    EXPECT_NE(error.message.find("Zero Range Specified!"), std::string::npos) << error.message;
    EXPECT_EQ(error.line, 9);
}

TEST(PlotDriver, MonitorsWaitForTheirInterval) {
    export_problem e;
    recordtest::grid_mesh(e.f, 3, 3);
    plotrec &r = contour_of_x(e);
    nvector list;
    list.append(uint16_t(r.record_index));
    plot_driver driver;
    EXPECT_EQ(driver.show_monitors(e.f.pd, nvector(), 0), 0);
    EXPECT_FALSE(driver.monitors_shown);
    driver.last_monitor_cpu = cpu_msec(0);
    EXPECT_EQ(driver.show_monitors(e.f.pd, list, 1000000), 0);
    EXPECT_FALSE(driver.monitors_shown);
    driver.always_draw_monitors = true;
    driver.show_monitors(e.f.pd, list, 1000000);
    EXPECT_TRUE(driver.monitors_shown);
    // Without HARDMONITOR a monitor is not counted.
    EXPECT_EQ(plot::state_of(r).plot_count, 0);
}

TEST(PlotDriver, StoredEntryOfAnEigenmodeNamesItsMode) {
    export_problem e;
    recordtest::grid_mesh(e.f, 3, 3);
    pderec &p = e.f.pd;
    plotrec &r = contour_of_x(e);
    p.eigen = 1;
    p.select.modes = 3;
    r.mode = 3;
    plot::state_of(r).stored_number = 2;
    bfilio stream;
    const std::string path = e.folder.file("stored.pg6");
    ASSERT_TRUE(stream.openput(4096, path.c_str()));
    p.plot_stream = &stream;
    plot_driver driver;
    driver.do_plot(p, r, true, true);
    stream.closeput();
    p.plot_stream = nullptr;
    const std::string bytes = exporttest::read_file(path);
    // position 2, plot number, mode 3, frame 1, then the counted caption.
    const std::string head("\x02\x00\x01\x00\x03\x00\x01\x00\x0a\x00"
                           "Contour #3\x00\x00",
                           22);
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(bytes.substr(0, head.size()), head);
}

// A record of kind 8 gets the panel that says it has no drawing, without page labels, and
// still takes its place in the stored-plot stream.
TEST(PlotDriver, FlowRecordsDrawTheUnimplementedPanel) {
    export_problem e;
    recordtest::grid_mesh(e.f, 3, 3);
    pderec &p = e.f.pd;
    plotbase &b = recordtest::place(e.f);
    plotrec &r = e.record(flowplot, {{"u", new tree(1)}});
    r.mesh_index = uint16_t(b.index);
    r.labels.append("Flow");
    plot::state_of(r).stored_number = 1;
    bfilio stream;
    const std::string path = e.folder.file("stored.pg6");
    ASSERT_TRUE(stream.openput(4096, path.c_str()));
    p.plot_stream = &stream;
    plot_driver driver;
    driver.do_plot(p, r, true, true);
    stream.closeput();
    p.plot_stream = nullptr;
    const PageList &pages = *r.drawing.pages;
    EXPECT_EQ(recordtest::texts_of(pages.GridList->display_head),
              std::vector<std::string>{"UNIMPLEMENTED PLOT FORM"});
    EXPECT_TRUE(recordtest::texts_of(pages.PlotList->display_head).empty());
    EXPECT_EQ(plot::state_of(r).plot_count, 1);
    const std::string head("\x01\x00\x01\x00\x00\x00\x01\x00\x04\x00"
                           "Flow\x00\x00",
                           16);
    const std::string bytes = exporttest::read_file(path);
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(bytes.substr(0, head.size()), head);
}

// The recorder and the history plot take a named point's node from the record's point
// table: the value recorded is the one at that node, and the plot labels and prints the
// node's position, not the one the point expression gives.
TEST(HistoryPoint, NamedPointsUseTheirNodeInRecorderAndPlot) {
    export_problem e;
    pderec &p = e.f.pd;
    compmesh &m = recordtest::grid_mesh(e.f, 3, 3);
    plotbase &b = recordtest::place(e.f);
    plotrec &r = e.record(historyplot, {{"x", new tree(1)}});
    r.mesh_index = uint16_t(b.index);
    r.labels.append("probe");
    r.at_points.push(new tree(0.9, 0.9, 0.0));
    r.at_numbers.append(6); // node 6 is at (1/3, 1/3)
    history(p, r, 1, 1);
    ASSERT_NEAR(m.POS[6].x, 1.0 / 3, 1e-12);
    for (double t : {0.0, 1.0, 2.0})
        doplot::history_point(p, t);
    const dvector &curve = r.history_values[1][1];
    ASSERT_EQ(curve.length(), 3);
    for (int32_t i = 1; i <= 3; ++i)
        EXPECT_NEAR(curve[i], 1.0 / 3, 1e-9);
    valuerange range;
    r.print = 1;
    doplot::time_plot(r, p, range);
    const plotrecstate &state = plot::state_of(r);
    ASSERT_EQ(state.at_coords.length(), 1);
    EXPECT_NEAR(state.at_coords[1].x, 1.0 / 3, 1e-12);
    const std::string printed = exporttest::read_file(state.export_path.text);
    EXPECT_NE(printed.find("DATA { probe : x AT (0.333333,0.333333) }"), std::string::npos)
        << printed;
}

TEST(HistoryPlot, WindowsAndTooFewPoints) {
    export_problem e;
    pderec &p = e.f.pd;
    recordtest::grid_mesh(e.f, 3, 3);
    plotbase &b = recordtest::place(e.f);
    plotrec &r = e.record(historyplot, {{"t", new tree(1)}});
    r.mesh_index = uint16_t(b.index);
    r.integrate = 1;
    r.print = 1;
    history(p, r, 1, 1);
    plotrecstate &state = plot::state_of(r);
    // One recorded time: nothing drawn, nothing printed.
    p.history_times.append(0.0);
    r.history_values[1][1].append(0.0);
    valuerange range;
    doplot::time_plot(r, p, range);
    EXPECT_TRUE(e.folder.names().empty());
    for (double t : {1.0, 2.0, 3.0, 4.0}) {
        p.history_times.append(t);
        r.history_values[1][1].append(t);
    }
    p.time = 4;
    struct window_case {
        double width;
        double integral;
    };
    // A window wider than the run shows every point; a narrower one the last times.
    for (const window_case c : {window_case{100, 8}, window_case{2, 6}, window_case{0, 8}}) {
        SCOPED_TRACE(c.width);
        r.window_width = c.width;
        doplot::time_plot(r, p, range);
        ASSERT_EQ(state.integrals.count(), 1);
        EXPECT_NEAR(state.integrals[1][1], c.integral, 1e-12);
    }
}

} // namespace

namespace {

using recordtest::texts_of;

TEST(EigenPage, OneLinePerMode) {
    export_problem e;
    recordtest::grid_mesh(e.f, 3, 3);
    pderec &p = e.f.pd;
    p.eigen = 1;
    p.select.modes = 3;
    p.eigenvalues.assign(values({19.7392088, 49.3480220, 78.9568352}));
    plot_driver driver;
    driver.eig_list(p, false);
    ASSERT_TRUE(p.drawings[1]);
    const std::vector<std::string> lines = texts_of(p.drawings[1]->pages->PlotList->display_head);
    for (const char *line :
         {"Eigenvalues:", "Mode   1: 19.739209", "Mode   2: 49.348022", "Mode   3: 78.956835"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

// With a SUMMARY the eigenvalue page lists the reports that read no mode once, under the
// summary's title, then per mode the reports that do, with the mode current; PRINT writes
// the same lines.
TEST(EigenPage, SummaryReportsOnceAndPerMode) {
    export_problem e;
    recordtest::grid_mesh(e.f, 3, 3);
    pderec &p = e.f.pd;
    ASSERT_TRUE(p.data);
    p.eigen = 1;
    p.select.modes = 2;
    p.eigenvalues.assign(values({19.7392088, 49.3480220}));
    p.data->eigenvalues.assign(values({19.7392088, 49.3480220}));
    p.eigen_summary = std::make_unique<plotrec>();
    plotrec &summary = *p.eigen_summary;
    summary.setup(999, summaryplot, 0, &p);
    summary.labels.append("Frequencies");
    summary.print = 1;
    const std::pair<const char *, tree *> reports[] = {
        {"lambda", new tree(treeops::lambda, int16_t(0))},
        {"area", new tree(2.5)},
        {"note", nullptr},
        {"twice",
         compose(treeops::mulop, compose(2.0), tree_ptr(new tree(treeops::mode, int16_t(0))))
             .release()},
    };
    for (const auto &[label, t] : reports) {
        summary.report_labels.append(label);
        summary.report_values.push(t);
    }
    plot_driver driver;
    driver.eig_list(p, false);
    const std::vector<std::string> lines = texts_of(p.drawings[1]->pages->PlotList->display_head);
    const std::vector<std::string> page = {"Frequencies", "area=2.5", "note",
                                           "Mode   1: lambda=19.739209  twice=2  ",
                                           "Mode   2: lambda=49.348022  twice=4  "};
    ASSERT_GE(lines.size(), page.size());
    EXPECT_EQ(std::vector<std::string>(lines.end() - long(page.size()), lines.end()), page);
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "Eigenvalues:"), lines.end());
    const std::vector<std::string> files = e.folder.names();
    ASSERT_EQ(files.size(), 1u);
    const std::string printed = exporttest::read_file(e.folder.file(files[0]));
    EXPECT_NE(printed.find(" area=2.5\n note\n Mode   1: lambda=19.739209  twice=2  \n Mode   2: "
                           "lambda=49.348022  twice=4  \n"),
              std::string::npos)
        << printed;
}

// A text of the eigenvalue page with where it starts and its type size (lines per frame
// height: the larger, the smaller the type).
struct page_text {
    std::string text;
    float x = 0, y = 0;
    int32_t size = 0;
};

std::vector<page_text> page_texts(const dlblock *head) {
    std::vector<uint32_t> words;
    for (const dlblock *b = head; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    auto as_float = [](uint32_t word) {
        float f;
        memcpy(&f, &word, sizeof f);
        return f;
    };
    std::vector<page_text> out;
    page_text at;
    for (size_t i = 0; i < words.size();) {
        const uint32_t opcode = words[i] & 0xffff, count = words[i] >> 16;
        const size_t first = i + 1;
        i = first + count;
        if (i > words.size()) break;
        if (opcode == DLmove && count >= 2) {
            at.x = as_float(words[first]);
            at.y = as_float(words[first + 1]);
        } else if (opcode == DLtxfont && count >= 1) {
            at.size = int32_t((words[first] >> 16) & 0xff);
        } else if (opcode == DLprint) {
            at.text.clear();
            for (size_t k = first; k < i; ++k) {
                char bytes[4];
                memcpy(bytes, &words[k], 4);
                for (char c : bytes)
                    if (c) at.text.push_back(c);
            }
            out.push_back(at);
        }
    }
    return out;
}

// Lists of many modes and of long reports keep every value whole and inside the page: one
// text per mode in as many columns as they need, the reports of a mode wrapped under one
// another, smaller type only when nothing else fits; the titles keep the page's type. (Modes
// past the second column were drawn off the page's right edge, and long rows ran past it.)
TEST(EigenPage, EveryValueWholeInsideThePage) {
    struct page_case {
        const char *name;
        int32_t modes;
        std::vector<const char *> labels; // reports of the mode's eigenvalue; none: no SUMMARY
        int32_t columns;                  // the columns of the mode numbers
        enum { one_text, wrapped, either } per_mode;
        bool smaller_type;
    };
    const page_case cases[] = {
        {"short", 4, {"lambda"}, 1, page_case::one_text, false},
        {"many modes", 50, {}, 3, page_case::one_text, false},
        {"long reports",
         6,
         {"Length of the wave", "Frequency of the mode", "Eigenvalue of the mode",
          "Mean square of the shape"},
         1,
         page_case::wrapped,
         false},
        {"many long reports",
         20,
         {"Length of the wave", "Frequency of the mode", "Eigenvalue of the mode",
          "Mean square of the shape"},
         1,
         page_case::either,
         true},
    };
    for (const page_case &c : cases) {
        SCOPED_TRACE(c.name);
        export_problem e;
        recordtest::grid_mesh(e.f, 3, 3);
        pderec &p = e.f.pd;
        p.eigen = 1;
        p.select.modes = c.modes;
        dvector eigenvalues;
        eigenvalues.create(c.modes, c.modes);
        for (int32_t k = 1; k <= c.modes; ++k)
            eigenvalues[k] = 9.8696044 * k + 0.123456789 / k;
        p.eigenvalues.assign(eigenvalues);
        p.data->eigenvalues.assign(eigenvalues);
        if (!c.labels.empty()) {
            p.eigen_summary = std::make_unique<plotrec>();
            p.eigen_summary->setup(999, summaryplot, 0, &p);
            p.eigen_summary->labels.append("EIGENVALUES:");
            for (const char *label : c.labels) {
                p.eigen_summary->report_labels.append(label);
                p.eigen_summary->report_values.push(new tree(treeops::lambda, int16_t(0)));
            }
        }
        plot_driver driver;
        driver.eig_list(p, false);
        const std::vector<page_text> texts =
            page_texts(p.drawings[1]->pages->PlotList->display_head);
        ASSERT_GE(texts.size(), 2u);
        const char *list_title = c.labels.empty() ? "Eigenvalues:" : "EIGENVALUES:";
        const auto heading = std::find_if(texts.begin(), texts.end(),
                                          [&](const page_text &t) { return t.text == list_title; });
        ASSERT_NE(heading, texts.end());
        // The page's type: its first text's, at the top (the title, or the program's name when
        // the script has no title).
        const int32_t page_size = texts[0].size;
        EXPECT_EQ(heading->size, page_size);
        std::set<float> columns;
        std::set<std::pair<float, float>> places;
        bool smaller = false;
        for (int32_t k = 1; k <= c.modes; ++k) {
            SCOPED_TRACE(k);
            char head[32], value[32];
            snprintf(head, sizeof head, "Mode %3d: ", k);
            snprintf(value, sizeof value, "%.8g", eigenvalues[k]);
            const auto mode = std::find_if(texts.begin(), texts.end(), [&](const page_text &t) {
                return t.text.rfind(head, 0) == 0 || t.text == std::string(head, 9);
            });
            ASSERT_NE(mode, texts.end());
            columns.insert(mode->x);
            // Each of the mode's values, with its label, in one text of the mode's rows.
            std::vector<std::string> items;
            for (const char *label : c.labels)
                items.push_back(std::string(label) + "=" + value);
            if (c.labels.empty()) items.push_back(value);
            for (const std::string &item : items) {
                const auto at = std::find_if(mode, texts.end(), [&](const page_text &t) {
                    return t.text.find(item) != std::string::npos;
                });
                ASSERT_NE(at, texts.end()) << item;
                if (c.per_mode != page_case::either) {
                    EXPECT_EQ(at == mode, c.per_mode == page_case::one_text) << at->text;
                }
                EXPECT_LE(at->y, mode->y);
                EXPECT_GT(at->y, mode->y - 0.033 * double(items.size()));
            }
            // Inside the page, below the list's title and above the status line, and on a
            // row of its own.
            for (auto t = mode; t != texts.end() && (t == mode || t->text.rfind("Mode ", 0) != 0);
                 ++t) {
                EXPECT_GE(t->x, 0.05 - 1e-6) << t->text;
                EXPECT_LT(t->x, 0.9) << t->text;
                EXPECT_LT(t->y, heading->y) << t->text;
                EXPECT_GE(t->y, 0.1 - 1e-6) << t->text;
                EXPECT_TRUE(places.insert({t->x, t->y}).second) << t->text;
                EXPECT_GE(t->size, page_size);
                smaller = smaller || t->size > page_size;
            }
        }
        EXPECT_EQ(int32_t(columns.size()), c.columns);
        EXPECT_EQ(smaller, c.smaller_type);
    }
}

// Per-mode copies of an export write in turn and carry their master's count on.
TEST(PlotDriver, PerModeExportsShareTheirMastersCount) {
    export_problem e;
    recordtest::grid_mesh(e.f, 3, 3);
    pderec &p = e.f.pd;
    p.eigen = 1;
    p.select.modes = 2;
    plotrec &master = e.record(tblexport, {{"x", new tree(1)}});
    master.mode = 1;
    plotrec &copy = e.record(tblexport, {{"x", new tree(1)}});
    copy.mode = 2;
    copy.first_mode_record = &master;
    nvector list;
    list.append(uint16_t(master.record_index));
    list.append(uint16_t(copy.record_index));
    plot_driver driver;
    driver.do_exports(p, list);
    EXPECT_EQ(plot::state_of(master).plot_count, 2);
    EXPECT_EQ(plot::state_of(copy).plot_count, 2);
    EXPECT_EQ(e.folder.names().size(), 2u);
}

// Per-mode copies of a netCDF export write into their master's set; when a copy's export
// ends the set (here its record passes the format's offsets), the master no longer holds it,
// and closing the exports at the end touches no set that is gone.
TEST(PlotDriver, APerModeExportThatEndsTheSetLeavesItsMasterWithout) {
    const auto modal_cdf = [](export_problem &e, plotrec *&master, plotrec *&copy) {
        recordtest::grid_mesh(e.f, 3, 3);
        pderec &p = e.f.pd;
        p.eigen = 1;
        p.select.modes = 2;
        plotbase &base = recordtest::place(e.f);
        base.points[0] = base.points[1] = 3;
        master = &e.record(cdfexport, {{"u", new tree(1.0)}});
        copy = &e.record(cdfexport, {{"u", new tree(1.0)}});
        for (plotrec *r : {master, copy}) {
            r->list_index = 1;
            r->mesh_index = uint16_t(base.index);
        }
        master->mode = 1;
        copy->mode = 2;
        copy->first_mode_record = master;
    };
    // The end of one record's data, from a run of the same export without a limit.
    int64_t one_record = 0;
    {
        export_problem e;
        plotrec *master = nullptr, *copy = nullptr;
        modal_cdf(e, master, copy);
        nvector list;
        list.append(uint16_t(master->record_index));
        plot_driver().do_exports(e.f.pd, list);
        ASSERT_NE(plot::state_of(*master).cdf, nullptr);
        one_record = plot::state_of(*master).cdf->data_end(1);
        exporter::close_exports(e.f.pd);
    }
    export_problem e;
    plotrec *master = nullptr, *copy = nullptr;
    modal_cdf(e, master, copy);
    nvector list;
    list.append(uint16_t(master->record_index));
    list.append(uint16_t(copy->record_index));
    exporter::set_cdf_offset_limit(one_record);
    plot_driver().do_exports(e.f.pd, list);
    exporter::set_cdf_offset_limit(-1);
    EXPECT_EQ(plot::state_of(*copy).cdf, nullptr);
    EXPECT_EQ(plot::state_of(*master).cdf, nullptr);
    exporter::close_exports(e.f.pd);
}

// A summary with more report items than the page holds in its font: short labels go into
// two columns, long labels keep one column in a smaller font.
TEST(SummaryPage, ManyItemsFitByColumnsOrFont) {
    struct summary_case {
        int32_t label_length;
        bool two_columns;
    };
    for (const summary_case c : {summary_case{3, true}, summary_case{70, false}}) {
        SCOPED_TRACE(c.label_length);
        export_problem e;
        recordtest::grid_mesh(e.f, 3, 3);
        pderec &p = e.f.pd;
        plotrec &r = e.f.record(summaryplot);
        p.styles[5].textsize[0] = 20;
        r.drawing.set_style(&p.styles[5]);
        for (int32_t i = 1; i <= 40; ++i)
            r.report_labels.append(std::string(size_t(c.label_length), char('a' + i % 26)).c_str());
        doplot::summary_plot(r, p);
        // Where the texts start: the distinct x positions of the moves before them.
        std::vector<float> xs;
        std::vector<uint32_t> words;
        for (const dlblock *b = r.drawing.pages->GridList->load_head; b; b = b->next)
            words.insert(words.end(), b->words, b->words + b->windex);
        for (size_t i = 0; i < words.size();) {
            const uint32_t opcode = words[i] & 0xffff, count = words[i] >> 16;
            if (opcode == DLmove && count >= 2) {
                float x;
                memcpy(&x, &words[i + 1], 4);
                if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(x);
            }
            i += 1 + count;
        }
        EXPECT_EQ(xs.size(), c.two_columns ? 2u : 1u);
    }
}

} // namespace
