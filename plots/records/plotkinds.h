#pragma once
#include <cstdint>

#include "baselib/geometry/rangeinfo.h"
#include "plots/records/valuerange.h"

class drawing;
class pderec;
class plotbase;
class plotrec;

// What the plot driver has made ready when it hands one record to the work of its kind: the
// record, its plot-mesh record, the value range the drawing works on (a copy of the given
// one), the window of contour and vector plots, and the driver's flags.
struct plot_job {
    pderec &problem;
    plotrec &record;
    plotbase *base = nullptr; // the record's plot-mesh record; null for kinds without one
    valuerange range;
    rangeinfo window;         // set by plot::choose_window
    bool fit_windows = false; // the driver's: windows fit the plotted data unless framed
    bool store = false;       // the plot goes into the stored-plot file
    bool count = false;       // the call counts as a drawing (frame number, picture exports)
    bool second = false;      // two or more compiled entries: a contour draws a second family
    bool on_surface = false;  // the plot mesh lies on a surface of a 3D domain
    // The work publishes what it drew; the plot driver clears it and publishes after adding
    // the page labels.
    bool publish = true;
    // What the work made: nothing, a picture, the empty panel (no plot domain) or nothing
    // because the values could not be built (the driver then shows the arithmetic error).
    // A kind without a drawing of its own gets the panel that says so.
    enum : int32_t { made_nothing, made_picture, made_empty, made_error, made_unimplemented };
    int32_t outcome = made_nothing;

    plot_job(pderec &p, plotrec &r) : problem(p), record(r) {}
};

namespace plot {

// The window of a contour or vector page, from the plot mesh just validated: the extent of
// its nodes for a ZOOM without a window, a plot limited to regions or fitted windows (unless
// framed), else the window of its ZOOM or FRAME, else the domain's box. The boxes it reads
// are those of the validation, so it is chosen after it, for each drawing anew.
void choose_window(plot_job &job);

// A panel of one centred text into the grid list ("EMPTY PLOT DOMAIN", "ARITHMETIC ERROR",
// "UNIMPLEMENTED PLOT FORM"); not published.
void text_panel(drawing &picture, const char *text);

// The kind-specific work of one record: its drawing or its export. Kind 0 and kinds outside
// 0-17 do nothing; kind 8, which no statement makes, draws the panel "UNIMPLEMENTED PLOT
// FORM".
void kind_work(plot_job &job);

} // namespace plot
