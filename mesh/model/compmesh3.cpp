// The 3D computational mesh and its domain: boundary ids of cell faces, curved geometry,
// jump sides at a node, and the higher-order nodes of tet10 and tet20 meshes.
#include "mesh/model/compmesh3.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/quadrature.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh3.h"

namespace {

void empty(lvector &list) {
    if (list.length() != 0) list.resize(0, -1);
}

bool boundary_node(const compmesh &m, int32_t node) {
    return node >= 1 && node <= m.NODES && m.NODEKIND[node] != meshbits::interior;
}

// Adds a region to a group; region 0 (outside) belongs to no group.
void join(lvector &group, int32_t region) {
    if (region != 0) group.enlist(region);
}

bool holds(const lvector &group, int32_t region) {
    return region != 0 && group.find(region) != 0;
}

const edgerec *edge_of(const domain &d, int32_t e) {
    return e >= 1 && e <= d.edge_list.count && d.edge_list.items[e] ? &d.edge_list[e] : nullptr;
}

const regionrec *region_of(const domain &d, int32_t r) {
    return r >= 1 && r <= d.regions.count && d.regions.items[r] ? &d.regions[r] : nullptr;
}

// Whether a domain face curves the cells on it: a side wall standing on a boundary edge (of
// `edges`) of another shape than a line, or a surface face not known to be flat.
bool curving_face(const domain &d, int32_t f, const domain *edges) {
    if (!d.faces.has(f)) return false;
    const facerec &face = d.faces[f];
    if (face.kind == facekind::sidewall) {
        const edgerec *e = edges ? edge_of(*edges, face.source) : nullptr;
        return e && e->shape != edgeshape::line;
    }
    return face.kind == facekind::surface && !face.planar;
}

// The steps that set_cell_faces and find_cell_faces share. `refind` selects the second's
// rules: the ids found afresh, faces judged by their shape, side walls on the mesh's own
// domain's edges, and straight domain edges never curving a cell.
void cell_faces(compmesh &m, int32_t cell, bool refind) {
    const uint8_t B = m.basis;
    // Straight until a curved boundary face or edge says otherwise.
    m.XBASIS[cell] = basisfun::tet4;
    m.CELLFLAGS[cell] &= uint16_t(~meshbits::boundary_cell);
    if (refind)
        for (int32_t k = 1; k <= 4; ++k)
            m.BDID(cell, k) = 0;
    int32_t boundary_vertices = 0;
    for (int32_t k = 1; k <= 4; ++k)
        if (boundary_node(m, m.NODIX(cell, k))) ++boundary_vertices;
    if (m.curveall) m.XBASIS[cell] = B;
    // A cell with one boundary vertex touches the boundary only at that point.
    if (boundary_vertices <= 1) return;
    if (refind)
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t *f = basisfun::tet_faces[k];
            int32_t face = compmesh3::common_face3(m, m.NODIX(cell, f[1]), m.NODIX(cell, f[2]),
                                                   m.NODIX(cell, f[3]), cell);
            // An ambiguous face has no single id; -1 would index the domain's faces later.
            m.BDID(cell, k) = face > 0 ? face : 0;
        }
    const domain *d = m.owner_domain;
    const domain *edges = refind ? m.owner_domain : m.base_domain();
    bool can_curve = m.curvegrid && B != basisfun::tet4;
    // A cell with a boundary face is a boundary cell; a curved face curves it.
    for (int32_t k = 1; k <= 4; ++k) {
        int32_t face = m.BDID(cell, k);
        if (face <= 0) continue;
        m.CELLFLAGS[cell] |= meshbits::boundary_cell;
        if (B == m.XBASIS[cell] || !can_curve || !d || !d->faces.has(face)) continue;
        bool curved = refind ? curving_face(*d, face, edges) : d->faces[face].curved != 0;
        if (curved) m.XBASIS[cell] = B;
    }
    if (!can_curve || !d) return;
    if (refind && m.XBASIS[cell] == B) return;
    // The domain edges and faces along the cell's edges.
    for (int32_t k = 1; k <= 6 && m.XBASIS[cell] != B; ++k) {
        int32_t P = m.NODIX(cell, basisfun::tet10_edges[k][1]);
        int32_t Q = m.NODIX(cell, basisfun::tet10_edges[k][3]);
        int32_t e = m.common_edge(P, Q);
        const edgerec *edge = edge_of(*d, e);
        if (!edge) {
            int32_t f = compmesh3::common_face(m, P, Q);
            if (f > 0 && curving_face(*d, f, edges)) m.XBASIS[cell] = B;
            continue;
        }
        switch (edge->shape) {
        case edgeshape::line:
            if (refind) break;
            for (int32_t f : edge->faces)
                if (d->faces.has(f) && d->faces[f].curved) m.XBASIS[cell] = B;
            break;
        case edgeshape::vline:
            break;
        default:
            m.XBASIS[cell] = B;
            break;
        }
    }
}

// The faces of face j of a tetrahedron as the centre nodes take them: R, S and T, with the
// length R-S as the new node's size.
const int32_t centre_faces[5][3] = {{0, 0, 0}, {2, 4, 3}, {3, 4, 1}, {1, 4, 2}, {1, 2, 3}};

void set_node_scale(compmesh &m, int32_t node, double size) {
    if (node <= m.SCALE.length()) m.SCALE[node] = size;
}

// Moves the point onto the boundary edge (kind 2) or face (kind 3).
void onto_boundary(compmesh &m, dpoint3 &p, int32_t kind, int32_t index, double scale) {
    domain &d = *m.owner_domain;
    if (kind == meshbits::edge) {
        const domain *base = m.base_domain();
        d.lift_to_edge(index, p, base ? *base : d, m.surface_evaluation());
    } else {
        d.push_to_face(index, p, scale, m.surface_evaluation());
    }
}

// Only nodes on a known domain edge or face are moved.
bool traceable(const compmesh &m, int32_t kind, int32_t index) {
    if (!m.owner_domain || index < 1) return false;
    if (kind == meshbits::edge) return index <= m.owner_domain->edge_list.count;
    if (kind == meshbits::face) return m.owner_domain->faces.has(index);
    return false;
}

// A point interpolated along a traced polyline lies on the chord between two of its points,
// inside a curved boundary by a depth of the order of the square of a piece's length: the
// thirds of a tet20 side fall there (a cylinder's wall nodes 5e-4 inside at NGRID 4, its
// volume converging only at the rate of linear cells). The trace gives the point's place along
// the side; the boundary takes it back onto itself.
void onto_traced_boundary(compmesh &m, dpoint3 &p, int32_t A, int32_t B, int32_t kind,
                          int32_t index) {
    if (!traceable(m, kind, index)) return;
    onto_boundary(m, p, kind, index,
                  A <= m.SCALE.length() ? m.SCALE[A] : m.POS[A].distance(m.POS[B]));
}

// The cumulative lengths of the trace's points; returns the longest piece.
double cumulate(compmesh3::edge_trace &trace) {
    int32_t n = trace.points.length();
    double longest = 0;
    trace.lengths[1] = 0;
    for (int32_t i = 2; i <= n; ++i) {
        double piece = trace.points[i - 1].distance(trace.points[i]);
        trace.lengths[i] = trace.lengths[i - 1] + piece;
        longest = std::max(longest, piece);
    }
    return longest;
}

} // namespace

namespace compmesh3 {

int32_t common_face(compmesh &m, int32_t a, int32_t b) {
    if (!m.owner_domain || a < 1 || a > m.NODES || b < 1 || b > m.NODES) return 0;
    return m.owner_domain->common_face(m.NODEKIND[a], m.KINDEX[a], m.NODEKIND[b], m.KINDEX[b]);
}

int32_t common_face3(compmesh &m, int32_t a, int32_t b, int32_t c, int32_t cell) {
    // Only three boundary nodes can span a boundary face.
    if (!boundary_node(m, a) || !boundary_node(m, b) || !boundary_node(m, c)) return 0;
    if (!m.owner_domain || cell < 1 || cell > m.NCELLS) return 0;
    domain &d = *m.owner_domain;
    lvector &work = d.face_work1;
    empty(work);
    int32_t r = m.CELLREG[cell];
    // Between two regions, the face their face lists share.
    int32_t j = m.face_index(cell, a, b, c);
    if (j == 0) j = m.face_index(cell, c, b, a);
    int32_t n = j != 0 ? m.NABOR(cell, j) : 0;
    if (n > 0 && n <= m.NCELLS && m.CELLREG[n] != r) {
        const regionrec *here = region_of(d, r), *there = region_of(d, m.CELLREG[n]);
        if (here && there) {
            for (int32_t f : here->faces) {
                int32_t face = f < 0 ? -f : f;
                if (face != 0 && there->faces.find_either_sign(face)) work.enlist(face);
            }
            if (work.length() == 1) return work[1];
        }
    }
    // The faces the three nodes' items share.
    d.common_face(m.NODEKIND[a], m.KINDEX[a], m.NODEKIND[b], m.KINDEX[b], m.NODEKIND[c],
                  m.KINDEX[c]);
    // Faces that border the cell's region.
    int32_t kept = 0;
    for (int32_t i = 1; i <= work.length(); ++i) {
        int32_t f = work[i];
        if (!d.faces.has(f)) continue;
        const facerec &face = d.faces[f];
        if (face.regions[0] == r || face.regions[1] == r) work[++kept] = f;
    }
    work.resize(kept, -1);
    // One face left is the answer; more than one is ambiguous (-1).
    if (kept == 0) return 0;
    if (kept == 1) return work[1];
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "Ambiguous Common_Face (%d,%d,%d) K=%d\n", a, b, c, cell);
        if (TBtable *table = current_context()->trace) table->print_chain(debug, 10);
    }
    return -1;
}

void set_cell_faces(compmesh &m, int32_t cell) {
    cell_faces(m, cell, false);
}

void find_cell_faces(compmesh &m, int32_t cell) {
    cell_faces(m, cell, true);
}

void group_cells3(compmesh &m, int32_t node, lvector &moving, lvector &surrounding,
                  lvector &near_group, lvector &far_group) {
    empty(moving);
    empty(surrounding);
    empty(near_group);
    empty(far_group);
    if (!m.owner_domain || node < 1 || node > m.NODES) return;
    const domain &d = *m.owner_domain;
    int32_t k = m.KINDEX[node];
    // On a face the cells of its second region move; all the node's cells surround it, so
    // that the links across the face become jump links.
    if (m.NODEKIND[node] == meshbits::face) {
        if (!d.faces.has(k)) return;
        const facerec &face = d.faces[k];
        if (!face.jump || face.regions[0] <= 0 || face.regions[1] <= 0) return;
        m.copy_nodecells(surrounding, node);
        for (int32_t c : surrounding)
            if (c >= 1 && c <= m.NCELLS && m.CELLREG[c] == face.regions[1]) moving.enlist(c);
        return;
    }
    // The regions around a joint or an edge, sorted into the two sides of its jump faces.
    // A pass that places no region leaves the groups as they were, and so would every pass
    // after it: the regions left over do not connect to the others around the node.
    const lvector *faces = nullptr;
    if (m.NODEKIND[node] == meshbits::joint && k >= 1 && k <= d.joints.count && d.joints.items[k])
        faces = &d.joints[k].face_list;
    else if (m.NODEKIND[node] == meshbits::edge)
        if (const edgerec *e = edge_of(d, k)) faces = &e->faces;
    if (!faces) return;
    for (;;) {
        int32_t jumps = 0, unplaced = 0;
        int32_t placed_before = near_group.length() + far_group.length();
        for (int32_t f : *faces) {
            if (!d.faces.has(f) || !d.faces[f].live) continue;
            const facerec &face = d.faces[f];
            bool jump = face.jump != 0;
            if (compmesh::group(near_group, far_group, face.regions[0], face.regions[1], jump))
                unplaced += 1;
            if (jump && face.regions[0] > 0 && face.regions[1] > 0) jumps += 1;
        }
        if (jumps == 0 || unplaced == 0) break;
        if (near_group.length() + far_group.length() == placed_before) {
            if (FILE *f = current_context()->debug)
                fprintf(f, "JUMP GROUPS AT NODE %d %s %d DO NOT CLOSE\n", node,
                        m.NODEKIND[node] == meshbits::joint ? "JOINT" : "EDGE", k);
            Thrower::internal_error("Jump Regions Do Not Close");
        }
    }
    // Nothing moves when a far region also lies on the near side.
    if (far_group.length() == 0) return;
    for (int32_t r : far_group)
        if (near_group.find(r)) return;
    // The cells of the far regions move.
    m.copy_nodecells(surrounding, node);
    for (int32_t x : surrounding) {
        if (x < 1 || x > m.NCELLS) continue;
        int32_t region = m.CELLREG[x];
        if (holds(far_group, region)) {
            moving.enlist(x);
            continue;
        }
        if (holds(near_group, region)) continue;
        for (int32_t j = 1; j <= 4; ++j) {
            int32_t y = m.NABOR(x, j);
            if (y <= 0 || !surrounding.find(y)) continue;
            if (holds(far_group, m.CELLREG[y])) {
                moving.enlist(x);
                join(far_group, region);
            } else if (holds(near_group, m.CELLREG[y])) {
                join(near_group, region);
            }
        }
    }
}

int32_t edge_node(compmesh &m, int32_t A, int32_t B, int32_t c, int32_t p, double t,
                  int32_t per_cell, int32_t P, int32_t Q) {
    if (int32_t own = m.NODIX(c, p)) return own;
    const dpoint3 a = m.POS[A], b = m.POS[B];
    const dpoint3 X{t * b.x + (1 - t) * a.x, t * b.y + (1 - t) * a.y, t * b.z + (1 - t) * a.z};
    const double L = a.distance(b);
    // A node made by a cell around the edge; tet20 edges carry two, told apart by place
    // since a neighbour may run the edge the other way.
    lvector &around = m.EDGECELLS;
    m.common_cells(around, A, B);
    int32_t node = 0;
    for (int32_t i = 1; i <= around.length() && node == 0; ++i) {
        int32_t x = around[i];
        for (int32_t e = 1; e <= 6 && node == 0; ++e) {
            int32_t v1 = m.NODIX(x, basisfun::tet10_edges[e][1]);
            int32_t v2 = m.NODIX(x, basisfun::tet10_edges[e][3]);
            if (!((v1 == A && v2 == B) || (v1 == B && v2 == A))) continue;
            if (per_cell != 20) {
                node = m.NODIX(x, e + 4) > 0 ? m.NODIX(x, e + 4) : 0;
                continue;
            }
            for (int32_t at : {e + 4, e + 10}) {
                int32_t candidate = m.NODIX(x, at);
                if (candidate > 0 && m.POS[candidate].distance2(X) < 1e-4 * L * L) {
                    node = candidate;
                    break;
                }
            }
        }
    }
    // No cell around the edge has made it yet.
    if (node == 0) {
        node = m.new_node(X, m.CELLREG[c]);
        set_node_scale(m, node, L);
    }
    m.NODIX(c, p) = node;
    m.new_nodecell(node, c);
    // On the boundary: the domain edge of P and Q, else the domain face of one of the two
    // cell faces at the edge.
    if (boundary_node(m, P) && boundary_node(m, Q)) {
        if (int32_t e = m.common_edge(P, Q)) {
            m.NODEKIND[node] = meshbits::edge;
            m.KINDEX[node] = e;
        } else {
            int32_t edge = (p - 5) % 6 + 1;
            int32_t id = m.BDID(c, coremesh3::edge_faces[edge][1]);
            if (id <= 0) id = m.BDID(c, coremesh3::edge_faces[edge][2]);
            if (id > 0) {
                m.NODEKIND[node] = meshbits::face;
                m.KINDEX[node] = id;
            }
        }
    }
    return node;
}

int32_t face_node(compmesh &m, int32_t R, int32_t S, int32_t T, int32_t c, int32_t p, int32_t j) {
    if (int32_t own = m.NODIX(c, p)) return own;
    const dpoint3 r = m.POS[R], s = m.POS[S], t = m.POS[T];
    const dpoint3 X{(r.x + s.x + t.x) / 3, (r.y + s.y + t.y) / 3, (r.z + s.z + t.z) / 3};
    const double L = r.distance(s);
    // The neighbour runs the face the other way round.
    int32_t n = m.NABOR(c, j);
    if (n > 0) {
        int32_t face = m.face_index(n, T, S, R);
        int32_t shared = face != 0 ? m.NODIX(n, 16 + face) : 0;
        if (shared > 0) {
            m.NODIX(c, p) = shared;
            m.new_nodecell(shared, c);
            return shared;
        }
    }
    // An ambiguous domain face leaves the node on the boundary without a face of its own.
    int32_t node = m.new_node(X, m.CELLREG[c]);
    set_node_scale(m, node, L);
    m.NODIX(c, p) = node;
    m.new_nodecell(node, c);
    int32_t on = common_face3(m, R, S, T, c);
    if (on != 0) {
        m.NODEKIND[node] = meshbits::face;
        m.KINDEX[node] = on > 0 ? on : 0;
    }
    return node;
}

void midsides3(compmesh &m, uint8_t basis) {
    traced trace("compmesh3::midsides3");
    if (basis != basisfun::tet10 && basis != basisfun::tet20)
        Thrower::internal_error("ILLEGAL ORDER");
    const int32_t per_cell = basisfun::basis_nodes[basis];
    // Room for the new columns; the vertex columns stay.
    if (m.NODIX.cols() < per_cell)
        m.NODIX.Reshape(m.NCELLS, per_cell, std::max(m.cell_capacity, m.NCELLS));
    // Fractions along an edge: its midpoint for tet10, its thirds for tet20.
    const double t1 = basis == basisfun::tet10 ? 0.5 : 1.0 / 3.0, t2 = 2.0 / 3.0;
    const int32_t cells = m.NCELLS;
    for (int32_t i = 1; i <= cells; ++i) {
        if (!m.cell_live(i)) continue;
        for (int32_t e = 1; e <= 6; ++e) {
            int32_t A = m.NODIX(i, basisfun::tet10_edges[e][1]);
            int32_t B = m.NODIX(i, basisfun::tet10_edges[e][3]);
            edge_node(m, A, B, i, e + 4, t1, per_cell, A, B);
        }
        if (basis == basisfun::tet20) {
            for (int32_t e = 1; e <= 6; ++e) {
                int32_t A = m.NODIX(i, basisfun::tet10_edges[e][1]);
                int32_t B = m.NODIX(i, basisfun::tet10_edges[e][3]);
                edge_node(m, A, B, i, e + 10, t2, per_cell, m.NODIX(i, e + 4), B);
            }
            for (int32_t j = 1; j <= 4; ++j) {
                const int32_t *f = centre_faces[j];
                face_node(m, m.NODIX(i, f[0]), m.NODIX(i, f[1]), m.NODIX(i, f[2]), i, 16 + j, j);
            }
        }
        if (i % 4096 == 0) m.test_interrupt();
    }
    m.set_basis(basis);
    if (m.curvegrid) push_nodes(m);
}

namespace {

// The centre node of a tet20 face was left at the flat triangle's centroid. On a curved domain
// face that lies inside the surface by a distance of the order of the cell's size squared: the
// cells along it then held the first mesh's polyhedron nearly as much as linear cells do (a
// cylinder 2.7 % short of its volume at NGRID 4). On a face whose sides were pushed onto a
// curve it leaves a dent of that depth in the cell's map, which spoils the cubic accuracy
// inside. The centre goes where the cubic triangle through the face's vertices and side nodes
// takes it, a fourth of the side nodes less a sixth of the vertices (the centroid when the
// sides are straight), and from there onto a curved domain face it lies on.
void push_face_centres(compmesh &m, bvector &done) {
    const domain &d = *m.owner_domain;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t j = 1; j <= 4; ++j) {
            int32_t node = m.NODIX(c, 16 + j);
            if (node < 1 || node > done.length() || done[node]) continue;
            done[node] = 1;
            const int32_t kind = m.NODEKIND[node], index = m.KINDEX[node];
            const bool on_curve =
                kind == meshbits::face && traceable(m, kind, index) && d.faces[index].curved;
            bool bent = on_curve;
            dpoint3 p{0, 0, 0};
            auto add = [&](int32_t position, double weight) {
                const int32_t at = m.NODIX(c, position);
                if (m.NODEKIND[at] != meshbits::interior && position > 4) bent = true;
                const dpoint3 &q = m.POS[at];
                p.x += weight * q.x;
                p.y += weight * q.y;
                p.z += weight * q.z;
            };
            for (int32_t v = 1; v <= 4; ++v)
                if (v != j) add(v, -1.0 / 6.0);
            // The sides of face j are the edges that do not reach vertex j.
            for (int32_t k = 1; k <= 6; ++k) {
                const int32_t *edge = basisfun::tet20_edges[k];
                if (edge[1] == j || edge[4] == j) continue;
                add(edge[2], 0.25);
                add(edge[3], 0.25);
            }
            if (!bent) continue;
            if (on_curve)
                onto_boundary(m, p, kind, index, node <= m.SCALE.length() ? m.SCALE[node] : 0);
            m.POS[node] = p;
        }
    }
}
} // namespace

void push_nodes(compmesh &m) {
    traced trace("compmesh3::push_nodes");
    if (m.basis != basisfun::tet10 && m.basis != basisfun::tet20) return;
    const bool thirds = m.basis == basisfun::tet20;
    bvector done;
    done.create(m.NODES, m.NODES);
    edge_trace polyline;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 6; ++k) {
            int32_t node = m.NODIX(c, k + 4);
            int32_t second = thirds ? m.NODIX(c, k + 10) : 0;
            if (node < 1 || node > done.length() || done[node]) continue;
            int32_t kind = m.NODEKIND[node], index = m.KINDEX[node];
            if (traceable(m, kind, index)) {
                int32_t E1 = m.NODIX(c, basisfun::tet10_edges[k][1]);
                int32_t E2 = m.NODIX(c, basisfun::tet10_edges[k][3]);
                if (thirds)
                    push_third_nodes(m, node, second, E1, E2, kind, index, polyline);
                else
                    push_mid_node(m, node, E1, E2, kind, index, polyline);
            }
            done[node] = 1;
            if (second >= 1 && second <= done.length()) done[second] = 1;
        }
    }
    if (thirds) push_face_centres(m, done);
}

namespace {

// Six times the volume a unit of the reference tetrahedron takes at the local point under the
// cell's map of the geometry basis: positive in a cell the right way round, as the elements
// measure it (the local frame turns the other way from the vertex order).
double volume_factor(const compmesh &m, int32_t c, uint8_t geometry, const double local[4]) {
    double derivs[3][basisfun::row_length];
    const int32_t n = basisfun::eval_derivatives(local, derivs, geometry);
    const dpoint3 &first = m.POS[m.NODIX(c, 1)];
    double J[3][3] = {};
    for (int32_t k = 0; k < 3; ++k)
        for (int32_t j = 2; j <= n; ++j) {
            const dpoint3 &p = m.POS[m.NODIX(c, j)];
            J[0][k] += (p.x - first.x) * derivs[k][j];
            J[1][k] += (p.y - first.y) * derivs[k][j];
            J[2][k] += (p.z - first.z) * derivs[k][j];
        }
    const double D = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                     J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                     J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    return -D;
}

// Where a curved cell's map is looked at: the points of a lattice of quarters over the cell
// (its vertices, its edges' and faces' nodes among them) and the points of the cell rules the
// elements integrate with.
std::vector<std::array<double, 4>> sample_points() {
    std::vector<std::array<double, 4>> points;
    for (int32_t i = 0; i <= 4; ++i)
        for (int32_t j = 0; i + j <= 4; ++j)
            for (int32_t k = 0; i + j + k <= 4; ++k)
                points.push_back({i / 4.0, j / 4.0, k / 4.0, (4 - i - j - k) / 4.0});
    for (int32_t count : {5, 15}) {
        quadrature rule;
        rule.init(3, count);
        for (int32_t q = 1; q <= rule.count; ++q)
            points.push_back(
                {rule.points[q][0], rule.points[q][1], rule.points[q][2], rule.points[q][3]});
    }
    return points;
}

// Whether the cell's curved map turns it over or nearly flattens it somewhere: a volume factor
// below a hundredth of its straight cell's. A straight cell is never too flat here.
bool curved_too_flat(const compmesh &m, int32_t c, const std::vector<std::array<double, 4>> &at) {
    const uint8_t geometry = m.XBASIS[c];
    if (basisfun::basis_order[basisfun::checked(geometry)] < 2) return false;
    const double straight = volume_factor(m, c, basisfun::tet4, at.front().data());
    for (const std::array<double, 4> &point : at)
        if (!(volume_factor(m, c, geometry, point.data()) > 0.01 * straight)) return true;
    return false;
}

} // namespace

void keep_cells_upright(compmesh &m) {
    traced trace("compmesh3::keep_cells_upright");
    if (m.basis != basisfun::tet10 && m.basis != basisfun::tet20) return;
    const int32_t per_cell = basisfun::basis_nodes[m.basis];
    const std::vector<std::array<double, 4>> at = sample_points();
    // Each edge and face node's place on the straight cells, the same from every cell that
    // holds it.
    std::vector<dpoint3> straight(size_t(m.NODES) + 1);
    std::vector<uint8_t> placed(size_t(m.NODES) + 1, 0);
    std::vector<int32_t> pending;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t p = 5; p <= per_cell; ++p) {
            const int32_t node = m.NODIX(c, p);
            if (node < 1 || node > m.NODES || placed[size_t(node)]) continue;
            const double *local = basisfun::node_local(m.basis, p);
            dpoint3 x{0, 0, 0};
            for (int32_t v = 1; v <= 4; ++v) {
                const dpoint3 &q = m.POS[m.NODIX(c, v)];
                x.x += local[v - 1] * q.x;
                x.y += local[v - 1] * q.y;
                x.z += local[v - 1] * q.z;
            }
            straight[size_t(node)] = x;
            placed[size_t(node)] = 1;
        }
        if (basisfun::basis_order[basisfun::checked(m.XBASIS[c])] > 1) pending.push_back(c);
        if (c % 4096 == 0) m.test_interrupt();
    }
    // A curved node that turns a cell over, or nearly flattens it, goes back half its way to
    // the straight cell's place, round after round, and at the last all the way: the straight
    // cells are the front's, the right way round. A node moved changes its other cells, which
    // are looked at again.
    constexpr int32_t rounds = 12;
    std::vector<uint8_t> queued(size_t(m.NCELLS) + 1, 0);
    for (int32_t round = 1; round <= rounds && !pending.empty(); ++round) {
        std::vector<int32_t> moved;
        std::vector<uint8_t> marked(size_t(m.NODES) + 1, 0);
        int32_t checked = 0;
        for (int32_t c : pending) {
            if (++checked % 1024 == 0) m.test_interrupt();
            if (!curved_too_flat(m, c, at)) continue;
            for (int32_t p = 5; p <= per_cell; ++p) {
                const int32_t node = m.NODIX(c, p);
                if (node < 1 || node > m.NODES || marked[size_t(node)]) continue;
                marked[size_t(node)] = 1;
                const dpoint3 &x = m.POS[node], &to = straight[size_t(node)];
                if (x.x != to.x || x.y != to.y || x.z != to.z) moved.push_back(node);
            }
        }
        pending.clear();
        for (int32_t node : moved) {
            const dpoint3 &to = straight[size_t(node)];
            dpoint3 &x = m.POS[node];
            const double share = round < rounds ? 0.5 : 0;
            x = {to.x + share * (x.x - to.x), to.y + share * (x.y - to.y),
                 to.z + share * (x.z - to.z)};
            for (int32_t c : m.NODECELLS[node])
                if (c >= 1 && c <= m.NCELLS && m.cell_live(c) && !queued[size_t(c)]) {
                    queued[size_t(c)] = 1;
                    pending.push_back(c);
                }
        }
        for (int32_t c : pending)
            queued[size_t(c)] = 0;
        m.test_interrupt();
    }
}

void trace_edge(compmesh &m, int32_t A, int32_t B, int32_t kind, int32_t index, edge_trace &trace) {
    dvector &lengths = trace.lengths;
    dpoint3vector &points = trace.points;
    lengths.resize(5, lengths.capacity() < 9 ? 9 : -1);
    points.resize(5, points.capacity() < 9 ? 9 : -1);
    const dpoint3 a = m.POS[A], b = m.POS[B];
    const double chord = a.distance(b);
    const double scale = A <= m.SCALE.length() ? m.SCALE[A] : chord;
    bool on_boundary = traceable(m, kind, index);
    points[1] = a;
    points[5] = b;
    // The quarter points, pulled onto the boundary when the edge lies on it.
    for (int32_t i = 1; i <= 3; ++i) {
        double s = i / 4.0;
        dpoint3 p{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)};
        if (on_boundary) onto_boundary(m, p, kind, index, scale);
        points[i + 1] = p;
    }
    double longest = cumulate(trace);
    double total = lengths[5];
    if (!(total - chord > 0.01 * total || longest > 0.1 * chord)) return;
    lengths.resize(9, -1);
    points.resize(9, -1);
    for (int32_t i = 5; i >= 1; --i)
        points[2 * i - 1] = points[i];
    for (int32_t i = 2; i <= 8; i += 2) {
        const dpoint3 &u = points[i - 1], &v = points[i + 1];
        dpoint3 p{(u.x + v.x) / 2, (u.y + v.y) / 2, (u.z + v.z) / 2};
        if (on_boundary) onto_boundary(m, p, kind, index, scale);
        points[i] = p;
    }
    cumulate(trace);
}

void push_mid_node(compmesh &m, int32_t node, int32_t A, int32_t B, int32_t kind, int32_t index,
                   edge_trace &trace) {
    trace_edge(m, A, B, kind, index, trace);
    int32_t hint = 1;
    double total = trace.lengths[trace.lengths.length()];
    m.POS[node] = trace.points.interpolate(total / 2, trace.lengths, hint);
    onto_traced_boundary(m, m.POS[node], A, B, kind, index);
}

void push_third_nodes(compmesh &m, int32_t first, int32_t second, int32_t A, int32_t B,
                      int32_t kind, int32_t index, edge_trace &trace) {
    trace_edge(m, A, B, kind, index, trace);
    int32_t hint = 1;
    double total = trace.lengths[trace.lengths.length()];
    m.POS[first] = trace.points.interpolate(total / 3, trace.lengths, hint);
    onto_traced_boundary(m, m.POS[first], A, B, kind, index);
    if (second >= 1 && second <= m.NODES) {
        m.POS[second] = trace.points.interpolate(2 * total / 3, trace.lengths, hint);
        onto_traced_boundary(m, m.POS[second], A, B, kind, index);
    }
}

} // namespace compmesh3
