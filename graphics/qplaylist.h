#pragma once
#include <cstdint>

#include "graphics/playlist.h"

class QPainter;

// The replay of display lists onto a painter: the plot window when it repaints, a printer, the
// rotation window's preview, and the image of a bitmap export. GUI thread only.
class qplaylist : public playlist {
public:
    explicit qplaylist(int32_t kind) : playlist(kind) {}

    // Draws the list's picture into the device rectangle (top, left, bottom, right), whose
    // corner is the painter's origin; the list's unit square fills the frame (x0, y0, x1,
    // y1) of it, fractions of its width and height from its lower left corner. Printer
    // fonts are sized in points. Nothing for a null list or one without a picture. The
    // painter's state is as it was afterwards.
    void replay(drawlist *list, QPainter *painter, int32_t top, int32_t left, int32_t bottom,
                int32_t right, const float frame[4], bool printer);
    void replay1(drawlist *list, QPainter *painter, int32_t top, int32_t left, int32_t bottom,
                 int32_t right, const float frame[4], bool printer);
    // Makes the font of a family (below font_family_count; another family keeps the font),
    // size and style bits (1 fixed pitch, 2 italic, 4 bold) the painter's, from the cache of
    // fonts made so far.
    void getfont(QPainter *painter, uint16_t family, uint16_t size, uint16_t style, bool printer);

    // Renders a page's three lists into a bitmap of width by height and writes it: type 1
    // PNG, 2 PPM, 3 XPM, any other BMP. The extension is appended unless the name holds it
    // already (in any case). The grid and label lists go into the standard frames, or into
    // those of the window whose page it is. Returns null when the file is written, else
    // export_failed, with errno holding the system's reason (0 for none), and then a file of
    // that name that was there before stays as it was.
    const char *exporteps(const bstring &file, int16_t type, uint16_t width, uint16_t height,
                          drawlist *plot, drawlist *grid, drawlist *label,
                          const float *grid_in = grid_frame, const float *label_in = label_frame);
    using playlist::exporteps;
};
