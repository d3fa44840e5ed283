/*
 * Turns the parsed FOR, HISTORY, export and REPORT phrases into records. The opening handler of a
 * phrase, such as fortime, histarg1 or startexport, makes a new record, and the handlers after it
 * add to the current one, so the opener must run first. A history gathers its functions and points
 * one by one, and packhist then sizes the curve stores from their counts. Export expressions are
 * queued with their captions as pending trees. Trees are moved out of the parser's values into the
 * records, and the location of the last symbol is left in v[0] for the enclosing rule.
 */
#include <cmath>
#include <cstring>
#include <strings.h>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "problem/pderec.h"
#include "script/domain/rdomain.h"
#include "script/parsevector.h"
#include "script/pdegrammar.h"
#include "script/plots/rdplot.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

// Histories, the FOR selectors that say when the plots of a time-dependent run are drawn, the
// export statements and the REPORT items of any output statement.

namespace {

// BY ... TO lists at most this many times: a step far below the range would otherwise fill
// the memory.
constexpr int32_t most_times = 1000000;
// A history keeps one curve per function and point (or mode).
constexpr int64_t most_history_curves = int64_t(1) << 20;

// Hands the tree over to the caller and clears the parser's value, so that the two do not both
// hold the node.
tree *take(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

const selectrec &settings(parse_pde &r) {
    return *rdplot::lists_of(r).settings;
}

// ---- plot times --------------------------------------------------------------------------

plottimerec &new_timerec(parse_pde &r) {
    // The record's index is kept in the working state so that nextime and bytime, which run as
    // separate parser actions, can find it again through current_times.
    plot_work &w = plot_work_of(r);
    plottimevector &times = *rdplot::lists_of(r).times;
    w.time_record = times.push();
    plottimerec &t = times[w.time_record];
    t.monitor = w.section == plot_section_monitors ? 1 : 0;
    t.cycle = 0;
    t.times.resize(0, 0);
    return t;
}

plottimerec &current_times(parse_pde &r, const textlocator &where) {
    plottimerec *t = rdplot::lists_of(r).times->at(plot_work_of(r).time_record);
    if (!t) Thrower::parse_error(where, "Undecipherable Input");
    return *t;
}

// Besides listing the time, keeps latest_time at the largest value seen. Adding 5 and then 3 when
// latest_time is 0 leaves it at 5.
void add_time(parse_pde &r, plottimerec &t, double time) {
    t.times.append(time);
    double &latest = *rdplot::lists_of(r).latest_time;
    if (time > latest) latest = time;
}

// FOR CYCLE = n, or FOR name = t with the time coordinate's name.
void fortime(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::fortime");
    plottimerec &t = new_timerec(r);
    const bstring empty;
    const bstring &name = v[1].entry ? v[1].entry->name : empty;
    const char *text = name.text ? name.text : "";
    // A cycle record keeps its number in cycle and lists no time, which is how nextime and bytime
    // recognise it: a cycle above zero makes them refuse further times.
    if (strcasecmp(text, "CYCLE") == 0) {
        t.cycle = rdplot::whole(rdexpr::constize(r, v[2]));
        v[0].where = v[2].where;
        return;
    }
    rdexpr::build_coords(r);
    const bstringvector &names = *rdexpr::fields_of(r).coord_names;
    // The list counts from 1, so data[4] is the fourth coordinate name, that of time.
    const char *time_name = names.length >= 4 && names.data[4].text ? names.data[4].text : "";
    if (strcasecmp(text, time_name) != 0) Thrower::parse_error(v[1].where, "Illegal name");
    add_time(r, t, rdexpr::constize(r, v[2]));
    v[0].where = v[2].where;
}

void fortimet(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::fortimet");
    plottimerec &t = new_timerec(r);
    add_time(r, t, rdexpr::constize(r, v[2]));
    v[0].where = v[2].where;
}

void nextime(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::nextime");
    plottimerec &t = current_times(r, v[1].where);
    if (t.cycle > 0) Thrower::parse_error(v[1].where, "Mixed Plot Time Forms");
    add_time(r, t, rdexpr::constize(r, v[1]));
    v[0].where = v[1].where;
}

// BY d TO e: from the last time on in steps of d while below e - d/10, then e itself. A step
// below zero lists only e.
void bytime(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::bytime");
    plottimerec &t = current_times(r, v[1].where);
    if (t.cycle > 0) Thrower::parse_error(v[4].where, "Mixed Plot Time Forms");
    // FOR CYCLE = 0 lists no time to count on from.
    if (t.times.length() < 1) Thrower::parse_error(v[1].where, "Mixed Plot Time Forms");
    const textlocator step_where = v[2].where;
    const textlocator end_where = v[4].where;
    const double step = rdexpr::constize(r, v[2]);
    if (step == 0) Thrower::parse_error(step_where, "ZERO time interval");
    const double end = rdexpr::constize(r, v[4]);
    const double start = t.times[t.times.length()];
    if (step > 0) {
        // Each time is computed from start, not from the one before, so rounding errors do not
        // pile up over many steps. From 0 BY 1 TO 3 lists 1 and 2 here, as 3 is not below 2.9, and
        // then 3 after the loop. TO 2.05 lists 1, skips 2 because the limit is 1.95, and ends with
        // 2.05.
        for (int32_t k = 1;; ++k) {
            const double time = start + k * step;
            // Written as a negated test so that a time that is not a number also ends the loop.
            if (!(time < end - 0.1 * step)) break;
            if (k > most_times) Thrower::parse_error(end_where, "Too many plot times");
            t.times.append(time);
        }
    }
    // The steps above stay below end and bypass latest_time; adding end through add_time covers
    // them as well.
    add_time(r, t, end);
    v[0].where = v[4].where;
}

// ---- histories ---------------------------------------------------------------------------

void starthists(parse_pde &r, parsevalue *) {
    traced trace("rdplot::starthists");
    // Must come before new_timerec, which reads the section to mark the record as a monitor one or
    // not.
    plot_work_of(r).section = plot_section_plots;
    // Any record already listed counts, monitor records too, since both kinds share one list.
    // Without one, a record is made with the end time as its single time.
    if (rdplot::lists_of(r).times->count > 0) return;
    plottimerec &t = new_timerec(r);
    t.times.append(*rdomain::time_of(r).end);
}

// Accepts a problem with at least one stage or a time-dependent one. Both history openers call it
// before they change a record.
void check_history(parse_pde &r, const textlocator &where) {
    const int32_t stages = *rdexpr::fields_of(r).stage_count;
    if (stages < 1 && !rdplot::time_dependent(r))
        Thrower::parse_error(where, "Problem is neither time dependent nor staged.");
}

// Opens a history: a new plot record and mesh record, with the first function's source text as the
// first label. The same text goes along with the function's tree to list_plot_arg.
void histarg1(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::histarg1");
    check_history(r, v[0].where);
    plotrec &rec = rdplot::new_plotrec(r, historyplot, v[0].where, 0);
    rdplot::new_meshrec(r, 0, v[0].where, 0);
    bstring text;
    rdplot::caption(v[1].where, v[2].where, text);
    rec.labels.append_string(text);
    rec.window_width = settings(r).history_window;
    const textlocator where = v[2].where;
    rdplot::list_plot_arg(r, take(v[2]), text);
    v[0].where = where;
}

void histarg2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::histarg2");
    check_history(r, v[1].where);
    bstring text;
    rdplot::caption(v[1].where, v[2].where, text);
    const textlocator where = v[2].where;
    rdplot::list_plot_arg(r, take(v[2]), text);
    v[0].where = where;
}

// A history point: its expression and the named point's number (0 for one written out).
void add_at(parse_pde &r, parsevalue &point) {
    plotrec &rec = rdplot::record_of(r, point.where);
    // The numbers and the trees are parallel lists: both must grow together, so that one index
    // names the same point in both.
    rec.at_numbers.append(point.integer);
    rec.at_points.push(take(point));
}

void histat(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::histat");
    add_at(r, v[2]);
    v[0].where = v[2].where;
}

void nextat1(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::nextat1");
    add_at(r, v[1]);
    v[0].where = v[1].where;
}

void nextat2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::nextat2");
    add_at(r, v[2]);
    v[0].where = v[2].where;
}

// WINDOW (a, b) shows the times from a to b; WINDOW = w the last w time units.
void histwindow(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::histwindow");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    // The symbol tells the two forms apart: after an equal sign the value is in v[3]; otherwise
    // v[2] already carries the pair as x and y.
    if (v[2].symbol == sym_equal) {
        rec.window_width = rdexpr::constize(r, v[3]);
        v[0].where = v[3].where;
        return;
    }
    rec.window_from = v[2].x;
    rec.window_to = v[2].y;
    v[0].where = v[2].where;
}

void histvs(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::histvs");
    plotrec &rec = rdplot::record_of(r, v[1].where);
    // A repeated VS replaces the earlier one, so the old tree is freed before the slot takes the
    // new one.
    trees::destroy_tree(rec.versus);
    rec.versus = take(v[2]);
    rdplot::caption(v[1].where, v[2].where, rec.versus_label);
    rec.has_versus = 1;
    v[0].where = v[2].where;
}

// The end of a HISTORY: its plot mesh, and the stores of its curves: per function, one per
// point (or per mode).
void packhist(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::packhist");
    plot_work &w = plot_work_of(r);
    plotrec &rec = rdplot::record_of(r, v[1].where);
    if (w.mesh) {
        plotbasevector &bases = *rdplot::lists_of(r).bases;
        w.mesh = bases.assign_plot_mesh();
        rec.mesh_index = static_cast<uint16_t>(w.mesh);
    }
    int64_t functions = rec.functions.count;
    int64_t points = rec.at_points.count;
    rec.mode_select = 0;
    // Modes take one of the two dimensions of the stores. With 4 modes, 1 function and 3 points
    // the stores are 4 by 3 and mode_select is 1; with 4 modes, 2 functions and no points they are
    // 2 by 4 and mode_select is 2. Several functions together with points would need a third
    // dimension, hence the error.
    if (const int32_t modes = rdplot::mode_count(r)) {
        if (points > 0) {
            if (functions != 1)
                Thrower::parse_error(rec.statement_location,
                                     "Plot is too complex.\nEither Modes, Functions and ATs "
                                     "must have one or zero selections.");
            functions = modes;
            rec.mode_select = 1;
        } else {
            points = modes;
            rec.mode_select = 2;
        }
    }
    // A history without points still needs one curve per function, so the second dimension is at
    // least 1.
    const int64_t per_function = points > 1 ? points : 1;
    // The counts are 64 bits wide so that the product is tested before anything is narrowed to 32
    // bits. 1024 functions with 1024 points give 1048576 curves and just pass.
    if (functions * per_function > most_history_curves)
        Thrower::parse_error(rec.statement_location, "Too many history curves");
    rec.history_values.ResizeAll(static_cast<int32_t>(functions),
                                 static_cast<int32_t>(per_function));
    rec.history_samples.ResizeAll(static_cast<int32_t>(functions),
                                  static_cast<int32_t>(per_function));
}

// ---- exports -----------------------------------------------------------------------------

enum class grid_setting : uint8_t { none, cdf, contour };

struct exporter_row {
    const char *keyword;
    int32_t kind;
    grid_setting grid;
    int8_t merge;              // -1 leaves the default
    uint8_t acumesh;           // the AcuMesh layout of the TecPlot export
    const char *cubic_warning; // the export cannot follow a cubic basis
};

const exporter_row exporters[] = {
    {"CDF", cdfexport, grid_setting::cdf, -1, 0, nullptr},
    {"TECPLOT", tecpexport, grid_setting::none, 1, 0,
     "Can't Generate TECPLOT Output from CUBIC basis"},
    {"ACUMESH", tecpexport, grid_setting::none, 1, 1,
     "Can't Generate AcuMesh Output from CUBIC basis"},
    {"VTK", vtkexport, grid_setting::none, 0, 0, "VTK format does not support CUBIC basis"},
    {"VTKLIN", vtklinexport, grid_setting::none, 0, 0, nullptr},
    {"TABLE", tblexport, grid_setting::contour, -1, 0, nullptr},
    {"TRANSFER", xferexport, grid_setting::contour, -1, 0, nullptr},
};

// Matches the keyword exactly, case included, and gives null when no row fits, also for an empty
// keyword.
const exporter_row *find_exporter(const parsevalue &keyword) {
    const char *text = keyword.string.text ? keyword.string.text : "";
    for (const exporter_row &row : exporters)
        if (std::strcmp(row.keyword, text) == 0) return &row;
    return nullptr;
}

int32_t sample_count(parse_pde &r, grid_setting grid) {
    switch (grid) {
    case grid_setting::cdf:
        return settings(r).cdfgrid;
    case grid_setting::contour:
        return settings(r).contourgrid;
    default:
        return 0;
    }
}

plotrec &start_export(parse_pde &r, const exporter_row &row, const textlocator &where) {
    // The warning comes before the record is made, and is passed over when no problem is attached
    // to the parser. VTKLIN has no warning text and goes straight on with a cubic basis, order 3.
    if (row.cubic_warning && settings(r).order == 3 && r.problem)
        r.problem->pause_quit(row.cubic_warning, true);
    plotrec &rec = rdplot::new_plotrec(r, row.kind, where, 0);
    rdplot::new_meshrec(r, sample_count(r, row.grid), where, 0);
    if (row.merge >= 0) rec.merge = static_cast<uint8_t>(row.merge);
    if (row.kind == tecpexport) rec.acumesh = row.acumesh;
    return rec;
}

void pend(parse_pde &r, parsevalue &expression, const bstring &text) {
    plot_work &w = plot_work_of(r);
    w.pending.push(take(expression));
    w.pending_labels.append_string(text);
}

void startexport(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startexport");
    const exporter_row *row = find_exporter(v[0]);
    if (!row) Thrower::parse_error(v[0].where, "Unrecognized plot control");
    plotrec &rec = start_export(r, *row, v[0].where);
    bstring text;
    rdplot::caption(v[1].where, v[2].where, text);
    rec.labels.append_string(text);
    pend(r, v[2], text);
    v[0].where = v[2].where;
}

// exporter(): only a transfer file can be written without expressions.
void startexport0(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::startexport0");
    const exporter_row *row = find_exporter(v[0]);
    if (!row || row->kind != xferexport)
        Thrower::parse_error(v[0].where, "Unrecognized plot control");
    start_export(r, *row, v[0].where);
    v[0].where = v[1].where;
}

void nextexport(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::nextexport");
    bstring text;
    rdplot::caption(v[1].where, v[2].where, text);
    pend(r, v[2], text);
    v[0].where = v[2].where;
}

// ---- reports -----------------------------------------------------------------------------

// Whether the text is one bracketed whole: its first "(" closes at its last character, as in
// "(a+b)" but not "(a)+(b)".
bool enclosed(const bstring &text) {
    if (text.length < 2 || text.text[0] != '(' || text.text[text.length - 1] != ')') return false;
    int32_t depth = 0;
    for (int32_t i = 0; i < text.length; ++i) {
        if (text.text[i] == '(') ++depth;
        // For (a+b) the depth falls back to 0 at the last index, 4, so the answer is true. For
        // (a)+(b) it does so at index 2, while the last index is 6, which gives false.
        if (text.text[i] == ')' && --depth == 0) return i == text.length - 1;
    }
    return false;
}

// One REPORT item: its caption (without outer brackets when asked) and its value, null for a
// text alone.
void repstr(plotrec &rec, bstring &text, tree *value, bool strip) {
    // A null value is pushed as well, so that values and labels keep the same indices.
    rec.report_values.push(value);
    if (strip && enclosed(text)) {
        // Positions in remove count from 1, so these two calls drop the last character and then
        // the first.
        text.remove(text.length, 1);
        text.remove(1, 1);
    }
    rec.report_labels.append("");
    rec.report_labels.data[rec.report_labels.length].move(text);
}

// The item without a text of its own: the caption is the expression's source text, stripped so
// that (a+b) is shown as a+b.
void plotreport0(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotreport0");
    plotrec &rec = rdplot::record_of(r, v[0].where);
    bstring text;
    rdplot::caption(v[0].where, v[1].where, text);
    repstr(rec, text, take(v[1]), true);
    v[0].where = v[1].where;
}

void plotreport(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::plotreport");
    plotrec &rec = rdplot::record_of(r, v[0].where);
    repstr(rec, v[3].string, take(v[1]), false);
    v[0].where = v[3].where;
}

void stringreport1(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::stringreport1");
    plotrec &rec = rdplot::record_of(r, v[0].where);
    repstr(rec, v[1].string, nullptr, false);
    v[0].where = v[1].where;
}

void stringreport2(parse_pde &r, parsevalue *v) {
    traced trace("rdplot::stringreport2");
    plotrec &rec = rdplot::record_of(r, v[0].where);
    repstr(rec, v[2].string, nullptr, false);
    v[0].where = v[3].where;
}

} // namespace

// The handlers are local to this file and are reached through this table, which pairs the
// grammar's action numbers with functions; a new handler needs a row here.
const pde_handlerrec rdplot_history_handlers[] = {
    {act_rdplot_fortime, fortime},
    {act_rdplot_fortimet, fortimet},
    {act_rdplot_nextime, nextime},
    {act_rdplot_bytime, bytime},
    {act_rdplot_starthists, starthists},
    {act_rdplot_histarg1, histarg1},
    {act_rdplot_histarg2, histarg2},
    {act_rdplot_histat, histat},
    {act_rdplot_nextat1, nextat1},
    {act_rdplot_nextat2, nextat2},
    {act_rdplot_histwindow, histwindow},
    {act_rdplot_histvs, histvs},
    {act_rdplot_packhist, packhist},
    {act_rdplot_startexport, startexport},
    {act_rdplot_startexport0, startexport0},
    {act_rdplot_nextexport, nextexport},
    {act_rdplot_plotreport0, plotreport0},
    {act_rdplot_plotreport, plotreport},
    {act_rdplot_stringreport1, stringreport1},
    {act_rdplot_stringreport2, stringreport2},
};
const int32_t rdplot_history_handler_count =
    sizeof(rdplot_history_handlers) / sizeof(rdplot_history_handlers[0]);
