#include "graphics/playlist.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/writestream.h"
#include "graphics/drawlist.h"
#include "graphics/palette.h"
#include "graphics/plotstyle.h"

namespace {

const char *const opcode_names[DLlast + 1] = {
    "end",      "colorop",  "dot",         "dotp",         "move",      "movep",    "draw",
    "drawp",    "line",     "linep",       "rect",         "rectp",     "rectfill", "rectfillp",
    "ellipse",  "ellipsep", "ellipsefill", "ellipsefillp", "arc",       "arcp",     "arcfill",
    "arcfillp", "poly",     "polyp",       "polyfill",     "polyfillp", "flood",    "floodp",
    "getimage", "putimage", "print",       "clipwin",      "clipwinp",  "unclip",   "txfont",
    "txcenter", "txcolor",  "startplot",   "last",
};

// A text as a PostScript string body: the delimiters and the escape character escaped, and
// every byte outside printable ASCII (Latin-1 letters among them) as an octal escape, so
// that no text can end the string early or reach the interpreter as code.
void put_ps_string(FILE *out, const bstring &text) {
    for (int32_t i = 0; i < text.length; ++i) {
        auto c = uint8_t(text.text[i]);
        if (c == '(' || c == ')' || c == '\\') {
            fputc('\\', out);
            fputc(c, out);
        } else if (c < 32 || c > 126) {
            fprintf(out, "\\%03o", c);
        } else {
            fputc(c, out);
        }
    }
}

} // namespace

const char *const playlist::font_families[font_family_count] = {"Arial", "Times", "Courier New"};
const float playlist::whole_frame[4] = {0.0f, 0.0f, 1.0f, 1.0f};
const float playlist::grid_frame[4] = {0.02f, 0.097f, 0.66f, 0.95f};
const float playlist::label_frame[4] = {0.67f, 0.10f, 0.97f, 0.93f};

const char *opcode_name(uint32_t opcode) {
    return opcode <= DLlast ? opcode_names[opcode] : "unknown";
}

playlist::playlist(int32_t kind) : colors(&palette::of_mode(kind)) {
    window = {0, 0, 1, 1};
}

playlist::~playlist() {
    // An export cut short (an error thrown while replaying) drops its temporary file; the
    // older picture stays.
    if (out) {
        fclose(out);
        remove(part_path.text);
    }
}

// ---- state shared with the painter replay ----

void playlist::start_list(const float frame[4], int32_t device_width, int32_t device_height) {
    line_color = text_color = brush_color = written_color = -1;
    line_width = written_width = -1;
    cx = cy = 0;
    cosine = 1;
    sine = 0;
    rotated = false;
    family = angle = font_size = style = 0;
    font_key = 0;
    ascent = descent = 0;
    list_point = {};
    device_point = {};
    stroke_pending = has_point = font_written = false;
    window = {0, 0, 1, 1};

    auto w = float(device_width);
    auto h = float(device_height);
    xscale = to_device((frame[2] - frame[0]) * w);
    yscale = to_device((frame[3] - frame[1]) * h);
    xoff = to_device(w * frame[0]);
    ybase = to_device((1 - frame[1]) * h);
    device_clip = {xoff, ybase - yscale, xoff + xscale, ybase};
    width_unit = int32_t(width_factor) * std::max(device_width, device_height) / 1024;
}

lpoint playlist::map(const spoint &p) const {
    return {to_device(float(xscale) * p.x) + xoff, ybase - to_device(float(yscale) * p.y)};
}

irect playlist::map_rect(const srect &box) const {
    lpoint low = map({box.xmin, box.ymax});
    lpoint high = map({box.xmax, box.ymin});
    return {low.x, low.y, high.x, high.y};
}

uint32_t playlist::palette_rgb(int32_t index) const {
    return colors->entries[index & 0xff];
}

int32_t playlist::default_font_divisor() {
    static const int32_t divisor = plotstyle().textsize[0];
    return divisor;
}

int32_t playlist::font_units(uint32_t word) const {
    // A divisor of 0 would make an infinite size.
    uint32_t divisor = (word >> 16) & 0xff;
    if (divisor == 0) divisor = uint32_t(default_font_divisor());
    int32_t size = to_device(float(yscale) / float(divisor) + 0.499f);
    return std::clamp(size, 1, 0xffff);
}

void playlist::take_font(uint32_t word) {
    angle = uint16_t(word & 0xfff);
    style = uint16_t((word >> 12) & 7);
    family = uint16_t(word >> 24);
    font_size = uint16_t(font_units(word));
    rotated = angle != 0;
    float radians = float(angle) * 0.017453292f;
    cosine = rotated ? std::cos(radians) : 1.0f;
    sine = rotated ? std::sin(radians) : 0.0f;
}

// ---- polylines ----

void playlist::end_run() {
    int32_t last = run_ends.length() > 0 ? run_ends[run_ends.length()] : 0;
    if (clipped.length() > last) run_ends.append(clipped.length());
}

// A run goes on while each segment starts where the last one ended inside the window; a
// segment that starts outside it begins a new run (or, joined, continues the outline along
// the window).
void playlist::clip_float_points(bool join) {
    clipped.resize(0, std::max(float_points.length(), 1));
    run_ends.resize(0, 4);
    bool open = false;
    for (int32_t i = 1; i < float_points.length(); ++i) {
        spoint a, b;
        int32_t code = window.clip_segment(a, b, float_points[i], float_points[i + 1]);
        if (code == 4) {
            open = false;
            continue;
        }
        if (!open || (code & 1)) {
            if (!join) end_run();
            clipped.append(map(a));
        }
        clipped.append(map(b));
        open = (code & 2) == 0;
    }
    end_run();
}

void playlist::clip_pixel_points(bool join) {
    clipped.resize(0, std::max(pixel_points.length(), 1));
    run_ends.resize(0, 4);
    bool open = false;
    for (int32_t i = 1; i < pixel_points.length(); ++i) {
        lpoint a, b;
        int32_t code = device_clip.clip_segment(a, b, pixel_points[i], pixel_points[i + 1]);
        if (code == 4) {
            open = false;
            continue;
        }
        if (!open || (code & 1)) {
            if (!join) end_run();
            clipped.append(a);
        }
        clipped.append(b);
        open = (code & 2) == 0;
    }
    end_run();
}

// ---- reading items ----

bool playlist::fixed_arguments(drawlist *list, uint32_t opcode, int32_t count, int32_t wanted) {
    if (count == wanted) return true;
    note_skipped(opcode);
    pass_over(list, count);
    return false;
}

void playlist::pass_over(drawlist *list, int32_t count) {
    for (int32_t k = 0; k < count; ++k)
        list->next_word();
}

void playlist::note_skipped(uint32_t opcode) const {
    if (FILE *debug = current_context()->debug)
        fprintf(debug, "%s: %s item passed over\n", output_name, opcode_name(opcode));
}

// ---- Encapsulated PostScript ----

const char *playlist::exporteps(const bstring &file, uint16_t width, uint16_t height,
                                drawlist *plot, drawlist *grid, drawlist *label,
                                const float *grid_in, const float *label_in) {
    traced trace("playlist::exporteps");
    bstring name(file);
    name.append(".eps");
    if (!openPS(width, height, name.text)) return export_failed;
    replayPS(plot, whole_frame, width, height);
    if (grid && grid->display_blocks != 0) replayPS(grid, grid_in, width, height);
    if (label && label->display_blocks != 0) replayPS(label, label_in, width, height);
    return closePS() ? nullptr : export_failed;
}

bool playlist::openPS(uint16_t, uint16_t, const char *path) {
    traced trace("playlist::openPS");
    // The page goes to a temporary name beside the file and replaces it only when complete:
    // a failed or interrupted export leaves the older picture as it was.
    out_path.assign(path);
    part_path.assign_concat(path, ".part");
    out_error = 0;
    out = open_write_stream(part_path.text, "w", &out_error);
    if (!out) return false;
    // The title is a comment line of its own: a line end in the name must not end it.
    bstring title(path);
    for (int32_t i = 0; i < title.length; ++i)
        if (uint8_t(title.text[i]) < 32) title.text[i] = '?';
    fprintf(out, "%%!PS-Adobe-3.0 EPSF-3.0\n");
    fprintf(out, "%%%%Creator: Tervane6\n");
    fprintf(out, "%%%%Title: %s\n", title.text ? title.text : "");
    fprintf(out, "%%%%BoundingBox: 36 36 756 576\n");
    fprintf(out, "%%%%EndComments\n");
    fprintf(out, "%%%%BeginProlog\n");
    fprintf(out, "/S {gsave       %% h cx (string) angle S %% prints rotated string\n");
    fprintf(out, "    currentpoint translate rotate\n");
    fprintf(out, "    dup 4 1 roll\n");
    fprintf(out, "    stringwidth pop\n");
    fprintf(out, "    mul neg\n");
    fprintf(out, "    exch neg\n");
    fprintf(out, "    moveto\n");
    fprintf(out, "    show\n");
    fprintf(out, "    grestore } bind def\n");
    fprintf(out, "/LS {lineto stroke} bind def\n");
    fprintf(out, "/L {lineto} bind def\n");
    fprintf(out, "/M {moveto} bind def\n");
    fprintf(out, "/C {setrgbcolor} bind def\n");
    // Texts are Latin-1: the font is given that encoding, so that the octal escapes of its
    // letters show them rather than what the standard encoding has at those codes. That
    // encoding has the minus sign at the hyphen's code, where texts mean a hyphen ("WARM-UP",
    // the exponent "e-2"): a copy of it with the hyphen put back there.
    fprintf(out, "/F {exch findfont dup length dict begin\n");
    fprintf(out, "    {1 index /FID ne {def} {pop pop} ifelse} forall\n");
    fprintf(out, "    /Encoding ISOLatin1Encoding 256 array copy dup 45 /hyphen put def\n");
    fprintf(out, "    currentdict end\n");
    fprintf(out, "    /TervaneLatin1 exch definefont exch scalefont setfont} bind def\n");
    fprintf(out, "/N {newpath moveto} bind def\n");
    fprintf(out, "/CF {closepath fill} bind def\n");
    fprintf(out, "%% to force outline: /CF {closepath gsave fill grestore stroke} bind def\n");
    fprintf(out, "/CS {closepath stroke} bind def\n");
    fprintf(out, "%%%%EndProlog\n");
    fprintf(out, "36 36 translate\n");
    fprintf(out, "0.1 0.1 scale\n");
    return true;
}

bool playlist::closePS() {
    traced trace("playlist::closePS");
    if (!out) return false;
    fprintf(out, "showpage\n%% END\n");
    bool written = !ferror(out);
    written = fclose(out) == 0 && written;
    out = nullptr;
    if (written && rename(part_path.text, out_path.text) != 0) {
        out_error = errno;
        written = false;
    }
    if (written) return true;
    remove(part_path.text);
    errno = out_error;
    return false;
}

void playlist::exportemf(const bstring &) {}

void playlist::replayPS(drawlist *list, const float frame[4], int32_t width, int32_t height) {
    if (!list || !list->display_head) return;
    replayPS1(list, frame, width, height);
}

void playlist::ps_stroke() {
    if (!stroke_pending) return;
    fprintf(out, "stroke\n");
    stroke_pending = false;
    has_point = false;
}

// PostScript strokes a path in the colour and width in force when it is stroked: a path still
// pending is stroked before either changes.
void playlist::ps_color(const float rgb[3], int16_t index) {
    ps_stroke();
    fprintf(out, "%4.2f %4.2f %4.2f C\n", rgb[0], rgb[1], rgb[2]);
    written_color = index;
}

void playlist::ps_width() {
    ps_stroke();
    fprintf(out, "%d setlinewidth\n", line_width * width_unit);
    written_width = line_width;
}

void playlist::ps_line_color() {
    if (written_color != line_color) ps_color(line_rgb, line_color);
    if (line_width >= 0 && written_width != line_width) ps_width();
}

void playlist::ps_move(const lpoint &p) {
    fprintf(out, "%d %d M\n", p.x, page_y(p.y));
    device_point = p;
    has_point = true;
}

void playlist::ps_font() {
    if (font_size == 0) font_size = uint16_t(font_units(0));
    fprintf(out, family == 0 ? "/Helvetica " : "/Times-Roman ");
    fprintf(out, "%d F\n", font_size);
    font_written = true;
}

void playlist::ps_text(drawlist *list, int32_t count) {
    if (count <= 0) return;
    list->read_text(text, count);
    if (written_color != text_color) ps_color(text_rgb, text_color);
    // The text procedure writes at the current point, which a stroke or a fill has cleared.
    if (!has_point) ps_move(device_point);
    if (!font_written) ps_font();
    // A text hanging from its point (cy above 0) drops by the type's ascent, as on screen: the
    // line under another (the program's name under the date) then keeps the gap of a line's
    // spacing; by less, it touched the line above. A negative cy raises the baseline.
    constexpr float type_ascent = 0.905f;
    int32_t h = to_device(float(font_size) * cy * (cy > 0 ? type_ascent : 0.8f));
    fprintf(out, "%d %4.2f (", h, double(cx));
    put_ps_string(out, text);
    fprintf(out, ") %d S\n", angle);
}

void playlist::ps_rect(drawlist *list, uint32_t opcode, int32_t count) {
    ps_stroke();
    if (!fixed_arguments(list, opcode, count, 4)) return;
    srect box;
    list->read_rect(box);
    irect r = map_rect(box);
    r.xmin = std::max(r.xmin, device_clip.xmin);
    r.ymin = std::max(r.ymin, device_clip.ymin);
    r.xmax = std::min(r.xmax, device_clip.xmax);
    r.ymax = std::min(r.ymax, device_clip.ymax);
    if (r.xmin >= r.xmax || r.ymin >= r.ymax) return;
    ps_line_color();
    fprintf(out, "%d %d N %d %d L %d %d L %d %d L %s\n", r.xmin, page_y(r.ymin), r.xmax,
            page_y(r.ymin), r.xmax, page_y(r.ymax), r.xmin, page_y(r.ymax),
            opcode == DLrect ? "CS" : "CF");
    has_point = false;
}

void playlist::ps_poly(drawlist *list, uint32_t opcode, int32_t count) {
    ps_stroke();
    list->read_points(float_points, count);
    if (count % 2 != 0) pass_over(list, 1);
    bool fill = opcode == DLpolyfill;
    clip_float_points(fill);
    if (run_count() == 0) return;
    ps_line_color();
    for (int32_t r = 1; r <= run_count(); ++r) {
        int32_t first = run_first(r);
        int32_t last = run_last(r);
        const lpoint &p = clipped[first];
        fprintf(out, fill ? "%d %d N\n" : "%d %d M\n", p.x, page_y(p.y));
        for (int32_t j = first + 1; j <= last; ++j) {
            const lpoint &q = clipped[j];
            fprintf(out, !fill && j == last ? "%d %d LS\n" : "%d %d L\n", q.x, page_y(q.y));
        }
        if (fill)
            fprintf(out, "CF\n");
        else if (last == first)
            fprintf(out, "%d %d LS\n", p.x, page_y(p.y));
    }
    has_point = false;
}

void playlist::replayPS1(drawlist *list, const float frame[4], int32_t, int32_t) {
    traced trace("playlist::replayPS1");
    list->start_display();
    start_list(frame, page_width, page_height);
    // Until a list gives its colours, lines and texts are black, as the painter's own pens
    // are on screen: a text does not take the colour of the lines before it (a history's
    // heading came out in the orange of the mesh inset drawn before it). Black is also the
    // colour in force in the file at the list's "gsave", under the index -1.
    std::fill(line_rgb, line_rgb + 3, 0.0f);
    std::fill(text_rgb, text_rgb + 3, 0.0f);
    output_name = "EPS";
    fprintf(out, "gsave\n");
    for (;;) {
        int32_t count;
        uint32_t opcode = list->next_item(count);
        if (opcode == DLend) break;
        switch (opcode) {
        case DLcolorop: {
            if (!fixed_arguments(list, opcode, count, 1)) break;
            uint32_t word = list->next_word();
            int16_t index = color_of(word);
            if (index != line_color) {
                uint32_t rgb = palette_rgb(index);
                line_rgb[0] = float((rgb >> 16) & 0xff) / 255.0f;
                line_rgb[1] = float((rgb >> 8) & 0xff) / 255.0f;
                line_rgb[2] = float(rgb & 0xff) / 255.0f;
                ps_color(line_rgb, index);
                line_color = brush_color = index;
            }
            int16_t width = width_of(word);
            if (width != line_width) {
                line_width = width;
                ps_width();
            }
            break;
        }
        case DLtxcolor: {
            if (!fixed_arguments(list, opcode, count, 1)) break;
            int16_t index = color_of(list->next_word());
            if (index == text_color) break;
            uint32_t rgb = palette_rgb(index);
            text_rgb[0] = float((rgb >> 16) & 0xff) / 255.0f;
            text_rgb[1] = float((rgb >> 8) & 0xff) / 255.0f;
            text_rgb[2] = float(rgb & 0xff) / 255.0f;
            text_color = index;
            break;
        }
        case DLmove: {
            ps_stroke();
            if (!fixed_arguments(list, opcode, count, 2)) break;
            list_point.x = list->next_float();
            list_point.y = list->next_float();
            if (window.contains(list_point)) ps_move(map(list_point));
            break;
        }
        case DLdraw: {
            if (!fixed_arguments(list, opcode, count, 2)) break;
            spoint target;
            target.x = list->next_float();
            target.y = list->next_float();
            spoint a, b;
            int32_t code = window.clip_segment(a, b, list_point, target);
            list_point = target;
            if (code == 4) break;
            ps_line_color();
            if ((code & 1) || !has_point) ps_move(map(a));
            lpoint end = map(b);
            fprintf(out, "%d %d L\n", end.x, page_y(end.y));
            device_point = end;
            stroke_pending = true;
            break;
        }
        case DLline: {
            ps_stroke();
            if (!fixed_arguments(list, opcode, count, 4)) break;
            srect ends;
            list->read_rect(ends);
            spoint a, b;
            int32_t code =
                window.clip_segment(a, b, {ends.xmin, ends.ymin}, {ends.xmax, ends.ymax});
            list_point = {ends.xmax, ends.ymax};
            if (code == 4) break;
            ps_line_color();
            lpoint p = map(a);
            lpoint q = map(b);
            fprintf(out, "%d %d M %d %d LS\n", p.x, page_y(p.y), q.x, page_y(q.y));
            device_point = q;
            has_point = false;
            break;
        }
        case DLrect:
        case DLrectfill:
            ps_rect(list, opcode, count);
            break;
        case DLpoly:
        case DLpolyfill:
            ps_poly(list, opcode, count);
            break;
        case DLprint:
            ps_text(list, count);
            break;
        case DLclipwin: {
            ps_stroke();
            if (!fixed_arguments(list, opcode, count, 4)) break;
            srect box;
            list->read_rect(box);
            irect r = map_rect(box);
            fprintf(out, "%d %d N %d %d L %d %d L %d %d L closepath clip newpath\n", r.xmin,
                    page_y(r.ymin), r.xmax, page_y(r.ymin), r.xmax, page_y(r.ymax), r.xmin,
                    page_y(r.ymax));
            has_point = false;
            break;
        }
        case DLunclip:
            ps_stroke();
            pass_over(list, count);
            fprintf(out, "grestore gsave\n");
            // The file is back at the list's start: colour, width and font are to be set
            // again before they are used.
            written_color = -1;
            written_width = -1;
            font_written = false;
            has_point = false;
            break;
        case DLtxfont:
            if (!fixed_arguments(list, opcode, count, 1)) break;
            take_font(list->next_word());
            ps_font();
            break;
        case DLtxcenter: {
            if (!fixed_arguments(list, opcode, count, 2)) break;
            float h = list->next_float();
            float v = list->next_float();
            cx = std::isfinite(h) ? h : 0;
            cy = std::isfinite(v) ? v : 0;
            break;
        }
        default:
            // Pixel items, ellipses, arcs, floods and images have no PostScript form here;
            // they are left out and the rest of the page is written.
            note_skipped(opcode);
            pass_over(list, count);
            break;
        }
    }
    ps_stroke();
    fprintf(out, "grestore\n");
}
