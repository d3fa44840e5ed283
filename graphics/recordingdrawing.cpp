/*
 * Turns drawing calls into text lines appended to calls, in the order they arrive. The overrides
 * only format their arguments; record does the printf work and the storing, and count then
 * searches the stored lines by their first word. Numbers go through %g, so a coordinate keeps six
 * significant digits and close values can give equal lines. Nothing here empties calls, so a
 * reader who wants one picture clears it first.
 */
#include "graphics/recordingdrawing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Formats in two passes, so a line has no length limit: the first only measures, the second writes
// into a string of that size. An empty result or a formatting error still adds an empty line.
void recording_drawing::record(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(n > 0 ? size_t(n) : 0, '\0');
    // The size includes the terminating zero, which falls on the string's own terminator.
    if (n > 0) vsnprintf(line.data(), size_t(n) + 1, format, again);
    va_end(again);
    calls.push_back(std::move(line));
}

// The word must be the whole first word: "set_text" does not count "set_textcolor 3", while "swap"
// matches a line that is just "swap".
int32_t recording_drawing::count(const char *word) const {
    size_t n = strlen(word);
    int32_t found = 0;
    for (const std::string &call : calls)
        if (call.compare(0, n, word) == 0 && (call.size() == n || call[n] == ' ')) ++found;
    return found;
}

int32_t recording_drawing::select_list(int32_t type) {
    record("select_list %d", type);
    return 0;
}

// Leaves no line in calls, so looking up a colour does not disturb the recorded sequence.
uint8_t recording_drawing::color_index(palette_color color) const {
    return static_cast<uint8_t>(color);
}

void recording_drawing::set_color(uint8_t index) {
    record("set_color %d", index);
}

void recording_drawing::set_textcolor(uint8_t index) {
    record("set_textcolor %d", index);
}

void recording_drawing::set_font(int32_t family, int32_t size, int32_t style_bits, int32_t angle) {
    record("set_font %d %d %d %d", family, size, style_bits, angle);
}

void recording_drawing::set_textcenter(double h, double v) {
    record("set_textcenter %g %g", h, v);
}

void recording_drawing::set_window(const rangeinfo &range, bool aspect) {
    record("set_window (%g,%g) (%g,%g) %d", range.xmin, range.ymin, range.xmax, range.ymax,
           aspect ? 1 : 0);
}

void recording_drawing::set_scale(double x0, double y0, double x1, double y1, int32_t log_flags,
                                  bool equal) {
    record("set_scale (%g,%g) (%g,%g) %d %d", x0, y0, x1, y1, log_flags, equal ? 1 : 0);
}

void recording_drawing::set_box3d(const boundsrec &bounds, int32_t log_flags, bool equal_xy,
                                  bool equal_z, double margin) {
    const dbox &b = bounds.BOX;
    record("set_box3d (%g,%g,%g) (%g,%g,%g) %d %d %d %g", b.min.x, b.min.y, b.min.z, b.max.x,
           b.max.y, b.max.z, log_flags, equal_xy ? 1 : 0, equal_z ? 1 : 0, margin);
}

// The viewpoint's values are not written down; the line shows only that a view was set.
void recording_drawing::set_view(viewpoint &) {
    record("set_view");
}

void recording_drawing::draw_box3d(const boundsrec &bounds, double z_low, double z_high,
                                   const char *x_caption, const char *y_caption,
                                   const char *z_caption) {
    const dbox &b = bounds.BOX;
    // A null caption becomes empty text, because %s must not be given a null pointer.
    record("draw_box3d (%g,%g,%g) (%g,%g,%g) %g %g %s %s %s", b.min.x, b.min.y, b.min.z, b.max.x,
           b.max.y, b.max.z, z_low, z_high, x_caption ? x_caption : "", y_caption ? y_caption : "",
           z_caption ? z_caption : "");
}

void recording_drawing::line_points(const dpoint &p, const dpoint &q) {
    record("line_points (%g,%g) (%g,%g)", p.x, p.y, q.x, q.y);
}

void recording_drawing::fill_triangle(const dpoint &p1, const dpoint &p2, const dpoint &p3,
                                      uint8_t fill, uint8_t edge) {
    record("fill_triangle (%g,%g) (%g,%g) (%g,%g) %d %d", p1.x, p1.y, p2.x, p2.y, p3.x, p3.y, fill,
           edge);
}

// Null or empty text leaves no line, so count sees only labels with characters in them.
void recording_drawing::text_at_point(const dpoint &p, const char *text) {
    if (!text || !*text) return;
    record("text_at_point (%g,%g) %s", p.x, p.y, text);
}

void recording_drawing::line3(const dpoint3 &p, const dpoint3 &q) {
    record("line3 (%g,%g,%g) (%g,%g,%g)", p.x, p.y, p.z, q.x, q.y, q.z);
}

void recording_drawing::text3_at(const dpoint3 &p, const char *text) {
    if (!text || !*text) return;
    record("text3_at (%g,%g,%g) %s", p.x, p.y, p.z, text);
}

void recording_drawing::put_move(const dpoint &p) {
    record("put_move (%g,%g)", p.x, p.y);
}

// Unlike text_at_point, empty or null text is recorded too, as the word and a blank, and count
// still finds it.
void recording_drawing::put_text(const char *text) {
    record("put_text %s", text ? text : "");
}

void recording_drawing::swap() {
    record("swap");
}

void recording_drawing::merge() {
    record("merge");
}

void recording_drawing::explode() {
    record("explode");
}
