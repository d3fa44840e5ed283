// Drawings converted and run at once, silently, as "tervane -S -D NAME.dxf" does: an outline
// that the conversion links into one closed path must close in the script it writes and
// enclose the area drawn; a drawing whose layers make no region must say so at conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

constexpr double pi = 3.14159265358979323846;

using run_test::read_file;
using run_test::write_file;

// A drawing built group by group.
struct drawing {
    std::string text;
    drawing &g(int code, const std::string &value) {
        text += std::to_string(code) + "\n" + value + "\n";
        return *this;
    }
    drawing &g(int code, double value) {
        char buffer[64];
        snprintf(buffer, sizeof buffer, "%.17g", value);
        return g(code, std::string(buffer));
    }
    drawing &layers(const std::vector<std::string> &names) {
        g(0, "SECTION").g(2, "TABLES").g(0, "TABLE").g(2, "LAYER");
        g(70, std::to_string(names.size()));
        for (const std::string &n : names)
            g(0, "LAYER").g(2, n).g(70, "0");
        return g(0, "ENDTAB").g(0, "ENDSEC");
    }
    // The entities section, opened with the script's texts on layer 0 above the outline (a
    // text's place widens the drawing as a point of the outline does): a problem whose
    // solution is 1, and a summary that reports the area.
    drawing &entities(double scale = 1, double dx = 0, double dy = 0) {
        g(0, "SECTION").g(2, "ENTITIES");
        const char *lines[] = {"TITLE 'drawn'",
                               "VARIABLES u",
                               "EQUATIONS div(grad(u)) - u + 1 = 0",
                               "PLOTS",
                               "SUMMARY PRINT REPORT(integral(1)) AS 'area'",
                               "END"};
        double y = 4;
        for (const char *l : lines) {
            g(0, "TEXT").g(8, "0").g(10, dx).g(20, dy + scale * y).g(40, 0.1 * scale).g(1, l);
            y -= 0.5;
        }
        return *this;
    }
    drawing &line(const std::string &layer, double x1, double y1, double x2, double y2) {
        return g(0, "LINE").g(8, layer).g(10, x1).g(20, y1).g(11, x2).g(21, y2);
    }
    drawing &arc(const std::string &layer, double x, double y, double r, double a0, double a1) {
        return g(0, "ARC").g(8, layer).g(10, x).g(20, y).g(40, r).g(50, a0).g(51, a1);
    }
    drawing &end() { return g(0, "ENDSEC").g(0, "EOF"); }
};

struct converted {
    int status = -1;
    std::string script, log, errors, page;
};

converted convert_and_run(const run_test::temp_folder &home, const std::string &text) {
    write_file(home.path + "/plan.dxf", text);
    converted out;
    out.status = run_test::run_program(home.path, {"-S", "-D", "plan.dxf"}, run_test::hang_limit,
                                       nullptr, nullptr, 0, "stderr.txt");
    out.script = read_file(home.path + "/plan.pde");
    out.log = read_file(home.path + "/plan.log");
    out.errors = read_file(home.path + "/stderr.txt");
    out.page = read_file(home.path + "/plan.p01");
    return out;
}

// The number after "area=" on the summary page; NaN when there is none.
double area_of(const std::string &page) {
    const size_t at = page.find("area=");
    return at == std::string::npos ? std::nan("") : std::strtod(page.c_str() + at + 5, nullptr);
}

// Outlines whose last end misses the first start by 1e-5 (within the merge distance, 1e-4 of
// the drawing's size), drawn at the origin, far from it, and in thousandths; each closing
// kind of segment: a line, an arc drawn with its sweep, a polyline's bulge, the pieces of an
// ellipse.
TEST(DrawingRuns, OutlinesLinkedClosedEncloseTheirArea) {
    struct shape {
        const char *what;
        double scale, dx, dy;
        double area; // in the drawing's units squared
        void (*draw)(drawing &, double s, double dx, double dy);
    };
    auto plate = [](drawing &d, double s, double dx, double dy) {
        d.line("PLATE", dx, dy, dx + 2 * s, dy)
            .line("PLATE", dx + 2 * s, dy, dx + 2 * s, dy + s)
            .line("PLATE", dx + 2 * s, dy + s, dx, dy + s)
            .line("PLATE", dx, dy + s, dx + 1e-5 * s, dy + 1e-5 * s);
    };
    auto half_disc = [](drawing &d, double, double, double) {
        // The arc's centre is 1e-5 above the line's: both its ends miss the line's.
        d.line("PLATE", -1, 0, 1, 0).arc("PLATE", 0, 1e-5, 1, 0, 180);
    };
    auto bulged = [](drawing &d, double, double, double) {
        // A triangle closed by a quarter circle about (2, 0), bulging out of it.
        d.g(0, "LWPOLYLINE").g(8, "PLATE").g(90, "4").g(70, "0");
        d.g(10, 0.0).g(20, 0.0).g(10, 2.0).g(20, 0.0).g(10, 2.0).g(20, 2.0);
        d.g(42, std::tan(pi / 8)).g(10, 1e-5).g(20, 1e-5);
    };
    auto ellipse = [](drawing &d, double, double, double) {
        d.g(0, "ELLIPSE").g(8, "PLATE").g(10, 0.0).g(20, 0.0).g(11, 2.0).g(21, 0.0);
        d.g(40, 0.5).g(41, 0.0).g(42, 2 * pi);
    };
    const shape shapes[] = {
        {"plate of four lines", 1, 0, 0, 2, plate},
        {"the plate far from the origin", 1, 1000, -500, 2, plate},
        {"the plate in thousandths", 1000, 0, 0, 2e6, plate},
        {"half disc closed by its arc", 1, 0, 0, pi / 2, half_disc},
        {"triangle closed by a bulge", 1, 0, 0, pi, bulged},
        {"ellipse", 1, 0, 0, 2 * pi, ellipse},
    };
    for (const shape &c : shapes) {
        run_test::temp_folder home;
        drawing d;
        d.layers({"0", "PLATE"}).entities(c.scale, c.dx, c.dy);
        c.draw(d, c.scale, c.dx, c.dy);
        d.end();
        const converted out = convert_and_run(home, d.text);
        EXPECT_EQ(out.status, 0) << c.what << "\n" << out.script << out.log;
        // The gaps are 1e-5 of the size; the area is good to the gaps' share of it.
        EXPECT_NEAR(area_of(out.page), c.area, 1e-4 * c.area) << c.what << "\n" << out.script;
        EXPECT_EQ(out.script.find("Left out"), std::string::npos) << out.script;
    }
}

// A plate drawn on layer 0 in LINEs, or on a layer that no LAYER table lists (a drawing of
// one ENTITIES section), gives no region: the conversion says what it left out and how to
// draw it so that it counts, in the script and on standard error (there in sentences, one
// line to a paragraph), and the run stops at the empty BOUNDARIES.
TEST(DrawingRuns, ADrawingWithoutRegionsSaysWhatItLeftOut) {
    struct sample {
        const char *what;
        bool table;
        const char *layer;
        const char *note, *warning;
    };
    const sample samples[] = {
        {"lines on layer 0", true, "0",
         "    4 lines or curves on layer '0', where LINEs alone make no region:\n"
         "      layer 0 becomes one only when a polyline, circle, arc or ellipse lies on it\n",
         "4 lines or curves on layer '0', where LINEs alone make no region: layer 0 becomes one "
         "only when a polyline, circle, arc or ellipse lies on it\n"},
        {"no layer table", false, "PLATE",
         "    4 lines or curves on layer 'PLATE', and the drawing has no LAYER table\n",
         "4 lines or curves on layer 'PLATE', and the drawing has no LAYER table\n"},
    };
    for (const sample &c : samples) {
        run_test::temp_folder home;
        drawing d;
        if (c.table) d.layers({"0", "OTHER"});
        d.entities()
            .line(c.layer, 0, 0, 2, 0)
            .line(c.layer, 2, 0, 2, 1)
            .line(c.layer, 2, 1, 0, 1)
            .line(c.layer, 0, 1, 0, 0)
            .end();
        const converted out = convert_and_run(home, d.text);
        const std::string note = std::string("Left out of the regions of this script:\n") + c.note +
                                 "  To make a region, draw its outline on a layer of its own, "
                                 "other than 0, and list\n  that layer in the drawing's LAYER "
                                 "table (its TABLES section).";
        EXPECT_NE(out.script.find("BOUNDARIES\n{ " + note + " }\n"), std::string::npos)
            << c.what << "\n"
            << out.script;
        const std::string warning = std::string("DXF Conversion: Left out of the regions of "
                                                "this script:\n") +
                                    c.warning +
                                    "To make a region, draw its outline on a layer of its own, "
                                    "other than 0, and list that layer in the drawing's LAYER "
                                    "table (its TABLES section).\n";
        EXPECT_NE(out.errors.find(warning), std::string::npos) << c.what << "\n" << out.errors;
        EXPECT_EQ(out.status, 1) << c.what;
        EXPECT_NE(out.log.find("No BOUNDARIES Specified"), std::string::npos) << out.log;
    }
}

// A condition drawn beside the plate's outline joins it; drawn far from every line of its
// layer it joins nothing, and the run solves the problem without it: the conversion names it
// on standard error and in the script, and leaves the rest of the script and the run's
// verdict as they were. The text vanished without a word.
TEST(DrawingRuns, AConditionFarFromItsLayersLinesIsNamed) {
    const struct {
        const char *what;
        double x, y;
        bool joins;
    } places[] = {{"beside the bottom", 1, 0.05, true}, {"far below", 1, -20, false}};
    std::string joined;
    for (const auto &c : places) {
        run_test::temp_folder home;
        drawing d;
        d.layers({"0", "PLATE"}).entities();
        const std::string line = std::to_string(std::count(d.text.begin(), d.text.end(), '\n') + 2);
        d.g(0, "TEXT").g(8, "PLATE").g(10, c.x).g(20, c.y).g(40, 0.1).g(1, "VALUE(u) = 0");
        d.line("PLATE", 0, 0, 2, 0).line("PLATE", 2, 0, 2, 1).line("PLATE", 2, 1, 0, 1);
        d.line("PLATE", 0, 1, 0, 0).end();
        const converted out = convert_and_run(home, d.text);
        EXPECT_EQ(out.status, 0) << c.what << "\n" << out.script << out.log;
        EXPECT_NEAR(area_of(out.page), 2, 1e-9) << c.what;
        const std::string note = "Left out of the boundaries of this script:\n"
                                 "    'VALUE(u) = 0' on layer 'PLATE' (line " +
                                 line +
                                 " of the drawing, at 1,-20):\n"
                                 "      no line or curve of its layer lies within 10 of it (100 "
                                 "times its height)\n";
        if (c.joins) {
            EXPECT_NE(out.script.find("    start(0,0)\n    VALUE(u) = 0\n    line to (2,0)\n"),
                      std::string::npos)
                << out.script;
            EXPECT_EQ(out.errors.find("Left out"), std::string::npos) << out.errors;
            joined = out.script;
            continue;
        }
        EXPECT_NE(out.errors.find("DXF Conversion: Left out of the boundaries of this script:\n"
                                  "'VALUE(u) = 0' on layer 'PLATE' (line " +
                                  line +
                                  " of the drawing, at 1,-20): no line or curve of its layer "
                                  "lies within 10 of it (100 times its height)\n"),
                  std::string::npos)
            << out.errors;
        const size_t from = out.script.find("{ " + note);
        ASSERT_NE(from, std::string::npos) << out.script;
        // Without its note and the condition, the script is the one that took it.
        std::string rest = out.script;
        rest.erase(from, rest.find(" }\n", from) + 3 - from);
        std::string taken = joined;
        taken.erase(taken.find("    VALUE(u) = 0\n"), std::string("    VALUE(u) = 0\n").size());
        EXPECT_EQ(rest, taken);
    }
}

// A polyline whose bulge is 1e300 has an arc whose centre no number holds: the conversion
// wrote "arc(center=inf,-nan)" into the script and called itself a success, and the run
// stopped at "Undefined Name: INF". The conversion fails at the bulge's line, and nothing
// runs.
TEST(DrawingRuns, AnArcBeyondTheNumbersFailsTheConversion) {
    run_test::temp_folder home;
    drawing d;
    d.layers({"0", "PLATE"}).entities();
    d.g(0, "LWPOLYLINE").g(8, "PLATE").g(90, "3").g(70, "1");
    d.g(10, 0.0).g(20, 0.0).g(42, "1e300").g(10, 2.0).g(20, 0.0).g(10, 2.0).g(20, 1.0);
    d.end();
    const std::string bulge = "\n42\n1e300\n";
    const size_t at = d.text.find(bulge);
    ASSERT_NE(at, std::string::npos);
    const long line = std::count(d.text.begin(), d.text.begin() + long(at + bulge.size()), '\n');
    const converted out = convert_and_run(home, d.text);
    EXPECT_EQ(out.status, 1);
    const std::string told =
        "DXF Conversion Failed!\nArc Out of Range\nat line " + std::to_string(line) + "\n";
    EXPECT_EQ(out.log.rfind(told, 0), 0u) << out.log;
    EXPECT_NE(out.errors.find(told), std::string::npos) << out.errors;
    EXPECT_EQ(out.script.find("inf"), std::string::npos) << out.script;
    EXPECT_EQ(out.script.find("nan"), std::string::npos) << out.script;
    EXPECT_EQ(out.log.find("Undefined Name"), std::string::npos) << out.log;
}

} // namespace
