#pragma once
#include <QFrame>
#include <QMutex>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <vector>

#include "graphics/plotwindowrec.h"

class GUIPage;
class Mutex;
class PlotPane;
class PlotWindow;
class RotateWindow;
class bfilio;
class nvector;
class pderec;
class plotrec;

// The area of a job page that shows the plots of a run or of a stored-plot file: a grid of
// plot panes, one per plot position, laid out so that every visible pane gets the same 4:3
// drawing area, a big pane that shows one of them full size, and on run pages the mesh pane
// in the page's mesh frame.
//
// The panel and its panes are changed only on the GUI thread. Other threads reach each
// operation through its any-thread form, which runs it at once on the GUI thread and
// otherwise goes through the task queue; the drawings bound to its windows reach it as their
// plotpanel_tasks. The setters are plain stores that any thread may make.
class PDEPanel : public QFrame, public plotpanel_tasks {
    Q_OBJECT
public:
    // How panes of the same 4:3 area fill the panel: the column count (0 when none fits)
    // and each pane's size.
    struct pane_grid {
        int32_t columns = 0;
        int32_t pane_width = 0;
        int32_t pane_height = 0;
    };
    // The grid for k panes in a W by H area, each pane ox wider and oy higher than its
    // drawing area: the column count whose common 4:3 area is largest, the smaller count on a
    // tie.
    static pane_grid choose_grid(int32_t k, int32_t width, int32_t height, int32_t ox, int32_t oy);

    explicit PDEPanel(GUIPage *page);
    ~PDEPanel() override;

    // ---- GUI thread ----
    // Panes 1..n (the last titled "Debug"); on the first call also the mesh pane (on pages
    // with a mesh frame) and the big pane. A later call with a smaller n deletes the panes
    // above it.
    void GUIcreateplotpanel(int32_t n, bool own_lists);
    void GUIlayout();
    void showlayout();
    // Shows the panes of the list (their numbers, at most n of them) and hides the others.
    void displayplotgroup(const nvector &panes);
    void displayall();
    void clearplotpanel(bool relayout);
    void explode(int32_t index);
    void implode(int32_t index);
    void redraw(int32_t index);
    void setcaption(int32_t index, const char *text);
    // Reads a pane's three lists from a stored-plot stream into its window's lists and shows
    // them. The lists of a position without such a pane are read and dropped.
    void loadplot(bfilio &stream, int32_t index, bool repaint);
    void hideview(int32_t index, int32_t which);
    // The problem record whose plots are shown. Before the record goes (a new stage or run,
    // the end of the job) the panel is given null: the rotation and an open pane menu let go
    // of its plot lock and the panes drop its plot records.
    void GUIsetproblem(pderec *given);
    // The window whose record this is, among the panel's; null for none.
    PlotWindow *find_window(const plotwindowrec *record) const;
    PlotPane *pane(int32_t index) const;
    // The run's plot lock; null without a problem record.
    Mutex *plot_lock() const;
    // The page's rotation window and mesh frame; null on pages without them.
    RotateWindow *rotation_window() const;
    QWidget *meshframe() const;

    // ---- any thread ----
    static void createplotpanel(PDEPanel *panel, int32_t n, bool own_lists);
    static void post_displayplotgroup(PDEPanel *panel, const nvector &panes);
    static void post_displayall(PDEPanel *panel);
    static void post_redraw(PDEPanel *panel, int32_t index);
    static void post_showlayout(PDEPanel *panel);
    static void post_clearplotpanel(PDEPanel *panel, bool relayout);
    static void post_loadplot(PDEPanel *panel, bfilio &stream, int32_t index, bool repaint);
    // The text is copied.
    static void post_setcaption(PDEPanel *panel, int32_t index, const char *text);
    static void post_explode(PDEPanel *panel, int32_t index);
    static void post_implode(PDEPanel *panel, int32_t index);
    static void post_rotate(PDEPanel *panel, int32_t index);
    static void setproblem(PDEPanel *panel, pderec *given);

    // Plain stores for panes 1..n (set_rotatable also pane 0), copied into the big pane
    // while it shows that pane; other indexes are ignored.
    void set_paneinfo(int32_t index, int32_t plot, int32_t stage, int32_t frame);
    void set_paneframe(int32_t index, int32_t frame);
    void set_paneview(int32_t index, plotrec *plot);
    void set_rotatable(int32_t index, bool rotatable);
    void set_panepen(int32_t index, int32_t pen);
    // The window of pane 0..n; null for another index.
    PlotWindow *plotwindow(int32_t index) const;
    void set_exploded(int32_t index) { exploded.store(index); }
    void clear_exploded() { exploded.store(-1); }

    // ---- what the drawings bound to the panel's windows ask ----
    void post_redraw(int32_t pane) override { post_redraw(this, pane); }
    void post_explode(int32_t pane) override { post_explode(this, pane); }
    void post_implode(int32_t pane) override { post_implode(this, pane); }
    void exportplot(plotwindowrec &window, const char *name, int32_t type, int32_t width,
                    int32_t pen) override;

    GUIPage *page;
    std::atomic<int32_t> pane_count{-1}; // n; -1 until the panes are first made
    std::atomic<int32_t> exploded{-1};   // the pane shown full size; -1 none
    int32_t format_version = 6;          // the palette kind of panes made from now on
    pderec *problem = nullptr;           // the run whose plots are shown; null in view jobs
    PlotPane *big = nullptr;             // owned
    std::vector<PlotPane *> panes;       // 0..n, owned; 0 null without a mesh frame
    // The plot lock taken by an open pane menu, until the menu lets it go or the problem
    // record goes.
    Mutex *menu_lock = nullptr;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    PlotPane *make_pane(int32_t b, int32_t n, bool own_lists);
    // Guards the pane table against the setters of other threads while it changes.
    mutable QMutex table_lock_;
    QPointer<PlotPane> mesh_pane_;
};
