#pragma once
#include <cstdint>

// Which of a mesh's twelve work lists (coremesh::work_lists) each operation of the mesh floor
// takes for its own scratch. An operation may call another only when their lists differ;
// callers elsewhere hand in lists of their own. The lists of the triangle operations serve the
// tetrahedron splits too, which never run on the same mesh.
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
// Edge removal and the repair scans; the ring's cells and names are those of the splits,
// which never run inside an edge removal.
constexpr int32_t removal_cells = 6;    // remove_edge: the cells around the edge, in order
constexpr int32_t removal_names = 7;    // remove_edge: their edge names
constexpr int32_t removal_nabors = 3;   // remove_edge: the neighbour search
constexpr int32_t removal_ring = 10;    // remove_edge: the nodes around the edge
constexpr int32_t removal_blocked = 11; // remove_edge: ring pairs on a common domain face
constexpr int32_t scan_nabors = 2;      // scan_legs3: the nodes that share a cell with a node
constexpr int32_t collapse_cells = 4;   // scan_flat_cells: the merge of two split nodes
constexpr int32_t collapse_common = 5;
// The tetrahedron splits.
constexpr int32_t tet_stack = 0;  // split_tet: the cells waiting for a ring cell's split
constexpr int32_t ring_cells = 6; // split_tet: the ring of the edge and its edge names
constexpr int32_t ring_names = 7;
constexpr int32_t ring_search = 1; // order_cells: the cells on the edge, then a ring split's
constexpr int32_t new_cells = 1;   // new cells
constexpr int32_t ring_links = 9;  // order_cells: each cell's neighbours in the ring, then a
constexpr int32_t ring_nodes = 9;  // ring split's nodes on the faces between ring cells
} // namespace worklists
