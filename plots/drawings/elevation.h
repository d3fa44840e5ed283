#pragma once
#include <cstdint>

#include "baselib/geometry/rangeinfo.h"

class compmesh;
class drawing;
class pderec;
class dpointvector;
class dvector;
class dvector2;
class plotbasestate;
class plotrec;
struct plot_job;
struct valuerange;

// Elevation plots: expressions drawn along a path plot mesh against the distance along the
// path (or one coordinate of its points), with the path's vertices marked on the axis and on
// a small picture of the mesh in the label list; and the line plots of histories and arrays,
// a family of curves against one abscissa.
//
// The record draws into its own drawing unless a drawing is given; the plot-mesh record is the
// problem's entry of the record's plot mesh number. Curve i of n is tagged with the character
// 1-9, A-Z of i, and so is path vertex k.
// The computational mesh small in the label list, in standard colour 3: the cells of a 1D
// mesh, the outline of a 2D mesh (sides on the boundary or between regions), the box of a 3D
// mesh with the problem's axis names.
void plot_mesh_inset(drawing &picture, const compmesh &mesh, plotrec &record,
                     const pderec &problem);

namespace plot {

// The whole elevation: the label list, the value range widened to the data, the axes over the
// path's extent and the values, the curves, and the vertex characters under the axis.
void elevation(plotrec &record, valuerange &range, dvector2 &values);
void elevation(plotrec &record, plotbasestate &base, drawing &picture, valuerange &range,
               dvector2 &values);
// The label list of an elevation: the mesh inset with the path's vertices (and, unless the
// path is a loop, its lines), the record's labels and one "%c: %s" line per expression.
// Sets the path's `closed` flag.
void lineout_labeling(plotrec &record, plotbasestate &base);
void lineout_labeling(plotrec &record, plotbasestate &base, drawing &picture);
// The curves (split into pieces by PATHMARK) and the path marks ("^") at the axis bottom.
// On a logarithmic value axis values below the low level are raised to it, in place.
void show_lineout(plotbasestate &base, drawing &picture, dvector2 &values, dpointvector &labels,
                  double low, double bottom, bool notags);
// One integral per expression along the path; an axisymmetric problem weights surface and
// volume integrals by 2 pi r.
void integrate_1dplot(plotrec &record, dvector &integrals, const dvector2 &values);
void integrate_1dplot(plotrec &record, plotbasestate &base, dvector &integrals,
                      const dvector2 &values);
// Axes over the range (x low, y low, x high, y high) with margins, and the curves against the
// x values, tagged with "1" at the digit position and each curve's letter at the letter
// position (positions 0 leave them out; NOTAGS leaves the tags empty).
void line_plot(plotrec &record, const rangeinfo &range, const dvector &x, const dvector2 &curves,
               const char *x_label, int32_t digit_position, int32_t letter_position,
               int32_t colour_count);
// Further curves on the axes of line_plot, tagged with the character in place of "1", in the
// colours from the offset on.
void add_line_plot(plotrec &record, const dvector &x, const dvector2 &curves, char tag,
                   int32_t digit_position, int32_t letter_position, int32_t colour_offset,
                   int32_t colour_count);

// The work of the plot kinds drawn here: an elevation along a path (kind 1, path form) and the
// grid plot of a one-dimensional problem (kind 2).
void lineout_work(plot_job &job);
void meshplot1_work(plot_job &job);

} // namespace plot
