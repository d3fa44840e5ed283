// Boundary gridding: joint nodes, the nodes along every edge (by the size features, by a
// table's grid lines, or copied from the sheet below), crease nodes, and the 1D cells.
#include "mesh/model/compmesh1.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh1.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace {

// Two normals closer than this (as the cosine of their angle) lie on one smooth piece of a
// surface.
constexpr double smooth_cosine = 0.99;

void empty(lvector &list) {
    if (list.length() != 0) list.resize(0, -1);
}

// The mesh keeps a SCALE (IMAGE) entry for every node from here on; new entries are 0.
void keep_scale(compmesh &m) {
    if (m.scaled) return;
    const int32_t had = m.SCALE.length();
    m.scaled = 1;
    m.nodes_resized(m.NODES, m.node_capacity);
    for (int32_t i = had + 1; i <= m.NODES; ++i)
        m.SCALE[i] = 0;
}

void keep_image(compmesh &m) {
    if (m.imaging) return;
    const int32_t had = m.IMAGE.length();
    m.imaging = 1;
    m.nodes_resized(m.NODES, m.node_capacity);
    for (int32_t i = had + 1; i <= m.NODES; ++i)
        m.IMAGE[i] = 0;
}

// The region whose surface an edge's nodes lie on: the first the edge touches.
int32_t first_region(const edgerec &e) {
    return e.regions.length() > 0 ? e.regions[1] : 0;
}

// The region's surface function (slot 0) or its gradient (slot 1); null when it has none.
tree *surface(const domain &d, int32_t slot, int32_t region) {
    const treevector &list = d.surface_functions[slot];
    return region >= 1 && region <= list.count ? list[region] : nullptr;
}

void require_region(const domain &d, int32_t edge, int32_t region) {
    if (region != 0) return;
    const edgerec &e = d.edge_list[edge];
    if (FILE *debug = current_context()->debug)
        fprintf(debug, "EDGE %d LREGION=%d (%d,%d)\n", edge, 0, e.left_region, e.right_region);
    Thrower::internal_error("No Region Attached to Edge");
}

// The joint's node, which begins or ends an edge's list; a joint gridded by an edge is no
// longer a free point of the size features.
int32_t end_node(compmesh &m, domain &d, int32_t joint) {
    d.size_joints.remove(joint);
    return m.joint_node(joint);
}

// Whether an exception of an evaluation is its failure, rather than the user stopping the
// run.
bool evaluation_failure(const rt_exception &e) {
    return e.kind != rt_close && e.kind != rt_end_run && e.kind != rt_edit;
}

// The surface of an edge's region and the place of points along the edge.
class edge_surface {
public:
    edge_surface(compmesh &m, int32_t edge)
        : d_(*m.owner_domain), e_(d_.edge_list[edge]), ev_(m.surface_evaluation()) {
        const int32_t r = first_region(e_);
        function_ = surface(d_, 0, r);
        gradient_ = surface(d_, 1, r);
    }
    bool complete() const { return function_ && gradient_; }

    double distance(const dpoint3 &p) const { return edges::way_along(e_, d_.joints, {p.x, p.y}); }
    // The point at the distance along the edge, at height z.
    dpoint3 at(double s, double z) const {
        dpoint q;
        edges::move_dist(e_, d_.joints, s, q);
        return {q.x, q.y, z};
    }
    // One step of z onto the surface.
    void correct(dpoint3 &p) { p.z -= ev_.value_at_point3(function_, p); }
    // The unit normal; false where the gradient cannot be computed or vanishes.
    bool normal(const dpoint3 &p, dpoint3 &n) {
        ev_.vector_at_point3(n, gradient_, p);
        if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return false;
        return n.normalize() > 0;
    }
    // The crease between the points a and b at the distances lo and hi, by bisection on the
    // side whose normal differs more from the middle's; false when there is none.
    bool crease(dpoint3 a, dpoint3 b, double lo, double hi, dpoint3 &place, double &at);

private:
    domain &d_;
    const edgerec &e_;
    evaluator &ev_;
    tree *function_ = nullptr;
    tree *gradient_ = nullptr;
};

double dot(const dpoint3 &a, const dpoint3 &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

bool edge_surface::crease(dpoint3 a, dpoint3 b, double lo, double hi, dpoint3 &place, double &at) {
    try {
        const double tol = 0.001 * (hi - lo);
        dpoint3 na, nb;
        if (!normal(a, na) || !normal(b, nb)) return false;
        double z = (a.z + b.z) / 2;
        bool found = false;
        while (std::fabs(dot(na, nb)) < smooth_cosine) {
            at = (lo + hi) / 2;
            place = this->at(at, z);
            correct(place);
            z = place.z;
            dpoint3 nm;
            if (!normal(place, nm)) return false;
            if (std::fabs(dot(na, nm)) < std::fabs(dot(nb, nm))) {
                hi = at;
                b = place;
                nb = nm;
            } else {
                lo = at;
                a = place;
                na = nm;
            }
            if (hi - lo < tol) {
                found = true;
                break;
            }
        }
        if (!found) return false;
        // Beside the crease the surface must still differ from the far side's.
        const dpoint3 side{-(b.y - a.y), b.x - a.x, b.z - a.z};
        for (double sense : {1.0, -1.0}) {
            dpoint3 p{a.x + sense * side.x, a.y + sense * side.y, a.z + sense * side.z};
            correct(p);
            dpoint3 n;
            if (!normal(p, n) || std::fabs(dot(n, nb)) > smooth_cosine) return false;
        }
        return true;
    } catch (const rt_exception &e) {
        if (!evaluation_failure(e)) throw;
        return false;
    }
}

// The table's cell size where it was last looked up, after a lookup at the point; the
// value there comes back.
double table_value(dlintab &table, const dpoint3 &p, double &cell) {
    const double v = table.linterp({p.x, p.y});
    cell = table.cell_size();
    return v;
}

} // namespace

namespace compmesh1 {

void joint_nodes(compmesh &mesh) {
    traced trace("compmesh1::joint_nodes");
    if (!mesh.owner_domain) return;
    domain &d = *mesh.owner_domain;
    keep_scale(mesh);
    const int32_t joints = d.joints.count;
    mesh.JOINTNODE.resize(joints, joints);
    mesh.JOINTNODE.fill(0);
    empty(d.size_joints);
    // The size features measure from joint numbers.
    for (int32_t i = 1; i <= joints; ++i) {
        const jointrec &joint = d.joints[i];
        if (!joint.live) continue;
        const int32_t n = mesh.new_node(joint.position, i);
        mesh.NODEKIND[n] = meshbits::joint;
        mesh.JOINTNODE[i] = n;
        mesh.SCALE[n] = joint.size;
        d.size_joints.insert_sorted(i);
    }
    if (d.periodic_records.count == 0 || d.periodic_nodes != 0) return;
    for (int32_t i = 1; i <= joints; ++i) {
        const int32_t k = d.joints[i].pimage;
        const int32_t a = mesh.joint_node(i), b = k >= 1 && k <= joints ? mesh.joint_node(k) : 0;
        if (a == 0 || b == 0) continue;
        keep_image(mesh);
        mesh.IMAGE[a] = b;
        // A joint that is declared itself (a corner of two maps) keeps its own image.
        if (d.joints[k].pimage == 0) mesh.IMAGE[b] = a;
    }
}

void grid_edges(compmesh &mesh, int32_t sheet, const compmesh *below) {
    traced trace("compmesh1::grid_edges");
    if (!mesh.owner_domain) return;
    domain &d = *mesh.owner_domain;
    keep_scale(mesh);
    const bool breaks = mesh.problem && mesh.problem->select.breaks;
    const int32_t count = d.edge_list.count;
    mesh.BLIST.Resize(count, -1);
    for (lvector &list : mesh.BLIST)
        empty(list);
    for (int32_t e = 1; e <= count; ++e) {
        const edgerec &edge = d.edge_list[e];
        if (!edge.is_live()) continue;
        if (edge.pimage != 0) {
            // Gridded from its image after the loop, also where it lies over an edge of the
            // sheet below (a merged region beside a periodic wall): nodes copied from below
            // as well would stand beside the images with no cell to hold them. The sheet
            // below gridded this edge from the same image. Its joints are gridded all the same.
            d.size_joints.remove(edge.first);
            d.size_joints.remove(edge.second);
        } else if (edge.match_below > 0) {
            if (sheet <= 1 || !below) Thrower::internal_error("Illegal Sheet Unification");
            copy_blist(mesh, e, *below, edge.match_below);
        } else {
            if (d.table_surface)
                edge_table(mesh, e);
            else
                edge_layout(mesh, e);
            if (sheet > 0 && breaks) find_breaks(mesh, e);
        }
        mesh.test_interrupt();
    }
    mesh.copy_periodics();
}

namespace {

// The nodes an edge may still add: twice the run's node limit (the limit and no more than a
// short while past a large one; the largest 32-bit count when the mesh serves no problem)
// less the nodes the mesh has already. The nodes laid out are the corners of the cells, fewer
// than the mesh's nodes in a basis of higher order: the limit holds for the mesh once made,
// counted whole; this only keeps an edge from making far more before.
double edge_node_room(const compmesh &mesh) {
    const double limit = double(compmesh::node_limit(mesh.problem));
    return limit + std::fmin(limit, 100000.0) - double(mesh.NODES);
}

} // namespace

void edge_layout(compmesh &mesh, int32_t e) {
    traced trace("compmesh1::edge_layout");
    if (!mesh.owner_domain) return;
    domain &d = *mesh.owner_domain;
    keep_scale(mesh);
    const edgerec &edge = d.edge_list[e];
    const int32_t r = first_region(edge);
    require_region(d, e, r);
    evaluator &ev = mesh.surface_evaluation();
    tree *height = surface(d, 0, r);
    const dpoint3vector &P = edge.feature_points;
    const dvector &h = edge.feature_sizes, &dist = edge.feature_distances;
    const int32_t n = h.length();
    // B(j): the sizes between the start and sample j, measured along the surface.
    dvector B;
    B.resize(n, n);
    for (int32_t j = 1; j <= n; ++j) {
        if (j == 1) {
            B[j] = 0;
            continue;
        }
        const dpoint3 middle{(P[j - 1].x + P[j].x) / 2, (P[j - 1].y + P[j].y) / 2, 0};
        const dpoint3 chord{P[j].x - P[j - 1].x, P[j].y - P[j - 1].y, 0};
        const double slope = d.threed_feature(middle, chord, r, ev);
        B[j] = B[j - 1] + (dist[j] - dist[j - 1]) / (slope * (h[j] + h[j - 1]) / 2);
    }
    lvector &list = mesh.BLIST[e];
    empty(list);
    const int32_t start = end_node(mesh, d, edge.first);
    if (start) {
        if (n > 0) mesh.SCALE[start] = h[1];
        mesh.NODEKIND[start] = meshbits::joint;
        mesh.KINDEX[start] = edge.first;
        list.append(start);
    }
    // An edge that would need more nodes than the mesh may hold cannot be gridded: the
    // count is checked before it is rounded to an integer, which it may not fit.
    const double total = n > 0 ? B[n] : 0;
    if (std::isfinite(total) && total > edge_node_room(mesh)) {
        // Named as the nodes the edges take in the run's basis, the side nodes of each cell
        // along them with their corners.
        const int32_t order = std::max<int32_t>(
            1, mesh.problem
                   ? basisfun::basis_order[basisfun::checked(mesh.problem->basis_selector())]
                   : 1);
        compmesh::refuse_node_count(mesh.problem, (double(mesh.NODES) + total) * order, false);
    }
    if (!(total <= edge_node_room(mesh)))
        Thrower::parse_error(mesh.problem ? mesh.problem->select.mesh_size_where() : textlocator(),
                             "Mesh Generation Failed");
    const int32_t N = int32_t(std::round(total));
    const double step = N > 0 ? total / N : 0;
    if (N > 1) mesh.node_resize(mesh.NODES, mesh.NODES + N); // room for the edge's nodes at once
    // The sample search only moves forward.
    int32_t k = 1;
    for (int32_t m = 1; m <= N - 1; ++m) {
        const double t = m * step;
        while (t >= B[k + 1] && k < n - 1)
            ++k;
        const double span = B[k + 1] - B[k];
        const double f = span > 0 ? (t - B[k]) / span : 0;
        dpoint q;
        edges::move_dist(edge, d.joints, dist[k] + f * (dist[k + 1] - dist[k]), q);
        dpoint3 p{q.x, q.y, 0};
        if (height) p.z = -ev.value_at_point3(height, p);
        const int32_t node = mesh.new_node(p, e);
        mesh.NODEKIND[node] = meshbits::edge;
        mesh.SCALE[node] = h[k] + f * (h[k + 1] - h[k]);
        list.append(node);
    }
    const int32_t end = end_node(mesh, d, edge.second);
    if (end) {
        if (n > 0) mesh.SCALE[end] = h[n];
        list.append(end);
    }
}

void edge_table(compmesh &mesh, int32_t e) {
    traced trace("compmesh1::edge_table");
    if (!mesh.owner_domain) return;
    domain &d = *mesh.owner_domain;
    keep_scale(mesh);
    const edgerec &edge = d.edge_list[e];
    require_region(d, e, first_region(edge));
    dlintab &table = d.sheet_table;
    const dvector &X = table.X, &Y = table.Y;
    const int32_t nx = X.length(), ny = Y.length();
    // Each grid line reaches a tenth of a spacing beyond the table.
    dvector distances;
    dpoint3vector points;
    dpointvector scratch;
    auto crossings = [&](const dpoint &from, const dpoint &to) {
        const int32_t found = edges::cross_edge(edge, scratch, d.joints, from, to, 1e-6);
        for (int32_t i = 1; i <= found; ++i) {
            distances.append(edges::way_along(edge, d.joints, scratch[i]));
            points.append({scratch[i].x, scratch[i].y, 0});
        }
    };
    if (nx >= 2 && ny >= 2) {
        const double y0 = 1.1 * Y[1] - 0.1 * Y[2], y1 = 1.1 * Y[ny] - 0.1 * Y[ny - 1];
        const double x0 = 1.1 * X[1] - 0.1 * X[2], x1 = 1.1 * X[nx] - 0.1 * X[nx - 1];
        for (int32_t i = 1; i <= nx; ++i)
            crossings({X[i], y0}, {X[i], y1});
        for (int32_t i = 1; i <= ny; ++i)
            crossings({x0, Y[i]}, {x1, Y[i]});
    }
    lvector order;
    distances.sort_index(order);
    // A crossing at a joint, or at a grid vertex that both its lines report, would make
    // a second node on the same spot.
    const double fuzz = d.bounds.fuzz > 0 ? d.bounds.fuzz : 1e-9 * edge.length;
    lvector &list = mesh.BLIST[e];
    empty(list);
    double cell = 0;
    const int32_t start = end_node(mesh, d, edge.first);
    if (start) {
        table_value(table, d.joints[edge.first].position, cell);
        mesh.SCALE[start] = cell;
        list.append(start);
    }
    double last = 0;
    for (int32_t i = 1; i <= order.length(); ++i) {
        const double s = distances[order[i]];
        if (s - last <= fuzz || edge.length - s <= fuzz) continue;
        last = s;
        dpoint3 p = points[order[i]];
        p.z = table_value(table, p, cell);
        const int32_t node = mesh.new_node(p, e);
        mesh.NODEKIND[node] = meshbits::edge;
        mesh.SCALE[node] = 1.4 * cell;
        list.append(node);
    }
    const int32_t end = end_node(mesh, d, edge.second);
    if (end) {
        table_value(table, d.joints[edge.second].position, cell);
        mesh.SCALE[end] = cell;
        list.append(end);
    }
}

void copy_blist(compmesh &mesh, int32_t e, const compmesh &other, int32_t u) {
    traced trace("compmesh1::copy_blist");
    if (!mesh.owner_domain) return;
    domain &d = *mesh.owner_domain;
    keep_scale(mesh);
    const edgerec &edge = d.edge_list[e];
    const int32_t r = std::max(edge.left_region, edge.right_region);
    tree *function = surface(d, 0, r), *gradient = surface(d, 1, r);
    evaluator &ev = mesh.surface_evaluation();
    lvector &list = mesh.BLIST[e];
    empty(list);
    if (const int32_t start = end_node(mesh, d, edge.first)) list.append(start);
    if (u >= 1 && u <= other.BLIST.count()) {
        const lvector &source = other.BLIST[u];
        for (int32_t i = 2; i < source.length(); ++i) {
            const int32_t v = source[i];
            dpoint3 p = other.POS[v];
            if (function && gradient) {
                dpoint3 g;
                ev.vector_at_point3(g, gradient, p);
                const double f = ev.value_at_point3(function, p);
                // A surface standing vertical here cannot be reached by moving up or down.
                if (g.z != 0 && std::isfinite(f / g.z)) p.z -= f / g.z;
            }
            const int32_t node = mesh.new_node(p, e);
            mesh.NODEKIND[node] = meshbits::edge;
            mesh.SCALE[node] = v <= other.SCALE.length() ? other.SCALE[v] : 0;
            list.append(node);
        }
    }
    if (const int32_t end = end_node(mesh, d, edge.second)) list.append(end);
}

void find_breaks(compmesh &mesh, int32_t e) {
    traced trace("compmesh1::find_breaks");
    if (!mesh.owner_domain || e > mesh.BLIST.count()) return;
    edge_surface surface(mesh, e);
    if (!surface.complete()) return;
    lvector &list = mesh.BLIST[e];
    // A node inserted after a pairs next with b.
    for (int32_t i = 1; i < list.length(); ++i) {
        const int32_t a = list[i], b = list[i + 1];
        const dpoint3 pa = mesh.POS[a], pb = mesh.POS[b];
        const double sa = surface.distance(pa), sb = surface.distance(pb);
        dpoint3 place;
        double at = 0;
        if (!surface.crease(pa, pb, sa, sb, place, at)) continue;
        const double d1 = at - sa, d2 = sb - at, L = sb - sa;
        const double size = (d1 * mesh.SCALE[b] + d2 * mesh.SCALE[a]) / L;
        if (d1 < d2 && d1 <= 0.2 * L) {
            if (mesh.NODEKIND[a] == meshbits::joint || d1 <= 0.01 * L) continue;
            mesh.POS[a] = place;
            mesh.SCALE[a] = size;
        } else if (d2 <= 0.2 * L) {
            if (mesh.NODEKIND[b] == meshbits::joint || d2 <= 0.01 * L) continue;
            mesh.POS[b] = place;
            mesh.SCALE[b] = size;
        } else if (d1 > 0.2 * L && d2 > 0.2 * L) {
            const int32_t node = mesh.new_node(place, e);
            mesh.NODEKIND[node] = meshbits::edge;
            mesh.SCALE[node] = size;
            list.insert_at(i + 1, node);
        }
        mesh.test_interrupt();
    }
}

void oned_cells(compmesh &mesh) {
    traced trace("compmesh1::oned_cells");
    if (!mesh.owner_domain) return;
    const domain &d = *mesh.owner_domain;
    const uint8_t basis = mesh.problem ? mesh.problem->basis_selector() : mesh.target_basis;
    if (basis != basisfun::lin2 && basis != basisfun::lin3 && basis != basisfun::lin4)
        Thrower::internal_error("ILLEGAL ORDER");
    mesh.set_basis(basis);
    keep_scale(mesh);
    const int32_t count = std::min(d.edge_list.count, mesh.BLIST.count());
    auto joint_of = [&mesh](int32_t node) {
        return mesh.NODEKIND[node] == meshbits::joint ? mesh.KINDEX[node] : 0;
    };
    for (int32_t i = 1; i <= count; ++i) {
        const edgerec &edge = d.edge_list[i];
        const int32_t region = edge.left_region;
        const int32_t material =
            region >= 1 && region <= d.material_list.length() ? d.material_list[region] : 0;
        const lvector &list = mesh.BLIST[i];
        for (int32_t k = 1; k < list.length(); ++k) {
            // Every cell runs the same way along the line, whichever way its edge was drawn:
            // two edges drawn outward from one point would otherwise meet there with the same
            // end, and the cells could not be linked.
            int32_t p = list[k], q = list[k + 1];
            if (mesh.POS[q].x < mesh.POS[p].x) std::swap(p, q);
            const int32_t c = mesh.new_cell(region);
            mesh.CELLMAT[c] = material;
            // Every cell mapped through all its nodes: those within may leave their even
            // spacing (a moving mesh).
            if (mesh.curveall) mesh.XBASIS[c] = basis;
            mesh.NODIX(c, 1) = p;
            mesh.NODIX(c, 2) = q;
            mesh.BDID(c, 2) = joint_of(p);
            mesh.BDID(c, 1) = joint_of(q);
            mesh.new_nodecell(p, c);
            mesh.new_nodecell(q, c);
            // Nodes within the cell, at fractions of the way from p to q.
            const int32_t inner = basis == basisfun::lin3 ? 1 : basis == basisfun::lin4 ? 2 : 0;
            for (int32_t j = 1; j <= inner; ++j) {
                const double t = double(j) / (inner + 1);
                const dpoint3 a = mesh.POS[p], b = mesh.POS[q];
                const double size = (1 - t) * mesh.SCALE[p] + t * mesh.SCALE[q];
                const int32_t node = mesh.new_node(
                    {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), a.z + t * (b.z - a.z)}, i);
                mesh.NODEKIND[node] = meshbits::edge;
                mesh.SCALE[node] = size;
                mesh.NODIX(c, 2 + j) = node;
                mesh.new_nodecell(node, c);
            }
        }
        mesh.test_interrupt();
    }
    // A line that folds back over itself (a piece shorter than the domain's merge distance
    // that the splitting of edges at joints passed over) leaves two cells running from one
    // node the same way: they lie on each other and the line has no mesh.
    for (int32_t n = 1; n <= mesh.NODES; ++n) {
        if (!mesh.node_live(n) || mesh.NODECELLS[n].length() < 2) continue;
        const int32_t c = mesh.NODECELLS[n][1], e = mesh.NODECELLS[n][2];
        if (mesh.NODIX(c, 1) == mesh.NODIX(e, 1) || mesh.NODIX(c, 2) == mesh.NODIX(e, 2))
            Thrower::parse_error_unplaced("Mesh Generation Failed");
    }
    coremesh1::resolve_nabors1(mesh);
    mesh.split_jumps();
}

void infer_bdid1(compmesh &, int32_t) {
    Thrower::internal_error("Unimplemented");
}

} // namespace compmesh1
