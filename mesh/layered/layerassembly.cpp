// The assembly of the tetrahedral mesh of a layered domain: the surface meshes, the node copy,
// each layer's vertical edges, sidewall faces and regions, and the cleaning of the result.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "baselib/runtime/progress.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainbuild.h"
#include "domain/construction/domainrun.h"
#include "domain/queries/levelfield.h"
#include "domain/records/layereddomain.h"
#include "domain/views/domainviews.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/tree.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/front3/relaxhooks3.h"
#include "mesh/fronts/nodefront2.h"
#include "mesh/generation/compmesh2.h"
#include "mesh/layered/layermesh.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh1.h"
#include "mesh/model/compmesh3.h"
#include "mesh/model/coremesh1.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"
#include "mesh/refinement/corerefine.h"
#include "problem/meshchangelock.h"
#include "problem/pderec.h"
#include "problem/selectrec.h"

namespace {

constexpr double pi = 3.14159265358979323846;

double dot3(const dpoint3 &a, const dpoint3 &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

dpoint3 minus3(const dpoint3 &a, const dpoint3 &b) {
    return dpoint3{a.x - b.x, a.y - b.y, a.z - b.z};
}

dpoint3 times3(const dpoint3 &a, const dpoint3 &b) {
    return dpoint3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The meshes the assembly holds while it runs, freed however it ends.
struct held_meshes {
    domainspec &spec;
    std::vector<std::unique_ptr<compmesh>> surfaces; // index s - 1
    std::vector<coremesh *> pointers;                // index 0 unused, then 1..S

    explicit held_meshes(domainspec &d) : spec(d) {}
    ~held_meshes() { release(); }
    void release() {
        spec.surface_meshes = nullptr;
        surfaces.clear();
        pointers.clear();
        domain *w = spec.working;
        if (!w) return;
        for (int32_t f = 1; f <= w->faces.nfaces; ++f)
            if (w->faces.has(f) && w->faces[f].mesh) {
                delete w->faces[f].mesh;
                w->faces[f].mesh = nullptr;
            }
    }
};

compmesh *surface_mesh(domainspec &spec, int32_t s) {
    if (!spec.surface_meshes || s < 1 || s > spec.surface_count()) return nullptr;
    return static_cast<compmesh *>(spec.surface_meshes[s]);
}

// The cells of one region of a surface mesh as a face mesh whose nodes carry the kinds and
// kind indices of the 3D nodes they became.
void surface_piece(const compmesh &surface, int32_t region, const compmesh &volume,
                   compmesh &piece) {
    std::vector<int32_t> made(size_t(surface.NODES) + 1, 0);
    for (int32_t c = 1; c <= surface.NCELLS; ++c) {
        if (!surface.cell_live(c) || surface.CELLREG[c] != region) continue;
        int32_t corners[3];
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t v = surface.NODIX(c, k);
            if (made[size_t(v)] == 0) {
                const int32_t n3 = v <= surface.VOLNODE.length() ? surface.VOLNODE[v] : 0;
                if (n3 < 1 || n3 > volume.NODES)
                    Thrower::internal_error("Surface node not in the 3D mesh");
                const int32_t n = piece.new_node(volume.POS[n3], volume.KINDEX[n3]);
                piece.NODEKIND[n] = volume.NODEKIND[n3];
                piece.SCALE[n] = volume.SCALE[n3];
                made[size_t(v)] = n;
            }
            corners[k - 1] = made[size_t(v)];
        }
        piece.new_tri(corners[0], corners[1], corners[2], 1);
    }
}

// Whether p lies inside the sphere through the corners of the tetrahedron a, b, c, d.
bool in_circumsphere(const dpoint3 &a, const dpoint3 &b, const dpoint3 &c, const dpoint3 &d,
                     const dpoint3 &p) {
    const dpoint3 u = minus3(b, a), v = minus3(c, a), w = minus3(d, a);
    const dpoint3 vw = times3(v, w), wu = times3(w, u), uv = times3(u, v);
    const double twice = 2 * dot3(u, vw);
    if (!(std::fabs(twice) > 0)) return false;
    const double uu = dot3(u, u), vv = dot3(v, v), ww = dot3(w, w);
    const dpoint3 centre{(uu * vw.x + vv * wu.x + ww * uv.x) / twice,
                         (uu * vw.y + vv * wu.y + ww * uv.y) / twice,
                         (uu * vw.z + vv * wu.z + ww * uv.z) / twice};
    const dpoint3 q = minus3(minus3(p, a), centre);
    return dot3(q, q) < dot3(centre, centre) * (1 - 1e-9);
}

// The live cell, other than c, on the side of c across from its corner k; 0 for none.
int32_t cell_across(const compmesh &m, int32_t c, int32_t k) {
    int32_t corners[3], n = 0;
    for (int32_t j = 1; j <= 4; ++j)
        if (j != k) corners[n++] = m.NODIX(c, j);
    for (int32_t other : m.NODECELLS[corners[0]]) {
        if (other == c || !m.cell_live(other)) continue;
        int32_t shared = 0;
        for (int32_t j = 1; j <= 4; ++j) {
            const int32_t v = m.NODIX(other, j);
            shared += v == corners[1] || v == corners[2] ? 1 : 0;
        }
        if (shared == 2) return other;
    }
    return 0;
}

// A way of putting a node into the mesh: the cells it replaces and, for each new cell, the
// cell it comes from, its corner that the node takes and the sides whose boundary ids the new
// cell keeps (bit j for side j: the side across from the node, and any the node lies on).
struct insertion {
    std::vector<int32_t> removed;
    struct piece {
        int32_t cell, k;
        uint32_t kept;
    };
    std::vector<piece> made;

    void apply(compmesh &m, int32_t X) const {
        lvector touched;
        touched.append(X);
        for (const piece &f : made) {
            int32_t v[4];
            for (int32_t j = 0; j < 4; ++j) {
                v[j] = m.NODIX(f.cell, j + 1);
                touched.enlist(v[j]);
            }
            v[f.k - 1] = X;
            const int32_t c = m.new_tet(v[0], v[1], v[2], v[3], m.CELLREG[f.cell]);
            m.CELLMAT[c] = m.CELLMAT[f.cell];
            m.XBASIS[c] = m.XBASIS[f.cell];
            for (int32_t j = 1; j <= 4; ++j)
                m.BDID(c, j) = (f.kept >> j) & 1 ? m.BDID(f.cell, j) : 0;
        }
        for (int32_t c : removed) {
            for (int32_t j = 1; j <= 4; ++j)
                touched.enlist(m.NODIX(c, j));
            m.delete_cell(c);
        }
        for (int32_t n : touched)
            coremesh3::renabor_node(m, n);
    }
};

// The cells that hold the node, each joined to the node at its sides but those the node lies
// on, so that a node on a side or an edge splits every cell around it and no cell of no volume
// is made.
insertion split_holders(const compmesh &m, int32_t X, int32_t holder) {
    constexpr double on_side = 1e-9;
    const dpoint3 p = m.POS[X];
    lvector around;
    for (int32_t k = 1; k <= 4; ++k)
        for (int32_t c : m.NODECELLS[m.NODIX(holder, k)])
            around.enlist(c);
    insertion way;
    for (int32_t c : around) {
        double w[4];
        if (!m.cell_live(c) || !(coremesh3::in_tet(m, c, p, w) < on_side)) continue;
        way.removed.push_back(c);
        uint32_t on = 0;
        for (int32_t k = 1; k <= 4; ++k)
            if (!(w[k - 1] > on_side)) on |= 1u << k;
        for (int32_t k = 1; k <= 4; ++k)
            if (w[k - 1] > on_side) way.made.push_back({c, k, on | 1u << k});
    }
    return way;
}

// The cavity around the node: the cell that holds it and the cells of its region next to
// those, across sides that are no domain face, whose sphere through their corners holds it;
// each side of the cavity is joined to the node. A cell leaves the cavity when the node does
// not see one of its sides of the cavity from within (the new cell there would have no volume)
// or when one of its corners would be on no side (it would be left in no cell). No way at all
// when the holder itself cannot be joined to the node so.
insertion cavity_around(const compmesh &m, int32_t X, int32_t holder) {
    // A node is put among cells of about its own spacing: a few dozen at most hold it in
    // their spheres.
    constexpr size_t most = 64;
    const dpoint3 p = m.POS[X];
    const int32_t region = m.CELLREG[holder];
    std::vector<int32_t> cavity{holder};
    auto member = [&cavity](int32_t c) {
        return std::find(cavity.begin(), cavity.end(), c) != cavity.end();
    };
    auto across = [&m](int32_t c, int32_t k) {
        return m.BDID(c, k) != 0 ? 0 : cell_across(m, c, k);
    };
    for (size_t i = 0; i < cavity.size() && cavity.size() < most; ++i)
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t n = across(cavity[i], k);
            if (n == 0 || m.CELLREG[n] != region || member(n)) continue;
            if (in_circumsphere(m.POS[m.NODIX(n, 1)], m.POS[m.NODIX(n, 2)], m.POS[m.NODIX(n, 3)],
                                m.POS[m.NODIX(n, 4)], p))
                cavity.push_back(n);
        }
    insertion way;
    // The cell to take out of the cavity, or 0 when its sides are sound.
    auto unsound = [&]() -> int32_t {
        way.made.clear();
        for (int32_t c : cavity) {
            dpoint3 v[4];
            for (int32_t j = 0; j < 4; ++j)
                v[j] = m.POS[m.NODIX(c, j + 1)];
            const double whole = tet_volume(v[0], v[1], v[2], v[3]);
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t n = across(c, k);
                if (n != 0 && member(n)) continue;
                dpoint3 q[4] = {v[0], v[1], v[2], v[3]};
                q[k - 1] = p;
                if (!(whole != 0 && tet_volume(q[0], q[1], q[2], q[3]) / whole > 1e-6)) return c;
                way.made.push_back({c, k, 1u << k});
            }
        }
        for (int32_t c : cavity)
            for (int32_t j = 1; j <= 4; ++j) {
                const int32_t v = m.NODIX(c, j);
                bool kept = false;
                for (const insertion::piece &f : way.made)
                    for (int32_t i = 1; i <= 4 && !kept; ++i)
                        kept = i != f.k && m.NODIX(f.cell, i) == v;
                if (kept) continue;
                // The last cell taken in at the corner goes.
                for (size_t i = cavity.size(); i-- > 1;)
                    for (int32_t l = 1; l <= 4; ++l)
                        if (m.NODIX(cavity[i], l) == v) return cavity[i];
                return holder;
            }
        return 0;
    };
    for (int32_t out = unsound(); out != 0; out = unsound()) {
        if (out == holder) return insertion{};
        cavity.erase(std::find(cavity.begin(), cavity.end(), out));
    }
    way.removed = cavity;
    return way;
}

// Puts the node into the tetrahedra around it: the cavity of the cells whose spheres hold it
// is joined to it, or, where no cavity can be formed, the cells that hold it are split at it.
// Split into the cell that holds it alone, a node close to a side of that cell made a sliver
// on the side. The cavity is taken even where the split's own cells would be better: the mesh
// made anew around the node smooths better, and choosing the better at the insertion left
// worse meshes after the smoothing. Boundary ids follow the sides. False when no cell holds
// the node.
bool insert_node(compmesh &m, int32_t X) {
    const dpoint3 p = m.POS[X];
    int32_t holder = 0;
    double w[4];
    for (int32_t c = m.NCELLS; c >= 1 && holder == 0; --c)
        if (m.cell_live(c) && coremesh3::in_tet(m, c, p, w) < 1e-6) holder = c;
    if (holder == 0) return false;
    const insertion cavity = cavity_around(m, X, holder);
    if (!cavity.made.empty())
        cavity.apply(m, X);
    else
        split_holders(m, X, holder).apply(m, X);
    return true;
}

// Whether the face is an outer wall of the domain that the mesh may reach across: material on
// one side only, and no periodic image or jump whose mesh must match it.
bool outer_wall(const domain &w, int32_t f) {
    if (f < 1 || !w.faces.has(f)) return false;
    const facerec &face = w.faces[f];
    if (face.kind != facekind::sidewall || face.periodic || face.pimage || face.rimage || face.jump)
        return false;
    int32_t sides = 0;
    for (int32_t r : face.regions)
        if (r >= 1 && r <= w.regions.count && w.regions[r].kind == includereg) ++sides;
    return sides <= 1;
}

// A point just inside a curved wall may lie in no cell: the wall's triangles are chords of the
// true surface, and the point lies between the two. It lies beyond the wall side of a cell of
// the region next to it and within that cell's other sides: the cell becomes three that reach
// the point over that side. The point is then a node where it lies, and the cells still fill
// the region, reaching a little nearer the true wall. Only a point nearer the side than a
// quarter of the side's longest edge is taken, far more than any chord's distance from the
// surface it cuts at the arc steps the mesh keeps; false for any other.
bool insert_beyond_wall(compmesh &m, const domain &w, int32_t X, int32_t region) {
    constexpr double within = 1e-9;
    const dpoint3 p = m.POS[X];
    int32_t cell = 0, side = 0;
    double nearest = 1e300;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c) || m.CELLREG[c] != region) continue;
        double weights[4];
        coremesh3::in_tet(m, c, p, weights);
        int32_t beyond = 0, inside = 0;
        for (int32_t k = 1; k <= 4; ++k) {
            if (weights[k - 1] < 0) beyond = k;
            if (weights[k - 1] > within) ++inside;
        }
        if (beyond == 0 || inside != 3 || !outer_wall(w, m.BDID(c, beyond)) ||
            cell_across(m, c, beyond) != 0)
            continue;
        // The point's distance from the side's plane, and the side's longest edge.
        const dpoint3 &apex = m.POS[m.NODIX(c, beyond)];
        dpoint3 corners[3];
        for (int32_t j = 1, i = 0; j <= 4; ++j)
            if (j != beyond) corners[i++] = m.POS[m.NODIX(c, j)];
        const dpoint3 normal =
            times3(minus3(corners[1], corners[0]), minus3(corners[2], corners[0]));
        const double area = std::sqrt(dot3(normal, normal));
        if (!(area > 0)) continue;
        const double height = std::fabs(dot3(normal, minus3(apex, corners[0]))) / area;
        const double depth = -weights[beyond - 1] * height;
        const double longest =
            std::max({corners[0].distance(corners[1]), corners[1].distance(corners[2]),
                      corners[2].distance(corners[0])});
        if (depth > 0.25 * longest || depth >= nearest) continue;
        nearest = depth;
        cell = c;
        side = beyond;
    }
    if (cell == 0) return false;
    insertion way;
    way.removed.push_back(cell);
    for (int32_t k = 1; k <= 4; ++k)
        if (k != side) way.made.push_back({cell, k, 1u << k | 1u << side});
    way.apply(m, X);
    return true;
}

// A point on a surface just inside a curved wall, where the surface's triangles end on chords
// of the rim, may lie beyond the rim's side and in no cell of the layers on either side: the
// side nearest the point is split at the point in every cell around it, in the layers below
// and above the surface alike, so that the cells of both reach the point and still meet face
// to face on the surface. The side must be a rim side on an outer wall, the point nearer it
// than a quarter of its length and beside it, and every cell around it must keep its turn
// with either end moved to the point; false otherwise. The node made at the point takes over
// X's place as the point's node.
bool insert_beyond_rim(compmesh &m, const domain &w, int32_t X) {
    const dpoint3 p = m.POS[X];
    int32_t a = 0, b = 0;
    double nearest = 1e300;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            if (!outer_wall(w, m.BDID(c, k)) || cell_across(m, c, k) != 0) continue;
            int32_t corners[3], n = 0;
            for (int32_t j = 1; j <= 4; ++j)
                if (j != k) corners[n++] = m.NODIX(c, j);
            for (int32_t i = 0; i < 3; ++i) {
                const int32_t e1 = corners[i], e2 = corners[(i + 1) % 3];
                const dpoint3 &A = m.POS[e1], &B = m.POS[e2];
                const dpoint3 u = minus3(B, A);
                const double length2 = dot3(u, u);
                if (!(length2 > 0)) continue;
                const double t = dot3(minus3(p, A), u) / length2;
                if (!(t > 0 && t < 1)) continue;
                const dpoint3 foot{A.x + t * u.x, A.y + t * u.y, A.z + t * u.z};
                const double d = p.distance(foot);
                if (!(d < 0.25 * std::sqrt(length2)) || !(d < nearest)) continue;
                nearest = d;
                a = e1;
                b = e2;
            }
        }
    }
    if (a == 0) return false;
    for (int32_t c : m.NODECELLS[a]) {
        if (!m.cell_live(c)) continue;
        dpoint3 v[4];
        bool holds_b = false;
        for (int32_t j = 1; j <= 4; ++j) {
            v[j - 1] = m.POS[m.NODIX(c, j)];
            holds_b = holds_b || m.NODIX(c, j) == b;
        }
        if (!holds_b) continue;
        const double whole = tet_volume(v[0], v[1], v[2], v[3]);
        for (int32_t end : {a, b}) {
            dpoint3 q[4];
            for (int32_t j = 1; j <= 4; ++j)
                q[j - 1] = m.NODIX(c, j) == end ? p : v[j - 1];
            if (!(whole != 0 && tet_volume(q[0], q[1], q[2], q[3]) / whole > 1e-6)) return false;
        }
    }
    const int32_t made = corerefine::split_edge3(m, a, b);
    if (made < 1) return false;
    m.POS[made] = p;
    m.NODEKIND[made] = m.NODEKIND[X];
    m.KINDEX[made] = m.KINDEX[X];
    if (made <= m.SCALE.length() && X <= m.SCALE.length()) m.SCALE[made] = m.SCALE[X];
    const int32_t j = m.KINDEX[X];
    if (m.NODEKIND[X] == meshbits::joint && j >= 1 && j <= m.JOINTNODE.length() &&
        m.JOINTNODE[j] == X)
        m.JOINTNODE[j] = made;
    m.kill_node(X);
    return true;
}

// A fixed point of the extrusion that lies on a surface: the node made for it in the
// surface's mesh and the joint of the working domain it stands for.
struct surface_point {
    int32_t node, joint;
};

// Where a point went in an edge's node list: the node at it, its place in the list, and
// whether it is a node made for it (else one of the edge's own moved onto it).
struct edge_placement {
    int32_t node = 0, index = 0;
    bool inserted = false;
};

// The distance from p to the segment a-b.
double segment_distance(const dpoint3 &a, const dpoint3 &b, const dpoint3 &p) {
    const dpoint3 ab = minus3(b, a), ap = minus3(p, a);
    const double ll = dot3(ab, ab);
    const double t = ll > 0 ? std::clamp(dot3(ap, ab) / ll, 0.0, 1.0) : 0.0;
    const dpoint3 foot{a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z};
    return foot.distance(p);
}

// A node of the edge at p, a point on it between its ends. The node next to p moves onto it
// when it lies within a fifth of their gap and stands for nothing else (a joint, another
// point): a new node there would leave a piece of the edge a fifth of its spacing or less, and
// thin cells on it. Elsewhere a new node of the edge is put into the list at p.
edge_placement place_on_edge(compmesh &mesh, lvector &list, int32_t edge, const dpoint3 &p,
                             const std::vector<int32_t> &taken) {
    edge_placement placed;
    const int32_t n = list.length();
    if (n < 2) return placed;
    int32_t i = 1;
    double nearest = 1e300;
    for (int32_t k = 1; k < n; ++k) {
        const double d = segment_distance(mesh.POS[list[k]], mesh.POS[list[k + 1]], p);
        if (d < nearest) {
            nearest = d;
            i = k;
        }
    }
    const int32_t a = list[i], b = list[i + 1];
    const double d1 = mesh.POS[a].distance(p), d2 = mesh.POS[b].distance(p), gap = d1 + d2;
    auto movable = [&](int32_t node) {
        return mesh.NODEKIND[node] != meshbits::joint &&
               std::find(taken.begin(), taken.end(), node) == taken.end();
    };
    if (d1 <= d2 && d1 <= 0.2 * gap && movable(a)) {
        placed = {a, i, false};
    } else if (d2 <= 0.2 * gap && movable(b)) {
        placed = {b, i + 1, false};
    } else {
        const int32_t made = mesh.new_node(p, edge);
        mesh.NODEKIND[made] = meshbits::edge;
        if (mesh.SCALE.length() < made) mesh.SCALE.resize(made, mesh.node_capacity);
        mesh.SCALE[made] =
            gap > 0 ? (d2 * mesh.SCALE[a] + d1 * mesh.SCALE[b]) / gap : mesh.SCALE[a];
        list.insert_at(i + 1, made);
        return {made, i + 1, true};
    }
    mesh.POS[placed.node] = p;
    return placed;
}

// The edges of the surfaces above s that copy their nodes from edge e of surface s, one above
// the other, follow a node put on it: the copy at the same place in the list moves, or gets a
// new node, at the same (x, y) on its own surface. The node at the place on surface `wanted`.
int32_t follow_above(domainspec &spec, int32_t s, int32_t e, const edge_placement &placed,
                     const dpoint &p, int32_t wanted) {
    int32_t found = s == wanted ? placed.node : 0;
    const compmesh *source = surface_mesh(spec, s);
    for (int32_t t = s + 1, below = e; t <= spec.surface_count() && below > 0; ++t) {
        const domain &d = spec.surface_domain(t);
        compmesh *upper = surface_mesh(spec, t);
        int32_t copy = 0;
        for (int32_t u = 1; u <= d.edge_list.count && copy == 0; ++u)
            if (d.edge_list[u].match_below == below && d.edge_list[u].is_live()) copy = u;
        below = copy;
        if (copy == 0 || !upper || copy > upper->BLIST.count()) break;
        lvector &list = upper->BLIST[copy];
        if (placed.index < 1 || placed.index > list.length() + (placed.inserted ? 1 : 0)) break;
        evaluator &ev = upper->surface_evaluation();
        const int32_t r = d.edge_list[copy].regions.length() > 0 ? d.edge_list[copy].regions[1] : 0;
        const dpoint3 q{p.x, p.y, domainspec::height_at(d, r, p.x, p.y, ev)};
        int32_t node = 0;
        if (placed.inserted) {
            node = upper->new_node(q, copy);
            upper->NODEKIND[node] = meshbits::edge;
            if (upper->SCALE.length() < node) upper->SCALE.resize(node, upper->node_capacity);
            upper->SCALE[node] = source->SCALE[placed.node];
            list.insert_at(placed.index, node);
        } else {
            node = list[placed.index];
            upper->POS[node] = q;
        }
        if (t == wanted) found = node;
    }
    return found;
}

// Fixed points on an edge of a surface become nodes of the edge's own list, which the
// surface's front and the walls on the edge share: a free node of the front there would stand
// beside the edge's nodes on the same line and tangle both meshes. Each goes to the lowest
// surface the edge lies on, before any surface is meshed: where that edge's nodes are copies
// of an edge below it (along a region aligned or merged with the surface below), the node is
// put at the point's (x, y) on the lowest edge of the copies and copied up with the others.
// An edge whose nodes its periodic image decides, or one of the steps of a surface beside a
// merged layer, leaves its points to the layer mesher.
void place_edge_points(domainspec &spec, std::vector<std::vector<surface_point>> &on_surfaces) {
    domain &w = *spec.working;
    if (spec.periodic_extrusion != 0) return;
    const int32_t S = spec.surface_count();
    // The nodes points have taken, per surface mesh.
    std::vector<std::vector<int32_t>> taken(size_t(S) + 1);
    for (int32_t j = 1; j <= w.joints.count; ++j) {
        const jointrec &joint = w.joints[j];
        const int32_t E = joint.edge_list.length() > 0 ? joint.edge_list[1] : 0;
        if (joint.kind != jointkind::fixpoint3 || E < 1 || E > w.edge_list.count ||
            w.edge_list[E].shape == edgeshape::vline)
            continue;
        int32_t s = 0, e = 0;
        for (int32_t t = 1; t <= S && s == 0; ++t) {
            const domain &d = spec.surface_domain(t);
            const compmesh *sm = surface_mesh(spec, t);
            const lvector &map = spec.edge_map[t];
            for (int32_t k = 1; k <= d.edge_list.count && k <= map.length() && s == 0; ++k)
                if (map[k] == E && d.edge_list[k].is_live() && sm && k <= sm->BLIST.count() &&
                    sm->BLIST[k].length() >= 2) {
                    s = t;
                    e = k;
                }
        }
        if (s == 0) continue;
        int32_t t = s, b = e;
        bool tied = false;
        for (;;) {
            const edgerec &edge = spec.surface_domain(t).edge_list[b];
            tied = edge.pimage != 0 || edge.rimage != 0 || spec.is_twin_edge(t, b) ||
                   spec.twin_edge(t, b) > 0;
            if (tied || edge.match_below <= 0 || t == 1) break;
            b = edge.match_below;
            --t;
            if (b > spec.surface_domain(t).edge_list.count) tied = true;
            if (tied) break;
        }
        compmesh *bottom = surface_mesh(spec, t);
        if (tied || !bottom || b > bottom->BLIST.count()) continue;
        const domain &d = spec.surface_domain(t);
        const edgerec &edge = d.edge_list[b];
        const dpoint3 &p = joint.position;
        const int32_t r = edge.regions.length() > 0 ? edge.regions[1] : 0;
        const dpoint3 q{
            p.x, p.y,
            t == s ? p.z : domainspec::height_at(d, r, p.x, p.y, bottom->surface_evaluation())};
        const edge_placement placed =
            place_on_edge(*bottom, bottom->BLIST[b], b, q, taken[size_t(t)]);
        if (placed.node == 0) continue;
        const int32_t node = follow_above(spec, t, b, placed, dpoint{p.x, p.y}, s);
        if (node == 0) continue;
        on_surfaces[size_t(s)].push_back({node, j});
        taken[size_t(t)].push_back(placed.node);
    }
}

// The fixed points that surface s takes as nodes of its own mesh (see fix_surface_points),
// with the region of the surface each lies in. The surface's sizes grade towards them before
// its edges are gridded, and its mesh links them. A point on a higher surface whose region
// there is a copy of this surface's mesh (aligned with the surface below, down to this one)
// is carried: its node is made here, at the point's place in the plan, and the copies above
// take it up to the point's own surface.
struct standing_point {
    int32_t joint, region;
    int32_t surface; // the surface the point lies on; s itself unless carried
};
std::vector<standing_point> standing_points(domainspec &spec, int32_t s,
                                            const layermesh::settings &set, evaluator &ev) {
    std::vector<standing_point> points;
    domain &w = *spec.working;
    const int32_t S = spec.surface_count();
    const double on_surface = std::max(spec.bounds.gridlock, spec.bounds.fuzz);
    for (int32_t j = 1; j <= w.joints.count; ++j) {
        const jointrec &joint = w.joints[j];
        // A point on an edge goes onto the edge's own nodes.
        if (joint.kind != jointkind::fixpoint3 || joint.edge_list.length() > 0) continue;
        const dpoint3 &p = joint.position;
        const dpoint plan{p.x, p.y};
        // The lowest surface the point lies on, at or above s.
        int32_t u = 0;
        for (int32_t t = 1; t <= S && u == 0; ++t)
            if (std::fabs(p.z - layermesh::surface_height(spec, t, p.x, p.y, ev)) <= on_surface)
                u = t;
        // Where no surface's own height holds it, the region's height on s may.
        if (u == 0) u = s;
        if (u < s) continue;
        // The bottom and top of a periodic extrusion keep their meshes alike, and a point on
        // either is refused; a surface between them is meshed on its own as in any extrusion.
        if (spec.periodic_extrusion != 0 && (u == 1 || u == S)) continue;
        // The grids of a regular mesh's surfaces are made one by one: a point where a surface
        // above meets this one would stand on the one grid and not on the other.
        bool upper = false;
        for (int32_t t = u + 1; t <= S && set.regular && !upper; ++t)
            upper = std::fabs(p.z - layermesh::surface_height(spec, t, p.x, p.y, ev)) <= on_surface;
        if (upper) continue;
        const domain &own = spec.surface_domain(u);
        const int32_t r = own.find_region(plan);
        if (r < 1 || r > own.regions.count || own.regions[r].kind != includereg) continue;
        if (!(std::fabs(p.z - domainspec::height_at(own, r, p.x, p.y, ev)) <= on_surface)) continue;
        // Down the surfaces whose region at the point is a copy of the one below.
        int32_t t = u, q = r;
        while (t > s) {
            const domain &d = spec.surface_domain(t);
            if (!d.aligned_regions.find(q) || d.merged_regions.find(q)) break;
            --t;
            const domain &below = spec.surface_domain(t);
            q = below.find_region(plan);
            if (q < 1 || q > below.regions.count || below.regions[q].kind != includereg) break;
        }
        if (t != s || q < 1) continue;
        const domain &d = spec.surface_domain(s);
        if (q > d.regions.count || d.regions[q].kind != includereg) continue;
        if (s > 1 && (d.aligned_regions.find(q) || d.merged_regions.find(q))) continue;
        points.push_back({j, q, u});
    }
    return points;
}

// The fixed points on surface s become fixed nodes of the surface's mesh, which its 2D front
// links as it links a point of the plan, so that the layers' shells hold them from the start.
// Put into the finished tetrahedra instead, a point on a face splits the cells at the face's
// triangle, whose corners it may lie close to, and leaves slivers; and where the surface is
// copied from below, on one side of the surface only. A point goes to the lowest surface it
// lies on, and where that surface's region is copied from below, to the surface whose mesh
// is copied; any other stays for the layer mesher. The points that lie on s are returned; the
// ones carried up are left in `carried` with the nodes made for them here.
struct carried_point {
    int32_t joint, surface; // the point, and the surface it lies on
    int32_t from, node;     // the surface whose mesh is copied up to it, and the node made there
};
std::vector<surface_point> fix_surface_points(domainspec &spec, compmesh &sm, int32_t s,
                                              const layermesh::settings &set,
                                              std::vector<carried_point> &carried) {
    std::vector<surface_point> points;
    domain &d = spec.surface_domain(s);
    evaluator &ev = sm.surface_evaluation();
    for (const standing_point &point : standing_points(spec, s, set, ev)) {
        dpoint3 p = spec.working->joints[point.joint].position;
        if (point.surface != s) p.z = domainspec::height_at(d, point.region, p.x, p.y, ev);
        // Kind index 0: the node stands for no joint of the surface's plan.
        const int32_t n = sm.new_node(p, 0);
        sm.NODEKIND[n] = meshbits::joint;
        if (sm.SCALE.length() < n) sm.SCALE.resize(n, sm.node_capacity);
        sm.SCALE[n] = d.gspace_feature(p, point.region, set.grofac, ev);
        d.fixed_nodes.enlist(n);
        if (point.surface == s)
            points.push_back({n, point.joint});
        else
            carried.push_back({point.joint, point.surface, s, n});
    }
    return points;
}

// The node a copied surface mesh holds for a point carried up to it: the copy of the node
// made below, at the point's place in the plan; 0 when there is none.
int32_t carried_node(const compmesh &sm, const dpoint3 &p, double within) {
    int32_t found = 0;
    double nearest = within;
    for (int32_t n = 1; n <= sm.NODES; ++n) {
        if (!sm.node_live(n) || sm.NODECELLS[n].length() == 0) continue;
        if (sm.NODEKIND[n] != meshbits::interior) continue;
        const double distance = dpoint{sm.POS[n].x, sm.POS[n].y}.distance(dpoint{p.x, p.y});
        if (distance <= nearest) {
            nearest = distance;
            found = n;
        }
    }
    return found;
}

// The problem's mesh changes under its plot lock, under which a turned status pane redraws
// it on the GUI thread; held only while the mesh changes, never across a pause. A mesh of no
// run has no lock.
class mesh_changes {
public:
    explicit mesh_changes(compmesh &m)
        : problem_(m.problem && m.problem->mesh.get() == &m ? m.problem : nullptr) {}
    void hold() {
        if (problem_ && !held_) held_.emplace(*problem_);
    }
    void release() { held_.reset(); }

private:
    pderec *problem_;
    std::optional<mesh_change_lock> held_;
};

// The layer's label: "LAYER %d '%s'", or "LAYER %d  " without a name.
void layer_label(char *out, size_t size, const domainspec &spec, int32_t a) {
    const bstring *name = a <= spec.layer_names.length ? &spec.layer_names.data[a] : nullptr;
    if (name && name->length > 0 && name->text)
        snprintf(out, size, "LAYER %d '%s'", a, name->text);
    else
        snprintf(out, size, "LAYER %d  ", a);
}

// The place in the script of the base region's outline: the first of its segments that has
// one; null for none.
const textlocator *outline_place(const domainspec &spec, int32_t base) {
    if (base < 1 || base > spec.regions.count) return nullptr;
    for (int32_t l : spec.regions[base].loops) {
        const int32_t k = std::abs(l);
        if (k < 1 || k > spec.loops.count) continue;
        for (int32_t e : spec.loops[k].edge_list) {
            const int32_t i = std::abs(e);
            if (i >= 1 && i <= spec.edge_list.count && spec.edge_list[i].where.file)
                return &spec.edge_list[i].where;
        }
    }
    return nullptr;
}

// "Mesh Generation Failed" with the reason, at the statement of what failed when it has one.
[[noreturn]] void failed_at(const textlocator *where, const char *reason) {
    if (where && where->file) Thrower::parse_error(*where, "Mesh Generation Failed", reason);
    Thrower::parse_error_unplaced("Mesh Generation Failed", reason);
}

void debug_line(const char *text) {
    if (FILE *debug = current_context()->debug) {
        fputs(text, debug);
        fflush(debug);
    }
}

} // namespace

layermesh::settings layermesh::settings::of(const pderec *p, const domainbuild &build) {
    settings s;
    if (!p) {
        if (build.ngrid > 0) s.ngrid = build.ngrid;
        if (build.aspect > 0) s.aspect = build.aspect;
        if (build.gridarc > 0) s.gridarc = build.gridarc;
        return s;
    }
    const selectrec &sel = p->select;
    if (sel.ngrid > 0) s.ngrid = sel.ngrid;
    s.ngridx = std::max(0, sel.ngridx);
    s.ngridy = std::max(0, sel.ngridy);
    if (sel.bend_fraction > 0) s.bend_fraction = sel.bend_fraction;
    s.curvegrid = sel.mesh.curvegrid != 0;
    if (sel.aspect > 0) s.aspect = sel.aspect;
    if (sel.gridarc > 0) s.gridarc = sel.gridarc;
    if (sel.grow3 > 0) s.grow3 = sel.grow3;
    s.grofac = sel.grow2 > 0 ? sel.grow2 : s.grow3;
    s.relax = sel.relax != 0;
    s.regular = sel.regular_mesh != 0;
    s.proximity = sel.proximity != 0;
    s.review = p->domain_review != 0;
    s.print_grid = sel.print_grid != 0;
    s.debug = debug_switch(dbs_grid3) != 0;
    s.basis = p->basis_selector();
    return s;
}

// ---- sidewall faces ---------------------------------------------------------------------------

int32_t layermesh::mesh_face(domainspec &spec, facerec &face, compmesh &m, const settings &set) {
    traced trace("domainspec::mesh_face");
    domain &w = *spec.working;
    compmesh &fm = *static_cast<compmesh *>(face.mesh);
    const double fuzz = spec.bounds.fuzz > 0 ? spec.bounds.fuzz : 1e-9;
    // The layered domain's own second scale value is 0 here: the face takes the aspect the
    // run asks for, as every other front does.
    nodefront2 front;
    front.construct(m.problem, &fm, nullptr, spec.default_size > 0 ? spec.default_size : 1e36,
                    set.aspect);
    front.layout_nodes.Resize(1, 1);
    front.layout_nodes[1].resize(0, -1);
    front.region = 1;
    nvector controls;
    controls.resize(0, -1);
    auto add = [&controls](const nvector &list) {
        for (uint16_t k : list)
            if (k != 0 && !controls.find(k)) controls.append(k);
    };
    add(face.spaces);
    for (int32_t side = 0; side < 2; ++side)
        if (face.regions[side] >= 1 && face.regions[side] <= w.regions.count)
            add(w.regions[face.regions[side]].spaces);
    front.features = &controls;
    // A curved wall keeps the nodes the front makes on its surface.
    if (face.function && face.gradient) {
        front.surface = face.function;
        front.surface_grad = face.gradient;
    }
    // The loop's nodes, and its normal (the side on which the face lies to the left).
    lvector &chain = front.layout_nodes[1];
    for (int32_t v : outline_walk(w, face, m)) {
        const int32_t f = fm.match_node(m.POS[v], fuzz, fm.NODES);
        fm.SCALE[f] = m.SCALE[v];
        fm.NODEKIND[f] = m.NODEKIND[v];
        fm.KINDEX[f] = m.KINDEX[v];
        if (!chain.find(f)) chain.append(f);
    }
    std::vector<dpoint3> polygon;
    for (int32_t f : chain)
        polygon.push_back(fm.POS[f]);
    const dpoint3 normal = newell_normal(polygon);
    if (chain.length() < 3 || !(dot3(normal, normal) > 0))
        Thrower::internal_error("Degenerate Sidewall Face");
    front.set_mapping(normal, dpoint3{0, 0, 1});
    for (int32_t i = 1; i <= chain.length(); ++i)
        front.activate(chain[i], chain[i % chain.length() + 1], fuzz, 0);
    front.node_resize();
    for (int32_t n : chain)
        fm.SCALE[n] =
            std::min(fm.SCALE[n] > 0 ? fm.SCALE[n] : 1e300, front.bspace_feature(fm.POS[n]));
    if (!front.bifurcate()) return 0;
    coremesh1::resolve_nabors1(*front.front);
    char title[40];
    snprintf(title, sizeof title, "FACE %d", face.number);
    const bool closed = front.growfront2(title, 1);
    // The front leaves its nodes on the wall within its push tolerance (a few tenths of a
    // millionth); on a plane wall one Newton step along the gradient puts them on it exactly,
    // so that the cells on both sides of it close the volume.
    if (face.function && face.gradient && !face.curved) {
        tree_level_field plane(m.surface_evaluation(), face.function, face.gradient);
        for (int32_t n = 1; n <= fm.NODES; ++n) {
            if (!fm.node_live(n) || chain.find(n)) continue;
            dpoint3 &p = fm.POS[n];
            dpoint3 g;
            if (!plane.gradient(p, g)) continue;
            const double g2 = dot3(g, g), v = plane.value(p);
            if (!(g2 > 0) || !std::isfinite(v)) continue;
            p.x -= v * g.x / g2;
            p.y -= v * g.y / g2;
            p.z -= v * g.z / g2;
        }
    }
    coremesh2::resolve_nabors2(fm);
    fm.check_mesh(basisfun::tri3, meshcheck::shared_nodes | meshcheck::inverted);
    for (int32_t c = 1; c <= fm.NCELLS; ++c)
        if (fm.cell_live(c)) fm.CELLREG[c] = 1;
    // The front's 2D smoothing is left out here: it judges its triangles in the x-y
    // plane, where a wall has none, and on curved walls it leaves slivers behind.
    return closed ? 1 : 0;
}

// ---- layers -----------------------------------------------------------------------------------

void layermesh::grid_layer(domainspec &spec, compmesh &m, int32_t a, const settings &set,
                           std::vector<rim_point> &beyond_rim) {
    traced trace("domainspec::grid_layer");
    domain &w = *spec.working;
    domain &layer = spec.layer_domain(a);
    pderec *problem = m.problem;
    char label[120];
    layer_label(label, sizeof label, spec, a);
    mesh_changes changes(m);
    changes.hold();
    // Vertical edges.
    lvector verticals;
    for (int32_t j = 1; j <= layer.joints.count && j <= layer.joint_vertical.length(); ++j) {
        const int32_t q = layer.joint_vertical[j];
        if (q < 1 || q > w.edge_list.count || !w.edge_list[q].is_live()) continue;
        double cap = w.default_size > 0 ? w.default_size : 1e300;
        for (int32_t e : layer.joints[j].edge_list) {
            if (e < 1 || e > layer.edge_list.count) continue;
            const edgerec &edge = layer.edge_list[e];
            if (edge.length > 0) cap = std::min(cap, set.aspect * edge.length);
            if (edge.is_arc()) {
                const double angle = set.gridarc * pi / 180;
                cap = std::min(cap, angle * edge.arc.rx);
                cap = std::min(cap, angle * edge.arc.ry);
            }
        }
        vedge_scale(spec, m, q, cap, set.grofac);
        verticals.append(q);
    }
    for (int32_t pass = 1; pass <= 4; ++pass)
        for (int32_t q : verticals)
            mix_vedge_scale(spec, m, q, set.grofac);
    // An edge standing on a fixed point runs inside a region: its nodes wait for the front
    // there, as free points inside the layer do, and an advance that comes within a few of
    // its own steps ends on one. Split into the filled region instead, they left cells of 6
    // to 11 degrees along the line.
    auto interior_line = [&w](int32_t q) {
        const int32_t j = w.edge_list[q].first;
        return j >= 1 && j <= w.joints.count && w.joints[j].kind == jointkind::fixpoint;
    };
    for (int32_t q : verticals)
        spreadout(spec, m, q);
    // Periodic vertical edges.
    if (w.periodic_records.count > 0)
        for (int32_t q : verticals) {
            const edgerec &e = w.edge_list[q];
            if (e.pimage < 1 || e.pimage > m.BLIST.count() || e.periodic < 1) continue;
            const lvector &from = m.BLIST[q], &to = m.BLIST[e.pimage];
            if (from.length() != to.length())
                Thrower::internal_error("Periodic vertical edge mismatch!");
            if (e.periodic > w.periodic_records.count) continue;
            const periodrec &record = *w.periodic_records.items[e.periodic];
            // The ends are the corners of the walls, on the surfaces: a map that does not
            // carry the one edge's ends onto the other's carries no wall onto its image.
            const double fuzz = std::max(w.bounds.fuzz, 1e-9);
            for (const int32_t i : {1, from.length()}) {
                dpoint3 moved;
                record.warp_to.apply(moved, m.POS[from[i]]);
                if (!(moved.distance(m.POS[to[i]]) <= fuzz)) {
                    char at[120];
                    snprintf(at, sizeof at, "(%g,%g,%g)", m.POS[from[i]].x, m.POS[from[i]].y,
                             m.POS[from[i]].z);
                    Thrower::reader_error(record.map,
                                          "Periodic Boundaries Don't Match\nNo Image of Point", at,
                                          "\nClick 'Domain'");
                }
            }
            for (int32_t i = 2; i < from.length(); ++i)
                record.warp_to.apply(m.POS[to[i]], m.POS[from[i]]);
        }
    changes.release();
    // Sidewall faces.
    for (int32_t e = 1; e <= layer.edge_list.count && e <= spec.sidewall_map[a].length(); ++e) {
        const int32_t f = spec.sidewall_map[a][e];
        if (!w.faces.has(f) || !w.faces[f].live || w.faces[f].rimage > 0) continue;
        // A wall that bounds no meshed region (pinched or void on both sides) is not needed.
        const edgerec &base = layer.edge_list[e];
        auto meshed = [&layer](int32_t region) {
            return region >= 1 && region <= layer.regions.count &&
                   layer.regions[region].kind == includereg && !layer.regions[region].is_void;
        };
        // A wall of a layer merged on one side and void on the other still bounds the region
        // over the merged layer, which reaches down to the surface below it.
        auto above = [&w, a](int32_t R) {
            return R >= 1 && R <= w.regions.count && w.regions[R].layer > a &&
                   w.regions[R].kind == includereg && !w.regions[R].is_void;
        };
        if (!meshed(base.left_region) && !meshed(base.right_region) &&
            !above(w.faces[f].regions[0]) && !above(w.faces[f].regions[1]))
            continue;
        facerec &face = w.faces[f];
        delete face.mesh;
        auto *fm = new compmesh(problem, basisfun::tri3, true, false);
        fm->space_dim = 3;
        face.mesh = fm;
        if (set.regular) {
            table_face(spec, face, m, a);
        } else if (!mesh_face(spec, face, m, set)) {
            // At the boundary the wall stands on.
            const int32_t b = face.source;
            const textlocator *where =
                b >= 1 && b <= spec.edge_list.count ? &spec.edge_list[b].where : nullptr;
            char reason[200];
            snprintf(reason, sizeof reason, "\n%s: the side wall on this boundary did not close",
                     label);
            failed_at(where, reason);
        }
    }
    // The image wall of a periodic pair is its source wall's mesh moved across.
    if (w.periodic_records.count > 0)
        for (int32_t e = 1; e <= layer.edge_list.count && e <= spec.sidewall_map[a].length(); ++e) {
            const int32_t f = spec.sidewall_map[a][e];
            if (!w.faces.has(f) || !w.faces[f].live || w.faces[f].rimage <= 0) continue;
            mirror_mesh_face(spec, w.faces[f], m);
        }
    // The regions.
    compmesh *bottom = surface_mesh(spec, a), *top = surface_mesh(spec, a + 1);
    for (int32_t r = 1; r <= layer.regions.count && r <= spec.brick_map[a].length(); ++r) {
        const regionrec &lr = layer.regions[r];
        if (lr.kind != includereg || lr.is_void) continue;
        const int32_t R = spec.brick_map[a][r];
        if (R < 1 || R > w.regions.count) continue;
        regionrec &region = w.regions[R];
        if (region.kind != includereg) continue;
        char full[300];
        const int32_t shown = region.display_number();
        if (region.name.length > 0 && region.name.text)
            snprintf(full, sizeof full, "%s REGION %d '%s'", label, shown, region.name.text);
        else
            snprintf(full, sizeof full, "%s REGION %d", label, shown);
        const int32_t top_region = lr.base;
        const bool aligned = spec.surface_domain(a + 1).aligned_regions.find(top_region) > 0;
        // The region's front on its shell: the sidewall meshes and the pieces of the surface
        // meshes below and above; the first is shown when the run reviews the domain.
        auto shell_front = [&](nodefront3 &front, bool show) {
            front.construct(problem, &m, &w, 1e36, 4.0);
            front.layout_nodes.Resize(1, 1);
            front.layout_nodes[1].resize(0, -1);
            front.layout_sizes.Resize(1, 1);
            front.layout_sizes[1].resize(0, -1);
            front.region = R;
            const double t = std::max(1e-12, 1e-9 * w.bounds.BOX.min.distance(w.bounds.BOX.max));
            front.tolerance = dpoint3{t, t, t};
            if (show) {
                char text[200];
                snprintf(text, sizeof text, "MESH GENERATION LAYER %d REGION %d\n", a, region.base);
                debug_line(text);
            }
            for (int32_t signed_face : region.faces) {
                const int32_t f = std::abs(signed_face);
                if (!w.faces.has(f) || !w.faces[f].live) continue;
                facerec &face = w.faces[f];
                const int32_t id = face.merge > 0 ? face.merge : f;
                if (face.kind == facekind::sidewall) {
                    if (!face.mesh) continue;
                    front.activate_face(*static_cast<compmesh *>(face.mesh), 0, id,
                                        signed_face > 0);
                } else {
                    const bool above = face.level > a;
                    const int32_t s = above ? a + 1 : a;
                    compmesh *sm = above ? top : bottom;
                    if (!sm) continue;
                    const lvector &map = spec.face_map[s];
                    for (int32_t sr = 1; sr <= map.length(); ++sr) {
                        if (map[sr] != f) continue;
                        compmesh piece(nullptr, basisfun::tri3, true, false);
                        surface_piece(*sm, sr, m, piece);
                        front.activate_face(piece, 0, id, above);
                    }
                }
            }
            if (show && (set.debug || set.review)) {
                changes.release();
                char message[340];
                snprintf(message, sizeof message, "%s\nBounding Shell", full);
                m.pause_quit(message);
                changes.hold();
            }
            front.bifurcate(aligned);
            coremesh2::resolve_nabors2(*front.front);
        };
        changes.hold();
        auto first = std::make_unique<nodefront3>();
        nodefront3 *front_now = first.get();
        shell_front(*first, true);
        nodefront3 &front = *first;
        // Interior lines: the vertical edges that stand on fixed points inside the region,
        // whose nodes wait for the front. They join the nodes whose sizes set the front's
        // spacing, so that the cells the front brings to the line are of the line's steps.
        lvector &inserted = w.fixed_nodes;
        inserted.resize(0, -1);
        lvector line_nodes;
        {
            const lvector &border = front.layout_nodes[1];
            for (int32_t q : verticals) {
                if (!interior_line(q)) continue;
                const edgerec &e = w.edge_list[q];
                if (!border.find(m.joint_node(e.first)) || !border.find(m.joint_node(e.second)))
                    continue;
                for (int32_t n : m.BLIST[q])
                    if (!border.find(n) && !line_nodes.find(n)) line_nodes.append(n);
            }
        }
        auto add_line_nodes = [&](nodefront3 &to) {
            for (int32_t n : line_nodes) {
                to.layout_nodes[1].append(n);
                to.layout_sizes[1].append(m.SCALE[n]);
            }
        };
        add_line_nodes(front);
        inserted.assign(line_nodes);
        // Free 3D points between the layer's surfaces, both included, become joint nodes.
        // One inside the layer waits for the front, whose advances may end on it. One on a
        // surface is most often a node of the surface's mesh already (fix_surface_points);
        // one that is not cannot be the end of an advance, whose new cells would reach
        // through the surface's faces, and is put into the cells once the front has filled
        // the region.
        evaluator &ev = m.surface_evaluation();
        auto point_node = [&](int32_t j) {
            const int32_t n = m.new_node(w.joints[j].position, j);
            m.NODEKIND[n] = meshbits::joint;
            m.SCALE[n] = w.default_size;
            if (m.JOINTNODE.length() < j) {
                const int32_t had = m.JOINTNODE.length();
                m.JOINTNODE.resize(j, -1);
                for (int32_t i = had + 1; i <= j; ++i)
                    m.JOINTNODE[i] = 0;
            }
            m.JOINTNODE[j] = n;
            return n;
        };
        const double on_surface = std::max(spec.bounds.gridlock, spec.bounds.fuzz);
        lvector surface_points;
        for (int32_t j = 1; j <= w.joints.count; ++j) {
            const jointrec &joint = w.joints[j];
            if (joint.kind != jointkind::fixpoint3 || m.joint_node(j) != 0) continue;
            const dpoint3 &p = joint.position;
            const double z0 = surface_height(spec, a, p.x, p.y, ev);
            const double z1 = surface_height(spec, a + 1, p.x, p.y, ev);
            if (!(p.z >= z0 && p.z <= z1) ||
                layer.find_region(dpoint{p.x, p.y}, on_surface, on_surface) != r)
                continue;
            if (p.z - z0 <= on_surface || z1 - p.z <= on_surface)
                surface_points.append(j);
            else
                inserted.append(point_node(j));
        }
        for (int32_t c = 1; c <= front.front->NCELLS; ++c) {
            if (!front.front->cell_live(c)) continue;
            for (int32_t k = 1; k <= 3; ++k)
                if (front.front->NABOR(c, k) == 0) {
                    if (FILE *debug = current_context()->debug) {
                        fprintf(debug, "Cell %d has a zero nabor!\n", c);
                        front.front->print(debug, "Incomplete Bounding Mesh", 0);
                    }
                    Thrower::internal_error("Incomplete Bounding Mesh");
                }
        }
        // A front that lands on waiting points and then cannot close is undone, and the region
        // is meshed again with the points split in afterwards, as the front closes reliably
        // without them.
        const int32_t nodes_before = m.NODES, cells_before = m.NCELLS;
        const double built_before = m.built_measure;
        std::vector<dpoint3> kept;
        lvector made;
        if (inserted.length() > 0) {
            made.assign(inserted);
            kept.resize(size_t(nodes_before));
            for (int32_t n = 1; n <= nodes_before; ++n)
                kept[size_t(n - 1)] = m.POS[n];
            front.quiet_failure = true;
        }
        bool grown = front.growfront3(full, R, a);
        std::unique_ptr<nodefront3> second;
        if (!grown && front.quiet_failure && front.holes && front.stop_level() == 0) {
            for (int32_t c = cells_before + 1; c <= m.NCELLS; ++c) {
                if (!m.cell_live(c)) continue;
                for (int32_t k = 1; k <= 4; ++k) {
                    const int32_t n = m.NODIX(c, k);
                    if (n >= 1 && n <= m.NODES) m.NODECELLS[n].remove(c);
                }
                m.clear_cell(c);
            }
            m.acell_compress();
            for (int32_t n = nodes_before + 1; n <= m.NODES; ++n)
                m.kill_node(n);
            for (int32_t n = 1; n <= nodes_before && size_t(n) <= kept.size(); ++n)
                m.POS[n] = kept[size_t(n - 1)];
            m.built_measure = built_before;
            // The second front grows with no point waiting; every point is split in after.
            inserted.resize(0, -1);
            second = std::make_unique<nodefront3>();
            shell_front(*second, false);
            add_line_nodes(*second);
            front_now = second.get();
            grown = second->growfront3(full, R, a);
            inserted.assign(made);
        }
        if (!grown) {
            char reason[340];
            snprintf(reason, sizeof reason, "\n%s: the volume mesh did not close", full);
            failed_at(outline_place(spec, region.base), reason);
        }
        // Each waiting node that no advance took goes into the tetrahedra that hold it.
        // One that none holds would be left out of the mesh: that is an error at its point.
        lvector waiting;
        waiting.assign(inserted);
        for (int32_t j : surface_points)
            waiting.append(point_node(j));
        for (int32_t n : waiting) {
            if (insert_node(m, n) || insert_beyond_wall(m, w, n, R)) continue;
            // A point on a surface beyond the rim's chord waits for every layer, whose cells
            // around the rim's side all take it.
            if (!inserted.find(n)) {
                beyond_rim.push_back({n, full});
                continue;
            }
            const int32_t j = m.NODEKIND[n] == meshbits::joint ? m.KINDEX[n] : 0;
            char text[420];
            snprintf(text, sizeof text, "Fixed point (%g,%g,%g) lies in no cell of %s", m.POS[n].x,
                     m.POS[n].y, m.POS[n].z, full);
            if (j >= 1 && j <= w.joints.count && w.joints[j].where.file)
                Thrower::parse_error(w.joints[j].where, text);
            if (const textlocator *where = outline_place(spec, region.base))
                Thrower::parse_error(*where, text);
            Thrower::parse_error_unplaced(text);
        }
        coremesh3::resolve_nabors3(m, R);
        if (set.relax) mesh3::relax_hooks3(*front_now, R);
        changes.release();
        w.host().views().status_mesh(m, 0, full, 0, 0, w.regions.count, R);
        if (set.debug || set.review) m.pause_quit(full);
        w.host().poll_interrupt();
    }
    w.host().views().status_mesh(m, 0, label, 0, 0, w.regions.count, 0);
    if (set.debug || set.review) m.pause_quit(label);
}

// ---- the assembly -----------------------------------------------------------------------------

int32_t layermesh::newmesh3(domainspec &spec, compmesh &m, domainbuild &build) {
    return newmesh3(spec, m, build, settings::of(m.problem, build));
}

int32_t layermesh::newmesh3(domainspec &spec, compmesh &m, domainbuild &build,
                            const settings &set) {
    traced trace("domainspec::newmesh3");
    if (!spec.working) Thrower::internal_error("No 3D Domain");
    domain &w = *spec.working;
    const int32_t S = spec.surface_count();
    // A node has one periodic image: the rim of a periodic wall on a periodic extrusion's top
    // would need two, across the wall and down to the bottom.
    if (spec.periodic_extrusion != 0)
        for (int32_t f = 1; f <= w.faces.nfaces; ++f)
            if (w.faces.has(f) && w.faces[f].live && w.faces[f].kind == facekind::sidewall &&
                (w.faces[f].periodic > 0 || w.faces[f].rimage > 0)) {
                const textlocator where =
                    spec.surface_places.length >= 1 ? spec.surface_places.data[1] : textlocator{};
                Thrower::parse_error(where, "A periodic extrusion cannot have periodic sidewalls");
            }
    paramtable *tables = m.problem ? m.problem->parameter_table() : nullptr;
    std::vector<bool> active(size_t(S) + 1, false);
    for (int32_t s = 1; s <= S; ++s) {
        active[size_t(s)] = surface_density(spec, s) != 0;
        domain &d = spec.surface_domain(s);
        // The points the surface's mesh will take, for its sizes to grade towards. A regular
        // mesh's outlines keep to the grid's lines, where the walls' columns stand on the
        // nodes of the surface below and the surface above repeats them: cells asked for
        // around a point near an outline would split its sides on one surface alone.
        evaluator given;
        given.params = tables;
        d.surface_points.resize(0, -1);
        if (!set.regular)
            for (const standing_point &point : standing_points(spec, s, set, given))
                d.surface_points.append(w.joints[point.joint].position);
        d.build_features(build, set.ngrid);
    }
    // Each surface's walls grade along and across its own plan, and then into the surfaces
    // above and below across the layers between them.
    {
        evaluator given;
        given.params = tables;
        for (int32_t s = 1; s <= S; ++s)
            grade_edge_scale(spec, s, set.grofac);
        for (int32_t s = 1; s < S; ++s)
            mix_edge_scale(spec, s, set.grofac, given);
        for (int32_t s = S - 1; s >= 1; --s)
            mix_edge_scale(spec, s, set.grofac, given);
        for (int32_t s = 1; s <= S; ++s)
            grade_edge_scale(spec, s, set.grofac);
    }
    // Before the surfaces become tables: a layer merged in part of the plan that ends in a
    // wall along the merged region's outline.
    if (set.regular) {
        evaluator given;
        given.params = tables;
        for (int32_t s = 2; s <= S; ++s)
            if (active[size_t(s)]) check_merge_walls(spec, s, given);
    }
    if (set.regular) table_sheets(spec, set, tables, m.problem ? m.problem->name.text : nullptr);
    held_meshes held(spec);
    held.pointers.assign(size_t(S) + 1, nullptr);
    for (int32_t s = 1; s <= S; ++s) {
        held.surfaces.push_back(std::make_unique<compmesh>(m.problem, basisfun::tri3, true, false));
        held.pointers[size_t(s)] = held.surfaces.back().get();
        // Surfaces given by tables, and the tables of regular meshes, read the problem's.
        held.surfaces.back()->surface_evaluation().params = tables;
    }
    m.surface_evaluation().params = tables;
    spec.surface_meshes = held.pointers.data();
    for (int32_t s = 1; s <= S; ++s) {
        compmesh &sm = *surface_mesh(spec, s);
        surface_domain(spec, sm, s);
        if (!active[size_t(s)]) continue;
        compmesh1::joint_nodes(sm);
        compmesh1::grid_edges(sm, s, s > 1 ? surface_mesh(spec, s - 1) : nullptr);
    }
    for (int32_t a = 1; a < S; ++a)
        align_edges(spec, a, true);
    for (int32_t a = S - 1; a >= 1; --a)
        align_edges(spec, a, false);
    // Before any surface is meshed: a regular mesh's surfaces are tables of one height, which
    // cannot step along the outline of a region over which a layer is merged.
    if (set.regular)
        for (int32_t s = 2; s <= S; ++s)
            if (active[size_t(s)]) check_merge_steps(spec, *surface_mesh(spec, s), s);
    if (set.review) {
        w.host().views().status_domain(w, "Domain", nullptr);
        m.pause_quit("Domain");
    }
    std::vector<std::vector<surface_point>> on_surfaces(size_t(S) + 1);
    place_edge_points(spec, on_surfaces);
    std::vector<carried_point> carried;
    for (int32_t s = 1; s <= S; ++s) {
        if (!active[size_t(s)]) continue;
        compmesh &sm = *surface_mesh(spec, s);
        const merge_steps opened = open_merge_steps(spec, sm, s);
        for (const surface_point &point : fix_surface_points(spec, sm, s, set, carried))
            on_surfaces[size_t(s)].push_back(point);
        // Where every region the surface's own mesh would cover is merged into the surface
        // below along a step (beside it, the layer below is void), its mesh is all copied
        // from below: there is nothing to mesh.
        const domain &own = spec.surface_domain(s);
        bool meshed = false;
        for (int32_t r = 1; r <= own.regions.count && !meshed; ++r)
            meshed = own.regions[r].kind == includereg;
        if (meshed &&
            !compmesh2::grid_surface(sm, s, s > 1 ? surface_mesh(spec, s - 1) : nullptr)) {
            const domain &sd = spec.surface_domain(s);
            char reason[200];
            if (sd.surface_name.length > 0 && sd.surface_name.text)
                snprintf(reason, sizeof reason, "\nSurface %d '%s' did not mesh", s,
                         sd.surface_name.text);
            else
                snprintf(reason, sizeof reason, "\nSurface %d did not mesh", s);
            failed_at(s <= spec.surface_places.length ? &spec.surface_places.data[s] : nullptr,
                      reason);
        }
        // The front leaves its nodes on the surface within its push tolerance; the surface
        // is an explicit height over the plane, which every node but the joints takes.
        const domain &sd = spec.surface_domain(s);
        evaluator &ev = sm.surface_evaluation();
        for (int32_t n = 1; n <= sm.NODES; ++n) {
            if (!sm.node_live(n) || sm.NODEKIND[n] == meshbits::joint) continue;
            if (sm.NODECELLS[n].length() == 0) continue;
            const int32_t region = sm.CELLREG[sm.NODECELLS[n][1]];
            sm.POS[n].z = domainspec::height_at(sd, region, sm.POS[n].x, sm.POS[n].y, ev);
        }
        // A node made here for a point above is a node of the surface like any other, which
        // the copies above take up; the point is the copy on its own surface.
        for (const carried_point &point : carried) {
            if (point.from == s && point.node >= 1 && point.node <= sm.NODES &&
                sm.NODECELLS[point.node].length() > 0) {
                sm.NODEKIND[point.node] = meshbits::interior;
                sm.KINDEX[point.node] = sm.CELLREG[sm.NODECELLS[point.node][1]];
            }
            if (point.surface != s) continue;
            const dpoint3 &p = w.joints[point.joint].position;
            const int32_t n = carried_node(sm, p, std::max(spec.bounds.fuzz, spec.bounds.gridlock));
            if (n == 0) continue;
            sm.POS[n] = p;
            sm.NODEKIND[n] = meshbits::joint;
            sm.KINDEX[n] = 0;
            on_surfaces[size_t(s)].push_back({n, point.joint});
        }
        split_merge_steps(spec, sm, s, opened);
        // The surfaces of regular meshes are each meshed on the grid: none could follow
        // surface 1 refined on its own.
        if (s == 1 && spec.align_all && set.curvegrid && !sd.table_surface)
            broken_sheets(spec, set);
        const boundsrec &b = spec.surface_domain(s).bounds;
        check_bounds(spec.bounds, b.BOX);
    }
    // The top surface of a periodic extrusion is the bottom one's image, before the layer
    // volume and the pinchouts read it.
    if (spec.periodic_extrusion != 0) zperiodic(spec, m);
    adjust_bounds(spec.bounds);
    double volume = 0;
    for (int32_t a = 1; a < S; ++a)
        volume += layer_volume(spec, a);
    m.domain_measure = volume;
    m.built_measure = 0;
    for (int32_t a = 1; a < S; ++a)
        check_pinchouts(spec, a);
    for (int32_t a = S - 1; a >= 1; --a)
        check_pinchouts(spec, a);
    for (int32_t a = 1; a < S; ++a) {
        check_merged_pinchouts(spec, a);
        check_thin_regions(spec, a);
    }
    if (set.proximity && !spec.align_all) {
        proximity(spec, S, set.grow3);
        for (int32_t a = 1; a < S; ++a)
            align_edges(spec, a);
        for (int32_t a = S - 1; a >= 1; --a)
            align_edges(spec, a);
        if (spec.periodic_extrusion != 0) zperiodic(spec, m);
    }
    mesh_changes changes(m);
    changes.hold();
    for (int32_t s = 1; s <= S; ++s) {
        if (!active[size_t(s)]) continue;
        compmesh &sm = *surface_mesh(spec, s);
        copy_surface_nodes(spec, m, sm, s, set.grow3);
        // The fixed points' nodes are the joint nodes of their points.
        for (const surface_point &point : on_surfaces[size_t(s)]) {
            const int32_t n = point.node <= sm.VOLNODE.length() ? sm.VOLNODE[point.node] : 0;
            if (n < 1 || n > m.NODES) continue;
            m.NODEKIND[n] = meshbits::joint;
            m.KINDEX[n] = point.joint;
            m.JOINTNODE[point.joint] = n;
        }
        w.host().poll_interrupt();
    }
    m.order_bnodes(m.BLIST);
    w.bounds = spec.bounds;
    const dpoint3 &range = spec.bounds.RANGE;
    const double extent = std::max(range.x, std::max(range.y, range.z));
    spec.default_size = w.default_size = extent / std::max(1, set.ngrid);
    if (Progress *bar = w.host().progress()) bar->start("Volume Mesh", 100, true);
    changes.release();
    std::vector<rim_point> beyond_rim;
    for (int32_t a = 1; a < S; ++a)
        grid_layer(spec, m, a, set, beyond_rim);
    for (const rim_point &point : beyond_rim) {
        const int32_t n = point.node;
        if (insert_beyond_rim(m, w, n)) continue;
        const int32_t j = m.NODEKIND[n] == meshbits::joint ? m.KINDEX[n] : 0;
        char text[420];
        snprintf(text, sizeof text, "Fixed point (%g,%g,%g) lies in no cell of %s", m.POS[n].x,
                 m.POS[n].y, m.POS[n].z, point.layer.c_str());
        if (j >= 1 && j <= w.joints.count && w.joints[j].where.file)
            Thrower::parse_error(w.joints[j].where, text);
        Thrower::parse_error_unplaced(text);
    }
    changes.hold();
    held.release();
    // Sides between faces the front found to be one surface keep the id with a tag.
    if (m.REGIONPAIRS.length() > 0) {
        const int32_t sides = m.dimension + 1;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            for (int32_t k = 1; k <= sides; ++k) {
                const int32_t f = m.BDID(c, k), g_cell = m.NABOR(c, k);
                if (f == 0 || g_cell < 1 || g_cell > m.NCELLS) continue;
                int32_t side = 0;
                for (int32_t j = 1; j <= sides; ++j)
                    if (m.NABOR(g_cell, j) == c) side = j;
                if (side == 0) continue;
                const int32_t g = m.BDID(g_cell, side);
                if (f == g || g == 0) continue;
                if (m.REGIONPAIRS.find(f, g) == 0 && m.REGIONPAIRS.find(g, f) == 0) continue;
                if (w.faces.has(f) && w.faces[f].bctag == 0)
                    m.BDID(c, k) = g;
                else if (w.faces.has(g) && w.faces[g].bctag == 0)
                    m.BDID(g_cell, side) = f;
            }
        }
    }
    // Nodes that no cell holds go, and so do those left dead where a region was meshed again.
    bool dropped = false;
    for (int32_t n = 1; n <= m.NODES; ++n)
        if (!m.node_live(n) || m.NODECELLS[n].length() == 0) {
            m.NODEFLAGS[n] &= uint16_t(~meshbits::live);
            dropped = true;
        }
    if (dropped) {
        lvector map;
        m.node_compress(map, false);
    }
    changes.release();
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        double sum = 0;
        int32_t count = 0;
        for (int32_t c : m.NODECELLS[n])
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t u = m.NODIX(c, k);
                if (u != n) {
                    sum += m.POS[n].distance(m.POS[u]);
                    ++count;
                }
            }
        if (count == 0) continue;
        const double mean = sum / count;
        for (int32_t c : m.NODECELLS[n])
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t u = m.NODIX(c, k);
                if (u != n && m.POS[n].distance(m.POS[u]) < 1e-6 * mean) m.pause_quit("EMPTY CELL");
            }
    }
    changes.hold();
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const int32_t r = m.CELLREG[c];
        m.CELLMAT[c] = r >= 1 && r <= w.material_list.length() ? w.material_list[r] : r;
    }
    if (set.basis != basisfun::tet4 && set.basis != 0) compmesh3::midsides3(m, set.basis);
    if (w.periodic_records.count > 0) m.match_periodics();
    // The front gave every side on a face its id; the flags and geometry follow them.
    // After the midside nodes: a cell is curved only in the mesh's final basis, and one whose
    // midside nodes were moved onto a curved face must take that basis as its geometry.
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) compmesh3::set_cell_faces(m, c);
    // A wall that curves across a cell more than the cell is thick turned it over.
    if (m.curvegrid) compmesh3::keep_cells_upright(m);
    changes.release();
    if (set.print_grid || set.debug)
        if (FILE *debug = current_context()->debug) m.print(debug, "MESHER3", 0);
    w.host().views().status_mesh(m, 0, "Final 3D Mesh", 0, 0, w.regions.count, 0);
    return 1;
}
