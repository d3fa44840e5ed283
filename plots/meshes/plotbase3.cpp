/*
 * Turns tetrahedra of a three-dimensional mesh into a flat triangle mesh, either by slicing them
 * with a plane or by collecting their faces on a chosen surface. Both routes mark cells of
 * refmesh, copy them into pmesh, refine and prune the copy, make it linear, and build triangles in
 * pmesh1, which then replaces pmesh. A cut needs the plane and its axes set beforehand; the
 * surface route fills plotfaces while marking, and pruning and flattening read it. In the finished
 * mesh POS holds drawing coordinates and SRCPOS the place in space.
 */
#include "plots/meshes/plotbase3.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/trvntls.h"
#include "expr/records/plotbase.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"
#include "mesh/model/linearize.h"
#include "mesh/refinement/corerefine.h"
#include "problem/pderec.h"
#include "plots/records/plotbasestate.h"

namespace {

constexpr int32_t max_refine_passes = 10;

// The run's interrupt poll, every 4096 items of a loop.
void poll_every(coremesh &mesh, int32_t item) {
    if ((item & 4095) == 0) mesh.test_interrupt();
}

void clear_marks(bitvector &marks, int32_t length) {
    marks.create(length, length);
    marks.clear_all();
}

dpoint3 minus(const dpoint3 &p, const dpoint3 &q) {
    return dpoint3{p.x - q.x, p.y - q.y, p.z - q.z};
}

double dot(const dpoint3 &p, const dpoint3 &q) {
    return p.x * q.x + p.y * q.y + p.z * q.z;
}

dpoint3 cross(const dpoint3 &p, const dpoint3 &q) {
    return dpoint3{p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x};
}

dpoint3 scaled(const dpoint3 &p, double f) {
    return dpoint3{p.x * f, p.y * f, p.z * f};
}

dpoint3 unit(const dpoint3 &p) {
    const double length = p.magnitude();
    return length > 0 ? scaled(p, 1 / length) : p;
}

dbox empty_box() {
    // Min above max means empty: the first point included replaces both, and users of meshbox test
    // min.x <= max.x before taking its size.
    dbox box;
    box.min = dpoint3{1e300, 1e300, 1e300};
    box.max = dpoint3{-1e300, -1e300, -1e300};
    return box;
}

// The domain's point tolerance. A mesh without a domain (or a domain that never set one)
// takes a billionth of the cut cells' box, so that neighbouring slices still share nodes.
double point_tolerance(const plotbasestate &record) {
    const domain *d = record.refmesh ? record.refmesh->owner_domain : nullptr;
    const double tolerance = d ? d->bounds.gridlock : 0;
    if (tolerance > 0) return tolerance;
    const dbox &box = record.meshbox;
    // An empty box gives a diagonal of 0 and so a tolerance of 0, with which node_hash shares no
    // nodes. A diagonal of 5 gives 5e-9.
    const double diagonal = box.min.x <= box.max.x ? minus(box.max, box.min).magnitude() : 0;
    return 1e-9 * diagonal;
}

bool zoomed(const plotbasestate &record) {
    return record.spec->zoom || record.framezoom;
}

// The layer of a cell's region, 0 when the domain does not know it.
int32_t layer_of(const coremesh &mesh, const domain *d, int32_t cell) {
    const int32_t region = mesh.CELLREG[cell];
    return d && region >= 1 && region <= d->regions.count ? d->regions[region].layer : 0;
}

// The region of the script a cell lies in, as a plot's ON REGION lists it: the mesh has a
// region record for each region and layer.
int32_t region_of(const coremesh &mesh, const domain *d, int32_t cell) {
    const int32_t region = mesh.CELLREG[cell];
    return d ? d->base_region(region) : region;
}

bool listed(const lvector &list, int32_t item) {
    return list.length() == 0 || list.find(item);
}

// Marks every node of the marked cells and widens meshbox over their positions.
void mark_cell_nodes(plotbasestate &record) {
    const compmesh &mesh = *record.refmesh;
    record.meshbox = empty_box();
    // The box is widened by the corner nodes only, four for a tetrahedron, while the loop above
    // marks the cell's other nodes as well, so that the copy has complete cells.
    const int32_t vertices = mesh.dimension + 1;
    for (int32_t c = record.marked_cells.next_set(0, 0); c > 0;
         c = record.marked_cells.next_set(c, 0)) {
        for (int32_t k = 1; k <= mesh.nodes_per_cell; ++k)
            record.marked_nodes.set(mesh.NODIX(c, k));
        for (int32_t k = 1; k <= vertices; ++k)
            record.meshbox.include_point(mesh.POS[mesh.NODIX(c, k)]);
    }
}

// cellsize from the marked box and the sample count (101 samples when none is given).
void set_cellsize(plotbasestate &record) {
    int32_t npointx = record.spec->points[0];
    // A count of 1 would divide by zero below, so counts up to 1 fall back to 101. With 51 samples
    // a diagonal of 10 is divided into 50 steps, a cellsize of 0.2.
    if (npointx <= 1) npointx = 101;
    const dbox &box = record.meshbox;
    const double diagonal = box.min.x <= box.max.x ? minus(box.max, box.min).magnitude() : 0;
    record.cellsize = diagonal / (npointx - 1);
}

// Refines and prunes the copy, makes it linear and prunes it again.
void refine_copy(plotbasestate &record) {
    plotmesh &plot = *record.pmesh;
    // Higher-order cells are split only down to cellsize times their order, since they are made
    // linear afterwards. The second call passes 0, which splits nothing: it runs a single pass
    // that drops the linear cells that miss the plane, the plotted faces or the window.
    if (record.spec->sampled)
        plotbase3::refine_3d_plotmesh(record, basisfun::basis_order[plot.basis] * record.cellsize);
    linearize(plot);
    plotbase3::refine_3d_plotmesh(record, 0);
}

// Boundary ids into drawing marks: 1 on a boundary or between materials, between cells of one
// material 2, or 0 when the problem draws no features.
void mark_sides(plotbasestate &record, plotmesh &plot) {
    // Without a problem the value is 255, so sides between cells of one material get 0. A side
    // with no neighbour, or with another material beyond it, keeps the 1 set in the loop.
    const uint8_t featureplot = record.pdedat ? record.pdedat->select.featureplot : 255;
    for (int32_t c = 1; c <= plot.NCELLS; ++c) {
        if (!plot.cell_live(c)) continue;
        for (int32_t s = 1; s <= 3; ++s) {
            if (plot.BDID(c, s) <= 0) continue;
            plot.BDID(c, s) = 1;
            const int32_t n = plot.NABOR(c, s);
            if (n > 0 && plot.CELLMAT[n] == plot.CELLMAT[c])
                plot.BDID(c, s) = featureplot == 255 ? 0 : 2;
        }
    }
}

// A new flat mesh beside pmesh, on the same domain and counts.
std::unique_ptr<plotmesh> flat_mesh(const plotmesh &from) {
    auto flat = std::make_unique<plotmesh>(basisfun::tri3, from.source_domain);
    flat->region_count = from.region_count;
    flat->material_count = from.material_count;
    flat->space_dim = 3;
    return flat;
}

// The nodes of face k (1-4) of a cell of the basis: corners, then the nodes along its edges
// (and a cubic face's centre). Empty for a basis without tetrahedra.
std::vector<int32_t> face_columns(uint8_t selector, int32_t k) {
    const int32_t *corners = basisfun::tet_faces[k];
    std::vector<int32_t> columns{corners[1], corners[2], corners[3]};
    if (selector == basisfun::tet4) return columns;
    // Walks the face's three edges (s = 3 wraps round to corner 1) and looks each up in the
    // basis's edge table. The table may list an edge from either end, so both directions are
    // compared. A quadratic face ends with 6 columns, a cubic one with 10.
    for (int32_t s = 1; s <= 3; ++s) {
        const int32_t a = corners[s], b = corners[s % 3 + 1];
        for (int32_t e = 1; e <= 6; ++e) {
            const bool tet10 = selector == basisfun::tet10;
            const int32_t first = tet10 ? basisfun::tet10_edges[e][1] : basisfun::tet20_edges[e][1];
            const int32_t last = tet10 ? basisfun::tet10_edges[e][3] : basisfun::tet20_edges[e][4];
            if (!((first == a && last == b) || (first == b && last == a))) continue;
            if (tet10) {
                columns.push_back(basisfun::tet10_edges[e][2]);
            } else {
                columns.push_back(basisfun::tet20_edges[e][2]);
                columns.push_back(basisfun::tet20_edges[e][3]);
            }
        }
    }
    // The cubic cell has 4 corners and 2 nodes on each of 6 edges, 16 in total, so the centre of
    // face 2 is column 18.
    if (selector == basisfun::tet20) columns.push_back(16 + k);
    return columns;
}

// The boundary id of the cell's face on the three nodes; 0 when there is none.
int32_t face_id(const coremesh &mesh, int32_t cell, int32_t a, int32_t b, int32_t c) {
    const int32_t f = mesh.find_face(cell, a, b, c);
    return f > 0 ? mesh.BDID(cell, f) : 0;
}

// ---- slicing ---------------------------------------------------------------------------------

// One point of a slice: its node in pmesh1.
struct slice_point {
    int32_t node = 0;
};

// Cuts one tetrahedron of pmesh at a time and adds the resulting triangles to pmesh1. New points
// go through a single node_hash, so neighbouring tetrahedra that meet the plane at the same place
// get the same node and their triangles connect. It holds references to both meshes and to the
// distance table, so pmesh1 must exist before construction, and neither mesh may be replaced while
// slicing goes on.
struct slicer {
    plotbasestate &record;
    plotmesh &tets;
    plotmesh &flat;
    const dvector &distance;
    double tolerance;
    plotbase3::node_hash nodes;
    const domain *d;

    slicer(plotbasestate &r, const dvector &distances, double eps)
        : record(r), tets(*r.pmesh), flat(*r.pmesh1), distance(distances), tolerance(eps),
          nodes(eps), d(r.pmesh->source_domain) {}

    slice_point on_vertex(int32_t v) {
        dpoint3 foot;
        record.cutplane.project(foot, tets.POS[v]);
        bool made = false;
        return slice_point{nodes.match(flat, foot, made)};
    }

    slice_point crossing(int32_t p, int32_t q, int32_t region) {
        const double dp = distance[p], dq = distance[q];
        // Callers pass nodes on opposite sides of the plane, so the denominator is not zero.
        // Distances 3 and -1 give 3 / 4 = 0.75, a point three quarters of the way from p to q.
        // Another tetrahedron may pass the same edge the other way round; the hash's tolerance
        // absorbs the rounding difference.
        const double lambda = std::fabs(dp) / std::fabs(dp - dq);
        const dpoint3 &a = tets.POS[p], &b = tets.POS[q];
        const dpoint3 at{a.x + lambda * (b.x - a.x), a.y + lambda * (b.y - a.y),
                         a.z + lambda * (b.z - a.z)};
        bool made = false;
        const int32_t node = nodes.match(flat, at, made);
        if (made) flat.KINDEX[node] = region;
        return slice_point{node};
    }

    // The domain edge, else face, shared by two nodes of the tetrahedra.
    int32_t common_edge(int32_t a, int32_t b) const {
        if (!d) return 0;
        return d->common_edge(tets.NODEKIND[a], tets.KINDEX[a], tets.NODEKIND[b], tets.KINDEX[b]);
    }
    int32_t common_face(int32_t a, int32_t b) const {
        if (!d) return 0;
        return d->common_face(tets.NODEKIND[a], tets.KINDEX[a], tets.NODEKIND[b], tets.KINDEX[b]);
    }

    // Makes the triangle and gives it the tetrahedron's source cell, material and the side ids
    // (side k opposite point k, before any turn).
    void triangle(int32_t cell, const slice_point &p1, const slice_point &p2, const slice_point &p3,
                  int32_t ids[3]) {
        const int32_t made =
            plotbase3::flat_cell(record, p1.node, p2.node, p3.node, tets.CELLREG[cell]);
        if (made == 0) return;
        const int32_t c = std::abs(made);
        // A negative result means flat_cell exchanged points 2 and 3. The sides opposite them
        // change places too, so ids {5, 6, 7} become {5, 7, 6}; side 1 is unaffected.
        if (made < 0) std::swap(ids[1], ids[2]);
        flat.SRCCELL[c] = tets.SRCCELL[cell];
        flat.CELLMAT[c] = tets.CELLMAT[cell];
        for (int32_t s = 1; s <= 3; ++s)
            flat.BDID(c, s) = ids[s - 1];
    }

    void slice(int32_t cell) {
        int32_t above[4], below[4], on[4];
        int32_t na = 0, nb = 0, no = 0;
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t v = tets.NODIX(cell, k);
            if (distance[v] > tolerance)
                above[na++] = v;
            else if (distance[v] < -tolerance)
                below[nb++] = v;
            else
                on[no++] = v;
        }
        const int32_t region = tets.CELLREG[cell];
        // A whole face lies in the plane and becomes the triangle itself; r is the fourth vertex,
        // which may also count as on the plane. The tetrahedron across that face yields the same
        // triangle, and flat_cell discards the second one.
        if (no >= 3) {
            const int32_t r = na > 0 ? above[0] : nb == 0 ? on[3] : below[0];
            const slice_point p[3] = {on_vertex(on[0]), on_vertex(on[1]), on_vertex(on[2])};
            const int32_t in_plane = face_id(tets, cell, on[0], on[1], on[2]);
            int32_t ids[3];
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t a = on[(k + 1) % 3], b = on[(k + 2) % 3];
                // Side k takes the id of the tetrahedron's other face along that edge, then the
                // domain edge both nodes share, then their common domain face. The face lying in
                // the plane is ruled out as a source, because a side running within it is no
                // boundary of the slice.
                int32_t id = face_id(tets, cell, a, b, r);
                if (id == 0) id = common_edge(a, b);
                if (id == 0) {
                    id = common_face(a, b);
                    if (id == in_plane) id = 0;
                }
                ids[k] = id;
            }
            triangle(cell, p[0], p[1], p[2], ids);
        } else if (no == 2 && na == 1 && nb == 1) {
            // The plane holds one edge and crosses the opposite one, so the triangle is that edge
            // plus the crossing point. The side opposite the crossing is the edge itself; the
            // other two run across the faces that contain both the upper and the lower vertex.
            const slice_point cross = crossing(above[0], below[0], region);
            const slice_point p1 = on_vertex(on[0]), p2 = on_vertex(on[1]);
            int32_t ids[3] = {common_face(on[0], on[1]),
                              face_id(tets, cell, on[1], above[0], below[0]),
                              face_id(tets, cell, on[0], above[0], below[0])};
            triangle(cell, cross, p1, p2, ids);
        } else if (no <= 1 && ((na == 1 && nb + no == 3) || (nb == 1 && na + no == 3))) {
            // One vertex stands alone on its side, and each edge from it to another vertex gives a
            // corner: a crossing, or the vertex itself when that lies on the plane. The side
            // opposite corner k runs across the face formed by the lone vertex and the other two.
            // Tetrahedra that only touch the plane at an edge or a vertex match no branch and add
            // nothing.
            const int32_t lone = na == 1 ? above[0] : below[0];
            int32_t others[3], n = 0;
            for (int32_t k = 1; k <= 4; ++k)
                if (tets.NODIX(cell, k) != lone) others[n++] = tets.NODIX(cell, k);
            slice_point p[3];
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t o = others[k];
                const bool flat_vertex = std::fabs(distance[o]) <= tolerance;
                p[k] = flat_vertex ? on_vertex(o) : crossing(lone, o, region);
            }
            int32_t ids[3];
            for (int32_t k = 0; k < 3; ++k)
                ids[k] = face_id(tets, cell, lone, others[(k + 1) % 3], others[(k + 2) % 3]);
            triangle(cell, p[0], p[1], p[2], ids);
        } else if (na == 2 && nb == 2) {
            const int32_t a1 = above[0], a2 = above[1], b1 = below[0], b2 = below[1];
            const slice_point p11 = crossing(a1, b1, region), p12 = crossing(a1, b2, region),
                              p21 = crossing(a2, b1, region), p22 = crossing(a2, b2, region);
            const int32_t a1_side = face_id(tets, cell, a1, b1, b2); // p11 - p12
            const int32_t b2_side = face_id(tets, cell, a1, a2, b2); // p12 - p22
            const int32_t a2_side = face_id(tets, cell, a2, b1, b2); // p22 - p21
            const int32_t b1_side = face_id(tets, cell, a1, a2, b1); // p21 - p11
            // Two vertices on each side give a quadrilateral p11, p12, p22, p21, split along its
            // shorter diagonal to avoid thin triangles. With d1 = 1.2 and d2 = 1.5 the cut runs
            // from p12 to p21. The zeros in the id lists stand for that diagonal, which lies
            // inside the tetrahedron and is no boundary.
            const double d1 = flat.POS[p12.node].distance(flat.POS[p21.node]);
            const double d2 = flat.POS[p11.node].distance(flat.POS[p22.node]);
            if (d1 <= d2) {
                int32_t first[3] = {0, b1_side, a1_side};  // p11, p12, p21
                int32_t second[3] = {a2_side, 0, b2_side}; // p12, p22, p21
                triangle(cell, p11, p12, p21, first);
                triangle(cell, p12, p22, p21, second);
            } else {
                int32_t first[3] = {b2_side, 0, a1_side};  // p11, p12, p22
                int32_t second[3] = {a2_side, b1_side, 0}; // p11, p22, p21
                triangle(cell, p11, p12, p22, first);
                triangle(cell, p11, p22, p21, second);
            }
        }
    }
};

} // namespace

namespace plotbase3 {

// ---- node sharing ------------------------------------------------------------------------------

node_hash::node_hash(double tolerance) : tolerance_(tolerance) {}

size_t node_hash::key_hash::operator()(const key &k) const {
    uint64_t h = uint64_t(k.i) * 0x9E3779B97F4A7C15ull;
    h ^= uint64_t(k.j) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= uint64_t(k.k) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return size_t(h);
}

node_hash::key node_hash::cell_of(const dpoint3 &p) const {
    // Far or broken coordinates fall into the outermost cells, where the exact test decides.
    auto index = [this](double x) -> int64_t {
        const double q = std::floor(x / tolerance_);
        // Only NaN differs from itself; it must be caught here because converting it to an integer
        // is undefined. The limit stays well inside the int64_t range, so match can add or
        // subtract 1 from an index without overflow.
        if (!(q == q)) return 0;
        constexpr double limit = 4.0e18;
        return int64_t(std::clamp(q, -limit, limit));
    };
    return key{index(p.x), index(p.y), index(p.z)};
}

int32_t node_hash::match(coremesh &mesh, const dpoint3 &point, bool &made) {
    made = false;
    // With no positive tolerance there is no grid to divide by, so the point gets a node of its
    // own and nothing is recorded.
    if (!(tolerance_ > 0)) {
        made = true;
        return mesh.new_node(point, 0);
    }
    const key centre = cell_of(point);
    int32_t best = 0;
    // Two points closer than the tolerance can fall on either side of a grid boundary, but at most
    // one index apart along an axis, so the 27 surrounding cells suffice. With tolerance 1, x =
    // 0.9 and x = 1.1 lie in cells 0 and 1 and still match.
    for (int64_t di = -1; di <= 1; ++di)
        for (int64_t dj = -1; dj <= 1; ++dj)
            for (int64_t dk = -1; dk <= 1; ++dk) {
                const auto found = cells_.find(key{centre.i + di, centre.j + dj, centre.k + dk});
                if (found == cells_.end()) continue;
                for (int32_t node : found->second) {
                    // The lowest matching node number wins, whichever grid cell it is found in.
                    // Lists are filled as nodes are created and so ascend, which makes it possible
                    // to stop at the first number above the best.
                    if (best > 0 && node > best) break;
                    if (node > mesh.NODES || !mesh.node_live(node)) continue;
                    const dpoint3 &p = mesh.POS[node];
                    if (std::fabs(p.x - point.x) < tolerance_ &&
                        std::fabs(p.y - point.y) < tolerance_ &&
                        std::fabs(p.z - point.z) < tolerance_) {
                        best = node;
                        break;
                    }
                }
            }
    if (best > 0) return best;
    const int32_t node = mesh.new_node(point, 0);
    cells_[centre].push_back(node);
    made = true;
    return node;
}

// ---- the cut plane ---------------------------------------------------------------------------

void infer_cutplane(plotbasestate &record) {
    traced trace("plotbase3::infer_cutplane");
    plotbase &spec = *record.spec;
    pderec *problem = record.pdedat;
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    element &e = tls->elements[0];
    locator &at = tls->locators[0];
    if (problem) ev.bind_problem(problem);
    compmesh *mesh = record.refmesh ? record.refmesh : (problem ? problem->mesh.get() : nullptr);
    if (mesh) {
        // The evaluator is given an element and a point even though a plane's coefficients are
        // constants: an expression that does use coordinates is evaluated at the origin.
        // Coefficients that are not given count as 0.
        ev.setup(e, at, *mesh);
        if (mesh->NCELLS > 0) mesh->load_cell(e, 1);
    }
    const double origin_local[4] = {0, 0, 0, 0};
    at.set_point(origin_local, dpoint3{0, 0, 0});
    double coefficient[3] = {0, 0, 0};
    for (int32_t k = 1; k <= 3 && k <= spec.cut_coeffs.count; ++k)
        if (spec.cut_coeffs[k]) coefficient[k - 1] = ev.value(spec.cut_coeffs[k]);
    const double offset = spec.cut_equation ? ev.value(spec.cut_equation) : 0;
    plane_axes(record, coefficient[0], coefficient[1], coefficient[2], offset);
}

void plane_axes(plotbasestate &record, double a, double b, double c, double d) {
    // The unit normal and offset of the plane a x + b y + c z + d = 0.
    const double length = std::sqrt(a * a + b * b + c * c);
    // Written as a negated comparison so that a NaN length is refused along with zero. A plane
    // without a direction cannot be normalised.
    if (!(length > 0) || !std::isfinite(length) || !std::isfinite(d))
        Thrower::parse_error(record.spec->statement_location, "Cut plane has no normal");
    double *p = record.pcoef;
    p[0] = 0;
    p[1] = a / length;
    p[2] = b / length;
    p[3] = c / length;
    p[4] = d / length;
    record.cutplane.N = dpoint3{p[1], p[2], p[3]};
    // pcoef holds the plane as n.x + p[4] = 0 and cutplane as N.x = D0, hence the sign change.
    // Coefficients 0, 0, 2 and -6 have length 2 and become normal (0, 0, 1), p[4] = -3 and D0 = 3,
    // the plane z = 3.
    record.cutplane.D0 = -p[4];
    record.cutplane.A = 1;
    record.cutplane.valid = 1;
    // An in-plane axis: a coordinate axis other than the one nearest the normal, projected onto the
    // plane.
    const double fa = std::fabs(p[1]), fb = std::fabs(p[2]), fc = std::fabs(p[3]);
    dpoint3 u;
    // Subtracting from a coordinate axis its part along the normal leaves a vector in the plane.
    // The y axis serves when x dominates the normal, else the x axis, so the remainder cannot
    // vanish. Ties go to x first, then to z.
    if (fa >= fb && fa >= fc) {
        record.normaltag = 1;
        u = dpoint3{-p[1] * p[2], 1 - p[2] * p[2], -p[2] * p[3]};
    } else {
        if (fb > fc) {
            // The sign of the equation decides where the second axis points. For the normal +y, u
            // is +x; after the flip the normal is -y and v = normal x u is +z, where it would
            // otherwise be -z. This must come before u and v are computed.
            for (int32_t k = 1; k <= 4; ++k)
                p[k] = -p[k];
            record.normaltag = 2;
        } else {
            record.normaltag = 3;
        }
        u = dpoint3{1 - p[1] * p[1], -p[1] * p[2], -p[1] * p[3]};
    }
    u = unit(u);
    const dpoint3 normal{p[1], p[2], p[3]};
    const dpoint3 v = cross(normal, u);
    record.pmatrix[0] = 0;
    record.pmatrix[1] = u.x;
    record.pmatrix[2] = u.y;
    record.pmatrix[3] = u.z;
    record.pmatrix[4] = v.x;
    record.pmatrix[5] = v.y;
    record.pmatrix[6] = v.z;
    // The inverse map from space back to the plane's (s, t) coordinates.
    const double det = dot(cross(u, v), normal);
    // u, v and the normal are perpendicular unit vectors, so det is 1 up to rounding, column_s
    // equals u and column_t equals v. bmatrix is therefore the transpose of pmatrix, stored as one
    // (s, t) pair for each of x, y and z.
    const dpoint3 column_s = scaled(cross(v, normal), 1 / det);
    const dpoint3 column_t = scaled(cross(normal, u), 1 / det);
    record.bmatrix[0] = 0;
    record.bmatrix[1] = column_s.x;
    record.bmatrix[2] = column_t.x;
    record.bmatrix[3] = column_s.y;
    record.bmatrix[4] = column_t.y;
    record.bmatrix[5] = column_s.z;
    record.bmatrix[6] = column_t.z;
}

void project(const plotbasestate &record, dpoint3 &out, const dpoint3 &p) {
    // Sets x and y of the output and leaves its z alone, so a caller that stores the whole point
    // has to initialise z first, as flatten_3dcut does.
    const double *m = record.pmatrix;
    out.x = m[1] * p.x + m[2] * p.y + m[3] * p.z;
    out.y = m[4] * p.x + m[5] * p.y + m[6] * p.z;
}

void unproject(const plotbasestate &record, dpoint3 &out, double s, double t) {
    const double *b = record.bmatrix;
    const dpoint3 q{b[1] * s + b[2] * t, b[3] * s + b[4] * t, b[5] * s + b[6] * t};
    const double *p = record.pcoef;
    const dpoint3 normal{p[1], p[2], p[3]};
    // q lies in the parallel plane through the origin; the shift along the normal brings it onto
    // the cut plane. For z = 3, (s, t) = (1, 2) gives q = (1, 2, 0), off = -3 and the result (1,
    // 2, 3).
    const double off = dot(normal, q) + p[4];
    out = dpoint3{q.x - off * normal.x, q.y - off * normal.y, q.z - off * normal.z};
}

void unprojectx(const plotbasestate &record, int32_t, double s, double t) {
    dpoint3 dropped;
    unproject(record, dropped, s, t);
}

void project_box(plotbasestate &record, const dbox &box) {
    double low_s = 1e37, low_t = 1e37, high_s = -1e37, high_t = -1e37;
    // The bits of the counter choose min or max for each axis: corner 5 takes max x, min y and max
    // z. The projection is linear, so the extremes over the box occur at its corners and testing
    // the eight is enough.
    for (int32_t corner = 0; corner < 8; ++corner) {
        const dpoint3 p{corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                        corner & 4 ? box.max.z : box.min.z};
        dpoint3 at;
        project(record, at, p);
        low_s = std::min(low_s, at.x);
        high_s = std::max(high_s, at.x);
        low_t = std::min(low_t, at.y);
        high_t = std::max(high_t, at.y);
    }
    double *bounds = record.spec->bounds;
    bounds[0] = low_s;
    bounds[1] = low_t;
    bounds[3] = high_s;
    bounds[4] = high_t;
}

void project_box(plotbasestate &record) {
    project_box(record, record.domain_box(record.pdedat));
}

// ---- cut plot meshes -------------------------------------------------------------------------

void face_cut_3d(plotbasestate &) {
    Thrower::internal_error("Face_cut_3d is not implemented");
}

void cut_3d_cells(plotbasestate &record) {
    traced trace("plotbase3::cut_3d_cells");
    map_3dcut_cells(record);
    record.copy_pmesh(false);
    // An empty selection ends here with an empty pmesh. Otherwise the cellsize must be set next,
    // from the meshbox the marking step left behind, because both the refinement and the snapping
    // in flatten_3dcut depend on it.
    if (record.pmesh->NODES == 0) return;
    record.pmesh->space_dim = 3;
    set_cellsize(record);
    refine_copy(record);
    flatten_3dcut(record);
    record.refmesh->test_interrupt();
}

void map_3dcut_cells(plotbasestate &record) {
    traced trace("plotbase3::map_3dcut_cells");
    const plotbase &spec = *record.spec;
    compmesh &mesh = *record.refmesh;
    const domain *d = mesh.owner_domain;
    // A temporary value: point_tolerance falls back on meshbox when the domain gives no tolerance,
    // and at this point no cell is marked yet. mark_cell_nodes replaces it at the end with the box
    // of the marked cells.
    record.meshbox = mesh.bounds;
    const double eps = point_tolerance(record);
    clear_marks(record.marked_nodes, mesh.NODES);
    clear_marks(record.marked_cells, mesh.NCELLS);
    // Mark the nodes by their side of the cut plane.
    const bool zoom = zoomed(record);
    const rangeinfo &keep = record.keepbox;
    std::vector<uint8_t> flags(size_t(mesh.NODES) + 1, 0);
    for (int32_t n = 1; n <= mesh.NODES; ++n) {
        if (!mesh.node_live(n)) continue;
        const double distance = record.cutplane.distance(mesh.POS[n]);
        uint8_t f = 0;
        // A node within eps of the plane gets both side bits, 1 and 2, so a cell that merely
        // touches the plane counts as meeting it. Otherwise it takes one vertex on each side for
        // the cell's combined flags to contain 3.
        if (distance > -eps) f |= 1;
        if (distance < eps) f |= 2;
        if (zoom) {
            dpoint3 at;
            project(record, at, mesh.POS[n]);
            if (keep.contains(at.x, at.y)) f |= 4;
            // Bits 8 and 16 catch cells that span the window without a vertex in it. In a window
            // from 0 to 1 both ways, vertices at (0.5, -3) and (5, 0.5) together set both bits and
            // the cell is taken. The test is generous and can also take a cell that misses the
            // window.
            if (keep.xmin < at.x && at.x < keep.xmax) f |= 8;
            if (keep.ymin < at.y && at.y < keep.ymax) f |= 16;
        } else {
            f |= 4;
        }
        flags[size_t(n)] = f;
        poll_every(mesh, n);
    }
    // The listed cells that meet the plane.
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        poll_every(mesh, c);
        if (!mesh.cell_live(c)) continue;
        if (!listed(spec.regions, region_of(mesh, d, c))) continue;
        if (!listed(spec.layers, layer_of(mesh, d, c))) continue;
        uint8_t any = 0;
        for (int32_t k = 1; k <= 4; ++k)
            any |= flags[size_t(mesh.NODIX(c, k))];
        const bool meets = (any & 3) == 3;
        const bool in_window = (any & 4) || ((any & 8) && (any & 16));
        if (meets && in_window) record.marked_cells.set(c);
    }
    mark_cell_nodes(record);
}

// Alternates splitting with pruning, so that later passes split only cells near the plane or the
// plotted faces and the cell count does not grow through the whole volume. The loop ends after the
// first pass without a split.
void refine_3d_plotmesh(plotbasestate &record, double h) {
    traced trace("plotbase3::refine_3d_plotmesh");
    plotmesh &plot = *record.pmesh;
    const plotbase &spec = *record.spec;
    const double eps = point_tolerance(record);
    const bool zoom = zoomed(record);
    const bool surface = spec.surface > 0;
    for (int32_t pass = 1; pass <= max_refine_passes; ++pass) {
        // Split the cells larger than the plot's cell size.
        int32_t splits = 0;
        if (h > 0) {
            const double volume_limit = 2 * 0.11785 * h * h * h;
            const int32_t count = plot.NCELLS;
            for (int32_t c = 1; c <= count; ++c) {
                poll_every(plot, c);
                if (!plot.cell_live(c)) continue;
                dpoint3 v[4];
                for (int32_t k = 0; k < 4; ++k)
                    v[k] = plot.POS[plot.NODIX(c, k + 1)];
                double squares = 0;
                for (int32_t i = 0; i < 4; ++i)
                    for (int32_t j = i + 1; j < 4; ++j)
                        squares += v[i].distance2(v[j]);
                // Volume alone would pass a flat, stretched cell, so the mean squared edge length
                // is tested too. With h = 1 a cell whose six squared edges add up to 9 has a mean
                // of 1.5 and is split, however small its volume.
                if (std::fabs(tet_volume(v[0], v[1], v[2], v[3])) > volume_limit ||
                    squares / 6 > h * h) {
                    corerefine::split_tet(plot, c);
                    ++splits;
                }
            }
        }
        // Keep the cells that meet the cut plane (or carry a plotted face) and lie in the window.
        bitvector stays;
        // Sized after the splitting, so that new cells have a bit as well. Cells are judged first
        // and deleted in a separate loop afterwards, so the judging reads a mesh that does not
        // change under it.
        clear_marks(stays, plot.NCELLS);
        for (int32_t c = 1; c <= plot.NCELLS; ++c) {
            poll_every(plot, c);
            if (!plot.cell_live(c)) continue;
            bool keep = false;
            if (!surface) {
                bool over = false, under = false;
                for (int32_t k = 1; k <= 4; ++k) {
                    const double distance = record.cutplane.distance(plot.POS[plot.NODIX(c, k)]);
                    over = over || distance > -eps;
                    under = under || distance < eps;
                }
                keep = over && under;
            } else {
                for (int32_t k = 1; k <= 4 && !keep; ++k)
                    keep = plot.BDID(c, k) > 0 && record.plotfaces.find(plot.BDID(c, k));
            }
            if (keep && zoom) {
                bool inside = false;
                for (int32_t k = 1; k <= 4 && !inside; ++k) {
                    const dpoint3 &p = plot.POS[plot.NODIX(c, k)];
                    // A surface plot is drawn in x and y as they are, a cut in the plane's own
                    // axes, and keepbox is given in the coordinates of the drawing; hence the
                    // projection for cuts only.
                    dpoint3 at = p;
                    if (!surface) project(record, at, p);
                    inside = record.keepbox.contains(at.x, at.y);
                }
                keep = inside;
            }
            if (keep) stays.set(c);
        }
        for (int32_t c = 1; c <= plot.NCELLS; ++c)
            if (plot.cell_live(c) && !stays.test(c)) plot.delete_cell(c);
        plot.compress_cells();
        plot.compress_nodes();
        if (splits == 0) break;
    }
}

void flatten_3dcut(plotbasestate &record) {
    traced trace("plotbase3::flatten_3dcut");
    plotmesh &tets = *record.pmesh;
    const double eps = point_tolerance(record);
    const double snap = 0.01 * record.cellsize;
    // Signed distances from the plane; nodes very near it are snapped onto it.
    dvector &distance = record.path_abscissae;
    // The record's path_abscissae is borrowed as the table of distances, and its previous contents
    // are lost.
    distance.resize(tets.NODES, tets.NODES);
    for (int32_t n = 1; n <= tets.NODES; ++n) {
        double dn = record.cutplane.distance(tets.POS[n]);
        // A vertex just off the plane would produce sliver triangles with crossings crowded around
        // it. With a cellsize of 0.2, vertices closer than 0.002 are moved onto the plane. The
        // move changes the shared node itself, so the cells around it agree.
        if (std::fabs(dn) < snap) {
            dpoint3 foot;
            record.cutplane.project(foot, tets.POS[n]);
            tets.POS[n] = foot;
            dn = 0;
        }
        distance[n] = dn;
        poll_every(tets, n);
    }
    record.pmesh1 = flat_mesh(tets);
    slicer cut(record, distance, eps);
    for (int32_t c = 1; c <= tets.NCELLS; ++c) {
        poll_every(tets, c);
        if (tets.cell_live(c)) cut.slice(c);
    }
    plotmesh &flat = *record.pmesh1;
    // The flat mesh keeps each node's place in space, and is drawn in plane coordinates.
    for (int32_t n = 1; n <= flat.NODES; ++n) {
        // The place in space is saved before POS is overwritten with drawing coordinates. This
        // loop has to wait until slicing is complete, because the node hash compares points in
        // space through POS.
        flat.SRCPOS[n] = flat.POS[n];
        dpoint3 at{0, 0, 0};
        project(record, at, flat.SRCPOS[n]);
        flat.POS[n] = at;
        poll_every(flat, n);
    }
    // mark_sides reads NABOR to tell outer sides from inner ones, so the neighbours are resolved
    // first.
    coremesh2::resolve_nabors2(flat);
    mark_sides(record, flat);
    if (record.spec->sampled) flat.replicate2();
    // Replaces the tetrahedra with the flat mesh; tets and the slicer must not be used after this
    // point.
    record.pmesh = std::move(record.pmesh1);
}

int32_t flat_cell(plotbasestate &record, int32_t a, int32_t b, int32_t c, int32_t region) {
    plotmesh &flat = *record.pmesh1;
    // Two corners that the hash merged into one node leave a triangle without area, which is
    // dropped.
    if (a == b || b == c || a == c) return 0;
    int32_t sign = 1;
    const dpoint3 normal = cross(minus(flat.POS[b], flat.POS[a]), minus(flat.POS[c], flat.POS[a]));
    // Triangles are turned to agree with the cut plane's normal. A face reached from the
    // tetrahedra on both of its sides thus ends up in the same order each time, which the
    // duplicate test below depends on.
    if (dot(normal, record.cutplane.N) < 0) {
        std::swap(b, c);
        sign = -1;
    }
    const lvector &around = flat.NODECELLS[a];
    for (int32_t i = 1; i <= around.length(); ++i) {
        const int32_t other = around[i];
        if (!flat.cell_live(other)) continue;
        const int32_t k = flat.node_index(other, a);
        if (k == 0) continue;
        // From a's position k the two expressions give the next corners in cyclic order: k = 1
        // gives 2 and 3, k = 3 gives 1 and 2. The same triangle is recognised whichever corner it
        // was stored from, and 0 tells the caller that nothing was added.
        if (flat.NODIX(other, k % 3 + 1) == b && flat.NODIX(other, (k + 1) % 3 + 1) == c) return 0;
    }
    const int32_t cell = flat.new_tri(a, b, c, region);
    for (int32_t node : {a, b, c})
        flat.SRCPOS[node] = flat.POS[node];
    return sign * cell;
}

// ---- surface plot meshes ---------------------------------------------------------------------

void copy_3d_surface(plotbasestate &record) {
    traced trace("plotbase3::copy_3d_surface");
    const plotbase &spec = *record.spec;
    if (spec.surface < 1)
        Thrower::parse_error(spec.statement_location,
                             "Surface plots on boundary loops are not supported");
    // Marking must come first: it fills plotfaces, by which refine_copy decides which cells stay
    // and flatten_3dsurface which faces become triangles.
    map_3dsurface_cells(record);
    record.copy_pmesh(false);
    if (record.pmesh->NODES == 0) return;
    record.pmesh->space_dim = 3;
    set_cellsize(record);
    refine_copy(record);
    flatten_3dsurface(record);
    record.refmesh->test_interrupt();
}

void map_3dsurface_cells(plotbasestate &record) {
    traced trace("plotbase3::map_3dsurface_cells");
    const plotbase &spec = *record.spec;
    compmesh &mesh = *record.refmesh;
    if (mesh.basis != basisfun::tet4 && mesh.basis != basisfun::tet10 &&
        mesh.basis != basisfun::tet20)
        Thrower::internal_error("Illegal Basis");
    clear_marks(record.marked_nodes, mesh.NODES);
    clear_marks(record.marked_cells, mesh.NCELLS);
    record.plotfaces.create(0, 0);
    record.plotregions.create(0, 0);
    const domain *d = mesh.owner_domain;
    // The faces to plot, and the regions on their sides.
    if (d) {
        const int32_t region_count = d->regions.count;
        auto region_ok = [&](int32_t r) { return r >= 1 && r <= region_count; };
        for (int32_t i = 1; i <= d->faces.nfaces; ++i) {
            const facerec &face = d->faces[i];
            if (!face.live) continue;
            const int32_t r0 = face.regions[0], r1 = face.regions[1];
            if (spec.surface >= 1) {
                if (face.kind != facekind::surface || face.level != spec.surface) continue;
                if (spec.regions.length() > 0 && !spec.regions.find(face.source)) continue;
                record.plotfaces.append(i);
                if (spec.layers.length() == 0) {
                    // Without listed layers only the cells on one side of the face are wanted, or
                    // its triangles would be made twice. Between regions 3 and 5 the choice is 5,
                    // unless 5 is void, in which case it is 3. A result of 0 means no region on
                    // that side and is skipped.
                    const int32_t larger = std::max(r0, r1), smaller = std::min(r0, r1);
                    const bool brick = region_ok(larger) && d->regions[larger].is_void;
                    const int32_t chosen = brick ? smaller : larger;
                    if (chosen >= 1) record.plotregions.enlist(chosen);
                } else {
                    for (int32_t r : {r0, r1})
                        if (region_ok(r) && spec.layers.find(d->regions[r].layer))
                            record.plotregions.enlist(r);
                }
            } else if (spec.loop >= 1) {
                if (face.kind != facekind::sidewall || !face.loops.find(spec.loop)) continue;
                if (spec.layers.length() > 0 && !spec.layers.find(face.level)) continue;
                record.plotfaces.append(i);
                for (int32_t r : {r0, r1})
                    if (r > 0 && listed(spec.regions, d->base_region(r)))
                        record.plotregions.enlist(r);
            }
        }
    }
    const bool zoom = zoomed(record);
    for (int32_t c = 1; c <= mesh.NCELLS; ++c) {
        poll_every(mesh, c);
        // The region test comes on top of the face test because the cells on both sides of an
        // inner face carry its id.
        if (!mesh.cell_live(c) || !record.plotregions.find(mesh.CELLREG[c])) continue;
        int32_t face = 0;
        for (int32_t k = 1; k <= 4 && face == 0; ++k)
            if (mesh.BDID(c, k) > 0 && record.plotfaces.find(mesh.BDID(c, k))) face = k;
        if (face == 0) continue;
        if (zoom) {
            bool inside = false;
            // The window test covers the nodes along the face's edges too, so a higher-order face
            // with only such a node in the window is still taken.
            for (int32_t column : face_columns(mesh.basis, face)) {
                const dpoint3 &p = mesh.POS[mesh.NODIX(c, column)];
                inside = inside || record.keepbox.contains(p.x, p.y);
            }
            if (!inside) continue;
        }
        record.marked_cells.set(c);
    }
    mark_cell_nodes(record);
}

void flatten_3dsurface(plotbasestate &record) {
    traced trace("plotbase3::flatten_3dsurface");
    const plotbase &spec = *record.spec;
    if (spec.surface < 1)
        Thrower::parse_error(spec.statement_location,
                             "Surface plots on boundary loops are not supported");
    plotmesh &tets = *record.pmesh;
    const domain *d = tets.source_domain;
    record.pmesh1 = flat_mesh(tets);
    plotmesh &flat = *record.pmesh1;
    lvector map;
    map.create(tets.NODES, tets.NODES);
    for (int32_t n = 1; n <= tets.NODES; ++n)
        map[n] = 0;
    // A node is copied when the first plotted triangle asks for it, and map then returns the same
    // number to later ones, so adjoining triangles share nodes. The order of the three calls
    // inside new_tri's argument list is unspecified in C++, so nothing may rely on the numbering.
    auto node_of = [&](int32_t n) {
        if (map[n] == 0) map[n] = flat.new_node(tets.POS[n], 0);
        return map[n];
    };
    // The plotted boundary faces of the cells become flat triangles.
    for (int32_t c = 1; c <= tets.NCELLS; ++c) {
        poll_every(tets, c);
        if (!tets.cell_live(c)) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t id = tets.BDID(c, k);
            if (id <= 0 || !record.plotfaces.find(id)) continue;
            int32_t v[3];
            for (int32_t s = 0; s < 3; ++s)
                v[s] = tets.NODIX(c, basisfun::tet_faces[k][s + 1]);
            const int32_t t =
                flat.new_tri(node_of(v[0]), node_of(v[1]), node_of(v[2]), tets.CELLREG[c]);
            flat.CELLMAT[t] = tets.CELLMAT[c];
            flat.SRCCELL[t] = tets.SRCCELL[c];
            for (int32_t s = 1; s <= 3; ++s) {
                // Side s lies opposite corner s: s = 1 joins v[1] and v[2], s = 3 joins v[0] and
                // v[1]. A side gets an id only where both of its nodes share a domain edge.
                const int32_t p = v[s % 3], q = v[(s + 1) % 3];
                flat.BDID(t, s) = d ? d->common_edge(tets.NODEKIND[p], tets.KINDEX[p],
                                                     tets.NODEKIND[q], tets.KINDEX[q])
                                    : 0;
            }
        }
    }
    for (int32_t n = 1; n <= flat.NODES; ++n) {
        // SRCPOS keeps the full position before z is dropped for drawing; after this loop it is
        // the only record of the surface's height.
        flat.SRCPOS[n] = flat.POS[n];
        flat.POS[n].z = 0;
    }
    coremesh2::resolve_nabors2(flat);
    mark_sides(record, flat);
    if (spec.sampled) flat.replicate2();
    record.pmesh = std::move(record.pmesh1);
}

} // namespace plotbase3
