/*
 * Checks the lookup of colours by name and the layout of the palettes built for each mode. A
 * lookup that fails lands on the table's end row, whose colour is 0. A palette holds its fixed
 * colours first, then 64 spectrum steps, then 32 greys, and the spectrum and grey methods turn a
 * step counted from 1 into an entry index. Modes differ in how many entries come before the
 * spectrum, which shifts all that follows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graphics/colornames.h"
#include "graphics/palette.h"

namespace {

TEST(NamedColors, TableRowsAndLookup) {
    EXPECT_STREQ(named_colors[0].name, "snow");
    EXPECT_STREQ(named_colors[named_color_count - 1].name, "NoMore");
    EXPECT_STREQ(named_colors[named_color_count - 2].name, "LightGreen");
    EXPECT_STREQ(named_colors[named_color_count - 4].name, "DarkRed");

    // Case is ignored, but spaces count: "ghost white" is found, while "GhostWhite " with a
    // trailing space is not. Unknown, empty and null names give 0, the same value as black.
    struct {
        const char *name;
        uint32_t rgb;
    } cases[] = {
        {"GhostWhite", 0xf8f8ff},  {"ghostwhite", 0xf8f8ff},
        {"ghost white", 0xf8f8ff}, {"orange", 0xffa500},
        {"gray50", 0x7f7f7f},      {"GRAY60", 0x999999},
        {"gray75", 0xbfbfbf},      {"grey90", 0xe5e5e5},
        {"light green", 0x90ee90}, {"snow", 0xfffafa},
        {"GhostWhite ", 0},        {"", 0},
        {"DebianRed", 0},          {nullptr, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(color_rgb(c.name), c.rgb) << (c.name ? c.name : "(null)");
}

TEST(NamedColors, EveryNameFindsItsFirstRowAndTheEndRowMatchesInAnyCase) {
    for (int32_t i = 0; i < named_color_count; ++i) {
        int32_t found = color_index(named_colors[i].name);
        // A later spelling that differs only in case finds the earlier row.
        EXPECT_LE(found, i);
        EXPECT_EQ(strcasecmp(named_colors[found].name, named_colors[i].name), 0);
    }
    EXPECT_EQ(color_index("NoMore"), named_color_count - 1);
    EXPECT_EQ(color_index("nomore"), named_color_count - 1);
    EXPECT_EQ(color_index("no such colour"), named_color_count - 1);
}

std::string hex(uint32_t rgb) {
    // Six digits and the terminating zero fit as long as the colour stays within 24 bits.
    char text[8];
    snprintf(text, sizeof text, "%06x", rgb);
    return text;
}

TEST(Palette, DefaultPaletteLayout) {
    palette p{};
    p.build(6);
    // 13 fixed colours, 64 spectrum steps and 32 greys make 109.
    EXPECT_EQ(p.count, 109);
    EXPECT_EQ(p.spectrum_count, 64);
    EXPECT_EQ(p.grey_count, 32);
    const uint8_t named[] = {p.black, p.white,   p.red,    p.orange, p.yellow, p.green, p.cyan,
                             p.blue,  p.magenta, p.gray50, p.gray60, p.gray75, p.gray90};
    const char *colors[] = {"000000", "ffffff", "ff0000", "ffa500", "ffff64", "00ff00", "00ffff",
                            "0000ff", "ff00ff", "7f7f7f", "999999", "bfbfbf", "e5e5e5"};
    for (int32_t i = 0; i < 13; ++i) {
        EXPECT_EQ(named[i], i);
        EXPECT_EQ(hex(p.entries[named[i]]), colors[i]) << i;
    }
    // Steps count from 1: the spectrum fills entries 13 to 76 and the greys 77 to 108.
    EXPECT_EQ(p.spectrum_color(1), 13);
    EXPECT_EQ(hex(p.entries[13]), "e60000");
    EXPECT_EQ(hex(p.entries[p.spectrum_color(64)]), "e600e6");
    EXPECT_EQ(p.grey_color(1), 77);
    EXPECT_EQ(hex(p.entries[77]), "d4d4d4");
    EXPECT_EQ(p.grey_color(32), 108);
    EXPECT_EQ(hex(p.entries[108]), "343434");
    for (int32_t i = 1; i <= 64; ++i)
        EXPECT_EQ(p.spectrum_color(i), 12 + i);
}

TEST(Palette, GreyLevelsRunLightToDark) {
    const int32_t levels[32] = {212, 209, 205, 201, 197, 193, 189, 185, 180, 175, 170,
                                165, 160, 155, 150, 145, 139, 133, 127, 121, 115, 109,
                                103, 97,  91,  85,  79,  73,  67,  62,  57,  52};
    palette p{};
    p.build(6);
    for (int32_t i = 1; i <= 32; ++i) {
        uint32_t rgb = p.entries[p.grey_color(i)];
        EXPECT_EQ(int32_t(rgb & 0xff), levels[i - 1]) << i;
        // Multiplying by 0x010101 copies the low byte into all three channels: 0xd4 becomes
        // 0xd4d4d4.
        EXPECT_EQ(rgb, (rgb & 0xff) * 0x010101u) << i;
    }
}

TEST(Palette, ModesDifferInTheirFirstEntries) {
    // The first spectrum entry is the count less the 96 spectrum and grey entries: 109 - 96 = 13,
    // 111 - 96 = 15, 115 - 96 = 19.
    struct {
        int32_t mode;
        int32_t count;
        int32_t orange;
        int32_t first_spectrum;
    } cases[] = {{6, 109, 3, 13}, {5, 111, 4, 15}, {4, 111, 4, 15}, {3, 115, 0, 19}};
    for (const auto &c : cases) {
        // Must start zeroed: mode 3 does not set orange, so the expected 0 is simply the initial
        // value.
        palette p{};
        p.build(c.mode);
        EXPECT_EQ(p.count, c.count) << c.mode;
        EXPECT_EQ(p.orange, c.orange) << c.mode;
        EXPECT_EQ(p.spectrum_color(1), c.first_spectrum) << c.mode;
        EXPECT_EQ(p.grey_color(32), c.count - 1) << c.mode;
        EXPECT_EQ(p.entries[p.blue], 0x0000ffu) << c.mode;
        EXPECT_EQ(p.entries[p.gray75], 0xbfbfbfu) << c.mode;
    }
    palette p{};
    p.build(3);
    EXPECT_EQ(hex(p.entries[3]), "ff7d39");
    EXPECT_EQ(p.green, 4);
    EXPECT_EQ(p.blue, 5);
    EXPECT_EQ(hex(p.entries[6]), "0000ff");
    EXPECT_EQ(p.yellow, 7);
    EXPECT_EQ(p.magenta, 9);
    EXPECT_EQ(p.gray90, 13);
    EXPECT_EQ(hex(p.entries[17]), "00ffff");
    EXPECT_EQ(hex(p.entries[18]), "ff0000");
}

TEST(Palette, RebuildingGivesTheSamePaletteAndModeThreeKeepsAnEarlierOrange) {
    palette once{};
    once.build(6);
    palette twice = once;
    twice.build(6);
    // Compares the whole object, so a rebuild may not append to, or shift, what the first build
    // left.
    EXPECT_EQ(std::memcmp(&once, &twice, sizeof once), 0);
    twice.build(3);
    // The 3 is left from the mode 6 build; mode 3 has a different colour in that entry.
    EXPECT_EQ(twice.orange, 3);
}

TEST(Palette, ProcessWidePalettesByMode) {
    build_palettes();
    EXPECT_EQ(&default_palette(), &palette::of_mode(6));
    // Addresses are compared: a mode without a palette of its own shares the one of mode 6.
    EXPECT_EQ(&palette::of_mode(2), &palette::of_mode(6));
    const int32_t counts[] = {115, 111, 111, 109};
    for (int32_t mode = 3; mode <= 6; ++mode)
        EXPECT_EQ(palette::of_mode(mode).count, counts[mode - 3]) << mode;
}

} // namespace
