// Contour plots: the traced levels lie where the field takes them, levels follow the data,
// listed levels fix the range, a logarithmic value axis over data that are not positive
// falls back to linear for one drawing, tags name the levels of one or two families, painted
// plots draw bands, the outline shows features in the colour of the feature-plot setting, and
// plotted fields integrate over the plot mesh.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "expr/rewriting/metric.h"
#include "plots/drawings/contourplot.h"
#include "plots/drawings/drawfixture.h"
#include "plots/exporter/exportfile.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/valuerange.h"

namespace {

using drawtest::drawn;
using drawtest::plot_fixture;

// A folder of its own for the print files of one test, removed with what is in it.
struct temp_folder {
    std::string path;
    temp_folder() {
        char name[] = "/tmp/contourXXXXXX";
        path = std::string(mkdtemp(name)) + "/";
    }
    ~temp_folder() {
        std::string command = "rm -rf '" + path + "'";
        if (system(command.c_str()) != 0) perror("rm");
    }
};

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

dvector node_values(const plotmesh &m, const std::function<double(const dpoint3 &)> &f) {
    dvector values;
    values.create(m.NODES, m.NODES);
    for (int32_t n = 1; n <= m.NODES; ++n)
        values[n] = f(m.POS[n]);
    return values;
}

// The data range of the values, as the value builders leave it.
valuerange data_range(const dvector &values) {
    valuerange range;
    for (int32_t n = 1; n <= values.length(); ++n) {
        range.minimum = std::min(range.minimum, values[n]);
        range.maximum = std::max(range.maximum, values[n]);
    }
    return range;
}

rangeinfo unit_window() {
    rangeinfo w;
    w.xmin = w.ymin = 0;
    w.xmax = w.ymax = 1;
    return w;
}

// The traced points of a print file by level: each "CONTOUR" line names the level of the
// point rows that follow it.
std::map<double, std::vector<dpoint>> traced_points(const std::string &text) {
    std::map<double, std::vector<dpoint>> out;
    std::istringstream in(text);
    std::string line;
    double level = NAN;
    const std::regex point(R"(\(\s*([-+0-9.eE]+)\s*,\s*([-+0-9.eE]+)\s*\))");
    while (std::getline(in, line)) {
        if (line.rfind("CONTOUR POINTS", 0) == 0) continue;
        if (line.rfind("CONTOUR ", 0) == 0) {
            level = std::stod(line.substr(10));
            continue;
        }
        std::smatch m;
        if (!std::isnan(level) && std::regex_search(line, m, point))
            out[level].push_back(dpoint{std::stod(m[1]), std::stod(m[2])});
    }
    return out;
}

// The texts written into the grid list inside the plot's clip window: the curve tags and the
// minimum and maximum marks.
std::vector<std::string> clipped_texts(const drawing &picture) {
    std::vector<std::string> out;
    for (const drawn &d : drawtest::drawn_items(picture, drawing::grid_list))
        if (d.clipped && d.item.opcode == DLprint) out.push_back(drawtest::text_of(d.item));
    return out;
}

int32_t clipped_count(const drawing &picture, uint32_t opcode) {
    int32_t n = 0;
    for (const drawn &d : drawtest::drawn_items(picture, drawing::grid_list))
        n += d.clipped && d.item.opcode == opcode;
    return n;
}

// The traced points of u = x + 2y on a linear mesh satisfy x + 2y = level; those of
// u = x^2 + y^2 on a quadratic mesh, refined and made linear for plotting, lie within h^2/2
// of the circle of radius sqrt(level), h the longest side of a plot cell.
TEST(ContourPlot, TracesLieOnTheirLevels) {
    struct row {
        const char *name;
        bool quadratic;
        std::function<double(const dpoint3 &)> field;
        std::function<double(const dpoint &, double)> miss; // off the level, in length
    };
    const row rows[] = {
        {"x + 2y", false, [](const dpoint3 &p) { return p.x + 2 * p.y; },
         [](const dpoint &p, double level) { return std::fabs(p.x + 2 * p.y - level); }},
        {"x^2 + y^2", true, [](const dpoint3 &p) { return p.x * p.x + p.y * p.y; },
         [](const dpoint &p, double level) {
             return std::fabs(std::hypot(p.x, p.y) - std::sqrt(level));
         }},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        temp_folder folder;
        plot_fixture t(folder.path.c_str());
        compmesh &mesh = recordtest::grid_mesh(t.f, 5, 5);
        if (r.quadratic) {
            mesh.set_basis(basisfun::tri6);
            std::vector<std::vector<int32_t>> chains;
            for (int32_t k = 1; k <= 3; ++k)
                chains.push_back({basisfun::tri6_sides[k][1], basisfun::tri6_sides[k][2],
                                  basisfun::tri6_sides[k][3]});
            meshtest::add_side_nodes(mesh, chains);
        }
        plotrec &record = t.record(contourplot, r.quadratic ? 12 : 0);
        record.traces = 1;
        record.list_index = 1;
        record.labels.append("u");
        plotbasestate &base = t.state_of(record);
        ASSERT_TRUE(base.validate_plot_mesh(mesh));
        const plotmesh &p = *base.pmesh;
        ASSERT_EQ(p.basis, basisfun::tri3);
        double h = 0;
        for (int32_t c = 1; c <= p.NCELLS; ++c)
            for (int32_t k = 1; k <= 3; ++k)
                h = std::max(h, p.POS[p.NODIX(c, k)].distance(p.POS[p.NODIX(c, k % 3 + 1)]));
        const dvector u = node_values(p, r.field);
        valuerange range = data_range(u);
        dvector levels;
        plot::contour_plot(record, unit_window(), range, u, levels, 10, false);
        ASSERT_GE(levels.length(), 5);

        const std::string text = read_file(folder.path + "heat.p01");
        // The export header, then the traced curves.
        EXPECT_EQ(text.rfind("{\n", 0), 0u) << text.substr(0, 40);
        EXPECT_NE(text.find("\nTitle: u\n}\nCONTOUR "), std::string::npos) << text.substr(0, 80);
        const auto points = traced_points(text);
        // Every level inside the data's range is traced (one at an extreme may touch a
        // corner).
        for (int32_t i = 1; i <= levels.length(); ++i)
            if (levels[i] > range.minimum && levels[i] < range.maximum) {
                EXPECT_EQ(std::count_if(points.begin(), points.end(),
                                        [&](const auto &entry) {
                                            return std::fabs(entry.first - levels[i]) <= 1e-9;
                                        }),
                          1)
                    << levels[i];
            }
        EXPECT_LE(int32_t(points.size()), levels.length());
        size_t total = 0;
        for (const auto &[level, list] : points) {
            const double tolerance = r.quadratic ? h * h / 2 : 1e-9;
            for (const dpoint &q : list)
                EXPECT_LE(r.miss(q, level), tolerance) << level << " (" << q.x << "," << q.y << ")";
            total += list.size();
        }
        EXPECT_GT(total, 20u);
        EXPECT_EQ(plot::state_of(record).export_file, nullptr);
    }
}

// The TRACES file goes through the checked export writer: a drawing whose file fails its
// writes leaves the file of the drawing before as it was and tells the user; a folder that
// is not there opens nothing, and the drawing goes on either way.
TEST(ContourPlot, TraceFileWrittenWholeOrNotAtAll) {
    temp_folder folder;
    plot_fixture t(folder.path.c_str());
    compmesh &mesh = recordtest::grid_mesh(t.f, 5, 5);
    plotrec &record = t.record(contourplot, 0);
    record.traces = 1;
    record.list_index = 1;
    record.labels.append("u");
    plotbasestate &base = t.state_of(record);
    ASSERT_TRUE(base.validate_plot_mesh(mesh));
    const dvector u = node_values(*base.pmesh, [](const dpoint3 &p) { return p.x + 2 * p.y; });
    auto draw = [&] {
        valuerange range = data_range(u);
        dvector levels;
        plot::contour_plot(record, unit_window(), range, u, levels, 10, false);
    };
    const std::string file = folder.path + "heat.p01";
    draw();
    const std::string whole = read_file(file);
    ASSERT_NE(whole.find("CONTOUR "), std::string::npos);

    exporter::inject_write_failure(100);
    const std::string debug = meshtest::debug_written(draw);
    exporter::inject_write_failure(-1);
    EXPECT_EQ(debug, "Can't write Export FILE\n" + file + "\nNo space left on device\n");
    EXPECT_EQ(read_file(file), whole);
    EXPECT_GT(clipped_count(record.drawing, DLpoly), 0);

    t.f.pd.folder.assign("/nonexistent/folder/");
    EXPECT_EQ(meshtest::debug_written(draw),
              "Can't open Export FILE /nonexistent/folder/heat.p01\nNo such file or directory\n");
    EXPECT_GT(clipped_count(record.drawing, DLpoly), 0);
}

// Levels from the data: a constant field gets a band of +-5e-5 of its value and only a
// couple of levels (0 stays 0 .. 0); listed levels keep their values, set the range to their
// ends and fix it for every later drawing.
TEST(ContourPlot, LevelsFromDataAndLists) {
    plot_fixture t;
    compmesh &mesh = recordtest::grid_mesh(t.f, 3, 3);
    for (double value : {3.0, -250.0, 0.0}) {
        SCOPED_TRACE(value);
        plotrec &record = t.record(contourplot, 0);
        ASSERT_TRUE(t.state_of(record).validate_plot_mesh(mesh));
        const dvector u =
            node_values(*t.state_of(record).pmesh, [=](const dpoint3 &) { return value; });
        valuerange range = data_range(u);
        dvector levels;
        plot::contour_plot(record, unit_window(), range, u, levels, 20, false);
        const double half = 5e-5 * std::fabs(value);
        EXPECT_DOUBLE_EQ(range.low, value - half);
        EXPECT_DOUBLE_EQ(range.high, value + half);
        EXPECT_GE(levels.length(), 1);
        EXPECT_LE(levels.length(), 4);
        for (int32_t i = 1; i <= levels.length(); ++i) {
            EXPECT_GE(levels[i], value - 2 * half - 1e-300);
            EXPECT_LE(levels[i], value + 2 * half + 1e-300);
        }
    }

    plotrec &record = t.record(contourplot, 0);
    ASSERT_TRUE(t.state_of(record).validate_plot_mesh(mesh));
    const dvector u =
        node_values(*t.state_of(record).pmesh, [](const dpoint3 &p) { return 10 * p.x; });
    valuerange range = data_range(u);
    dvector levels;
    for (double l : {1.0, 2.0, 5.0})
        levels.append(l);
    plot::contour_plot(record, unit_window(), range, u, levels, 0, false);
    ASSERT_EQ(levels.length(), 3);
    EXPECT_EQ(levels[3], 5);
    EXPECT_EQ(range.low, 1);
    EXPECT_EQ(range.high, 5);
    EXPECT_EQ(record.fixed_range, 1);
    // The next drawing asks for levels over data from 0 to 10: the range stays 1 .. 5.
    plot::contour_plot(record, unit_window(), range, u, levels, 8, false);
    EXPECT_EQ(range.low, 1);
    EXPECT_EQ(range.high, 5);
    EXPECT_EQ(record.fixed_range, 1);
    ASSERT_GE(levels.length(), 2);
    EXPECT_EQ(levels[1], 1);
    EXPECT_EQ(levels[levels.length()], 5);
}

// A logarithmic value axis over data from -1 up: each drawing reverts to linear levels over
// the data, with one warning and one debug line, and the record still asks for log scaling.
TEST(ContourPlot, LogValuesNotPositiveDrawLinear) {
    plot_fixture t;
    compmesh &mesh = recordtest::grid_mesh(t.f, 3, 3);
    for (double top : {0.0, -0.2}) {
        SCOPED_TRACE(top);
        plotrec &record = t.record(contourplot, 0);
        record.log_axes = 4;
        record.log_limit = 5;
        ASSERT_TRUE(t.state_of(record).validate_plot_mesh(mesh));
        const dvector u = node_values(*t.state_of(record).pmesh,
                                      [=](const dpoint3 &p) { return -1 + (top + 1) * p.x; });
        for (int32_t drawing_number = 1; drawing_number <= 2; ++drawing_number) {
            valuerange range = data_range(u);
            dvector levels;
            const std::string debug = meshtest::debug_written(
                [&] { plot::contour_plot(record, unit_window(), range, u, levels, 5, false); });
            size_t lines = 0;
            for (size_t at = debug.find("Negative Z ("); at != std::string::npos;
                 at = debug.find("Negative Z (", at + 1))
                ++lines;
            EXPECT_EQ(lines, 1u) << debug;
            EXPECT_EQ(record.log_axes, 4);
            EXPECT_EQ(range.low, -1);
            EXPECT_DOUBLE_EQ(range.high, top);
            // Linear levels: evenly spaced.
            ASSERT_GE(levels.length(), 3);
            const double step = levels[2] - levels[1];
            for (int32_t i = 2; i <= levels.length(); ++i)
                EXPECT_NEAR(levels[i] - levels[i - 1], step, 1e-12);
        }
    }
}

// The fallback itself, axis by axis: only an axis drawn logarithmic and not positive there
// (NaN included) reverts, and only the axes counted are looked at.
TEST(ContourPlot, CheckLogsAxisByAxis) {
    plot_fixture t;
    plotrec &record = t.record(contourplot, 0);
    const struct {
        uint8_t logs;
        double x, y, z;
        int32_t axes;
        uint8_t left;
        const char *debug;
    } cases[] = {
        {7, 1, 1, 1, 3, 7, ""},
        {7, -1, 2, 0, 3, 2,
         "Negative X (-1) reverts to Linear scale\n"
         "Negative Z (0) reverts to Linear scale\n"},
        {2, -1, 0, -1, 3, 0, "Negative Y (0) reverts to Linear scale\n"},
        {4, 1, 1, NAN, 3, 0, "Negative Z (nan) reverts to Linear scale\n"},
        {4, 1, 1, -3, 2, 4, ""},
    };
    for (const auto &c : cases) {
        record.log_axes = c.logs;
        const std::string debug =
            meshtest::debug_written([&] { plot::check_logs(record, c.x, c.y, c.z, c.axes); });
        EXPECT_EQ(record.log_axes, c.left) << int(c.logs);
        EXPECT_EQ(debug, c.debug);
    }
}

// Tags: letters a, b ... for one family, none with NOTAGS, 1a ... and 2a ... for two.
TEST(ContourPlot, TagsNameTheLevels) {
    plot_fixture t;
    compmesh &mesh = recordtest::grid_mesh(t.f, 10, 10);
    const std::regex single("[a-zA-Z]"), first("1[a-zA-Z]"), second("2[a-zA-Z]");
    struct row {
        bool notags, two;
    };
    for (const row r : {row{false, false}, row{true, false}, row{false, true}, row{true, true}}) {
        SCOPED_TRACE(std::to_string(r.notags) + " " + std::to_string(r.two));
        plotrec &record = t.record(contourplot, 0);
        record.notags = r.notags;
        ASSERT_TRUE(t.state_of(record).validate_plot_mesh(mesh));
        const plotmesh &p = *t.state_of(record).pmesh;
        const dvector u = node_values(p, [](const dpoint3 &q) { return q.x; });
        const dvector v = node_values(p, [](const dpoint3 &q) { return q.y; });
        valuerange ru = data_range(u), rv = data_range(v);
        dvector levels;
        plot::contour_plot(record, unit_window(), ru, u, levels, 5, r.two);
        if (r.two) plot::add_contour_plot(record, unit_window(), rv, v, levels, 5);
        int32_t singles = 0, firsts = 0, seconds = 0;
        for (const std::string &text : clipped_texts(record.drawing)) {
            singles += std::regex_match(text, single);
            firsts += std::regex_match(text, first);
            seconds += std::regex_match(text, second);
        }
        if (r.notags) {
            EXPECT_EQ(singles + firsts + seconds, 0);
        } else if (r.two) {
            EXPECT_EQ(singles, 0);
            EXPECT_GT(firsts, 0);
            EXPECT_GT(seconds, 0);
        } else {
            EXPECT_GT(singles, 0);
            EXPECT_EQ(firsts + seconds, 0);
        }
        EXPECT_GT(clipped_count(record.drawing, DLpoly), 0);
    }
}

// PAINTED: bands and the outline, no contour lines; the minimum and maximum marks sit where
// the data has them.
TEST(ContourPlot, PaintedDrawsBandsAndOutline) {
    plot_fixture t;
    compmesh &mesh = recordtest::grid_mesh(t.f, 6, 6);
    plotrec &record = t.record(contourplot, 0);
    record.paint = 1;
    record.show_minmax = 1;
    ASSERT_TRUE(t.state_of(record).validate_plot_mesh(mesh));
    const plotmesh &p = *t.state_of(record).pmesh;
    const dvector u = node_values(p, [](const dpoint3 &q) { return q.x * q.y; });
    valuerange range = data_range(u);
    range.min_at = dpoint{0, 0};
    range.max_at = dpoint{1, 1};
    dvector levels;
    plot::contour_plot(record, unit_window(), range, u, levels, 8, false);
    EXPECT_EQ(clipped_count(record.drawing, DLpoly), 0);
    EXPECT_GT(clipped_count(record.drawing, DLpolyfill), p.NCELLS);
    // The outline: the 24 outer sides.
    EXPECT_EQ(clipped_count(record.drawing, DLline), 24);
    EXPECT_EQ(clipped_texts(record.drawing), (std::vector<std::string>{"o", "x"}));
}

// The outline of a plot mesh with a feature line x = 0.5 inside one material: FEATUREPLOT 255
// leaves it out, 80 draws it in gray75 (the outer sides in black), 220 in palette index 220.
TEST(ContourPlot, FeatureSidesFollowTheSetting) {
    const struct {
        uint8_t setting;
        int32_t feature_colour; // -1 none drawn
    } cases[] = {{255, -1}, {80, -2}, {220, 220}, {10, -3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.setting));
        plot_fixture t;
        t.f.pd.select.featureplot = c.setting;
        compmesh &mesh = recordtest::grid_mesh(t.f, 4, 4);
        for (int32_t cell = 1; cell <= mesh.NCELLS; ++cell)
            for (int32_t s = 1; s <= 3; ++s) {
                const int32_t a = mesh.NODIX(cell, basisfun::tri_rotation[s][2]);
                const int32_t b = mesh.NODIX(cell, basisfun::tri_rotation[s][3]);
                if (mesh.POS[a].x == 0.5 && mesh.POS[b].x == 0.5) mesh.BDID(cell, s) = 7;
            }
        plotrec &record = t.record(contourplot, 8);
        ASSERT_TRUE(t.state_of(record).validate_plot_mesh(mesh));
        const plotmesh &p = *t.state_of(record).pmesh;
        const dvector u = node_values(p, [](const dpoint3 &q) { return q.x + q.y; });
        valuerange range = data_range(u);
        dvector levels;
        record.notags = 1;
        plot::contour_plot(record, unit_window(), range, u, levels, 4, false);
        const drawing &picture = record.drawing;
        const uint8_t black = picture.color_index(palette_color::black);
        int32_t expected = c.feature_colour;
        if (expected == -2) expected = picture.color_index(palette_color::gray75);
        if (expected == -3) expected = picture.color_index(palette_color::gray50);
        double feature_length = 0, outer_length = 0;
        for (const drawn &d : drawtest::drawn_items(picture, drawing::grid_list)) {
            if (!d.clipped || d.item.opcode != DLline) continue;
            const auto [a, b] = drawtest::line_ends(picture, d.item);
            const bool on_feature = std::fabs(a.x - 0.5) < 1e-6 && std::fabs(b.x - 0.5) < 1e-6;
            if (on_feature) {
                EXPECT_EQ(d.colour, expected);
                feature_length += a.distance(b);
            } else {
                EXPECT_EQ(d.colour, black);
                outer_length += a.distance(b);
            }
        }
        EXPECT_NEAR(outer_length, 4, 1e-5);
        // Drawn from the cells on both sides of it.
        EXPECT_NEAR(feature_length, c.feature_colour == -1 ? 0 : 2, 1e-5);
    }
}

// A regular polygon of n sides about (cx, cy) with radius 1, as a fan of linear triangles.
void fan_polygon(plotmesh &m, int32_t n, double cx, double cy) {
    const int32_t centre = m.new_node2(cx, cy, 0);
    for (int32_t i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        m.new_node2(cx + std::cos(a), cy + std::sin(a), 0);
    }
    for (int32_t i = 0; i < n; ++i)
        m.new_tri(centre, centre + 1 + i, centre + 1 + (i + 1) % n, 1);
    for (int32_t node = 1; node <= m.NODES; ++node)
        coremesh2::naborize2(m, node);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.SRCCELL[c] = c;
}

// 1 over the unit disk is the area of its polygon; SURF_ and VOL_ integrals of an
// axisymmetric problem weigh by 2 pi r, the others do not; a plot on a surface sloped as
// z = x/2 measures its cells where they lie, the polygon's area times sqrt(1.25), once.
TEST(ContourPlot, IntegralsOverThePlotMesh) {
    const int32_t n = 96;
    const double area = n / 2.0 * std::sin(2 * M_PI / n);
    const struct {
        int32_t system;
        uint8_t surface_integral;
        int32_t on_surface;
        double expected;
    } cases[] = {
        {1, 0, 0, area},
        {1, 1, 0, area},
        {6, 0, 0, area},
        {6, 1, 0, 2 * M_PI * 3 * area},
        {5, 1, 0, 2 * M_PI * 2 * area},
        {1, 0, 1, std::sqrt(1.25) * area},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.system) + " " + std::to_string(c.surface_integral));
        plot_fixture t;
        plotrec &record = t.record(contourplot, 0);
        record.integrate_surface = c.surface_integral;
        t.f.pd.metric->system = c.system;
        t.base_of(record).surface = c.on_surface;
        plotbasestate &base = t.state_of(record);
        base.pmesh = std::make_unique<plotmesh>(basisfun::tri3, nullptr);
        fan_polygon(*base.pmesh, n, 3, 2);
        // A surface plot's nodes lie flat at (x, y) and keep their points in space.
        if (c.on_surface > 0)
            for (int32_t i = 1; i <= base.pmesh->NODES; ++i)
                base.pmesh->SRCPOS[i].z = base.pmesh->SRCPOS[i].x / 2;
        dvector one;
        one.create(base.pmesh->NODES, base.pmesh->NODES);
        one.fill(1);
        EXPECT_NEAR(plot::integrate_2dplot(record, one), c.expected,
                    1e-12 * std::max(1.0, c.expected));
    }
}

} // namespace
