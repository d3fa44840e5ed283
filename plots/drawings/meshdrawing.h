#pragma once
#include <cstdint>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/geometry/rangeinfo.h"

class coremesh;
class domain;
class drawing;
class fdrawing;
struct regionrec;

// Pictures of the geometry domain (its boundary edges) and of a mesh (outlines or painted
// cells, node and cell numbers), drawn into the drawing's current list. The run's status
// views, the domain review and the debug views of the plot meshes draw with them.
//
// Colours are palette indexes. Positions are 3D points indexed by node number, of which x and
// y are drawn: the mesh's POS or moved positions. Cell colour numbers are indexed by cell and
// pick the style's colour among the colour count (a region or material number, say).
namespace plot {

// One domain edge, when forced or when it is drawn in domain views (flag bit 0): in gray75
// for an edge of bit 1, else in the colour when positive, else in black. Lines, arcs by
// chords and splines by ten chords; other shapes draw nothing.
void show_segment(const domain &shown, drawing &picture, int32_t edge, int32_t colour, bool force);
// Every edge of every region's loops, region by region (an edge between two regions is drawn
// for each). Colour 0 is black; a negative colour gives each region a colour of its own. The
// window is not read.
void show_domain(const domain &shown, drawing &picture, const rangeinfo &window, int32_t colour,
                 bool force);
// The region's edges in the region's colour, the picture scaled to the region's box with axes.
void show_region(const domain &shown, drawing &picture, int32_t region);

// The live triangles of the mesh (of the region only, when region is not 0) by the node
// layout of the basis selector. Painted: each cell filled in its colour with black edges; a
// painted cell of region 0 is the internal error "ZERO REGION". Outlined: each side in its
// cell's colour, an inner side once (by the higher-numbered cell) unless a region is chosen.
void draw_mesh(const coremesh &mesh, drawing &picture, const dpoint3vector &positions,
               uint8_t selector, const lvector &colours, int32_t region, bool paint,
               int32_t colour_count);
// Axes over the window, then the whole mesh in the frame colour; nothing at all for an empty
// positions list. The form without positions draws the mesh's own.
void show_mesh(const coremesh &mesh, drawing &picture, const rangeinfo &window,
               const dpoint3vector &positions, uint8_t selector, const char *x_label,
               const char *y_label, const lvector &colours, bool paint, int32_t colour_count);
void show_mesh(const coremesh &mesh, drawing &picture, const rangeinfo &window, uint8_t selector,
               const char *x_label, const char *y_label, const lvector &colours, bool paint,
               int32_t colour_count);
// Axes over the region's box, then the region's cells only.
void show_region_mesh(const coremesh &mesh, drawing &picture, const regionrec &region,
                      const dpoint3vector &positions, uint8_t selector, const char *x_label,
                      const char *y_label, const lvector &colours, bool paint,
                      int32_t colour_count);
// The debug view: the mesh with axes in the grid list, unclipped, published at once.
void show_dbmesh(const coremesh &mesh, fdrawing &picture, const rangeinfo &window,
                 const dpoint3vector &positions, uint8_t selector, const char *x_label,
                 const char *y_label, const lvector &colours, bool paint, int32_t colour_count);
void show_dbmesh(const coremesh &mesh, fdrawing &picture, const rangeinfo &window, uint8_t selector,
                 const char *x_label, const char *y_label, const lvector &colours, bool paint,
                 int32_t colour_count);
// The numbers of the live nodes at their positions and of the live cells at the mean of their
// first three vertices, centred, in font family 1 at the text size.
void label_mesh(const coremesh &mesh, drawing &picture, const dpoint3vector &positions,
                int32_t text_size, uint8_t node_colour, uint8_t cell_colour);
void label_mesh(const coremesh &mesh, drawing &picture, int32_t text_size, uint8_t node_colour,
                uint8_t cell_colour);
// The debug view of the cells around two nodes: a square window five times the size of their
// neighbourhood, the mesh's cells coloured by region, and the domain's outline when a domain
// is given (null for none).
void show_node_pair(const coremesh &mesh, drawing &picture, int32_t a, int32_t b, uint8_t selector,
                    const char *x_label, const char *y_label, const domain *outline);

} // namespace plot
