// The histories (recording, compression, the history plot), the SUMMARY page, the page
// labels, the status line and the curve integral of the plot driver.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "baselib/containers/dvector2.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/element.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/tree.h"
#include "graphics/plotstyle.h"
#include "graphics/textwidth.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/elevation.h"
#include "plots/exporter/exporter.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportnumbers.h"
#include "plots/exporter/exportvalue.h"
#include "plots/records/plotdriver.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/valuerange.h"
#include "problem/pderec.h"

namespace {

// The tree of expression k for a cell of the region; the record's own expression when the
// analysis built none.
tree *expression_tree(const plotrec &record, int32_t k, int32_t region) {
    if (k <= record.function_trees.count) {
        const treevector &trees = record.function_trees[k];
        // Region 0, which callers without a cell pass, and a region that has no tree of its own
        // both fall back to the first region's tree.
        if (region >= 1 && region <= trees.count && trees[region]) return trees[region];
        if (trees.count >= 1 && trees[1]) return trees[1];
    }
    return k <= record.functions.count ? record.functions[k] : nullptr;
}

const char *function_label(const plotrec &record, int32_t k) {
    return k <= record.function_labels.length && record.function_labels.data[k].text
               ? record.function_labels.data[k].text
               : "";
}

// Where AT point k of a history lies. The recorder and the plot both take a named point's node
// from the record's point table (the mesh node the analysis found for it), so that the curve
// and its label name the same place; a point written out, or one whose node is not a live
// node of the mesh, is the value of its expression.
dpoint3 at_position(pderec &p, plotrec &record, evaluator &ev, int32_t k) {
    const compmesh *mesh = p.mesh.get();
    const int32_t node = k <= record.at_numbers.length() ? record.at_numbers[k] : 0;
    if (mesh && node >= 1 && node <= mesh->NODES && mesh->node_live(node)) return mesh->POS[node];
    // A point with neither a live node nor an expression keeps this initial value.
    dpoint3 point{};
    if (k <= record.at_points.count && record.at_points[k])
        ev.eval_point(point, record.at_points[k], std::clamp(p.dimension, 1, 3));
    return point;
}

// Takes the calling thread's first evaluator and binds it to the problem anew on each call, so the
// callers rely on nothing that an earlier use of it left behind. The thread must have its trvnTLS
// set up. Without a mesh the evaluator is bound to the problem only, with no element or locator.
evaluator &bound_evaluator(pderec &p) {
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    ev.bind_problem(&p);
    if (p.mesh) ev.setup(tls->elements[0], tls->locators[0], *p.mesh);
    return ev;
}

// The curve table must already have its shape: a value for a curve outside it is dropped, and the
// table is not grown here.
void append_value(dvector3 &curves, int32_t j, int32_t k, double value) {
    if (j > curves.count() || k > curves[j].count()) return;
    curves[j][k].append(value);
}

} // namespace

namespace doplot {

// ---- recording -----------------------------------------------------------------------------

void history_point(pderec &p, double time) {
    traced trace("doplot::history_point");
    // With no history records the time is not recorded either, so history_times grows only when
    // there are curves to go with it.
    if (p.histories.length() == 0) return;
    MutexLock lock(&p.plot_mutex, "history_point");
    p.history_times.append(time);
    if (p.data && p.timedep) p.data->time = time;
    evaluator &ev = bound_evaluator(p);
    // Curves by mode are computed by switching the problem data's current mode, so the mode found
    // here is put back after the loop.
    const int32_t saved_mode = p.data ? p.data->mode : 0;
    const int32_t modes = p.eigen ? p.select.modes : 0;
    for (int32_t h = 1; h <= p.histories.length(); ++h) {
        plotrec *record = p.plot_records.at(p.histories[h]);
        if (!record) continue;
        dvector3 &curves = record->history_values;
        // mode_select decides what the two curve indices mean. With 1, the first index is the mode
        // and the second the AT point, and only expression 1 is evaluated. With 2, the first is
        // the expression and the second the mode. Otherwise, the first is the expression and the
        // second the AT point, or 1 without points.
        const int32_t layout = record->mode_select;
        if (record->at_points.count > 0 && p.mesh) {
            compmesh &mesh = *p.mesh;
            trvnTLS *tls = trvnTLS::current();
            locator &at = tls->locators[0];
            finder::build_finder(mesh.finder, mesh, 0);
            const int32_t n = layout == 1 ? modes : record->functions.count;
            for (int32_t k = 1; k <= record->at_points.count; ++k) {
                const dpoint3 where = at_position(p, *record, ev, k);
                at.global = where;
                int32_t cell = finder::find_cell(mesh.finder, at, 0.01);
                // A negative answer still names a cell by its absolute number; only 0 means no
                // cell, and then the value stays 0.
                if (cell < 0) cell = -cell;
                for (int32_t j = 1; j <= n; ++j) {
                    if (layout == 1 && p.data) p.data->mode = j;
                    double value = 0;
                    if (cell > 0) {
                        if (layout == 1) {
                            at.global = where;
                            finder::find_cell(mesh.finder, at, 0.01);
                        }
                        tree *t = expression_tree(*record, layout == 1 ? 1 : j, mesh.CELLREG[cell]);
                        if (t)
                            value = exporter::export_value(ev, t, "HISTORY: EXCEPTION EVALUATING");
                    }
                    // The append happens even when there is no cell or no tree, with the value 0,
                    // so that the curve keeps one entry for each recorded time.
                    append_value(curves, j, k, value);
                }
            }
        } else {
            // There is no cell to choose a tree by here, so region 0 is passed and expression_tree
            // falls back to the first region's tree or the record's own expression.
            const int32_t m = layout == 2 ? modes : 1;
            for (int32_t j = 1; j <= record->functions.count; ++j)
                for (int32_t i = 1; i <= m; ++i) {
                    if (layout == 2 && p.data) p.data->mode = i;
                    tree *t = expression_tree(*record, j, 0);
                    const double value =
                        t ? exporter::export_value(ev, t, "HISTORY: EXCEPTION EVALUATING") : 0;
                    append_value(curves, j, i, value);
                }
        }
        // The versus quantity is evaluated once per recorded time, whatever the number of curves.
        // time_plot picks its window by time and then reads these values by the same index.
        if (record->has_versus && record->versus) {
            const double value =
                exporter::export_value(ev, record->versus, "HISTORY: EXCEPTION EVALUATING");
            plot::state_of(*record).vs_values.append(value);
        }
    }
    if (p.data) p.data->mode = saved_mode;
    // A limit of 0 or less turns compression off. With a limit of 100 the thinning starts when
    // point 101 is recorded. compress_history takes no lock itself and runs here under the plot
    // mutex already held.
    const int32_t limit = p.select.history_limit;
    if (limit > 0 && limit < p.history_times.length()) compress_history(p);
}

namespace {

// Replaces v[from..to] (a run of the old vector) in the output by its smallest and largest
// value, or copies a run of one or two.
void thin_run(const dvector &v, int32_t j, int32_t k, dvector &out) {
    // j and k are the first and last 1-based indices of the run. The smallest value goes out first
    // wherever it stood: 5, 9, 2 becomes 2, 9. A run of three or more thus yields two entries, the
    // number compress_history writes for its times.
    if (k - j + 1 >= 3) {
        double low = v[j], high = v[j];
        for (int32_t i = j + 1; i <= k; ++i) {
            low = std::min(low, v[i]);
            high = std::max(high, v[i]);
        }
        out.append(low);
        out.append(high);
    } else {
        for (int32_t i = j; i <= k; ++i)
            out.append(v[i]);
    }
}

// Runs that reach past the end of this vector are left out, so a curve shorter than the times is
// not read beyond its end. An empty vector stays empty.
void thin(dvector &v, const std::vector<std::pair<int32_t, int32_t>> &runs) {
    if (v.length() == 0) return;
    dvector out;
    out.create(0, v.length());
    for (const auto &[j, k] : runs)
        if (k <= v.length()) thin_run(v, j, k, out);
    v.assign(out);
}

} // namespace

void compress_history(pderec &p) {
    traced trace("doplot::compress_history");
    dvector &t = p.history_times;
    const int32_t n = t.length();
    // Only a run of three or more points gets shorter, so fewer than three points leave nothing to
    // gain.
    if (n < 3) return;
    // A limit below 6 would make the divisor zero or negative.
    const int32_t limit = std::max(p.select.history_limit, 6);
    // Each run but the last spans at least this width. A limit of 100 gives 100 / 3 - 1 = 32
    // widths, so at most 33 runs of two entries each, 66 in all. At the smallest limit, 6, the
    // width is the whole time span.
    const double width = (t[n] - t[1]) / double(limit / 3 - 1);
    std::vector<std::pair<int32_t, int32_t>> runs;
    int32_t j = 1;
    while (j <= n) {
        // A last point left over by the run before it forms a run of its own and is copied
        // unchanged.
        if (j == n) {
            runs.emplace_back(j, j);
            break;
        }
        // The run takes the first time that is a bin width away (or the last time) as well.
        int32_t k = j + 1;
        // With times 0, 1, 2, 3, 4, 5 and a width of 2, the first run is points 1 to 3, since time
        // 2 is a full width from time 0, and the second is points 4 to 6. A run has at least two
        // points here, so the outer loop advances even when times repeat.
        while (k < n && t[k] - t[j] < width)
            ++k;
        runs.emplace_back(j, k);
        j = k + 1;
    }
    dvector times;
    times.create(0, n);
    for (const auto &[a, b] : runs) {
        if (b - a + 1 >= 3) {
            // The low and the high value need two separate times inside the run: one from 10 to 14
            // gets 11 and 13. The times keep their order, but the first and last recorded times
            // move inward when their runs are thinned.
            times.append(t[a] + 0.25 * (t[b] - t[a]));
            times.append(t[a] + 0.75 * (t[b] - t[a]));
        } else {
            for (int32_t i = a; i <= b; ++i)
                times.append(t[i]);
        }
    }
    // The runs hold indices and not times, so the times can be replaced before the curves are
    // thinned.
    t.assign(times);
    // The same runs are applied to the curves and the versus values as to the times, so that an
    // index goes on meaning the same point in all of them.
    for (int32_t h = 1; h <= p.histories.length(); ++h) {
        plotrec *record = p.plot_records.at(p.histories[h]);
        if (!record) continue;
        dvector3 &curves = record->history_values;
        for (int32_t a = 1; a <= curves.count(); ++a)
            for (int32_t b = 1; b <= curves[a].count(); ++b)
                thin(curves[a][b], runs);
        if (record->has_versus) thin(plot::state_of(*record).vs_values, runs);
    }
}

void delete_history(pderec &p) {
    traced trace("doplot::delete_history");
    const int32_t n = p.history_times.length();
    if (n < 1) return;
    p.history_times.resize(n - 1, -1);
    for (int32_t h = 1; h <= p.histories.length(); ++h) {
        plotrec *record = p.plot_records.at(p.histories[h]);
        if (!record) continue;
        dvector3 &curves = record->history_values;
        for (int32_t a = 1; a <= curves.count(); ++a)
            for (int32_t b = 1; b <= curves[a].count(); ++b) {
                dvector &v = curves[a][b];
                // A curve without values stays empty; its length must not go below zero.
                if (v.length() > 0) v.resize(v.length() - 1, -1);
            }
    }
}

double curve_integral(const dvector &x, const dvector &y) {
    // Only the points that both vectors have are used. The x values need not increase: a step
    // backwards counts with a negative width.
    const int32_t n = std::min(x.length(), y.length());
    double sum = 0;
    int32_t i = 1;
    while (i + 2 <= n) {
        const double h1 = x[i + 1] - x[i], h2 = x[i + 2] - x[i + 1], H = h1 + h2;
        // A repeated x, or a third x equal to the first, would put a zero under one of the
        // divisions below. Two trapezoids need no division and take over for this pair of
        // intervals.
        if (h1 == 0 || h2 == 0 || H == 0) {
            sum += h1 * (y[i] + y[i + 1]) / 2 + h2 * (y[i + 1] + y[i + 2]) / 2;
        } else {
            // s is the slope over the first interval and c the second divided difference, so the
            // parabola is y[i] + s * t + c * t * (t - h1) with t measured from x[i]. For x = 0, 1,
            // 2 and y = 0, 1, 4, s = 1 and c = 1, and the sum is 0 + 0 + 8 / 3, the exact integral
            // of x squared.
            const double s = (y[i + 1] - y[i]) / h1;
            const double c = ((y[i + 2] - y[i]) / H - s) / h2;
            sum += y[i] * H + (s - h1 * c) * H * H / 2 + c * H * H * H / 3;
        }
        i += 2;
    }
    // An even number of points leaves one interval over. With four points the parabola covers
    // points 1 to 3 and this trapezoid points 3 to 4; with two points it is the whole integral.
    if (i + 1 == n) sum += (x[i + 1] - x[i]) * (y[i] + y[i + 1]) / 2;
    return sum;
}

// ---- the history plot ------------------------------------------------------------------------

void time_plot(plotrec &record, pderec &p, valuerange &range) {
    traced trace("doplot::time_plot");
    plotrecstate &state = plot::state_of(record);
    const bool versus = record.has_versus != 0;
    const dvector &abscissa_all = versus ? state.vs_values : p.history_times;
    const dvector &times = p.history_times;
    // The window is chosen by time even when the abscissa is another quantity, so only points that
    // have both a time and an abscissa count.
    const int32_t n = std::min(abscissa_all.length(), times.length());
    int32_t first = 1;
    // A window width takes precedence over a from-to window and reaches back from the problem's
    // present time: at time 20 with width 5, the points from time 15 on are kept. Only the from-to
    // window also cuts off points at the late end.
    if (record.window_width > 0) {
        while (first <= n && times[first] < p.time - record.window_width)
            ++first;
    } else if (record.window_to > record.window_from) {
        while (first <= n && times[first] < record.window_from)
            ++first;
    }
    int32_t last = n;
    if (record.window_width <= 0 && record.window_to > record.window_from)
        while (last >= first && times[last] > record.window_to)
            --last;
    const int32_t count = last - first + 1;
    // One point makes no curve: neither a picture nor a print file is made.
    if (count < 2) return;
    dvector x;
    x.create(count, count);
    for (int32_t i = 1; i <= count; ++i)
        x[i] = abscissa_all[first + i - 1];
    // A staged steady run records a point per stage, at the stage's number.
    const char *time_label = p.coordinate_name(4) ? p.coordinate_name(4) : "Time";
    if (!p.timedep && p.stage_count > 1) time_label = "Stage";
    const char *x_label =
        versus ? (record.versus_label.text ? record.versus_label.text : "") : time_label;
    if (record.print_only && !record.print) return;
    dvector3 &curves = record.history_values;
    const int32_t outer = curves.count();
    // The first group's size stands for all of them, so each first index must hold the same number
    // of curves.
    const int32_t inner = outer >= 1 ? curves[1].count() : 0;
    const int32_t total = outer * inner;
    // The AT positions are gathered afresh for each drawing. The letters on the mesh inset and the
    // headings of the print file both use them, by the number of the point.
    state.at_coords.resize(0, -1);
    drawing &picture = record.drawing;
    const plotstyle &style = picture.look();
    if (!record.print_only) {
        picture.select_list(drawing::label_list);
        picture.set_font(style.font, style.textsize[0], 0, 0);
        if (p.mesh) plot_mesh_inset(picture, *p.mesh, record, p);
        picture.set_textcenter(0.5, 0.5);
    }
    evaluator &ev = bound_evaluator(p);
    for (int32_t i = 1; i <= record.at_points.count; ++i) {
        const dpoint3 where = at_position(p, record, ev, i);
        state.at_coords.append(where);
        // A print-only record still needs the coordinates for its DATA headings, so they are
        // appended before this test.
        if (record.print_only) continue;
        picture.set_contour_color(i, std::max(total, 1));
        const char text[2] = {drawing::label_char(i), 0};
        if (p.dimension == 3)
            picture.text3_at(where, text);
        else
            picture.text_at_point(dpoint{where.x, where.y}, text);
    }
    export_file file;
    FILE *out = nullptr;
    if (record.print) {
        out = exporter::get_print_file(record, 1, state.plot_count, file);
        if (out) exporter::print_header(record, out, 0);
    }
    // Without a format the file gets the abscissa block and then one block per curve, written as
    // the loop reaches it. With a format each line holds one point of all curves, so the writing
    // waits until all of them are gathered.
    const bool formatted = record.has_format != 0;
    auto print_values = [&](const dvector &v) { exporter::put_numbers(out, v); };
    if (out && !formatted) {
        fprintf(out, "\n %s  %d\n", x_label, count);
        print_values(x);
    }
    dvector3 visible;
    visible.ResizeAll(outer, inner);
    // The range starts inverted, so the first value compared replaces both ends.
    double low = 1e300, high = -1e300;
    state.integrals.ResizeAll(outer, inner);
    for (int32_t a = 1; a <= outer; ++a)
        for (int32_t m = 1; m <= inner; ++m) {
            const dvector &all = curves[a][m];
            dvector v;
            v.create(count, count);
            // Copies the points in the window. Where the curve is shorter than the times, the
            // missing entries are filled with 0, and these zeros enter the range and the integral
            // as well.
            for (int32_t i = 1; i <= count; ++i)
                v[i] = first + i - 1 <= all.length() ? all[first + i - 1] : 0;
            for (int32_t i = 1; i <= count; ++i) {
                low = std::min(low, v[i]);
                high = std::max(high, v[i]);
            }
            double integral = 0;
            if (record.integrate) {
                integral = curve_integral(x, v);
                state.integrals[a][m] = integral;
            }
            if (out && !formatted) {
                const char *title = record.labels.length >= 1 && record.labels.data[1].text
                                        ? record.labels.data[1].text
                                        : "";
                // In this layout the first index is the mode, and all curves come from expression
                // 1, so they share its label.
                const int32_t e = record.mode_select == 1 ? 1 : a;
                // With AT points the second index is the number of the point, which picks its
                // coordinates for the heading.
                if (record.at_points.count > 0 && m <= state.at_coords.length()) {
                    const dpoint3 &pt = state.at_coords[m];
                    fprintf(out, "\n DATA { %s : %s AT (%g", exporter::comment_text(title).c_str(),
                            exporter::comment_text(function_label(record, e)).c_str(), pt.x);
                    if (p.dimension >= 2) fprintf(out, ",%g", pt.y);
                    if (p.dimension >= 3) fprintf(out, ",%g", pt.z);
                    fprintf(out, ") }\n");
                } else {
                    fprintf(out, "\n DATA { %s : %s }\n", exporter::comment_text(title).c_str(),
                            exporter::comment_text(function_label(record, e)).c_str());
                }
                if (record.integrate) fprintf(out, "{ Integral=%14.10e }\n", integral);
                print_values(v);
            }
            visible[a][m].assign(v);
        }
    // The second index runs fastest along a line: two expressions at three points give the three
    // values of expression 1, then those of expression 2. Curve (a, m) stands in column (a - 1) *
    // inner + m.
    if (out && formatted) {
        dvector row;
        row.create(total, total);
        for (int32_t i = 1; i <= count; ++i) {
            int32_t c = 0;
            for (int32_t a = 1; a <= outer; ++a)
                for (int32_t m = 1; m <= inner; ++m)
                    row[++c] = visible[a][m][i];
            exporter::print_point(record, out, dpoint{x[i], 0}, dpoint3{x[i], 0, 0}, x[i], x[i],
                                  row, record.format, record.format_locator, false);
        }
    }
    // The file is finished before the print-only return just below, which skips the drawing alone.
    if (out) exporter::end_print_file(record, file, "Can't write History File");
    if (record.print_only) return;
    const int32_t s = style.textsize[0] > 0 ? style.textsize[0] : 40;
    picture.select_list(drawing::label_list);
    // The window is s units high, so that one text row is one unit. With s = 40 the heading stands
    // at 38, the first expression at 36 and the next at 35.
    picture.set_window_xy(0, 0, 20, s, false);
    picture.set_textcenter(0, 0);
    picture.text_at(1, s - 2, "HISTORY");
    const int32_t expressions = record.functions.count;
    for (int32_t l = 1; l <= expressions; ++l) {
        picture.set_contour_color(l, std::max(expressions, 1));
        char line[128];
        if (expressions == 1)
            snprintf(line, sizeof line, "%s", function_label(record, l));
        else
            snprintf(line, sizeof line, "%c: %s", drawing::digit_char(l),
                     function_label(record, l));
        picture.text_at(1, s - 4 - (l - 1), line);
    }
    const int32_t modes = p.eigen ? p.select.modes : 0;
    // Curves by mode are told apart by numbers when the mode is the first index and by letters
    // when it is the second: three modes read "Modes 1-3" or "Modes a-c". The line stands just
    // below the last expression.
    if (modes > 1 && record.mode_select != 0) {
        char line[32];
        if (record.mode_select == 1)
            snprintf(line, sizeof line, "Modes 1-%d", modes);
        else
            snprintf(line, sizeof line, "Modes a-%c", char('a' + modes - 1));
        picture.text_at(1, s - 4 - expressions, line);
    }
    // The whole abscissa is searched for its ends, because a versus quantity can rise and fall
    // along the curve.
    rangeinfo window;
    window.xmin = x[1];
    window.xmax = x[1];
    for (int32_t i = 2; i <= count; ++i) {
        window.xmin = std::min(window.xmin, x[i]);
        window.xmax = std::max(window.xmax, x[i]);
    }
    window.ymin = range.low;
    window.ymax = range.high;
    // A fixed range is kept as given unless it is inverted. Any other range is widened to take in
    // the data and is not narrowed, so limits wider than the data stay.
    if (!record.fixed_range || window.ymin > window.ymax) {
        window.ymin = std::min(window.ymin, low);
        window.ymax = std::max(window.ymax, high);
    }
    // A constant curve would give a window of no height. At the value 50 the pad is 0.05 and the
    // window runs from 49.95 to 50.05; at 0 the least pad of 1e-6 applies.
    if (window.ymax <= window.ymin) {
        const double pad = std::max(1e-6, std::fabs(window.ymin) * 1e-3);
        window.ymin -= pad;
        window.ymax += pad;
    }
    picture.select_list(drawing::grid_list);
    // Two expressions at three points give digit 1 and letter 2, one expression at three points
    // gives 0 and 1, and two expressions at one point give 1 and 0. A single curve gets 0 for
    // both.
    int32_t digit = 0, letter = 0;
    if (total > 1) {
        digit = outer > 1 ? 1 : 0;
        letter = inner == 1 ? 0 : (outer > 1 ? 2 : 1);
    }
    for (int32_t a = 1; a <= outer; ++a) {
        const dvector2 &group = visible[a];
        // Only the first group is drawn with the window and the axis label, so it must come before
        // the groups that are added to its plot. Those pass (a - 1) * inner, the number of curves
        // drawn before them.
        if (a == 1)
            plot::line_plot(record, window, x, group, x_label, digit, letter, total);
        else
            plot::add_line_plot(record, x, group, drawing::digit_char(a), digit, letter,
                                (a - 1) * inner, total);
    }
}

// ---- the array plot ----------------------------------------------------------------------------

void array_plot(plotrec &record, pderec &p, valuerange &range) {
    traced trace("doplot::array_plot");
    plotrecstate &state = plot::state_of(record);
    evaluator &ev = bound_evaluator(p);
    plotbase *base = p.plot_bases.at(record.mesh_index);
    dvector x;
    tree *x_expression = base ? base->vs_exprs[0] : nullptr;
    const char *x_label = "index";
    // Without a base expression x stays empty until the first array has been evaluated, and is
    // then filled with 1, 2, 3 and so on to that array's length.
    if (x_expression) {
        if (ev.eval_array(x, x_expression) != 3)
            Thrower::parse_error(x_expression->where, "Illegal Plot Base.");
        if (base->vs_captions[0].text) x_label = base->vs_captions[0].text;
    }
    drawing &picture = record.drawing;
    const plotstyle &style = picture.look();
    picture.select_list(drawing::label_list);
    picture.set_font(style.font, style.textsize[0], 0, 0);
    export_file file;
    FILE *out =
        record.print ? exporter::get_print_file(record, 1, state.plot_count, file) : nullptr;
    if (out) exporter::print_header(record, out, 0);
    const bool formatted = record.has_format != 0;
    auto print_values = [&](const dvector &v) { exporter::put_numbers(out, v); };
    if (out && !formatted && x_expression) {
        fprintf(out, "\n %s  %d\n", x_label, x.length());
        print_values(x);
    }
    const int32_t count = record.functions.count;
    state.contour_data.ResizeAll(count, 0);
    state.integral_values.resize(count, count);
    double low = 1e300, high = -1e300;
    for (int32_t i = 1; i <= count; ++i) {
        tree *t = expression_tree(record, i, 0);
        dvector &v = state.contour_data[i];
        // When the expression has no tree the error points at the statement, since there is no
        // place in an expression to point at.
        if (!t || ev.eval_array(v, t) != 3)
            Thrower::parse_error(t ? t->where : record.statement_location, "Illegal Plot Data");
        // All arrays must be as long as x, because the integral, the formatted lines and the
        // drawing pair their entries by index.
        if (x_expression && v.length() != x.length()) {
            char text[80];
            snprintf(text, sizeof text, "ARRAYS are different length (%d : %d)", v.length(),
                     x.length());
            Thrower::parse_error(record.statement_location, text);
        }
        if (!x_expression) {
            // The first array fixes the length of the index, and the later ones must match it.
            if (i == 1) {
                x.create(v.length(), v.length());
                for (int32_t k = 1; k <= v.length(); ++k)
                    x[k] = k;
                if (out && !formatted) {
                    fprintf(out, "\n index  %d\n", x.length());
                    print_values(x);
                }
            } else if (v.length() != x.length()) {
                char text[80];
                snprintf(text, sizeof text, "ARRAYS are different length (%d : %d)", v.length(),
                         x.length());
                Thrower::parse_error(record.statement_location, text);
            }
        }
        for (int32_t k = 1; k <= v.length(); ++k) {
            low = std::min(low, v[k]);
            high = std::max(high, v[k]);
        }
        // Over the index the points stand 1 apart. The result goes into integral_values, which
        // plot_labels prints on the bottom line.
        if (record.integrate) state.integral_values[i] = curve_integral(x, v);
        if (out && !formatted) {
            const char *title = record.labels.length >= 1 && record.labels.data[1].text
                                    ? record.labels.data[1].text
                                    : "";
            fprintf(out, "\n DATA { %s : %s }\n", exporter::comment_text(title).c_str(),
                    exporter::comment_text(function_label(record, i)).c_str());
            if (record.integrate) fprintf(out, "{ Integral=%14.10e }\n", state.integral_values[i]);
            print_values(v);
        }
    }
    // Each line takes one entry from every array, so the formatted output has to wait until all
    // arrays are evaluated.
    if (out && formatted) {
        dvector row;
        row.create(count, count);
        for (int32_t k = 1; k <= x.length(); ++k) {
            for (int32_t i = 1; i <= count; ++i)
                row[i] = state.contour_data[i][k];
            exporter::print_point(record, out, dpoint{x[k], 0}, dpoint3{x[k], 0, 0}, x[k], x[k],
                                  row, record.format, record.format_locator, false);
        }
    }
    if (out) exporter::end_print_file(record, file, "Can't write Array File");
    // Empty arrays still leave a finished print file but no drawing; the window below reads x[1]
    // and needs at least one point.
    if (x.length() < 1) return;
    const int32_t s = style.textsize[0] > 0 ? style.textsize[0] : 40;
    picture.select_list(drawing::label_list);
    picture.set_window_xy(0, 0, 20, s, false);
    picture.set_textcenter(0, 0);
    picture.text_at(1, s - 2, "ARRAY");
    for (int32_t i = 1; i <= count; ++i) {
        picture.set_contour_color(i, count);
        char line[128];
        snprintf(line, sizeof line, "%c: %s", drawing::digit_char(i), function_label(record, i));
        picture.text_at(1, s - 4 - (i - 1), line);
    }
    rangeinfo window;
    window.xmin = window.xmax = x[1];
    for (int32_t k = 2; k <= x.length(); ++k) {
        window.xmin = std::min(window.xmin, x[k]);
        window.xmax = std::max(window.xmax, x[k]);
    }
    window.ymin = range.low;
    window.ymax = range.high;
    if (!record.fixed_range || window.ymin > window.ymax) {
        window.ymin = std::min(window.ymin, low);
        window.ymax = std::max(window.ymax, high);
    }
    if (window.ymax <= window.ymin) {
        const double pad = std::max(1e-6, std::fabs(window.ymin) * 1e-3);
        window.ymin -= pad;
        window.ymax += pad;
    }
    // A single point or a constant abscissa would give no width: an array of one value against its
    // index gets the window from 1 to 2.
    if (window.xmax <= window.xmin) window.xmax = window.xmin + 1;
    picture.select_list(drawing::grid_list);
    plot::line_plot(record, window, x, state.contour_data, x_label, count > 1 ? 1 : 0, 0, count);
}

// ---- the summary page -------------------------------------------------------------------------

void summary_plot(plotrec &record, pderec &p) {
    traced trace("doplot::summary_plot");
    plotrecstate &state = plot::state_of(record);
    evaluator &ev = bound_evaluator(p);
    export_file file;
    FILE *out =
        record.print ? exporter::get_print_file(record, 1, state.plot_count, file) : nullptr;
    if (out) exporter::print_header(record, out, 0);
    drawing &picture = record.drawing;
    const plotstyle &style = picture.look();
    picture.select_list(drawing::grid_list);
    picture.set_textcolor(uint8_t(style.text_color));
    int32_t s = style.textsize[0] > 0 ? style.textsize[0] : 40;
    const char *title = record.labels.length >= 1 ? record.labels.data[1].text : nullptr;
    const bool titled = title && *title;
    // Rows set aside when the lines are counted against the page: two more when there is a title
    // above them.
    const int32_t r = titled ? 5 : 3;
    const int32_t n = record.report_labels.length;
    int32_t rows = n;
    const double page = 0.95 - 0.097;
    // At s = 40 without a title, int(40 * 0.853 - 3) = 31 lines fit in one column. Only a longer
    // list changes the type size or is planned for two columns.
    if (int32_t(s * page - r) < n) {
        int32_t widest = 0;
        for (int32_t i = 1; i <= n; ++i) {
            const char *label = record.report_labels.data[i].text;
            widest = std::max(widest, label ? int32_t(strlen(label)) : 0);
        }
        const int32_t half = n / 2;
        // Long labels would run into a second column. At s = 40 with 40 lines, a label of 54
        // characters or more keeps one column and raises s to int(43 / 0.853) = 50, which is
        // smaller type. With shorter labels half the rows are counted and s stays 40.
        rows = 4 * std::max(s, half) < 3 * widest ? n : half;
        s = std::max(s, int32_t((r + rows) / page));
    }
    picture.set_font(style.font, s, 0, 0);
    picture.set_textcenter(0, 0);
    picture.set_window_xy(0, 0, s, s, false);
    double y = s * 0.95 - 2;
    if (titled) {
        picture.text_at(1, y, title);
        if (out) fprintf(out, " %s\n", title);
        y -= 2;
    }
    // A second column starts at this height too, below the title.
    const double top = y;
    double x = 1;
    for (int32_t i = 1; i <= n; ++i) {
        const char *label = record.report_labels.data[i].text;
        std::string line = label ? label : "";
        // The analysed tree comes first, then the record's own value expression. A label with
        // neither is shown as plain text.
        tree *t = i <= record.report_trees.count && record.report_trees[i]
                      ? record.report_trees[i]
                      : (i <= record.report_values.count ? record.report_values[i] : nullptr);
        if (t) {
            char value[48];
            snprintf(value, sizeof value, "= %.8g",
                     exporter::export_value(ev, t, "SUMMARY: EXCEPTION EVALUATING"));
            line += value;
        }
        picture.text_at(x, y, line.c_str());
        if (out) fprintf(out, " %s\n", line.c_str());
        y -= 1;
        // Below the bottom margin the list goes on half a page to the right: at s = 40 the next
        // column starts at x = 21.
        if (y < 0.097 * s) {
            x += s / 2.0;
            y = top;
        }
    }
    if (out) exporter::end_print_file(record, file, "Can't write Summary File");
}

// ---- labels and status ------------------------------------------------------------------------

namespace {

// The status line with the given problem name.
void status_with_name(const pderec &p, const char *name, bstring &out) {
    char text[160];
    std::string line = name;
    line += ":  ";
    if (p.timedep)
        snprintf(text, sizeof text, "Cycle=%d  Time=%.6g  dt=%.6g", p.cycle, p.time, p.timestep);
    else
        snprintf(text, sizeof text, "Grid#%d", p.regrids);
    line += text;
    const compmesh *mesh = p.mesh.get();
    // Dead nodes and cells still count in the mesh's totals and are taken off, so the line shows
    // the live ones. Without a mesh the problem's own counts are shown.
    const int32_t nodes = mesh ? mesh->NODES - mesh->dead_nodes : p.nodes;
    const int32_t cells = mesh ? mesh->NCELLS - mesh->dead_cells : p.cells;
    snprintf(text, sizeof text, "  P%d  Nodes=%d Cells=%d RMS Err=%.6g", p.order, nodes, cells,
             p.rms_error);
    line += text;
    // A page drawn from values that did not converge must not pass for a result.
    if (p.unconverged) line += "  UNCONVERGED";
    out.assign(line.c_str());
}

// The ems per unit of type size (lines per frame height) that a line may take across the
// share of the width of a frame of the given aspect (width over height): share * aspect
// heights, less a little for the rounding of the type to pixels. A page's lines run between
// x = 0.02 and 0.97, a share of 0.95.
double ems_per_size(double aspect, double share = 0.95) {
    // A 4:3 page at the full share takes 1.2 ems per unit of size, so a line at size 45 may be 54
    // ems long. Smaller type has a larger size number and therefore takes more.
    return 0.9 * aspect * (share / 0.95);
}

} // namespace

void status_string(const pderec &p, bstring &out) {
    status_with_name(p, p.name.text ? p.name.text : "", out);
}

int32_t fitted_status(const pderec &p, int32_t size, bstring &out, double aspect) {
    status_string(p, out);
    const double per_size = ems_per_size(aspect);
    const double ems = text_ems(out.text);
    if (ems <= per_size * size) return size;
    // Smaller type first, down to two thirds of the size; past that the name gives way, as
    // the side panel shortens it, down to its first few characters; what is then still too
    // long is made as small as it must be, so that the counts and the error stay in view.
    const int32_t smallest = size * 3 / 2;
    // At size 45 on a 4:3 page the limit is 67, which takes about 80 ems. A line of 60 ems needs
    // ceil(60 / 1.2) = 50 and keeps its full name.
    if (ems <= per_size * smallest) return int32_t(std::ceil(ems / per_size));
    const std::string name = p.name.text ? p.name.text : "";
    constexpr size_t shortest = 8;
    // The count is compared before it is lowered, so a name of 12 characters is tried with 11, 10,
    // 9 and 8. A name of 8 or fewer is not shortened at all.
    for (size_t keep = name.size(); keep-- > shortest;) {
        const std::string shortened = name.substr(0, keep) + "...";
        status_with_name(p, shortened.c_str(), out);
        if (text_ems(out.text) <= per_size * smallest) return smallest;
    }
    // Here the line holds the shortest form tried, or the full name if that was too short to cut.
    return std::max(smallest, int32_t(std::ceil(text_ems(out.text) / per_size)));
}

int32_t fitted_title(const char *title, std::initializer_list<const char *> beside, int32_t size,
                     bstring &out, double aspect, double share) {
    out.assign(title ? title : "");
    // The row's room in ems of the given size: its whole width less the widest text at its
    // right end and a gap of about three blanks, so that the title never reaches under them.
    double widest = 0;
    for (const char *text : beside)
        widest = std::max(widest, text_ems(text));
    // At size 40 on a 4:3 page the row takes 48 ems; with 12 ems of text at its right end, 35 are
    // left for the title.
    const double room = ems_per_size(aspect, share) * size - widest - 1.0;
    const double ems = text_ems(out.text);
    // When the texts beside it leave no room at all, the title is returned whole at the given
    // size, since no type size could be computed from that room.
    if (ems <= room || room <= 0) return size;
    // A title of e ems drawn at size s takes e * size / s ems of the given size. Smaller type
    // first, down to two thirds of the size; past that the title is cut short and ends in
    // "..." at that smallest size.
    const int32_t smallest = size * 3 / 2;
    // With 35 ems of room at size 40, a title of 41 ems gets ceil(41 * 40 / 35) = 47, within the
    // limit of 60.
    if (ems * size <= room * smallest) return std::max(size, int32_t(std::ceil(ems * size / room)));
    // The room is measured at the given size, so it is scaled up for the smaller type: 35 ems at
    // size 40 are 52.5 ems at size 60.
    out.assign(shortened_to_ems(out.text ? out.text : "", room * smallest / size).c_str());
    return smallest;
}

namespace {

// The list's place on the page (unit frame): its rows run from x = 0.05 to 0.97 and from
// y = 0.784 down to 0.1, 0.033 apart at the page's type size; columns stand 0.08 apart.
constexpr double list_left = 0.05, list_right = 0.97, list_top = 0.784, list_bottom = 0.1,
                 list_step = 0.033, column_gap = 0.08;
// The smallest type a page list is drawn in: a display list keeps the size in a byte.
constexpr int32_t smallest_type = 255;

// A row's width in ems, without the blanks that separate it from a next item.
double row_ems(const std::string &text) {
    // An item carries its separator with it, and blanks at the end of a row must not make it count
    // as too wide. A row of blanks alone measures 0.
    const size_t end = text.find_last_not_of(' ');
    return end == std::string::npos ? 0 : text_ems(text.substr(0, end + 1).c_str());
}

// The entries laid out in `columns` columns at type size `size` below the rows already in
// `out`, the first at `first`; false when they do not fit. Forced, every entry is placed
// even so, which is what a list too long for any arrangement shows.
bool place_entries(const std::vector<list_entry> &entries, int32_t size, double aspect,
                   int32_t columns, double first, double step, list_layout &out,
                   bool forced = false) {
    // The gap is added once before dividing because the last column needs none after it. Two
    // columns stand 0.5 apart and are 0.42 wide; one column has the full width of 0.92.
    const double pitch = (list_right - list_left + column_gap) / columns;
    const double room = ems_per_size(aspect, pitch - column_gap) * size;
    auto whole = [](const list_entry &e) {
        std::string line = e.head;
        for (const std::string &item : e.items)
            line += item;
        return line;
    };
    // Either all entries stand on one row each or all are wrapped: a single entry too wide for its
    // column switches the whole list, so that the rows look alike.
    bool one_row_each = true;
    double head_ems = 0;
    for (const list_entry &e : entries) {
        one_row_each = one_row_each && row_ems(whole(e)) <= room;
        head_ems = std::max(head_ems, row_ems(e.head));
    }
    // Wrapped, the items stand at one indent, a blank after the widest head, so that they
    // line up.
    if (head_ems > 0) head_ems += text_ems(" ");
    // The indent is a position on the page, so the ems are divided by the number of ems that the
    // full frame width takes at this size.
    const double indent = head_ems / (ems_per_size(aspect, 1.0) * size);
    const double item_room = room - head_ems;
    // From the top at 0.784 with a step of 0.033, 0.684 / 0.033 is 20.7, which gives 20 steps and
    // 21 rows. The small addition keeps an exact quotient from being rounded down. A start below
    // the bottom edge leaves no rows, so no entry fits.
    const int32_t per_column =
        first < list_bottom ? 0 : int32_t((first - list_bottom) / step + 1e-9) + 1;
    bool fits = true;
    int32_t column = 0, row = 0;
    for (const list_entry &e : entries) {
        std::vector<std::string> rows;
        if (one_row_each) {
            rows.push_back(whole(e));
        } else {
            for (const std::string &item : e.items) {
                if (row_ems(item) > item_room) fits = false;
                // The first item opens a row whatever its width. An item too wide for any row has
                // already marked the layout as failed, and is placed only when forced.
                if (rows.empty() || row_ems(rows.back() + item) > item_room)
                    rows.push_back(item);
                else
                    rows.back() += item;
            }
            // An entry without items still takes one row, on which its head stands.
            if (rows.empty()) rows.emplace_back();
        }
        // An entry is kept together in its column.
        if (row > 0 && row + int32_t(rows.size()) > per_column) {
            ++column;
            row = 0;
        }
        if (int32_t(rows.size()) > per_column || column >= columns) fits = false;
        // The rows of the entries placed so far stay in the output on failure; lay_out_list cuts
        // them off before its next attempt.
        if (!fits && !forced) return false;
        const double x = list_left + column * pitch;
        for (size_t k = 0; k < rows.size(); ++k, ++row) {
            const double y = first - row * step;
            if (one_row_each) {
                out.rows.push_back({x, y, rows[k]});
                continue;
            }
            if (k == 0 && !e.head.empty()) out.rows.push_back({x, y, e.head});
            out.rows.push_back({x + indent, y, rows[k]});
        }
    }
    return fits;
}

} // namespace

list_layout lay_out_list(const std::vector<std::string> &once,
                         const std::vector<list_entry> &entries, int32_t size, double aspect) {
    // The size divides and multiplies in the layout, so it must be at least 1. The upper bound
    // also makes the loop below end, as it starts no higher than the type at which it gives up.
    size = std::clamp(size, 1, smallest_type);
    // The largest type at which some arrangement fits, and at that type the fewest columns.
    for (int32_t type = size;; ++type) {
        // The rows close up with the type: from size 40 to type 50 the step falls from 0.033 to
        // 0.0264.
        const double step = list_step * size / type;
        list_layout out{type, {}};
        double y = list_top;
        bool fits = true;
        for (const std::string &line : once) {
            // A line that is too wide for the page rules out this type size, and the columns are
            // then not tried.
            fits = fits && row_ems(line) <= ems_per_size(aspect, list_right - list_left) * type;
            out.rows.push_back({list_left, y, line});
            y -= step;
        }
        // One more step leaves the blank row; without lines above, the entries start at the top.
        if (!once.empty()) y -= step;
        const size_t above = out.rows.size();
        for (int32_t columns = 1; fits && columns <= 8; ++columns) {
            // Drops what a failed attempt with fewer columns has left, keeping the lines above the
            // entries.
            out.rows.resize(above);
            if (place_entries(entries, type, aspect, columns, y, step, out)) return out;
        }
        if (type < smallest_type) continue;
        // Nothing fits even in the smallest type: one column, as far as the page goes.
        out.rows.resize(above);
        // What does not fit in the one column moves on to further columns a full page width apart,
        // the next at x = 1.05, beyond the edge of the unit frame.
        place_entries(entries, type, aspect, 1, y, step, out, true);
        return out;
    }
}

namespace {

// What the integrals of a plot's label are: in a body of revolution a path integrates along a
// line or over the surface it sweeps, a plane plot over the cross-section or the volume, as
// the record asks; elsewhere only a plot on a surface of a 3D domain says what it is.
const char *integral_prefix(const plotrec &record, pderec &p) {
    const int32_t system = p.metric ? p.metric->system : 0;
    if (system == 5 || system == 6) {
        if (record.kind == lineout) return record.integrate_surface ? "Surf_" : "Line_";
        if (record.kind == contourplot || record.kind == surfaceplot)
            return record.integrate_surface ? "Vol_" : "Area_";
        return "";
    }
    // A record without a plot-mesh record gets no prefix.
    const plotbase *base = p.plot_bases.at(record.mesh_index);
    return base && base->surface > 0 ? "Surf_" : "";
}

} // namespace

void plot_labels(plotrec &record, pderec &p, bool reports, const char *banner) {
    traced trace("doplot::plot_labels");
    drawing &picture = record.drawing;
    const plotstyle &style = picture.look();
    picture.select_list(drawing::plot_list);
    picture.set_window_xy(0, 0, 1, 1, false);
    picture.set_textcolor(uint8_t(style.text_color));
    const int32_t size = style.textsize[0] > 0 ? style.textsize[0] : 40;
    picture.set_font(style.font, size, 0, 0);
    picture.set_textcenter(0, 0);
    const char *stamp = p.timestamp.text ? p.timestamp.text : "";
    if (!banner) banner = "";
    bstring title;
    picture.set_font(style.font, fitted_title(p.further_text.text, {stamp, banner}, size, title), 0,
                     0);
    picture.text_at(0.02, 0.95, title.text);
    // The height of one row at the page's size: at size 40 the bottom line stands at 0.025 and the
    // status line at 0.05. The status line's own type size does not move it.
    const double h = 1.0 / size;
    bstring status;
    const int32_t status_size =
        fitted_status(p, style.textsize[1] > 0 ? style.textsize[1] : 45, status);
    picture.set_font(style.font, status_size, 0, 0);
    picture.text_at(0.02, 2 * h, status.text);
    std::string line;
    char item[128];
    if (record.mode > 0) {
        // A mode that has no eigenvalue in the problem's list shows a Lambda of 0.
        const double lambda =
            record.mode <= p.eigenvalues.length() ? p.eigenvalues[record.mode] : 0.0;
        snprintf(item, sizeof item, "Mode %d  Lambda=%.6g  ", int32_t(record.mode), lambda);
        line += item;
    }
    if (p.stage_count > 1) {
        snprintf(item, sizeof item, "Stage %d  ", p.stage);
        line += item;
    }
    if (reports && record.report_labels.length > 0) {
        evaluator &ev = bound_evaluator(p);
        for (int32_t i = 1; i <= record.report_labels.length; ++i) {
            const char *label = record.report_labels.data[i].text;
            line += label ? label : "";
            // The same order of choice as on the SUMMARY page: the analysed tree, then the
            // record's value expression, else the label alone.
            tree *t = i <= record.report_trees.count && record.report_trees[i]
                          ? record.report_trees[i]
                          : (i <= record.report_values.count ? record.report_values[i] : nullptr);
            if (t) {
                snprintf(item, sizeof item, "= %.8g",
                         exporter::export_value(ev, t, "REPORT: EXCEPTION EVALUATING"));
                line += item;
            }
            line += "  ";
        }
    }
    if (record.integrate) {
        const dvector &values = plot::state_of(record).integral_values;
        const char *prefix = integral_prefix(record, p);
        for (int32_t i = 1; i <= values.length(); ++i) {
            line += prefix;
            // A single integral needs no mark. With more, each one carries the digit_char of its
            // number, the character that array_plot puts before that curve's label.
            if (values.length() == 1)
                snprintf(item, sizeof item, "Integral= %.8g ", values[i]);
            else
                snprintf(item, sizeof item, "Integral(%c)= %.8g ", drawing::digit_char(i),
                         values[i]);
            line += item;
        }
    }
    picture.text_at(0.02, h, line.c_str());
    // fitted_title measured the stamp and the banner at this size, so they must be drawn in it and
    // not in the title's or the status line's.
    picture.set_font(style.font, size, 0, 0);
    picture.set_textcenter(1, 0);
    picture.text_at(0.97, 0.95, stamp);
    // Stamp and banner are placed at the same point, both ending at the right edge; only the
    // vertical alignment keeps them apart.
    picture.set_textcenter(1, 1);
    picture.text_at(0.97, 0.95, banner);
    picture.set_textcenter(0, 0);
}

} // namespace doplot
