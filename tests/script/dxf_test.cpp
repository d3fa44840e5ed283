#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rddxf.h"
#include "script/rdpde.h"

namespace {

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
        g(0, "SECTION")
            .g(2, "TABLES")
            .g(0, "TABLE")
            .g(2, "LAYER")
            .g(70, std::to_string(names.size()));
        for (const std::string &n : names)
            g(0, "LAYER").g(2, n).g(70, "0").g(62, "7").g(6, "CONTINUOUS");
        return g(0, "ENDTAB").g(0, "ENDSEC");
    }
    drawing &entities() { return g(0, "SECTION").g(2, "ENTITIES"); }
    drawing &line(const std::string &layer, double x1, double y1, double x2, double y2) {
        return g(0, "LINE").g(8, layer).g(10, x1).g(20, y1).g(30, 0.0).g(11, x2).g(21, y2).g(31,
                                                                                             0.0);
    }
    drawing &circle(const std::string &layer, double x, double y, double r) {
        return g(0, "CIRCLE").g(8, layer).g(10, x).g(20, y).g(30, 0.0).g(40, r);
    }
    drawing &label(const std::string &layer, double x, double y, double h, const std::string &t) {
        return g(0, "TEXT").g(8, layer).g(10, x).g(20, y).g(40, h).g(1, t).g(72, "0");
    }
    drawing &end() { return g(0, "ENDSEC").g(0, "EOF"); }
};

struct dxf_fixture : ::testing::Test {
    temp_folder folder;
    std::string script;
    std::string left_out; // the conversion's warning of what it left out
    int16_t result = 0;
    number_question *question = nullptr; // the user the conversion asks, when there is one
    std::string error;                   // the first error's message, line and path

    int16_t convert(const std::string &text, bool flag = true) {
        folder.write("shape.dxf", text);
        std::filesystem::remove(folder.file("shape.pde"));
        dxf state;
        if (question) state.question = question;
        result = rddxf::scan_dxf(state, "shape", (folder.path() + "/").c_str(), flag);
        script = folder.read("shape.pde");
        left_out = state.left_out.text ? state.left_out.text : "";
        error = state.error_text.text ? state.error_text.text : "";
        return result;
    }
};

TEST_F(dxf_fixture, CircleOnALayerBecomesARegion) {
    drawing d;
    d.layers({"0", "A"}).entities().circle("A", 1, 2, 0.5).end();
    EXPECT_EQ(convert(d.text), 0);
    EXPECT_EQ(script, "BOUNDARIES\n"
                      "  REGION 1 'A'\n"
                      "    start(1.5,2)\n"
                      "    arc(center=1,2) angle=360\n");
}

TEST_F(dxf_fixture, SquareOfLinesLinksIntoOnePath) {
    // Out of order, one side drawn backwards, the ends a little apart.
    drawing d;
    d.layers({"0", "A"})
        .entities()
        .line("A", 1, 0, 1, 1)
        .line("A", 0, 0, 1, 0)
        .line("A", 0, 1, 1, 1.00000001)
        .line("A", 0, 1, 0, 0)
        .end();
    EXPECT_EQ(convert(d.text), 0);
    EXPECT_EQ(script, "BOUNDARIES\n"
                      "  REGION 1 'A'\n"
                      "    start(1,0)\n"
                      "    line to (1,1)\n"
                      "    line to (0,1)\n"
                      "    line to (0,0)\n"
                      "    line to close\n");
}

// A path that the links close is written closed: its last segment goes to close, where its
// own end, a little off the start, would leave the reader two points and a broken outline.
// An arc that closes goes about a centre as far from both its ends, the short way, in two
// halves where it turns half a circle or more.
TEST_F(dxf_fixture, PathsClosedWithinTheMergeDistanceAreWrittenClosed) {
    const struct {
        const char *what;
        std::string drawn;
        const char *path;
    } cases[] = {
        {"plate",
         drawing()
             .line("A", 0, 0, 2, 0)
             .line("A", 2, 0, 2, 1)
             .line("A", 2, 1, 0, 1)
             .line("A", 0, 1, 1e-5, 1e-5)
             .text,
         "    start(0,0)\n"
         "    line to (2,0)\n"
         "    line to (2,1)\n"
         "    line to (0,1)\n"
         "    line to close\n"},
        {"half disc",
         drawing()
             .line("A", -1, 0, 1, 0)
             .g(0, "ARC")
             .g(8, "A")
             .g(10, 0.0)
             .g(20, 1e-5)
             .g(40, 1.0)
             .g(50, 0.0)
             .g(51, 180.0)
             .text,
         "    start(-1,0)\n"
         "    line to (1,0)\n"
         "    arc(center=0,1e-05) to (0,1.00001)\n"
         "    arc(center=0,1e-05) to close\n"},
        {"quarter closing a triangle",
         [] {
             drawing d;
             d.g(0, "LWPOLYLINE").g(8, "A").g(90, "4").g(70, "0");
             d.g(10, 0.0).g(20, 0.0).g(10, 2.0).g(20, 0.0).g(10, 2.0).g(20, 2.0);
             d.g(42, std::tan(M_PI / 8)).g(10, 1e-5).g(20, 1e-5);
             return d.text;
         }(),
         "    start(0,0)\n"
         "    line to (2,0)\n"
         "    line to (2,2)\n"
         "    arc(center=1.999995,5e-06) to close\n"},
    };
    for (const auto &c : cases) {
        drawing d;
        d.layers({"0", "A"}).entities();
        d.text += c.drawn;
        d.end();
        EXPECT_EQ(convert(d.text), 0) << c.what;
        EXPECT_EQ(script, std::string("BOUNDARIES\n  REGION 1 'A'\n") + c.path) << c.what;
    }
}

// Coordinates keep 8 significant digits, in the forms the reader takes.
TEST_F(dxf_fixture, CoordinatesKeepEightSignificantDigits) {
    const struct {
        double value;
        const char *written;
    } cases[] = {
        {0.30000007, "0.30000007"},   {-2.5, "-2.5"},
        {123456789, "1.2345679e+08"}, {1e-5, "1e-05"},
        {1234.5678, "1234.5678"},     {1.23456789e-7, "1.2345679e-07"},
    };
    for (const auto &c : cases) {
        drawing d;
        d.layers({"0", "A"}).entities().line("A", 0, 1, c.value, 1).end();
        ASSERT_EQ(convert(d.text), 0);
        EXPECT_NE(script.find(std::string("    line to (") + c.written + ",1)\n"),
                  std::string::npos)
            << script;
    }
}

TEST_F(dxf_fixture, PolylineWithBulges) {
    // A closed outline: a straight bottom, a half circle up the right side (bulge 1), a
    // straight top and a closing side; then an arc of 270 degrees (bulge tan(270/4)). A half
    // circle has two ways round to its end point, so it is written with its sweep.
    drawing d;
    d.layers({"0", "B"}).entities();
    d.g(0, "LWPOLYLINE").g(8, "B").g(90, "4").g(70, "1");
    d.g(10, 0.0).g(20, 0.0).g(10, 2.0).g(20, 0.0).g(42, 1.0).g(10, 2.0).g(20, 2.0).g(10, 0.0).g(
        20, 2.0);
    d.g(0, "POLYLINE").g(8, "B").g(66, "1").g(10, 0.0).g(20, 0.0).g(70, "0");
    d.g(0, "VERTEX").g(8, "B").g(10, 5.0).g(20, 0.0).g(42, std::tan(270.0 / 4 * M_PI / 180));
    d.g(0, "VERTEX").g(8, "B").g(10, 6.0).g(20, 1.0);
    d.g(0, "SEQEND").g(8, "B");
    d.end();
    EXPECT_EQ(convert(d.text), 0);
    EXPECT_EQ(script, "BOUNDARIES\n"
                      "  REGION 1 'B'\n"
                      "    start(0,0)\n"
                      "    line to (2,0)\n"
                      "    arc(center=2,1) angle=180\n"
                      "    line to (0,2)\n"
                      "    line to close\n"
                      "    start(5,0)\n"
                      "    arc(center=6,0) angle=270\n");
}

TEST_F(dxf_fixture, TextsAroundTheBoundaries) {
    drawing d;
    d.layers({"0", "A", "0_HIDDEN"})
        .entities()
        .label("0", 0, 10, 0.1, "TITLE 'from a drawing'")
        .label("0", 0, 9, 0.1, "PLOTS")
        .label("0", 0, 8, 0.1, "  contour(u)")
        .label("0", 0, 7, 0.1, "END")
        .label("A", 0.5, 0.05, 0.1, "value(u)=0")
        .label("A", 3, 3, 0.1, "k=2")
        .line("A", 0, 0, 1, 0)
        .line("A", 1, 0, 1, 1)
        .line("A", 1, 1, 0, 0)
        .line("0_HIDDEN", 5, 5, 6, 6)
        .end();
    EXPECT_EQ(convert(d.text), 0);
    EXPECT_EQ(script, "TITLE 'from a drawing'\n"
                      "BOUNDARIES\n"
                      "  REGION 1 'A'\n"
                      "    k=2\n"
                      "    start(0,0)\n"
                      "    value(u)=0\n"
                      "    line to (1,0)\n"
                      "    line to (1,1)\n"
                      "    line to close\n"
                      "PLOTS\n"
                      "  contour(u)\n"
                      "END\n");
}

// A condition or POINT text that no segment of its layer comes near joins no path: it is
// named, with its layer and the drawing's line of its entity, in the script and in the
// warning, and the script is otherwise what it was. The texts vanished without a word, and
// the run solved the problem without them.
TEST_F(dxf_fixture, ATextThatJoinsNoPathIsNamed) {
    drawing d;
    d.layers({"0", "A", "B"}).entities();
    // The drawing's line of the next entity's name.
    auto next_line = [&] {
        return std::to_string(std::count(d.text.begin(), d.text.end(), '\n') + 2);
    };
    const std::string far_line = next_line();
    d.label("A", 50, 50, 0.1, "VALUE(u) = 0");
    d.label("A", 0.5, 0.05, 0.1, "value(u)=1");
    const std::string point_line = next_line();
    d.label("A", 1.5, -2, 0.01, "POINT LOAD(u) = 1");
    const std::string flat_line = next_line();
    d.label("B", 3.5, 0, 0, "NATURAL(u) = 0");
    const std::string zero_line = next_line();
    d.label("0", 0.2, 0.1, 0.1, "VALUE(u) = 2");
    d.line("A", 0, 0, 1, 0).line("A", 1, 0, 1, 1).line("A", 1, 1, 0, 0);
    d.line("B", 3, 0, 4, 0).line("B", 4, 0, 4, 1).line("B", 4, 1, 3, 0);
    d.end();
    EXPECT_EQ(convert(d.text), 0);
    const std::string note =
        "Left out of the boundaries of this script:\n"
        "    'VALUE(u) = 0' on layer 'A' (line " +
        far_line +
        " of the drawing, at 50,50):\n"
        "      no line or curve of its layer lies within 10 of it (100 times its height)\n"
        "    'VALUE(u) = 2' on layer '0' (line " +
        zero_line +
        " of the drawing, at 0.2,0.1):\n"
        "      layer 0 makes no region here\n"
        "    'NATURAL(u) = 0' on layer 'B' (line " +
        flat_line +
        " of the drawing, at 3.5,0):\n"
        "      its height is 0, and it joins only a line or curve within a few heights\n"
        "    'POINT LOAD(u) = 1' on layer 'A' (line " +
        point_line +
        " of the drawing, at 1.5,-2):\n"
        "      no line or curve of its layer lies within 1 of it (100 times its height)\n"
        "  A condition or POINT text counts where it lies beside the line or curve it is for:\n"
        "  give it a height and place it on that line's layer, within its height of that line\n"
        "  and farther from the layer's other lines and curves.";
    EXPECT_EQ(script, "BOUNDARIES\n"
                      "{ " +
                          note +
                          " }\n"
                          "  REGION 1 'A'\n"
                          "    start(0,0)\n"
                          "    value(u)=1\n"
                          "    line to (1,0)\n"
                          "    line to (1,1)\n"
                          "    line to close\n"
                          "  REGION 2 'B'\n"
                          "    start(3,0)\n"
                          "    line to (4,0)\n"
                          "    line to (4,1)\n"
                          "    line to close\n");
    // The warning says it as sentences: one line to a paragraph, which its box wraps.
    EXPECT_EQ(left_out, "Left out of the boundaries of this script:\n"
                        "'VALUE(u) = 0' on layer 'A' (line " +
                            far_line +
                            " of the drawing, at 50,50): no line or curve of its layer lies "
                            "within 10 of it (100 times its height)\n"
                            "'VALUE(u) = 2' on layer '0' (line " +
                            zero_line +
                            " of the drawing, at 0.2,0.1): layer 0 makes no region here\n"
                            "'NATURAL(u) = 0' on layer 'B' (line " +
                            flat_line +
                            " of the drawing, at 3.5,0): its height is 0, and it joins only a "
                            "line or curve within a few heights\n"
                            "'POINT LOAD(u) = 1' on layer 'A' (line " +
                            point_line +
                            " of the drawing, at 1.5,-2): no line or curve of its layer lies "
                            "within 1 of it (100 times its height)\n"
                            "A condition or POINT text counts where it lies beside the line or "
                            "curve it is for: give it a height and place it on that line's "
                            "layer, within its height of that line and farther from the layer's "
                            "other lines and curves.");
}

// The user of the merge question answers with a wider distance.
struct wide_answer : number_question {
    int asked = 0;
    bool ask_number(const char *, const char *label, double initial, double low, double high,
                    int32_t, double *answer) override {
        ++asked;
        EXPECT_STREQ(label, "Enter a minimum separation for merging points:");
        EXPECT_DOUBLE_EQ(initial, 1.005 * 0.0001); // the drawing is 1.005 wide
        EXPECT_DOUBLE_EQ(low, 1.005 * 0.000001);
        EXPECT_DOUBLE_EQ(high, 1.005 * 0.01);
        *answer = 0.01;
        return true;
    }
};

TEST_F(dxf_fixture, MergeDistanceIsAskedWithoutTheFlag) {
    wide_answer user;
    question = &user;
    int &asked = user.asked;
    // Ends 0.005 apart: joined only with the wider distance asked for.
    drawing d;
    d.layers({"0", "A"}).entities().line("A", 0, 0, 1, 0).line("A", 1.005, 0, 1, 1).end();
    convert(d.text, true);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(script.find("start(1.005,0)") != std::string::npos, true) << script;
    convert(d.text, false);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(script.find("start(1.005,0)"), std::string::npos) << script;
}

// A small drawing (2 mm in metres): the question shows its merge distance with a digit that
// is not 0, and the distance shown, taken as the answer, closes the gaps it names.
struct spin_box_answer : number_question {
    int32_t decimals = 0;
    double initial = 0;
    bool ask_number(const char *, const char *, double start, double, double, int32_t places,
                    double *answer) override {
        decimals = places;
        initial = start;
        // A spin box shows, and gives back, the value rounded to its decimals.
        const double unit = std::pow(10.0, places);
        *answer = std::round(start * unit) / unit;
        return true;
    }
};

TEST_F(dxf_fixture, TheMergeDistanceAskedForClosesTheGapsItNames) {
    spin_box_answer user;
    question = &user;
    drawing d;
    d.layers({"0", "A"})
        .entities()
        .line("A", 0, 0, 0.002, 0)
        .line("A", 0.002, 0, 0.002, 0.001)
        .line("A", 0.002, 0.001, 0, 0.001)
        .line("A", 0, 0.001, 0, 1.5e-7)
        .end();
    convert(d.text, false);
    EXPECT_DOUBLE_EQ(user.initial, 2e-7);
    EXPECT_EQ(user.decimals, 8);
    EXPECT_NE(script.find("    line to close\n"), std::string::npos) << script;
}

// The offered distance given back as the box shows it, rounded down to its decimals, is the
// drawing's own: a gap that a conversion without the question closes is closed. A drawing
// 1.49 wide merges within 1.49e-4, which four decimals show as 0.0001; its gap is 1.2e-4.
TEST_F(dxf_fixture, TheOfferedDistanceTakenAsShownIsTheDrawingsOwn) {
    for (const bool asked : {false, true}) {
        spin_box_answer user;
        question = &user;
        drawing d;
        d.layers({"0", "A"})
            .entities()
            .line("A", 0, 0, 1.49, 0)
            .line("A", 1.49, 0, 1.49, 1)
            .line("A", 1.49, 1, 0, 1)
            .line("A", 0, 1, 0, 1.2e-4)
            .end();
        convert(d.text, !asked);
        if (asked) {
            EXPECT_DOUBLE_EQ(user.initial, 1.49e-4);
            EXPECT_EQ(user.decimals, 4);
        }
        EXPECT_NE(script.find("    line to close\n"), std::string::npos) << asked << script;
    }
}

// What becomes no region is named in the script, where the regions would stand, with how to
// draw it so that it counts; layers that make regions, and the hidden layers 0_..., are not.
TEST_F(dxf_fixture, WhatBecomesNoRegionIsNamed) {
    auto square = [](drawing &d, const std::string &layer) {
        d.line(layer, 0, 0, 1, 0).line(layer, 1, 0, 1, 1).line(layer, 1, 1, 0, 0);
    };
    const std::string advice = "  To make a region, draw its outline on a layer of its own, "
                               "other than 0, and list\n  that layer in the drawing's LAYER "
                               "table (its TABLES section). }\n";
    const struct {
        const char *what;
        std::function<void(drawing &)> draw;
        std::string note; // empty: none
    } cases[] = {
        {"lines on layer 0",
         [&](drawing &d) {
             d.layers({"0", "A"}).entities();
             square(d, "0");
         },
         "    3 lines or curves on layer '0', where LINEs alone make no region:\n"
         "      layer 0 becomes one only when a polyline, circle, arc or ellipse lies on it\n"},
        {"one ENTITIES section",
         [&](drawing &d) {
             d.entities().label("B", 0.5, 0.05, 0.1, "value(u)=0");
             square(d, "B");
             square(d, "0");
         },
         "    3 lines or curves and 1 text on layer 'B', and the drawing has no LAYER table\n"
         "    3 lines or curves on layer '0', and the drawing has no LAYER table\n"},
        {"a layer the table does not list, one without a name",
         [&](drawing &d) {
             d.layers({"0", "A"}).entities();
             square(d, "A");
             square(d, "C{1}");
             d.g(0, "CIRCLE").g(10, 5.0).g(20, 5.0).g(40, 1.0);
         },
         "    3 lines or curves on layer 'C(1)', which the drawing's LAYER table does not list\n"
         "    1 line or curve without a layer name, which the drawing's LAYER table does not "
         "list\n"},
        {"a layer past the count the table declares",
         [&](drawing &d) {
             d.g(0, "SECTION").g(2, "TABLES").g(0, "TABLE").g(2, "LAYER").g(70, "2");
             for (const char *name : {"0", "A", "B"})
                 d.g(0, "LAYER").g(2, name).g(70, "0");
             d.g(0, "ENDTAB").g(0, "ENDSEC").entities();
             square(d, "A");
             square(d, "B");
         },
         "    3 lines or curves on layer 'B', listed in the LAYER table past the count of "
         "layers it declares\n"},
        {"layer 0 with a circle, a hidden layer",
         [&](drawing &d) {
             d.layers({"0", "A", "0_HIDDEN"}).entities().circle("0", 5, 5, 1);
             square(d, "0");
             square(d, "0_HIDDEN");
             square(d, "A");
         },
         ""},
    };
    for (const auto &c : cases) {
        drawing d;
        c.draw(d);
        d.end();
        EXPECT_EQ(convert(d.text), 0) << c.what;
        const size_t at = script.find("BOUNDARIES\n{ ");
        if (c.note.empty()) {
            EXPECT_EQ(script.find("Left out"), std::string::npos) << c.what << "\n" << script;
            continue;
        }
        EXPECT_NE(script.find("BOUNDARIES\n{ Left out of the regions of this script:\n" + c.note +
                              advice),
                  std::string::npos)
            << c.what << "\n"
            << script;
        EXPECT_NE(at, std::string::npos);
    }
}

// A drawing that loses both a layer and a text says so in one warning, its two notes apart
// and each paragraph one line of sentences. The box showed the comment's own line breaks, and
// its wrapping broke those lines again: "... lies / on it / To make a region, draw ... / and
// list / that layer ...".
TEST_F(dxf_fixture, TheWarningOfWhatWasLeftOutReadsAsSentences) {
    drawing d;
    d.layers({"0", "A"}).entities();
    d.line("0", 0, 0, 1, 0).line("0", 1, 0, 1, 1).line("0", 1, 1, 0, 0);
    d.circle("A", 5, 5, 1);
    const std::string text_line =
        std::to_string(std::count(d.text.begin(), d.text.end(), '\n') + 2);
    d.label("A", 50, 50, 0.1, "VALUE(u) = 0");
    d.end();
    EXPECT_EQ(convert(d.text), 0);
    EXPECT_EQ(left_out,
              "Left out of the regions of this script:\n"
              "3 lines or curves on layer '0', where LINEs alone make no region: layer 0 "
              "becomes one only when a polyline, circle, arc or ellipse lies on it\n"
              "To make a region, draw its outline on a layer of its own, other than 0, and "
              "list that layer in the drawing's LAYER table (its TABLES section).\n"
              "\n"
              "Left out of the boundaries of this script:\n"
              "'VALUE(u) = 0' on layer 'A' (line " +
                  text_line +
                  " of the drawing, at 50,50): no line or curve of its layer lies within 10 of "
                  "it (100 times its height)\n"
                  "A condition or POINT text counts where it lies beside the line or curve it "
                  "is for: give it a height and place it on that line's layer, within its "
                  "height of that line and farther from the layer's other lines and curves.");
    // The script's comments keep their lines.
    EXPECT_NE(script.find("{ Left out of the regions of this script:\n"
                          "    3 lines or curves on layer '0', where LINEs alone make no "
                          "region:\n      layer 0 becomes one only when a polyline, circle, arc "
                          "or ellipse lies on it\n  To make a region, draw its outline on a layer "
                          "of its own, other than 0, and list\n  that layer in the drawing's "
                          "LAYER table (its TABLES section). }\n{ Left out of the boundaries of "
                          "this script:\n    'VALUE(u) = 0' on layer 'A' (line " +
                          text_line + " of the drawing, at 50,50):\n      no line"),
              std::string::npos)
        << script;
}

TEST_F(dxf_fixture, DamagedDrawingsAreErrors) {
    // A drawing that cannot be opened: an error, and no script.
    dxf state;
    EXPECT_EQ(rddxf::scan_dxf(state, "missing", (folder.path() + "/").c_str(), true), 1);
    EXPECT_FALSE(std::filesystem::exists(folder.file("missing.pde")));

    drawing good;
    good.layers({"0", "A"}).entities().circle("A", 0, 0, 1);
    struct {
        std::string text;
        const char *why;
    } cases[] = {
        {good.text + "0\n", "truncated group"},
        {good.text, "missing ENDSEC"},
        {good.text + "0\nLINE\n8\nA\n10\nabc\n20\n0\n0\nENDSEC\n", "non-numeric value"},
        {good.text + "zero\nLINE\n0\nENDSEC\n", "non-numeric group code"},
        {good.text + "0\nLINE\n10\n1\n30\n0\n0\nENDSEC\n", "point without y"},
        {"0\nSECTION\n8\nX\n0\nEOF\n", "section head without its name"},
        {std::string("\x01\xff\x00\x1a junk", 10), "binary junk"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(convert(c.text), 1) << c.why;
    }
    // What was read before the damage is still written.
    convert(good.text);
    EXPECT_NE(script.find("angle=360"), std::string::npos);
}

TEST_F(dxf_fixture, RandomDamageNeverCrashes) {
    drawing d;
    d.layers({"0", "A", "B"})
        .entities()
        .circle("A", 0, 0, 1)
        .line("B", 0, 0, 1, 0)
        .line("B", 1, 0, 0, 1);
    d.g(0, "LWPOLYLINE").g(8, "A").g(90, "3").g(70, "1").g(10, 0.0).g(20, 0.0).g(42, 3.0);
    d.g(10, 1.0).g(20, 0.0).g(10, 1.0).g(20, 1.0);
    d.g(0, "ELLIPSE").g(8, "B").g(10, 0.0).g(20, 0.0).g(11, 2.0).g(21, 0.0).g(40, 0.5).g(41, 0.0);
    d.g(0, "MTEXT").g(8, "0").g(10, 0.0).g(20, 5.0).g(40, 0.1).g(1, "a\\Pb\\Pvalue(u)=1");
    d.label("B", 0.5, 0.1, 0.2, "natural(u)=0").label("A", 0.9, 0, 0.2, "point value(u)=1");
    d.end();
    ASSERT_EQ(convert(d.text), 0);
    std::mt19937 random(46);
    for (int i = 0; i < 150; ++i) {
        std::string text = d.text;
        int edits = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < edits; ++k) {
            size_t at = random() % text.size();
            switch (random() % 4) {
            case 0:
                text.erase(at, 1 + random() % 8);
                break;
            case 1:
                text.insert(at, 1, "0123456789\n-.eE"[random() % 15]);
                break;
            case 2:
                text[at] = static_cast<char>(random() % 256);
                break;
            default:
                text.resize(at); // truncated
            }
            if (text.empty()) text = "0";
        }
        int16_t r = convert(text);
        EXPECT_TRUE(r == 0 || r == 1);
    }
}

// The line of the drawing on which the text ends: the last line of its first appearance
// (texts are whole lines, "code\nvalue\n..."); -1 when it is not there.
int32_t last_line_of(const std::string &drawing, const std::string &text) {
    const size_t at = drawing.find(text);
    if (at == std::string::npos) return -1;
    return static_cast<int32_t>(
        std::count(drawing.begin(), drawing.begin() + static_cast<long>(at + text.size()), '\n'));
}

// Geometry that numbers cannot hold (a bulge of 1e300 or 1e-320, whose centre overflows; a
// circle or an arc that reaches past the largest number; a sweep that does; an ellipse whose
// axis does; a drawing wider than the largest number) was written into the script as inf
// and nan, or as 0 everywhere, and the conversion said it had succeeded: it is refused at the
// line of the value that made it, and the script keeps what came before it.
TEST_F(dxf_fixture, GeometryBeyondTheNumbersIsRefusedAtItsLine) {
    auto bulged = [](const char *bulge) {
        drawing d;
        d.g(0, "LWPOLYLINE").g(8, "A").g(90, "3").g(70, "1").g(10, 0.0).g(20, 0.0);
        d.g(42, std::string(bulge)).g(10, 2.0).g(20, 0.0).g(10, 2.0).g(20, 1.0);
        return d.text;
    };
    const struct {
        const char *what;
        std::string drawn;
        const char *message;
        const char *at; // the groups whose last line the message names
        // The points read before it stay as drawn; a point far out that was read makes them
        // negligible beside the drawing's size.
        bool near = true;
    } cases[] = {
        {"a bulge of 1e300", bulged("1e300"), "Arc Out of Range", "42\n1e300\n"},
        {"a bulge of 1e-320", bulged("1e-320"), "Arc Out of Range", "42\n1e-320\n"},
        {"a POLYLINE vertex's bulge",
         drawing()
             .g(0, "POLYLINE")
             .g(8, "A")
             .g(66, "1")
             .g(70, "0")
             .g(0, "VERTEX")
             .g(10, 0.0)
             .g(20, 0.0)
             .g(42, "-1e300")
             .g(0, "VERTEX")
             .g(10, 1.0)
             .g(20, 1.0)
             .g(0, "SEQEND")
             .text,
         "Arc Out of Range", "42\n-1e300\n"},
        {"a circle of radius 1e308",
         drawing().g(0, "CIRCLE").g(8, "A").g(10, 0.0).g(20, 0.0).g(40, "1e308").text,
         "Arc Out of Range", "40\n1e308\n"},
        {"an arc far out with a huge radius",
         drawing()
             .g(0, "ARC")
             .g(8, "A")
             .g(10, "1e308")
             .g(20, 0.0)
             .g(40, "1e308")
             .g(50, 0.0)
             .g(51, 90.0)
             .text,
         "Arc Out of Range", "40\n1e308\n", false},
        {"an arc whose sweep overflows",
         drawing()
             .g(0, "ARC")
             .g(8, "A")
             .g(10, 0.0)
             .g(20, 0.0)
             .g(40, 1.0)
             .g(50, "-1e308")
             .g(51, "1e308")
             .text,
         "Arc Out of Range", "51\n1e308\n"},
        {"an ellipse whose axis overflows",
         drawing()
             .g(0, "ELLIPSE")
             .g(8, "A")
             .g(10, 0.0)
             .g(20, 0.0)
             .g(11, "1e300")
             .g(21, "1e300")
             .g(40, 0.5)
             .g(41, 0.0)
             .text,
         "Ellipse Out of Range", "11\n1e300\n21\n1e300\n"},
        {"a drawing wider than the numbers",
         drawing()
             .g(0, "LINE")
             .g(8, "A")
             .g(10, "-1e308")
             .g(20, 0.0)
             .g(11, 0.0)
             .g(21, 1.0)
             .g(0, "LINE")
             .g(8, "A")
             .g(10, 0.0)
             .g(20, 1.0)
             .g(11, "1e308")
             .g(21, "0")
             .text,
         "Drawing Too Large", "11\n1e308\n", false},
        // The value that makes the drawing too large is named, not the point's last: its x
        // before the y and z that follow, its y where the height overflows.
        {"a point far out along x, with a z",
         drawing()
             .g(0, "LINE")
             .g(8, "A")
             .g(10, "-1e308")
             .g(20, 0.0)
             .g(30, 0.0)
             .g(11, "1.5e308")
             .g(21, 1.0)
             .g(31, 0.0)
             .text,
         "Drawing Too Large", "11\n1.5e308\n", false},
        {"a drawing higher than the numbers",
         drawing()
             .g(0, "LINE")
             .g(8, "A")
             .g(10, 0.0)
             .g(20, "-1e308")
             .g(11, 1.0)
             .g(21, "1.5e308")
             .g(31, 2.0)
             .text,
         "Drawing Too Large", "21\n1.5e308\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        drawing d;
        d.layers({"0", "A"}).entities().circle("A", 5, 5, 1);
        d.text += c.drawn;
        d.end();
        EXPECT_EQ(convert(d.text), 1) << script;
        const int32_t line = last_line_of(d.text, c.at);
        ASSERT_GT(line, 0);
        EXPECT_EQ(error.substr(0, error.find('\n', error.find('\n') + 1)),
                  std::string(c.message) + "\nat line " + std::to_string(line));
        if (c.near) {
            EXPECT_NE(script.find("    arc(center=5,5) angle=360\n"), std::string::npos) << script;
        }
        EXPECT_EQ(script.find("inf"), std::string::npos) << script;
        EXPECT_EQ(script.find("nan"), std::string::npos) << script;
    }
}

void pass_up(parse_pde &, parsevalue *) {}

// The written script is the script language: the grammar takes it whole, and the reader's
// actions run until the first one that is not built yet.
TEST_F(dxf_fixture, ConvertedScriptsParse) {
    drawing d;
    d.layers({"0", "A", "B"})
        .entities()
        .label("0", 0, 10, 0.1, "TITLE 'converted'")
        .label("0", 0, 9, 0.1, "PLOTS")
        .label("0", 0, 8, 0.1, "END")
        .label("A", 40, 40, 0.1, "VALUE(u) = 0 { far from 'A' }")
        .circle("A", 0, 0, 1)
        .line("B", 2, 0, 3, 0)
        .line("B", 3, 0, 3, 1)
        .line("B", 3, 1, 2, 0);
    d.g(0, "LWPOLYLINE").g(8, "B").g(90, "2").g(70, "1").g(10, 5.0).g(20, 0.0).g(42, 0.5);
    d.g(10, 6.0).g(20, 0.0).g(42, -2.0);
    d.g(0, "ELLIPSE").g(8, "A").g(10, 9.0).g(20, 0.0).g(11, 0.0).g(21, 2.0).g(40, 0.5).g(41, 0.0);
    d.end();
    ASSERT_EQ(convert(d.text), 0);
    // The note of a text left out holds the text's braces as parentheses.
    EXPECT_NE(script.find("'VALUE(u) = 0 ( far from 'A' )' on layer 'A'"), std::string::npos)
        << script;
    std::string path = folder.file("shape.pde");

    std::vector<pde_handler> saved(pde_action_count + 1);
    for (int32_t code = 1; code <= pde_action_count; ++code)
        saved[code] = set_pde_handler(code, pass_up);
    {
        parse_pde reader(nullptr);
        ASSERT_TRUE(reader.initialize(path.c_str(), nullptr));
        reader.disable_name("LAMBDA");
        reader.disable_name("MODE");
        reader.disable_name("CELL_SIZE");
        reader.scopes->nest();
        reader.files.reset(nullptr);
        EXPECT_NO_THROW(reader.parse()) << script;
    }
    for (int32_t code = 1; code <= pde_action_count; ++code)
        set_pde_handler(code, saved[code]);

    parse_pde reader(nullptr);
    ASSERT_TRUE(reader.initialize(path.c_str(), nullptr));
    reader.scopes->nest();
    reader.files.reset(nullptr);
    // With every action of the reader the converted script reads through to its end.
    EXPECT_NO_THROW(reader.parse()) << script;
}

// Layer names of any bytes become region names that the reader takes back: quotes and
// control characters cannot break the written script.
std::string region_read_back;
void record_region_name(parse_pde &, parsevalue *v) {
    region_read_back = v[1].string.text ? v[1].string.text : "";
}

TEST_F(dxf_fixture, AnyLayerNameReadsBack) {
    const struct {
        std::string layer, region;
    } cases[] = {
        {"plain", "plain"},
        {"it's", "it's"},
        {"say \"hi\"", "say \"hi\""},
        {"both ' and \"", "both ' and '"},
        {std::string("tab\there\x01\x1f"), "tab here  "},
        {"\x7f\xe9\xff", "\x7f\xe9\xff"},
    };
    for (const auto &c : cases) {
        drawing d;
        d.layers({"0", c.layer}).entities().circle(c.layer, 0, 0, 1).end();
        ASSERT_EQ(convert(d.text), 0) << c.layer;
        std::string path = folder.file("shape.pde");
        std::vector<pde_handler> saved(pde_action_count + 1);
        for (int32_t code = 1; code <= pde_action_count; ++code)
            saved[code] = set_pde_handler(code, pass_up);
        set_pde_handler(act_rdomain_nameregion, record_region_name);
        region_read_back = "(none)";
        {
            parse_pde reader(nullptr);
            ASSERT_TRUE(reader.initialize(path.c_str(), nullptr));
            reader.scopes->nest();
            reader.files.reset(nullptr);
            EXPECT_NO_THROW(reader.parse()) << script;
        }
        for (int32_t code = 1; code <= pde_action_count; ++code)
            set_pde_handler(code, saved[code]);
        EXPECT_EQ(region_read_back, c.region) << script;
    }
}

// A stop pending while the script reader or a drawing's converter is destroyed waits for the
// next traced call after it: raised inside the destructor, it would leave it and end the
// process.
TEST(Dxf, DestroyingKeepsAPendingStop) {
    TBtable *table = current_context()->trace;
    ASSERT_NE(table, nullptr);
    const int32_t depth = table->depth();
    auto *reader = new parse_pde(nullptr);
    auto *drawing = new dxf;
    table->pending = rt_error;
    delete reader;
    delete drawing;
    EXPECT_EQ(table->pending, rt_error);
    EXPECT_EQ(table->depth(), depth);
    bool raised = false;
    try {
        traced probe("dxf_test::probe");
    } catch (const rt_exception &e) {
        raised = e.kind == rt_error;
    }
    EXPECT_TRUE(raised) << "the pending stop was lost";
    EXPECT_EQ(table->pending, 0);
    EXPECT_EQ(table->holding, 0);
}

} // namespace
