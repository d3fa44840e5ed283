#pragma once

class coremesh;

// Linearization turns a mesh of quadratic or cubic cells, in place, into a mesh of linear
// cells over the same nodes: every cell is cut into sub-cells whose vertices are its nodes,
// with its region and material; sides of sub-cells on a side of the old cell take over that
// side's boundary id, inner sides get none; neighbours are found again, and the basis becomes
// lin2, tri3 or tet4. Dead cells and nodes are squeezed out first. The mesh's
// cells_linearized hook receives the split map: map[r][c] is the sub-cell in position r made
// from old cell c (numbered before any renumbering that ends the operation).
//
// With times set, the tri6, tet10 and tet20 members write the milliseconds spent compressing,
// splitting and finishing to the thread's debug file ("LINEARIZE TIME: COMPRESS %d, SPLIT %d,
// FIXUP %d").

// By the mesh's basis: lin2, tri3 and tet4 meshes are left as they are; lin3, lin4, tri6,
// tri9, tet10 and tet20 meshes are split by the members below; any other basis is the
// internal error "BAD ORDER". The members write their timing line while the script's grid
// debugging (DEBUG(GRID)) is on.
void linearize(coremesh &mesh);

namespace coremesh1 {
// Two lin2 cells per lin3 cell: the old cell keeps its first half.
void linearize_lin3(coremesh &mesh);
// Three lin2 cells per lin4 cell.
void linearize_lin4(coremesh &mesh);
} // namespace coremesh1

namespace coremesh2 {
// Four tri3 cells per tri6 cell: three corner cells and the old cell as the centre cell.
void linearize_tri6(coremesh &mesh, bool times = false);
// Nine tri3 cells per tri9 cell around a new centre node; the cells are renumbered from 1.
void linearize_tri9(coremesh &mesh);
} // namespace coremesh2

namespace coremesh3 {
// Eight tet4 cells per tet10 cell: four corner cells and the inner octahedron cut along its
// shortest diagonal (ties: 7-10, then 6-9); the cells are renumbered from 1.
void linearize_tet10(coremesh &mesh, bool times = false);
// 23 tet4 cells per tet20 cell, the pattern turned so that its first two reference vertices
// sit at the cell's vertices of largest and next largest solid angle; the cells are renumbered
// from 1. Two neighbouring cells whose patterns are turned differently cut their shared face
// into different triangles: the sub-cells on such a face find no neighbour across it.
void linearize_tet20(coremesh &mesh, bool times = false);
} // namespace coremesh3
