#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "baselib/text/bfilio.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"

// Conversion of a 2D drawing in the DXF exchange format into a new script: every layer
// becomes a region of the BOUNDARIES section, its lines, arcs, circles, ellipses and
// polylines the region's boundary path; texts that begin with a boundary-condition word are
// attached to the nearest segment of their layer, other texts become lines of script text.

// What the conversion asks of the application: the merge distance. The application's dialog
// implements it; without one (no GUI) the default is taken.
class number_question {
public:
    virtual ~number_question() = default;
    // Asks for a number in [low, high] with the given decimals; false when not answered.
    virtual bool ask_number(const char *caption, const char *label, double initial, double low,
                            double high, int32_t decimals, double *answer) = 0;
};

struct dxfpoint {
    double x = 0, y = 0, z = 0;
};

// One DXF group: its code and its value, by the code's kind.
struct itemrec {
    int32_t code = 0;
    int32_t integer = 0;
    double real = 0;
    bstring text;
};

// One text of the drawing.
struct bodyrec {
    double x = 0, y = 0, z = 0;
    double height = 0;
    bstring text;
    int32_t layer = 0;
    bstring layer_name;  // as the drawing names it
    int32_t line = 0;    // the drawing's line that names the entity
    int32_t segment = 0; // attached to this segment; 0 none
    uint8_t bc = 0;      // starts with VALUE, NATURAL or LOAD
    uint8_t point = 0;   // starts with POINT
};

// One boundary segment.
struct linerec {
    dxfpoint start, end, center;
    double radius = 0;
    double angle = 0;  // circular arc: the sweep in degrees (0: written with its end point);
                       // elliptic piece: the rotation in degrees
    int32_t first = 0; // the first piece of an ellipse
    int32_t layer = 0;
    int32_t previous = 0;
    int32_t next = 0;
    int32_t kind = 0; // 0 line, 1 circular arc, 2 elliptic arc
    uint8_t to_finish = 0;
    uint8_t has_previous = 0;
    uint8_t written = 0;
    double ratio = 1;
};

// The state of one conversion.
class dxf {
public:
    static constexpr int32_t max_texts = 2000;
    // Segments are kept in a growing table up to this many; the links are searched pairwise.
    static constexpr int32_t max_segments = 16000;

    number_question *question = nullptr; // lent; null: nobody to ask
    uint8_t pushed = 0;                  // the current item is to be returned again
    uint8_t no_question = 0;             // take the default merge distance without asking
    bfilio input;
    itemrec item;
    int32_t errors = 0;
    bstring error_text; // the first error's message, its line and the drawing's path
    bstring left_out;   // what became no region or no part of one, and why; empty when
                        // everything did
    int32_t layer0_segments = 0;
    int32_t split = 0; // first text written after the boundaries (1-based; 0 none)
    int32_t layer_count = 0;
    int32_t layer_value = 0;
    int32_t line_number = 0;
    bool at_end = false;
    double xmin = 1e37, ymin = 1e37, xmax = -1e37, ymax = -1e37;
    double width = 0, height = 0, size = 0, merge = 0;
    bstring input_path, output_path;
    std::vector<bodyrec> texts; // sorted by y, highest first
    std::vector<linerec> lines; // from 1; entry 0 unused
    FILE *output = nullptr;
    bstringvector layer_names;

    // Without a question to ask, the default merge distance is taken.
    dxf();
    // The question is lent; it must outlive the conversion.
    explicit dxf(number_question &question);
    ~dxf();
    dxf(const dxf &) = delete;
    dxf &operator=(const dxf &) = delete;

    int32_t line_count() const { return static_cast<int32_t>(lines.size()) - 1; }
};

namespace rddxf {
// Converts folder + name + ".dxf" into folder + name + ".pde". Returns 0 on success and 1
// when the drawing cannot be opened (a warning is shown and no script is written) or when a
// DXF error was reported (the script is still written from what was read). A script that
// cannot be created is an internal error.
int16_t scan_dxf(dxf &state, const char *name, const char *folder, bool dxf_flag);
} // namespace rddxf
