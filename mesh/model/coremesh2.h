#pragma once
#include <cstdint>

class coremesh;
class lvector;

// The operations of triangle meshes.
namespace coremesh2 {

// Links the triangles around a node with each other: two cells of the node's list that run a
// side in opposite directions become neighbours across it. Nothing for a dead node.
void naborize2(coremesh &mesh, int32_t node);

// Collapses the edge keep-gone of a triangle mesh whose two cells are first and second (0 on
// the boundary): gone's cells move to keep, the two cells die with their outer neighbours
// linked to each other, and gone dies. cells is a work list; it may come filled with the
// cells that remain around keep.
void collapse_edge(coremesh &mesh, int32_t keep, int32_t gone, int32_t first, int32_t second,
                   lvector &cells);

} // namespace coremesh2
