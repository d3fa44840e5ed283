/*
 * Hands one plot job to the drawing or export routine of its record's kind, and picks the window
 * for contour and vector pages. Routines that take the whole job return straight from the switch.
 * The history and summary routines see only the record and problem, so their outcome and
 * publishing are settled after the switch. Exports get the record alone and leave the job's
 * outcome as it was.
 */
#include "plots/records/plotkinds.h"

#include "baselib/runtime/tbtable.h"
#include "expr/records/plotrec.h"
#include "mesh/model/compmesh.h"
#include "plots/drawings/elevation.h"
#include "plots/drawings/plotviews3d.h"
#include "plots/drawings/plotwork2d.h"
#include "plots/exporter/exporter.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/plotdriver.h"
#include "problem/pderec.h"

namespace plot {

void text_panel(drawing &picture, const char *text) {
    picture.select_list(drawing::grid_list);
    picture.set_scale(0, 0, 1, 1, 0, false);
    picture.set_textcenter(0.5, 0.5);
    picture.set_font(1, 20, 0, 0);
    picture.set_textcolor(5);
    picture.text_at_point(dpoint{0.5, 0.5}, text);
}

void choose_window(plot_job &job) {
    plotbase *base = job.base;
    if (!base) return;
    const plotbasestate &bs = state_of(*base);
    // A ZOOM without a window or a region limit asks for the fit even when the plot is framed; the
    // driver's own setting gives way to a frame.
    const bool fit =
        base->zoom_only || base->regions.length() > 0 || (job.fit_windows && !base->framed);
    // A fitbox whose xmin exceeds its xmax holds no extent, so the choice falls through to the
    // given bounds and then to the mesh. With none of these the job's window stays as it was.
    if (fit && bs.fitbox.xmin <= bs.fitbox.xmax) {
        job.window = bs.fitbox;
    } else if (base->bounds[3] > base->bounds[0]) {
        job.window.xmin = base->bounds[0];
        job.window.ymin = base->bounds[1];
        job.window.xmax = base->bounds[3];
        job.window.ymax = base->bounds[4];
    } else if (job.problem.mesh) {
        const dbox &b = job.problem.mesh->bounds;
        job.window.xmin = b.min.x;
        job.window.ymin = b.min.y;
        job.window.xmax = b.max.x;
        job.window.ymax = b.max.y;
    }
}

void kind_work(plot_job &job) {
    traced trace("plot::kind_work");
    plotrec &record = job.record;
    switch (record.kind) {
    case gridplot:
        return grid_work(job);
    case contourplot:
        return contour_work(job);
    case vectorplot:
        return vector_work(job);
    case lineout:
        lineout_work(job);
        return;
    case gridplot1:
        meshplot1_work(job);
        return;
    case gridplot3:
        doplot3::grid_work(job);
        return;
    case surfaceplot:
        doplot3::surface_work(job);
        return;
    case flowplot:
        job.outcome = plot_job::made_unimplemented;
        if (!job.publish) return;
        text_panel(record.drawing, "UNIMPLEMENTED PLOT FORM");
        record.drawing.swap();
        return;
    case historyplot:
        doplot::time_plot(record, job.problem, job.range);
        break;
    case summaryplot:
    case modesummaryplot:
        doplot::summary_plot(record, job.problem);
        break;
    case cdfexport:
        exporter::cdf_export(record);
        return;
    case tecpexport:
        exporter::tecp_export(record);
        return;
    case vtkexport:
        exporter::vtk_export(record);
        return;
    case vtklinexport:
        exporter::vtklin_export(record);
        return;
    case tblexport:
        exporter::table_export(record, 2);
        return;
    case xferexport:
        exporter::transfer_export(record);
        return;
    default:
        return;
    }
    // The text pages: labelled and published by the driver.
    job.outcome = plot_job::made_picture;
    // time_plot returns before it draws anything for a print-only record, so there is no new
    // picture to publish.
    if (job.publish && !(record.kind == historyplot && record.print_only)) record.drawing.swap();
}

} // namespace plot
