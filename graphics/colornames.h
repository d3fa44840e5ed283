#pragma once
#include <cstdint>

// One named colour: red, green, blue, a spare byte and the name.
struct colorrow {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t spare;
    const char *name;
};

// The rows of the named-colour table: 752 names, then the end row "NoMore" (black).
constexpr int32_t named_color_count = 753;
extern const colorrow named_colors[named_color_count];

// The first row whose name equals the given one, ignoring case; the end row (black) when no
// row does. The end row's own name finds it like any other.
int32_t color_index(const char *name);
// 0xRRGGBB of color_index(name).
uint32_t color_rgb(const char *name);
