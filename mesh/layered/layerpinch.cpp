// Pinched regions of a layered domain, where a layer has no thickness, and the sidewall
// faces meshed by columns.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainrun.h"
#include "domain/records/edges.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "expr/formulation/formulas.h"
#include "expr/records/bcrec.h"
#include "mesh/layered/layermesh.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/smoothing.h"
#include "problem/pderec.h"

namespace {

// The region's nodes and cells in the mesh of surface s, in node and cell order: interior
// nodes, boundary nodes (edge nodes of the edges bordering it, joint nodes of the joints
// touching it) and cells. Where the surface steps along the region's outline, the outline's
// side that the region stands on is its boundary: the twins of the edges and joints on the
// upper side, or the edges and joints themselves on the lower.
struct region_parts {
    std::vector<int32_t> interior, boundary, cells;
};

region_parts parts_of(const domainspec &spec, int32_t s, const compmesh &m, int32_t region) {
    const domain &d = spec.surface_domain(s);
    region_parts out;
    auto borders = [&d, region](int32_t e) {
        return e >= 1 && e <= d.edge_list.count &&
               (d.edge_list[e].left_region == region || d.edge_list[e].right_region == region);
    };
    // The region lies beside the step, on its twin's side.
    auto twin_side_edge = [&](int32_t e) {
        const int32_t t = spec.twin_edge(s, e);
        return t > 0 && d.edge_list[t].regions.find(region) != 0;
    };
    auto twin_side_joint = [&](int32_t j) {
        const int32_t t = spec.twin_joint(s, j);
        return t > 0 && d.joints[t].region_list.find(region) != 0;
    };
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        const int32_t k = m.KINDEX[n];
        switch (m.NODEKIND[n]) {
        case meshbits::interior:
            if (k == region) out.interior.push_back(n);
            break;
        case meshbits::edge:
            if (borders(k) && !twin_side_edge(k)) out.boundary.push_back(n);
            break;
        case meshbits::joint:
            // A fixed point of the extrusion (no joint of the plan) lies inside its region.
            if (k == 0 && m.NODECELLS[n].length() > 0 && m.CELLREG[m.NODECELLS[n][1]] == region)
                out.interior.push_back(n);
            else if (k >= 1 && k <= d.joints.count && d.joints[k].region_list.find(region) &&
                     !twin_side_joint(k))
                out.boundary.push_back(n);
            break;
        default:
            break;
        }
    }
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c) && m.CELLREG[c] == region) out.cells.push_back(c);
    return out;
}

// In a face list, g becomes f and -g becomes -f.
void replace_face(lvector &list, int32_t g, int32_t f) {
    for (int32_t &entry : list)
        if (entry == g)
            entry = f;
        else if (entry == -g)
            entry = -f;
}

} // namespace

bool layermesh::pinchout(domainspec &spec, int32_t a, int32_t r) {
    traced trace("domainspec::pinchout");
    if (!spec.surface_meshes) return false;
    compmesh *bm = static_cast<compmesh *>(spec.surface_meshes[a]);
    compmesh *tm = static_cast<compmesh *>(spec.surface_meshes[a + 1]);
    // The top mesh may hold no cells at all: its regions are all merged into the surface
    // below, whose mesh they take here.
    if (!bm || !tm || bm->NCELLS == 0) return false;
    compmesh &B = *bm, &T = *tm;
    const domain &DB = spec.surface_domain(a), &DT = spec.surface_domain(a + 1);
    const domain &layer = spec.layer_domain(a);
    domain &w = *spec.working;
    const double tolerance = spec.bounds.gridlock > 0 ? spec.bounds.gridlock : spec.bounds.fuzz;
    // The region's match in the sheets below and above.
    const int32_t M = domainspec::match_region(DB.regions, layer.regions[r]);
    const int32_t N = domainspec::match_region(DT.regions, layer.regions[r]);
    if (M == 0 || N == 0) return false;
    // Every edge around the top region lies on the surface below: its 3D edge is one of
    // the lower surface's. Where the surface steps along the region's outline, the region's
    // edge is the one on its side of the step (the twin on the upper side).
    const lvector &lower_edges = spec.edge_map[a], &upper_edges = spec.edge_map[a + 1];
    for (int32_t e = 1; e <= DT.edge_list.count; ++e) {
        const edgerec &edge = DT.edge_list[e];
        if (!edge.is_live() && !spec.is_twin_edge(a + 1, e)) continue;
        if (edge.left_region != N && edge.right_region != N) continue;
        const int32_t twin = spec.twin_edge(a + 1, e);
        if (twin > 0 && DT.edge_list[twin].regions.find(N)) continue;
        const int32_t E = e <= upper_edges.length() ? upper_edges[e] : 0;
        if (E == 0 || lower_edges.find(E) == 0) return false;
    }
    region_parts below = parts_of(spec, a, B, M), above = parts_of(spec, a + 1, T, N);
    if (below.boundary.size() != above.boundary.size()) return false;
    // The i-th boundary node below pairs with the i-th above, unless the two lists hold
    // them in different orders (the twins of a step are made last): then each pairs with
    // the one above nearest to it in the plan.
    auto plan_distance2 = [&](int32_t b, int32_t t) {
        const double dx = T.POS[t].x - B.POS[b].x, dy = T.POS[t].y - B.POS[b].y;
        return dx * dx + dy * dy;
    };
    bool in_order = true;
    for (size_t i = 0; i < below.boundary.size() && in_order; ++i)
        in_order = plan_distance2(below.boundary[i], above.boundary[i]) <= tolerance * tolerance;
    if (!in_order) {
        std::vector<int32_t> paired;
        std::vector<bool> taken(above.boundary.size(), false);
        for (int32_t b : below.boundary) {
            size_t best = 0;
            double nearest = 1e300;
            for (size_t i = 0; i < above.boundary.size(); ++i) {
                const double d = plan_distance2(b, above.boundary[i]);
                if (!taken[i] && d < nearest) {
                    nearest = d;
                    best = i;
                }
            }
            taken[best] = true;
            paired.push_back(above.boundary[best]);
        }
        above.boundary = std::move(paired);
    }
    // Boundary pairs a little apart are snapped together. A pair farther apart is shown to
    // the user and keeps its places: the region has no thickness inside (tested below), and
    // left unpinched it would be meshed as a layer of none.
    for (size_t i = 0; i < below.boundary.size(); ++i) {
        const int32_t b = below.boundary[i], t = above.boundary[i];
        const double d = B.POS[b].distance(T.POS[t]);
        if (!(d > tolerance)) continue;
        if (d < 0.05 * B.SCALE[b] && d < 0.05 * T.SCALE[t]) {
            T.POS[t] = B.POS[b];
            continue;
        }
        char text[200];
        snprintf(text, sizeof text, "Boundary Node Pinchout Mismatch\nin Layer %d\nat (%g,%g,%g)",
                 a, B.POS[b].x, B.POS[b].y, B.POS[b].z);
        spec.host().pause_quit(text, true);
    }
    // No thickness at any interior node of the top region.
    evaluator &ev = T.surface_evaluation();
    for (int32_t t : above.interior) {
        const dpoint3 &p = T.POS[t];
        const double top = domainspec::height_at(DT, N, p.x, p.y, ev);
        const double bottom = domainspec::height_at(DB, M, p.x, p.y, ev);
        if (!(std::fabs(top - bottom) <= tolerance)) return false;
    }
    // The top region's mesh becomes a copy of the bottom one's.
    const bool changed =
        above.interior.size() != below.interior.size() || above.cells.size() != below.cells.size();
    std::vector<int32_t> image(size_t(B.NODES) + 1, 0);
    for (size_t i = 0; i < below.boundary.size(); ++i)
        image[size_t(below.boundary[i])] = above.boundary[i];
    for (size_t i = 0; i < below.interior.size(); ++i) {
        const int32_t b = below.interior[i];
        int32_t t;
        if (i < above.interior.size()) {
            t = above.interior[i];
            T.POS[t] = B.POS[b];
        } else {
            t = T.new_node(B.POS[b], N);
        }
        T.SCALE[t] = B.SCALE[b];
        image[size_t(b)] = t;
    }
    for (size_t i = below.interior.size(); i < above.interior.size(); ++i)
        T.NODEFLAGS[above.interior[i]] &= uint16_t(~meshbits::live);
    for (size_t i = 0; i < below.cells.size(); ++i) {
        const int32_t c = below.cells[i];
        const int32_t t = i < above.cells.size() ? above.cells[i] : T.new_cell(N);
        T.set_tri_nodes(t, image[size_t(B.NODIX(c, 1))], image[size_t(B.NODIX(c, 2))],
                        image[size_t(B.NODIX(c, 3))]);
        T.CELLREG[t] = N;
        T.CELLMAT[t] = B.CELLMAT[c];
        for (int32_t k = 1; k <= 3; ++k)
            T.BDID(t, k) = B.BDID(c, k);
    }
    for (size_t i = below.cells.size(); i < above.cells.size(); ++i)
        T.clear_cell(above.cells[i]);
    // The node lists and neighbours of the whole mesh, from its cells.
    for (int32_t n = 1; n <= T.NODES; ++n)
        T.NODECELLS[n].resize(0, -1);
    for (int32_t c = 1; c <= T.NCELLS; ++c) {
        if (!T.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            T.new_nodecell(T.NODIX(c, k), c);
            T.NABOR(c, k) = 0;
        }
    }
    coremesh2::resolve_nabors2(T);
    // The faces: the top face of the region is merged into its bottom face.
    const int32_t F = M <= spec.face_map[a].length() ? spec.face_map[a][M] : 0;
    const int32_t G = N <= spec.face_map[a + 1].length() ? spec.face_map[a + 1][N] : 0;
    if (w.faces.has(F) && w.faces.has(G) && F != G) {
        spec.face_map[a + 1][N] = F;
        for (int32_t R = 1; R <= w.regions.count; ++R)
            replace_face(w.regions[R].faces, G, F);
        for (int32_t e = 1; e <= w.edge_list.count; ++e)
            replace_face(w.edge_list[e].faces, G, F);
        for (int32_t j = 1; j <= w.joints.count; ++j)
            replace_face(w.joints[j].face_list, G, F);
        facerec &f = w.faces[F], &g = w.faces[G];
        f.regions[1] = g.regions[1];
        // The merged face now bounds the region above: it is meshed with it.
        if (const int32_t above = f.regions[1];
            above >= 1 && above <= w.regions.count && w.regions[above].kind == includereg)
            f.live = 1;
        g.merge = F;
        g.live = 0;
        // The merged face is both surfaces: it holds the conditions of both, a value outranking
        // a natural condition whichever surface gave it.
        if (T.problem && T.problem->formulation)
            f.bctag = bcs::merge_tags(T.problem->formulation->bcs, f.bctag, g.bctag);
        else if (f.bctag == 0)
            f.bctag = g.bctag;
    }
    if (changed) {
        T.acell_compress();
        lvector map;
        T.node_compress(map, false);
        T.make_blist(T.BLIST);
    }
    return true;
}

void layermesh::check_pinchouts(domainspec &spec, int32_t a) {
    traced trace("domainspec::check_pinchouts");
    domain &layer = spec.layer_domain(a);
    for (int32_t r = 1; r <= layer.regions.count; ++r)
        if (layer.regions[r].kind == includereg && pinchout(spec, a, r))
            layer.regions[r].kind = pinchedreg;
}

layermesh::merge_steps layermesh::open_merge_steps(domainspec &spec, compmesh &sm, int32_t s) {
    traced trace("domainspec::open_merge_steps");
    merge_steps opened;
    if (s < 2 || s > spec.joint_twin.count() || s > spec.edge_twin.count()) return opened;
    domain &sd = spec.surface_domain(s);
    const lvector &joints = spec.joint_twin[s], &edges = spec.edge_twin[s];
    // The nodes of a stepping outline stand on the upper side of the step, the surface of
    // the region the front meshes; the merged region's mesh is the surface below's.
    for (int32_t j = 1; j <= joints.length() && j <= sm.JOINTNODE.length(); ++j) {
        const int32_t t = joints[j], n = sm.JOINTNODE[j];
        if (t > 0 && n > 0) sm.POS[n].z = sd.joints[t].position.z;
    }
    evaluator &ev = sm.surface_evaluation();
    for (int32_t e = 1; e <= edges.length() && e <= sm.BLIST.count(); ++e) {
        const int32_t t = edges[e];
        if (t <= 0) continue;
        opened.steps = true;
        const edgerec &edge = sd.edge_list[e];
        const int32_t kept = sd.edge_list[t].regions.length() > 0 ? sd.edge_list[t].regions[1] : 0;
        const int32_t merged = edge.left_region == kept ? edge.right_region : edge.left_region;
        for (int32_t n : sm.BLIST[e])
            if (n >= 1 && n <= sm.NODES && sm.NODEKIND[n] == meshbits::edge)
                sm.POS[n].z = domainspec::height_at(sd, kept, sm.POS[n].x, sm.POS[n].y, ev);
        if (merged >= 1 && merged <= sd.regions.count && sd.regions[merged].kind == includereg) {
            sd.regions[merged].kind = voidreg;
            opened.regions.push_back(merged);
        }
    }
    // Nodes of the regions left out alone would have no cells: the front takes them for
    // lost. They wait, not live, until the regions are back.
    auto out = [&opened](const lvector &regions) {
        for (int32_t r : regions)
            if (std::find(opened.regions.begin(), opened.regions.end(), r) == opened.regions.end())
                return false;
        return regions.length() > 0;
    };
    auto rest = [&sm, &opened](int32_t n) {
        if (n < 1 || n > sm.NODES || !sm.node_live(n)) return;
        sm.NODEFLAGS[n] &= uint16_t(~meshbits::live);
        opened.nodes.push_back(n);
    };
    for (int32_t j = 1; j <= sd.joints.count && j <= sm.JOINTNODE.length(); ++j)
        if (sd.joints[j].live && out(sd.joints[j].region_list)) rest(sm.JOINTNODE[j]);
    for (int32_t e = 1; e <= sd.edge_list.count && e <= sm.BLIST.count(); ++e) {
        if (!sd.edge_list[e].is_live() || !out(sd.edge_list[e].regions)) continue;
        for (int32_t n : sm.BLIST[e])
            if (n >= 1 && n <= sm.NODES && sm.NODEKIND[n] == meshbits::edge) rest(n);
    }
    return opened;
}

void layermesh::split_merge_steps(domainspec &spec, compmesh &sm, int32_t s,
                                  const merge_steps &opened) {
    traced trace("domainspec::split_merge_steps");
    domain &sd = spec.surface_domain(s);
    for (int32_t r : opened.regions)
        sd.regions[r].kind = includereg;
    for (int32_t n : opened.nodes)
        sm.NODEFLAGS[n] |= meshbits::live;
    // A merged region void in the layer above has no mesh on either side of the step, but
    // the cells beside it still stand on the upper side.
    if (opened.regions.empty() && !opened.steps) return;
    const lvector &joints = spec.joint_twin[s], &edges = spec.edge_twin[s];
    evaluator &ev = sm.surface_evaluation();
    // The meshed cells beside the merged region move onto twin nodes on the upper side;
    // the nodes they leave go down to the surface below, for the merged region's mesh.
    std::vector<int32_t> twin(size_t(sm.NODES) + 1, 0);
    auto split = [&](int32_t n, int32_t kindex, double low) {
        const int32_t t = sm.new_node(sm.POS[n], kindex);
        sm.NODEKIND[t] = sm.NODEKIND[n];
        sm.SCALE[t] = sm.SCALE[n];
        // A grid of a regular mesh covers the merged regions too: their cells stay.
        lvector stays;
        for (int32_t c : sm.NODECELLS[n]) {
            if (std::find(opened.regions.begin(), opened.regions.end(), sm.CELLREG[c]) !=
                opened.regions.end()) {
                stays.append(c);
                continue;
            }
            sm.replace_node(c, n, t);
            sm.new_nodecell(t, c);
        }
        sm.NODECELLS[n].assign(stays);
        sm.POS[n].z = low;
        twin[size_t(n)] = t;
        return t;
    };
    for (int32_t j = 1; j <= joints.length() && j <= sm.JOINTNODE.length(); ++j) {
        const int32_t t = joints[j], n = sm.JOINTNODE[j];
        if (t <= 0 || n <= 0 || t > sm.JOINTNODE.length()) continue;
        sm.JOINTNODE[t] = split(n, t, sd.joints[j].position.z);
    }
    for (int32_t e = 1; e <= edges.length() && e <= sm.BLIST.count(); ++e) {
        const int32_t t = edges[e];
        if (t <= 0 || t > sm.BLIST.count()) continue;
        const edgerec &edge = sd.edge_list[e];
        const int32_t kept = sd.edge_list[t].regions.length() > 0 ? sd.edge_list[t].regions[1] : 0;
        const int32_t merged = edge.left_region == kept ? edge.right_region : edge.left_region;
        lvector &list = sm.BLIST[t];
        list.resize(0, -1);
        for (int32_t n : sm.BLIST[e]) {
            if (n < 1 || n > sm.NODES) continue;
            if (sm.NODEKIND[n] == meshbits::edge && twin[size_t(n)] == 0)
                split(n, t, domainspec::height_at(sd, merged, sm.POS[n].x, sm.POS[n].y, ev));
            list.append(twin[size_t(n)] > 0 ? twin[size_t(n)] : n);
        }
    }
    // The other edges of the regions beside end at the twins.
    for (int32_t e = 1; e <= sd.edge_list.count && e <= sm.BLIST.count(); ++e) {
        if (spec.twin_edge(s, e) > 0 || spec.is_twin_edge(s, e)) continue;
        for (int32_t &n : sm.BLIST[e])
            if (n >= 1 && size_t(n) < twin.size() && twin[size_t(n)] > 0 &&
                sm.NODECELLS[n].length() == 0)
                n = twin[size_t(n)];
    }
}

namespace {

// The outlines of surface s between a region over which the layer below is merged and a
// region beside it where that layer holds material (a void one has no cells there): each
// live edge between them with the merged region, called for each until the call says stop.
template <class visit> void merged_outlines(const domainspec &spec, int32_t s, visit &&each) {
    const domain &sd = spec.surface_domain(s);
    auto merged = [&spec, &sd, s](int32_t r) {
        return r >= 1 && r <= sd.regions.count && sd.regions[r].kind == includereg &&
               spec.merged_in(s - 1, sd.regions[r].base);
    };
    const domain &layer = spec.layer_domain(s - 1);
    auto kept = [&sd, &merged, &layer](int32_t r) {
        if (r < 1 || r > sd.regions.count || sd.regions[r].kind != includereg || merged(r))
            return false;
        const int32_t l = domainspec::match_region(layer.regions, sd.regions[r]);
        return l >= 1 && !layer.regions[l].is_void;
    };
    for (int32_t e = 1; e <= sd.edge_list.count; ++e) {
        const edgerec &edge = sd.edge_list[e];
        if (!edge.is_live()) continue;
        const int32_t left = edge.left_region, right = edge.right_region;
        if (merged(left) && kept(right))
            each(e, left, right);
        else if (merged(right) && kept(left))
            each(e, right, left);
    }
}

// The layer below surface s and the merged region, by the names the script gave, else by
// their numbers.
void merge_names(const domainspec &spec, int32_t s, int32_t pinched, char (&layer)[120],
                 char (&region)[120]) {
    const domain &sd = spec.surface_domain(s);
    if (s - 1 <= spec.layer_names.length && spec.layer_names.data[s - 1].length > 0)
        snprintf(layer, sizeof layer, "'%s'", spec.layer_names.data[s - 1].text);
    else
        snprintf(layer, sizeof layer, "%d", s - 1);
    const int32_t base = sd.regions[pinched].base;
    if (base >= 1 && base <= spec.region_names.length && spec.region_names.data[base].length > 0)
        snprintf(region, sizeof region, "'%s'", spec.region_names.data[base].text);
    else
        snprintf(region, sizeof region, "%d", sd.regions[pinched].display_number());
}

// Whether the surface mesh holds cells of the region.
bool has_cells(const coremesh *mesh, int32_t region) {
    if (!mesh || region < 1) return false;
    const compmesh &m = *static_cast<const compmesh *>(mesh);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c) && m.CELLREG[c] == region) return true;
    return false;
}

// "Mesh Generation Failed" with the reason, at the outline: the edge's place in the script,
// else that of any of the merged region's edges.
[[noreturn]] void merge_failure(const domain &sd, const edgerec *edge, int32_t pinched,
                                const char *reason) {
    if (edge && edge->where.file)
        Thrower::parse_error(edge->where, "Mesh Generation Failed", reason);
    for (int32_t f = 1; f <= sd.edge_list.count; ++f) {
        const edgerec &outline = sd.edge_list[f];
        if (outline.is_live() &&
            (outline.left_region == pinched || outline.right_region == pinched) &&
            outline.where.file)
            Thrower::parse_error(outline.where, "Mesh Generation Failed", reason);
    }
    Thrower::parse_error_unplaced("Mesh Generation Failed", reason);
}

// A coordinate as the script means it: rounding noise about 0 (a point on an arc, where the
// cosine of a right angle times the radius gives 6e-17) is 0.
double shown(const domainspec &spec, double v) {
    const double noise = spec.bounds.gridrange > 0 ? 1e-12 * spec.bounds.gridrange : 1e-300;
    return std::fabs(v) <= noise ? 0.0 : v;
}

// The grid lines on either side of v, when v lies on none of them (within the tolerance).
bool between_lines(const dvector &lines, double v, double tolerance, double &low, double &high) {
    const int32_t n = lines.length();
    if (n < 2) return false;
    for (int32_t i = 1; i <= n; ++i)
        if (std::fabs(lines[i] - v) <= tolerance) return false;
    for (int32_t i = 1; i < n; ++i)
        if (lines[i] < v && v < lines[i + 1]) {
            low = lines[i];
            high = lines[i + 1];
            return true;
        }
    return false;
}

} // namespace

void layermesh::check_merge_walls(domainspec &spec, int32_t s, evaluator &ev) {
    traced trace("domainspec::check_merge_walls");
    if (s < 2 || s > spec.surface_count()) return;
    const domain &sd = spec.surface_domain(s);
    const double tolerance = spec.bounds.axisgridlock.z;
    merged_outlines(spec, s, [&](int32_t e, int32_t pinched, int32_t other) {
        const edgerec &edge = sd.edge_list[e];
        // The two heights along the outline, its ends included.
        for (int32_t l = 0; l <= 32; ++l) {
            dpoint p;
            edges::move_dist(edge, sd.joints, edge.length * l / 32, p);
            const double high = domainspec::height_at(sd, other, p.x, p.y, ev);
            const double low = domainspec::height_at(sd, pinched, p.x, p.y, ev);
            const double room = 1e-9 * (std::fabs(high) + std::fabs(low));
            if (!(std::fabs(high - low) > std::max(tolerance, room))) continue;
            char layer[120], region[120], reason[600];
            merge_names(spec, s, pinched, layer, region);
            snprintf(reason, sizeof reason,
                     "\nLayer %s is merged in Region %s but not beside it, where it is %g thick "
                     "at (%g,%g):\nwith REGULAR_MESH a layer merged in part of the plan must thin "
                     "to nothing along the merged region's outline",
                     layer, region, std::fabs(high - low), shown(spec, p.x), shown(spec, p.y));
            merge_failure(sd, &edge, pinched, reason);
        }
    });
}

void layermesh::check_merge_steps(domainspec &spec, compmesh &sm, int32_t s) {
    traced trace("domainspec::check_merge_steps");
    if (s < 2) return;
    const domain &sd = spec.surface_domain(s);
    evaluator &ev = sm.surface_evaluation();
    // The tolerance of a surface's continuity.
    const double tolerance = spec.bounds.axisgridlock.z;
    merged_outlines(spec, s, [&](int32_t e, int32_t pinched, int32_t other) {
        if (e > sm.BLIST.count()) return;
        const edgerec &edge = sd.edge_list[e];
        // The edge's nodes lie on the merged region's side, pulled down to the surface below.
        for (int32_t n : sm.BLIST[e]) {
            if (n < 1 || n > sm.NODES) continue;
            const dpoint3 &p = sm.POS[n];
            const double height = domainspec::height_at(sd, other, p.x, p.y, ev),
                         step = height - p.z;
            const double room = 1e-9 * (std::fabs(height) + std::fabs(p.z));
            if (!(std::fabs(step) > std::max(tolerance, room))) continue;
            // The layer thins to nothing here (check_merge_walls), but the table between the
            // grid lines around the outline cannot follow it.
            char layer[120], region[120], lines[160] = "", reason[1024];
            merge_names(spec, s, pinched, layer, region);
            const double fuzz = std::max(spec.bounds.fuzz, 1e-12);
            double low = 0, high = 0;
            if (between_lines(sd.sheet_table.X, p.x, fuzz, low, high))
                snprintf(lines, sizeof lines, ", between the grid lines x = %g and x = %g", low,
                         high);
            else if (between_lines(sd.sheet_table.Y, p.y, fuzz, low, high))
                snprintf(lines, sizeof lines, ", between the grid lines y = %g and y = %g", low,
                         high);
            snprintf(reason, sizeof reason,
                     "\nLayer %s thins to nothing along the outline of Region %s, but the outline "
                     "leaves the lines of the REGULAR_MESH grid at (%g,%g)%s:\nthe surfaces are "
                     "tables over the grid, which cannot follow the outline there. Put the outline "
                     "on grid lines (NGRID sets them) or mesh without REGULAR_MESH",
                     layer, region, shown(spec, p.x), shown(spec, p.y), lines);
            merge_failure(sd, &edge, pinched, reason);
        }
    });
}

int32_t layermesh::table_face(domainspec &spec, facerec &face, compmesh &m, int32_t a) {
    traced trace("domainspec::table_face");
    domain &w = *spec.working;
    compmesh &fm = *static_cast<compmesh *>(face.mesh);
    const double fuzz = spec.bounds.fuzz > 0 ? spec.bounds.fuzz : 1e-9;
    auto face_node = [&](int32_t v) {
        const int32_t f = fm.match_node(m.POS[v], fuzz, fm.NODES);
        fm.SCALE[f] = m.SCALE[v];
        fm.NODEKIND[f] = m.NODEKIND[v];
        fm.KINDEX[f] = m.KINDEX[v];
        return f;
    };
    // The loop's nodes sorted by the edge they come from.
    std::vector<int32_t> bottom, top, left, right;
    auto put = [](std::vector<int32_t> &list, int32_t n, bool front) {
        if (front) {
            if (list.empty() || list.front() != n) list.insert(list.begin(), n);
        } else if (list.empty() || list.back() != n) {
            list.push_back(n);
        }
    };
    for (int32_t l : face.loops) {
        if (l < 1 || l > w.loops.count) continue;
        for (int32_t signed_edge : w.loops[l].edge_list) {
            const int32_t e = std::abs(signed_edge);
            if (e < 1 || e > m.BLIST.count() || e > w.edge_list.count) continue;
            const edgerec &edge = w.edge_list[e];
            const lvector &list = m.BLIST[e];
            const int32_t n = list.length();
            for (int32_t i = 1; i <= n; ++i) {
                const int32_t f = face_node(list[signed_edge > 0 ? i : n + 1 - i]);
                if (edge.shape == edgeshape::vline)
                    put(signed_edge > 0 ? right : left, f, signed_edge < 0);
                else if (edge.sheet <= a)
                    put(bottom, f, false);
                else
                    put(top, f, true);
            }
        }
    }
    // A loop that does not close would make a strip with a gap: the generation stops.
    // At the boundary the wall stands on.
    auto not_closed = [&spec, &face, a]() {
        spec.host().pause_quit("SIDEWALL LOOP IS NOT CLOSED!", true);
        char reason[200];
        snprintf(reason, sizeof reason,
                 "\nThe side wall of Layer %d on this boundary is not closed", a);
        const int32_t b = face.source;
        if (b >= 1 && b <= spec.edge_list.count && spec.edge_list[b].where.file)
            Thrower::parse_error(spec.edge_list[b].where, "Mesh Generation Failed", reason);
        Thrower::parse_error_unplaced("Mesh Generation Failed", reason);
    };
    if (bottom.empty() || top.size() != bottom.size()) not_closed();
    if (left.empty()) left.push_back(bottom.front());
    if (right.empty()) right.push_back(bottom.back());
    if (left.front() != bottom.front() || right.front() != bottom.back() ||
        left.back() != top.front() || right.back() != top.back())
        not_closed();
    // Columns over the bottom nodes, stitched pairwise.
    std::vector<int32_t> current = left;
    for (size_t j = 1; j < bottom.size(); ++j) {
        std::vector<int32_t> next;
        if (j + 1 == bottom.size()) {
            next = right;
        } else {
            const int32_t b = bottom[j], t = top[j];
            const dpoint3 base = fm.POS[b];
            const double height = fm.POS[t].z - base.z;
            dvector positions, sizes;
            const double h = fm.SCALE[b] > 0 ? fm.SCALE[b] : height;
            coremesh1::spreadout(positions, sizes, h, h, h, height, 1.2, 1);
            next.push_back(b);
            for (int32_t i = 2; i < positions.length(); ++i) {
                const int32_t n =
                    fm.match_node({base.x, base.y, base.z + positions[i]}, fuzz, fm.NODES);
                fm.SCALE[n] = sizes[i];
                next.push_back(n);
            }
            next.push_back(t);
        }
        size_t i = 0, k = 0;
        while (i + 1 < current.size() || k + 1 < next.size()) {
            const double zc = i + 1 < current.size() ? fm.POS[current[i + 1]].z : 1e37;
            const double zn = k + 1 < next.size() ? fm.POS[next[k + 1]].z : 1e37;
            if (zn <= zc) {
                fm.new_tri(current[i], next[k], next[k + 1], 1);
                ++k;
            } else {
                fm.new_tri(current[i], next[k], current[i + 1], 1);
                ++i;
            }
        }
        current = next;
    }
    coremesh2::resolve_nabors2(fm);
    fm.check_mesh(basisfun::tri3, meshcheck::shared_nodes | meshcheck::inverted);
    return 1;
}

void layermesh::check_merged_pinchouts(domainspec &spec, int32_t a) {
    traced trace("domainspec::check_merged_pinchouts");
    if (!spec.surface_meshes) return;
    const domain &layer = spec.layer_domain(a);
    const domain &bottom = spec.surface_domain(a), &top = spec.surface_domain(a + 1);
    for (int32_t r = 1; r <= layer.regions.count; ++r) {
        const regionrec &region = layer.regions[r];
        if (region.kind != includereg || !spec.merged_in(a, region.base)) continue;
        // A region merged over a hole (void below and above) has no surface to keep.
        const int32_t M = domainspec::match_region(bottom.regions, region);
        const int32_t N = domainspec::match_region(top.regions, region);
        if (N < 1 ||
            (!has_cells(spec.surface_meshes[a], M) && !has_cells(spec.surface_meshes[a + 1], N)))
            continue;
        char layer_name[120], region_name[120], reason[400];
        merge_names(spec, a + 1, N, layer_name, region_name);
        snprintf(reason, sizeof reason,
                 "\nLayer %s is merged in Region %s, but the meshes of its bottom and top "
                 "surfaces there do not match: its top cannot be laid on its bottom",
                 layer_name, region_name);
        merge_failure(top, nullptr, N, reason);
    }
}

void layermesh::check_thin_regions(domainspec &spec, int32_t a) {
    traced trace("domainspec::check_thin_regions");
    if (!spec.surface_meshes || !spec.surface_meshes[a + 1]) return;
    compmesh &T = *static_cast<compmesh *>(spec.surface_meshes[a + 1]);
    const domain &layer = spec.layer_domain(a);
    const domain &DB = spec.surface_domain(a), &DT = spec.surface_domain(a + 1);
    const double tolerance = spec.bounds.gridlock > 0 ? spec.bounds.gridlock : spec.bounds.fuzz;
    evaluator &ev = T.surface_evaluation();
    for (int32_t r = 1; r <= layer.regions.count; ++r) {
        const regionrec &region = layer.regions[r];
        if (region.kind != includereg || region.is_void) continue;
        const int32_t M = domainspec::match_region(DB.regions, region);
        const int32_t N = domainspec::match_region(DT.regions, region);
        if (M < 1 || N < 1) continue;
        // A region meshed in the layer whose top comes down onto its bottom at a point inside
        // it would give the volume front a shell of no thickness there, which it cannot fill.
        for (int32_t n = 1; n <= T.NODES; ++n) {
            if (!T.node_live(n) || T.NODEKIND[n] != meshbits::interior || T.KINDEX[n] != N)
                continue;
            const dpoint3 &p = T.POS[n];
            const double top = domainspec::height_at(DT, N, p.x, p.y, ev);
            const double bottom = domainspec::height_at(DB, M, p.x, p.y, ev);
            if (std::fabs(top - bottom) > tolerance) continue;
            char layer_name[120], region_name[120], reason[1024];
            merge_names(spec, a + 1, N, layer_name, region_name);
            auto surface = [](const domain &d, int32_t s, char(&text)[120]) {
                if (d.surface_name.length > 0 && d.surface_name.text)
                    snprintf(text, sizeof text, "'%s'", d.surface_name.text);
                else
                    snprintf(text, sizeof text, "%d", s);
            };
            char upper[120], lower[120];
            surface(DT, a + 1, upper);
            surface(DB, a, lower);
            snprintf(reason, sizeof reason,
                     "\nLayer %s thins to nothing inside Region %s: Surface %s comes down onto "
                     "Surface %s at (%g,%g), but not over the whole region.\nSplit the region "
                     "where the layer ends, so that the part without thickness is a region of "
                     "its own",
                     layer_name, region_name, upper, lower, shown(spec, p.x), shown(spec, p.y));
            merge_failure(DT, nullptr, N, reason);
        }
    }
}
