#pragma once
#include <cstdint>

class compmesh;

// The 2D mesh build: the node front over every region of a gridded plane domain (or of one
// surface of a layered domain), the cells' materials and boundary ids, the front's finishing,
// the midside nodes of the higher triangle bases, periodic images and jump pairs.
//
// Every operation reads the mesh's domain (owner_domain) and the run's settings through the
// mesh's problem record, taking the run control's presets (RELAX on, BREAKS off) for a mesh of
// no run. Runs on the run's solver thread.
namespace compmesh2 {

// Builds the mesh of the gridded boundary (joint_nodes and grid_edges have run): the front
// over every region of the sheet (0 a plane domain), then boundary ids, finishing (the
// smoothing method and step option of the front's hooks when RELAX is on), and, when
// midsides is set and the mesh's target basis is higher than tri3, the midside nodes. The
// finished mesh of the sheet below is lent for the regions copied from it (null for a
// plane). False when the front failed.
bool newmesh(compmesh &mesh, bool midsides, const char *title, int32_t method, int32_t step,
             int32_t sheet, const compmesh *below = nullptr);
// The mesh of a domain whose surface is given by a table: a node at every grid point of the
// table inside the domain (the joint or edge node there when one lies within a thousandth of
// the grid cell's diagonal), two triangles per grid cell whose corners all have nodes, each
// in the region that holds its centre. False, with nothing made, when a joint or edge node
// lies off the grid points, where the grid's cells could not reach it: the front meshes
// such a domain.
bool tablemesh(compmesh &mesh);
// The boundary ids, boundary flag and geometry basis of one triangle from its vertices'
// kinds: sides between two boundary nodes carry the domain edge they share.
void infer_bdid2(compmesh &mesh, int32_t cell);
// Raises every cell to tri6 or tri9 (any other basis is the internal error "ILLEGAL ORDER"):
// one new node per side at its middle, or two at its thirds, shared with the neighbour across
// it; a node between two nodes of one domain edge is an edge node of it, on the edge's curve
// when the edge is curved and the mesh follows curved boundaries.
void midsides2(compmesh &mesh, uint8_t basis);
// The mesh of surface s of a layered domain (the mesh's domain is that surface's): the front
// with smoothing method 1 and no midside nodes; then the surface domain's bounds take in
// every node. below is the finished mesh of surface s - 1 (null for the first).
bool grid_surface(compmesh &mesh, int32_t s, const compmesh *below);

} // namespace compmesh2
