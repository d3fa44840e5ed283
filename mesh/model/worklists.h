#pragma once
#include <cstdint>

// Which of a mesh's twelve work lists (coremesh::work_lists) each operation of the mesh floor
// takes for its own scratch. An operation may call another only when their lists differ;
// callers elsewhere hand in lists of their own.
namespace worklists {
constexpr int32_t split_stack = 0;   // split_tri: the cells waiting for a neighbour's split
constexpr int32_t split_marks = 1;   // split_tri: which cells are waiting
constexpr int32_t walk_wider = 2;    // walk_to_point: the next fallback pass
constexpr int32_t nabor_scratch = 3; // resolve_nabors3
constexpr int32_t check_cells = 4;   // check_mesh: cells with inconsistent boundary ids
constexpr int32_t check_shared = 5;  // check_mesh: the cells around a face
constexpr int32_t close_holes_a = 6; // close_holes
constexpr int32_t close_holes_b = 7;
constexpr int32_t squeeze_map = 8;    // compress_nodes, compress_cells
constexpr int32_t order_scratch = 9;  // order_nodecells
constexpr int32_t walk_fallback = 10; // walk_to_point: the cells of one fallback pass
constexpr int32_t walk_order = 11;    // walk_to_point: the sides by local coordinate
} // namespace worklists
