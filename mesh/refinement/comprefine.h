#pragma once
#include <cstdint>

class compmesh;

// The adaptive refinement of the computational mesh between solution passes. The solver fills
// MEASURE with one error value per cell; a pass splits the cells above the split limit in
// order of decreasing error and, when asked, merges back the cells below the merge limit in
// order of increasing error, undoing earlier splits (which needs the split codes that the
// mesh records while timedep is set). The mesh's hooks carry the ULIST values, sizes, images
// and codes to the new nodes and cells.
namespace comprefine {

// The live cells whose MEASURE is above the split limit plus the other live cells below the
// merge limit.
int32_t count_splits(const compmesh &mesh, double split_limit, double merge_limit);

// One refinement pass. Caps every MEASURE at 16.16 times the split limit, then repeats cycles
// of merging (when merge is set) and splitting: each cycle sorts the cells by MEASURE once,
// merges from the smallest up while below the merge limit, splits from the largest down while
// above the split limit, and raises the merge limit by half. The live nodes never pass the
// node limit: each split is given the room left below it, and the first split that would pass
// it is not made and ends the cycle's splits; node_limit_met says whether the pass's last
// cycle was so stopped. A cycle follows while the last split something and half the smallest
// value it looked at still reaches the merge limit. After merging, a mesh with more dead cells or
// nodes than the problem's DEADSHARE is compressed with its ULIST vectors. Returns the split
// calls plus the cells merged; a stop request of the run throws through its interrupt poll.
int32_t refine(compmesh &mesh, double split_limit, double merge_limit, int32_t node_limit,
               uint8_t merge);

// Coarsening of lines and triangles. A cell may take part in a merge only when it is live, its
// MEASURE is at most the limit and its last split code names the split node; the driver's own
// cell must not have been split in this pass. The drivers return the number of merges made.
int32_t merge_line_at(compmesh &mesh, int32_t cell, double limit);
int32_t line_merge_ok(compmesh &mesh, int32_t node, double limit);
// 0, 1 (two cells at a boundary split node merged into one) or 2 (four cells at an interior
// split node into two, or a boundary node merged together with its periodic image).
int32_t merge_tri_at(compmesh &mesh, int32_t cell, double limit);
// 1 when the 2 or 4 cells at the node form the family of one split and may merge.
int32_t tri_merge_ok(compmesh &mesh, int32_t node, double limit);

} // namespace comprefine
