#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class coremesh;
class lvector;

// The signed volume of the tetrahedron p1-p4: positive when p4 lies on the side into which
// (p2 - p1) x (p3 - p1) points; 0 when the first three points are collinear.
double tet_volume(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &p4);

// The operations of tetrahedral meshes.
namespace coremesh3 {

// tet_volume of four nodes' positions.
double node_volume(const coremesh &mesh, int32_t a, int32_t b, int32_t c, int32_t d);

// Resolves the four faces of a cell through the cells its face nodes share: the other cell
// on a face whose nodes run the opposite way, 0 on the boundary. A face shared by more than
// two cells is shown through pause_quit and left alone; an unmatched face is the internal
// error "Neighbor Failure". list is a scratch list.
void nabor_cell(coremesh &mesh, int32_t cell, lvector &list);
// nabor_cell for every cell of the node's list.
void nabor_node_cells(coremesh &mesh, int32_t node, lvector &list);
void renabor_node(coremesh &mesh, int32_t node);

} // namespace coremesh3
