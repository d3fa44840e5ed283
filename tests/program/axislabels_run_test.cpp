// The tick labels of a page's axes, read from the stored-plot file of a silent run: the
// numbers written in one column left of the frame or in one row under it, times the power of
// ten written beyond them when there is one. Close-spaced ticks, such as those of a curve that
// barely rises or of a flat one (whose range is widened by a ten-thousandth of its value),
// read as six significant digits, or more where the step needs them: the labels all differ,
// step evenly and cover what the axis spans. The end values of the 3D box frame are written
// alike.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "storedpages.h"

namespace {

using placed = run_test::placed_text;

// A page of the stored-plot file: its caption and the texts of its plot.
struct page {
    std::string caption;
    std::vector<placed> texts;
};

// The pages of the last group of the stored-plot file: the run's final pictures.
std::vector<page> last_pages(const std::string &path) {
    std::vector<page> pages;
    for (run_test::stored_page &p : run_test::last_pages(path))
        pages.push_back({p.caption, run_test::placed_texts(*p.lists[1])});
    return pages;
}

// An axis of a page: its labels in order along it, as numbers, with their texts and where
// along the axis each stands.
struct axis_labels {
    std::vector<std::string> texts;
    std::vector<double> values;
    std::vector<float> places;
};

bool read_number(const std::string &text, double &value) {
    char *end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end && *end == 0;
}

// The labels of the upright axis, the numbers farthest left, or those of the level one, the
// numbers lowest on the page, each times the power of ten written beyond
// them ("e3") when there is one.
axis_labels axis_of(const std::vector<placed> &page, bool upright) {
    auto across = [upright](const placed &p) { return upright ? p.u : p.v; };
    auto along = [upright](const placed &p) { return upright ? p.v : p.u; };
    float line = 1e30f;
    double number;
    for (const placed &p : page)
        if (read_number(p.text, number)) line = std::min(line, across(p));
    int exponent = 0;
    const std::regex power("e(-?[0-9]+)");
    std::smatch m;
    for (const placed &p : page)
        if (across(p) < line && std::regex_match(p.text, m, power))
            exponent = std::stoi(m[1].str());
    axis_labels axis;
    for (const placed &p : page)
        if (across(p) == line && read_number(p.text, number)) {
            axis.texts.push_back(p.text);
            axis.values.push_back(number * std::pow(10.0, exponent));
            axis.places.push_back(along(p));
        }
    return axis;
}

// The count of significant digits a label is written with.
int significant_digits(const std::string &text) {
    std::string digits;
    for (char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9') digits.push_back(c);
    const size_t lead = digits.find_first_not_of('0');
    return lead == std::string::npos ? 0 : int(digits.size() - lead);
}

// An axis of a page that spans `low` to `high`: at least three labels of at most `digits`
// significant digits, no two alike, stepping evenly along the axis as their ticks do, the
// first at or below `low` (within a step) and the last at or above `high`.
void expect_axis(const std::vector<placed> &texts, bool upright, double low, double high,
                 int digits = 6) {
    const axis_labels axis = axis_of(texts, upright);
    std::string shown;
    for (const std::string &t : axis.texts)
        shown += " " + t;
    SCOPED_TRACE("labels" + shown);
    const size_t n = axis.values.size();
    ASSERT_GE(n, 3u);
    EXPECT_EQ(std::set<std::string>(axis.texts.begin(), axis.texts.end()).size(), n);
    const double step = (axis.values[n - 1] - axis.values[0]) / double(n - 1);
    const float rise = (axis.places[n - 1] - axis.places[0]) / float(n - 1);
    ASSERT_GT(step, 0);
    ASSERT_GT(rise, 0);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_LE(significant_digits(axis.texts[i]), digits) << axis.texts[i];
        EXPECT_NEAR(axis.values[i], axis.values[0] + double(i) * step, 1e-3 * step) << i;
        EXPECT_NEAR(axis.places[i], axis.places[0] + float(i) * rise, 1e-3f * rise) << i;
    }
    EXPECT_LE(axis.values[0], low + step);
    EXPECT_GE(axis.values[n - 1], high - step);
}

class AxisLabels : public ::testing::Test, protected run_test::job_home {};

// Curves along the unit square's middle line that barely rise or are flat, with the lowest
// and highest value each takes; the same curves shifted by a constant and in other units
// label their axes alike. Before, six-character labels repeated: 0.3 + 1e-4 x read 0.3, 0.3,
// 0.3, 0.3001, 0.3001, 0.3001 and a flat 2 1.9999 1.9999 2. 2. 2. 2. 2.0001 2.0001.
TEST_F(AxisLabels, CloseSpacedTicksReadAsSixDigitsAndAllDiffer) {
    const struct {
        const char *curve;
        double low, high;
    } curves[] = {
        {"0.3 + 1e-4*x", 0.3, 0.3001},
        {"1000.3 + 1e-4*x", 1000.3, 1000.3001},
        {"300 + 0.1*x", 300, 300.1},
        {"1e-6*(1 + 1e-4*x)", 1e-6, 1.0001e-6},
        {"2 + 0*u", 2, 2},
        {"-2 + 0*u", -2, -2},
        {"1e-6 + 0*u", 1e-6, 1e-6},
        {"2e6 + 0*u", 2e6, 2e6},
    };
    std::string script = "TITLE 'value axes'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                         "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
                         "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n";
    for (const auto &c : curves)
        script += "  ELEVATION(" + std::string(c.curve) + ") FROM (0, 0.5) TO (1, 0.5)\n";
    ASSERT_EQ(run(script + "END\n"), 0) << log();
    const std::vector<page> pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), std::size(curves));
    for (size_t i = 0; i < std::size(curves); ++i) {
        SCOPED_TRACE(curves[i].curve);
        expect_axis(pages[i].texts, true, curves[i].low, curves[i].high);
    }
}

// The guide's halting plate ends flat at 0.3, where the seven labels of its elevation all
// read "0.3".
TEST_F(AxisLabels, TheHaltedPlateLabelsItsFlatEndAsSixDigits) {
    run_test::write_file(home.path + "/job.pde",
                         run_test::read_file(std::string(TERVANE_EXAMPLES) + "/halt.pde"));
    ASSERT_EQ(run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit), 0)
        << log();
    // The elevation is the page that marks the path's ends on its distance axis.
    const std::vector<page> pages = last_pages(home.path + "/job.pg6");
    const page *elevation = nullptr;
    for (const page &p : pages)
        for (const placed &t : p.texts)
            if (t.text == "^") elevation = &p;
    ASSERT_TRUE(elevation);
    expect_axis(elevation->texts, true, 0.3, 0.3);
}

// The other axes with the same labels: a plate a hundredth wide at x = 1000, whose x axis
// steps in the seventh digit and shows it, and the history of a value that barely rises,
// a curve of another kind. Before, the plate's six distance labels read 1. three times and
// 1.00001 three times.
TEST_F(AxisLabels, ANarrowPlateFarOutAndAHistoryLabelEveryTick) {
    ASSERT_EQ(run("TITLE 'far out'\nVARIABLES\n  u\nINITIAL VALUES\n  u = x\n"
                  "EQUATIONS\n  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n"
                  "    START(1000, 0)\n    VALUE(u) = x\n"
                  "    LINE TO (1000.01, 0) TO (1000.01, 0.01) TO (1000, 0.01) TO CLOSE\n"
                  "TIME 0 TO 1\nPLOTS\n  FOR t = 1\n    CONTOUR(u)\n"
                  "HISTORIES\n  HISTORY(0.3 + 1e-4*t)\nEND\n"),
              0)
        << log();
    const std::vector<page> pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), 2u);
    {
        SCOPED_TRACE("the plate's x");
        expect_axis(pages[0].texts, false, 1000, 1000.01, 7);
    }
    {
        SCOPED_TRACE("the plate's y");
        expect_axis(pages[0].texts, true, 0, 0.01);
    }
    {
        SCOPED_TRACE("the history");
        expect_axis(pages[1].texts, true, 0.3, 0.3001);
    }
}

// The end values the 3D box frame writes along the edge of a caption: the two texts after it.
// Its numbers must differ and hold the range `low` .. `high` between them.
void expect_box_edge(const page &p, const std::string &caption, double low, double high) {
    std::string shown;
    for (const placed &t : p.texts)
        shown += " [" + t.text + "]";
    SCOPED_TRACE(p.caption + ":" + shown);
    size_t at = 0;
    while (at < p.texts.size() && p.texts[at].text != caption)
        ++at;
    ASSERT_LT(at + 2, p.texts.size()) << caption;
    double a = 0, b = 0;
    ASSERT_TRUE(read_number(p.texts[at + 1].text, a));
    ASSERT_TRUE(read_number(p.texts[at + 2].text, b));
    EXPECT_NE(p.texts[at + 1].text, p.texts[at + 2].text);
    const double slack = 1e-6 * (high - low);
    EXPECT_LE(std::min(a, b), low + slack);
    EXPECT_GE(std::max(a, b), high - slack);
}

// The end values of the 3D box frame read as the axis ticks do: surfaces whose values barely
// rise, the same shifted by a constant and in other units, and a grid of a block a hundredth
// wide at x = 1000. In six characters the surface's values 0.299994 .. 0.300027 were framed
// 0.3 .. 0.3, their millionths 3.e-7 .. 3.e-7, and the block 1000. .. 1000.
TEST_F(AxisLabels, TheBoxFrameOfASurfaceOrABlockTellsItsEndsApart) {
    const struct {
        const char *value;
        double low, high;
    } surfaces[] = {
        {"0.3 + 2e-5*x", 0.3, 0.30002},
        {"1000.3 + 2e-5*x", 1000.3, 1000.30002},
        {"1e-6*(0.3 + 2e-5*x)", 0.3e-6, 0.30002e-6},
    };
    std::string script = "TITLE 'surfaces'\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
                         "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
                         "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nPLOTS\n";
    for (const auto &c : surfaces)
        script += "  SURFACE(" + std::string(c.value) + ")\n";
    ASSERT_EQ(run(script + "END\n"), 0) << log();
    std::vector<page> pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), std::size(surfaces));
    for (size_t i = 0; i < std::size(surfaces); ++i)
        expect_box_edge(pages[i], surfaces[i].value, surfaces[i].low, surfaces[i].high);

    ASSERT_EQ(run("TITLE 'block'\nCOORDINATES\n  cartesian3\nVARIABLES\n  u\nEQUATIONS\n"
                  "  div(grad(u)) = 0\nEXTRUSION\n  SURFACE 'bottom' z = 0\n"
                  "  SURFACE 'top' z = 0.01\nBOUNDARIES\n  REGION 1\n    START(1000, 0)\n"
                  "    VALUE(u) = x\n"
                  "    LINE TO (1000.01, 0) TO (1000.01, 0.01) TO (1000, 0.01) TO CLOSE\n"
                  "PLOTS\n  GRID(x, y, z)\nEND\n"),
              0)
        << log();
    pages = last_pages(home.path + "/job.pg6");
    ASSERT_EQ(pages.size(), 1u);
    expect_box_edge(pages[0], "X", 1000, 1000.01);
    expect_box_edge(pages[0], "Y", 0, 0.01);
    expect_box_edge(pages[0], "Z", 0, 0.01);
}

} // namespace
