#pragma once
#include <cstdint>

class compmesh;
class domain;
class domainspec;
class pderec;

// The node-status plot of a run's side panel, as the mesh drivers feed it: its number of
// traces and one point of node and cell counts at a time. Run control implements it over the
// shell's status plot and hands it down; a run without a panel feeds none.
class grid_status {
public:
    virtual ~grid_status() = default;
    virtual void set_traces(int32_t traces) = 0;
    virtual void push(double nodes, double cells) = 0;
};

// The mesh generation drivers of a run. Each fills the problem's computational mesh from the
// problem's domain, which run control has built, and returns the next run state, pdegridded
// (6). Failure is a script error without a location, "Mesh Generation Failed"; an interrupt
// of the user passes through unchanged.
namespace mesher1 {
// Joint nodes, edge nodes and the line cells between them; the status plot gets the counts.
// The mesh keeps each edge's node list (BLIST), which the 2D and 3D drivers release.
int32_t grid1d(pderec &problem, grid_status *status = nullptr);
// The same over a mesh and the (built) domain it belongs to, which the problem need not own.
int32_t grid1d(pderec &problem, compmesh &mesh, domain &d, grid_status *status = nullptr);
} // namespace mesher1

namespace mesher2 {
// The 2D front over every region, or the import of the problem's transferred mesh (whose
// status points the status plot gets), the FINAL grid report under PRINT(GRID) or the grid
// debug switch, the consistency check, the "Final Mesh" pause of a domain review. The mesh's
// per-edge node lists are empty afterwards.
int32_t grid2d(pderec &problem, grid_status *status = nullptr);
int32_t grid2d(pderec &problem, compmesh &mesh, domain &d, grid_status *status = nullptr);
} // namespace mesher2

namespace mesher3 {
// The layered pipeline into a new working 3D domain, which becomes the problem's current
// domain and the mesh's, then the layered mesh assembly (or the import of the problem's
// transferred mesh), region jumps, periodic checks and the consistency check; the
// "3D MESH GENERATION TIME" line goes to the debug file. The mesh's per-edge node lists are
// empty afterwards.
int32_t grid3d(pderec &problem, grid_status *status = nullptr);
// The same over a mesh, a layered domain and the working domain it fills, which the problem
// need not own.
int32_t grid3d(pderec &problem, compmesh &mesh, domainspec &spec, domain &working,
               grid_status *status = nullptr);
} // namespace mesher3
