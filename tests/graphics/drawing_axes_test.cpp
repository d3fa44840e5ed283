// The frame of a 2D plot: linear and logarithmic axes with their labels where a reader sees
// them, the tick styles, captions, titles and notices, and a curve with its axes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "baselib/containers/dvector.h"
#include "fakegui.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/palette.h"
#include "graphics/plotstyle.h"
#include "placedtexts.h"

namespace {

using namespace fakegui;
using namespace placedtexts;
using strings = std::vector<std::string>;

struct listed : drawing {
    std::vector<item> items() const { return items_of(load_words(*current)); }
    std::vector<placed> texts() const { return texts_of(items()); }
    // The lines written, as their two frame points.
    std::vector<std::vector<float>> lines() const {
        std::vector<std::vector<float>> out;
        for (const item &it : items())
            if (it.opcode == DLline) out.push_back({it.arg(0), it.arg(1), it.arg(2), it.arg(3)});
        return out;
    }
};

void expect_at(const drawing &d, const placed &p, double x, double y) {
    spoint s = d.to_page(x, y);
    EXPECT_FLOAT_EQ(p.u, s.x) << p.text;
    EXPECT_FLOAT_EQ(p.v, s.y) << p.text;
}

TEST(DrawingAxes, LinearAxesLabelMultiplesUnderAnExponentOrTrueValues) {
    listed d;
    d.set_scale(0, 0, 20000, 200, 0, false);
    d.draw_axes("distance", "height");
    const std::vector<placed> t = d.texts();
    // x: steps of 3000 shown as 3 with "e3"; y: steps of 30, written as they are.
    EXPECT_EQ(strings_of(t),
              (strings{"distance", "e3", "0.", "3.", "6.", "9.", "12.", "15.", "18.", "height",
                       "0.", "30.", "60.", "90.", "120.", "150.", "180."}));
    const double cw = d.char_width, ch = d.char_height;
    EXPECT_DOUBLE_EQ(ch, d.span_y / 40);
    EXPECT_DOUBLE_EQ(cw, d.span_x / 40);
    expect_at(d, t[0], d.window_range.xcentre, d.window_range.ymin + 0.2 * ch);
    expect_at(d, t[1], 20000, -2 * ch);
    for (int32_t i = 0; i <= 6; ++i)
        expect_at(d, t[2 + i], 3000.0 * i, -0.5 * ch);
    expect_at(d, t[9], d.window_range.xmin + 1.2 * cw, d.window_range.ycentre);
    for (int32_t i = 0; i <= 6; ++i)
        expect_at(d, t[10 + i], -0.5 * cw, 30.0 * i);
}

// Close-spaced ticks are labelled to six significant digits, and to more where six cannot
// tell one tick from the next: every label differs. Before, a field of six characters, of
// which the point and a fraction's leading zero took two, labelled 0.3 .. 0.3001 by tenths of
// a thousandth 0.3 0.3 0.3 0.3 0.3 0.3001 ... and a window at 1000 a hundredth wide 1. 1. 1.
TEST(DrawingAxes, CloseSpacedTicksAreLabelledByTheirOwnDigits) {
    const struct {
        double low, high;
        strings labels; // of the y axis, after its caption
    } cases[] = {
        {0.3,
         0.3001,
         {"0.3", "0.30001", "0.30002", "0.30003", "0.30004", "0.30005", "0.30006", "0.30007",
          "0.30008", "0.30009", "0.3001"}},
        {-2.0001,
         -1.9999,
         {"-2.0001", "-2.00007", "-2.00004", "-2.00001", "-1.99998", "-1.99995", "-1.99992"}},
        {1000,
         1000.01,
         {"e3", "1.", "1.000001", "1.000002", "1.000003", "1.000004", "1.000005", "1.000006",
          "1.000007", "1.000008", "1.000009", "1.00001"}},
        {0.299985,
         0.300015,
         {"0.299985", "0.29999", "0.299995", "0.3", "0.300005", "0.30001", "0.300015"}},
    };
    for (const auto &c : cases) {
        listed d;
        d.set_scale(0, c.low, 1, c.high, 0, false);
        d.draw_axes(nullptr, nullptr);
        strings texts = strings_of(d.texts());
        // The x axis's labels come first: 0 .. 1 by 0.1.
        ASSERT_GE(texts.size(), 11u);
        EXPECT_EQ(strings(texts.begin() + 11, texts.end()), c.labels) << c.low;
    }
}

TEST(DrawingAxes, LinearAxisItemsInOrder) {
    listed d;
    plotstyle look;
    look.init(0);
    look.x_minor = 0; // the y axis has minor ticks, the x axis none
    d.set_style(&look);
    d.set_scale(0, 0, 1, 1, 0, false);
    d.draw_axes(nullptr, nullptr);
    std::vector<item> items = d.items();
    // The frame in the frame colour, then per axis: its label font, its colours, its
    // labels, its ticks.
    ASSERT_GE(items.size(), 3u);
    EXPECT_EQ(items[0].opcode, uint32_t(DLcolorop));
    EXPECT_EQ(items[0].args[0] & 0xff, uint32_t(look.frame_color));
    EXPECT_EQ(items[1].opcode, uint32_t(DLrect));
    // 0 .. 1 by 0.1: 11 labels per axis, 11 major ticks of two lines each (style 3), and on y
    // 4 minor ticks in each of the 10 steps.
    int32_t lines = 0, texts = 0;
    for (const item &it : items) {
        lines += it.opcode == DLline;
        texts += it.opcode == DLprint;
    }
    EXPECT_EQ(texts, 22);
    EXPECT_EQ(lines, 2 * 11 + 2 * 11 + 2 * 4 * 10);
}

TEST(DrawingAxes, LogAxesLabelDecadesAndTheirSubdivisions) {
    struct {
        double lo, hi;
        strings labels;
    } cases[] = {
        // Six decades: each gets the subdivision 2.
        {1e-3,
         1e3,
         {"1e-3  ", "2", "1e-2  ", "2", "1e-1  ", "2", "1e0  ", "2", "1e1  ", "2", "1e2  ", "2",
          "1e3  "}},
        // Two decades: every integer.
        {1,
         1e2,
         {"1e0  ", "2", "3", "4", "5", "6", "7", "8", "9", "1e1  ", "2", "3", "4", "5", "6", "7",
          "8", "9", "1e2  "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lo);
        listed d;
        d.set_scale(c.lo, c.lo, c.hi, c.hi, 3, false);
        d.draw_axes(nullptr, nullptr);
        const std::vector<placed> t = d.texts();
        strings both = c.labels;
        both.insert(both.end(), c.labels.begin(), c.labels.end());
        ASSERT_EQ(strings_of(t), both);
        // Each label sits at the logarithm of its value (to the five digits of the
        // subdivisions), beside the axis.
        const size_t n = c.labels.size();
        double decade = 0;
        for (size_t i = 0; i < n; ++i) {
            const std::string &label = c.labels[i];
            double value;
            if (label.rfind("1e", 0) == 0) {
                decade = std::pow(10.0, std::stoi(label.substr(2)));
                value = decade;
            } else {
                value = decade * std::stoi(label);
            }
            spoint x = d.to_page(std::log(value), d.plot_range.ymin - 0.5 * d.char_height);
            spoint y = d.to_page(d.plot_range.xmin - 0.5 * d.char_width, std::log(value));
            EXPECT_NEAR(t[i].u, x.x, 1e-5) << label;
            EXPECT_NEAR(t[i].v, x.y, 1e-5) << label;
            EXPECT_NEAR(t[n + i].u, y.x, 1e-5) << label;
            EXPECT_NEAR(t[n + i].v, y.y, 1e-5) << label;
        }
    }
}

TEST(DrawingAxes, TickStylesInwardOutwardAndGridLines) {
    // A tick at (0, 1) on the left side of a frame whose right side is at x = 4, pointing in
    // by 0.5; the window is the 8 x 8 square at (-2, -2), so a frame coordinate is
    // (x + 2) / 8.
    const dpoint a{0, 1}, b{4, 1}, d{0.5, 0};
    using segment = std::vector<double>;
    struct {
        int32_t style;
        std::vector<segment> major, minor;
    } cases[] = {
        {0, {{0, 1, 0.5, 1}}, {{0, 1, 0.5, 1}}},
        {1, {{0, 1, 0.5, 1}, {4, 1, 3.5, 1}}, {{0, 1, 0.5, 1}, {4, 1, 3.5, 1}}},
        {2, {{0, 1, -0.5, 1}}, {{0, 1, -0.5, 1}}},
        {3, {{0, 1, -0.5, 1}, {4, 1, 4.5, 1}}, {{0, 1, -0.5, 1}, {4, 1, 4.5, 1}}},
        {4, {{0.5, 1, 3.5, 1}}, {{0, 1, 0.5, 1}, {4, 1, 3.5, 1}}},
        {5, {{-0.5, 1, 4.5, 1}}, {{0, 1, -0.5, 1}, {4, 1, 4.5, 1}}},
        {6, {}, {}},
        {-1, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.style);
        for (bool major : {true, false}) {
            listed w;
            w.set_window_xy(-2, -2, 6, 6, false);
            if (major)
                w.major_tick(c.style, a, b, d);
            else
                w.minor_tick(c.style, a, b, d);
            const std::vector<segment> &expected = major ? c.major : c.minor;
            std::vector<std::vector<float>> lines = w.lines();
            ASSERT_EQ(lines.size(), expected.size());
            for (size_t i = 0; i < lines.size(); ++i)
                for (size_t k = 0; k < 4; ++k)
                    EXPECT_FLOAT_EQ(lines[i][k], float((expected[i][k] + 2) / 8)) << i << " " << k;
        }
    }
}

TEST(DrawingAxes, GridStylesCrossTheFrameAtEveryMajorTick) {
    for (int32_t style : {3, 4, 5}) {
        SCOPED_TRACE(style);
        listed d;
        plotstyle look;
        look.init(0);
        look.set_frames(style);
        d.set_style(&look);
        d.set_scale(0, 0, 20000, 200, 0, false);
        d.draw_axes(nullptr, nullptr);
        // Grid lines span the frame; ticks are a fraction of a text cell.
        const spoint lo = d.to_page(d.plot_range.xmin, d.plot_range.ymin);
        const spoint hi = d.to_page(d.plot_range.xmax, d.plot_range.ymax);
        int32_t across = 0, up = 0;
        for (const auto &l : d.lines()) {
            if (std::fabs(l[2] - l[0]) > 0.9 * (hi.x - lo.x)) ++across;
            if (std::fabs(l[3] - l[1]) > 0.9 * (hi.y - lo.y)) ++up;
        }
        // 0, 3000 .. 18000 on x and 0, 30 .. 180 on y.
        EXPECT_EQ(up, style == 3 ? 0 : 7);
        EXPECT_EQ(across, style == 3 ? 0 : 7);
    }
}

TEST(DrawingAxes, CaptionTitleAndNoticeItems) {
    listed d;
    d.set_scale(0, 0, 1, 1, 0, false);
    d.x_caption("x");
    d.title("T");
    d.two_line_notice("one", "two");
    std::vector<item> items = d.items();
    std::vector<uint32_t> expected_codes = {
        DLtxcolor, DLtxfont,   DLtxcenter, DLmove, DLprint,                   // the caption
        DLtxfont,  DLtxcenter,                                                // the x labels' font
        DLtxfont,  DLtxcolor,  DLtxcenter, DLmove, DLprint,                   // the title
        DLtxfont,  DLtxcenter, DLtxcolor,  DLmove, DLprint, DLmove, DLprint}; // the notice
    ASSERT_EQ(opcodes_of(items), expected_codes);
    EXPECT_EQ(items[1].args[0], 0x00280000u); // family 0, 40 lines, angle 0
    EXPECT_EQ(items[5].args[0], 0x002D0000u); // 45 lines
    EXPECT_EQ(items[6].args, (std::vector<uint32_t>{f(0.5), f(1)}));
    EXPECT_EQ(items[9].args, (std::vector<uint32_t>{f(0.5), f(-1)}));
    EXPECT_EQ(items[12].args[0], 0x01070000u); // family 1, 7 lines
    EXPECT_EQ(items[14].args[0], uint32_t(default_palette().gray90));
    spoint title = d.to_page(d.window_range.xcentre, d.plot_range.ymax);
    EXPECT_EQ(items[10].args, (std::vector<uint32_t>{f(title.x), f(title.y)}));
    spoint first = d.to_page(0.5, 0.6);
    EXPECT_EQ(items[15].args, (std::vector<uint32_t>{f(first.x), f(first.y)}));
}

TEST(DrawingAxes, LabelsTurnUprightOnLogAxesAndWhenAsked) {
    struct {
        int32_t vertical_x, horizontal_y, log_flags;
        uint32_t x_font, y_font;
        std::vector<uint32_t> x_center, y_center;
    } cases[] = {
        {0, 1, 0, 0x002D0000, 0x002D0000, {f(0.5), f(1)}, {f(1), f(0.5)}},
        {1, 0, 0, 0x002D005A, 0x002D005A, {f(1), f(0.5)}, {f(0.5), f(0)}},
        {0, 0, 3, 0x002D005A, 0x002D0000, {f(1), f(0.5)}, {f(1), f(0.5)}},
    };
    for (const auto &c : cases) {
        listed d;
        plotstyle look;
        look.init(0);
        look.vertical_x_labels = c.vertical_x;
        look.horizontal_y_labels = c.horizontal_y;
        d.set_style(&look);
        d.set_scale(1, 1, 10, 10, c.log_flags, false);
        d.x_caption(nullptr);
        d.y_caption(nullptr);
        std::vector<item> items = d.items();
        ASSERT_EQ(items.size(), 6u);
        EXPECT_EQ(items[1].args[0], c.x_font);
        EXPECT_EQ(items[2].args, c.x_center);
        EXPECT_EQ(items[4].args[0], c.y_font);
        EXPECT_EQ(items[5].args, c.y_center);
    }
}

TEST(DrawingAxes, XyPlotScalesToItsCurve) {
    listed d;
    plotstyle look;
    look.init(0);
    d.set_style(&look);
    dvector x, y;
    x.create(0, 3);
    y.create(0, 3);
    for (double v : {1.0, 2.0, 3.0}) {
        x.append(v);
        y.append(10 * v * v);
    }
    d.xy_plot(x, y, 0, "t", "u");
    EXPECT_DOUBLE_EQ(d.data_range.xmin, 1);
    EXPECT_DOUBLE_EQ(d.data_range.xmax, 3);
    EXPECT_DOUBLE_EQ(d.data_range.ymin, 10);
    EXPECT_DOUBLE_EQ(d.data_range.ymax, 90);
    std::vector<item> items = d.items();
    ASSERT_GE(items.size(), 2u);
    const item &curve = items.back();
    ASSERT_EQ(curve.opcode, uint32_t(DLpoly));
    spoint last = d.to_page(3, 90);
    EXPECT_EQ(curve.args.size(), 6u);
    EXPECT_EQ(curve.args[4], f(last.x));
    EXPECT_EQ(curve.args[5], f(last.y));
    EXPECT_EQ(items[items.size() - 2].opcode, uint32_t(DLcolorop));
    EXPECT_EQ(items[items.size() - 2].args[0] & 0xff, uint32_t(look.curve_color));

    // On log axes the curve goes through the logarithms of its points.
    listed logs;
    logs.xy_plot(x, y, 3, "t", "u");
    const std::vector<item> log_items = logs.items();
    const item &log_curve = log_items.back();
    ASSERT_EQ(log_curve.opcode, uint32_t(DLpoly));
    for (int32_t i = 1; i <= 3; ++i) {
        spoint p = logs.to_page(std::log(x[i]), std::log(y[i]));
        EXPECT_EQ(log_curve.args[size_t(2 * i - 2)], f(p.x)) << i;
        EXPECT_EQ(log_curve.args[size_t(2 * i - 1)], f(p.y)) << i;
    }

    // Nothing to plot draws nothing, instead of reading a first value that is not there.
    listed empty;
    dvector none;
    empty.xy_plot(none, none, 0, "t", "u");
    EXPECT_TRUE(empty.items().empty());
}

} // namespace
