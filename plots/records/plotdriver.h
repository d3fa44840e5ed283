#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "fem/solution/solutionviews.h"

class bstring;
class dvector;
class nvector;
class pderec;
class plotpanel_tasks;
class plotrec;
struct plotwindowrec;
struct valuerange;

// What the plot driver asks of the run's plot panel and of the program: the pane groups on
// display, a pane's frame number, caption and 3D rotation, the window a record's drawing binds
// to, and the program's name and banner for the page labels. Run control implements it over the
// GUI; this one answers as a run without panes.
class plot_panes {
public:
    virtual ~plot_panes() = default;
    virtual void display_group(const nvector &) {}
    virtual void display_all() {}
    virtual void set_frame(int32_t, int32_t) {}
    virtual void set_rotatable(int32_t, bool) {}
    virtual void set_caption(int32_t, const char *) {}
    // The window of the pane and the panel's requests; null for none.
    virtual plotwindowrec *window(int32_t) { return nullptr; }
    virtual plotpanel_tasks *tasks() { return nullptr; }
    virtual const char *program_name() const { return "Tervane"; }
    virtual const char *banner() const { return "Tervane"; }
};

// The plot driver of one run: it turns the script's plot, monitor, history and export
// records into pictures, stored plots and files at the times the solvers and run control ask
// for them. Every entry point runs on the run's solver thread; all but do_exports hold the
// problem's plot mutex while they draw. The status plots of the side panel are not drawn
// here (see solution_views); a run control that has them derives from this class.
class plot_driver : public silent_views {
public:
    // Lent; null draws as a run without panes.
    plot_panes *panes = nullptr;
    // Monitors are drawn at every call, whatever the interval.
    bool always_draw_monitors = false;
    // Contour, surface and vector windows fit the plotted data unless the plot is framed.
    bool fit_windows = false;

    // ---- what the solvers call ----------------------------------------------------------
    int64_t show_monitors(pderec &problem, const nvector &list, int64_t interval) override;
    void show_plots(pderec &problem, const nvector &list) override;
    void do_exports(pderec &problem, const nvector &list) override;
    // The histories compute their own values: the given ones are not read.
    void history_point(pderec &problem, const dvector &values, double time) override;
    // The status pane's last view, drawn again after a regrid with the new mesh.
    void status_grid(pderec &problem) override;
    // The eigenvalue forms draw every mode at once; list and mode are not read.
    void show_eig_monitors(pderec &problem, const nvector &list, int32_t mode) override;
    void show_eig_plots(pderec &problem, const nvector &list, int32_t mode) override;
    // Both groups count as shown from now on, so that neither hides the other.
    void display_all(pderec &problem) override;

    // ---- the driver's own entry points ---------------------------------------------------
    void show_eig_plots(pderec &problem);
    void show_eig_monitors(pderec &problem);
    // The eigenvalue page: one line per mode, in the problem's eigenvalue drawing (pane 1).
    void eig_list(pderec &problem, bool store);
    // One record: its value range, its kind's drawing or export, the page labels, the
    // published lists, the stored-plot entry (store) and, when counted, its picture exports.
    void do_plot(pderec &problem, plotrec &record, bool store, bool count);

    // Whether the plot panes and the monitor panes are on display (a time run shows both);
    // the CPU time of the last monitor drawing, in milliseconds.
    bool plots_shown = false, monitors_shown = false;
    uint32_t last_monitor_cpu = 0;

private:
    void show_group(pderec &problem, const nvector &panes_list, bool plots);
    void pause_after(pderec &problem);
    void eig_modes(pderec &problem, const nvector &list, bool store, bool count);
    void picture_exports(pderec &problem, plotrec &record);
    void stored_entry(pderec &problem, plotrec &record);
    void labels(pderec &problem, plotrec &record, bool reports);
};

// The page labels, the status line, the histories and the text pages of the plot driver.
namespace doplot {

// Appends one point at the time to every history record of the problem (under the plot
// mutex), then compresses when the problem's history limit is passed.
void history_point(pderec &problem, double time);
// Thins every history to at most 2 * (L / 3) entries, keeping each curve's envelope; a limit
// L below 6 counts as 6.
void compress_history(pderec &problem);
// Drops the last history point.
void delete_history(pderec &problem);
// The history plot (kind 9) into the record's drawing.
void time_plot(plotrec &record, pderec &problem, valuerange &range);
// The array form of an ELEVATION (kind 1): array values against an array, or their index.
void array_plot(plotrec &record, pderec &problem, valuerange &range);
// The SUMMARY page (kinds 10 and 11).
void summary_plot(plotrec &record, pderec &problem);
// Title, date and banner, status line and the bottom line of mode, stage, reports and
// integrals, into the record's plot list.
void plot_labels(plotrec &record, pderec &problem, bool reports, const char *banner);
// "name:  Grid#3  P2  Nodes=..." of a steady run, "name:  Cycle=..." of a time run.
void status_string(const pderec &problem, bstring &out);
// The status line as a page shows it, and the type size (lines per frame height, at least the
// given one) at which it stays inside the width of the frame it is drawn in, of the given
// aspect (width over height; a whole page is 4:3): a long line is drawn smaller and, past two
// thirds of the size, with the problem name shortened.
int32_t fitted_status(const pderec &problem, int32_t size, bstring &out, double aspect = 4.0 / 3);
// The title as a page's top row shows it, and its type size (at least the given one): the
// texts beside it, drawn at the given size, end the row on the right, and a title that would
// reach under them is drawn smaller and, past two thirds of the size, cut short with "...".
// The frame's aspect as for the status line; the row takes the share of the frame's width
// (a page's runs from x = 0.02 to 0.97).
int32_t fitted_title(const char *title, std::initializer_list<const char *> beside, int32_t size,
                     bstring &out, double aspect = 4.0 / 3, double share = 0.95);
// One entry of a page's text list: a head ("Mode   3: ", or none) and the items after it, each
// with its separator; an item is never broken.
struct list_entry {
    std::string head;
    std::vector<std::string> items;
};
// A row of a laid-out list: where it stands (bottom left, in the page's unit frame) and its text.
struct list_row {
    double x = 0, y = 0;
    std::string text;
};
// The rows of a text list and the type size they are drawn in.
struct list_layout {
    int32_t size = 0;
    std::vector<list_row> rows;
};
// Lays out the eigenvalue page's list below its title, on a page of the given aspect: the
// lines that stand once across the page, then a blank row, then the
// entries in one column or, when they are more than it holds, in two or more side by side.
// An entry stays on one row while every entry fits its column whole; otherwise each entry's
// head stands alone at the left and its items are wrapped into rows beside it, so that no
// item runs past the page's right edge. Only when no arrangement fits at the given type size
// (lines per frame height) is the type made smaller, the rows closer in proportion.
list_layout lay_out_list(const std::vector<std::string> &once,
                         const std::vector<list_entry> &entries, int32_t size,
                         double aspect = 4.0 / 3);
// The integral of y over x by piecewise parabolas through three points (a trapezoid for
// the last interval of an even count); 0 for fewer than two points.
double curve_integral(const dvector &x, const dvector &y);

} // namespace doplot
