#pragma once
#include <cstdint>

#include "baselib/geometry/rangeinfo.h"

class dvector;
class plotrec;
struct valuerange;

// Contour plots of a 2D field on its plot mesh: the levels chosen from the value range, the
// legend, the contour lines with their letter tags or the painted colour bands, the minimum
// and maximum marks and the outline of the plot mesh. The plot mesh is the problem's entry
// with the record's plot-mesh number; values hold one value per plot node. Drawn on the run's
// solver thread into the record's own drawing.
namespace plot {

// The first (or only) set of contours with its legend and marks. count >= 1 asks for about
// that many levels over the value range (widened to the data unless the range is fixed),
// which replace the level list; count < 1 takes the list as it is (ascending), whose first
// and last level become the range, and fixes the record's range for good. second says that a
// second expression follows on the same plot (tags 1a, 1b ...). With TRACES the traced
// curves go to the record's print file. A logarithmic axis over values that are not positive
// is drawn linear for this drawing only.
void contour_plot(plotrec &record, const rangeinfo &window, valuerange &range,
                  const dvector &values, dvector &levels, int32_t count, bool second);
// The contours of the second expression on the plot contour_plot drew: letters 2a, 2b ...
// and a legend of their own; never painted, never traced.
void add_contour_plot(plotrec &record, const rangeinfo &window, valuerange &range,
                      const dvector &values, dvector &levels, int32_t count);
// The integral of the plotted field over the plot mesh in problem coordinates. A SURF_ or
// VOL_ integral of an axisymmetric problem weighs each value by 2 pi r (r the radius
// coordinate of the node's source position). A plot on a surface of a 3D domain needs no
// weight: its cells are measured where they lie in space, slope and all.
double integrate_2dplot(plotrec &record, const dvector &values);
// For each of the first `axes` axes (x, y, then the value axis) that the record draws
// logarithmic while its value there is not positive (or not a number), the axis becomes
// linear, with the warning "Negative X reverts to Linear scale" (Y, Z) unless warnings are
// suppressed, and a debug line with the value.
void check_logs(plotrec &record, double x, double y, double z, int32_t axes);

} // namespace plot
