// The periodic parts of a layered mesh: the top surface of a periodic extrusion made the image
// of the bottom one node for node, and the image wall of a periodic pair of sidewalls made the
// moved copy of its source wall's mesh.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainrun.h"
#include "domain/queries/levelfield.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "mesh/layered/layermesh.h"
#include "mesh/model/compmesh.h"

namespace {

constexpr const char *surfaces_mismatch = "Periodic top and bottom surfaces don't match!";

compmesh *surface_mesh(domainspec &spec, int32_t s) {
    if (!spec.surface_meshes || s < 1 || s > spec.surface_count()) return nullptr;
    return static_cast<compmesh *>(spec.surface_meshes[s]);
}

// The edge of domain x that runs between the matches of e's joints, either way; 0 for none.
int32_t matching_edge(const domainspec &spec, const domain &x, const domain &y, int32_t e) {
    if (e < 1 || e > y.edge_list.count) return 0;
    const edgerec &edge = y.edge_list[e];
    if (const int32_t same = spec.match_edge(x, edge, y.joints)) return same;
    for (int32_t i = 1; i <= x.edge_list.count; ++i) {
        const edgerec &f = x.edge_list[i];
        if (spec.match_joint(y.joints, x.joints[f.first]) == edge.second &&
            spec.match_joint(y.joints, x.joints[f.second]) == edge.first)
            return i;
    }
    return 0;
}

// The joints and edges of the top surface's domain over those of the bottom one's, by
// bottom joint and edge number (0: none).
struct over_bottom {
    std::vector<int32_t> joints, edges;
};

// Top becomes a copy of bottom whose nodes, sides and joint nodes name the items of the top
// surface's domain over the same places.
void take_bottom_mesh(domainspec &spec, compmesh &top, const compmesh &bottom,
                      over_bottom &over_items) {
    const domain &over = spec.surface_domain(spec.surface_count());
    const domain &under = spec.surface_domain(1);
    domain *own = top.owner_domain;
    const treevector *lists[3] = {top.SURFLISTS[0], top.SURFLISTS[1], top.SURFLISTS[2]};
    top.copy_mesh(bottom, 0);
    top.owner_domain = own;
    for (int32_t k = 0; k < 3; ++k)
        top.SURFLISTS[k] = lists[k];
    std::vector<int32_t> joints(size_t(under.joints.count) + 1, 0);
    for (int32_t j = 1; j <= under.joints.count; ++j)
        joints[size_t(j)] = spec.match_joint(over.joints, under.joints[j]);
    std::vector<int32_t> edges(size_t(under.edge_list.count) + 1, 0);
    for (int32_t e = 1; e <= under.edge_list.count; ++e)
        edges[size_t(e)] = matching_edge(spec, over, under, e);
    auto of = [](const std::vector<int32_t> &map, int32_t k) {
        return k >= 1 && size_t(k) < map.size() ? map[size_t(k)] : 0;
    };
    for (int32_t n = 1; n <= top.NODES; ++n) {
        if (!top.node_live(n)) continue;
        int32_t &k = top.KINDEX[n];
        if (top.NODEKIND[n] == meshbits::joint)
            k = of(joints, k);
        else if (top.NODEKIND[n] == meshbits::edge)
            k = of(edges, k);
        else
            continue;
        if (k == 0) Thrower::internal_error("Jumbled periodic links");
    }
    for (int32_t c = 1; c <= top.NCELLS; ++c)
        for (int32_t side = 1; side <= 3; ++side)
            if (top.BDID(c, side) > 0) top.BDID(c, side) = of(edges, top.BDID(c, side));
    top.JOINTNODE.resize(over.joints.count, over.joints.count);
    top.JOINTNODE.fill(0);
    for (int32_t n = 1; n <= top.NODES; ++n)
        if (top.node_live(n) && top.NODEKIND[n] == meshbits::joint)
            top.JOINTNODE[top.KINDEX[n]] = n;
    top.make_blist(top.BLIST);
    over_items.joints = std::move(joints);
    over_items.edges = std::move(edges);
}

// The top's joints and edges that the surface faces' outlines did not pair with the bottom's
// (those of holes, which are regions of their own) are paired here, so that every node of
// the top has its image below.
void link_rest(domainspec &spec, int32_t record, const over_bottom &items) {
    domain &w = *spec.working;
    const int32_t S = spec.surface_count();
    auto in = [](const lvector &row, int32_t k) {
        return k >= 1 && k <= row.length() ? row[k] : 0;
    };
    for (size_t j = 1; j < items.joints.size(); ++j) {
        const int32_t down = in(spec.joint_map[1], int32_t(j));
        const int32_t up = in(spec.joint_map[S], items.joints[j]);
        if (down < 1 || up < 1 || up == down || w.joints[up].pimage != 0) continue;
        w.joints[up].periodic = record;
        w.joints[up].pimage = down;
        w.joints[down].rimage = up;
    }
    for (size_t e = 1; e < items.edges.size(); ++e) {
        const int32_t down = in(spec.edge_map[1], int32_t(e));
        const int32_t up = in(spec.edge_map[S], items.edges[e]);
        if (down < 1 || up < 1 || up == down || w.edge_list[up].pimage != 0) continue;
        w.edge_list[up].periodic = record;
        w.edge_list[up].pimage = down;
        w.edge_list[down].rimage = up;
    }
}

// Whether the node of a surface mesh belongs to region j of its domain: an interior node of
// j, an edge node of an edge bordering j, or a joint node of a joint touching j.
bool in_region(const compmesh &m, const domain &d, int32_t n, int32_t j) {
    const int32_t k = m.KINDEX[n];
    switch (m.NODEKIND[n]) {
    case meshbits::interior:
        return k == j;
    case meshbits::edge:
        return k >= 1 && k <= d.edge_list.count &&
               (d.edge_list[k].left_region == j || d.edge_list[k].right_region == j);
    case meshbits::joint:
        return k >= 1 && k <= d.joints.count && d.joints[k].region_list.find(j) != 0;
    default:
        return false;
    }
}

double dot3(const dpoint3 &a, const dpoint3 &b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// The normal of the face's outline in the 3D mesh (the nodes of its loops' edges in loop
// order), by Newell's sums; its length is twice the area the outline encloses.
dpoint3 outline_normal(const domain &w, const facerec &face, const compmesh &m) {
    std::vector<dpoint3> polygon;
    const std::vector<int32_t> walk = layermesh::outline_walk(w, face, m);
    int32_t first = 0, last = 0;
    for (int32_t v : walk) {
        if (v == last || v == first) continue;
        if (first == 0) first = v;
        last = v;
        polygon.push_back(m.POS[v]);
    }
    return layermesh::newell_normal(polygon);
}

// The sum of the cells' normals (each twice its area) of a face mesh.
dpoint3 cells_normal(const compmesh &fm) {
    dpoint3 sum{0, 0, 0};
    for (int32_t c = 1; c <= fm.NCELLS; ++c) {
        if (!fm.cell_live(c)) continue;
        const dpoint3 &a = fm.POS[fm.NODIX(c, 1)], &b = fm.POS[fm.NODIX(c, 2)],
                      &d = fm.POS[fm.NODIX(c, 3)];
        const dpoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{d.x - a.x, d.y - a.y, d.z - a.z};
        sum.x += u.y * v.z - u.z * v.y;
        sum.y += u.z * v.x - u.x * v.z;
        sum.z += u.x * v.y - u.y * v.x;
    }
    return sum;
}

} // namespace

void layermesh::zperiodic(domainspec &spec, compmesh &m) {
    traced trace("domainspec::zperiodic");
    domain &w = *spec.working;
    const int32_t S = spec.surface_count();
    compmesh *bottom = surface_mesh(spec, 1), *top = surface_mesh(spec, S);
    if (!bottom || !top || S < 2) return;
    int32_t record = 0;
    for (int32_t p = 1; p <= w.periodic_records.count && record == 0; ++p)
        if (w.periodic_records[p].kind == periodkind::top_to_bottom) record = p;
    if (record == 0) return;
    // The top surface is meshed on its own; its image must be the bottom's mesh itself, so
    // that every node and cell of the one has its partner in the other.
    over_bottom items;
    take_bottom_mesh(spec, *top, *bottom, items);
    link_rest(spec, record, items);
    if (top->NODES != bottom->NODES) Thrower::internal_error(surfaces_mismatch);
    const domain &over = spec.surface_domain(S);
    const lvector &above = spec.face_map[S], &below = spec.face_map[1];
    for (int32_t j = 1; j <= over.regions.count && j <= above.length(); ++j) {
        const int32_t f = above[j];
        if (!w.faces.has(f)) continue;
        const int32_t b = j <= below.length() ? below[j] : 0;
        if (b == 0 || w.faces[f].pimage != b) Thrower::internal_error("Jumbled periodic links");
    }
    for (int32_t n = 1; n <= top->NODES; ++n) {
        if (top->NODEKIND[n] != bottom->NODEKIND[n])
            Thrower::internal_error("Jumbled periodic links");
        if (top->NODEKIND[n] > meshbits::edge) Thrower::internal_error("Bad Nodekind");
    }
    evaluator &ev = m.surface_evaluation();
    for (int32_t j = 1; j <= over.regions.count; ++j)
        for (int32_t n = 1; n <= top->NODES; ++n) {
            if (!top->node_live(n) || !in_region(*top, over, n, j)) continue;
            const dpoint3 &p = bottom->POS[n];
            top->POS[n] = dpoint3{p.x, p.y, domainspec::height_at(over, j, p.x, p.y, ev)};
        }
}

void layermesh::mirror_mesh_face(domainspec &spec, facerec &face, compmesh &m) {
    traced trace("domainspec::mirror_mesh_face");
    domain &w = *spec.working;
    const int32_t source_number = face.rimage;
    if (!w.faces.has(source_number) || !w.faces[source_number].mesh)
        Thrower::internal_error("Periodic faces don't match!");
    const facerec &source = w.faces[source_number];
    if (source.periodic < 1 || source.periodic > w.periodic_records.count)
        Thrower::internal_error("Periodic faces don't match!");
    const periodrec &record = w.periodic_records[source.periodic];
    const compmesh &from = *static_cast<const compmesh *>(source.mesh);
    // The face mesh is a copy of its periodic source, moved by the periodic map.
    delete face.mesh;
    auto *fm = new compmesh(m.problem, basisfun::tri3, true, false);
    face.mesh = fm;
    fm->copy_mesh(from, 0);
    // The nodes of the face's outline already stand in the 3D mesh (the periodic vertical
    // edges and surface edges were made images of their sources): each boundary node of the
    // copy is the one of them at its moved place, whose kind it takes.
    std::vector<int32_t> outline;
    for (int32_t l : face.loops) {
        if (l < 1 || l > w.loops.count) continue;
        for (int32_t signed_edge : w.loops[l].edge_list) {
            const int32_t e = std::abs(signed_edge);
            if (e < 1 || e > m.BLIST.count()) continue;
            for (int32_t v : m.BLIST[e])
                outline.push_back(v);
        }
    }
    const double tolerance = std::max(w.bounds.fuzz, 1e-9);
    const double point_tolerance = std::max(w.bounds.gridlock, 1e-12);
    evaluator &ev = m.surface_evaluation();
    auto mismatch = [&face](int32_t n, const dpoint3 &moved, double off) {
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "FACE %d NODE %d MAPS TO (%g,%g,%g), %g OFF THE WALL\n", face.number, n,
                    moved.x, moved.y, moved.z, off);
        Thrower::internal_error("Periodic faces don't match!");
    };
    for (int32_t n = 1; n <= fm->NODES; ++n) {
        if (!fm->node_live(n)) continue;
        dpoint3 moved;
        record.warp_to.apply(moved, from.POS[n]);
        fm->POS[n] = moved;
        double reach = 0;
        for (int32_t c : from.NODECELLS[n])
            for (int32_t k = 1; k <= 3; ++k)
                reach = std::max(reach, from.POS[n].distance(from.POS[from.NODIX(c, k)]));
        // The moved node must stand on this wall's own surface.
        if (face.function && face.gradient) {
            tree_level_field field(ev, face.function, face.gradient);
            dpoint3 pushed = moved;
            const double size =
                n <= from.SCALE.length() && from.SCALE[n] > 0 ? from.SCALE[n] : reach;
            domain::push_to_level(pushed, field, size);
            const double off = pushed.distance(moved);
            if (off > point_tolerance && off > 1e-4 * reach) mismatch(n, moved, off);
        }
        // A boundary node snaps onto the nearest node of the outline.
        const uint8_t kind = fm->NODEKIND[n];
        if (kind != meshbits::joint && kind != meshbits::edge) continue;
        int32_t best = 0;
        double nearest = 1e300;
        for (int32_t v : outline) {
            const double d = m.POS[v].distance(moved);
            if (d < nearest) {
                nearest = d;
                best = v;
            }
        }
        if (best == 0 || (nearest > tolerance && nearest > 1e-4 * reach))
            mismatch(n, moved, nearest);
        fm->POS[n] = m.POS[best];
        fm->NODEKIND[n] = m.NODEKIND[best];
        fm->KINDEX[n] = m.KINDEX[best];
    }
    // The copy turns its cells the way the source's turn against the source's outline.
    const double sense = dot3(outline_normal(w, source, m), cells_normal(from));
    const double own = dot3(outline_normal(w, face, m), cells_normal(*fm));
    if ((sense < 0) != (own < 0))
        for (int32_t c = 1; c <= fm->NCELLS; ++c) {
            if (!fm->cell_live(c)) continue;
            std::swap(fm->NODIX(c, 2), fm->NODIX(c, 3));
            std::swap(fm->NABOR(c, 2), fm->NABOR(c, 3));
            std::swap(fm->BDID(c, 2), fm->BDID(c, 3));
        }
    fm->check_mesh(basisfun::tri3, meshcheck::shared_nodes | meshcheck::inverted);
    if (spec.run) spec.host().poll_interrupt();
}
