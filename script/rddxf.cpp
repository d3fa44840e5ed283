#include "script/rddxf.h"

#include <algorithm>
#include <map>
#include <string>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double degrees = 180 / pi;

// The text without blanks around it, for comparisons with keywords.
bool is(const bstring &text, const char *word) {
    const char *t = text.text ? text.text : "";
    while (*t == ' ' || *t == '\t')
        ++t;
    size_t n = std::strlen(word);
    if (std::strncmp(t, word, n) != 0) return false;
    for (t += n; *t; ++t)
        if (*t != ' ' && *t != '\t') return false;
    return true;
}

bool in(int32_t code, int32_t low, int32_t high) {
    return code >= low && code <= high;
}

double distance(const dxfpoint &a, const dxfpoint &b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

double segment_distance(const dxfpoint &p, const dxfpoint &a, const dxfpoint &b) {
    double dx = b.x - a.x, dy = b.y - a.y;
    double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    dxfpoint q{a.x + t * dx, a.y + t * dy, 0};
    return distance(p, q);
}

// Whether every number written for the segment is finite, and so is every number that
// linking and writing an arc compute from it: points on the arc, their sums (the middle
// between two of them) and their turns about the centre, none of which lies farther from 0
// than four times the centre's coordinates and the longer radius together.
bool within_numbers(const linerec &s) {
    auto finite = [](const dxfpoint &p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    if (!finite(s.start) || !finite(s.end)) return false;
    if (s.kind == 0) return true;
    const double longer = s.radius * std::max(1.0, std::fabs(s.ratio));
    return finite(s.center) && std::isfinite(s.angle) &&
           std::isfinite(4 * (std::fabs(s.center.x) + std::fabs(s.center.y) + longer));
}

// The angle of a direction in [0, 360).
double direction(double dx, double dy) {
    double a = std::atan2(dy, dx) * degrees;
    return a < 0 ? a + 360 : a;
}

// 8 significant digits, as short as they allow: 0.30000007 stays 0.30000007, 2 is 2. A value
// left over from rounding (the cosine of a right angle times a radius), below `negligible`,
// is 0.
void number(bstring &out, double value, double negligible) {
    if (std::fabs(value) <= negligible) value = 0;
    char text[32];
    snprintf(text, sizeof text, "%.8g", value == 0 ? 0.0 : value);
    out.assign(text);
}

// A layer's name as the script's region name, and the quote to write it between. A script
// string ends at its own quote and cannot hold a control character: those become blanks, a
// name with an apostrophe goes between double quotes, and one with both kinds of quote loses
// its double quotes to apostrophes, so that the written script always reads back.
char region_name(const bstring &layer, bstring &name) {
    name.assign(layer.text ? layer.text : "");
    bool apostrophe = false, double_quote = false;
    for (int32_t i = 0; i < name.length; ++i) {
        auto c = static_cast<unsigned char>(name.text[i]);
        if (c < 32) name.text[i] = ' ';
        apostrophe = apostrophe || c == '\'';
        double_quote = double_quote || c == '"';
    }
    if (!apostrophe) return '\'';
    if (double_quote)
        for (int32_t i = 0; i < name.length; ++i)
            if (name.text[i] == '"') name.text[i] = '\'';
    return '"';
}

// A note of what a conversion left out, paragraph by paragraph, in its two forms: the script's
// comment indents the paragraphs and breaks the long ones at the line breaks their texts carry;
// the warning box shows each paragraph as one line of sentences, which the box wraps to its own
// width. (The box showed the comment's breaks, and its own wrapping broke those lines again.)
// The texts of a drawing come in through commented(), which leaves them no line break.
struct left_out_note {
    std::string comment, box;

    // A paragraph indented by `indent` blanks in the comment, its further lines by `more`.
    void paragraph(int indent, const std::string &text, int more = 0) {
        if (!comment.empty()) {
            comment += '\n';
            box += '\n';
        }
        comment += std::string(size_t(indent), ' ');
        for (char c : text) {
            comment += c;
            if (c == '\n') comment += std::string(size_t(indent + more), ' ');
            box += c == '\n' ? ' ' : c;
        }
    }
    bool empty() const { return comment.empty(); }
};

class converter {
public:
    explicit converter(dxf &s) : d(s) {}

    void read_all();
    void write_all();

    // Reports the error at the line of the drawing given, else at the line just read.
    void dxf_err(const char *message, int32_t line = 0);
    bool get_dxf_line(bstring &line);
    bool next_item();
    bool get_xyz(dxfpoint &p);
    // Refuses a point that makes the drawing too wide at the line of its x value, too high at
    // the line of its y value.
    bool sizer(const dxfpoint &p, int32_t x_line, int32_t y_line);
    int32_t section_head();
    bool table_top(bstring &name);
    void read_tables();
    int32_t lookup_layer(const bstring &name) const;
    int32_t entity_layer(const bstring &name, bool outline);
    void write_left_out();
    left_out_note regions_left_out();
    left_out_note texts_left_out();
    void read_entities();
    void read_text(bool multi);
    void read_line();
    void read_arc(bool circle);
    void read_ellipse();
    void read_polyline();
    void read_lwpolyline();
    // A segment whose numbers cannot all be held is refused with the message, at the line of
    // the value that made it so.
    int32_t put_segment(linerec &segment, int32_t previous, const char *beyond = nullptr,
                        int32_t line = 0);
    int32_t put_line(const dxfpoint &a, const dxfpoint &b, int32_t layer, int32_t previous);
    int32_t put_bulge(const dxfpoint &a, const dxfpoint &b, double bulge, int32_t layer,
                      int32_t previous, int32_t line);
    void put_text(bodyrec &text);
    void join_earlier(int32_t first_new);
    // `where` holds, by vertex, the line of its bulge (or of its point when it has none).
    void make_path(const std::vector<dxfpoint> &points, const std::vector<double> &bulges,
                   const std::vector<int32_t> &where, bool closed, int32_t layer);
    void assign_bcs();
    double how_far(const bodyrec &text, const linerec &segment) const;
    void write_before();
    void linkup();
    void write_layers();
    void write_segment(int32_t k, dxfpoint &at, const dxfpoint *close_to);
    void write_point(const char *before, const dxfpoint &p, const char *after);
    bool layer0_region() const;
    // Below this a coordinate is a leftover of rounding.
    double negligible() const { return d.size * 1e-12; }
    void write_after();

private:
    dxf &d;
    bstring scratch1, scratch2, scratch3;
    bool layer_table = false; // the drawing has a LAYER table
    int32_t point_line = 0;   // the line of the last point's last value
    // The layers the entities name, in the order they first appear, with what lies on each:
    // what the conversion leaves out is told by layer.
    struct layer_use {
        std::string name;
        int32_t outlines = 0, texts = 0;
    };
    std::vector<layer_use> uses;
    std::map<std::string, size_t> use_of;
};

void converter::dxf_err(const char *message, int32_t line) {
    char text[1400];
    snprintf(text, sizeof text, "%s\nat line %d\n%s", message, line > 0 ? line : d.line_number,
             d.input_path.text ? d.input_path.text : "");
    Dialog::warningmsg("DXF ERROR", text);
    if (!d.errors) d.error_text.assign(text);
    d.errors = 1;
}

// One line of the drawing; false at the end of the file. Overlong lines are cut, not
// refused: no group of the subset needs more than a few hundred characters.
bool converter::get_dxf_line(bstring &line) {
    if (d.at_end) return false;
    char buffer[1024];
    int32_t n = d.input.read_line_chars(buffer, static_cast<int32_t>(sizeof buffer) - 1);
    if (d.input.at_end() && n == 0) {
        d.at_end = true;
        return false;
    }
    if (d.input.at_end()) d.at_end = true;
    buffer[std::min<int32_t>(n, sizeof buffer - 1)] = 0;
    line.assign(buffer, 0);
    if (n == 0) line.resize(0, 0);
    ++d.line_number;
    return true;
}

bool converter::next_item() {
    if (d.errors) return false;
    if (d.pushed) {
        d.pushed = 0;
        return true;
    }
    if (!get_dxf_line(scratch1)) return false;
    char *end = nullptr;
    const char *text = scratch1.text ? scratch1.text : "";
    errno = 0;
    long code = std::strtol(text, &end, 10);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    if (end == text || (end && *end) || errno != 0 || code < 0 || code > 32767) {
        dxf_err("Invalid Group Code");
        return false;
    }
    d.item.code = static_cast<int32_t>(code);
    if (!get_dxf_line(d.item.text)) {
        dxf_err("Truncated Group");
        return false;
    }
    int32_t c = d.item.code;
    const char *value = d.item.text.text ? d.item.text.text : "";
    bool real = in(c, 10, 59) || in(c, 140, 149) || in(c, 210, 239) || in(c, 1010, 1059);
    bool integer = in(c, 60, 79) || in(c, 90, 99) || in(c, 170, 179) || in(c, 1060, 1079);
    bool integer_real = in(c, 280, 289) || in(c, 370, 389) || in(c, 400, 409);
    if (real) {
        errno = 0;
        double v = std::strtod(value, &end);
        while (end && (*end == ' ' || *end == '\t'))
            ++end;
        if (end == value || (end && *end) || !std::isfinite(v)) {
            dxf_err("Invalid Number");
            return false;
        }
        d.item.real = v;
    } else if (integer || integer_real) {
        errno = 0;
        long v = std::strtol(value, &end, 10);
        while (end && (*end == ' ' || *end == '\t'))
            ++end;
        if (end == value || (end && *end) || errno != 0) {
            dxf_err("Invalid Number");
            return false;
        }
        v = std::clamp<long>(v, INT32_MIN, INT32_MAX);
        d.item.integer = static_cast<int32_t>(v);
        d.item.real = static_cast<double>(v);
    }
    return true;
}

// Widens the extents to the point. A drawing wider than the largest number has no size to
// merge its ends by or to round its coordinates against: it is refused, and the extents of
// what was read before it stay.
bool converter::sizer(const dxfpoint &p, int32_t x_line, int32_t y_line) {
    const double xmin = std::min(d.xmin, p.x), ymin = std::min(d.ymin, p.y);
    const double xmax = std::max(d.xmax, p.x), ymax = std::max(d.ymax, p.y);
    const double width = std::max(d.width, xmax - xmin);
    const double height = std::max(d.height, ymax - ymin);
    if (!std::isfinite(width) || !std::isfinite(height)) {
        dxf_err("Drawing Too Large", std::isfinite(width) ? y_line : x_line);
        return false;
    }
    d.xmin = xmin;
    d.ymin = ymin;
    d.xmax = xmax;
    d.ymax = ymax;
    d.width = width;
    d.height = height;
    d.size = std::max(d.width, d.height);
    d.merge = d.size * 0.0001;
    return true;
}

bool converter::get_xyz(dxfpoint &p) {
    int32_t c = d.item.code;
    p.x = d.item.real;
    p.z = 0;
    const int32_t x_line = d.line_number;
    if (!next_item() || d.item.code != c + 10) {
        if (!d.errors) dxf_err("Invalid Y-coord code");
        return false;
    }
    p.y = d.item.real;
    const int32_t y_line = d.line_number;
    point_line = d.line_number;
    if (next_item()) {
        if (d.item.code == c + 20) {
            p.z = d.item.real;
            point_line = d.line_number;
        } else {
            d.pushed = 1;
        }
    }
    return sizer(p, x_line, y_line) && !d.errors;
}

// The code of the group after the next "SECTION" (0 for "EOF"); -1 at the end of the file.
int32_t converter::section_head() {
    while (next_item()) {
        if (d.item.code != 0) continue;
        if (is(d.item.text, "EOF")) return 0;
        if (!is(d.item.text, "SECTION")) continue;
        if (!next_item()) return -1;
        return d.item.code;
    }
    return -1;
}

bool converter::table_top(bstring &name) {
    for (;;) {
        if (!next_item()) {
            if (!d.errors) dxf_err("Missing ENDSEC");
            return false;
        }
        if (d.item.code != 0) continue;
        if (is(d.item.text, "ENDSEC")) return false;
        if (!is(d.item.text, "TABLE")) continue;
        if (!next_item()) continue;
        if (d.item.code == 2) {
            name.copy(d.item.text);
            return true;
        }
        d.pushed = 1;
    }
}

void converter::read_tables() {
    traced trace("rddxf::read_tables");
    bstring name;
    while (!d.errors && table_top(name)) {
        bool layers = is(name, "LAYER");
        layer_table = layer_table || layers;
        bool in_entry = false;
        bool declared = false;
        bool ended = false;
        int32_t used = 0;
        while (next_item()) {
            if (d.item.code == 0) {
                if (is(d.item.text, "ENDTAB")) {
                    ended = true;
                    break;
                }
                if (is(d.item.text, "ENDSEC")) {
                    d.pushed = 1;
                    ended = true;
                    break;
                }
                in_entry = layers && is(d.item.text, "LAYER");
                continue;
            }
            if (!layers) continue;
            if (!in_entry) {
                if (d.item.code == 70 && !declared) {
                    declared = true;
                    d.layer_count = std::max(d.item.integer, 0);
                }
                continue;
            }
            switch (d.item.code) {
            case 2: {
                bstring &n = d.item.text;
                if (n.length > 1 && n.text[0] == '0' && n.text[1] == '_') {
                    --d.layer_count;
                } else {
                    d.layer_names.append_string(n);
                    ++used;
                }
                break;
            }
            case 6:
            case 62:
            case 70:
                d.layer_value = d.item.integer;
                break;
            default:
                break;
            }
        }
        if (!ended && !d.errors) dxf_err("Missing ENDSEC");
        // A table that declares more layers than it lists has no names for the rest.
        if (layers) d.layer_count = std::clamp(d.layer_count, 0, used);
    }
}

int32_t converter::entity_layer(const bstring &name, bool outline) {
    const std::string key = name.text ? name.text : "";
    auto [at, added] = use_of.try_emplace(key, uses.size());
    if (added) uses.push_back({key});
    ++(outline ? uses[at->second].outlines : uses[at->second].texts);
    return lookup_layer(name);
}

int32_t converter::lookup_layer(const bstring &name) const {
    if (name.length > 0 && name.text[0] == '0') return 0;
    for (int32_t i = 1; i <= d.layer_names.length; ++i)
        if (d.layer_names.data[i].compare_text(name.text ? name.text : "") == 0) return i - 1;
    return -1;
}

int32_t converter::put_segment(linerec &segment, int32_t previous, const char *beyond,
                               int32_t line) {
    if (!within_numbers(segment)) {
        dxf_err(beyond ? beyond : "Coordinate Out of Range", line);
        return 0;
    }
    if (d.line_count() >= dxf::max_segments) {
        dxf_err("DXF conversion buffer overflow");
        return 0;
    }
    d.lines.push_back(segment);
    int32_t k = d.line_count();
    if (segment.layer == 0) ++d.layer0_segments;
    if (previous > 0) {
        d.lines[previous].next = k;
        d.lines[k].previous = previous;
        d.lines[k].has_previous = 1;
    }
    return k;
}

int32_t converter::put_line(const dxfpoint &a, const dxfpoint &b, int32_t layer, int32_t previous) {
    linerec s;
    s.start = a;
    s.end = b;
    s.layer = layer;
    return put_segment(s, previous);
}

int32_t converter::put_bulge(const dxfpoint &a, const dxfpoint &b, double bulge, int32_t layer,
                             int32_t previous, int32_t line) {
    if (bulge == 0) return put_line(a, b, layer, previous);
    double f = (1 - bulge * bulge) / (4 * bulge);
    linerec s;
    s.start = a;
    s.end = b;
    s.layer = layer;
    s.kind = 1;
    s.center = {(a.x + b.x) / 2 + (a.y - b.y) * f, (a.y + b.y) / 2 + (b.x - a.x) * f, 0};
    s.radius = distance(a, s.center);
    // Beyond a half circle the end point alone cannot tell which way the arc goes round.
    // A half circle (bulge 1 or -1) has two arcs of the same length to its end point, so it
    // too is written with its sweep.
    if (std::fabs(bulge) >= 1) s.angle = 4 * std::atan(bulge) * degrees;
    return put_segment(s, previous, "Arc Out of Range", line);
}

void converter::put_text(bodyrec &text) {
    if (static_cast<int32_t>(d.texts.size()) >= dxf::max_texts) {
        dxf_err("DXF conversion buffer overflow");
        return;
    }
    // The first word, never including the text's last character.
    const char *t = text.text.text ? text.text.text : "";
    int32_t n = text.text.length;
    int32_t i = 0;
    while (i < n && t[i] == ' ')
        ++i;
    int32_t j = i;
    while (j < n - 1 && t[j] != ' ' && t[j] != '(')
        ++j;
    bstring word;
    word.assign(t + i, 0);
    word.resize(j - i, 0);
    word.upper();
    if (is(word, "VALUE") || is(word, "NATURAL") || is(word, "LOAD")) text.bc = 1;
    if (is(word, "POINT")) text.point = 1;
    auto at = std::upper_bound(d.texts.begin(), d.texts.end(), text.y,
                               [](double y, const bodyrec &b) { return y > b.y; });
    d.texts.insert(at, std::move(text));
}

void converter::read_text(bool multi) {
    traced trace(multi ? "rddxf::read_mtext" : "rddxf::read_text");
    bodyrec text;
    text.line = d.line_number;
    bstring layer;
    std::vector<bstring> pieces;
    bstring pending;
    bool group1 = false;
    while (next_item()) {
        int32_t c = d.item.code;
        if (c == 1 || (multi && c == 3)) {
            if (!multi) {
                text.text.copy(d.item.text);
                continue;
            }
            // Lines end at each "\P"; a piece left open continues in the next group.
            const char *t = d.item.text.text ? d.item.text.text : "";
            for (const char *p = t; *p;) {
                const char *mark = std::strstr(p, "\\P");
                if (!mark) {
                    bstring rest(p);
                    // A line of script text has no use for more than a few thousand characters.
                    if (pending.length + rest.length < 4000) pending.append_string(rest);
                    break;
                }
                bstring piece;
                piece.assign(p, static_cast<int32_t>(mark - p));
                if (mark == p) piece.resize(0, 0);
                if (pending.length + piece.length < 4000) pending.append_string(piece);
                pieces.push_back(pending);
                pending.resize(0, 0);
                p = mark + 2;
            }
            if (c == 1) group1 = true;
            continue;
        }
        if (c == 8) {
            layer.copy(d.item.text);
        } else if (c == 10) {
            dxfpoint p;
            if (!get_xyz(p)) return;
            text.x = p.x;
            text.y = p.y;
            text.z = p.z;
        } else if (c == 40) {
            text.height = d.item.real;
        } else if (c == 0) {
            d.pushed = 1;
            break;
        } else if (multi || c == 5 || c == 6 || c == 7 || c == 11 || c == 21 || c == 31 ||
                   c == 41 || c == 50 || c == 51 || c == 60 || c == 62 || c == 67 || c == 71 ||
                   c == 72 || c == 100 || c == 210 || c == 220 || c == 230 || c == 330) {
            continue;
        } else {
            d.pushed = 1;
            break;
        }
    }
    if (d.errors) return;
    text.layer = entity_layer(layer, false);
    text.layer_name.copy(layer);
    if (!multi) {
        put_text(text);
        return;
    }
    if (group1 && pending.length > 0) pieces.push_back(pending);
    double step = 0.000001 * d.height;
    for (size_t k = 0; k < pieces.size() && !d.errors; ++k) {
        bodyrec line;
        line.x = text.x;
        line.y = text.y - step * static_cast<double>(k);
        line.z = text.z;
        line.height = text.height;
        line.layer = text.layer;
        line.layer_name.copy(text.layer_name);
        line.line = text.line;
        line.text.copy(pieces[k]);
        put_text(line);
    }
}

void converter::read_line() {
    traced trace("rddxf::read_line");
    bstring layer;
    dxfpoint a, b;
    while (next_item()) {
        int32_t c = d.item.code;
        if (c == 8) {
            layer.copy(d.item.text);
        } else if (c == 10) {
            if (!get_xyz(a)) return;
        } else if (c == 11) {
            if (!get_xyz(b)) return;
        } else if (c == 0) {
            d.pushed = 1;
            break;
        }
    }
    if (d.errors) return;
    // Stored directly: a LINE does not count among the layer's own segments.
    if (d.line_count() >= dxf::max_segments) {
        dxf_err("DXF conversion buffer overflow");
        return;
    }
    linerec s;
    s.start = a;
    s.end = b;
    s.layer = entity_layer(layer, true);
    d.lines.push_back(s);
}

void converter::read_arc(bool circle) {
    traced trace("rddxf::read_arc");
    bstring layer;
    dxfpoint centre;
    double r = 0, a0 = 0, a1 = 360;
    // Where the radius and the last angle were read: an arc too large for the numbers is
    // told at its radius, a sweep too large at its angle.
    int32_t radius_line = 0, angle_line = 0;
    while (next_item()) {
        int32_t c = d.item.code;
        if (c == 8) {
            layer.copy(d.item.text);
        } else if (c == 10) {
            if (!get_xyz(centre)) return;
            if (radius_line == 0) radius_line = point_line;
        } else if (c == 40) {
            r = d.item.real;
            radius_line = d.line_number;
        } else if (c == 50 && !circle) {
            a0 = d.item.real;
            angle_line = d.line_number;
        } else if (c == 51 && !circle) {
            a1 = d.item.real;
            angle_line = d.line_number;
        } else if (c == 0) {
            d.pushed = 1;
            break;
        }
    }
    if (d.errors) return;
    linerec s;
    s.kind = 1;
    s.center = centre;
    s.radius = r;
    s.layer = entity_layer(layer, true);
    s.start = {centre.x + r * std::cos(a0 / degrees), centre.y + r * std::sin(a0 / degrees), 0};
    s.end = {centre.x + r * std::cos(a1 / degrees), centre.y + r * std::sin(a1 / degrees), 0};
    double sweep = a1 - a0;
    if (sweep < 0) sweep += 360;
    s.angle = sweep;
    put_segment(s, 0, "Arc Out of Range", std::isfinite(sweep) ? radius_line : angle_line);
}

void converter::join_earlier(int32_t first_new) {
    if (first_new <= 0 || first_new > d.line_count()) return;
    linerec &head = d.lines[first_new];
    if (head.has_previous) return;
    for (int32_t k = 1; k < first_new; ++k) {
        linerec &s = d.lines[k];
        if (s.layer != head.layer || s.next != 0) continue;
        if (distance(s.end, head.start) <= d.merge) {
            s.next = first_new;
            head.previous = k;
            head.has_previous = 1;
            return;
        }
    }
}

void converter::read_ellipse() {
    traced trace("rddxf::read_ellipse");
    bstring layer;
    dxfpoint centre, axis;
    double q = 1, t0 = 0, t1 = 2 * pi;
    bool has_end = false;
    // Where the axis and the ratio were read: an ellipse too large for the numbers is told at
    // the longer of its axes.
    int32_t axis_line = 0, ratio_line = 0;
    while (next_item()) {
        int32_t c = d.item.code;
        if (c == 8) {
            layer.copy(d.item.text);
        } else if (c == 10) {
            if (!get_xyz(centre)) return;
        } else if (c == 11) {
            int32_t saved = d.item.code;
            // The axis is a vector, not a point of the drawing: it does not widen the extents.
            double x = d.item.real;
            if (!next_item() || d.item.code != saved + 10) {
                if (!d.errors) dxf_err("Invalid Y-coord code");
                return;
            }
            axis = {x, d.item.real, 0};
            axis_line = d.line_number;
            if (next_item()) {
                if (d.item.code == saved + 20) {
                    axis.z = d.item.real;
                    axis_line = d.line_number;
                } else {
                    d.pushed = 1;
                }
            }
        } else if (c == 40) {
            q = d.item.real;
            ratio_line = d.line_number;
        } else if (c == 41) {
            t0 = d.item.real;
        } else if (c == 42) {
            t1 = d.item.real;
            has_end = true;
        } else if (c == 0) {
            d.pushed = 1;
            break;
        }
    }
    if (d.errors) return;
    if (!has_end) t1 = t0 + 2 * pi; // a full ellipse
    double span = t1 - t0;
    if (span <= 0) span += 2 * pi;
    span = std::clamp(span, 1e-9, 2 * pi);
    double phi = std::atan2(axis.y, axis.x);
    if (phi <= -pi) phi += 2 * pi;
    double A = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    auto n = static_cast<int32_t>((pi / 2 * 0.9999 + span) / (pi / 2));
    n = std::clamp(n, 1, 4);
    auto at = [&](double t) {
        double u = A * std::cos(t), v = A * q * std::sin(t);
        return dxfpoint{centre.x + u * std::cos(phi) - v * std::sin(phi),
                        centre.y + u * std::sin(phi) + v * std::cos(phi), 0};
    };
    int32_t layer_index = entity_layer(layer, true);
    int32_t previous = 0, first = 0;
    dxfpoint p = at(t0);
    for (int32_t i = 1; i <= n && !d.errors; ++i) {
        dxfpoint next = at(t0 + span * i / n);
        linerec s;
        s.start = p;
        s.end = next;
        s.center = centre;
        s.radius = A;
        s.ratio = q;
        s.kind = q == 1 ? 1 : 2;
        // A circular piece is written with its end point; the rotation means nothing there.
        s.angle = q == 1 ? 0 : phi * degrees;
        s.layer = layer_index;
        previous = put_segment(s, previous, "Ellipse Out of Range",
                               std::fabs(q) > 1 ? ratio_line : axis_line);
        if (previous == 0) return;
        if (first == 0) first = previous;
        d.lines[previous].first = first;
        p = next;
    }
    join_earlier(first);
}

void converter::make_path(const std::vector<dxfpoint> &points, const std::vector<double> &bulges,
                          const std::vector<int32_t> &where, bool closed, int32_t layer) {
    if (points.size() < 2) return;
    int32_t previous = 0, first = 0;
    for (size_t i = 1; i < points.size() && !d.errors; ++i) {
        previous =
            put_bulge(points[i - 1], points[i], bulges[i - 1], layer, previous, where[i - 1]);
        if (previous == 0) return;
        if (first == 0) first = previous;
    }
    if (closed && !d.errors) {
        previous =
            put_bulge(points.back(), points.front(), bulges.back(), layer, previous, where.back());
        if (previous == 0) return;
        d.lines[previous].to_finish = 1;
    }
    join_earlier(first);
}

void converter::read_polyline() {
    traced trace("rddxf::read_polyline");
    bstring layer;
    bool closed = false;
    std::vector<dxfpoint> points;
    std::vector<double> bulges;
    std::vector<int32_t> where;
    dxfpoint scratch;
    bool in_vertex = false;
    while (next_item()) {
        int32_t c = d.item.code;
        if (c == 0) {
            if (is(d.item.text, "VERTEX")) {
                in_vertex = true;
                points.push_back({});
                bulges.push_back(0);
                where.push_back(d.line_number);
                continue;
            }
            d.pushed = 1; // SEQEND or the next entity
            break;
        }
        if (in_vertex) {
            if (c == 10) {
                if (!get_xyz(points.back())) return;
                where.back() = point_line;
            } else if (c == 42) {
                bulges.back() = d.item.real;
                where.back() = d.line_number;
            }
            continue;
        }
        if (c == 8) {
            layer.copy(d.item.text);
        } else if (c == 10) {
            if (!get_xyz(scratch)) return;
        } else if (c == 70) {
            closed = (d.item.integer & 1) != 0;
        }
    }
    if (d.errors) return;
    make_path(points, bulges, where, closed, entity_layer(layer, true));
}

void converter::read_lwpolyline() {
    traced trace("rddxf::read_lwpolyline");
    bstring layer;
    bool closed = false;
    std::vector<dxfpoint> points;
    std::vector<double> bulges;
    std::vector<int32_t> where;
    while (next_item()) {
        int32_t c = d.item.code;
        if (c == 0) {
            d.pushed = 1;
            break;
        }
        if (c == 90) {
            // The declared count only reserves room; the lists grow with the vertices read.
            points.reserve(static_cast<size_t>(std::clamp(d.item.integer, 0, 10000)));
        } else if (c == 10) {
            points.push_back({});
            bulges.push_back(0);
            where.push_back(d.line_number);
            if (!get_xyz(points.back())) return;
            where.back() = point_line;
        } else if (c == 42) {
            if (!bulges.empty()) {
                bulges.back() = d.item.real;
                where.back() = d.line_number;
            }
        } else if (c == 8) {
            layer.copy(d.item.text);
        } else if (c == 70) {
            closed = (d.item.integer & 1) != 0;
        }
    }
    if (d.errors) return;
    make_path(points, bulges, where, closed, entity_layer(layer, true));
}

void converter::read_entities() {
    traced trace("rddxf::read_entities");
    for (;;) {
        if (!next_item()) {
            if (!d.errors) dxf_err("Missing ENDSEC");
            return;
        }
        if (d.item.code != 0) continue;
        const bstring &t = d.item.text;
        if (is(t, "ENDSEC")) return;
        if (is(t, "TEXT"))
            read_text(false);
        else if (is(t, "MTEXT"))
            read_text(true);
        else if (is(t, "LINE"))
            read_line();
        else if (is(t, "ARC"))
            read_arc(false);
        else if (is(t, "CIRCLE"))
            read_arc(true);
        else if (is(t, "ELLIPSE"))
            read_ellipse();
        else if (is(t, "POLYLINE"))
            read_polyline();
        else if (is(t, "LWPOLYLINE"))
            read_lwpolyline();
        if (d.errors) return;
    }
}

double converter::how_far(const bodyrec &text, const linerec &s) const {
    dxfpoint p{text.x, text.y, 0};
    if (s.kind == 0) return segment_distance(p, s.start, s.end);
    double a = direction(p.x - s.center.x, p.y - s.center.y);
    double a0 = direction(s.start.x - s.center.x, s.start.y - s.center.y);
    double sweep = s.kind == 1 ? s.angle : 0;
    if (sweep == 0) {
        double a1 = direction(s.end.x - s.center.x, s.end.y - s.center.y);
        sweep = a1 - a0;
        if (sweep <= 0) sweep += 360;
    }
    double from = sweep >= 0 ? a - a0 : a0 - a;
    from = std::fmod(from + 720, 360);
    if (from <= std::fabs(sweep)) {
        if (s.kind == 2) {
            // Into the ellipse's axes, where it is a circle of radius A after scaling.
            double rot = s.angle / degrees;
            double dx = p.x - s.center.x, dy = p.y - s.center.y;
            double u = dx * std::cos(rot) + dy * std::sin(rot);
            double v = -dx * std::sin(rot) + dy * std::cos(rot);
            double q = s.ratio != 0 ? s.ratio : 1;
            return std::fabs(std::hypot(u, v / q) - s.radius) * std::min(1.0, std::fabs(q));
        }
        return std::fabs(distance(p, s.center) - s.radius);
    }
    return std::min(distance(p, s.start), distance(p, s.end));
}

void converter::assign_bcs() {
    traced trace("rddxf::assign_bcs");
    for (int32_t pass = 1; pass <= 100; ++pass) {
        bool unattached = false;
        for (bodyrec &t : d.texts) {
            if (!(t.bc || t.point) || t.segment != 0) continue;
            unattached = true;
            for (int32_t k = 1; k <= d.line_count(); ++k) {
                const linerec &s = d.lines[k];
                if (s.layer != t.layer) continue;
                if (how_far(t, s) < pass * t.height)
                    t.segment = s.kind == 2 && s.first ? s.first : k;
            }
        }
        if (!unattached) break;
    }
}

bool heading(const bstring &text) {
    bstring upper(text);
    upper.upper();
    return is(upper, "TIME") || is(upper, "MONITORS") || is(upper, "PLOTS") ||
           is(upper, "HISTORIES");
}

bool free_text(const bodyrec &t) {
    return t.layer == 0 && !t.bc && !t.point;
}

void converter::write_before() {
    traced trace("rddxf::write_before");
    d.split = 0;
    for (size_t i = 0; i < d.texts.size(); ++i) {
        const bodyrec &t = d.texts[i];
        if (!free_text(t)) continue;
        if (heading(t.text)) {
            d.split = static_cast<int32_t>(i) + 1;
            return;
        }
        fprintf(d.output, "%s\n", t.text.text ? t.text.text : "");
    }
}

void converter::write_after() {
    traced trace("rddxf::write_after");
    if (d.split == 0) return;
    for (size_t i = static_cast<size_t>(d.split - 1); i < d.texts.size(); ++i)
        if (free_text(d.texts[i]))
            fprintf(d.output, "%s\n", d.texts[i].text.text ? d.texts[i].text.text : "");
}

void converter::linkup() {
    traced trace("rddxf::linkup");
    if (!d.no_question && d.question) {
        // Points this far apart and nearer are merged: the question shows the distance with
        // a digit that is not 0, which four decimals cannot do for a drawing smaller than 1.
        int32_t decimals = 4;
        if (d.merge > 0 && d.merge < 0.0001)
            decimals = std::min(15, static_cast<int32_t>(std::ceil(-std::log10(d.merge))) + 1);
        double answer = d.merge;
        // The offered distance comes back as the box shows it, rounded to its decimals, and
        // may be less than the drawing's own: taken so, it stands for the drawing's own, which
        // a conversion without the question takes.
        const double unit = std::pow(10.0, decimals);
        const double shown = std::round(d.merge * unit) / unit;
        if (d.question->ask_number("Tervane DXF Import",
                                   "Enter a minimum separation for merging points:", d.merge,
                                   d.size * 0.000001, d.size * 0.01, decimals, &answer) &&
            std::isfinite(answer) && std::fabs(answer - shown) >= 0.01 / unit)
            d.merge = std::max(answer, 0.0);
    }
    int32_t n = d.line_count();
    for (int32_t i = 1; i <= n; ++i) {
        int32_t current = i;
        for (int32_t guard = 0; guard < n && d.lines[current].next == 0; ++guard) {
            linerec &a = d.lines[current];
            int32_t found = 0;
            for (int32_t j = 1; j <= n && !found; ++j) {
                if (j == current) continue;
                linerec &b = d.lines[j];
                if (b.layer != a.layer || b.has_previous) continue;
                if (distance(a.end, b.start) <= d.merge) {
                    found = j;
                } else if (b.next == 0 && distance(a.end, b.end) <= d.merge) {
                    // Reversed to continue the path (only a segment that leads nowhere can
                    // turn round without breaking a path it belongs to).
                    std::swap(b.start, b.end);
                    b.angle = b.kind == 1 ? -b.angle : b.angle;
                    found = j;
                }
            }
            if (!found) break;
            a.next = found;
            d.lines[found].previous = current;
            d.lines[found].has_previous = 1;
            current = found;
        }
    }
}

// The point a turned about c by the angle in degrees.
dxfpoint turned(const dxfpoint &a, const dxfpoint &c, double angle) {
    const double r = angle / degrees;
    const double ca = std::cos(r), sa = std::sin(r);
    const double ex = a.x - c.x, ey = a.y - c.y;
    return {c.x + ca * ex - sa * ey, c.y + sa * ex + ca * ey, 0};
}

// The centre nearest to c that lies as far from a as from b. Ends joined within the merge
// distance lie a little off the drawn circle, and the reader fits an ellipse, or nothing,
// through ends at different distances from the centre.
dxfpoint centre_between(const dxfpoint &a, const dxfpoint &b, const dxfpoint &c) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = std::hypot(dx, dy);
    if (length == 0) return c;
    const dxfpoint m{(a.x + b.x) / 2, (a.y + b.y) / 2, 0};
    const double ux = -dy / length, uy = dx / length;
    const double along = (c.x - m.x) * ux + (c.y - m.y) * uy;
    return {m.x + along * ux, m.y + along * uy, 0};
}

// The sweep in degrees from a to b about c nearest to `sweep`: the drawn arc, its ends moved a
// little.
double sweep_between(const dxfpoint &a, const dxfpoint &b, const dxfpoint &c, double sweep) {
    const double turn = std::remainder(
        direction(b.x - c.x, b.y - c.y) - direction(a.x - c.x, a.y - c.y) - sweep, 360.0);
    return sweep + turn;
}

void converter::write_point(const char *before, const dxfpoint &p, const char *after) {
    number(scratch1, p.x, negligible());
    number(scratch2, p.y, negligible());
    fprintf(d.output, "%s%s,%s%s", before, scratch1.text, scratch2.text, after);
}

// Writes segment k from `at`, the point where the script's path stands (which a link within
// the merge distance may have moved off the segment's own start), and moves `at` to where the
// segment leaves the path. `close_to` is the path's start when the segment closes the path:
// it is written to close, so that it ends where the path began.
void converter::write_segment(int32_t k, dxfpoint &at, const dxfpoint *close_to) {
    const linerec &s = d.lines[k];
    // Attached texts: conditions before the segment, points by which end they are nearer.
    for (const bodyrec &t : d.texts) {
        if (t.segment != k) continue;
        dxfpoint p{t.x, t.y, 0};
        if (t.bc || (t.point && distance(p, s.start) < distance(p, s.end)))
            fprintf(d.output, "    %s\n", t.text.text ? t.text.text : "");
    }
    const dxfpoint target = close_to ? *close_to : s.end;
    const char *to_close = "to close\n";
    if (s.kind == 0) {
        if (close_to)
            fprintf(d.output, "    line %s", to_close);
        else
            write_point("    line to (", target, ")\n");
        at = target;
    } else if (s.kind == 1 && s.angle != 0 &&
               (!close_to || distance(at, *close_to) <= negligible())) {
        // Its sweep decides where it ends: beyond a half turn the end alone leaves open which
        // way round the arc goes. A whole circle closes on its own start.
        write_point("    arc(center=", s.center, ") ");
        number(scratch1, s.angle, 0);
        fprintf(d.output, "angle=%s\n", scratch1.text);
        at = close_to ? *close_to : turned(at, s.center, s.angle);
    } else if (s.kind == 1) {
        // Written to its end point, which the reader reaches the short way round: an arc
        // that the links have brought near half a turn or beyond goes to its middle first.
        // (An arc with a sweep comes here only to close its path at the path's start.)
        const dxfpoint centre = centre_between(at, target, s.center);
        double drawn = s.angle;
        if (drawn == 0) {
            drawn = direction(s.end.x - s.center.x, s.end.y - s.center.y) -
                    direction(s.start.x - s.center.x, s.start.y - s.center.y);
            drawn = std::remainder(drawn, 360.0);
        }
        const double sweep = drawn == 0 ? 0 : sweep_between(at, target, centre, drawn);
        if (std::fabs(sweep) > 179.9) {
            write_point("    arc(center=", centre, ") ");
            write_point("to (", turned(at, centre, sweep / 2), ")\n");
        }
        write_point("    arc(center=", centre, ") ");
        if (close_to)
            fprintf(d.output, "%s", to_close);
        else
            write_point("to (", target, ")\n");
        at = target;
    } else {
        write_point("    arc(center=", s.center, "");
        if (s.angle != 0) {
            number(scratch1, s.angle, 0);
            fprintf(d.output, " rotate=%s", scratch1.text);
        }
        if (close_to)
            fprintf(d.output, ") %s", to_close);
        else
            write_point(") to (", target, ")\n");
        at = target;
    }
    for (const bodyrec &t : d.texts) {
        if (t.segment != k || !t.point || t.bc) continue;
        dxfpoint p{t.x, t.y, 0};
        if (!(distance(p, s.start) < distance(p, s.end)))
            fprintf(d.output, "    %s\n", t.text.text ? t.text.text : "");
    }
}

bool converter::layer0_region() const {
    return d.layer_count > 0 && d.layer_names.length > 0 && d.layer0_segments > 0;
}

// Inside a comment: no brace may end it early, no control character break its line.
std::string commented(const char *text, size_t most) {
    std::string shown = std::string(text ? text : "").substr(0, most);
    for (char &c : shown) {
        if (static_cast<unsigned char>(c) < 32) c = ' ';
        if (c == '{') c = '(';
        if (c == '}') c = ')';
    }
    return shown;
}

// A drawing whose layers make no region gives a script that stops at its BOUNDARIES with no
// word of why, and a condition or POINT text that joins no path is lost from the problem
// without one: what was left out is said in the script where its regions would stand, and in
// a warning.
void converter::write_left_out() {
    traced trace("rddxf::write_left_out");
    const left_out_note regions = regions_left_out();
    const left_out_note texts = texts_left_out();
    std::string note = regions.box;
    if (!regions.empty() && !texts.empty()) note += "\n\n";
    note += texts.box;
    if (note.empty()) return;
    d.left_out.assign(note.c_str());
    Dialog::warningmsg("DXF Conversion", note.c_str());
}

// A layer's outlines and texts, counted together, when the layer becomes no region.
left_out_note converter::regions_left_out() {
    left_out_note note;
    bool any = false;
    for (const layer_use &use : uses) {
        bstring name(use.name.c_str());
        const int32_t index = lookup_layer(name);
        const bool hidden = use.name.size() > 1 && use.name[0] == '0' && use.name[1] == '_';
        const char *why = nullptr;
        // Texts on layer 0 are the script's own lines, written whatever becomes of the layer.
        int32_t texts = index == 0 ? 0 : use.texts;
        if (index == 0 && (hidden || layer0_region())) continue;
        if (!layer_table) {
            why = "and the drawing has no LAYER table";
        } else if (index < 0) {
            why = "which the drawing's LAYER table does not list";
        } else if (index >= d.layer_count || index >= d.layer_names.length) {
            why = "listed in the LAYER table past the count of layers it declares";
        } else if (index == 0) {
            why = use.name.empty() || use.name[0] == '0'
                      ? "where LINEs alone make no region:\nlayer 0 becomes one only when a "
                        "polyline, circle, arc or ellipse lies on it"
                      : "the first of the LAYER table, which stands for layer 0,\nwhere LINEs "
                        "alone make no region";
        }
        if (!why || (use.outlines == 0 && texts == 0)) continue;
        const std::string shown = commented(use.name.c_str(), 60);
        std::string what;
        if (use.outlines > 0)
            what = std::to_string(use.outlines) +
                   (use.outlines == 1 ? " line or curve" : " lines or curves");
        if (texts > 0)
            what += (what.empty() ? "" : " and ") + std::to_string(texts) +
                    (texts == 1 ? " text" : " texts");
        const std::string where =
            use.name.empty() ? "without a layer name" : "on layer '" + shown + "'";
        if (!any) note.paragraph(0, "Left out of the regions of this script:");
        any = true;
        note.paragraph(4, what + " " + where + ", " + why, 2);
    }
    if (!any) return note;
    note.paragraph(2, "To make a region, draw its outline on a layer of its own, other than 0, "
                      "and list\nthat layer in the drawing's LAYER table (its TABLES section).");
    fprintf(d.output, "{ %s }\n", note.comment.c_str());
    return note;
}

// Each condition or POINT text that no path takes, by its own words, its layer and its line
// in the drawing. The texts of a layer that becomes no region at all are counted with the
// layer; those of layer 0 are the script's lines, and go only where layer 0 is a region.
left_out_note converter::texts_left_out() {
    left_out_note note;
    char line[600];
    const bool layer0 = layer0_region();
    for (const bodyrec &t : d.texts) {
        if (!(t.bc || t.point)) continue;
        const bool region =
            t.layer > 0 && t.layer < d.layer_count && t.layer < d.layer_names.length;
        if (!(region || t.layer == 0) || (t.segment != 0 && (region || layer0))) continue;
        const std::string words = commented(t.text.text, 60);
        const std::string layer = commented(t.layer_name.text, 60);
        number(scratch1, t.x, 0);
        number(scratch2, t.y, 0);
        std::string why;
        if (t.layer == 0 && !layer0) {
            why = "layer 0 makes no region here";
        } else if (t.height > 0) {
            number(scratch3, 100 * t.height, 0);
            why = std::string("no line or curve of its layer lies within ") + scratch3.text +
                  " of it (100 times its height)";
        } else {
            why = "its height is 0, and it joins only a line or curve within a few heights";
        }
        snprintf(line, sizeof line, "'%s' on layer '%s' (line %d of the drawing, at %s,%s):\n%s",
                 words.c_str(), layer.c_str(), t.line, scratch1.text, scratch2.text, why.c_str());
        if (note.empty()) note.paragraph(0, "Left out of the boundaries of this script:");
        note.paragraph(4, line, 2);
    }
    if (note.empty()) return note;
    note.paragraph(
        2, "A condition or POINT text counts where it lies beside the line or curve it is for:\n"
           "give it a height and place it on that line's layer, within its height of that line\n"
           "and farther from the layer's other lines and curves.");
    fprintf(d.output, "{ %s }\n", note.comment.c_str());
    return note;
}

void converter::write_layers() {
    traced trace("rddxf::write_layers");
    int32_t region = 0;
    int32_t n = d.line_count();
    for (int32_t j = 0; j < d.layer_count && j < d.layer_names.length; ++j) {
        if (j == 0 && !layer0_region()) continue;
        ++region;
        bstring name;
        char quote = region_name(d.layer_names.data[j + 1], name);
        fprintf(d.output, "  REGION %d %c%s%c\n", region, quote, name.text ? name.text : "", quote);
        if (j > 0)
            for (const bodyrec &t : d.texts)
                if (t.layer == j && !t.bc && !t.point)
                    fprintf(d.output, "    %s\n", t.text.text ? t.text.text : "");
        for (int32_t k = 1; k <= n; ++k) {
            if (d.lines[k].layer != j || d.lines[k].written) continue;
            // The path's first segment; a closed path starts at k itself.
            int32_t first = k;
            for (int32_t guard = 0; guard < n; ++guard) {
                int32_t p = d.lines[first].previous;
                if (p == 0) break;
                if (p == k) {
                    first = k;
                    break;
                }
                first = p;
            }
            // Closed when its links lead back to its first segment.
            bool closed = false;
            for (int32_t s = first, guard = 0; guard < n; ++guard) {
                s = d.lines[s].next;
                if (s == 0 || d.lines[s].written) break;
                if (s == first) {
                    closed = true;
                    break;
                }
            }
            const dxfpoint start = d.lines[first].start;
            dxfpoint at = start;
            write_point("    start(", start, ")\n");
            int32_t s = first;
            for (int32_t guard = 0; guard <= n && s != 0 && !d.lines[s].written; ++guard) {
                const bool closing = closed && d.lines[s].next == first;
                write_segment(s, at, closing ? &start : nullptr);
                d.lines[s].written = 1;
                s = d.lines[s].next;
                if (s == first) break;
            }
        }
    }
}

void converter::read_all() {
    for (;;) {
        if (d.errors) break;
        int32_t code = section_head();
        if (d.errors || code < 0) break;
        if (code == 2) {
            if (is(d.item.text, "TABLES"))
                read_tables();
            else if (is(d.item.text, "ENTITIES"))
                read_entities();
            continue;
        }
        if (!is(d.item.text, "EOF")) {
            if (FILE *debug = current_context()->debug)
                fprintf(debug, "BAD SECTION HEAD (%d)%s\n", code,
                        d.item.text.text ? d.item.text.text : "");
            dxf_err("Illegal Group ID");
        }
        if (code == 0) break;
    }
}

void converter::write_all() {
    assign_bcs();
    write_before();
    fprintf(d.output, "BOUNDARIES\n");
    write_left_out();
    linkup();
    write_layers();
    write_after();
}

} // namespace

dxf::dxf() {
    lines.resize(1);
}

dxf::dxf(number_question &asked) : dxf() {
    question = &asked;
}

dxf::~dxf() {
    pending_hold hold;
    input.closeget();
    if (output) fclose(output);
    layer_names.release(true);
}

int16_t rddxf::scan_dxf(dxf &state, const char *name, const char *folder, bool dxf_flag) {
    traced trace("rddxf::scan_dxf");
    state.no_question = dxf_flag ? 1 : 0;
    bstring stem(name ? name : "");
    if (stem.length >= 4 && strcasecmp(stem.text + stem.length - 4, ".dxf") == 0)
        stem.resize(stem.length - 4, 0);
    state.input_path.assign(folder ? folder : "");
    state.input_path.append(stem.text ? stem.text : "");
    state.output_path.copy(state.input_path);
    state.input_path.append(".dxf");
    state.output_path.append(".pde");
    if (!state.input.openget(32768, state.input_path.text)) {
        Dialog::warningmsg("Can't open file", state.input_path.text);
        return 1;
    }
    state.output = fopen(state.output_path.text, "w");
    if (!state.output) {
        state.input.closeget();
        Thrower::internal_error("Can't Open PDE Output File");
    }
    converter c(state);
    try {
        c.read_all();
    } catch (const rt_exception &e) {
        // Whatever the text layer refuses ends the reading as a DXF error; the script is
        // still written from what was read.
        if (e.kind != rt_error && e.kind != rt_system) {
            fclose(state.output);
            state.output = nullptr;
            state.input.closeget();
            throw;
        }
        c.dxf_err(e.message ? e.message : "Unreadable Drawing");
    }
    c.write_all();
    fclose(state.output);
    state.output = nullptr;
    state.input.closeget();
    return static_cast<int16_t>(state.errors);
}
