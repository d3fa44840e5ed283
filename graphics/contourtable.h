#pragma once
#include <cstdint>

#include "baselib/containers/bvector2.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/functions/dlintab.h"
#include "baselib/geometry/dpoint.h"

// The contour lines of one level through a two-dimensional table (values V[j][i] at
// (X[i], Y[j])), found cell by cell and returned as polylines in table coordinates. Every
// point of a line lies on a grid edge where the edge's linear interpolant equals the level. A
// value below the level is one that is smaller; a value equal to the level counts as above
// it. A cell whose four edges are all crossed is resolved by its bilinear saddle value. Each
// grid edge is crossed by at most one line, so every piece of contour comes out once: the
// pieces that reach the table's border first, each starting there, then the closed ones,
// whose last point is their first.

// Fills polylines with the pieces of the level and returns their number. A table that is not
// two-dimensional, or has fewer than two rows or columns, has none.
int32_t contour_table(dpointvector2 &polylines, const dlintab &table, double level);

// Traces one piece from the crossing of the level on the grid edge from grid point p to grid
// point q (column, row), into the cell on the left of that direction, until it leaves the
// table or meets an edge already crossed; marks (one byte per grid point, rows by columns)
// records the edges crossed: bit 1 the edge to the next column, bit 2 the edge to the next
// row. Returns the number of points, 0 when the edge is marked, not crossed by the level, or
// not an edge of the table.
int32_t trace_contour(dpointvector &points, const dlintab &table, bvector2 &marks, const lpoint &p,
                      const lpoint &q, double level);
