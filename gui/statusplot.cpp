/*
 * Plots up to five traces of a run's numbers in a group box, with a legend box that a click opens.
 * Values pushed by a solver are stored under lock as floats, as natural logarithms on a
 * logarithmic scale, together with the range they span; sync then cuts them to the window, and
 * painting under the same lock scales what is left to pixels. The changed flag links the two
 * sides: new data sets it, painting clears it.
 */
#include "gui/statusplot.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionGroupBox>
#include <QStylePainter>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/runtime/semaphore.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/tsan.h"

namespace {

// Numbers from 1000 up are the toolkit's range for an application's own events, which arrive in
// customEvent.
constexpr int status_repaint_event = 1001;
constexpr int status_title_event = 1002;
constexpr int help_layout_event = 1003;

// An event with a word or a pointer as its data.
class StatusEvent : public QEvent {
public:
    StatusEvent(int type, intptr_t data) : QEvent(static_cast<QEvent::Type>(type)), data(data) {}
    // Holds a packed number, a Semaphore or a text, as the type says. The event does not own what
    // a pointer leads to.
    intptr_t data;
};

const QColor trace_colors[StatusPlot::max_traces] = {
    QColor(102, 102, 102), // gray40
    QColor(238, 0, 0),     // red2
    QColor(255, 165, 0),   // orange
    QColor(60, 179, 113),  // mediumseagreen
    QColor(186, 85, 211),  // mediumorchid
};
const QColor target_rgb(135, 206, 250); // lightskyblue
const QColor beige(245, 245, 220);

// Screen coordinates stay far inside the painter's integer range, whatever the data.
int to_pixel(double v) {
    return static_cast<int>(std::clamp(v, -1e6, 1e6));
}

} // namespace

StatusPlot::StatusPlot(QWidget *parent, QWidget *help_parent, const char *title, bool shown_now)
    : QGroupBox(QString::fromLatin1(title ? title : ""), parent) {
    QPalette black_text = palette();
    black_text.setColor(QPalette::WindowText, Qt::black);
    setPalette(black_text);
    shown = shown_now ? 1 : 0;
    // The colours are set before the legend box is made, since its constructor copies them into
    // its labels.
    for (int32_t i = 0; i < max_traces; ++i)
        colors_[i] = trace_colors[i];
    target_color_ = target_rgb;
    // The box is a child of help_parent, so it does not go with the plot by itself; the destructor
    // deletes it.
    help_ = new StatusHelp(this, help_parent);
    if (shown_now) show();
}

StatusPlot::~StatusPlot() {
    // Left behind, the box would read this plot's traces when it is next laid out.
    delete help_.data();
}

void StatusPlot::setup(const char *title, int32_t traces, double floor, double ceiling, bool log) {
    MutexLock hold(&lock, "StatusPlot::setup");
    title_ = title;
    trace_count_ = static_cast<uint16_t>(std::clamp(traces, 0, max_traces));
    log_scale_ = log ? 1 : 0;
    // A limit above zero is fixed and stored in the scale's own units: a ceiling of 10 becomes
    // 2.303 on a logarithmic scale. Zero or less leaves the limit as it was, fixed or free.
    if (floor > 0) {
        fixed_floor_ = 1;
        y_low_ = static_cast<float>(log ? std::log(floor) : floor);
    }
    if (ceiling > 0) {
        fixed_ceiling_ = 1;
        y_high_ = static_cast<float>(log ? std::log(ceiling) : ceiling);
    }
    changed = 1;
}

void StatusPlot::rename(const char *title) {
    MutexLock hold(&lock, "StatusPlot::rename");
    title_ = title;
    changed = 1;
}

void StatusPlot::plotwindow(int32_t points) {
    MutexLock hold(&lock, "StatusPlot::plotwindow");
    window_ = static_cast<uint16_t>(std::clamp(points, 0, 65535));
    changed = 1;
}

void StatusPlot::plotwindow(double target) {
    MutexLock hold(&lock, "StatusPlot::plotwindow");
    has_target_ = 1;
    // Converted by the scale in force now, so setup must have chosen the scale before.
    target_ = static_cast<float>(log_scale_ ? std::log(target) : target);
    changed = 1;
}

void StatusPlot::clear() {
    MutexLock hold(&lock, "StatusPlot::clear");
    for (int32_t i = 0; i < max_traces; ++i) {
        x_[i].clear();
        y_[i].clear();
        last_x_[i] = 0;
    }
    x_low_ = empty_low;
    x_high_ = empty_high;
    // Limits fixed by setup outlive the data; only free ones return to the empty state.
    if (!fixed_floor_) y_low_ = empty_low;
    if (!fixed_ceiling_) y_high_ = empty_high;
    changed = 1;
}

void StatusPlot::push_xy(int32_t trace, double x, double y) {
    if (trace < 0 || trace >= max_traces) return;
    MutexLock hold(&lock, "StatusPlot::push_xy");
    float fx = static_cast<float>(x);
    x_[trace].push_back(fx);
    last_x_[trace] = fx;
    // Zero, negative values and NaN have no usable logarithm and are put at -50, the height of
    // about 2e-22.
    if (log_scale_) y = y > 0 ? std::log(y) : -50.0;
    float fy = static_cast<float>(y);
    y_[trace].push_back(fy);
    x_low_ = std::min(x_low_, fx);
    x_high_ = std::max(x_high_, fx);
    if (!fixed_floor_) y_low_ = std::min(y_low_, fy);
    if (!fixed_ceiling_) y_high_ = std::max(y_high_, fy);
    changed = 1;
}

void StatusPlot::sync() {
    if (!changed) return;
    MutexLock hold(&lock, "StatusPlot::sync");
    int32_t longest = 0;
    for (int32_t i = 1; i < max_traces; ++i)
        if (x_[i].size() > x_[longest].size()) longest = i;
    // The traces are cut at one common x, so that the curves stay aligned even with different
    // numbers of points. With a window of 200 and x = 1 to 203 in the longest trace, excess is 3
    // and the cut is x = 3; the points 3 to 203 stay, which is 201 points or 200 intervals.
    int32_t excess = static_cast<int32_t>(x_[longest].size()) - window_;
    if (excess <= 0) return;
    // The cut is the x of point number excess (counted from 1) of the longest trace.
    float cut = x_[longest][excess - 1];
    x_low_ = cut;
    for (int32_t i = 0; i < max_traces; ++i) {
        std::vector<float> &xs = x_[i];
        std::vector<float> &ys = y_[i];
        size_t count = xs.size();
        if (count <= 1 || xs[0] >= cut) continue;
        // The kept points move down within the same lists. kept never passes k, so the points
        // still to be read are untouched.
        size_t kept = 0;
        for (size_t k = 0; k < count; ++k) {
            float x = xs[k], y = ys[k];
            if (x < cut) {
                // A trace that ends before the cut keeps its last point, moved to the cut, and so
                // does not vanish.
                if (k + 1 == count) {
                    x = cut;
                } else {
                    float next_x = xs[k + 1];
                    // Of the points before the cut only the one whose successor lies beyond it
                    // stays, moved along the line between the two: from (1, 10) to (5, 30) a cut
                    // at 3 gives y = 10 + 20 * 2 / 4 = 20.
                    if (!(next_x > cut && next_x > x)) continue;
                    y += (ys[k + 1] - y) * (cut - x) / (next_x - x);
                    x = cut;
                }
            }
            xs[kept] = x;
            ys[kept] = y;
            ++kept;
        }
        xs.resize(kept);
        ys.resize(kept);
    }
}

// The caller holds the lock and passes a valid trace, since last_x_ is read before push_xy checks
// the number. push_xy takes the lock once more, so this rests on a mutex that its holder may take
// again.
void StatusPlot::push_locked(int32_t trace, double y) {
    push_xy(trace, last_x_[trace] + 1.0, y);
}

void StatusPlot::push_values(int32_t count, const double *values) {
    {
        MutexLock hold(&lock, "StatusPlot::push");
        // Values beyond the number of traces in use are dropped: three values pushed to a plot of
        // two traces add two points.
        for (int32_t i = 0; i < count && i < trace_count_; ++i)
            push_locked(i, values[i]);
    }
    sync();
}

void StatusPlot::push(double a) {
    push_values(1, &a);
}
void StatusPlot::push(double a, double b) {
    const double v[] = {a, b};
    push_values(2, v);
}
void StatusPlot::push(double a, double b, double c) {
    const double v[] = {a, b, c};
    push_values(3, v);
}
void StatusPlot::push(double a, double b, double c, double d, double e) {
    const double v[] = {a, b, c, d, e};
    push_values(5, v);
}

void StatusPlot::postlayout() {
    help_->postlayout(trace_count_, has_target_ != 0);
}

void StatusPlot::restart(int32_t traces) {
    setup(nullptr, traces, 0, 0, true);
    clear();
    postlayout();
}

void StatusPlot::set_traces(int32_t traces) {
    clear();
    {
        MutexLock hold(&lock, "StatusPlot::set_traces");
        trace_count_ = static_cast<uint16_t>(std::clamp(traces, 0, max_traces));
    }
    postlayout();
}

void StatusPlot::setup_convergence(double floor, int32_t traces) {
    setup("log Convergence", traces, floor, 10, true);
    clear();
    {
        MutexLock hold(&lock, "StatusPlot::setup_convergence");
        trace_count_ = static_cast<uint16_t>(std::clamp(traces, 0, max_traces));
        // Both curves start at x = 1 with the value 1.0, which has height 0 on the logarithmic
        // scale. A trace beyond the number in use is stored but not painted.
        push_locked(0, 1.0);
        push_locked(1, 1.0);
    }
    sync();
    postlayout();
}

void StatusPlot::setup_error(double target, double floor, int32_t traces) {
    setup(nullptr, traces, floor, 10, true);
    clear();
    // Comes after setup, so that the target is stored as a logarithm like the errors.
    plotwindow(target);
    {
        MutexLock hold(&lock, "StatusPlot::setup_error");
        push_locked(0, 1.0);
        push_locked(1, 1.0);
        for (int32_t i = 2; i < max_traces; ++i)
            if (traces > i) push_locked(i, 1.0);
    }
    if (traces == 3) help_->setlegend(2, "--- RMS Front or Resolve error");
    sync();
    postlayout();
}

void StatusPlot::print(FILE *stream, const char *label) {
    MutexLock hold(&lock, "StatusPlot::print");
    // The numbers are printed as stored, so on a logarithmic scale the y values and limits are
    // natural logarithms.
    fprintf(stream, "StatusPlot %s  (%g,%g)(%g,%g) %d traces\n", label ? label : "", x_low_, y_low_,
            x_high_, y_high_, trace_count_);
    for (int32_t i = 0; i < max_traces; ++i) {
        const std::vector<float> *lists[2] = {&x_[i], &y_[i]};
        const char *headings[2] = {"x", "y"};
        for (int32_t l = 0; l < 2; ++l) {
            fprintf(stream, "%s\n", headings[l]);
            const std::vector<float> &list = *lists[l];
            for (size_t k = 0; k < list.size(); ++k)
                fprintf(stream, "%s%g", k % 10 == 0 ? (k ? "\n" : "") : " ", list[k]);
            fprintf(stream, "\n");
        }
    }
}

void StatusPlot::setcolor(int32_t trace, const QColor &color) {
    if (trace >= 0 && trace < max_traces) colors_[trace] = color;
}

namespace {

// A count as a label: short, so that the label column stays narrow ("500", "1500", "20k").
std::string count_text(double v) {
    char text[32];
    if (std::fabs(v) >= 1e6)
        snprintf(text, sizeof text, "%gM", v / 1e6);
    else if (std::fabs(v) >= 1e4)
        snprintf(text, sizeof text, "%gk", v / 1e3);
    else
        snprintf(text, sizeof text, "%g", v);
    return text;
}

} // namespace

// Returns the labels from the bottom up, with heights in the plot's own units: the value itself on
// a linear scale, exponent times ln 10 on a logarithmic one. A linear label has exponent 0, so
// paintplot's choice of every n-th decade lets it through.
std::vector<scale_label> scale_labels(bool log_scale, double floor, double ceiling) {
    std::vector<scale_label> labels;
    // A range of thousands of decades would not loop for long, but it would print nothing
    // readable: the labels stop after a bounded count.
    constexpr int max_labels = 64;
    if (!log_scale) {
        // A linear plot (the mesh's counts) rarely spans a decade, so that powers of ten
        // leave it with one label or none: its labels are the multiples of a step of 1, 2 or
        // 5 times a power of ten that puts two to five of them in the range, each with its
        // value.
        const double range = ceiling - floor;
        if (!(range > 0) || !std::isfinite(range)) return labels;
        // For 130 to 870 raw is 148, power 100 and m 1.48, so step is 200; first is 1 and the
        // labels are 200, 400, 600 and 800.
        const double raw = range / 5;
        const double power = std::pow(10.0, std::floor(std::log10(raw)));
        if (!(power > 0) || !std::isfinite(power)) return labels;
        const double m = raw / power;
        const double step = (m <= 1 ? 1 : m <= 2 ? 2 : m <= 5 ? 5 : 10) * power;
        // The small allowance keeps the label of a multiple equal to the floor when the division
        // comes out a hair above a whole number.
        const double first = std::ceil(floor / step - 1e-9);
        for (int n = 0; n < max_labels; ++n) {
            double v = (first + n) * step;
            if (v > ceiling + step * 1e-9) break;
            if (std::fabs(v) < step * 1e-9) v = 0;
            labels.push_back({0, v, count_text(v)});
        }
        return labels;
    }
    // A floor at a power of ten may come out a hair short of its exponent.
    const double ln10 = std::log(10.0);
    // Truncation goes towards zero: a floor standing for 0.001 gives about -3 and starts at -3;
    // one standing for 50 gives 1.7 and starts at 1, below the floor, and paintplot drops a label
    // that falls outside the widget.
    const double first = std::trunc(floor / ln10 + std::copysign(1e-9, floor));
    if (!std::isfinite(first) || std::fabs(first) >= 400) return labels;
    int k = static_cast<int>(first);
    // Exponent 0 stands at height 0 on a logarithmic scale: a label like any other.
    double v = k * ln10;
    for (int n = 0; n < max_labels && v <= ceiling; ++n) {
        labels.push_back({k, v, std::to_string(k)});
        ++k;
        v += ln10;
    }
    return labels;
}

void StatusPlot::paintplot(QPainter &painter) {
    // Written as a negation so that NaN ends here too, along with an x range of no width, by which
    // sx could not be divided. The flag is cleared, or the panel would ask for a painting at each
    // tick.
    if (!(x_low_ < x_high_)) {
        changed = 0;
        return;
    }
    QFont small = font();
    small.setPixelSize(8);
    painter.setFont(small);
    painter.setPen(QPen(Qt::black, 1, Qt::SolidLine));

    double ceiling = y_high_, floor = y_low_;
    // A flat curve still needs a height to divide by, so the span is at least a tenth of the two
    // limits' sizes together. With both limits at 5 it is 1: the plot shows 4 to 5 and the curve
    // runs along the top.
    double span = std::max(0.1 * (std::fabs(ceiling) + std::fabs(floor)), ceiling - floor);
    span = std::max(span, 1e-20);
    double sy = (bottom_ - top_) / span;
    auto py = [&](double y) { return to_pixel(top_ + (ceiling - y) * sy); };

    // The scale labels first: they take a column at the left of their own, and the curves
    // and the target line begin beside it instead of running through the numbers. A plot of
    // many decades at the panel's size has less room than a label needs per decade: a label
    // that would overprint the one above it is left out, and on a logarithmic scale the
    // labels kept are every n-th decade (n whole), so that they stay evenly spaced.
    const QFontMetrics metrics(small);
    const int room = metrics.height() + 1;
    int32_t every = 1;
    if (log_scale_) {
        const double decade = std::log(10.0) * sy;
        // With 5 pixels to a decade and a room of 11, every is ceil(2.2) = 3, which keeps
        // exponents such as -6, -3 and 0.
        if (decade > 0 && decade < room) every = static_cast<int32_t>(std::ceil(room / decade));
    }
    label_rects_.clear();
    label_texts_.clear();
    // A linear scale labels what the plot shows, down to its bottom edge.
    const double lowest = log_scale_ ? floor : ceiling - span;
    for (const scale_label &label : scale_labels(log_scale_, lowest, ceiling)) {
        if (label.exponent % every != 0) continue;
        const QString text = QString::fromStdString(label.text);
        const int baseline = py(label.value) + 4;
        const QRect box(left_, baseline - metrics.ascent(), metrics.horizontalAdvance(text),
                        metrics.height());
        if (!rect().contains(box)) continue;
        bool clear = true;
        for (const QRect &other : label_rects_)
            if (other.intersects(box)) clear = false;
        if (!clear) continue;
        label_rects_.push_back(box);
        label_texts_.push_back(label.text);
    }
    curve_left_ = left_;
    for (const QRect &box : label_rects_)
        curve_left_ = std::max(curve_left_, box.right() + 3);
    // However wide the labels are, the curves keep the right half of the plot.
    curve_left_ = std::min(curve_left_, (left_ + right_) / 2);

    double sx = (right_ - curve_left_) / (static_cast<double>(x_high_) - x_low_);
    auto px = [&](double x) { return to_pixel(curve_left_ + (x - x_low_) * sx); };
    if (has_target_) {
        painter.setPen(target_color_);
        painter.drawLine(curve_left_, py(target_), right_, py(target_));
    }
    for (int32_t i = 0; i < trace_count_; ++i) {
        if (x_[i].empty()) continue;
        painter.setPen(colors_[i]);
        QPolygon line(static_cast<int>(x_[i].size()));
        for (size_t k = 0; k < x_[i].size(); ++k)
            line.setPoint(static_cast<int>(k), px(x_[i][k]), py(y_[i][k]));
        painter.drawPolyline(line);
    }
    painter.setPen(Qt::black);
    for (size_t i = 0; i < label_rects_.size(); ++i)
        painter.drawText(left_, label_rects_[i].top() + metrics.ascent(),
                         QString::fromStdString(label_texts_[i]));
    // Still under paintEvent's lock, so no push can fall between the drawing and the clearing of
    // the flag and go unpainted.
    changed = 0;
}

void StatusPlot::paintEvent(QPaintEvent *) {
    MutexLock hold(&lock, "StatusPlot::paintEvent");
    // The box as the group box paints it. A title that names the traces ("Nodes/Cells") is
    // written in their colours, word by word, so that it tells the curves apart.
    const QStringList words = QGroupBox::title().split('/');
    const bool keyed = words.size() > 1 && words.size() <= max_traces;
    {
        QStylePainter box(this);
        QStyleOptionGroupBox option;
        initStyleOption(&option);
        const QRect place =
            style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
        // The style draws the frame without its own title, and the words are then written where
        // that title would stand. A title without a slash is left to the style.
        if (keyed) option.subControls &= ~QStyle::SC_GroupBoxLabel;
        box.drawComplexControl(QStyle::CC_GroupBox, option);
        title_rects_.clear();
        if (keyed) {
            int x = place.left();
            const QFontMetrics metrics(box.font());
            for (qsizetype i = 0; i < words.size(); ++i) {
                if (i > 0) {
                    box.setPen(palette().color(QPalette::WindowText));
                    box.drawText(QRect(x, place.top(), place.right() - x + 1, place.height()),
                                 Qt::AlignLeft | Qt::AlignVCenter, "/");
                    x += metrics.horizontalAdvance('/');
                }
                const QRect word(x, place.top(), metrics.horizontalAdvance(words[i]),
                                 place.height());
                box.setPen(colors_[i]);
                box.drawText(word, Qt::AlignLeft | Qt::AlignVCenter, words[i]);
                title_rects_.push_back(word);
                x += word.width();
            }
        }
    }
    QPainter painter(this);
    paintplot(painter);
}

void StatusPlot::resizeEvent(QResizeEvent *event) {
    traced trace("StatusPlot::resizeevent");
    QGroupBox::resizeEvent(event);
    MutexLock hold(&lock, "StatusPlot::resizeevent");
    QRect r = contentsRect();
    left_ = static_cast<int16_t>(r.x() + 5);
    top_ = static_cast<int16_t>(r.y() + 7);
    right_ = static_cast<int16_t>(left_ + r.width() - 10);
    bottom_ = static_cast<int16_t>(top_ + r.height() - 10);
    window_ = 200;
    changed = 1;
}

void StatusPlot::mousePressEvent(QMouseEvent *) {
    if (help_->isVisible()) {
        help_->hide();
        return;
    }
    if (trace_count_ == 0) return;
    // The legend opens beside the plot's right edge, half way down, wherever its parent is.
    QPoint corner = mapToGlobal(QPoint(width(), height() / 2));
    QWidget *parent = help_->parentWidget();
    // move counts from the parent's corner, or from the screen's for a box without a parent.
    help_->move(parent ? parent->mapFromGlobal(corner) : corner);
    help_->show();
    help_->raise();
}

void StatusPlot::customEvent(QEvent *event) {
    if (event->type() == status_repaint_event) {
        repaint();
        // repaint returns only after the painting, so a thread waiting on the semaphore goes on
        // when it is over. A null pointer means that nobody waits.
        auto *done = reinterpret_cast<Semaphore *>(static_cast<StatusEvent *>(event)->data);
        if (done) done->release();
        return;
    }
    if (event->type() == status_title_event) {
        // The text is borrowed: it must stay alive until this event is handled.
        auto *text = reinterpret_cast<const char *>(static_cast<StatusEvent *>(event)->data);
        setTitle(QString::fromLatin1(text ? text : ""));
    }
}

StatusHelp::StatusHelp(StatusPlot *owner, QWidget *parent)
    : QFrame(parent, Qt::WindowStaysOnTopHint), owner_(owner) {
    setObjectName("StatusHelp");
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(2);
    setAutoFillBackground(true);
    QPalette back = palette();
    back.setColor(QPalette::Window, beige);
    setPalette(back);
    setGeometry(0, 0, 200, 80);
    int line_height = (height() - 10) / 6;
    for (int32_t i = 0; i < StatusPlot::max_traces; ++i) {
        QLabel *label = new QLabel("This is a dialog to explain status plots.\n", this);
        label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        label->setGeometry(5, 5 + i * line_height, width() - 10, line_height);
        QPalette colours = label->palette();
        colours.setColor(QPalette::Window, beige);
        colours.setColor(QPalette::WindowText, owner->colors_[i]);
        label->setPalette(colours);
        label->hide();
        legend[i] = label;
    }
    target_label = new QLabel("--- Errlim target", this);
    target_label->setGeometry(5, 5 + 5 * line_height, width() - 10, line_height);
    QPalette colours = target_label->palette();
    colours.setColor(QPalette::WindowText, owner->target_color_);
    target_label->setPalette(colours);
    target_label->hide();
    hide();
}

void StatusHelp::setlegend(int32_t line, const char *text) {
    if (line < 0 || line >= StatusPlot::max_traces) return;
    // A copy, because a queued call runs after this function has returned, when the caller's text
    // may be gone.
    QString copy = QString::fromLatin1(text ? text : "");
    if (is_thread_slot(gui_slot)) {
        legend[line]->setText(copy);
        return;
    }
    // Off the GUI thread the label is not touched directly; the toolkit runs the call on the
    // label's thread and drops it if the label is deleted first.
    QLabel *label = legend[line];
    QMetaObject::invokeMethod(
        label, [label, copy] { label->setText(copy); }, Qt::QueuedConnection);
}

void StatusHelp::postlayout(int32_t lines, bool target) {
    // Both values travel in one number: 3 lines with a target make 259, and customEvent gets back
    // 259 % 256 = 3 and the bit 256. This holds as long as lines stays below 256.
    auto *event = new StatusEvent(help_layout_event, lines + (target ? 256 : 0));
    // The toolkit hands the event over through a lock ThreadSanitizer does not see: the event
    // is published by hand.
    tsan_release(this);
    QCoreApplication::postEvent(this, event);
}

void StatusHelp::layout(int32_t lines, bool target) {
    // Each label takes the size of its text first. When the box then changes size, resizeEvent
    // stacks the labels by these heights.
    for (int32_t i = 0; i < StatusPlot::max_traces; ++i) {
        legend[i]->adjustSize();
        legend[i]->setVisible(i < lines);
    }
    target_label->adjustSize();
    target_label->setVisible(target);
    adjustSize();
}

void StatusHelp::customEvent(QEvent *event) {
    if (event->type() != help_layout_event) return;
    tsan_acquire(this);
    intptr_t data = static_cast<StatusEvent *>(event)->data;
    layout(static_cast<int32_t>(data % 256), (data & 256) != 0);
}

void StatusHelp::mousePressEvent(QMouseEvent *) {
    hide();
}

void StatusHelp::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    // Stacks the lines in use without gaps, the target below the last one, in place of the even
    // spacing from the constructor.
    int y = 5;
    for (int32_t i = 0; i < owner_->trace_count() && i < StatusPlot::max_traces; ++i) {
        legend[i]->move(5, y);
        y += legend[i]->height();
    }
    if (owner_->has_target()) target_label->move(5, y);
}

NodeStatus::NodeStatus(QWidget *parent, QWidget *help_parent, const char *title, bool shown)
    : StatusPlot(parent, help_parent, title, shown) {
    // The texts are set before the layout is posted, as the layout sizes each label to its text.
    help_->setlegend(0, "--- Mesh Nodes");
    help_->setlegend(1, "--- Mesh Cells");
    postlayout();
}

ConvStatus::ConvStatus(QWidget *parent, QWidget *help_parent, const char *title, bool shown)
    : StatusPlot(parent, help_parent, title, shown) {
    // No layout is posted here: setup_convergence does so once the number of traces is known.
    help_->setlegend(0, "--- Conjugate Gradient Convergence error");
    help_->setlegend(1, "--- PDE Residual Error");
}

ErrorStatus::ErrorStatus(QWidget *parent, QWidget *help_parent, const char *title, bool shown)
    : StatusPlot(parent, help_parent, title, shown) {
    help_->setlegend(0, "--- Maximum spatial error");
    help_->setlegend(1, "--- RMS spatial error");
    help_->setlegend(2, "--- Maximum time error");
    help_->setlegend(3, "--- RMS time error");
    help_->setlegend(4, "--- RMS Front or Resolve error");
    // Errors count as logarithmic from the start, so a target or a value given before setup is
    // stored as a logarithm.
    log_scale_ = 1;
}

TimeStatus::TimeStatus(QWidget *parent, QWidget *help_parent, const char *title, bool shown)
    : StatusPlot(parent, help_parent, title, shown) {
    help_->setlegend(0, "--- Timestep");
    postlayout();
}
