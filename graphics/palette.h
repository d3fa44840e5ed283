#pragma once
#include <cstdint>

// A colour table of display lists, which name colours by a one-byte index into it. The
// graphics layer's own colours are named indexes; contour colours come from the spectrum and
// grey tables.
class palette {
public:
    static constexpr int32_t entry_limit = 256;
    static constexpr int32_t spectrum_size = 64;
    static constexpr int32_t grey_size = 32;

    uint8_t count;          // entries in use: the next free index
    uint8_t spectrum_count; // 64 once built
    uint8_t grey_count;     // 32 once built
    uint8_t black;
    uint8_t white;
    uint8_t red;
    uint8_t orange;
    uint8_t yellow;
    uint8_t green;
    uint8_t cyan;
    uint8_t blue;
    uint8_t magenta;
    uint8_t gray50;
    uint8_t gray60;
    uint8_t gray75;
    uint8_t gray90;
    uint8_t spectrum[spectrum_size]; // index of spectrum colour i at [i - 1], red to magenta
    uint8_t grey[grey_size];         // index of grey i at [i - 1], light to dark
    uint32_t entries[entry_limit];   // 0xRRGGBB by colour index

    // Fills the palette of a mode (6 the default, 5, 4 and 3) from entry 0 on. The orange
    // index is set only by modes above 3.
    void build(int32_t mode);
    // Appends a colour of the named-colour table and returns its index.
    int32_t add_named(const char *name);
    // Appends a colour 0xRRGGBB and returns its index.
    int32_t add(uint32_t rgb);

    uint8_t spectrum_color(int32_t i) const { return spectrum[i - 1]; }
    uint8_t grey_color(int32_t i) const { return grey[i - 1]; }

    // The process-wide palette of a mode (3 to 6; any other mode gives the default one).
    // Zero until built; read-only once the main routine has built them.
    static palette &of_mode(int32_t mode);
};

// The palette of mode 6, from which the graphics layer takes its own colours.
palette &default_palette();
// Builds the four process-wide palettes in the order 6, 5, 4, 3 (at start-up, before any
// other thread runs).
void build_palettes();
