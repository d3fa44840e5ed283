#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"

class coremesh;
class plotbasestate;

// The plot meshes of three-dimensional problems: cuts by a plane and surfaces of the domain.
//
// A cut plot lives on the plane a x + b y + c z + d = 0 of the record's cut equation. Its plot
// coordinates (s, t) are the components of a point along two unit axes u and v in the plane;
// the flat plot mesh keeps the 3D points as source positions. A surface plot lives on one
// extrusion surface of a layered domain, seen from above: plot coordinates are x and y.
namespace plotbase3 {

// ---- the cut plane -----------------------------------------------------------------------

// Evaluates the cut equation's normal and constant at the origin and sets up the plane with
// plane_axes. Runs on the solver thread with the problem's evaluator.
void infer_cutplane(plotbasestate &record);
// The plane a x + b y + c z + d = 0, normalised, into pcoef and cutplane, and the plot axes:
// when |a| is the largest component (ties with b or c included), normaltag 1 and u the y axis
// projected into the plane; otherwise, with |b| > |c|, normaltag 2, the coefficients negated
// (cutplane keeps the plane as given) and u the x axis projected; else normaltag 3 and u the x
// axis projected. v = normal x u; bmatrix maps plot coordinates back to space. A normal of no
// length (or not finite) is the script error "Cut plane has no normal" at the plot.
void plane_axes(plotbasestate &record, double a, double b, double c, double d);
// The plot coordinates of a 3D point: out.x = u . p, out.y = v . p; out.z is left alone.
void project(const plotbasestate &record, dpoint3 &out, const dpoint3 &p);
// The point of the cut plane with the plot coordinates (s, t).
void unproject(const plotbasestate &record, dpoint3 &out, double s, double t);
// unproject into a point that is dropped: it computes and keeps nothing.
void unprojectx(const plotbasestate &record, int32_t unused, double s, double t);
// The plot-coordinate range of the box's eight corners into the record's bounds (x and y; the
// z entries are left alone). Without a box: the domain's box.
void project_box(plotbasestate &record, const dbox &box);
void project_box(plotbasestate &record);

// ---- cut plot meshes ---------------------------------------------------------------------

// The cut of a single face has no build: the internal error "Face_cut_3d is not implemented".
[[noreturn]] void face_cut_3d(plotbasestate &record);
// pmesh: the cut of the 3D cells by the plane, flattened into plot coordinates.
void cut_3d_cells(plotbasestate &record);
// Marks the cells of refmesh that the plane meets (within the domain's point tolerance) in the
// selected regions and layers and, with a zoom, near the window, with their nodes; meshbox
// becomes the box of the marked nodes.
void map_3dcut_cells(plotbasestate &record);
// Refines the copied tetrahedra of pmesh to about the size h (nothing for h <= 0) in at most
// 10 passes and keeps only the cells the plot needs: those the plane meets (a cut plot) or
// those with a face on the plotted surface (a surface plot), inside the zoom window.
void refine_3d_plotmesh(plotbasestate &record, double h);
// Slices the linear tetrahedra of pmesh by the plane into a flat triangle mesh that replaces
// it: POS are plot coordinates, SRCPOS the 3D points, neighbouring slices share their nodes.
void flatten_3dcut(plotbasestate &record);
// The triangle a, b, c of pmesh1 in the region, turned so that its normal points along the
// plane's; minus its number when b and c were swapped, 0 when two nodes coincide or the same
// triangle is there already.
int32_t flat_cell(plotbasestate &record, int32_t a, int32_t b, int32_t c, int32_t region);

// ---- surface plot meshes -----------------------------------------------------------------

// pmesh: the faces of the selected surface, seen from above.
void copy_3d_surface(plotbasestate &record);
// Chooses plotfaces (the domain faces of the surface) and plotregions (where it is evaluated)
// and marks the cells of refmesh in those regions with a face on the surface, with their nodes.
void map_3dsurface_cells(plotbasestate &record);
// The triangle mesh of the faces of pmesh's tetrahedra that lie on the surface.
void flatten_3dsurface(plotbasestate &record);

// ---- node sharing ------------------------------------------------------------------------

// Finds nodes of a mesh by position through a hash of grid cells as wide as the tolerance: the
// answer is exactly coremesh::match_node's (the first live node within the tolerance on every
// axis, else a new node there), for meshes whose nodes are all made through it.
class node_hash {
public:
    // The tolerance of every search; at or below 0 no node ever matches.
    explicit node_hash(double tolerance);
    // The matching node, or a new one; `made` tells which.
    int32_t match(coremesh &mesh, const dpoint3 &point, bool &made);

private:
    struct key {
        int64_t i, j, k;
        bool operator==(const key &other) const = default;
    };
    struct key_hash {
        size_t operator()(const key &k) const;
    };
    key cell_of(const dpoint3 &p) const;

    double tolerance_;
    std::unordered_map<key, std::vector<int32_t>, key_hash> cells_;
};

} // namespace plotbase3
