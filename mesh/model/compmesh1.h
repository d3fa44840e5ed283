#pragma once
#include <cstdint>

class compmesh;

// Gridding the boundary of a domain, and the 1D mesh that is nothing but that gridding with a
// cell between neighbouring nodes.
//
// A node goes at every joint, then nodes along every edge, spaced so that the number of mesh
// sizes between neighbours is the same everywhere along the edge (the sizes coming from the
// edge's feature table), or, on a surface given by a data table, where the edge crosses the
// table's grid lines. An edge of a sheet that is unified with an edge of the sheet below
// repeats the nodes of that edge; a declared periodic edge is gridded from its image edge.
// Each edge's nodes are kept in BLIST, in order from its start joint; each node's wanted
// spacing in SCALE.
//
// Every operation reads the mesh's domain (owner_domain) and does nothing without one. The
// domain's size-joint list ends up naming the joints no edge uses: the free points that the
// size features measure from. Surface functions are evaluated by the mesh's surface
// evaluator. Runs on the run's solver thread.
namespace compmesh1 {

// One Joint node at every live joint, its SCALE the joint's size, in JOINTNODE; the size-joint
// list becomes every live joint. With periodic records and the domain's periodic-node switch
// at 0, the nodes of a joint and its image joint become each other's IMAGE. The mesh keeps
// SCALE (and, with those pairs, IMAGE) from here on.
void joint_nodes(compmesh &mesh);
// Grids every live edge of the sheet (0 for a plane domain; a surface of a layered domain from
// 1) and then the declared periodic edges from their images. An edge unified with an edge of
// the sheet below copies that edge's nodes from below, the mesh of the sheet below (lent);
// unification on sheet 1 or lower, or without that mesh, is the internal error "Illegal Sheet
// Unification". On a sheet above 0 with the run's BREAKS switch on, each laid-out edge also
// gets nodes at the creases of its surface.
void grid_edges(compmesh &mesh, int32_t sheet, const compmesh *below = nullptr);
// The nodes of one edge from its feature table. An edge with no region is written to the debug
// file and is the internal error "No Region Attached to Edge".
void edge_layout(compmesh &mesh, int32_t edge);
// The nodes of one edge where it crosses the grid lines of the domain's sheet table.
void edge_table(compmesh &mesh, int32_t edge);
// The interior nodes of other_edge in the other mesh, lifted onto this edge's surface.
void copy_blist(compmesh &mesh, int32_t edge, const compmesh &other, int32_t other_edge);
// A node at each crease of the edge's surface between neighbouring nodes of its BLIST: the
// nearer node moves there when the crease lies close to it, or a new node is inserted when it
// lies well inside. A surface that cannot be evaluated has no creases.
void find_breaks(compmesh &mesh, int32_t edge);
// The line cells of the problem's basis (lin2, lin3, lin4) between neighbouring nodes of every
// edge's BLIST, in the edge's left region, each running towards larger x; a cell end at a
// joint carries the joint as its boundary id. Then the neighbours and the split of the jump
// points.
void oned_cells(compmesh &mesh);
// The boundary ids of a line cell cannot be inferred: the internal error "Unimplemented".
[[noreturn]] void infer_bdid1(compmesh &mesh, int32_t cell);

} // namespace compmesh1
