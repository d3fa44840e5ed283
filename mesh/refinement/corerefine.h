#pragma once
#include <climits>
#include <cstdint>

class coremesh;
class dvector;
class locator;
class lvector;

// Cell splitting in 1D, 2D and 3D on the base mesh. A split cuts one cell into two and keeps the
// mesh conforming: a triangle is split on a side only together with its neighbour across that
// side, at the same new node; node lists, neighbour links and boundary ids of every cell
// touched stay consistent. What a derived mesh keeps beyond nodes and cells (nodal values,
// error measures, periodic images, split codes) follows through the split hooks, which each
// split calls once its cells are made, with the locators of the parent cells loaded into the
// mesh's first two work elements.
//
// New cells take the region and material of the cell they come from; new nodes are Interior
// nodes whose kind index is the region of the cell split, unless a split says otherwise.
namespace corerefine {

// A mesh kept within a node limit gives a split the room it has left: the most nodes the split
// may make. A split that would make more is not made, and the split returns `held_back`.
constexpr int32_t held_back = -1;
constexpr int32_t unlimited_room = INT32_MAX;

// The nodes one split makes: of a line of the basis (lin2, lin3, lin4); of a pair split of
// triangles (tri3, tri6, tri9), with a neighbour across the side or alone; of the ring split of
// an edge of tetrahedra (tet4, tet10, tet20), the ring as order_cells left it.
int32_t line_split_nodes(int32_t basis);
int32_t pair_split_nodes(int32_t basis, bool with_neighbour);
int32_t ring_split_nodes(int32_t basis, const lvector &cells, int32_t closure);

// Splits the cell by the mesh's dimension: a line in two, a triangle on any side (with the
// neighbours that side needs), a tetrahedron on its chosen edge (with the ring of that edge).
// Returns what that split returns. A dimension other than 1, 2 or
// 3 is the internal error "BAD BASIS".
int32_t split_cell(coremesh &mesh, int32_t cell);

// The live cells whose value is above the split limit, plus the other live cells whose value
// is below the merge limit (values equal to a limit are not counted). values is indexed by
// cell; cells beyond its length are not counted.
int32_t count_splits(const coremesh &mesh, double split_limit, double merge_limit,
                     const dvector &values);

// Splits a lin2, lin3 or lin4 cell at its middle: the cell keeps the half at its vertex 1, a
// new cell takes the half at vertex 2 with that end's neighbour and boundary id. New nodes
// are Edge nodes. 1, or held_back when the split would make more nodes than room.
int32_t split_line(coremesh &mesh, int32_t cell, int32_t room = unlimited_room);

// Splits a triangle on its chosen side (choose_side), the neighbour across that side with
// it. A neighbour that would rather be split on another side is split first, and through it
// the chain of cells beyond, on an explicit stack (no chain is too long for the thread's
// stack); a chain that comes back to a cell waiting in it splits that cell with its neighbour
// on their shared side. A side on a periodic boundary splits the image cell on its image side
// too and calls the mesh's periodic_tri_split hook. Returns the pair split's result (the new
// node in a tri3 mesh, 1 in a tri6 or tri9 mesh), or 0, with the mesh unchanged, when no side
// qualifies or the chosen side is periodic with the cell itself. A basis other than tri3, tri6
// or tri9 is the internal error "BAD SPLIT BASIS". Within room: a pair split of the chain
// (with its periodic image) that would bring the nodes the chain made past room is not made,
// the chain ends there and the result is held_back; the pairs split before it stay split, each
// of them keeping the mesh conforming.
int32_t split_tri(coremesh &mesh, int32_t cell, int32_t any_side, int32_t room = unlimited_room);

// Splits cell a on its side and, when d > 0, neighbour d on its side e across the same side,
// at the side's midpoint (tri3). d of 0 or below splits a alone. Returns the new node.
int32_t split_pair(coremesh &mesh, int32_t a, int32_t side, int32_t d, int32_t e);
// The same cells for tri6 and tri9 meshes, whose new side nodes are placed through the
// parents' elements so that curved cells keep their shape. Return 1.
int32_t split_pair6(coremesh &mesh, int32_t a, int32_t side, int32_t d, int32_t e);
int32_t split_pair9(coremesh &mesh, int32_t a, int32_t side, int32_t d, int32_t e);

// The side of the cell to split, 1..3, or 0 when none qualifies: the longest (by squared
// length plus the mesh's side bulge beyond tri3), passing over a boundary side unless
// any_side is set; a side facing the asking neighbour that is more than 0.8 times as long as
// the longest is taken at once.
int32_t choose_side(coremesh &mesh, int32_t cell, int32_t asker, int32_t any_side);

// Splits the interior side joining two nodes with split_pair; 0, with the mesh unchanged,
// when the side does not have a cell on each side or carries a boundary id.
int32_t split_link(coremesh &mesh, int32_t p, int32_t q);

// Splits the triangle into three at an interior node: (P, Q, X), (Q, R, X) and (R, P, X).
// The node's cell list is rebuilt; boundary ids are left to the caller and no hook is called.
void split_tri3(coremesh &mesh, int32_t cell, int32_t node);

// Moves the first cell of the node's list to its end.
void rotate_cell_list(coremesh &mesh, int32_t node);

// ---- merging --------------------------------------------------------------------------------
// A merge undoes one split: the cells that existed before it take back the vertex, the outer
// sides (neighbour links and boundary ids) and the higher-order nodes of the cells split off
// them, which are cleared, and every node the split made loses its live flag (and is counted
// as dead). The mesh's merge hook runs before the absorbed cells are cleared. Which cells may
// merge is the caller's to decide (comprefine).

// Merges the two line cells at the split node: the one that ends at the node absorbs the one
// that starts there. A basis other than lin2, lin3 or lin4 is the internal error "Bad Merge
// Basis". Returns 1.
int32_t merge_line(coremesh &mesh, int32_t node);
// The four cells around an interior split node, listed at the node in member order (the first
// cell of the pair split, its neighbour, the neighbour's new cell, the first cell's new cell),
// become the two cells they were split from.
void merge_tri3_inner(coremesh &mesh, int32_t node);
void merge_tri6_inner(coremesh &mesh, int32_t node);
void merge_tri9_inner(coremesh &mesh, int32_t node);
// The two cells at a boundary split node, listed as the new cell and then the old one, become
// the old cell again.
void merge_tri3_edge(coremesh &mesh, int32_t node);
void merge_tri6_edge(coremesh &mesh, int32_t node);
void merge_tri9_edge(coremesh &mesh, int32_t node);

// ---- tetrahedra ---------------------------------------------------------------------------
// A tetrahedral mesh is refined by splitting edges: every cell around the edge (its ring) is
// cut in two at one new node on the edge, along the triangle of that node and the cell's
// opposite edge, so the mesh stays conforming. An edge of a cell is named 5-10 as in
// coremesh3::edge_ends. A ring lists the cells around an edge in rotational order (each
// shares a face with the next) beside the edge's name in each; an edge on the boundary has an
// open ring, a chain, and two chains are separated by a 0 in both lists. In a split the old
// cell keeps the edge's first node (key), the new cell, of the same region and material,
// takes the second (row). What a derived mesh keeps beyond nodes and cells follows through
// the hooks edge_node_made, local_node_made and tet_split; the halves of a split boundary
// face keep its id.

// The name of the edge of the cell to split: the longest, by its length along the cell's
// edge nodes in tet10 and tet20 (so that a curved edge counts longer than its chord), the
// lower name between equals. When b > 0, the edge b-k is taken instead while it is longer
// than 0.8 times the longest.
int32_t choose_edge3(const coremesh &mesh, int32_t cell, int32_t b, int32_t k);

// The ring of the edge key-row into cells and names. Returns 1 for a closed ring, 0 for one
// chain, -1 for two chains and less for more; -1 also, with the lists left as they were, when
// no cell holds both nodes. A cell listed as holding both that lacks one is the internal error
// "Order_Cells Failed!".
int32_t order_cells(coremesh &mesh, lvector &cells, lvector &names, int32_t key, int32_t row);

// A new Interior node, of the cell's region, a fraction t of the way from the cell's node at
// position i to its node at position j. When both end nodes lie on the boundary the point is
// mapped through the cell's element (loaded into the locator's element), so that it lies on a
// curved boundary; otherwise it is on the segment. The locator is left at the node's local
// point, and edge_node_made follows.
int32_t edge_node(coremesh &mesh, int32_t cell, locator &at, int32_t i, int32_t j, double t);

// The ring patterns of tet4, tet10 and tet20 meshes: split the ring (cells and names, as
// order_cells left them, with its result) of the edge key-row. Each returns the new vertex on
// the edge: in tet10 the edge's old midside node. A ring cell that does not hold key and row
// where the ring says is the internal error "MISMATCH" ("Mesh Refinement Error" in tet10,
// after a report to the debug file).
int32_t split_ring4(coremesh &mesh, int32_t key, int32_t row, const lvector &cells,
                    const lvector &names, int32_t closure);
int32_t split_ring10(coremesh &mesh, int32_t key, int32_t row, const lvector &cells,
                     const lvector &names, int32_t closure);
int32_t split_ring20(coremesh &mesh, int32_t key, int32_t row, const lvector &cells,
                     const lvector &names, int32_t closure);

// Splits the cell on its chosen edge with the whole ring; returns the new vertex. While the
// mesh splits the longest edges first, a ring cell that would rather be split on another edge
// is split first (cells wait on an explicit stack, and a cell already waiting is not asked
// again). Three or more chains around the edge are the internal error "Mesh Refinement Error
// (Hourglass links)"; a basis other than tet4, tet10 or tet20 is "BAD BASIS SELECTOR".
int32_t split_tet(coremesh &mesh, int32_t cell);

// Splits the edge p-q with the tet4 pattern, whatever the basis; returns the new node, or 0
// with the mesh unchanged when no cell holds both nodes.
int32_t split_edge3(coremesh &mesh, int32_t p, int32_t q);

} // namespace corerefine
