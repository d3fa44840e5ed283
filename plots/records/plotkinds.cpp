#include "plots/records/plotkinds.h"

#include <string>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/records/plotrec.h"
#include "plots/drawings/elevation.h"
#include "plots/drawings/plotviews3d.h"
#include "plots/drawings/plotwork2d.h"
#include "plots/exporter/exporter.h"

namespace {

const char *const kind_forms[] = {
    "",        "ELEVATION", "GRID",  "GRID",     "GRID",    "CONTOUR",
    "SURFACE", "VECTOR",    "FLOW",  "HISTORY",  "SUMMARY", "MODE_SUMMARY",
    "CDF",     "TECPLOT",   "TABLE", "TRANSFER", "VTK",     "VTKLIN",
};

// "CONTOUR plots", "TABLE exports": what the error names.
std::string statement_name(const plotrec &record) {
    const char *form = plot::kind_form(record.kind, record.acumesh != 0);
    return std::string(form) + (record.is_export() ? " exports" : " plots");
}

} // namespace

namespace plot {

const char *kind_form(int32_t kind, bool acumesh) {
    if (kind == tecpexport && acumesh) return "ACUMESH";
    if (kind <= noplot || kind > vtklinexport) return plotkind_name(kind);
    return kind_forms[kind];
}

void not_built(const char *what) {
    std::string text =
        std::string("Error: ") + what + " are not part of this build of the program.\nRun Halted.";
    TBtable *table = current_context()->trace;
    throw rt_exception(text.c_str(), table ? table->traceback(10) : "", rt_error);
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
    case historyplot:
    case summaryplot:
    case modesummaryplot:
        not_built(statement_name(record).c_str());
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
}

} // namespace plot
