/*
 * Draws display lists through a QPainter, for a repaint or a printer, and renders a page of three
 * lists into a pixel image file. The replay first sets up the device mapping, then reads the list
 * item by item, clips points and lines in device or list coordinates, and passes them to the
 * painter. Colour, font, position and text justification persist from one item to the next in the
 * inherited replay state, so the items have to be handled in list order. The image export runs the
 * same replay on a QImage, encodes the result in memory and moves it into place through a
 * temporary file.
 */
#include "graphics/qplaylist.h"

#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QString>
#include <QTransform>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/writestream.h"
#include "graphics/drawlist.h"

namespace {

// Fonts are made once per key for the life of the process (GUI thread only).
struct fontcache {
    // The two vectors run in parallel: the font at an index belongs to the key at the same index,
    // so they must always grow together.
    std::vector<uint64_t> keys;
    std::vector<QFont> fonts;
};

fontcache &font_cache() {
    static auto *cache = new fontcache; // never freed: fonts may be asked for until exit
    return *cache;
}

// Never 0, which stands for no font set.
uint64_t font_cache_key(bool printer, uint16_t family, uint16_t size, uint16_t style) {
    // Bit 48 is set in every key, which keeps even an all-zero request apart from 0. Family 1,
    // size 12, style 4 on the screen gives 0x00010001000C0004. The printer bit at 40 lies inside
    // the 16 bits given to the family, so families must stay below 256; getfont admits only 0 to
    // 2.
    return uint64_t(1) << 48 | uint64_t(printer) << 40 | uint64_t(family) << 32 |
           uint64_t(size) << 16 | style;
}

// The pens and brushes of one replay.
struct tools {
    QPen line_pen{QColor(Qt::black), 0};
    // Keeps width 0, Qt's one-pixel cosmetic pen, throughout the replay: a filled shape gets a
    // thin edge in its own colour however wide the lines are.
    QPen fill_pen{QColor(Qt::black), 0};
    QPen text_pen{QColor(Qt::black), 0};
    QBrush solid{QColor(Qt::black), Qt::SolidPattern};
    QPolygon points;
};

// Takes red from bits 16-23, green from 8-15 and blue from 0-7: 0xff8000 becomes (255, 128, 0).
QColor color_of_rgb(uint32_t rgb) {
    return QColor(int((rgb >> 16) & 0xff), int((rgb >> 8) & 0xff), int(rgb & 0xff));
}

// While a replay runs, the list is busy and the painter keeps its state for the replay: on
// every way out, also by an exception, the mark is cleared and the painter's state restored.
class replay_guard {
public:
    replay_guard(drawlist *list, QPainter *painter) : list_(list), painter_(painter) {
        list_->set_busy();
        painter_->save();
    }
    ~replay_guard() {
        painter_->restore();
        list_->clear_busy();
    }
    // A copy would restore the painter and clear the busy mark a second time.
    replay_guard(const replay_guard &) = delete;
    replay_guard &operator=(const replay_guard &) = delete;

private:
    drawlist *list_;
    QPainter *painter_;
};

// QRect takes a size, not a far corner. For x from 10 to 20 the width is 10, and a one-pixel
// outline then covers columns 10 through 20, because Qt strokes one pixel beyond the rectangle's
// size.
QRect rect_of(const irect &r) {
    return QRect(r.xmin, r.ymin, r.xmax - r.xmin, r.ymax - r.ymin);
}

// Rectangles that do not meet give a minimum above the maximum; the caller has to test for that
// before drawing.
irect intersected(const irect &r, const irect &clip) {
    return {std::max(r.xmin, clip.xmin), std::max(r.ymin, clip.ymin), std::min(r.xmax, clip.xmax),
            std::min(r.ymax, clip.ymax)};
}

// Sixteenths of a degree of an angle in radians.
int32_t sixteenths(float radians) {
    // Qt measures arcs in sixteenths of a degree, and 0.017453292 is one degree in radians: a
    // quarter turn, 1.5708, comes to about 1440. The device bound also keeps a huge or NaN angle
    // from overflowing the conversion.
    return playlist::to_device(radians * 16.0f / 0.017453292f);
}

} // namespace

// Puts a font on the painter and records its ascent and descent for DLprint. It returns at once
// when the key equals font_key, so that field must describe the font the painter really has. An
// unknown family changes nothing, and the font in force stays.
void qplaylist::getfont(QPainter *painter, uint16_t family_number, uint16_t size,
                        uint16_t style_bits, bool printer) {
    if (family_number >= font_family_count) return;
    uint64_t key = font_cache_key(printer, family_number, size, style_bits);
    if (key == font_key) return;
    fontcache &cache = font_cache();
    auto hit = std::find(cache.keys.begin(), cache.keys.end(), key);
    if (hit != cache.keys.end()) {
        painter->setFont(cache.fonts[size_t(hit - cache.keys.begin())]);
    } else {
        QFont font(QString::fromLatin1(font_families[family_number]));
        // Printer sizes are points, screen sizes are pixels; the same number therefore means two
        // different fonts, which is why the key holds the printer flag.
        if (printer)
            font.setPointSize(size);
        else
            font.setPixelSize(size);
        if (style_bits & 2) font.setItalic(true);
        if (style_bits & 4) font.setWeight(QFont::Bold);
        if (style_bits & 1) font.setFixedPitch(true);
        // Both vectors get their room before either gets an entry, so that running out of memory
        // here leaves them equally long.
        if (cache.keys.size() == cache.keys.capacity()) {
            cache.keys.reserve(cache.keys.size() + 16);
            cache.fonts.reserve(cache.fonts.size() + 16);
        }
        cache.keys.push_back(key);
        cache.fonts.push_back(font);
        painter->setFont(font);
    }
    font_key = key;
    // Measured through the painter, since the metrics depend on its device as well as on the font;
    // the clamp fits them to 16 bits.
    QFontMetrics metrics = painter->fontMetrics();
    ascent = uint16_t(std::clamp(metrics.ascent(), 0, 0xffff));
    descent = uint16_t(std::clamp(metrics.descent(), 0, 0xffff));
}

// A null or empty list returns before the painter or the busy mark is touched. Bottom and right
// are the last row and column, not one past them.
void qplaylist::replay(drawlist *list, QPainter *painter, int32_t top, int32_t left, int32_t bottom,
                       int32_t right, const float frame[4], bool printer) {
    if (!list || !list->display_head) return;
    replay1(list, painter, top, left, bottom, right, frame, printer);
}

// Sets up the state, then handles items until DLend. Between items the painter's pen is the line
// pen: whatever draws with the fill or text pen puts the line pen back, because the line items
// draw without choosing a pen.
void qplaylist::replay1(drawlist *list, QPainter *painter, int32_t top, int32_t left,
                        int32_t bottom, int32_t right, const float frame[4], bool printer) {
    traced trace("qplaylist::replay1");
    check_thread("qplaylist::replay1");
    // Tested before the guard exists: otherwise the guard's destructor would clear the mark that
    // belongs to the replay already running.
    if (list->busy) Thrower::internal_error("Busy Drawlist in Replay1");
    replay_guard guard(list, painter);
    list->start_display();
    // The edges are inclusive, hence the 1: columns 0 to 639 make a width of 640.
    start_list(frame, right - left + 1, bottom - top + 1);
    output_name = "Replay";
    tools t;
    painter->setPen(t.line_pen);
    painter->setBrush(Qt::NoBrush);

    // The outline of a rectangle, or the rectangle filled, when it keeps an area inside the
    // clip.
    auto draw_box = [&](irect r, bool fill) {
        // A box reaching past the clip is cut to it, so its outline runs along the clip's edge
        // there. A box without width or height is dropped.
        r = intersected(r, device_clip);
        if (r.xmin >= r.xmax || r.ymin >= r.ymax) return;
        if (fill) {
            painter->setBrush(t.solid);
            painter->setPen(t.fill_pen);
        } else {
            painter->setBrush(Qt::NoBrush);
        }
        painter->drawRect(rect_of(r));
        if (fill) painter->setPen(t.line_pen);
    };
    // The box is not cut to the device clip as draw_box does it: a smaller box would give a
    // different ellipse, not a part of this one.
    auto draw_ellipse = [&](const irect &r, bool fill) {
        if (fill) {
            painter->setBrush(t.solid);
            painter->setPen(t.fill_pen);
        } else {
            painter->setBrush(Qt::NoBrush);
        }
        painter->drawEllipse(rect_of(r));
        if (fill) painter->setPen(t.line_pen);
    };
    // The angles are a start and an end, while Qt wants a start and a span: 0 to 3.1416 gives
    // start 0 and a span of about 2880, half a turn. A filled arc becomes a pie slice, joined to
    // the centre.
    auto draw_arc = [&](const irect &r, float a0, float a1, bool fill) {
        int32_t start = sixteenths(a0);
        int32_t span = sixteenths(a1 - a0);
        if (!fill) {
            painter->drawArc(rect_of(r), start, span);
            return;
        }
        painter->setBrush(t.solid);
        painter->setPen(t.fill_pen);
        painter->drawPie(rect_of(r), start, span);
        painter->setPen(t.line_pen);
    };
    // Copies points first to last, both included, from the list counted from 1 into the polygon
    // counted from 0: points 4 to 6 land at 0 to 2.
    auto take_points = [&](int32_t first, int32_t last) {
        t.points.resize(last - first + 1);
        for (int32_t j = first; j <= last; ++j)
            t.points[j - first] = QPoint(clipped[j].x, clipped[j].y);
    };
    // The fill flag must be the one given to the clipping call as join. A fill takes all clipped
    // points as one outline, while a polyline is drawn run by run, so that no line bridges the gap
    // where it left the window.
    auto draw_runs = [&](bool fill) {
        if (run_count() == 0) return;
        if (fill) {
            take_points(1, clipped.length());
            painter->setPen(t.fill_pen);
            painter->setBrush(t.solid);
            // With the odd-even rule, an area that the outline encloses twice stays unfilled.
            painter->drawPolygon(t.points, Qt::OddEvenFill);
            painter->setPen(t.line_pen);
            return;
        }
        painter->setBrush(Qt::NoBrush);
        for (int32_t r = 1; r <= run_count(); ++r) {
            take_points(run_first(r), run_last(r));
            painter->drawPolyline(t.points);
        }
    };
    auto read_pixel_rect = [&](irect &r) {
        list->read_box(r);
        r = {held(r.xmin), held(r.ymin), held(r.xmax), held(r.ymax)};
    };

    // Every case has to consume exactly the item's count of words, also when it draws nothing;
    // otherwise next_item would take an argument for an opcode. A break inside the switch goes on
    // to the next item, and only DLend leaves the loop.
    for (;;) {
        int32_t count;
        uint32_t opcode = list->next_item(count);
        if (opcode == DLend) break;
        switch (opcode) {
        case DLcolorop: {
            if (!fixed_arguments(list, opcode, count, 1)) break;
            // The low byte is the palette index and the top byte the width, at least 1: 0x03000005
            // means colour 5 at width 3, 0x00000005 colour 5 at width 1.
            uint32_t word = list->next_word();
            int16_t index = color_of(word);
            int16_t width = width_of(word);
            QColor color = color_of_rgb(palette_rgb(index));
            // The pen follows a change of width as well as of colour, so that every line
            // is drawn in the width in force when it is drawn.
            if (index != line_color || width != line_width) {
                t.line_pen.setColor(color);
                t.fill_pen.setColor(color);
                t.line_pen.setWidth(width * width_unit);
                painter->setPen(t.line_pen);
                line_color = index;
            }
            line_width = width;
            if (index != brush_color) {
                t.solid.setColor(color);
                painter->setBrush(t.solid);
                brush_color = index;
            }
            break;
        }
        case DLtxcolor: {
            if (!fixed_arguments(list, opcode, count, 1)) break;
            int16_t index = color_of(list->next_word());
            if (index == text_color) break;
            // Only the stored pen changes here; DLprint puts it on the painter for the length of
            // the text.
            t.text_pen.setColor(color_of_rgb(palette_rgb(index)));
            text_color = index;
            break;
        }
        case DLmove: {
            if (!fixed_arguments(list, opcode, count, 2)) break;
            list_point.x = list->next_float();
            list_point.y = list->next_float();
            // list_point follows the move even outside the window, because the next line has to be
            // clipped from its true start. device_point stays behind then, and DLdraw does without
            // it when the start was cut.
            if (window.contains(list_point)) device_point = map(list_point);
            break;
        }
        case DLmovep: {
            if (!fixed_arguments(list, opcode, count, 2)) break;
            lpoint p;
            p.x = held(int32_t(list->next_word()));
            p.y = held(int32_t(list->next_word()));
            device_point = p;
            break;
        }
        case DLdraw: {
            if (!fixed_arguments(list, opcode, count, 2)) break;
            spoint target;
            target.x = list->next_float();
            target.y = list->next_float();
            spoint a, b;
            // Code 4 means that nothing lies inside, and bit 1 that the start was cut, so that the
            // line begins at a. Drawing from (0.5, 0.5) to (1.5, 0.5) ends at the edge, x = 1.
            int32_t code = window.clip_segment(a, b, list_point, target);
            // Advanced before the test for an invisible line, so that the next segment starts at
            // this target and not at the clipped end.
            list_point = target;
            if (code == 4) break;
            lpoint start = (code & 1) ? map(a) : device_point;
            lpoint end = map(b);
            painter->drawLine(start.x, start.y, end.x, end.y);
            device_point = end;
            break;
        }
        case DLdrawp: {
            if (!fixed_arguments(list, opcode, count, 2)) break;
            lpoint target;
            target.x = held(int32_t(list->next_word()));
            target.y = held(int32_t(list->next_word()));
            lpoint a, b;
            if (device_clip.clip_segment(a, b, device_point, target) != 4)
                painter->drawLine(a.x, a.y, b.x, b.y);
            // The unclipped target is kept, since the next pixel segment is clipped from here.
            // Pixel items move device_point and leave list_point alone.
            device_point = target;
            break;
        }
        case DLline: {
            if (!fixed_arguments(list, opcode, count, 4)) break;
            srect ends;
            list->read_rect(ends);
            spoint a, b;
            int32_t code =
                window.clip_segment(a, b, {ends.xmin, ends.ymin}, {ends.xmax, ends.ymax});
            // The rectangle merely carries two end points: the minimum corner is the start, the
            // maximum corner the end, which becomes the current point.
            list_point = {ends.xmax, ends.ymax};
            if (code == 4) break;
            lpoint p = map(a);
            lpoint q = map(b);
            painter->drawLine(p.x, p.y, q.x, q.y);
            device_point = q;
            break;
        }
        case DLlinep: {
            if (!fixed_arguments(list, opcode, count, 4)) break;
            irect ends;
            read_pixel_rect(ends);
            lpoint a, b;
            lpoint p{ends.xmin, ends.ymin};
            lpoint q{ends.xmax, ends.ymax};
            if (device_clip.clip_segment(a, b, p, q) != 4) painter->drawLine(a.x, a.y, b.x, b.y);
            device_point = q;
            break;
        }
        case DLrect:
        case DLrectfill: {
            if (!fixed_arguments(list, opcode, count, 4)) break;
            srect box;
            list->read_rect(box);
            draw_box(map_rect(box), opcode == DLrectfill);
            break;
        }
        case DLrectp:
        case DLrectfillp: {
            if (!fixed_arguments(list, opcode, count, 4)) break;
            irect box;
            read_pixel_rect(box);
            draw_box(box, opcode == DLrectfillp);
            break;
        }
        case DLellipse:
        case DLellipsefill: {
            if (!fixed_arguments(list, opcode, count, 4)) break;
            srect box;
            list->read_rect(box);
            draw_ellipse(map_rect(box), opcode == DLellipsefill);
            break;
        }
        case DLellipsep:
        case DLellipsefillp: {
            if (!fixed_arguments(list, opcode, count, 4)) break;
            irect box;
            read_pixel_rect(box);
            draw_ellipse(box, opcode == DLellipsefillp);
            break;
        }
        case DLarc:
        case DLarcfill: {
            if (!fixed_arguments(list, opcode, count, 6)) break;
            srect box;
            list->read_rect(box);
            // The angles follow the four box words, so the box must be read first; together they
            // make the six words required.
            float a0 = list->next_float();
            float a1 = list->next_float();
            draw_arc(map_rect(box), a0, a1, opcode == DLarcfill);
            break;
        }
        case DLarcp:
        case DLarcfillp: {
            if (!fixed_arguments(list, opcode, count, 6)) break;
            irect box;
            read_pixel_rect(box);
            float a0 = list->next_float();
            float a1 = list->next_float();
            draw_arc(box, a0, a1, opcode == DLarcfillp);
            break;
        }
        case DLpoly:
        case DLpolyfill:
            list->read_points(float_points, count);
            // Points take two words each. Of 7 words, three points are read and the last word is
            // skipped to reach the next item.
            if (count % 2 != 0) pass_over(list, 1);
            clip_float_points(opcode == DLpolyfill);
            draw_runs(opcode == DLpolyfill);
            break;
        case DLpolyp:
        case DLpolyfillp:
            list->read_pixel_points(pixel_points, count);
            if (count % 2 != 0) pass_over(list, 1);
            // Held to the device bound before clipping, so that the clipping arithmetic works on
            // bounded figures.
            for (lpoint &p : pixel_points)
                p = {held(p.x), held(p.y)};
            clip_pixel_points(opcode == DLpolyfillp);
            draw_runs(opcode == DLpolyfillp);
            break;
        case DLprint: {
            if (count <= 0) break;
            list->read_text(text, count);
            QString s = QString::fromLatin1(text.text ? text.text : "", text.length);
            QFontMetrics metrics = painter->fontMetrics();
            // Without a font item the painter's own font is used, and its metrics have to be
            // fetched here because getfont has not run.
            if (font_key == 0) {
                ascent = uint16_t(std::clamp(metrics.ascent(), 0, 0xffff));
                descent = uint16_t(std::clamp(metrics.descent(), 0, 0xffff));
            }
            int32_t x = device_point.x;
            int32_t y = device_point.y;
            if (cx != 0 || cy != 0) {
                float a = float(metrics.horizontalAdvance(s)) * cx;
                // A negative cy raises the baseline by the descent, as the PostScript page
                // does: a title centred on the top edge of a frame stands above it.
                float b = cy >= 0 ? float(ascent) * cy : float(descent) * cy;
                // Moves the start back by cx of the text's width and down by cy of its ascent,
                // both turned with the text. Width 80, ascent 12 and 0.5 for both move unrotated
                // text 40 left and 6 down; at 90 degrees it moves 6 right and 40 down.
                x = x - to_device(a * cosine) + to_device(b * sine);
                y = y + to_device(a * sine) + to_device(b * cosine);
            }
            if (rotated) {
                painter->save();
                // About (x, y), after whatever placement the painter had.
                float dx = (1 - cosine) * float(x) - sine * float(y);
                float dy = (1 - cosine) * float(y) + sine * float(x);
                // The offsets keep (x, y) fixed while the text turns around it. For 90 degrees at
                // (100, 50) they are 50 and 150, and the point maps to (50 + 50, -100 + 150),
                // itself again. The minus sign at the sine makes positive angles turn upward on a
                // device whose y runs down.
                painter->setTransform(QTransform(cosine, -sine, sine, cosine, dx, dy), true);
            }
            painter->setPen(t.text_pen);
            painter->setBackgroundMode(Qt::TransparentMode);
            painter->drawText(x, y, s);
            painter->setPen(t.line_pen);
            if (rotated) painter->restore();
            break;
        }
        case DLclipwin: {
            if (!fixed_arguments(list, opcode, count, 4)) break;
            srect box;
            list->read_rect(box);
            irect r = map_rect(box);
            // The 1 keeps the last row and column inside the clip. The new clip replaces the one
            // before it and lasts until the next clip item, DLunclip or the end of the replay.
            painter->setClipRect(QRect(r.xmin, r.ymin, r.xmax - r.xmin + 1, r.ymax - r.ymin + 1));
            break;
        }
        case DLclipwinp: {
            if (!fixed_arguments(list, opcode, count, 4)) break;
            irect r;
            read_pixel_rect(r);
            painter->setClipRect(rect_of(r));
            break;
        }
        case DLunclip:
            pass_over(list, count);
            painter->setClipping(false);
            break;
        case DLtxfont: {
            if (!fixed_arguments(list, opcode, count, 1)) break;
            uint32_t word = list->next_word();
            take_font(word);
            uint16_t size = font_size;
            if (printer) {
                uint32_t divisor = (word >> 16) & 0xff;
                // Replaced before the division below, which a divisor of 0 would break. A divisor
                // of 40 gives 12.5 + 0.499, cut to 12 points; 30 gives 17.
                if (divisor == 0) divisor = uint32_t(default_font_divisor());
                size = uint16_t(std::max(int32_t(500.0 / divisor + 0.499), 1));
            }
            // Has to follow take_font, which sets the family and style used here.
            getfont(painter, family, size, style, printer);
            break;
        }
        case DLtxcenter: {
            if (!fixed_arguments(list, opcode, count, 2)) break;
            float h = list->next_float();
            float v = list->next_float();
            // A NaN or infinite fraction would push the text to the device bound; 0 leaves it at
            // the current point.
            cx = std::isfinite(h) ? h : 0;
            cy = std::isfinite(v) ? v : 0;
            break;
        }
        case DLdot:
        case DLdotp:
        case DLfloodp:
        case DLstartplot:
            // Skipped without the debug line that the default case writes.
            pass_over(list, count);
            break;
        default:
            // Floods and images cannot be replayed, and an unknown item is nothing this
            // program wrote: each is passed over and the rest of the picture drawn.
            note_skipped(opcode);
            pass_over(list, count);
            break;
        }
    }
}

// Renders the page into an image of width by height pixels and writes it as PNG, PPM or XPM for
// types 1 to 3 and as BMP for any other. Returns null on success, else export_failed with the
// reason in errno, where 0 means that the system gave none.
const char *qplaylist::exporteps(const bstring &file, int16_t type, uint16_t width, uint16_t height,
                                 drawlist *plot, drawlist *grid, drawlist *label,
                                 const float *grid_in, const float *label_in) {
    traced trace("qplaylist::exporteps");
    const char *extension = ".bmp";
    const char *format = "BMP";
    switch (type) {
    case 1:
        extension = ".png";
        format = "PNG";
        break;
    case 2:
        extension = ".ppm";
        format = "PPM";
        break;
    case 3:
        extension = ".xpm";
        format = "XPM";
        break;
    default:
        break;
    }
    bstring name(file);
    // Appended only when the name does not hold the extension in either case: for type 1, plot
    // becomes plot.png, while plot.PNG stays.
    if (name.find_nocase(bstring(extension)) == 0) name.append(extension);

    QImage image(width, height, QImage::Format_RGB32);
    // A picture that cannot be made has no system reason to tell.
    if (image.isNull()) {
        errno = 0;
        return export_failed;
    }
    // A new QImage holds undefined pixels, and the lists do not cover every one of them.
    image.fill(Qt::white);
    QPainter painter;
    if (!painter.begin(&image)) {
        errno = 0;
        return export_failed;
    }
    QRect device = painter.window();
    auto replay_in = [&](drawlist *list, const float frame[4]) {
        replay(list, &painter, device.top(), device.left(), device.bottom(), device.right(), frame,
               false);
    };
    try {
        // The grid and labels are drawn after the plot and so lie on top of it. The plot needs no
        // test here, since replay skips a null or empty list.
        replay_in(plot, whole_frame);
        if (grid && grid->display_blocks != 0) replay_in(grid, grid_in);
        if (label && label->display_blocks != 0) replay_in(label, label_in);
    } catch (...) {
        painter.end();
        throw;
    }
    painter.end();

    // Encoded in memory, where no write fails: the image writers drop their buffers when a
    // file write fails halfway (a full disk). The bytes go to a temporary name that is moved
    // over the file only when all of them were written: a failed or interrupted export leaves
    // the older picture as it was.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, format)) {
        errno = 0; // the encoder's failure, not the system's
        return export_failed;
    }
    buffer.close();
    bstring part;
    // The temporary file stands beside the target, so the rename stays within one directory:
    // plot.png is first written as plot.png.part.
    part.assign_concat(name.text ? name.text : "", ".part");
    int error = 0;
    FILE *out = open_write_stream(part.text, "w", &error);
    if (!out) return export_failed;
    const size_t size = size_t(bytes.size());
    bool written = std::fwrite(bytes.constData(), 1, size, out) == size;
    // The call stands before the && so that it runs even after a failed write; likewise the stream
    // is closed on every path.
    written = std::fflush(out) == 0 && written;
    written = std::fclose(out) == 0 && written;
    if (written && std::rename(part.text, name.text ? name.text : "") == 0) return nullptr;
    // A failed rename leaves its reason in errno, which the removal below may overwrite, so it is
    // saved first. After a failed write, error keeps what the stream recorded.
    if (written) error = errno;
    std::remove(part.text);
    errno = error;
    return export_failed;
}
