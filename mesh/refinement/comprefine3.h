#pragma once
#include <cstdint>

#include "mesh/refinement/corerefine.h"

class compmesh;
class lvector;

// The refinement of tetrahedral computational meshes: an edge split that also splits the image
// of the edge across a periodic or jump boundary, and the merges that undo edge splits.
namespace comprefine3 {

// Splits the cell on its chosen edge with the whole ring of the edge. While the mesh splits the
// longest edges first, a ring cell that would rather split another edge is split first (cells
// wait on an explicit stack; a cell already waiting is not asked again, and a chain of waits
// that does not end is the internal error "Mesh Refinement Error (Splits Do Not End)"). When
// the edge lies on a periodic or jump boundary and has an image edge, the image's ring is
// split too and the two sides are linked (periodic_split3). Three or more chains around the
// edge are "Mesh Refinement Error (Hourglass links)"; a basis other than tet4, tet10 or tet20
// is "BAD BASIS SELECTOR". Returns 1; within room (see corerefine), held_back when the split
// of a ring, with its images, would bring the nodes the call made past room: that ring is not
// split, and the rings split before it stay split.
int32_t subdivide3(compmesh &mesh, int32_t cell, int32_t room = corerefine::unlimited_room);

// After the rings of an edge and of its image were split, with the first ring's trace on the
// right and the image's on the left: links the new cells across the boundary where the old
// ones were, and pairs the nodes of the linked faces as images. Traces that do not match are
// "Special Boundaries don't Match"; a new cell that does not start at its leg's far end is
// "BAD NPL2" (image side) or "BAD NPR2".
void periodic_split3(compmesh &mesh);

// Merges the ring around the last split edge of the cell back into the cells it was split
// from, together with the ring of the image edge where there is one; the number of cells
// merged (0 when the rules of a merge do not hold). The cell must be live, not split in this
// pass and have a split to undo; every ring cell and its partner must be within the limit.
// A tet4 mesh is the internal error "Merge_tet4", any basis but tet10 and tet20 "BAD ORDER".
int32_t merge_tet_at(compmesh &mesh, int32_t cell, double limit);

// 1 when every cell around the edge key-M that kept key, and the cell across its face opposite
// key, may merge: ring and partners are left in the lists (names: the edge's name in each
// ring cell).
int32_t ring_merge_ok(compmesh &mesh, int32_t key, int32_t M, lvector &ring, lvector &partners,
                      lvector &names, double limit);

// Each listed cell absorbs its partner across its face opposite the kept end; the number of
// cells kept. A partner without the new cell's code is "BAD CELL PAIR".
int32_t merge_ring10(compmesh &mesh, const lvector &kept);
int32_t merge_ring20(compmesh &mesh, const lvector &kept);

} // namespace comprefine3
