/*
 * Checks plotstyle's defaults, its setters and the way it turns an item number into a palette
 * index. In each test init fills a style before its setters or contour_color are called, and the
 * fields are then read directly. Expected colours come from the shared default palette, mostly as
 * indexes rather than RGB values. Several tests first store values unlike the defaults, which
 * shows whether a call writes a field or leaves it alone.
 */
#include <gtest/gtest.h>

#include "graphics/palette.h"
#include "graphics/plotstyle.h"

namespace {

// Palette values of the default palette, by name.
int32_t spectrum(int32_t i) {
    // Positions count from 1, so spectrum(1) and spectrum(64) are the two ends of the 64 colours.
    return default_palette().spectrum_color(i);
}
int32_t grey(int32_t i) {
    return default_palette().grey_color(i);
}

TEST(PlotStyle, InitBuildsTheDefaultPaletteAndSetsTheDefaults) {
    plotstyle s;
    // Values unlike the defaults go in first, so the checks hold only if init writes these fields
    // itself: x_ticks has to go from 9 to 5.
    s.tick_style = 0;
    s.x_ticks = s.y_minor = 9;
    s.textsize[0] = 1;
    s.font = 2;
    s.init(0);
    const palette &p = default_palette();
    EXPECT_EQ(p.count, 109);
    EXPECT_EQ(s.tick_style, 3);
    EXPECT_EQ(s.x_ticks, 5);
    EXPECT_EQ(s.x_minor, 5);
    EXPECT_EQ(s.y_ticks, 5);
    EXPECT_EQ(s.y_minor, 5);
    EXPECT_EQ(s.vertical_x_labels, 0);
    EXPECT_EQ(s.horizontal_y_labels, 1);
    EXPECT_EQ(s.textsize[0], 40);
    EXPECT_EQ(s.textsize[1], 45);
    EXPECT_EQ(s.font, 0);
    EXPECT_EQ(s.palette_mode, 0);
    EXPECT_EQ(s.color_count, 64);
    EXPECT_EQ(s.palette_value, 64);
    EXPECT_EQ(s.frame_color, p.blue);
    EXPECT_EQ(s.second_color, p.gray50);
    EXPECT_EQ(s.background_color, p.white);
}

TEST(PlotStyle, ContourColors) {
    plotstyle s;
    s.init(0);
    // The expected positions fit the middle of each item's share of the 64 colours, rounded: item
    // 1 of 10 gives 0.5 * 6.4 = 3.2, so 3, and item 10 gives 9.5 * 6.4 = 60.8, so 61.
    EXPECT_EQ(s.contour_color(1, 10), 15);
    EXPECT_EQ(s.contour_color(10, 10), 73);
    // With a count of 0 there is nothing to divide by; the middle colour is expected whatever the
    // item.
    EXPECT_EQ(s.contour_color(7, 0), 44);
    EXPECT_EQ(s.contour_color(1, 10), spectrum(3));
    EXPECT_EQ(s.contour_color(1, 64), spectrum(1));
    EXPECT_EQ(s.contour_color(64, 64), spectrum(64));
    // Items outside 1..n land outside the colours: white.
    EXPECT_EQ(s.contour_color(0, 10), default_palette().white);
    EXPECT_EQ(s.contour_color(11, 10), default_palette().white);
    EXPECT_EQ(s.contour_color(-5, 100), default_palette().white);
    // 2000000000 times 64 does not fit in 32 bits, yet the answer must still be white and not a
    // wrapped index.
    EXPECT_EQ(s.contour_color(2000000000, 1), default_palette().white);
    // More items than colours: the colours repeat.
    EXPECT_EQ(s.contour_color(65, 100), spectrum(1));
    // 100 - 64 = 36.
    EXPECT_EQ(s.contour_color(100, 100), spectrum(36));

    // Reversing mirrors the position, p becoming 65 - p: item 1 of 10 moves from 3 to 62, item 10
    // from 61 to 4.
    s.reverse = 1;
    EXPECT_EQ(s.contour_color(1, 10), 74);
    EXPECT_EQ(s.contour_color(10, 10), spectrum(4));

    s.set_palette_mode(1);
    // 33 wraps to 1 in the 32 greys. The reverse set above no longer applies after the mode
    // change, or this would be grey(32).
    EXPECT_EQ(s.contour_color(33, 100), grey(1));
    EXPECT_EQ(s.contour_color(32, 100), grey(32));
    EXPECT_EQ(s.contour_color(1, 0), grey(16));

    s.set_palette(2, 0, 0);
    uint32_t first = default_palette().entries[s.contour_color(1, 2)];
    uint32_t second = default_palette().entries[s.contour_color(2, 2)];
    EXPECT_EQ(first, 0xb4b4b4u);  // 180
    EXPECT_EQ(second, 0x5b5b5bu); // 91
    EXPECT_EQ(s.contour_color(3, 2), default_palette().white);

    // Mode 3 is stored straight into the field, bypassing the setters; the expected answer is red,
    // unlike the white for an item out of range.
    s.palette_mode = 3;
    EXPECT_EQ(s.contour_color(1, 2), default_palette().red);
}

// A colour count copied from a style of another mode can name more colours than the mode's
// table holds; those are white, never a read past the table.
TEST(PlotStyle, ColourCountBeyondTheModesTableGivesWhite) {
    plotstyle spectral, greys;
    spectral.init(0);
    greys.init(1);
    // The count becomes 64 while the mode stays 1, whose table has 32 greys. Item 32 is the last
    // that finds a colour.
    greys.copy_colors(spectral);
    EXPECT_EQ(greys.color_count, 64);
    EXPECT_EQ(greys.contour_color(32, 64), grey(32));
    EXPECT_EQ(greys.contour_color(33, 64), default_palette().white);
    greys.palette_mode = 2;
    EXPECT_EQ(greys.contour_color(2, 64), grey(25));
    EXPECT_EQ(greys.contour_color(3, 64), default_palette().white);
    // A count of 0 leaves no colour to scale or wrap into, even for an item within 1..n.
    greys.color_count = 0;
    EXPECT_EQ(greys.contour_color(1, 5), default_palette().white);
}

TEST(PlotStyle, PaletteSetters) {
    const palette &p = default_palette();
    // One row per setter and mode. Rows showing 91 to 95 are those where the setter must leave the
    // colours alone; 17 likewise marks an untouched count.
    struct {
        bool mode_setter;
        int32_t mode;
        int32_t curve, second, frame, text, background, count;
    } cases[] = {
        {true, 0, p.black, p.gray50, p.blue, p.black, p.white, 64},
        {true, 1, p.black, p.gray50, p.gray50, p.black, p.white, 32},
        {true, 2, 91, 92, 93, 94, 95, 2},
        {false, 0, p.black, p.gray50, p.gray50, p.black, p.white, 64},
        {false, 1, p.black, p.gray50, p.gray50, p.black, p.white, 32},
        {false, 2, p.black, p.black, p.black, p.black, p.white, 2},
        {false, 7, 91, 92, 93, 94, 95, 17},
    };
    for (const auto &c : cases) {
        plotstyle s;
        s.init(0);
        // Marker values that neither setter would choose, so an untouched field can be told from a
        // rewritten one.
        s.set_colors(91, 92, 93, 94, 95);
        s.color_count = 17;
        if (c.mode_setter)
            s.set_palette_mode(c.mode);
        else
            s.set_palette(c.mode, 1234, 0x301);
        // The trace stays in force to the end of this pass of the loop, so a failed check below
        // names its row.
        SCOPED_TRACE(testing::Message() << c.mode_setter << " mode " << c.mode);
        EXPECT_EQ(s.curve_color, c.curve);
        EXPECT_EQ(s.second_color, c.second);
        EXPECT_EQ(s.frame_color, c.frame);
        EXPECT_EQ(s.text_color, c.text);
        EXPECT_EQ(s.background_color, c.background);
        EXPECT_EQ(s.color_count, c.count);
        EXPECT_EQ(s.palette_mode, c.mode);
        // set_palette_mode stores the resulting count as the value, while set_palette keeps the
        // caller's 1234.
        EXPECT_EQ(s.palette_value, c.mode_setter ? c.count : 1234);
        // 0x301 must end up as 1, not as the whole number.
        EXPECT_EQ(s.reverse, c.mode_setter ? 0 : 1);
    }

    plotstyle s;
    s.init(0);
    s.set_palette_mode(2);
    EXPECT_EQ(s.frame_color, p.blue);
    EXPECT_EQ(s.color_count, 2);
}

TEST(PlotStyle, FramesAxesTextAndFont) {
    plotstyle s;
    s.init(0);
    s.set_axes(8, 0, 1, 4, 2, 0);
    EXPECT_EQ(s.x_ticks, 8);
    EXPECT_EQ(s.x_minor, 0);
    EXPECT_EQ(s.vertical_x_labels, 1);
    EXPECT_EQ(s.y_ticks, 4);
    EXPECT_EQ(s.y_minor, 2);
    EXPECT_EQ(s.horizontal_y_labels, 0);
    s.set_frames(1);
    EXPECT_EQ(s.tick_style, 1);
    EXPECT_EQ(s.x_ticks, 8);
    // Unlike style 1, which left the axes alone, 6 gives style 3 and also puts the tick counts and
    // label directions back to their defaults.
    s.set_frames(6);
    EXPECT_EQ(s.tick_style, 3);
    EXPECT_EQ(s.x_ticks, 5);
    EXPECT_EQ(s.x_minor, 5);
    EXPECT_EQ(s.vertical_x_labels, 0);
    EXPECT_EQ(s.horizontal_y_labels, 1);

    // Zero or a negative size selects that position's own default, 40 for the first and 45 for the
    // second, not the size set before.
    s.set_textsize(0, 30);
    EXPECT_EQ(s.textsize[0], 40);
    EXPECT_EQ(s.textsize[1], 30);
    s.set_textsize(12, -1);
    EXPECT_EQ(s.textsize[0], 12);
    EXPECT_EQ(s.textsize[1], 45);
    // Only the low byte is kept: 0x102 becomes 2.
    s.set_font(0x102);
    EXPECT_EQ(s.font, 2);
}

TEST(PlotStyle, CopyColorsTakesColoursCountAndValueOnly) {
    plotstyle from, to;
    from.init(1);
    from.set_colors(1, 2, 3, 4, 5);
    from.palette_value = 77;
    // Differs from the 3 that init gives the target, so a copied tick style would show.
    from.tick_style = 0;
    to.init(0);
    to.copy_colors(from);
    EXPECT_EQ(to.curve_color, 1);
    EXPECT_EQ(to.second_color, 2);
    EXPECT_EQ(to.frame_color, 3);
    EXPECT_EQ(to.text_color, 4);
    EXPECT_EQ(to.background_color, 5);
    EXPECT_EQ(to.color_count, 32);
    EXPECT_EQ(to.palette_value, 77);
    // The mode is not copied along with the count, so the target is left in mode 0 with 32
    // colours.
    EXPECT_EQ(to.palette_mode, 0);
    EXPECT_EQ(to.tick_style, 3);
}

} // namespace
