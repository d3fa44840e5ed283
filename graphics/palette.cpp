/*
 * Fills four process-wide colour tables, one for each mode from 3 to 6. build appends the colours
 * one by one through add and keeps the returned indexes in the named fields, the spectrum and the
 * greys. Display lists refer to colours by these indexes, so the order of the add calls decides
 * which colour an index shows. build_palettes has to run before the tables are read.
 */
#include "graphics/palette.h"

#include <cmath>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "graphics/colornames.h"

namespace {

// Plain data, so zero-filled before any code runs: a palette reads as unbuilt until then.
palette palettes[4]; // modes 6, 5, 4, 3

// Red through yellow, green, cyan and blue to magenta.
constexpr uint32_t spectrum_colors[palette::spectrum_size] = {
    0xe60000, 0xe60e00, 0xe61d00, 0xe62c00, 0xe63b00, 0xe64a00, 0xe65900, 0xe66800,
    0xe67700, 0xe68600, 0xe69500, 0xe6a400, 0xe6b300, 0xe6c200, 0xe6cf00, 0xd8cf00,
    0xc8cf00, 0xb9cf00, 0xaacf00, 0x9bcf00, 0x8ccf00, 0x7dcf00, 0x6ecf00, 0x5ecf00,
    0x4fcf00, 0x40cf06, 0x31cf17, 0x22cf27, 0x13cf38, 0x03cf49, 0x00cf59, 0x00cf6a,
    0x00cf7b, 0x00cf8b, 0x00cf9c, 0x00cfad, 0x00cfbd, 0x00cfce, 0x00c6df, 0x00b6e6,
    0x00a7e6, 0x0099e6, 0x0089e6, 0x007ae6, 0x006ce6, 0x005ce6, 0x004de6, 0x003fe6,
    0x062fe6, 0x1620e6, 0x2512e6, 0x3400e6, 0x4300e6, 0x5200e6, 0x6100e6, 0x7100e6,
    0x8000e6, 0x8f00e6, 0x9e00e6, 0xad00e6, 0xbc00e6, 0xcb00e6, 0xdb00e6, 0xe600e6,
};

} // namespace

int32_t palette::add(uint32_t rgb) {
    // The last index stays free: the count byte could not pass it.
    if (count == entry_limit - 1) trap_error("Palette Full");
    entries[count] = rgb & 0xffffff;
    return count++;
}

int32_t palette::add_named(const char *name) {
    return add(color_rgb(name));
}

void palette::build(int32_t mode) {
    traced trace("palette::build");
    count = 0;
    black = uint8_t(add(0x000000));
    white = uint8_t(add(0xffffff));
    red = uint8_t(add(0xff0000));
    // This entry has no named field but moves the later ones up: yellow is index 4 in mode 6 and 5
    // in modes 5 and 4.
    if (mode <= 5) add(0xff7d39);
    if (mode > 3) {
        orange = uint8_t(add_named("orange"));
        yellow = uint8_t(add(0xffff64));
        green = uint8_t(add(0x00ff00));
        cyan = uint8_t(add(0x00ffff));
        blue = uint8_t(add(0x0000ff));
        if (mode <= 5) add(0x007bff);
        magenta = uint8_t(add(0xff00ff));
        gray50 = uint8_t(add_named("gray50"));
        gray60 = uint8_t(add_named("gray60"));
        gray75 = uint8_t(add_named("gray75"));
        gray90 = uint8_t(add_named("gray90"));
    } else {
        green = uint8_t(add(0x00ff00));
        blue = uint8_t(add(0x0000ff));
        // add does not look for duplicates, so this second blue takes index 6 and yellow follows
        // at 7.
        add(0x0000ff);
        yellow = uint8_t(add(0xffff64));
        cyan = uint8_t(add(0x00ffff));
        magenta = uint8_t(add(0xff00ff));
        gray50 = uint8_t(add_named("gray50"));
        gray60 = uint8_t(add_named("gray60"));
        gray75 = uint8_t(add_named("gray75"));
        gray90 = uint8_t(add_named("gray90"));
        for (uint32_t rgb : {0x000000u, 0x0000ffu, 0x000000u, 0x00ffffu, 0xff0000u})
            add(rgb);
    }

    spectrum_count = 0;
    for (int32_t i = 1; i <= spectrum_size; ++i) {
        spectrum[i - 1] = uint8_t(add(spectrum_colors[i - 1]));
        spectrum_count = uint8_t(i);
    }

    // The grey steps widen as they darken; the levels follow from single-precision
    // arithmetic, so it is kept in floats.
    grey_count = 0;
    int32_t b = 40;
    float c = 1.07f;
    for (int32_t i = 1; i <= grey_size; ++i) {
        // The first pass gives 40 * 1.07 = 42.8, rounded up to 43, and so the level 255 - 43 =
        // 212; the second gives 43 * 1.0685, rounded up to 46, and so 209. After 32 passes b is
        // 203 and the level 52, so the subtraction does not go below zero.
        b = int32_t(std::ceil(float(b) * c));
        c = c - 0.0015f;
        uint32_t g = uint32_t(255 - b) & 0xff;
        grey[i - 1] = uint8_t(add(g << 16 | g << 8 | g));
        grey_count = uint8_t(i);
    }
}

palette &palette::of_mode(int32_t mode) {
    if (mode < 3 || mode > 6) mode = 6;
    // Mode 6 is at slot 0 and mode 3 at slot 3, so default_palette returns the same table as mode
    // 6.
    return palettes[6 - mode];
}

palette &default_palette() {
    return palettes[0];
}

void build_palettes() {
    for (int32_t mode = 6; mode >= 3; --mode)
        palette::of_mode(mode).build(mode);
}
