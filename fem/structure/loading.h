#pragma once
#include <cstdint>

class pderec;
class SparseMx;
class lvector;

// The structure of the global system, laid out once per mesh and equation set before any
// matrix is assembled: which unknowns exist at which node, how they are numbered, and which
// entries of the system matrix the assembly will fill. Everything built lands in the run's
// system record (system_of).
namespace loading {

// Lays out the structure for the current mesh and equation set: the node variable table, the
// block sizes, the boundary-condition tables, the node graph, the reordering, the equation map
// and row block sizes, and the empty pattern of the system matrix with the dense rows and
// columns of the globals and constraints. status_kind (1 steady, 2 time-dependent, 3
// eigenvalue) chooses the status lines refreshed on the way.
//
// Unknowns are numbered node by node in the order of the reorder map (mesh order when it is
// empty), each node's in ascending variable number; then the globals of the current set; then
// the constraints. A reordering that would widen the band of the node rows is not kept.
void map_matrix(pderec *problem, int32_t status_kind);

// The node graph of the whole mesh: row n lists, sorted, every node that shares a live cell
// with node n (the first basis_nodes of the basis in each cell) and n itself; a dead node
// lists only itself. Then every periodic node's neighbours are coupled with its image, and
// with their own images, both ways. The periodic nodes are those of the run's condition
// tables.
void link_matrix(pderec *problem, SparseMx &graph, int32_t node_count, int32_t basis);

// The node graph of the cells that coremesh::cell_select accepts for the selector (0 every
// live cell, a region, or minus a material) in a local numbering: with selector 0 the node
// numbering, otherwise the nodes of the accepted cells numbered in order of first appearance.
// local_to_node and node_to_local (sized to the mesh's nodes, 0 for a node of no accepted
// cell) receive the maps. Row j lists, sorted, the local numbers of the nodes of the accepted
// cells around local node j, j included.
void link_matrix(pderec *problem, SparseMx &graph, lvector &local_to_node, lvector &node_to_local,
                 int32_t selector, int32_t basis);

} // namespace loading
