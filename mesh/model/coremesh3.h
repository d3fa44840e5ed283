#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class coremesh;
class dpoint3vector;
class lmatrix;
class locator;
class lvector;
struct patchd;

// The signed volume of the tetrahedron p1-p4: positive when p4 lies on the side into which
// (p2 - p1) x (p3 - p1) points; 0 when the first three points are collinear.
double tet_volume(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &p4);
// The negated smallest barycentric coordinate of the point in the tetrahedron p1-p4; 1e300
// (far outside) for a tetrahedron of no volume.
double tet_outside(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &p4,
                   const dpoint3 &point);

// The operations of tetrahedral meshes.
namespace coremesh3 {

// The local numbering of a tetrahedron, beside the vertex faces and edges of basisfun. Rows
// and entries read 1-based. The side nodes of face k of a tet10 and of a tet20 cell (the
// tet20 face-centre nodes 17-20 are not among them).
extern const int32_t tet10_face_nodes[5][4];
extern const int32_t tet20_face_nodes[5][7];
// The two faces on which edge k lies, and the three faces that meet at vertex k.
extern const int32_t edge_faces[7][3];
extern const int32_t vertex_faces[5][4];

// The names of a tetrahedron's edges in the 3D splits: edge k (1-6) is named k + 4, the
// position of its tet10 midside node. edge_ends[name] lists its first and second end, the
// order in which a split reads them: 5 (2, 3), 6 (3, 1), 7 (1, 2), 8 (1, 4), 9 (2, 4),
// 10 (3, 4).
extern const int32_t edge_ends[11][3];
// The name of the edge joining two vertex positions, in either order; 0 for u = v.
int32_t edge_name(int32_t u, int32_t v);
// The tet20 node on the edge joining vertex positions u and v at `third` (1 or 2) thirds of
// the way from u: the edge's chain read in either direction.
int32_t third_position(int32_t u, int32_t v, int32_t third);

// A row of the tet rotation table: the even permutation v[1..4] = (p, q, r, s) of the vertex
// positions that starts with an ordered pair (p, q), and edge[m] (m = 5..10) the name of the
// edge that joins the images of the ends of edge m. The edge (p, q) is edge[7]; the two faces
// on it are those opposite r and s. v[0] and edge[0..4] are unused.
struct tet_rotation {
    int32_t v[5];
    int32_t edge[11];
};
// The row of the ordered pair of distinct positions p, q (1-4).
const tet_rotation &rotation(int32_t p, int32_t q);

// tet_volume of four nodes' positions.
double node_volume(const coremesh &mesh, int32_t a, int32_t b, int32_t c, int32_t d);
double cell_volume(const coremesh &mesh, int32_t cell);

// The barycentric coordinates of the point in the cell, coordinate j belonging to vertex j
// (out[j - 1]); returns the negated smallest, below 0 inside and above 0 outside. A cell of
// no volume gives 1e300 and leaves out untouched.
double in_tet(const coremesh &mesh, int32_t cell, const dpoint3 &point, double out[4]);
// The negated smallest of the area-weighted signed distances of the point from the planes
// of the four face patches: above 0 when it lies behind one of them.
double outside_tet(const patchd faces[4], const dpoint3 &point);
// Locates the locator's global point in the cell loaded into its element (curved cells
// too) and returns the negated smallest of the four local coordinates.
double outside_cell(coremesh &mesh, int32_t cell, locator &at);
// Whether the point, seen along the patch's normal, lies inside the triangle p1-p3 widened
// by the tolerance (relative to the patch's size).
bool inside_patch(const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3, const dpoint3 &point,
                  const patchd &patch, double tolerance);
// The point with the point's barycentric coordinates in the cell, taken in the cell drawn
// with the other positions; out is left alone for a cell of no volume.
void transfer_point(const coremesh &mesh, int32_t cell, const dpoint3 &point,
                    const dpoint3vector &positions, dpoint3 &out);
void face_centre(const coremesh &mesh, int32_t cell, int32_t face, dpoint3 &out);
// 1 when the node is one of the face's vertex or side nodes in the mesh's basis, else 0.
int32_t node_on_face(const coremesh &mesh, int32_t node, int32_t face, int32_t cell);

// The boundary faces of the listed cells (positive entries), as rows of their three vertex
// nodes in face order and the face's id, so that they can be given back to the cells that
// replace them.
void save_bdids(const coremesh &mesh, lmatrix &saved, const lvector &cells);
// Each face of the listed cells takes the id of the saved row on the same nodes in the same
// rotation sense (the last such row), 0 when there is none.
void restore_bdids(coremesh &mesh, const lmatrix &saved, const lvector &cells);

// Resolves the four faces of a cell through the cells its face nodes share: the other cell
// on a face whose nodes run the opposite way, 0 on the boundary. A face shared by more than
// two cells is shown through pause_quit and left alone; an unmatched face is the internal
// error "Neighbor Failure". list is a scratch list.
void nabor_cell(coremesh &mesh, int32_t cell, lvector &list);
// nabor_cell for every cell of the node's list.
void nabor_node_cells(coremesh &mesh, int32_t node, lvector &list);
void renabor_node(coremesh &mesh, int32_t node);
// nabor_cell for each listed cell in turn, with the lists of the cells' nodes read once.
void renabor_cell_list(coremesh &mesh, const lvector &cells);
// nabor_cell for every live cell of the region (0: every live cell). The neighbours are not
// cleared first.
void resolve_nabors3(coremesh &mesh, int32_t region);

// Splits cell a = (P1, P2, P3, P4) into four at the interior node X: a becomes
// (P1, P2, P3, X) and three new cells of a's region and material take the other faces,
// (P2, P4, P3, X), (P3, P4, P1, X) and (P1, P4, P2, X), with a's neighbours and boundary ids
// across them. The four are linked with each other; the node lists follow.
void split_tet4(coremesh &mesh, int32_t a, int32_t X);

} // namespace coremesh3
