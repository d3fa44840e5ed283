// Elevation plots: the characters of the path's vertices, the legend of the expressions, the
// curves without tags under NOTAGS, the integrals along the path, and the plot kinds that draw
// them.
#include <cmath>
#include <cstdio>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include "expr/rewriting/metric.h"
#include "graphics/pagelist.h"
#include "graphics/recordingdrawing.h"
#include "plots/drawings/elevation.h"
#include "plots/exporter/exportfixture.h"
#include "plots/meshes/pathfixture.h"
#include "plots/plotfixture.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/recordfixture.h"

namespace {

using restest::residual_problem;

plotrec &elevation_record(residual_problem &f, int32_t mesh_index,
                          std::initializer_list<const char *> names) {
    const int32_t index = f.pd.plot_records.push();
    plotrec &r = f.pd.plot_records[index];
    r.setup(index, lineout, 0, &f.pd);
    r.mesh_index = uint16_t(mesh_index);
    r.labels.append("Temperature");
    for (const char *name : names)
        r.function_labels.append(name);
    return r;
}

// A path plot mesh of its own: a chain of line cells through the points, every point a path
// vertex.
plotbasestate &chain_path(residual_problem &f, const std::vector<dpoint> &points) {
    plotbasevector &bases = f.pd.plot_bases;
    plotbase &b = bases[bases.push()];
    b.setup(bases.count, 0, 0, textlocator{meshtest::script, 7, 4});
    plotbasestate &s = plot::state_of(b);
    s.pmesh = std::make_unique<plotmesh>(basisfun::lin2, nullptr);
    plotmesh &line = *s.pmesh;
    double x = 0;
    for (size_t k = 0; k < points.size(); ++k) {
        if (k > 0) x += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
        const int32_t n = line.new_node(dpoint3{x, 0, 0}, 0);
        line.SRCPOS[n] = dpoint3{points[k].x, points[k].y, 0};
        s.path_vertices.append(n);
    }
    for (int32_t c = 1; c < line.NODES; ++c) {
        const int32_t cell = line.new_cell(1);
        line.set_line_nodes(cell, c, c + 1);
        line.NABOR(cell, 2) = c - 1;
        line.NABOR(cell, 1) = c + 1 < line.NODES ? c + 1 : 0;
    }
    line.PATHMARK.resize(line.NODES, line.NODES);
    line.PATHMARK.fill(1);
    line.PATHMARK[1] = 2;
    line.PATHMARK[line.NODES] = 3;
    s.path_marks.append(1);
    s.path_marks.append(line.NODES);
    s.fitbox.xmin = 0;
    s.fitbox.xmax = x;
    s.axlabel.assign("Distance");
    return s;
}

// The texts written at points after the first call that starts with `after`, up to the next
// call that starts with `until`.
std::vector<std::string> texts_between(const recording_drawing &picture, const char *after,
                                       const char *until) {
    std::vector<std::string> out;
    bool on = false;
    for (const std::string &call : picture.calls) {
        if (!on) {
            on = call.rfind(after, 0) == 0;
            continue;
        }
        if (call.rfind(until, 0) == 0) break;
        if (call.rfind("text_at_point", 0) == 0) out.push_back(call.substr(call.find(") ") + 2));
    }
    return out;
}

int32_t count_after(const recording_drawing &picture, const char *after, const char *word) {
    int32_t n = 0;
    bool on = false;
    for (const std::string &call : picture.calls) {
        if (call.rfind(after, 0) == 0) on = true;
        if (on && call.rfind(word, 0) == 0) ++n;
    }
    return n;
}

// What the list is loading.
std::vector<std::string> printed(const drawlist *list) {
    return recordtest::texts_of(list ? list->load_head : nullptr);
}

// What the list shows once published.
std::vector<std::string> shown(const drawlist *list) {
    return recordtest::texts_of(list ? list->display_head : nullptr);
}

// Twelve vertices read 1-9, A, B, C on the mesh inset; a last vertex within 0.1 % of the
// mesh's diagonal of the first reads "1" and closes the path; a loop draws no path lines,
// only the characters; the legend lists every expression as "%c: %s".
TEST(ElevationLabels, VertexCharactersAndLegend) {
    residual_problem f;
    pathtest::solved_square(f, 2, false, [](double x, double) { return x; });
    std::vector<dpoint> open;
    for (int32_t k = 0; k < 12; ++k)
        open.push_back(dpoint{0.05 + 0.08 * k, 0.5 + 0.3 * std::sin(k)});
    std::vector<dpoint> closed = open;
    closed.back() = dpoint{open.front().x + 1e-4, open.front().y};
    const struct {
        const std::vector<dpoint> *points;
        bool loop;
        const char *last;
        int32_t lines;
    } cases[] = {{&open, false, "C", 11}, {&closed, false, "1", 11}, {&closed, true, "1", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("last ") + c.last + (c.loop ? " loop" : ""));
        plotbasestate &s = chain_path(f, *c.points);
        s.spec->loop = c.loop ? 1 : 0;
        plotrec &r = elevation_record(f, s.spec->index, {"u", "grad(u)"});
        recording_drawing picture;
        plot::lineout_labeling(r, s, picture);
        EXPECT_EQ(s.closed, c.last[0] == '1' ? 1 : 0);
        const std::vector<std::string> characters =
            texts_between(picture, "set_textcenter 0.5 0.5", "set_window");
        const char *expected[12] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "A", "B", c.last};
        ASSERT_EQ(characters.size(), 12u);
        for (int32_t k = 0; k < 12; ++k)
            EXPECT_EQ(characters[size_t(k)], expected[k]) << k;
        // Path lines are drawn in blue after the inset's outline.
        EXPECT_EQ(count_after(picture, "set_color 7", "line_points"), c.lines);
        const std::vector<std::string> legend =
            texts_between(picture, "set_textcenter 0 0", "no such call");
        ASSERT_EQ(legend.size(), 3u);
        EXPECT_EQ(legend[0], "Temperature");
        EXPECT_EQ(legend[1], "1: u");
        EXPECT_EQ(legend[2], "2: grad(u)");
    }
}

// NOTAGS: the curves carry no characters, while the axis still shows the vertex characters and
// the path marks, and the legend still lists "%c: %s" for every expression.
TEST(Elevation, NoTagsCurvesCarryNoCharacters) {
    for (bool notags : {false, true}) {
        SCOPED_TRACE(notags ? "NOTAGS" : "tags");
        residual_problem f;
        pathtest::solved_square(f, 2, false, [](double x, double) { return x; });
        std::vector<dpoint> points;
        for (int32_t k = 0; k <= 40; ++k)
            points.push_back(dpoint{0.1 + 0.02 * k, 0.3});
        plotbasestate &s = chain_path(f, points);
        s.path_vertices.resize(0, -1);
        s.path_vertices.append(1);
        s.path_vertices.append(41);
        plotrec &r = elevation_record(f, s.spec->index, {"u", "v"});
        r.notags = notags ? 1 : 0;
        dvector2 values;
        values.Resize(2, 2);
        for (int32_t i = 1; i <= 2; ++i) {
            values[i].resize(41, 41);
            for (int32_t n = 1; n <= 41; ++n)
                values[i][n] = i * std::sin(0.2 * n);
        }
        valuerange range;
        range.minimum = -2;
        range.maximum = 2;
        plot::elevation(r, range, values);
        const std::vector<std::string> grid = printed(r.drawing.pages->GridList);
        int32_t tags = 0, marks = 0;
        for (const std::string &t : grid) {
            marks += t == "^";
            tags += t == "1" || t == "2";
        }
        EXPECT_EQ(marks, 2);
        if (notags)
            EXPECT_EQ(tags, 2) << "only the two vertex characters";
        else
            EXPECT_GT(tags, 2) << "the curve tags beside the vertex characters";
        const std::vector<std::string> labels = printed(r.drawing.pages->LabelList);
        EXPECT_NE(std::find(labels.begin(), labels.end(), "1: u"), labels.end());
        EXPECT_NE(std::find(labels.begin(), labels.end(), "2: v"), labels.end());
    }
}

// The integral along the path; in an axisymmetric problem surface and volume integrals carry
// 2 pi r (r the radius coordinate of each node's source position), line integrals do not.
TEST(Elevation, IntegralsAlongThePath) {
    const struct {
        int32_t system;
        uint8_t surface;
        double expected;
    } cases[] = {
        {0, 1, 3},                  // plain: 3 over a length of 1
        {5, 0, 3},                  // axisymmetric line integral
        {5, 1, 3 * 2 * M_PI * 0.5}, // radius y = 0.5 along the path
        {6, 1, 3 * 2 * M_PI * 0.5}, // radius x: from 0 to 1, mean 0.5
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("system " + std::to_string(c.system));
        residual_problem f;
        pathtest::solved_square(f, 2, false, [](double x, double) { return x; });
        f.pd.metric->system = c.system;
        plotbasestate &s = chain_path(f, {{0, 0.5}, {0.25, 0.5}, {1, 0.5}});
        plotrec &r = elevation_record(f, s.spec->index, {"u"});
        r.integrate = 1;
        r.integrate_surface = c.surface;
        dvector2 values;
        values.Resize(1, 1);
        values[1].resize(3, 3);
        values[1].fill(3.0);
        dvector integrals;
        plot::integrate_1dplot(r, integrals, values);
        ASSERT_EQ(integrals.length(), 1);
        EXPECT_NEAR(integrals[1], c.expected, 1e-12);
    }
}

// Kind 1 along a path: the values of every expression at the path's nodes and the plot drawn
// and published. A path that misses the mesh draws the empty panel.
TEST(ElevationKinds, PathFormDrawsItsValues) {
    residual_problem f;
    pathtest::solved_square(f, 3, true, [](double x, double y) { return x * x + x * y; });
    plotbase &b = pathtest::path_place(f, {0, 0.25}, {1, 0.75});
    plotrec &r = elevation_record(f, b.index, {"u"});
    r.function_trees.resize(1, 1);
    r.function_trees[1].push(restest::var(1));
    plot_job job(f.pd, r);
    job.base = &b;
    plot::kind_work(job);
    plotrecstate &state = plot::state_of(r);
    const plotmesh &line = *plot::state_of(b).pmesh;
    ASSERT_EQ(state.line_data.count(), 1);
    ASSERT_EQ(state.line_data[1].length(), line.NODES);
    for (int32_t n = 1; n <= line.NODES; ++n) {
        const dpoint3 &p = line.SRCPOS[n];
        EXPECT_NEAR(state.line_data[1][n], p.x * p.x + p.x * p.y, 1e-7) << n;
    }
    EXPECT_FALSE(shown(r.drawing.pages->LabelList).empty());
    b.valid = 0;
    trees::destroy_tree(b.from_point);
    trees::destroy_tree(b.to_point);
    b.from_point = pathtest::point_tree(2, 2);
    b.to_point = pathtest::point_tree(3, 3);
    plot::kind_work(job);
    EXPECT_EQ(shown(r.drawing.pages->GridList), std::vector<std::string>{"EMPTY PLOT DOMAIN"});
}

// The numbers of the lines after the header of a printout.
std::vector<std::vector<double>> printed_rows(const std::string &text) {
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    bool body = false;
    for (std::string line; std::getline(in, line);) {
        if (!body) {
            body = line == "}";
            continue;
        }
        std::istringstream numbers(line);
        std::vector<double> row;
        for (double v; numbers >> v;)
            row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// PRINT of a path: with FORMAT "#x #y #d #1" every point of the path from (0, 0.25) to
// (1, 0.75) through a quadratic u = x^2 + xy carries u there and its distance from the FROM
// point, the distances running from 0 to the path's length; without FORMAT the distance
// axis, the values and their integral. The printout keeps the values a logarithmic value
// axis raises for the drawing.
TEST(ElevationKinds, PrintWritesThePathValues) {
    residual_problem f;
    pathtest::solved_square(f, 3, true, [](double x, double y) { return x * x + x * y; });
    exporttest::temp_folder folder;
    f.pd.folder.assign((folder.path + "/").c_str());
    plotbase &b = pathtest::path_place(f, {0, 0.25}, {1, 0.75});
    plotrec &r = elevation_record(f, b.index, {"u"});
    r.list_index = 1;
    r.print = 1;
    r.format.assign("#x #y #d #1");
    r.has_format = 1;
    r.log_axes = 2;
    r.function_trees.resize(1, 1);
    r.function_trees[1].push(restest::var(1));
    plot_job job(f.pd, r);
    job.base = &b;
    plot::kind_work(job);
    const std::string file =
        folder.file(std::string(f.pd.name.text ? f.pd.name.text : "") + ".p01");
    const std::vector<std::vector<double>> rows = printed_rows(exporttest::read_file(file));
    const plotmesh &line = *plot::state_of(b).pmesh;
    ASSERT_EQ(int32_t(rows.size()), line.NODES);
    const double length = std::hypot(1.0, 0.5);
    double before = 0;
    for (const std::vector<double> &row : rows) {
        ASSERT_EQ(row.size(), 4u);
        const double x = row[0], y = row[1], d = row[2];
        EXPECT_NEAR(row[3], x * x + x * y, 1e-7) << x << " " << y;
        // Written with 12 digits: x and y are good to 5e-11 each.
        EXPECT_NEAR(d, std::hypot(x, y - 0.25), 2e-10) << x << " " << y;
        EXPECT_GE(d, before);
        before = d;
    }
    EXPECT_EQ(rows.front()[2], 0);
    EXPECT_NEAR(rows.back()[2], length, 1e-10);
    EXPECT_NEAR(rows.back()[0], 1, 1e-11);
    EXPECT_NEAR(rows.back()[1], 0.75, 1e-11);
    EXPECT_EQ(rows.front()[3], 0) << "printed as built, not raised for the log axis";
    EXPECT_GT(plot::state_of(r).line_data[1][1], 0) << "raised for the drawing";

    r.has_format = 0;
    r.log_axes = 0;
    r.print_only = 1;
    r.print_points = 5;
    r.integrate = 1;
    plot::kind_work(job);
    const std::string table = exporttest::read_file(file);
    std::vector<std::string> lines;
    std::istringstream in(table.substr(table.find("}\n") + 2));
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 7u) << table;
    EXPECT_EQ(lines[1], " Distance  5");
    std::istringstream distances(lines[2]);
    for (int32_t i = 0; i < 5; ++i) {
        double d = -1;
        distances >> d;
        EXPECT_NEAR(d, length * i / 4, 1e-10) << i;
    }
    EXPECT_EQ(lines[4], " DATA { u }");
    char integral[64];
    snprintf(integral, sizeof integral, "{ Integral=%14.10e }",
             plot::state_of(r).integral_values[1]);
    EXPECT_EQ(lines[5], integral);
    std::istringstream values(lines[6]);
    for (int32_t i = 0; i < 5; ++i) {
        const double t = double(i) / 4, x = t, y = 0.25 + 0.5 * t;
        double u = -1;
        values >> u;
        // Linear between the path's nodes.
        EXPECT_NEAR(u, x * x + x * y, 0.02) << i;
    }
}

} // namespace

namespace {

// Kind 2, the grid plot of a one-dimensional problem: the path along the whole mesh, its nodes
// moved to the expression's values, drawn and published.
TEST(ElevationKinds, MeshPlotOfAOneDimensionalProblem) {
    residual_problem f(1, basisfun::lin2);
    compmesh &m = f.mesh();
    for (double x : {0.0, 0.5, 2.0})
        m.new_node1(x, 0);
    meshtest::add_cell(m, {1, 2});
    meshtest::add_cell(m, {2, 3});
    m.set_nabors(1, 2, 0, 0, 0);
    m.set_nabors(2, 0, 1, 0, 0);
    m.find_bounds();
    plotbasevector &bases = f.pd.plot_bases;
    plotbase &b = bases[bases.push()];
    b.setup(1, 0, 0, textlocator{meshtest::script, 7, 4});
    const int32_t index = f.pd.plot_records.push();
    plotrec &r = f.pd.plot_records[index];
    r.setup(index, gridplot1, 0, &f.pd);
    r.mesh_index = 1;
    r.function_trees.resize(1, 1);
    r.function_trees[1].push(restest::mul(restest::num(3), restest::x_leaf()));
    plot_job job(f.pd, r);
    job.base = &b;
    plot::kind_work(job);
    const plotmesh &line = *plot::state_of(b).pmesh;
    ASSERT_EQ(line.NODES, 3);
    for (int32_t n = 1; n <= 3; ++n)
        EXPECT_NEAR(line.POS[n].x, 3 * m.POS[n].x, 1e-12) << n;
    ASSERT_EQ(plot::state_of(r).line_data.count(), 1);
    EXPECT_EQ(plot::state_of(r).line_data[1][3], 3);
    EXPECT_FALSE(shown(r.drawing.pages->GridList).empty());
}

// A line plot's scale: 5 % margins, at least 1e-4 of the middle, on both axes; a given RANGE
// keeps the vertical margin at 5 %.
TEST(LinePlot, ScaleWithMargins) {
    const struct {
        rangeinfo range;
        bool given;
        double low_x, low_y, high_x, high_y;
    } cases[] = {
        {{0, 0, 10, 2}, false, -0.5, -0.1, 10.5, 2.1},
        {{1000, 1000, 1000.001, 1000.001},
         false,
         1000 - 0.10000005,
         1000 - 0.10000005,
         1000.001 + 0.10000005,
         1000.001 + 0.10000005},
        {{1000, 1000, 1000.001, 1000.001},
         true,
         1000 - 0.10000005,
         1000 - 5e-5,
         1000.001 + 0.10000005,
         1000.001 + 5e-5},
    };
    for (const auto &c : cases) {
        residual_problem f;
        const int32_t index = f.pd.plot_records.push();
        plotrec &r = f.pd.plot_records[index];
        r.setup(index, historyplot, 0, &f.pd);
        if (c.given) r.range_low = new tree(0.0);
        dvector x;
        x.resize(3, 3);
        dvector2 curves;
        curves.Resize(2, 2);
        for (int32_t i = 1; i <= 2; ++i) {
            curves[i].resize(3, 3);
            for (int32_t k = 1; k <= 3; ++k) {
                x[k] = c.range.xmin + (c.range.xmax - c.range.xmin) * (k - 1) / 2;
                curves[i][k] = c.range.ymin + i * (c.range.ymax - c.range.ymin) / 2;
            }
        }
        plot::line_plot(r, c.range, x, curves, "Time", 1, 2, 2);
        plot::add_line_plot(r, x, curves, '2', 1, 2, 2, 4);
        const rangeinfo &d = r.drawing.data_range;
        EXPECT_NEAR(d.xmin, c.low_x, 1e-9);
        EXPECT_NEAR(d.ymin, c.low_y, 1e-9);
        EXPECT_NEAR(d.xmax, c.high_x, 1e-9);
        EXPECT_NEAR(d.ymax, c.high_y, 1e-9);
    }
}

} // namespace

namespace {

// A logarithmic distance axis starting at 0 reverts to linear scale with the warning of every
// plot and its debug line; a positive value axis stays logarithmic.
TEST(Elevation, LogAxisOverZeroRevertsToLinear) {
    residual_problem f;
    pathtest::solved_square(f, 2, false, [](double x, double) { return x; });
    plotbasestate &s = chain_path(f, {{0.1, 0.5}, {0.5, 0.5}, {0.9, 0.5}});
    plotrec &r = elevation_record(f, s.spec->index, {"u"});
    r.log_axes = 3;
    r.log_limit = 5;
    dvector2 values;
    values.Resize(1, 1);
    values[1].resize(3, 3);
    values[1][1] = 0.1;
    values[1][2] = 0.5;
    values[1][3] = 0.9;
    valuerange range;
    range.minimum = 0.1;
    range.maximum = 0.9;
    const std::string debug = meshtest::debug_written([&] { plot::elevation(r, range, values); });
    EXPECT_EQ(debug, "Negative X (0) reverts to Linear scale\n");
    EXPECT_EQ(r.log_axes, 2);
}

// On a logarithmic value axis the values below the low level are drawn at it (raised in
// place); on a linear axis they stay. Either way each path mark gets its "^".
TEST(Elevation, LogAxisRaisesValuesToTheLowLevel) {
    for (bool log_y : {false, true}) {
        residual_problem f;
        pathtest::solved_square(f, 2, false, [](double x, double) { return x; });
        plotbasestate &s = chain_path(f, {{0.1, 0.5}, {0.5, 0.5}, {0.9, 0.5}});
        recording_drawing picture;
        picture.log_y = log_y ? 1 : 0;
        dvector2 values;
        values.Resize(1, 1);
        values[1].resize(3, 3);
        values[1][1] = 1e-6;
        values[1][2] = 0.5;
        values[1][3] = 3;
        dpointvector labels;
        plot::show_lineout(s, picture, values, labels, 0.01, 0.01, false);
        EXPECT_EQ(values[1][1], log_y ? 0.01 : 1e-6);
        EXPECT_EQ(values[1][2], 0.5);
        EXPECT_EQ(values[1][3], 3);
        EXPECT_EQ(picture.count("text_at_point"), 2);
        ASSERT_EQ(s.path_abscissae.length(), 3);
        EXPECT_NEAR(s.path_abscissae[3], 0.8, 1e-12);
    }
}

} // namespace
