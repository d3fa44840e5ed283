#pragma once
#include <cstdint>

class coremesh;
class dvector;

// Cell splitting in 1D and 2D on the base mesh. A split cuts one cell into two and keeps the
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

// Splits the cell by the mesh's dimension: a line in two, a triangle on any side (with the
// neighbours that side needs). Returns what that split returns. A dimension other than 1, 2 or
// 3 is the internal error "BAD BASIS".
int32_t split_cell(coremesh &mesh, int32_t cell);

// The live cells whose value is above the split limit, plus the other live cells whose value
// is below the merge limit (values equal to a limit are not counted). values is indexed by
// cell; cells beyond its length are not counted.
int32_t count_splits(const coremesh &mesh, double split_limit, double merge_limit,
                     const dvector &values);

// Splits a lin2, lin3 or lin4 cell at its middle: the cell keeps the half at its vertex 1, a
// new cell takes the half at vertex 2 with that end's neighbour and boundary id. New nodes
// are Edge nodes. Always 1.
int32_t split_line(coremesh &mesh, int32_t cell);

// Splits a triangle on its chosen side (choose_side), the neighbour across that side with
// it. A neighbour that would rather be split on another side is split first, and through it
// the chain of cells beyond, on an explicit stack (no chain is too long for the thread's
// stack); a chain that comes back to a cell waiting in it splits that cell with its neighbour
// on their shared side. A side on a periodic boundary splits the image cell on its image side
// too and calls the mesh's periodic_tri_split hook. Returns the pair split's result (the new
// node in a tri3 mesh, 1 in a tri6 or tri9 mesh), or 0, with the mesh unchanged, when no side
// qualifies or the chosen side is periodic with the cell itself. A basis other than tri3, tri6
// or tri9 is the internal error "BAD SPLIT BASIS".
int32_t split_tri(coremesh &mesh, int32_t cell, int32_t any_side);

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

} // namespace corerefine
