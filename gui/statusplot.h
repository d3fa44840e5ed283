#pragma once
#include <QColor>
#include <QFrame>
#include <QGroupBox>
#include <QPointer>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "baselib/runtime/mutex.h"

class QLabel;
class Semaphore;
class StatusHelp;

// One label of a status plot's scale, the height it stands at and its text: on a logarithmic
// scale the decimal exponent k at k times ln 10, on a linear one a value at its own height
// (exponent 0).
struct scale_label {
    int32_t exponent;
    double value;
    std::string text;
};
// The labels from the floor up to the ceiling, at most 64 of them.
std::vector<scale_label> scale_labels(bool log_scale, double floor, double ceiling);

// A small history plot of a run in the side panel: up to five traces of (x, y) points,
// optionally on a logarithmic y scale, with an optional target line. Solver threads push and
// trim under the plot's lock; the GUI thread draws it when the side panel sees it changed.
class StatusPlot : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int32_t max_traces = 5;
    static constexpr float empty_low = 1e37f;
    static constexpr float empty_high = -1e37f;

    StatusPlot(QWidget *parent, QWidget *help_parent, const char *title, bool shown);
    ~StatusPlot() override;

    // Any thread, under the lock; each marks the plot changed.
    void setup(const char *title, int32_t traces, double floor, double ceiling, bool log);
    void rename(const char *title);
    void plotwindow(int32_t points);
    void plotwindow(double target);
    void clear();
    void push_xy(int32_t trace, double x, double y);
    // Trims every trace to the window; nothing while the plot is unchanged.
    void sync();
    void push(double a);
    void push(double a, double b);
    void push(double a, double b, double c);
    void push(double a, double b, double c, double d, double e);
    // Pushes values[i] to trace i for i below both count and the trace count, then trims.
    void push_values(int32_t count, const double *values);
    void restart(int32_t traces);
    void set_traces(int32_t traces);
    void setup_convergence(double floor, int32_t traces);
    void setup_error(double target, double floor, int32_t traces);
    void print(FILE *stream, const char *label);
    void setcolor(int32_t trace, const QColor &color);

    // GUI thread: draws the traces into the plot rectangle.
    void paintplot(QPainter &painter);

    // Read by tests and the side panel.
    int32_t trace_count() const { return trace_count_; }
    int32_t window() const { return window_; }
    const std::vector<float> &xs(int32_t trace) const { return x_[trace]; }
    const std::vector<float> &ys(int32_t trace) const { return y_[trace]; }
    float floor() const { return y_low_; }
    float ceiling() const { return y_high_; }
    float x_low() const { return x_low_; }
    float x_high() const { return x_high_; }
    bool log_scale() const { return log_scale_; }
    bool has_target() const { return has_target_; }
    float target() const { return target_; }
    const char *title() const { return title_; }
    StatusHelp *help() const { return help_; }
    QColor color(int32_t trace) const { return colors_[trace]; }
    QRect plot_rect() const { return QRect(QPoint(left_, top_), QPoint(right_, bottom_)); }
    // Where the last drawing put its scale labels, from the bottom up.
    const std::vector<QRect> &label_rects() const { return label_rects_; }
    const std::vector<std::string> &label_texts() const { return label_texts_; }
    // Where the last drawing began its curves, right of the labels.
    int curve_left() const { return curve_left_; }
    // Where the last painting wrote the words of a title that names the traces, trace by
    // trace; empty for any other title.
    const std::vector<QRect> &title_rects() const { return title_rects_; }

    // The plot takes part in the side panel's layout.
    std::atomic<uint8_t> shown{0};
    // Set by every change, cleared by drawing.
    std::atomic<uint8_t> changed{0};

    Mutex lock;

protected:
    void customEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    void postlayout();
    void push_locked(int32_t trace, double y);

    uint8_t has_target_ = 0;
    uint8_t log_scale_ = 0;
    uint8_t fixed_floor_ = 0;
    uint8_t fixed_ceiling_ = 0;
    const char *title_ = nullptr;
    std::vector<float> x_[max_traces];
    std::vector<float> y_[max_traces];
    float last_x_[max_traces] = {};
    float x_low_ = empty_low, x_high_ = empty_high;
    float y_low_ = empty_low, y_high_ = empty_high;
    float target_ = 0;
    QColor colors_[max_traces];
    QColor target_color_;
    int16_t left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;
    uint16_t window_ = 200;
    uint16_t trace_count_ = 0;
    // The legend box lives beside the page (its parent is the page area), so that it shows
    // wherever the plot is; it goes with the plot, unless the page area went first.
    QPointer<StatusHelp> help_;
    std::vector<QRect> label_rects_;
    std::vector<std::string> label_texts_;
    int curve_left_ = 0;
    std::vector<QRect> title_rects_;

    friend class StatusHelp;
};

// The legend box of a status plot: one line per trace and the target line.
class StatusHelp : public QFrame {
    Q_OBJECT
public:
    StatusHelp(StatusPlot *owner, QWidget *parent);

    // Any thread.
    void setlegend(int32_t line, const char *text);
    void postlayout(int32_t lines, bool target);
    // GUI thread.
    void layout(int32_t lines, bool target);

    QLabel *legend[StatusPlot::max_traces] = {};
    QLabel *target_label = nullptr;

protected:
    void customEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    StatusPlot *owner_;
};

class NodeStatus : public StatusPlot {
public:
    NodeStatus(QWidget *parent, QWidget *help_parent, const char *title, bool shown);
};
class ConvStatus : public StatusPlot {
public:
    ConvStatus(QWidget *parent, QWidget *help_parent, const char *title, bool shown);
};
class ErrorStatus : public StatusPlot {
public:
    ErrorStatus(QWidget *parent, QWidget *help_parent, const char *title, bool shown);
};
class TimeStatus : public StatusPlot {
public:
    TimeStatus(QWidget *parent, QWidget *help_parent, const char *title, bool shown);
};
