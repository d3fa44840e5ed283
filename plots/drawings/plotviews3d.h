#pragma once
#include <cstdint>

#include "baselib/containers/lvector.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"

class coremesh;
class domain;
class drawing;
class fdrawing;
class pderec;
class plotbase;
class plotrec;
class surfplot;
class dvector;
struct viewpoint;
struct plot_job;
struct valuerange;
struct plotwindowrec;

// Pictures of 3D meshes and domains as lit face lists: the grid plot of a 3D problem, the mesh
// and domain views of the status pane, and their redrawing after the user turns a pane.
namespace doplot3 {

// Fills the face list with the selected faces of a tetrahedral mesh and returns how many it
// took: with no lists the outer boundary; with layers (regions, both) the faces of the cells
// in listed layers (regions, blocks of a listed region and layer) that have no neighbour or
// one outside the selection. Layers are read from the domain's regions (none without a
// domain). Painted faces take the style's contour colour of the fixed colour (above 0), else
// of the cell's region (by_region) or material, among colour_count; unpainted ones colour 4.
// A face goes in as triangles whose edge masks stroke only the face's own sides: linear one
// triangle (mask 7), quadratic three corner triangles (3) and the middle one (0), cubic three
// corner (3), three side (1) and three inner triangles (0).
int32_t surface_list(const coremesh &mesh, const drawing &picture, surfplot &list, bool painted,
                     bool by_region, int32_t colour, int32_t colour_count, const lvector &regions,
                     const lvector &layers, const domain *blocks);
// Every live triangle of a linear triangle mesh as one face with mask 7, coloured as above.
int32_t triangle_list(const coremesh &mesh, const drawing &picture, surfplot &list, bool painted,
                      bool by_region, int32_t colour, int32_t colour_count);
// The mesh in 3D with the view (status views): region and layer 0 for all, colour count 0
// for the mesh's region or material count, colour 0 to colour by region or material.
// Returns the number of faces drawn.
int32_t mesh_view(const coremesh &mesh, drawing &picture, viewpoint &view, bool painted,
                  bool by_region, int32_t region, int32_t layer, int32_t colour_count,
                  int32_t colour, const domain *blocks, const pderec *problem);
// The 3D domain's outline with the view: its box frame, and in the colour of each layer
// surface the surface's live edges along their curves and the edges joining it to the next
// surface as straight lines.
void domain_view(const domain &shown, drawing &picture, viewpoint &view, const pderec *problem);
// Kind 4, the grid plot of a 3D problem: the outer (or selected) faces of the mesh, every node
// moved to the values of the record's three expressions. 0 when no face was selected. The
// legend (grid_work, redo_plot) lists the labels with the viewpoint.
int32_t grid_plot(plot_job &job);
// The work of kind 4 for the switch over plot kinds: grid_plot, or the "EMPTY PLOT DOMAIN"
// panel when no face was selected; PRINTONLY draws nothing.
void grid_work(plot_job &job);

// Kind 6, the surface plot of one value on the plot mesh (one value per plot node): the
// levels (the listed ones, count 0, which fix the range; else about `count`, adjusted to the
// values), the legend, the 3D box and the painted faces. Returns false when there is nothing
// to draw.
bool surface_plot(plotrec &record, const dvector &values, valuerange &range, dvector &levels,
                  int32_t count);
// Paints the plot mesh's triangles from the farthest to the nearest: with MESH in one colour
// each (4 with edges 3, or 15 with 13 when seen from behind), else in bands between the levels.
void surface_faces(plotrec &record, const dvector &values, const dvector &levels,
                   const valuerange &range);
// The work of kind 6 for the switch over plot kinds: the values of the first expression on
// the record's plot mesh, then surface_plot with the listed levels or about `contours`.
void surface_work(plot_job &job);

} // namespace doplot3

// The status pane's views, and the redrawing of a turned pane.
namespace doplot {

// What the status pane of a run showed last, so that a rotation or a regrid can show it again
// with the current data.
struct status_view {
    uint8_t mesh = 0;      // a mesh view: redrawn from the problem's current mesh
    uint8_t domain = 0;    // the domain view: redrawn from the problem's current domain
    uint8_t rotatable = 0; // the picture is 3D, so pane 0 may be turned
    uint8_t has_point = 0; // the domain view marks a point
    int32_t dimension = 0;
    int32_t region = 0, layer = 0, colour_count = 0, colour = 0;
    bstring message; // the mesh view's message or the domain view's name
    dpoint3 point;
};
struct status_record : problem_part, status_view {};
// The problem's record, empty until its first status view. The status views read and write
// it under the problem's plot mutex; it lives as long as the problem record.
status_record &status_shown(const pderec &problem);

// A mesh in the status pane (pane 0): dimension 0 takes the mesh's own, 3 draws it in 3D with
// the problem's view; a 1D mesh draws nothing and leaves the remembered view alone. Region
// and layer 0 show all, colour count 0 the mesh's region count, colour 0 colours by region.
// The message is written at the top left. Holds the plot mutex ("do_plot") while it draws and
// remembers what it showed for status_grid. Pane 0 of the run's panel may be turned after a 3D
// view, not after a flat one (status_domain the same).
void status_mesh(pderec &problem, const coremesh &mesh, int32_t dimension, const char *message,
                 int32_t region, int32_t layer, int32_t colour_count, int32_t colour);
// The domain in the status pane with its name, and an "X" at the point when one is given.
// Holds the plot mutex and remembers what it showed.
void status_domain(pderec &problem, const domain &shown, const char *name, const dpoint3 *point);
// Draws again what the status pane showed last, with the problem's current domain or mesh.
// Holds the plot mutex: the solver's redraw after a regrid and the GUI's after a rotation
// never meet on the status drawing. The GUI thread calls it only once it holds the mutex
// (the solver publishes under it and waits for the GUI thread).
void status_grid(pderec &problem);
// Redraws a turned grid-3D or surface plot into the window; any other kind asks "illegal
// rotation request". A run-time error while drawing is reported, never raised.
void redo_plot(plotrec &record, plotwindowrec *window);

} // namespace doplot
