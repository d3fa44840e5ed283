/*
 * Draws the program's small pictures in code instead of loading image files. spec_of pairs each
 * picture with its size and paint function, and picture_of makes a transparent canvas of that
 * size, sets up the painter and runs the function on it. Because the coordinates are written for
 * one fixed canvas, a size and its paint function have to change together. command_icon adds a
 * pale grey copy for the disabled state.
 */
#include "gui/icons.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

namespace {

const QColor ink(50, 50, 50);

QPixmap empty_picture(int width, int height) {
    QPixmap canvas(width, height);
    // A new pixmap has undefined contents, so it has to be cleared before anything is drawn.
    canvas.fill(Qt::transparent);
    return canvas;
}

// A sheet of paper with its top right corner folded, inside (x0, y0) - (x1, y1).
void paint_page(QPainter &p, double x0, double y0, double x1, double y1) {
    // The fold takes 35 percent of the width. For the blank page, 11 wide, that is 3.85: the top
    // edge ends at x 9.65 and the right edge starts at y 4.35.
    const double fold = (x1 - x0) * 0.35;
    const QPointF sheet[] = {
        {x0, y0}, {x1 - fold, y0}, {x1, y0 + fold}, {x1, y1}, {x0, y1},
    };
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::white);
    p.drawPolygon(sheet, 5);
    const QPointF corner[] = {{x1 - fold, y0}, {x1 - fold, y0 + fold}, {x1, y0 + fold}};
    p.setBrush(QColor(200, 200, 200));
    p.drawPolygon(corner, 3);
}

void paint_blank_page(QPainter &p) {
    // The half coordinates put a pen of width 1 on whole pixels: a line at 2.5 covers 2 to 3 and
    // stays sharp under antialiasing.
    paint_page(p, 2.5, 0.5, 13.5, 15.5);
}

void paint_open_folder(QPainter &p) {
    const QColor edge(130, 95, 20);
    const QPointF back[] = {{0.5, 1.5}, {5.5, 1.5}, {7, 3}, {13.5, 3}, {13.5, 12.5}, {0.5, 12.5}};
    p.setPen(QPen(edge, 1));
    p.setBrush(QColor(215, 170, 50));
    p.drawPolygon(back, 6);
    // Drawn after the back so that it covers the lower part and the folder looks open.
    const QPointF flap[] = {{3, 5.5}, {15.5, 5.5}, {13, 12.5}, {0.5, 12.5}};
    p.setBrush(QColor(250, 215, 100));
    p.drawPolygon(flap, 4);
}

void paint_floppy_disk(QPainter &p) {
    const QPointF body[] = {{0.5, 0.5}, {11.5, 0.5}, {13.5, 2.5}, {13.5, 13.5}, {0.5, 13.5}};
    p.setPen(QPen(QColor(20, 30, 70), 1));
    p.setBrush(QColor(50, 80, 165));
    p.drawPolygon(body, 5);
    // The metal shutter with its window, and the paper label.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(205, 205, 215));
    p.drawRect(QRectF(3, 1, 7, 4));
    // The body's blue again, so that the window looks like a hole through the shutter.
    p.setBrush(QColor(50, 80, 165));
    p.drawRect(QRectF(7, 1.5, 2, 3));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2, 7, 10, 6));
    p.setPen(QPen(QColor(120, 140, 200), 1));
    p.drawLine(QPointF(3, 9.5), QPointF(11, 9.5));
    p.drawLine(QPointF(3, 11.5), QPointF(11, 11.5));
}

// The order makes the depth: the body hides the lower end of the first sheet, from y 4.5, and the
// second sheet is laid over the body and hangs below it to 13.5.
void paint_printer(QPainter &p) {
    p.setPen(QPen(ink, 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 0.5, 9, 5)); // the sheet going in
    p.setBrush(QColor(185, 185, 190));
    p.drawRect(QRectF(0.5, 4.5, 15, 6)); // the body
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3.5, 8.5, 9, 5)); // the printed sheet coming out
    p.setPen(QPen(QColor(130, 130, 130), 1));
    p.drawLine(QPointF(5, 10.5), QPointF(11, 10.5));
    p.drawLine(QPointF(5, 12), QPointF(10, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 190, 60));
    p.drawRect(QRectF(13, 6, 1.5, 1.5)); // the power light
}

void paint_bolt(QPainter &p) {
    const QPoint outline[] = {{9, 0}, {3, 9}, {7, 9}, {5, 15}, {13, 5}, {9, 5}, {12, 0}};
    // The outline uses whole pixels, so the antialiasing that picture_of turned on is switched
    // off. It need not be restored, as the painter serves one picture.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x39, 0x39, 0x39));
    p.setBrush(QColor(0xff, 0xff, 0x00));
    p.drawPolygon(outline, 7);
    p.setPen(QColor(0xbd, 0xbd, 0x00));
    p.drawLine(8, 2, 5, 8);
    p.setPen(QColor(0xc6, 0xc6, 0xc6));
    p.drawPoint(10, 1);
    p.setPen(QColor(0x84, 0x84, 0x84));
    p.drawLine(6, 14, 12, 6);
}

void paint_editor(QPainter &p) {
    paint_page(p, 0.5, 0.5, 10.5, 15.5);
    p.setPen(QPen(QColor(150, 150, 150), 1));
    for (double y : {5.5, 8.5, 11.5})
        p.drawLine(QPointF(2.5, y), QPointF(7.5, y));
    // The pencil, from its end at the top right down to its point on the page.
    p.setPen(QPen(QColor(20, 100, 20), 4.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(14.5, 2), QPointF(7.5, 10));
    // The narrower light line lies on the dark one and leaves a rim about 1 wide on both sides.
    p.setPen(QPen(QColor(60, 190, 60), 2.5, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(14.2, 2.3), QPointF(7.8, 9.7));
    const QPointF point[] = {{7.5, 10}, {5.2, 13.8}, {9.2, 11.8}};
    p.setPen(QPen(QColor(90, 60, 30), 0.8));
    p.setBrush(QColor(235, 200, 150));
    p.drawPolygon(point, 3);
}

void paint_monitor(QPainter &p) {
    p.setPen(QPen(ink, 1));
    p.setBrush(QColor(70, 70, 75));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 11), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 150, 230));
    p.drawRect(QRectF(2, 2, 12, 8)); // the screen
    p.setPen(QPen(QColor(255, 240, 80), 1.2));
    const QPointF curve[] = {{2.5, 8.5}, {5, 5}, {7.5, 7}, {10, 3.5}, {13.5, 5.5}};
    p.drawPolyline(curve, 5);
    p.setPen(QPen(ink, 1));
    p.setBrush(QColor(160, 160, 165));
    p.drawRect(QRectF(6.5, 11.5, 3, 2)); // the neck
    p.drawRect(QRectF(3.5, 13.5, 9, 2)); // the foot
}

void paint_domain_box(QPainter &p) {
    // A box in outline: its front face and the edges running back from it.
    const QColor edge(25, 60, 150);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(edge, 1.3));
    // The back edges are the front ones moved by 4 right and 4 up: (1, 5) goes to (5, 1) and
    // (10.5, 5) to (14.5, 1). The three edges hidden behind the front are left out.
    p.drawRect(QRectF(1, 5, 9.5, 9.5));
    p.drawLine(QPointF(1, 5), QPointF(5, 1));
    p.drawLine(QPointF(10.5, 5), QPointF(14.5, 1));
    p.drawLine(QPointF(10.5, 14.5), QPointF(14.5, 10.5));
    p.drawLine(QPointF(5, 1), QPointF(14.5, 1));
    p.drawLine(QPointF(14.5, 1), QPointF(14.5, 10.5));
}

void paint_stop(QPainter &p) {
    p.setPen(QPen(QColor(130, 0, 0), 1));
    p.setBrush(QColor(220, 25, 25));
    p.drawEllipse(QRectF(2, 1, 18, 18));
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
    // The disc's centre is (11, 10), and both strokes reach 3.5 from it in x and y, which keeps
    // the cross centred.
    p.drawLine(QPointF(7.5, 6.5), QPointF(14.5, 13.5));
    p.drawLine(QPointF(14.5, 6.5), QPointF(7.5, 13.5));
}

void paint_help(QPainter &p) {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(1.5, 1.5, 29, 21), 9, 9);
    QPainterPath tail;
    tail.moveTo(8, 19);
    tail.lineTo(6, 30);
    tail.lineTo(17, 21);
    tail.closeSubpath();
    p.setPen(QPen(QColor(70, 70, 70), 1.5));
    p.setBrush(QColor(255, 252, 215));
    // The union gives one outline. Drawn separately, the two shapes would show a line where the
    // tail enters the bubble.
    p.drawPath(bubble.united(tail));
    QFont mark;
    mark.setBold(true);
    // A size in pixels keeps the mark fitted to the 32 pixel canvas whatever the screen's
    // resolution.
    mark.setPixelSize(18);
    p.setFont(mark);
    p.setPen(QColor(20, 80, 190));
    p.drawText(QRectF(1.5, 1.5, 29, 21), Qt::AlignCenter, "?");
}

void paint_application(QPainter &p) {
    // A plate with the coloured bands of a solution around one corner, over a mesh line or
    // two: what the program draws.
    const QRectF plate(1.5, 1.5, 29, 29);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(plate, 3, 3);
    p.save();
    QPainterPath clip;
    clip.addRoundedRect(plate, 3, 3);
    // Keeps the circles inside the rounded plate. The clip ends with restore(), so the frame drawn
    // afterwards gets its full width.
    p.setClipPath(clip);
    const QColor bands[] = {QColor(230, 30, 30), QColor(250, 140, 20), QColor(245, 220, 30),
                            QColor(60, 190, 60), QColor(40, 120, 230), QColor(140, 60, 200)};
    // The circles go from large to small, with radii 41, 34, 27, 20, 13 and 6, each covering the
    // middle of the one before and leaving a band of 7. The first reaches about to the opposite
    // corner, since the plate's diagonal is 29 times the root of 2, near 41.
    double radius = 41;
    for (const QColor &band : bands) {
        p.setBrush(band);
        p.drawEllipse(QPointF(1.5, 30.5), radius, radius);
        radius -= 7;
    }
    p.setPen(QPen(QColor(255, 255, 255, 150), 1));
    p.drawLine(QPointF(1.5, 16), QPointF(30.5, 16));
    p.drawLine(QPointF(16, 1.5), QPointF(16, 30.5));
    p.drawLine(QPointF(1.5, 1.5), QPointF(30.5, 30.5));
    p.restore();
    p.setPen(QPen(ink, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(plate, 3, 3);
}

struct picture_spec {
    int width, height;
    void (*paint)(QPainter &);
};

picture_spec spec_of(picture which) {
    switch (which) {
    case picture::blank_page:
        return {16, 16, paint_blank_page};
    case picture::open_folder:
        return {16, 13, paint_open_folder};
    case picture::floppy_disk:
        return {14, 14, paint_floppy_disk};
    case picture::printer:
        return {16, 14, paint_printer};
    case picture::bolt:
        return {16, 16, paint_bolt};
    case picture::editor:
        return {16, 16, paint_editor};
    case picture::monitor:
        return {16, 16, paint_monitor};
    case picture::domain_box:
        return {16, 16, paint_domain_box};
    case picture::stop:
        return {22, 20, paint_stop};
    case picture::help:
        return {32, 32, paint_help};
    case picture::application:
        return {32, 32, paint_application};
    }
    // Reached only by a value outside the cases above, which gets a blank page rather than a null
    // paint function.
    return {16, 16, paint_blank_page};
}

} // namespace

QPixmap picture_of(picture which) {
    const picture_spec spec = spec_of(which);
    QPixmap canvas = empty_picture(spec.width, spec.height);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    spec.paint(painter);
    // The painter has to let go of the pixmap before it is handed back.
    painter.end();
    return canvas;
}

// Maps each pixel's grey value from 0 to 255 onto 130 to 255, which removes the dark tones.
QPixmap grey_copy(const QPixmap &coloured) {
    // Pale as well as grey: a dark picture (the red stop disc) in plain greys would read as a
    // picture of its own rather than as one that cannot be pressed.
    QImage grey = coloured.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y) {
        // The 32 bit format chosen above makes a row a plain array of QRgb, with colours not
        // multiplied by alpha.
        auto *row = reinterpret_cast<QRgb *>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            // Black gives 130 and white 255. The stop disc's red (220, 25, 25) has a grey value of
            // 92, and 92 * 125 / 255 is 45 in whole numbers, so it becomes 175.
            const int g = 130 + qGray(row[x]) * 125 / 255;
            // The alpha is carried over, so the transparent surroundings and soft edges stay as
            // they were.
            row[x] = qRgba(g, g, g, qAlpha(row[x]));
        }
    }
    return QPixmap::fromImage(grey);
}

QIcon command_icon(picture which) {
    const QPixmap coloured = picture_of(which);
    QIcon icon(coloured);
    // Given explicitly so that a disabled command shows this copy and not one the style works out
    // itself.
    icon.addPixmap(grey_copy(coloured), QIcon::Disabled);
    return icon;
}
