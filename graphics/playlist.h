#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/lpointvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/containers/spointvector.h"
#include "baselib/geometry/irect.h"
#include "baselib/geometry/spoint.h"
#include "baselib/text/bstring.h"

class drawlist;
class palette;

// The replay of display lists: the state one list's replay keeps (device mapping, clip,
// colours, width, font and text justification), and the writer of Encapsulated PostScript
// that replays a page's lists into a file. The painter replay (qplaylist) builds on the same
// state.
//
// A replay maps the unit square of the list (y up) onto a part of a device rectangle (y
// down): the frame (x0, y0, x1, y1), fractions of the rectangle's width and height measured
// from its lower left corner. Float items are clipped to the unit square, pixel items to the
// frame's device rectangle.
//
// One replay state serves one export, print or repaint, on one thread.
class playlist {
public:
    static constexpr const char *export_failed = "Export Failed!";
    // The PostScript page: tenths of a point, placed at 36, 36 points.
    static constexpr int32_t page_width = 7200;
    static constexpr int32_t page_height = 5400;

    // Multiplies every line width; callers set it before replaying.
    uint8_t width_factor = 1;

    // The palette of a kind: 3, 4 and 5 those of the stored-plot versions, any other the
    // program's own (6).
    explicit playlist(int32_t kind);
    ~playlist();
    playlist(const playlist &) = delete;
    playlist &operator=(const playlist &) = delete;

    // ---- Encapsulated PostScript ----
    // Writes the page (".eps" appended to the name): the plot list over the whole page, the
    // grid and label lists in their frames when they hold a picture (the standard frames, or
    // those of the window whose page it is). Width and height are not used: the page is
    // fixed. Returns null when the file is written, else export_failed, with errno holding the
    // system's reason (0 for none), and then a file of that name that was there before stays
    // as it was.
    const char *exporteps(const bstring &file, uint16_t width, uint16_t height, drawlist *plot,
                          drawlist *grid, drawlist *label, const float *grid_in = grid_frame,
                          const float *label_in = label_frame);
    // Creates the file (under a temporary name until closePS) and writes the prologue; false
    // when it cannot be created.
    bool openPS(uint16_t width, uint16_t height, const char *path);
    // One list in a frame (x0, y0, x1, y1); nothing for a null list or one without a picture.
    void replayPS(drawlist *list, const float frame[4], int32_t width, int32_t height);
    void replayPS1(drawlist *list, const float frame[4], int32_t width, int32_t height);
    // Writes the trailer, closes the file and gives it its name; false when any of it failed,
    // errno then holding the reason (the temporary file is then removed and an older file of
    // the name stays).
    bool closePS();
    // The EMF export is accepted and writes nothing.
    void exportemf(const bstring &file);

    // The font families of text items, by family number.
    static constexpr int32_t font_family_count = 3;
    static const char *const font_families[font_family_count];

    // The frames of a page's three lists.
    static const float whole_frame[4];
    static const float grid_frame[4];
    static const float label_frame[4];

    // Device coordinates stay within this bound whatever a list holds, so that no
    // conversion overflows and no painter is handed a figure it cannot rasterise.
    static constexpr int32_t device_limit = 1 << 22;
    // A float in device units, truncated toward zero and held to the bound (NaN to its low
    // end); a pixel coordinate held to the bound.
    static int32_t to_device(float v) {
        if (v >= float(device_limit)) return device_limit;
        if (v > -float(device_limit)) return int32_t(v);
        return -device_limit;
    }
    static int32_t held(int32_t v) {
        return v < -device_limit ? -device_limit : v > device_limit ? device_limit : v;
    }

protected:
    const palette *colors;

    // ---- device mapping of the list being replayed ----
    int32_t xoff = 0;
    int32_t xscale = 0;
    int32_t ybase = 0;
    int32_t yscale = 0;
    srect window;      // the unit square: float items are clipped to it
    irect device_clip; // the frame in device units: pixel items are clipped to it
    int32_t width_unit = 0;

    // Work lists of the polylines: float input, pixel input, clipped output and the ends of
    // its runs.
    spointvector float_points;
    lpointvector pixel_points;
    lpointvector clipped;
    lvector run_ends;
    bstring text;

    // ---- what the items set ----
    spoint list_point;   // the current point of float items
    lpoint device_point; // where the pen stands in device units
    float cx = 0, cy = 0;
    float cosine = 1, sine = 0;
    bool rotated = false;
    int16_t line_color = -1;
    int16_t text_color = -1;
    int16_t brush_color = -1;
    int16_t written_color = -1; // PostScript: the colour in force in the file
    int16_t line_width = -1;
    int16_t written_width = -1; // PostScript: the width in force in the file
    uint16_t family = 0, angle = 0, font_size = 0, style = 0;
    uint64_t font_key = 0;
    uint16_t ascent = 0, descent = 0;
    const char *output_name = "Replay"; // names the output in debug lines

    // ---- PostScript only ----
    FILE *out = nullptr;
    int out_error = 0; // the errno of the first failed write of `out`
    bstring out_path;
    bstring part_path; // where the page is written until it is complete
    float line_rgb[3] = {0, 0, 0};
    float text_rgb[3] = {0, 0, 0};
    bool stroke_pending = false; // a path drawn with "L" and not yet stroked
    bool has_point = false;      // the file's current point stands where device_point does
    bool font_written = false;   // the font in force in the file is the list's

    // Resets what a list's replay remembers and maps its frame onto a device of W by H.
    void start_list(const float frame[4], int32_t device_width, int32_t device_height);
    lpoint map(const spoint &p) const;
    // A float rectangle in device units: left from x0, top from y1, right from x1, bottom
    // from y0.
    irect map_rect(const srect &box) const;
    // The colour index and width of a colour word.
    static int16_t color_of(uint32_t word) { return int16_t(word & 0xff); }
    static int16_t width_of(uint32_t word) {
        uint32_t w = word >> 24;
        return int16_t(w >= 2 ? w : 1);
    }
    uint32_t palette_rgb(int32_t index) const;
    // The divisor of a font word that gives none: the caption size of the default look.
    static int32_t default_font_divisor();
    // The text size of a font word in device units, for a frame yscale high.
    int32_t font_units(uint32_t word) const;
    // Stores the angle, style, family and size of a font word; sets the rotation.
    void take_font(uint32_t word);

    // The points clipped into runs of device points: float_points against the window,
    // pixel_points against the device clip. With join the runs are joined into one (the
    // outline of a fill); otherwise a polyline that leaves the window and comes back is
    // split where it left.
    void clip_float_points(bool join);
    void clip_pixel_points(bool join);
    int32_t run_count() const { return run_ends.length(); }
    // The first and the last point of run r (from 1) in clipped.
    int32_t run_first(int32_t r) const { return r == 1 ? 1 : run_ends[r - 1] + 1; }
    int32_t run_last(int32_t r) const { return run_ends[r]; }

    // True when an item has as many argument words as its opcode takes; otherwise passes
    // over them with a debug line and returns false, so that the next item is still found.
    bool fixed_arguments(drawlist *list, uint32_t opcode, int32_t count, int32_t wanted);
    static void pass_over(drawlist *list, int32_t count);
    // A debug line for an item that this output cannot show.
    void note_skipped(uint32_t opcode) const;

private:
    void end_run();
    // PostScript output.
    void ps_stroke();
    void ps_color(const float rgb[3], int16_t index);
    void ps_line_color();
    void ps_width();
    void ps_move(const lpoint &p);
    void ps_font();
    void ps_text(drawlist *list, int32_t count);
    void ps_rect(drawlist *list, uint32_t opcode, int32_t count);
    void ps_poly(drawlist *list, uint32_t opcode, int32_t count);
    int32_t page_y(int32_t device_y) const { return page_height - device_y; }
};

// The name of an opcode as debug lines show it.
const char *opcode_name(uint32_t opcode);
