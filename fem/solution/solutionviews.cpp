/*
 * Gives two forms of the run's display: one that shows nothing yet still drops plot grids and
 * meshes, and one that also turns each call into a line of text in calls. A line is the method's
 * name followed by its numbers, built by numbered and appended by note in call order. The problem
 * is left out of the lines, so a recorder shared by several runs mixes them.
 */
#include "fem/solution/solutionviews.h"

#include <cstdio>
#include <cstring>

#include "baselib/containers/dvector.h"
#include "baselib/containers/nvector.h"
#include "expr/records/plotbase.h"
#include "problem/pderec.h"

void silent_views::invalidate_ongrids(pderec &problem) {
    plotbase::invalidate_ongrids(problem.plot_bases);
}

void silent_views::invalidate_plotmeshes(pderec &problem) {
    plotbase::invalidate_plotmeshes(problem.plot_bases);
}

namespace {

// %g keeps six significant digits, so 1234567 is recorded as 1.23457e+06. The longest finite
// result, such as -1.23457e-308 with its leading space, takes 14 characters and fits the buffer.
std::string numbered(const char *word, std::initializer_list<double> values) {
    std::string line = word;
    char text[40];
    for (double v : values) {
        snprintf(text, sizeof text, " %g", v);
        line += text;
    }
    return line;
}

} // namespace

int32_t recording_views::count(const char *word) const {
    const size_t n = strlen(word);
    int32_t found = 0;
    // The word must end at a space or at the line's end: push matches "push 0 2" but not
    // "push_next 0 0 1".
    for (const std::string &line : calls)
        if (line.compare(0, n, word) == 0 && (line.size() == n || line[n] == ' ')) ++found;
    return found;
}

int64_t recording_views::show_monitors(pderec &, const nvector &list, int64_t interval) {
    // Records the list's length, not its entries; the returned 0 tells the solver that drawing
    // took no time.
    note(numbered("show_monitors", {double(list.length()), double(interval)}));
    return 0;
}
void recording_views::show_plots(pderec &, const nvector &list) {
    note(numbered("show_plots", {double(list.length())}));
}
void recording_views::do_exports(pderec &, const nvector &list) {
    note(numbered("do_exports", {double(list.length())}));
}
void recording_views::history_point(pderec &, const dvector &values, double time) {
    // An empty vector, as startup passes, is recorded with length 0.
    note(numbered("history_point", {double(values.length()), time}));
}
void recording_views::show_eig_monitors(pderec &, const nvector &list, int32_t mode) {
    note(numbered("show_eig_monitors", {double(list.length()), double(mode)}));
}
void recording_views::show_eig_plots(pderec &, const nvector &list, int32_t mode) {
    note(numbered("show_eig_plots", {double(list.length()), double(mode)}));
}
void recording_views::display_all(pderec &) {
    note("display_all");
}
void recording_views::status_grid(pderec &) {
    note("status_grid");
}
void recording_views::invalidate_ongrids(pderec &problem) {
    note("invalidate_ongrids");
    // The base is named explicitly because a plain call would come back here without end.
    silent_views::invalidate_ongrids(problem);
}
void recording_views::invalidate_plotmeshes(pderec &problem) {
    note("invalidate_plotmeshes");
    silent_views::invalidate_plotmeshes(problem);
}
void recording_views::set_traces(pderec &, int32_t plot, int32_t traces) {
    note(numbered("set_traces", {double(plot), double(traces)}));
}
void recording_views::restart(pderec &, int32_t plot, int32_t traces) {
    note(numbered("restart", {double(plot), double(traces)}));
}
void recording_views::setup_convergence(pderec &, double tolerance, int32_t traces) {
    note(numbered("setup_convergence", {tolerance, double(traces)}));
}
void recording_views::setup_error(pderec &, double limit, double tolerance, int32_t traces) {
    note(numbered("setup_error", {limit, tolerance, double(traces)}));
}
void recording_views::rename(pderec &, int32_t plot, const char *title) {
    // A null title leaves the line ending in a space.
    note(numbered("rename", {double(plot)}) + " " + (title ? title : ""));
}
void recording_views::push_next(pderec &, int32_t plot, int32_t trace, double value) {
    note(numbered("push_next", {double(plot), double(trace), value}));
}
void recording_views::push(pderec &, int32_t plot, int32_t count, const double *values) {
    std::string line = numbered("push", {double(plot), double(count)});
    char text[40];
    // values must hold count numbers; plot 0 with 120 and 200 gives "push 0 2 120 200".
    for (int32_t i = 0; i < count; ++i) {
        snprintf(text, sizeof text, " %g", values[i]);
        line += text;
    }
    note(line);
}
void recording_views::sync(pderec &, int32_t plot) {
    note(numbered("sync", {double(plot)}));
}
