#pragma once
#include <QFont>
#include <QFrame>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "baselib/runtime/mutex.h"

class GUIPage;
class ProgressBox;
class QLabel;
class QTimer;
class StatusPlot;

// The status column of a job page: the script's name, the report lines of a run, the
// worker-thread icons, the progress box and four status plots. Other threads change its data
// under its lock; the GUI thread lays it out and repaints it from a 200 ms timer while a run
// is active.
class SidePanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int margin = 5;
    static constexpr int32_t plot_count = 4;

    // The page is the parent; help_parent (the page area) holds the plots' legend boxes.
    SidePanel(GUIPage *page, QWidget *help_parent);
    ~SidePanel() override;

    // Any thread, under the lock. report: 0 appends a line and returns its number; an
    // existing number replaces the texts that are not null and returns it; else 0.
    int32_t report(int32_t i, const char *label, const char *value);
    int32_t report_int(int32_t i, const char *label, int32_t n);
    int32_t report_pair(int32_t i, const char *label, int32_t a, int32_t b);
    int32_t report_real(int32_t i, const char *label, double x);
    int32_t report_text(int32_t i, const char *label, const char *value) {
        return report(i, label, value);
    }
    void update_int(int32_t i, int32_t n) { report_int(i, nullptr, n); }
    void update_pair(int32_t i, int32_t a, int32_t b) { report_pair(i, nullptr, a, b); }
    void update_real(int32_t i, double x) { report_real(i, nullptr, x); }
    // Drops lines i to the end (i <= 0: every line).
    void clear_reports(int32_t i);
    void show_threads(int32_t n);
    void set_plotwindow(int32_t n);
    // Lays out at once on the GUI thread, else through the task queue without waiting.
    void resize();
    void start_ticks() { ticks = 2147483647; }
    void stop_ticks() { ticks = 2; }

    // GUI thread.
    void GUIresize();
    // Paints the name and the report lines; touches no child.
    void paintpanel();
    // Shows the thread icons, the progress box and the status plots as the data asks.
    void update_children();

    // The report lines as the panel holds them (1-based in the calls, 0-based here).
    int32_t line_count();
    std::string label(int32_t i);
    std::string value(int32_t i);
    // Both texts of line i as one consistent pair.
    void line(int32_t i, std::string &label, std::string &value);
    int32_t shown_threads() const { return shown_threads_; }
    // Where the last painting put the name and each line's label and value (empty boxes for
    // texts left empty).
    struct painted_texts {
        QRect title;
        std::vector<QRect> labels, values;
    };
    const painted_texts &painted() const { return painted_; }

    // Settings: the report font of every side panel.
    static void getfont(char *family, int32_t family_size, int32_t &size, int32_t &weight,
                        int32_t &italic);
    static void setfont(const char *family, int32_t size, int32_t weight, int32_t italic);

    // The number of report lines the layout makes room for.
    std::atomic<int32_t> reservedlines{0};
    std::atomic<int32_t> ticks{0};

    ProgressBox *progress;
    QLabel *threadstars;
    StatusPlot *plots[plot_count];
    QTimer *timer;
    GUIPage *page;

    // Layout values.
    int left = margin, content_width = 0, title_size = 16, line_height = 12, plot_height = 0;

public slots:
    void timertick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    Mutex lock_;
    std::vector<std::string> labels_, values_;
    int32_t requested_threads_ = 0;
    int32_t shown_threads_ = 0;
    painted_texts painted_;
};

// The fonts shared by all side panels.
QFont &statusfont();
QFont &statustitlefont();

// The picture of n thread icons side by side (1 <= n <= 8).
QPixmap thread_icons(int32_t n);
