/*
 * Keeps the report lines of a run, lays out the status column and paints it. Report calls from
 * other threads only change the line lists and the wanted thread count under lock_. The timer on
 * the GUI thread then brings the children up to date and repaints, as long as ticks is above zero.
 * GUIresize works out the sizes that paintpanel draws with, and sets the pixel sizes of the two
 * fonts shared by all panels.
 */
#include "gui/sidepanel.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "gui/guifont.h"
#include "gui/guipage.h"
#include "gui/icons.h"
#include "gui/progressbox.h"
#include "gui/statusplot.h"
#include "run/shell.h"
#include "run/tasklist.h"

namespace {

// Builds a font from a settings record. An empty family or a size of zero or less leaves the
// toolkit's default in place.
QFont font_from(const shellfont &record, bool pixels) {
    QFont font;
    if (record.family[0]) font.setFamily(QString::fromLatin1(record.family));
    if (record.size > 0) {
        if (pixels)
            font.setPixelSize(record.size);
        else
            font.setPointSize(record.size);
    }
    set_legacy_weight(font, record.weight);
    font.setItalic(record.italic != 0);
    return font;
}

} // namespace

QFont &statusfont() {
    // Built from the settings record on the first call only; later changes come from setfont and
    // GUIresize, which write to this same object.
    static QFont font = font_from(shell::statusfont(), true);
    return font;
}

QFont &statustitlefont() {
    static QFont font;
    return font;
}

QPixmap thread_icons(int32_t n) {
    n = std::clamp(n, 1, 8);
    QPixmap row(16 * n, 16);
    // A new pixmap holds undefined pixels, so it is cleared before the icons go in.
    row.fill(Qt::transparent);
    QPainter painter(&row);
    QPixmap one = picture_of(picture::bolt);
    for (int32_t i = 0; i < n; ++i)
        painter.drawPixmap(16 * i, 0, one);
    return row;
}

SidePanel::SidePanel(GUIPage *owner, QWidget *help_parent) : QFrame(owner), page(owner) {
    setObjectName("SidePanel");
    progress = new ProgressBox(this);
    progress->hide();
    threadstars = new QLabel(this);
    threadstars->setObjectName("threadstars");
    threadstars->hide();
    plots[0] = new NodeStatus(this, help_parent, "Nodes/Cells", true);
    plots[1] = new ConvStatus(this, help_parent, "log Convergence", true);
    plots[2] = new ErrorStatus(this, help_parent, "log Error", true);
    plots[3] = new TimeStatus(this, help_parent, "log Timestep", true);
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &SidePanel::timertick);
    timer->start(200);
}

SidePanel::~SidePanel() = default;

int32_t SidePanel::report(int32_t i, const char *label, const char *value) {
    MutexLock hold(&lock_, "SidePanel::report");
    int32_t count = static_cast<int32_t>(labels_.size());
    if (i == 0) {
        labels_.emplace_back(label ? label : "");
        values_.emplace_back(value ? value : "");
        return count + 1;
    }
    if (i < 0 || i > count) return 0;
    if (label) labels_[i - 1] = label;
    if (value) values_[i - 1] = value;
    return i;
}

int32_t SidePanel::report_int(int32_t i, const char *label, int32_t n) {
    // The longest value, -2147483648, takes 11 characters and the end mark.
    char text[16];
    snprintf(text, sizeof text, "%d", n);
    return report(i, label, text);
}

int32_t SidePanel::report_pair(int32_t i, const char *label, int32_t a, int32_t b) {
    // Two numbers of 11 characters, the comma and the end mark need 24.
    char text[32];
    snprintf(text, sizeof text, "%d,%d", a, b);
    return report(i, label, text);
}

int32_t SidePanel::report_real(int32_t i, const char *label, double x) {
    bstring text;
    format_number(text, x, 7, true, false);
    const char *digits = text.text ? text.text : "";
    // Blanks in front would count in the width that paintpanel reserves for the value, and so take
    // room from the label.
    while (*digits == ' ')
        ++digits;
    return report(i, label, digits);
}

void SidePanel::clear_reports(int32_t i) {
    MutexLock hold(&lock_, "SidePanel::report");
    size_t keep = static_cast<size_t>(std::max(i, 1) - 1);
    if (keep >= labels_.size()) return;
    labels_.resize(keep);
    values_.resize(keep);
}

void SidePanel::show_threads(int32_t n) {
    MutexLock hold(&lock_, "SidePanel::show_threads");
    requested_threads_ = n;
}

void SidePanel::set_plotwindow(int32_t n) {
    // An integer argument picks the overload that sets the number of points; a double would set
    // the plots' target line instead.
    for (StatusPlot *plot : plots)
        plot->plotwindow(n);
}

void SidePanel::resize() {
    if (is_thread_slot(gui_slot)) {
        GUIresize();
        return;
    }
    // Not waited for: a solver never waits for the GUI.
    task_list.push(task_resize_sidepanel, this, 0, nullptr, 0, nullptr, nullptr);
}

int32_t SidePanel::line_count() {
    MutexLock hold(&lock_, "SidePanel::report");
    return static_cast<int32_t>(labels_.size());
}

std::string SidePanel::label(int32_t i) {
    MutexLock hold(&lock_, "SidePanel::report");
    return i >= 1 && i <= static_cast<int32_t>(labels_.size()) ? labels_[i - 1] : std::string();
}

std::string SidePanel::value(int32_t i) {
    MutexLock hold(&lock_, "SidePanel::report");
    return i >= 1 && i <= static_cast<int32_t>(values_.size()) ? values_[i - 1] : std::string();
}

// Fetched by separate calls, label and value could come from before and after another thread's
// report; one lock around both copies prevents that.
void SidePanel::line(int32_t i, std::string &label, std::string &value) {
    MutexLock hold(&lock_, "SidePanel::report");
    bool present = i >= 1 && i <= static_cast<int32_t>(labels_.size());
    label = present ? labels_[i - 1] : std::string();
    value = present ? values_[i - 1] : std::string();
}

void SidePanel::GUIresize() {
    traced trace("SidePanel::GUIresize");
    // setGeometry can run a child's resizeEvent at once, and a plot takes its own lock there: the
    // order is the panel's lock first, the plot's second.
    MutexLock hold(&lock_, "SidePanel::GUIresize");
    const int m = margin;
    int w = width() - 2 * m;
    int t = 16, l = 12, h = 3 * w / 4, p = 50;
    int available = height() - 2 * m;
    int active = progress->progress.active ? 1 : 0;
    int k = 0;
    for (StatusPlot *plot : plots)
        if (plot->shown) ++k;
    int n = reservedlines;
    // Shrinks the sizes step by step until name, lines, icons, progress box and shown plots fit. A
    // panel 210 wide has w = 200 and h = 150; with 5 reserved lines, four plots and no progress
    // box it needs 5 + 16 + 16 + 84 + 620 = 741 pixels. After one round t = 15, l = 11 and h =
    // 127, and the need is 641. After the fourth round the sizes stand, whether they fit or not.
    for (int round = 0; round < 4; ++round) {
        if (available >= m + 16 + t + (n + 2) * l + active * (p + m) + k * (m + h)) break;
        t = std::max(t - 1, 11);
        l = std::max(l - 1, 9);
        p = std::max(p - 2, 30);
        h = h * 85 / 100;
    }
    left = m;
    content_width = w;
    title_size = t;
    line_height = l;
    plot_height = h;
    statusfont().setPixelSize(l);
    statustitlefont().setPixelSize(t);
    shell::statusfont().size = l;

    int y0 = (n + 3) * l + t + m;
    threadstars->setGeometry(m, y0, w, 16);
    int y = y0 + 16;
    if (active) {
        // The box is only placed here; redisplay shows it when a new title arrives.
        progress->setGeometry(m, y + m, w, p);
        progress->setFont(statusfont());
        y += p + m;
    } else {
        progress->hide();
    }
    for (StatusPlot *plot : plots) {
        if (!plot->shown) {
            plot->hide();
            continue;
        }
        plot->setGeometry(m, y + m, w, h);
        plot->setFont(statusfont());
        plot->show();
        y += m + h;
    }
}

namespace {

// Lowers the font's pixel size from `largest` towards `smallest` until the width `need` gives
// for its metrics fits `room`.
template <class Need>
void shrink_to_fit(QFont &font, int largest, int smallest, int room, Need need) {
    // The largest size that fits wins. At `smallest` the loop ends even where the text is still
    // too wide, so the caller has to shorten the text itself.
    for (int size = largest;; --size) {
        font.setPixelSize(size);
        if (size <= smallest || need(QFontMetrics(font)) <= room) return;
    }
}

} // namespace

void SidePanel::paintpanel() {
    traced trace("SidePanel::paintpanel");
    if (line_count() == 0) return;
    MutexLock hold(&lock_, "SidePanel::paintpanel");
    QPainter painter(this);
    painter.setBackground(Qt::white);
    painted_.title = QRect();
    painted_.labels.clear();
    painted_.values.clear();

    // A name wider than the column is drawn smaller, down to the size of the report lines,
    // and shortened past that: cut off at the panel's edge it ran on into the pane beside.
    set_legacy_weight(statustitlefont(), 75);
    QFont title = statustitlefont();
    const QString name = QString::fromLatin1(page && page->name.text ? page->name.text : "");
    shrink_to_fit(title, title_size, std::min(line_height, title_size), content_width,
                  [&name](const QFontMetrics &m) { return m.horizontalAdvance(name); });
    painter.setFont(title);
    const QFontMetrics title_metrics(title);
    const QString shown = title_metrics.horizontalAdvance(name) <= content_width
                              ? name
                              : title_metrics.elidedText(name, Qt::ElideRight, content_width);
    const int baseline = margin + title_size;
    painter.drawText(left, baseline, shown);
    painted_.title = QRect(left, baseline - title_metrics.ascent(),
                           title_metrics.horizontalAdvance(shown), title_metrics.height());

    // A label and its value keep a blank between them: where the longest pair does not fit
    // the column at the line height, every line is drawn smaller alike (not below 8 pixels),
    // and a label that still does not fit is shortened; the value is always whole.
    QFont lines = statusfont();
    std::vector<QString> labels, values;
    for (size_t i = 0; i < labels_.size(); ++i) {
        labels.push_back(QString::fromLatin1(labels_[i].c_str()));
        values.push_back(QString::fromLatin1(values_[i].c_str()));
    }
    shrink_to_fit(lines, line_height, std::min(line_height, 8), content_width,
                  [&labels, &values](const QFontMetrics &m) {
                      int widest = 0;
                      for (size_t i = 0; i < labels.size(); ++i)
                          widest = std::max(widest, m.horizontalAdvance(labels[i]) +
                                                        m.horizontalAdvance(' ') +
                                                        m.horizontalAdvance(values[i]));
                      return widest;
                  });
    painter.setFont(lines);
    const QFontMetrics metrics(lines);
    for (size_t i = 0; i < labels.size(); ++i) {
        // Line i starts at (i + 1) * line_height + title_size: 28 and 40 for the first two with
        // sizes 12 and 16. The spacing stays the same when the text is drawn smaller.
        QRect line(left, static_cast<int>(i + 1) * line_height + title_size, content_width,
                   line_height);
        const int room =
            content_width - metrics.horizontalAdvance(values[i]) - metrics.horizontalAdvance(' ');
        // Shortened only when it does not fit: the toolkit shortens a text as wide as its
        // room already.
        const QString label =
            metrics.horizontalAdvance(labels[i]) <= room
                ? labels[i]
                : metrics.elidedText(labels[i], Qt::ElideRight, std::max(room, 0));
        QRect label_box, value_box;
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, label, &label_box);
        painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, values[i], &value_box);
        painted_.labels.push_back(label_box);
        painted_.values.push_back(value_box);
    }
    painter.end();
}

// The children are brought up to date apart from the panel's own painting: a child changed
// from inside a paint would be painted again while the toolkit still paints the panel.
void SidePanel::update_children() {
    traced trace("SidePanel::update_children");
    MutexLock hold(&lock_, "SidePanel::update_children");
    // A number outside 1 to 8 leaves the picture as it was. The number is noted in either case, so
    // that the row is redone only on a change.
    if (requested_threads_ != shown_threads_) {
        if (requested_threads_ >= 1 && requested_threads_ <= 8)
            threadstars->setPixmap(thread_icons(requested_threads_));
        threadstars->show();
        shown_threads_ = requested_threads_;
    }
    if (progress->progress.changed) {
        if (progress->progress.active)
            progress->redisplay();
        else
            progress->hide();
        progress->progress.changed = 0;
    }
    // Painting clears a plot's changed flag, so a plot without new data is not painted again from
    // here.
    for (StatusPlot *plot : plots)
        if (plot->shown && plot->changed) plot->update();
}

void SidePanel::timertick() {
    // start_ticks sets the largest int, which at 200 ms a tick lasts more than 13 years;
    // stop_ticks leaves two ticks, so that the last state is still painted.
    if (ticks <= 0) return;
    try {
        if (line_count() > 0) update_children();
    } catch (const rt_exception &e) {
        printf("SidePanel Exception: %s\n", e.message ? e.message : "");
    }
    repaint();
    --ticks;
}

void SidePanel::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    // Caught here, as an exception must not unwind through the toolkit's event handling.
    try {
        paintpanel();
    } catch (const rt_exception &e) {
        printf("SidePanel Exception: %s\n", e.message ? e.message : "");
    }
}

void SidePanel::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    GUIresize();
}

void SidePanel::getfont(char *family, int32_t family_size, int32_t &size, int32_t &weight,
                        int32_t &italic) {
    const QFont &font = statusfont();
    snprintf(family, static_cast<size_t>(family_size), "%s", font.family().toLatin1().constData());
    // A font sized in points reports -1 pixels; 12, the layout's own starting size, is given then.
    size = font.pixelSize() > 0 ? font.pixelSize() : 12;
    weight = legacy_weight(font);
    italic = font.italic() ? 1 : 0;
}

void SidePanel::setfont(const char *family, int32_t size, int32_t weight, int32_t italic) {
    // The values go through the settings record so that record and font agree; a family name too
    // long for its field is cut.
    shellfont &record = shell::statusfont();
    snprintf(record.family, sizeof record.family, "%s", family ? family : "");
    record.size = size;
    record.weight = weight;
    record.italic = italic;
    statusfont() = font_from(record, true);
}
