// Legends: the rows of letters and values, colour bands, the shared exponent, the digits
// that tell levels apart, and the size of a legend of few rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/text/bstringvector.h"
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

dvector values_of(std::initializer_list<double> list) {
    dvector v;
    v.create(0, int32_t(list.size()));
    for (double x : list)
        v.append(x);
    return v;
}

dvector levels_from(double first, double step, int32_t n) {
    dvector v;
    v.create(0, n);
    for (int32_t i = 0; i < n; ++i)
        v.append(first + step * i);
    return v;
}

bstringvector lines_of(std::initializer_list<const char *> list) {
    bstringvector v;
    v.create(0, int32_t(list.size()));
    for (const char *s : list)
        v.append(s);
    return v;
}

// A legend drawn into the label list of an unbound drawing (aspect 0.48) in a colour style.
struct legend : drawing {
    plotstyle look;
    legend() {
        look.init(0);
        set_style(&look);
        select_list(label_list);
    }
    std::vector<item> items() const { return items_of(load_words(*current)); }
    std::vector<placed> texts() const { return texts_of(items()); }
    // The texts whose frame position lies left of u, and the others.
    strings column(bool left, float u) const {
        strings out;
        for (const placed &p : texts())
            if ((p.u < u) == left) out.push_back(p.text);
        return out;
    }
};

TEST(DrawingLegend, LetterRowsTopDownWithTheirValues) {
    legend d;
    bstringvector lines = lines_of({"u", "Time=1"});
    d.legend_letters(values_of({0.1, 0.2, 0.3, 0.4}), true, false, 0.05, 0.45, lines, 0);
    // 4 levels + 2 lines + 2 + 2 for max and min rows: fewer than 45, so 45 rows.
    EXPECT_DOUBLE_EQ(d.span_y, 45);
    EXPECT_DOUBLE_EQ(d.span_x, 0.48 * 45);
    EXPECT_EQ(strings_of(d.texts()),
              (strings{"u", "Time=1", "max", " 0.45", "d :", " 0.40", "c :", " 0.30",
                       "b :", " 0.20", "a :", " 0.10", "min", " 0.05"}));
    // Rows one unit apart from 2 below the top; the texts start at x = 1, the values (4
    // digits) end at 1 + 4 + 4.
    std::vector<placed> t = d.texts();
    const double ys[] = {43, 42, 40, 40, 39, 39, 38, 38, 37, 37, 36, 36, 35, 35};
    for (size_t i = 0; i < t.size(); ++i) {
        spoint at = d.to_page(i < 2 || i % 2 == 0 ? 1 : 9, ys[i]);
        EXPECT_FLOAT_EQ(t[i].u, at.x) << t[i].text;
        EXPECT_FLOAT_EQ(t[i].v, at.y) << t[i].text;
    }
}

TEST(DrawingLegend, LettersRunOnPastTheAlphabetAndCarryTheirPrefix) {
    legend d;
    bstringvector none;
    d.legend_letters(levels_from(1, 1, 60), false, false, 0, 0, none, 0);
    strings texts = strings_of(d.texts());
    // Rows from level 60 down: level i's letter is text (60 - i) * 2.
    auto letter_of = [&](int32_t level) { return texts.at(size_t(60 - level) * 2); };
    EXPECT_EQ(letter_of(1), "a :");
    EXPECT_EQ(letter_of(26), "z :");
    EXPECT_EQ(letter_of(27), "A :");
    EXPECT_EQ(letter_of(52), "Z :");
    EXPECT_EQ(letter_of(53), "a :");
    EXPECT_EQ(letter_of(60), "h :");

    legend p;
    p.legend_letters(levels_from(1, 1, 3), false, false, 0, 0, none, 2);
    std::vector<placed> t = p.texts();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(t[0].text, "2c :");
    EXPECT_EQ(t[2].text, "2b :");
    EXPECT_EQ(t[4].text, "2a :");
    // A prefix above 1 puts the legend in the right half.
    EXPECT_FLOAT_EQ(t[4].u, 0.5f);
    legend q;
    q.legend_letters(levels_from(1, 1, 3), false, false, 0, 0, none, 1);
    EXPECT_EQ(q.texts()[4].text, "1a :");
    EXPECT_LT(q.texts()[4].u, 0.1f);
}

TEST(DrawingLegend, FewRowsKeepTheStyleTextSize) {
    for (int32_t levels : {3, 60}) {
        legend d;
        bstringvector none;
        d.legend_letters(levels_from(1, 1, levels), false, false, 0, 0, none, 0);
        const int32_t rows = levels == 3 ? 45 : 62;
        std::vector<item> items = d.items();
        int32_t fonts = 0;
        for (const item &it : items)
            if (it.opcode == DLtxfont) {
                ++fonts;
                EXPECT_EQ((it.args[0] >> 16) & 0xff, uint32_t(rows));
            }
        EXPECT_EQ(fonts, 1);
        EXPECT_DOUBLE_EQ(d.span_y, rows);
    }
}

TEST(DrawingLegend, BandModeFillsTheBandsBetweenLevels) {
    legend d;
    bstringvector none;
    const int32_t n = 5;
    d.legend_bands(levels_from(0, 0.25, n), false, false, 0, 1, none, 0);
    std::vector<item> items = d.items();
    // One band between each two levels, each in its colour of n - 1, top down; every level
    // has a black tick and its value.
    std::vector<uint32_t> fill_colors;
    uint32_t color = 0;
    int32_t lines = 0;
    for (const item &it : items) {
        if (it.opcode == DLcolorop) color = it.args[0] & 0xff;
        if (it.opcode == DLrectfill) fill_colors.push_back(color);
        if (it.opcode == DLline) {
            ++lines;
            EXPECT_EQ(color, uint32_t(default_palette().black));
        }
    }
    std::vector<uint32_t> expected;
    for (int32_t i = n - 1; i >= 1; --i)
        expected.push_back(uint32_t(d.look.contour_color(i, n - 1)));
    EXPECT_EQ(fill_colors, expected);
    EXPECT_EQ(lines, 1 + n); // the separator and a tick per level
    EXPECT_EQ(strings_of(d.texts()), (strings{" 1.00", " 0.75", " 0.50", " 0.25", " 0.00"}));
}

TEST(DrawingLegend, TheSharedExponentShowsOnlyWhenThereIsOne) {
    bstringvector none;
    struct {
        double first, step;
        bool own;
        strings texts;
    } cases[] = {
        {1000, 1000, false, {"c :", " 3.00", "b :", " 2.00", "a :", " 1.00", "Scale = E3"}},
        {1, 1, false, {"c :", " 3.00", "b :", " 2.00", "a :", " 1.00"}},
        {0.001, 0.001, false, {"c :", " 3.00", "b :", " 2.00", "a :", " 1.00", "Scale = E-3"}},
        // Each value with its own exponent: no scale line.
        {1000, 1000, true, {"c :", " 3000.", "b :", " 2000.", "a :", " 1000."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        legend d;
        d.legend_letters(levels_from(c.first, c.step, 3), false, c.own, 0, 0, none, 0);
        EXPECT_EQ(strings_of(d.texts()), c.texts);
    }
}

TEST(DrawingLegend, DigitsFollowTheSmallestStep) {
    bstringvector none;
    struct {
        std::vector<double> levels;
        strings values;
    } cases[] = {
        {{1, 1.001, 1.002}, {" 1.0020", " 1.0010", " 1.0000"}},
        // Levels that repeat have no step: 4 digits, where the logarithm of an infinity was
        // taken before.
        {{2, 2, 2}, {" 2.00", " 2.00", " 2.00"}},
        {{2}, {" 2.00"}},
    };
    for (const auto &c : cases) {
        legend d;
        dvector levels;
        levels.create(0, 4);
        for (double v : c.levels)
            levels.append(v);
        d.legend_letters(levels, false, false, 0, 0, none, 0);
        strings values;
        strings texts = strings_of(d.texts());
        for (size_t i = 1; i < texts.size(); i += 2)
            values.push_back(texts[i]);
        EXPECT_EQ(values, c.values);
    }
}

// Levels close beside each other read differently: the digits counted from the levels' size
// and step leave close levels below 1 alike (0.135 and 0.14 both read " 0.14" at four
// characters), so further digits are added until every two neighbours differ. Each value
// still reads back as its level.
TEST(DrawingLegend, CloseLevelsReadDifferently) {
    bstringvector none;
    struct {
        double first, step;
        int32_t n;
        bool own, bands;
        double scale; // what the printed numbers are multiplied by to give the levels
    } cases[] = {
        {0.005, 0.005, 28, false, false, 1},      // a decaying mode's contours, 0.005 apart
        {0.005, 0.005, 28, false, true, 1},       // the same as colour bands
        {-0.14, 0.005, 29, false, false, 1},      // negative levels through zero
        {0.9, 0.0025, 41, false, false, 1},       // around 1
        {0.0105, 0.0005, 30, false, false, 1e-2}, // a shared scale of E-2
        {1.2e-3, 1e-5, 30, true, false, 1},       // each value with its own exponent
        {123.45, 0.05, 30, false, false, 1},      // hundreds in small steps
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " by " + std::to_string(c.step));
        legend d;
        dvector levels = levels_from(c.first, c.step, c.n);
        if (c.bands)
            d.legend_bands(levels, false, c.own, 0, 0, none, 0);
        else
            d.legend_letters(levels, false, c.own, 0, 0, none, 0);
        strings values;
        for (const std::string &t : strings_of(d.texts()))
            if (t.find(':') == std::string::npos && t.rfind("Scale", 0) != 0) values.push_back(t);
        ASSERT_EQ(values.size(), size_t(c.n));
        for (size_t i = 0; i < values.size(); ++i) {
            // Top down: the first value printed is the highest level.
            const double level = levels[c.n - int32_t(i)];
            EXPECT_NEAR(std::stod(values[i]) * c.scale, level, c.step / 4) << values[i];
            if (i > 0) {
                EXPECT_NE(values[i], values[i - 1]);
            }
        }
    }
}

TEST(DrawingLegend, NoLevelsLeaveTheTextsAndTheSeparator) {
    legend d;
    dvector none;
    d.legend_captions(none, false, false, 1, 0, 0, "first", "second", 0);
    std::vector<item> items = d.items();
    EXPECT_EQ(strings_of(d.texts()), (strings{"first", "second"}));
    int32_t lines = 0;
    for (const item &it : items)
        lines += it.opcode == DLline;
    EXPECT_EQ(lines, 1);
}

} // namespace
