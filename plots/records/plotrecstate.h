#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector2.h"
#include "baselib/geometry/rangeinfo.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"
#include "plots/records/valuerange.h"

class CDFdataset;
class plotrec;

// What the plot floor keeps with one plot record between its drawings and exports: how often
// it was produced, where it is stored, the file it writes, and the data and work vectors of
// its kind. A record's state starts empty (counts 0, vectors and names empty, no file) and
// lives as long as the record. A per-mode copy of a record has a state of its own; the
// exporters hand the master's count, file name and netCDF set over to it and back.
class plotrecstate : public problem_part {
public:
    uint16_t plot_count = 0;    // drawings and exports so far; the first plot is number 1
    uint16_t stored_number = 0; // the plot's place in a group of the stored-plot file
    uint16_t pane = 0;          // the GUI pane that shows the record; 0 none
    bstring export_path;        // the last name exporter::print_file_name built
    // The print or export file while it is open; whoever closes it sets it back to null. A
    // file still open when the record goes is closed with it, so that what was written reaches
    // the disk also when a run stops in the middle of an export.
    FILE *export_file = nullptr;
    // The open netCDF set of a CDF export; the exporter owns it (a per-mode copy borrows its
    // master's), so the state never frees it.
    CDFdataset *cdf = nullptr;
    rangeinfo grid_range;     // x and y extent of the plotted data
    valuerange value_range;   // levels' range and data extremes of the last drawing
    dvector integral_values;  // contour, surface and elevation plots: one per expression
    dvector2 integrals;       // histories: per curve group, each curve's integral
    dvector2 contour_data;    // per expression, one value per plot node
    dvector2 grid_data;       // the moved x and y of every plot node of a 2D grid plot
    dpointvector vector_data; // one vector per plot node
    dvector2 line_data;       // per expression, the values along a path
    dpoint3vector at_coords;  // where the AT points of a history lie
    dvector vs_values;        // the VS values of a history, one per history time
    dvector level_values;     // the contour levels in use
    // Scratch of the kind-specific drawings.
    int32_t scratch[6] = {0, 0, 0, 0, 0, 0};
    dvector scratch_values;
    dpointvector scratch_points;
    lvector2 scratch_lists;

    plotrecstate();
    ~plotrecstate() override;
};

namespace plot {
// The record's plot-floor state, made empty on first use.
plotrecstate &state_of(plotrec &record);
} // namespace plot
