/*
 * Carries out the work of the grid, contour and vector kinds of 2D plot. Each work function first
 * gets a fitted plot mesh from valid_base, then evaluates the record's expressions on it into the
 * record's plotrecstate, and only then draws from those arrays. The result is reported through
 * job.outcome: a picture, an empty plot or an arithmetic error; an early return for a missing mesh
 * or too few expressions leaves the outcome as it was. Expression trees and data slots are
 * numbered from 1.
 */
#include "plots/drawings/plotwork2d.h"

#include "baselib/containers/dvector2.h"
#include "baselib/runtime/tbtable.h"
#include "expr/records/plotrec.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/contourplot.h"
#include "plots/drawings/gridplot.h"
#include "plots/drawings/vectorplot.h"
#include "plots/exporter/exporter.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotkinds.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

// The record's plot mesh made to fit the problem's mesh; null when there is nothing to plot.
plotbasestate *valid_base(plot_job &job) {
    // A job without a plot base or a mesh ends here without touching the outcome; only a failed
    // fit is reported as empty, and not under PRINTONLY.
    if (!job.base || !job.problem.mesh) return nullptr;
    plotbasestate &base = plot::state_of(*job.base);
    if (!base.validate_plot_mesh(*job.problem.mesh)) {
        if (!job.record.print_only) job.outcome = plot_job::made_empty;
        return nullptr;
    }
    // The window is chosen only after the plot mesh has been fitted to the current problem mesh.
    plot::choose_window(job);
    return &base;
}

// The values could not be built: the driver shows the arithmetic error.
void failed(plot_job &job) {
    job.outcome = plot_job::made_error;
}

} // namespace

namespace plot {

void grid_work(plot_job &job) {
    traced trace("plot::grid_work");
    plotbasestate *base = valid_base(job);
    plotrec &record = job.record;
    if (!base || record.function_trees.count < 2) return;
    plotrecstate &state = state_of(record);
    state.grid_data.Resize(2, 2);
    // Both moved coordinates start from the job's range in their own copies, so building x cannot
    // affect y or the job.
    valuerange x_range = job.range, y_range = job.range;
    if (!base->build_contour_data(state.grid_data[1], x_range, record.function_trees[1], false,
                                  false) ||
        !base->build_contour_data(state.grid_data[2], y_range, record.function_trees[2], false,
                                  false)) {
        failed(job);
        return;
    }
    if (record.print_only) return;
    const plotbase &spec = *job.base;
    rangeinfo window;
    // The bounds keep the lower x and y at 0 and 1 and the upper ones at 3 and 4; index 2 is
    // passed over.
    window.xmin = spec.bounds[0];
    window.ymin = spec.bounds[1];
    window.xmax = spec.bounds[3];
    window.ymax = spec.bounds[4];
    grid_plot(record, window, state.grid_data[1], state.grid_data[2], x_range, y_range);
    job.outcome = plot_job::made_picture;
}

void contour_work(plot_job &job) {
    traced trace("plot::contour_work");
    plotbasestate *base = valid_base(job);
    plotrec &record = job.record;
    if (!base || record.function_trees.count < 1) return;
    plotrecstate &state = state_of(record);
    const bool second = job.second && record.function_trees.count >= 2;
    const int32_t fields = second ? 2 : 1;
    state.contour_data.Resize(fields, fields);
    state.integral_values.resize(fields, fields);
    // Copied before the first build, which gets job.range by reference, so the second field starts
    // from the range as requested.
    valuerange second_range = job.range;
    if (!base->build_contour_data(state.contour_data[1], job.range, record.function_trees[1],
                                  job.on_surface, false)) {
        failed(job);
        return;
    }
    if (second && !base->build_contour_data(state.contour_data[2], second_range,
                                            record.function_trees[2], job.on_surface, false)) {
        failed(job);
        return;
    }
    // Integrals are taken before the drawing and also under PRINTONLY.
    if (record.integrate)
        for (int32_t i = 1; i <= fields; ++i)
            state.integral_values[i] = integrate_2dplot(record, state.contour_data[i]);
    if (!record.print_only) {
        const bool listed = record.levels.length() > 0;
        // Without listed levels the state's own list is used, so record.levels stays empty and the
        // next redraw again chooses about `contours` levels.
        dvector &levels = listed ? record.levels : state.level_values;
        const int32_t count = listed ? 0 : record.contours;
        contour_plot(record, job.window, job.range, state.contour_data[1], levels, count, second);
        // Must follow contour_plot: the second family is drawn over the first with the same level
        // list.
        if (second)
            add_contour_plot(record, job.window, second_range, state.contour_data[2], levels,
                             count);
        job.outcome = plot_job::made_picture;
    }
    // With TRACES the print file holds the traced curves instead.
    if (record.print && !record.traces)
        exporter::print_2dplot(record, 1, state.contour_data, 1, second ? 2 : 0);
}

void vector_work(plot_job &job) {
    traced trace("plot::vector_work");
    plotbasestate *base = valid_base(job);
    plotrec &record = job.record;
    if (!base || record.function_trees.count < 1) return;
    plotrecstate &state = state_of(record);
    if (!base->build_vector_data(state.vector_data, job.range, record.function_trees[1])) {
        failed(job);
        return;
    }
    if (!record.print_only) {
        vector_plot(record, job.window, job.range, state.vector_data, state.level_values,
                    record.contours);
        job.outcome = plot_job::made_picture;
    }
    // Outside the drawing branch, so PRINTONLY still writes its printout.
    if (record.print) exporter::print_2dplot(record, 1, state.vector_data);
}

} // namespace plot
