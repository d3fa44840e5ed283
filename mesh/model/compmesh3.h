#pragma once
#include <cstdint>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"

class compmesh;
class cutpolygon;
class lvector;

// The ties of a tetrahedral computational mesh to the faces, edges and joints of its 3D
// domain: the domain face a cell face lies on (its boundary id), which cells are drawn with
// curved geometry, the two sides of a jump face at a node, and the edge and face nodes that
// make a tet4 mesh a tet10 or tet20 one, shared between neighbouring cells and placed on the
// curved boundary.
//
// Node kinds and kind indices are those of the base mesh: a joint, edge or face node names
// its joint, edge or face of the mesh's domain. A cell's boundary flag (meshbits::
// boundary_cell) marks a cell with a face on the boundary; its XBASIS is tet4 (straight) or
// the mesh's basis (curved). Without a domain the mesh has no faces to find.
namespace compmesh3 {

// The domain face common to the boundary items of the two nodes, 0 for none.
int32_t common_face(compmesh &mesh, int32_t a, int32_t b);
// The domain face on which the cell's face a-b-c lies: 0 when one of the nodes is interior or
// no face qualifies; -1 when more than one face qualifies, which is reported on the thread's
// debug file with the newest trace entries. Across a face between two regions, the one face
// the regions' face lists share; otherwise the faces common to the three nodes' items that
// border the cell's region.
int32_t common_face3(compmesh &mesh, int32_t a, int32_t b, int32_t c, int32_t cell);

// The cell's boundary flag and geometry basis from its boundary ids: straight unless every
// cell is curved (curveall), or, with curvegrid and a curved basis, the cell has two or more
// boundary vertices and touches a curved domain face or edge.
void set_cell_faces(compmesh &mesh, int32_t cell);
// The cell's four boundary ids found afresh with common_face3 (an ambiguous face takes 0),
// then the flag and the basis as set_cell_faces sets them, a face being curved when it is a
// side wall on a boundary edge of another shape than a line, or a surface face not known to
// be flat.
void find_cell_faces(compmesh &mesh, int32_t cell);

// The node's cells on the far side of the jump faces at the node (moving) among all its cells
// (surrounding), with the regions sorted into the near and far groups. A face node of a jump
// face between two regions moves the cells of the face's second region. At a joint or an edge
// node the regions of its faces are grouped pass after pass until the faces connect; faces
// whose regions never connect are the internal error "Jump Regions Do Not Close".
void group_cells3(compmesh &mesh, int32_t node, lvector &moving, lvector &surrounding,
                  lvector &near_group, lvector &far_group);

// Adds the edge nodes (and for tet20 the face nodes) of the basis, tet10 or tet20, to every
// live cell, shared with the cells around each edge and across each face, and makes the basis
// the mesh's; with curvegrid, the boundary edge nodes then move onto the curved boundary. Any
// other basis is the internal error "ILLEGAL ORDER". The run's interrupt is polled every 4096
// cells.
void midsides3(compmesh &mesh, uint8_t basis);
// The node at position p of the cell, at parameter t along A-B: the cell's own when it has one,
// else the node another cell around the edge has there (tet10: the edge's midside node; tet20:
// the edge node at the same place), else a new interior node whose SCALE is the edge's length.
// When the kind nodes P and Q both lie on the boundary the node lies on their common domain
// edge, or else on the domain face of one of the cell's two faces at the edge.
int32_t edge_node(compmesh &mesh, int32_t A, int32_t B, int32_t cell, int32_t p, double t,
                  int32_t per_cell, int32_t P, int32_t Q);
// The centre node at position p of face j (through R, S, T) of the cell: its own, the
// neighbour's across the face, or a new one, a face node when the face lies on a domain face.
int32_t face_node(compmesh &mesh, int32_t R, int32_t S, int32_t T, int32_t cell, int32_t p,
                  int32_t j);

// The polyline of a traced boundary edge.
struct edge_trace {
    dvector lengths;      // cumulative, from 0 at the first point
    dpoint3vector points; // five, or nine after a refinement
};
// Moves every boundary edge node of a tet10 or tet20 mesh onto the curved boundary, each once.
void push_nodes(compmesh &mesh);
// Moves edge and face nodes back toward their places on the straight cells wherever a curved
// cell of a tet10 or tet20 mesh is turned over or nearly flat (its volume factor somewhere
// below a hundredth of its straight cell's), as little as keeps every curved cell upright: a
// boundary that curves more across a cell than the cell is thick is followed less closely
// there.
void keep_cells_upright(compmesh &mesh);
// A polyline from A to B on the boundary edge (kind 2) or face (kind 3) given by the kind
// index: three points between them pushed onto it, refined once to nine points when the
// polyline is more than 1 % longer than the chord or a piece is longer than a tenth of it.
void trace_edge(compmesh &mesh, int32_t A, int32_t B, int32_t kind, int32_t index,
                edge_trace &trace);
// The tet10 edge node at half the traced length of A-B; the tet20 edge nodes at one and two
// thirds.
void push_mid_node(compmesh &mesh, int32_t node, int32_t A, int32_t B, int32_t kind, int32_t index,
                   edge_trace &trace);
void push_third_nodes(compmesh &mesh, int32_t first, int32_t second, int32_t A, int32_t B,
                      int32_t kind, int32_t index, edge_trace &trace);

// ---- edge removal and the repair scans (compmesh3_edges.cpp) -----------------------------
// Cells removed here only lose their live bit; the caller squeezes the mesh afterwards. Each
// removed edge is added to RINGPAIRS, and no later removal makes an edge of those lists again
// until the caller empties them.

// The pairs (i, j) of ring positions, coded (i << 8) | j with j >= i + 2 and (1, n) left out,
// whose two nodes lie on a common domain face: no new edge may join them.
void block_blinks(compmesh &mesh, lvector &blocked, const lvector &ring);
// Replaces the closed ring of n cells around the interior edge a-b, all of one region, by
// 2(n - 2) cells on the best triangulation of the ring of nodes (at most nine), one cell on
// each side of every triangle. It is refused (0, the mesh unchanged but for saved_faces) when
// the ring is open or of two regions, when the triangulation's diagonals are not shorter on
// average than factor times the mean SCALE h of a and b, when a new cell would be smaller than
// a fifth of the regular tetrahedron of edge h, when it would make a removed edge again, or
// when the mesh's cells are not four-node tetrahedra (the scans then do nothing either). The
// new cells take the ring's region and material.
// Returns 1 when the edge was removed. "Can't Orient Node Ring!" and "Broken Node Ring!" are
// internal errors: the cells around the edge do not form a ring. The second form takes the
// triangulation's work record from the caller.
int32_t remove_edge(compmesh &mesh, int32_t a, int32_t b, double factor);
int32_t remove_edge(compmesh &mesh, int32_t a, int32_t b, double factor, cutpolygon &cutter);
// Removes, for each live interior node of the region (0: every region), its longest edge not
// on a domain face, relative to the SCALE of the two ends, when that exceeds the factor.
// Returns the number of edges removed.
int32_t scan_legs3(compmesh &mesh, double factor, int32_t region);
// Repairs the flat cells of the region (0: every region), those made during the scan too: an
// inverted cell, or one with two opposite edges closer than 0.4 times its shortest edge. A
// long edge of it not on a domain face is removed; failing that, when the closest opposite
// edges off the domain faces nearly touch, both are split at their middles and the two new
// nodes merged. Returns the number of cells repaired.
int32_t scan_flat_cells(compmesh &mesh, int32_t region);

} // namespace compmesh3
