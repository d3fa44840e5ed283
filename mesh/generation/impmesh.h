#pragma once
#include <cstdint>

class compmesh;
class grid_status;
class mesh_transfer_rec;
class xfer;

// The import of a mesh taken over from a transfer file in place of generation. The file's
// domain description must match the mesh's domain exactly; the mesh is then rebuilt under the
// file's own node and cell numbers (numbers the file leaves out are dead), with its boundary
// node lists, neighbours and periodic images, and the run takes the file's TIME (and DELTAT)
// when the statement asks for them. Runs on the run's solver thread.
namespace impmesh {

// 1 when the mesh was imported. A domain mismatch is a script error at the transfer statement
// ("...\nTransferred mesh does not match local domain!\n(Boundary descriptions must match
// exactly.)"); a one-sided image pairing is the internal error "Image nodes don't match".
int32_t importmesh(compmesh &mesh, xfer &set, const mesh_transfer_rec &labels,
                   grid_status *status = nullptr);

} // namespace impmesh
