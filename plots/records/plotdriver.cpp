/*
 * Draws, exports and stores the plots and monitors of a run, one plot record at a time. The list
 * methods choose the records and their order and end in do_plot, which sets mode, time, value
 * range, window and style, has plot::kind_work make the picture, then labels it, swaps it in and
 * writes picture files or a stored entry. For eigenvalue problems the mode in p.data is shared
 * state: it is set first, and FIT results are marked stale, before anything is evaluated for that
 * mode. The four showing methods hold the problem's plot mutex while they draw; do_exports,
 * eig_list and eig_modes take no lock themselves.
 */
#include "plots/records/plotdriver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/dialog.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/datetime.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "fem/fitting/fitsolver.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/plotviews3d.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportvalue.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

// Stands in when the driver has no panes of its own, so that the drawing code can call through a
// reference without testing for null each time.
plot_panes no_panes;

// Low byte first whatever the machine's byte order: 0x1234 goes out as 34 12. Bits above the
// lowest sixteen are dropped, so a larger value is stored modulo 65536.
void put_u16(bfilio &out, uint32_t v) {
    const uint8_t b[2] = {uint8_t(v & 0xff), uint8_t((v >> 8) & 0xff)};
    out.write(b, 2);
}

// Writes a 16-bit byte count, then the bytes without a terminator. The length is cut to 65535
// before the count is written, so that count and text agree for longer strings too; a null text is
// stored as a count of 0.
void put_counted(bfilio &out, const char *text) {
    size_t n = text ? strlen(text) : 0;
    if (n > 0xffff) n = 0xffff;
    put_u16(out, uint32_t(n));
    if (n) out.write(reinterpret_cast<const uint8_t *>(text), int32_t(n));
}

// Null unless the problem has a stored-plot stream that is open for writing; the callers then
// write no entry at all, which keeps partial entries out of the stream.
bfilio *stream_of(pderec &p) {
    return p.plot_stream && p.plot_stream->state == bfilio::writing ? p.plot_stream : nullptr;
}

void close_group(pderec &p) {
    p.put_group_end();
}

// The plot style of a kind: grid, elevation, contour, surface, history, summary.
const plotstyle &style_for(pderec &p, int32_t kind) {
    switch (kind) {
    case lineout:
    case gridplot1:
        return p.styles[1];
    case gridplot:
    case gridplot3:
        return p.styles[0];
    case surfaceplot:
        return p.styles[3];
    case historyplot:
        return p.styles[4];
    case summaryplot:
    case modesummaryplot:
        return p.styles[5];
    default:
        return p.styles[2];
    }
}

// The centred text of the empty and arithmetic-error panels.
void panel_text(fdrawing &picture, const char *text) {
    plot::text_panel(picture, text);
    picture.swap();
}

// Evaluates one end of a script-given range with the thread's first evaluator. That evaluator is
// shared by other calls on the thread, so it is bound to the problem again before each use.
double range_value(pderec &p, tree *expression) {
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    ev.bind_problem(&p);
    return exporter::export_value(ev, expression, "RANGE: EXCEPTION EVALUATING");
}

class plot_lock {
public:
    // Tries the mutex first, where a nonzero result means it was taken; only when it is held
    // elsewhere does the progress display announce the wait before the blocking lock. Either way
    // the constructor returns with the mutex held, which the destructor relies on.
    plot_lock(pderec &p, const char *holder) : mutex_(p.plot_mutex) {
        if (mutex_.tryLock(holder) != 0) return;
        if (Progress *progress = p.progress()) progress->start("Wait for Plot Action", 1, false);
        mutex_.lock(holder);
    }
    ~plot_lock() { mutex_.unlock(); }
    // A copy would unlock the same mutex a second time.
    plot_lock(const plot_lock &) = delete;
    plot_lock &operator=(const plot_lock &) = delete;

private:
    Mutex &mutex_;
};

// Relies on the order of the kind constants: a new kind that draws a picture must lie between
// lineout and modesummaryplot, or do_plot ignores its outcome and show_plots leaves it out of the
// group count.
bool graphic(int32_t kind) {
    return kind >= lineout && kind <= modesummaryplot;
}

// FIT and integral results read the eigenvector of the current mode: stale once it changes.
void fits_stale(pderec &p) {
    if (p.fit_work) fits_of(p).invalidate_fits(3, 0);
}

// The prepared tree of a summary's report item, or the item as read; null for a text item.
tree *report_tree(plotrec &summary, int32_t i) {
    // Both arrays count from 1 and may be shorter than the label list, hence the range test before
    // each access. An index beyond report_trees, or a null entry in it, falls through to the tree
    // as read.
    if (i <= summary.report_trees.count && summary.report_trees[i]) return summary.report_trees[i];
    return i <= summary.report_values.count ? summary.report_values[i] : nullptr;
}

bool reads_mode(modifier &context, tree *t) {
    return treemods::find_op(context, t, treeops::lambda) ||
           treemods::find_op(context, t, treeops::eigvec) ||
           treemods::find_op(context, t, treeops::mode);
}

// Whether a report reads the eigenvalue, the eigenvector or the mode number. The search
// follows the integral and FIT records but not the VAL records, whose expressions read the
// mode's solution as much: a report of VAL alone, read once with no mode, ended the run.
bool mode_dependent(modifier &context, tree *t) {
    // The item's own tree is searched first; the records it refers to are gathered only when that
    // finds nothing, and their search stops at the first hit.
    if (reads_mode(context, t)) return true;
    nvector records;
    treemods::find_fits(context, records, t);
    bool found = false;
    for (int32_t i = 1; i <= records.length() && !found; ++i)
        found = reads_mode(context, context.fit_tree(records[i], 0));
    records.release();
    return found;
}

// "label=value" of a report item (the label alone for a text item), then the separator.
std::string report_item(pderec &p, plotrec &summary, int32_t i, const char *separator) {
    const char *label = summary.report_labels.data[i].text;
    std::string item = label ? label : "";
    // A text item has no tree and needs no evaluator. Otherwise the value follows with eight
    // significant digits: label "A", value 2/3 and a separator of two spaces give "A=0.66666667"
    // and two spaces.
    if (tree *t = report_tree(summary, i)) {
        trvnTLS *tls = trvnTLS::current();
        if (!tls) Thrower::internal_error("No Evaluator On This Thread");
        evaluator &ev = tls->evaluators[0];
        ev.bind_problem(&p);
        // The element and locator are set up only when there is a mesh; without one the tree is
        // evaluated with the problem binding alone.
        if (p.mesh) ev.setup(tls->elements[0], tls->locators[0], *p.mesh);
        char value[48];
        snprintf(value, sizeof value, "=%.8g",
                 exporter::export_value(ev, t, "SUMMARY: EXCEPTION EVALUATING"));
        item += value;
    }
    return item + separator;
}

} // namespace

// ---- groups ----------------------------------------------------------------------------------

void plot_driver::pause_after(pderec &p) {
    if (p.select.pauseplots) Dialog::infomsg(panes ? panes->program_name() : "Tervane", "Pause");
}

void plot_driver::show_group(pderec &p, const nvector &list, bool plots) {
    plot_panes &shown = panes ? *panes : no_panes;
    // Switches the display only when the other group is showing, so repeated calls cost nothing.
    // The flags normally exclude each other; after display_all both are set, neither branch runs,
    // and all panes stay displayed.
    if (plots && !plots_shown) {
        shown.display_group(p.plot_panes);
        plots_shown = true;
        monitors_shown = false;
    } else if (!plots && !monitors_shown) {
        shown.display_group(p.monitor_panes);
        monitors_shown = true;
        plots_shown = false;
    }
    (void)list;
}

void plot_driver::display_all(pderec &) {
    plot_panes &shown = panes ? *panes : no_panes;
    shown.display_all();
    plots_shown = true;
    monitors_shown = true;
}

void plot_driver::show_plots(pderec &p, const nvector &list) {
    traced trace("doplot::show_plots");
    // Held until the method returns, the pause at its end included.
    plot_lock lock(p, "show_plots");
    Progress *progress = p.progress();
    if (progress) progress->start("Plots", list.length(), false);
    show_group(p, list, true);
    int32_t drawn = 0;
    // A first pass over the whole list, because the group's size must be written before its
    // pictures, and so that a bad record stops the run before anything is drawn. Two contour plots
    // and one export make a group of 2; a list of exports alone opens no group.
    for (int32_t i = 1; i <= list.length(); ++i) {
        plotrec *record = p.plot_records.at(list[i]);
        const int32_t kind = record ? record->kind : noplot;
        if (kind <= noplot || kind > vtklinexport)
            Thrower::internal_error("Plot type not handled in Show_Plots!");
        if (graphic(kind)) ++drawn;
    }
    if (drawn > 0) p.put_group(drawn);
    for (int32_t i = 1; i <= list.length(); ++i) {
        do_plot(p, p.plot_records[list[i]], true, true);
        if (progress) progress->increment(1);
    }
    if (drawn > 0) close_group(p);
    pause_after(p);
}

int64_t plot_driver::show_monitors(pderec &p, const nvector &list, int64_t interval) {
    traced trace("doplot::show_monitors");
    if (list.length() == 0) return 0;
    const uint32_t start = cpu_msec(0);
    // The difference is taken in 32 unsigned bits and widened afterwards, so it survives a wrap of
    // the clock: a last reading of 4294967000 and a new one of 704 give 1000. Being too early
    // returns 0, the same as an empty list.
    if (!always_draw_monitors && int64_t(start - last_monitor_cpu) < interval) return 0;
    {
        plot_lock lock(p, "show_monitors");
        Progress *progress = p.progress();
        if (progress) progress->start("Monitors", list.length(), false);
        show_group(p, list, false);
        const bool hard = p.select.hardmonitor != 0;
        // The group is opened and do_plot told to store and count under the same condition, so
        // monitors that are only shown leave the stored plots and the plot counters untouched.
        if (hard) p.put_group(list.length());
        for (int32_t i = 1; i <= list.length(); ++i) {
            plotrec *record = p.plot_records.at(list[i]);
            if (!record) Thrower::internal_error("Plot type not handled in Show_Plots!");
            do_plot(p, *record, hard, hard);
            if (progress) progress->increment(1);
        }
        if (hard) close_group(p);
    }
    // Read again after the drawing, so the next interval runs from the end of this one and the
    // time spent drawing does not shorten it. The caller gets the difference of the two readings
    // as the cost of this call.
    last_monitor_cpu = cpu_msec(0);
    return int64_t(last_monitor_cpu - start);
}

void plot_driver::do_exports(pderec &p, const nvector &list) {
    traced trace("doplot::do_exports");
    // Zero for a problem without eigenvalues, whatever the mode setting says; the list is then
    // exported once, in its own order.
    const int32_t modes = p.eigen ? p.select.modes : 0;
    if (modes <= 0) {
        for (int32_t i = 1; i <= list.length(); ++i)
            if (plotrec *record = p.plot_records.at(list[i])) do_plot(p, *record, false, true);
        return;
    }
    for (int32_t m = 1; m <= modes; ++m) {
        if (p.data) p.data->mode = m;
        fits_stale(p);
        for (int32_t i = 1; i <= list.length(); ++i) {
            plotrec *record = p.plot_records.at(list[i]);
            if (!record || record->mode != m) continue;
            plotrecstate &state = plot::state_of(*record);
            // Records for further modes continue the export set of their first-mode record: its
            // file state, counter and path are copied in before the export, and file state and
            // counter are written back after it. With a count of 3 in the first record, do_plot
            // raises the copy's to 4, the first record gets 4, and the next mode goes on from
            // there. Without the copying each mode would number its output separately.
            plotrec *master = record->first_mode_record;
            if (master) {
                plotrecstate &own = plot::state_of(*master);
                state.cdf = own.cdf;
                state.plot_count = own.plot_count;
                state.export_path.copy(own.export_path);
            }
            do_plot(p, *record, false, true);
            // The copy's export may have closed the set or started another one.
            if (master) {
                plotrecstate &own = plot::state_of(*master);
                own.plot_count = state.plot_count;
                own.cdf = state.cdf;
            }
        }
    }
}

void plot_driver::status_grid(pderec &problem) {
    doplot::status_grid(problem);
}

// The vector argument is not used; only the problem and the time are passed on.
void plot_driver::history_point(pderec &p, const dvector &, double time) {
    doplot::history_point(p, time);
}

// ---- eigenvalue problems ---------------------------------------------------------------------

void plot_driver::show_eig_monitors(pderec &p, const nvector &, int32_t) {
    // The list and count passed in are ignored: the overload called here takes the problem's own
    // monitors.
    show_eig_monitors(p);
}

void plot_driver::show_eig_plots(pderec &p, const nvector &, int32_t) {
    show_eig_plots(p);
}

// Draws mode by mode rather than in list order, so that what depends on the mode is renewed once
// per mode and not once per record. With two modes, records of modes 2, 0, 1 are drawn as 1, 2, 0.
void plot_driver::eig_modes(pderec &p, const nvector &list, bool store, bool count) {
    const int32_t modes = p.select.modes;
    for (int32_t m = 1; m <= modes; ++m) {
        if (p.data) p.data->mode = m;
        // Must follow the change of mode and precede the drawing: results kept from the mode
        // before would otherwise be plotted as this mode's.
        fits_stale(p);
        plotbase::invalidate_ongrids(p.plot_bases);
        for (int32_t i = 1; i <= list.length(); ++i) {
            plotrec *record = p.plot_records.at(list[i]);
            if (record && record->mode == m) do_plot(p, *record, store, count);
        }
    }
    // Records tied to no mode come last; do_plot sets the mode to 0 for them, so they do not
    // inherit the last one of the loop above.
    for (int32_t i = 1; i <= list.length(); ++i) {
        plotrec *record = p.plot_records.at(list[i]);
        if (record && record->mode == 0) do_plot(p, *record, store, count);
    }
}

void plot_driver::show_eig_plots(pderec &p) {
    traced trace("doplot::show_eig_plots");
    plot_lock lock(p, "show_eig_plots");
    if (Progress *progress = p.progress()) progress->start("Plots", p.plots.length(), false);
    show_group(p, p.plots, true);
    // The size comes from the panes and not from the plot list, since eig_list stores a picture of
    // its own besides those of the listed records.
    p.put_group(p.plot_panes.length());
    eig_list(p, true);
    eig_modes(p, p.plots, true, true);
    close_group(p);
    pause_after(p);
}

void plot_driver::show_eig_monitors(pderec &p) {
    traced trace("doplot::show_eig_monitors");
    if (p.monitors.length() == 0) return;
    plot_lock lock(p, "show_eig_monitors");
    if (Progress *progress = p.progress()) progress->start("Monitors", p.monitors.length(), false);
    const bool hard = p.select.hardmonitor != 0;
    if (hard) p.put_group(p.monitor_panes.length());
    show_group(p, p.monitors, false);
    eig_list(p, false);
    eig_modes(p, p.monitors, hard, hard);
    if (hard) close_group(p);
}

void plot_driver::eig_list(pderec &p, bool store) {
    traced trace("doplot::eig_list");
    // Made once and kept by the problem; later calls redraw into the same drawing and window.
    if (!p.drawings[1]) {
        plot_panes &shown = panes ? *panes : no_panes;
        p.drawings[1].reset(new fdrawing(shown.window(1), &p.styles[2], shown.tasks()));
        shown.set_caption(1, "Eigenvalues");
    }
    fdrawing &picture = *p.drawings[1];
    // The eigenvalue summary, printed into its file when it asks to be.
    plotrec *summary = p.eigen_summary.get();
    export_file printed;
    FILE *out = nullptr;
    if (summary && summary->print) {
        out = exporter::get_print_file(*summary, 1, plot::state_of(*summary).plot_count, printed);
        if (out) exporter::print_header(*summary, out, 0);
    }
    // The page's header: title, time stamp, program and the run's status line.
    const plotstyle &style = p.styles[2];
    picture.set_style(&style);
    // The page is written in the list that fills the whole pane, as every page's labels are:
    // in the plot's grid it took the left two thirds, in smaller type than theirs.
    picture.select_list(drawing::plot_list);
    picture.set_color(uint8_t(style.text_color));
    picture.set_textcolor(uint8_t(style.text_color));
    picture.set_window_xy(0, 0, 1, 1, false);
    const int32_t size = style.textsize[0] > 0 ? style.textsize[0] : 40;
    picture.set_font(style.font, size, 0, 0);
    picture.set_textcenter(0, 0);
    // The title and the status line are fitted to the whole page, 4:3.
    const double aspect = 4.0 / 3;
    const char *stamp = p.timestamp.text ? p.timestamp.text : "";
    // The program with its version, as on every other page.
    const char *program = panes ? panes->banner() : "Tervane";
    bstring title;
    // The title shares its line with the time stamp and program name, so its type is fitted around
    // them. The full size is set again straight after, or those two would be drawn in the title's
    // reduced type.
    picture.set_font(
        style.font,
        doplot::fitted_title(p.further_text.text, {stamp, program}, size, title, aspect), 0, 0);
    picture.text_at(0.02, 0.95, title.text);
    picture.set_font(style.font, size, 0, 0);
    picture.set_textcenter(1, 0);
    picture.text_at(0.97, 0.95, stamp);
    picture.set_textcenter(1, 1);
    picture.text_at(0.97, 0.95, program);
    picture.set_textcenter(0, 0);
    bstring status;
    picture.set_font(style.font, doplot::fitted_status(p, size, status, aspect), 0, 0);
    // The height varies inversely with the type size: size 40 puts the line at 0.05, size 80 at
    // 0.025.
    picture.text_at(0.02, 2.0 / size, status.text);
    picture.set_font(style.font, size, 0, 0);
    // Reports that read no mode once, then one entry per mode.
    std::vector<std::string> once;
    std::vector<doplot::list_entry> modes;
    std::vector<int32_t> per_mode;
    if (summary) {
        const char *title = summary->labels.length >= 1 ? summary->labels.data[1].text : nullptr;
        picture.text_at(0.05, 0.85, title ? title : "");
        modifier context(&p, 0, 0);
        for (int32_t i = 1; i <= summary->report_labels.length; ++i) {
            // Splits the report items: those that read no mode, and plain texts, are evaluated
            // here and listed once; the others are only noted by index, to be evaluated in the
            // loop over the modes.
            tree *t = report_tree(*summary, i);
            if (t && mode_dependent(context, t)) {
                per_mode.push_back(i);
                continue;
            }
            once.push_back(report_item(p, *summary, i, ""));
            if (out) fprintf(out, " %s\n", once.back().c_str());
        }
    } else {
        picture.text_at(0.05, 0.85, "Eigenvalues:");
    }
    for (int32_t k = 1; k <= p.select.modes; ++k) {
        char head[32];
        snprintf(head, sizeof head, "Mode %3d: ", k);
        // The reference holds only until the vector grows again, which happens at the start of the
        // next pass.
        doplot::list_entry &entry = modes.emplace_back();
        entry.head = head;
        if (summary) {
            if (p.data) p.data->mode = k;
            fits_stale(p);
            // The print file gets each mode on one line, while the page may wrap the same items.
            std::string line = head;
            for (int32_t i : per_mode) {
                entry.items.push_back(report_item(p, *summary, i, "  "));
                line += entry.items.back();
            }
            if (out) fprintf(out, " %s\n", line.c_str());
        } else {
            char value[32];
            // Modes beyond the eigenvalues found are still listed, with 0: three values and five
            // modes asked for show 0 for modes 4 and 5.
            snprintf(value, sizeof value, "%.8g",
                     k <= p.eigenvalues.length() ? p.eigenvalues[k] : 0.0);
            entry.items.push_back(value);
        }
    }
    // The list keeps every value whole inside the page: long entries are wrapped, many go
    // into columns, and only what fits no other way is drawn smaller; the titles above it
    // keep the page's type.
    const doplot::list_layout list = doplot::lay_out_list(once, modes, size, aspect);
    picture.set_font(style.font, list.size, 0, 0);
    for (const doplot::list_row &row : list.rows)
        picture.text_at(row.x, row.y, row.text.c_str());
    picture.swap();
    if (out) exporter::end_print_file(*summary, printed, "Can't write Summary File");
    if (!store) return;
    // A note for the developer: the run log is the user's.
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "DUMP PLOT %d %s\n", 1, "Eigenvalues:");
        fflush(debug);
    }
    if (bfilio *out = stream_of(p)) {
        // The fields must keep the order used in stored_entry: stored number, record index, mode,
        // plot count, caption, a zero, then the picture. This page belongs to no single mode, so
        // its mode is 0.
        put_u16(*out, 1);
        put_u16(*out, 1);
        put_u16(*out, 0);
        put_u16(*out, 1);
        put_counted(*out, "Eigenvalues:");
        put_u16(*out, 0);
        picture.writeplot(*out, 1);
    }
}

// ---- one record ------------------------------------------------------------------------------

void plot_driver::labels(pderec &p, plotrec &record, bool reports) {
    doplot::plot_labels(record, p, reports, panes ? panes->banner() : "Tervane");
}

void plot_driver::picture_exports(pderec &, plotrec &record) {
    struct format {
        uint16_t size, pen;
        int32_t code;
    };
    const format formats[] = {
        {record.emf_size, record.emf_option, 4}, {record.eps_size, record.eps_option, 5},
        {record.png_size, record.png_option, 1}, {record.xpm_size, record.xpm_option, 3},
        {record.bmp_size, record.bmp_option, 0}, {record.ppm_size, record.ppm_option, 2},
    };
    // Nothing is named when no format is asked for; a size of 0 means the format is off.
    bool any = false;
    for (const format &f : formats)
        any = any || f.size != 0;
    if (!any) return;
    const bstring &name =
        exporter::print_file_name(record, "", false, 2, plot::state_of(record).plot_count);
    for (const format &f : formats) {
        if (f.size == 0) continue;
        // A picture written here (not by a window) tells of its failure: the older picture
        // stays and the run ends as failed.
        static const char *const extensions[] = {".bmp", ".png", ".ppm", ".xpm", ".emf", ".eps"};
        // The format's code is the index into the extensions, so table and array must change
        // together: EPS has code 5 and takes the sixth entry, ".eps".
        const std::string path = std::string(name.text ? name.text : "") + extensions[f.code];
        if (const char *failure = record.drawing.exportplot(name.text, f.code, f.size, f.pen)) {
            // Saved at once, because building the message strings may change errno.
            const int error = errno;
            exporter::tell_not_written(record, std::string(failure) + "\n" + path, path.c_str(),
                                       error);
            // One failed format does not keep the remaining ones from being written.
            continue;
        }
        // Some kinds write nothing here (EMF, a bitmap of a drawing without a window).
        std::error_code missing;
        // The overload with an error code returns false on a failed lookup instead of throwing.
        if (std::filesystem::exists(path, missing)) exporter::written(record, path.c_str());
    }
}

void plot_driver::stored_entry(pderec &p, plotrec &record) {
    bfilio *out = stream_of(p);
    if (!out) return;
    plotrecstate &state = plot::state_of(record);
    put_u16(*out, state.stored_number);
    put_u16(*out, record.record_index);
    put_u16(*out, record.mode);
    put_u16(*out, state.plot_count);
    bstring caption;
    // Works on a copy, so the mode suffix never gets into the record's own label. A record without
    // labels starts from an empty caption.
    caption.copy(record.labels.length >= 1 ? record.labels.data[1] : bstring());
    // "Flux" drawn for mode 2 is stored as "Flux #2".
    if (p.eigen && record.mode > 0) {
        char suffix[24];
        snprintf(suffix, sizeof suffix, " #%d", int32_t(record.mode));
        caption.assign_concat(caption.text ? caption.text : "", suffix);
    }
    put_counted(*out, caption.text);
    put_u16(*out, 0);
    record.drawing.writeplot(*out, state.stored_number);
}

void plot_driver::do_plot(pderec &p, plotrec &record, bool store, bool count) {
    traced trace("doplot::do_plot");
    // A request from outside to end the program waits until the picture or the export is
    // whole: the run ends at its next interrupt test after the plots.
    struct plotting_now {
        pderec &p;
        // A counter and not a flag, so overlapping plots each count; the destructor takes the step
        // back however do_plot is left, by an exception too.
        explicit plotting_now(pderec &problem) : p(problem) { p.plotting.fetch_add(1); }
        ~plotting_now() { p.plotting.fetch_sub(1); }
        plotting_now(const plotting_now &) = delete;
        plotting_now &operator=(const plotting_now &) = delete;
    } plotting(p);
    plot_panes &shown = panes ? *panes : no_panes;
    // The plot is evaluated for its own mode and at the run's time.
    if (p.data) {
        p.data->mode = record.mode;
        if (p.timedep) p.data->time = p.time;
    }
    plotrecstate &state = plot::state_of(record);
    plot_job job(p, record);
    job.store = store;
    job.count = count;
    job.publish = false;
    job.second = record.function_trees.count >= 2;
    // Raised before the drawing, so that the pane's frame and the names of the picture files carry
    // the number of this plot; the first one after 0 is number 1.
    if (count) {
        ++state.plot_count;
        if (state.pane) shown.set_frame(state.pane, state.plot_count);
    }
    // The plot mesh and the window it is drawn in.
    plotbase *base = p.plot_bases.at(record.mesh_index);
    // Kinds from lineout to flowplot cannot be drawn without a plot mesh record; the others may
    // have none and go on with a null base.
    if (!base && record.kind >= lineout && record.kind <= flowplot)
        Thrower::internal_error("BAD MESH NUMBER");
    job.base = base;
    if (base) {
        plotbasestate &bs = plot::state_of(*base);
        // Set before kind_work, which is handed this record through the job and may need the run
        // it belongs to.
        bs.pdedat = &p;
        job.on_surface = base->surface > 0;
        job.fit_windows = fit_windows;
    }
    // The value range the script fixes, if any.
    valuerange range;
    // Each end is evaluated only if the script gives it; an end not given keeps the default of
    // valuerange. Equal ends are an error only when both are given, reported at the upper one.
    if (record.range_low) range.low = range_value(p, record.range_low);
    if (record.range_high) range.high = range_value(p, record.range_high);
    if (record.range_low && record.range_high && range.low == range.high)
        Thrower::parse_error(record.range_high->where, "Zero Range Specified!");
    job.range = range;
    if (state.pane) {
        if (plotwindowrec *window = shown.window(state.pane)) {
            record.drawing.attach(window, shown.tasks());
            drawing::set_linewidth(record.penwidth);
        }
    }
    const plotstyle &style = style_for(p, record.kind);
    // Chosen before kind_work, since the picture is drawn in this style.
    record.drawing.set_style(&style);
    // Draw (or export) by the plot's kind, then swap in the picture and its exports.
    const int32_t kind = record.kind;
    plot::kind_work(job);
    if (graphic(kind)) {
        switch (job.outcome) {
        case plot_job::made_picture:
            // A history that is only printed has no picture to show: it gets no labels, is not
            // swapped in and writes no picture files.
            if (!(kind == historyplot && record.print_only)) {
                labels(p, record, kind != summaryplot && kind != modesummaryplot);
                // A 3D picture may be turned by the user.
                if ((kind == gridplot3 || kind == surfaceplot) && state.pane)
                    shown.set_rotatable(state.pane, true);
                // Comes after the labels, so the picture swapped in already has them; picture
                // files follow, and only for counted plots.
                record.drawing.swap();
                if (count) picture_exports(p, record);
            }
            break;
        // The three message panels are swapped in like a picture but write no picture files. With
        // store set they still reach the stored plots below.
        case plot_job::made_empty:
            panel_text(record.drawing, "EMPTY PLOT DOMAIN");
            break;
        case plot_job::made_error:
            panel_text(record.drawing, "ARITHMETIC ERROR");
            break;
        case plot_job::made_unimplemented:
            panel_text(record.drawing, "UNIMPLEMENTED PLOT FORM");
            break;
        default:
            break;
        }
    }
    // A drawn plot is stored in the run's stored plots; exports are not.
    if (kind >= cdfexport && kind <= vtklinexport) {
        // Exports take this branch even when store is set.
        p.test_interrupt();
    } else if (store) {
        stored_entry(p, record);
    } else {
        p.test_interrupt();
    }
}
