/*
 * Builds the identity box as a child of the main window, with its shaded background and logo
 * painted in code rather than read from image files. The constructor fixes the size, places the
 * labels from it and then fills in their texts; later calls can refresh the texts or centre the
 * box again. The translations are loaded by a separate function that needs the application object
 * to exist.
 */
#include "gui/about.h"

#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QTranslator>

#include "gui/guifont.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "run/identity.h"

About *aboutbox = nullptr;

namespace {

// Shared by the logo's picture and all the labels, so the logo shows no seam against its label.
const QColor label_fill(225, 225, 225);

QString text_of(const bstring &s) {
    return s.text ? QString::fromLatin1(s.text) : QString();
}

// Where the page stack lies in the main window.
QRect stack_rect(QWidget *parent) {
    // geometry() is relative to the widget's own parent, so it fits the box's coordinates only
    // when both have the same parent.
    if (pagestack && pagestack->parentWidget() == parent) return pagestack->geometry();
    return parent ? QRect(QPoint(0, 0), parent->size()) : QRect(0, 0, 480, 200);
}

QPixmap background(int width, int height) {
    QPixmap picture(width, height);
    QPainter painter(&picture);
    QLinearGradient shade(0, 0, 0, height);
    shade.setColorAt(0, QColor(235, 235, 240));
    shade.setColorAt(1, QColor(190, 200, 215));
    painter.fillRect(picture.rect(), shade);
    return picture;
}

// An 80 x 78 mark: a triangulated patch, as a mesh of the program draws it.
QPixmap logo() {
    QPixmap picture(80, 78);
    picture.fill(label_fill);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF nodes[] = {{8, 70}, {40, 8}, {72, 70}, {40, 48}, {24, 40}, {56, 40}};
    // Each row names three nodes and takes the colour at its own index in shades: row 3 joins
    // (24,40), (56,40) and (40,48) in red. A new row needs a colour too, and a higher loop bound.
    const int cells[][3] = {{0, 4, 3}, {4, 1, 5}, {5, 2, 3}, {4, 5, 3}, {0, 3, 2}};
    const QColor shades[] = {QColor(60, 120, 200), QColor(90, 160, 220), QColor(40, 90, 170),
                             QColor(200, 80, 60), QColor(70, 140, 210)};
    painter.setPen(QPen(QColor(30, 30, 30), 1.5));
    for (int c = 0; c < 5; ++c) {
        QPointF triangle[3] = {nodes[cells[c][0]], nodes[cells[c][1]], nodes[cells[c][2]]};
        painter.setBrush(shades[c]);
        painter.drawPolygon(triangle, 3);
    }
    return picture;
}

QLabel *text_label(QWidget *box, const char *name, double top, int width, int height,
                   int pixel_size, bool bold) {
    auto *label = new QLabel(box);
    label->setObjectName(name);
    // top is a fraction of the box's height. In a box 480 by 200, a label 300 wide with top 0.5
    // lands at x = 90 + 10 = 100, y = 100.
    label->setGeometry((box->width() - width) / 2 + 10, static_cast<int>(top * box->height()),
                       width, height);
    label->setAutoFillBackground(true);
    QPalette fill = label->palette();
    fill.setColor(QPalette::Window, label_fill);
    label->setPalette(fill);
    QFont font("Times");
    font.setPixelSize(pixel_size);
    set_legacy_weight(font, bold ? 75 : 50);
    font.setItalic(false);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

About::About(QWidget *mainwindow, const char *name, int width, int height) : QFrame(mainwindow) {
    setObjectName(name);
    QRect area = stack_rect(mainwindow);
    // The size must be set before the labels are made, since text_label() reads it from the box.
    setGeometry(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2,
                width, height);
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    QPalette back = palette();
    back.setBrush(QPalette::Window, QBrush(background(width, height)));
    setPalette(back);
    codelabel = text_label(this, "codelabel", 0.1, 300, 45, 36, true);
    // From here the rows are a tenth of the box's height apart and 20 pixels high, so they overlap
    // in a box lower than 200 pixels.
    blurbstring = text_label(this, "blurbstring", 0.5, 420, 20, 16, false);
    codedate = text_label(this, "codedate", 0.6, 300, 20, 16, false);
    copyrite = text_label(this, "copyrite", 0.7, 300, 20, 16, false);
    weblink = text_label(this, "weblink", 0.8, 300, 20, 16, false);
    glogo = new QLabel(this);
    glogo->setObjectName("glogo");
    QPixmap mark = logo();
    glogo->setPixmap(mark);
    glogo->setGeometry(20, 14, mark.width(), mark.height());
    glogo->setAutoFillBackground(true);
    QPalette fill = glogo->palette();
    fill.setColor(QPalette::Window, label_fill);
    glogo->setPalette(fill);
    setlabels();
}

About::~About() {
    // The main window deletes its children, so the box can go without an explicit delete; the test
    // keeps a pointer to another box intact.
    if (aboutbox == this) aboutbox = nullptr;
}

void About::setlabels() {
    codelabel->setText(text_of(identity::name_and_version));
    blurbstring->setText(text_of(identity::tagline));
    codedate->setText(text_of(identity::build_line));
    copyrite->setText(text_of(identity::notice_line));
    weblink->setText(text_of(identity::web_address));
}

void About::recenter() {
    QRect area = stack_rect(parentWidget());
    // Moves without resizing: over a stack at x = 200, 800 wide, a box 480 wide goes to 200 + 160
    // = 360.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void About::mousePressEvent(QMouseEvent *) {
    // Hidden, not deleted, so the same box can be shown again.
    hide();
}

void install_translators() {
    QString locale = QLocale::system().name();
    // Installing a translator does not pass ownership, so the application is made its parent to
    // keep it alive.
    auto *toolkit = new QTranslator(qApp);
    if (toolkit->load("qt_" + locale, ".")) QCoreApplication::installTranslator(toolkit);
    auto *program = new QTranslator(qApp);
    // Installed last, the program's texts are searched before the toolkit's.
    if (program->load("myapp_" + locale, ".")) QCoreApplication::installTranslator(program);
}
