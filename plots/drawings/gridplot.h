#pragma once

#include "baselib/geometry/rangeinfo.h"

class dvector;
class plotrec;
struct valuerange;

namespace plot {

// The grid plot of a 2D problem: the cells of the record's plot mesh drawn with every node
// moved to (x[node], y[node]), the values of the record's two expressions there, whose ranges
// are x_range and y_range. An unzoomed, unframed plot fits its window to the moved mesh,
// otherwise it keeps the given window; either becomes the plot-mesh record's keepbox. With
// PAINTED the cells are filled by region (PAINTREGIONS) or material; the lines show the cells
// of the computational mesh, not a refinement made for plotting, and with NOLINES only the
// outer boundaries and the region or material interfaces.
void grid_plot(plotrec &record, const rangeinfo &window, const dvector &x, const dvector &y,
               const valuerange &x_range, const valuerange &y_range);

} // namespace plot
