#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class coremesh;
class dpoint3vector;
class locator;
class lvector;

// The linear interpolant of the values a, b, c at the vertices p1, p2, p3 of a triangle, at
// the point (x and y only); the mean of the three for a triangle of no area.
double tri_interp(const dpoint &p1, double a, const dpoint &p2, double b, const dpoint &p3,
                  double c, const dpoint &point);
// The same interpolation of the points that values holds for the cell's three vertices,
// component by component.
dpoint3 tri_interp_point(const coremesh &mesh, int32_t cell, const dpoint &point,
                         const dpoint3vector &values);
// The largest of the three negated area coordinates of the point: above 0 outside the
// triangle; 1e300 for a triangle of no area.
double tri_bary_max(const dpoint &p1, const dpoint &p2, const dpoint &p3, const dpoint &point);

// The operations of triangle meshes, and of the line cells that 2D code meets.
namespace coremesh2 {

// The local coordinates of the point on a line cell (x and y), (1 - s, s) at the fraction s
// of the way from end 1 to end 2; returns the negated smaller.
double inlin2(const coremesh &mesh, int32_t cell, const dpoint3 &point, double out[2]);
// The area coordinates of the point (x and y) for the triangle's vertices 1-3; returns the
// negated smallest. A triangle of no area gives 1e300 and leaves out untouched.
double in_tri(const coremesh &mesh, int32_t cell, const dpoint3 &point, double out[3]);
// Locates the locator's global point in the cell loaded into its element (curved triangles
// too) and returns the negated smallest of the three local coordinates.
double outside_cell(coremesh &mesh, int32_t cell, locator &at);
// The unit normal (p2 - p1) x (p3 - p1) of a triangle cell in space.
void tri_normal(const coremesh &mesh, dpoint3 &normal, int32_t cell);

// Links the triangles around a node with each other: two cells of the node's list that run a
// side in opposite directions become neighbours across it. Nothing for a dead node.
void naborize2(coremesh &mesh, int32_t node);
// Removes the triangles whose vertices are not all different (renumbering the rest), then
// finds every neighbour again through the nodes' lists.
void resolve_nabors2(coremesh &mesh);

// Collapses the edge keep-gone of a triangle mesh whose two cells are first and second (0 on
// the boundary): gone's cells move to keep, the two cells die with their outer neighbours
// linked to each other, and gone dies. cells is a work list; it may come filled with the
// cells that remain around keep.
void collapse_edge(coremesh &mesh, int32_t keep, int32_t gone, int32_t first, int32_t second,
                   lvector &cells);

} // namespace coremesh2
