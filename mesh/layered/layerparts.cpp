// The per-surface and vertical operations of the layered 3D mesh assembly: size controls and
// spacing exchange of the surfaces, the node copy into the 3D mesh, node-count alignment, the
// spacing and nodes of vertical edges, and the layer volume.

#include <algorithm>
#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainrun.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/evaluator.h"
#include "mesh/layered/layermesh.h"
#include "mesh/model/compmesh.h"

namespace {

// Adds every number of the list not already in the target.
void add_spaces(nvector &target, const nvector &list) {
    for (uint16_t k : list)
        if (k != 0 && !target.find(k)) target.append(k);
}

bool live_includereg(const domain &w, int32_t region) {
    return region >= 1 && region <= w.regions.count && w.regions[region].kind == includereg &&
           !w.regions[region].is_void;
}

double dist3(const dpoint3 &a, const dpoint3 &b) {
    return a.distance(b);
}

// The sample index nearest along a table's positions to the distance (for the periodic
// lookup by position).
double table_at(const edgerec &e, double s) {
    const dvector &d = e.feature_distances;
    const dvector &h = e.feature_sizes;
    const int32_t n = h.length();
    if (n == 0) return 1e300;
    if (s <= d[1]) return h[1];
    for (int32_t k = 1; k < n; ++k)
        if (d[k] <= s && s <= d[k + 1]) {
            const double span = d[k + 1] - d[k];
            const double t = span > 0 ? (s - d[k]) / span : 0;
            return (1 - t) * h[k] + t * h[k + 1];
        }
    return h[n];
}

} // namespace

double layermesh::surface_height(domainspec &spec, int32_t s, double x, double y, evaluator &ev) {
    const domain &d = spec.surface_domain(s);
    // A point on a curved outline may lie a rounding error outside the curve.
    const double across = std::max(spec.bounds.gridlock, spec.bounds.fuzz);
    const int32_t r = d.find_region(dpoint{x, y}, across, across);
    if (r == 0) return 0;
    return domainspec::height_at(d, r, x, y, ev);
}

std::vector<int32_t> layermesh::outline_walk(const domain &w, const facerec &face,
                                             const compmesh &mesh) {
    std::vector<int32_t> walk;
    for (int32_t l : face.loops) {
        if (l < 1 || l > w.loops.count) continue;
        for (int32_t signed_edge : w.loops[l].edge_list) {
            const int32_t e = std::abs(signed_edge);
            if (e < 1 || e > mesh.BLIST.count()) continue;
            const lvector &list = mesh.BLIST[e];
            const int32_t n = list.length();
            for (int32_t i = 1; i <= n; ++i)
                walk.push_back(list[signed_edge > 0 ? i : n + 1 - i]);
        }
    }
    return walk;
}

dpoint3 layermesh::newell_normal(const std::vector<dpoint3> &polygon) {
    dpoint3 normal{0, 0, 0};
    for (size_t i = 0; i < polygon.size(); ++i) {
        const dpoint3 &p = polygon[i];
        const dpoint3 &q = polygon[(i + 1) % polygon.size()];
        normal.x += (p.y - q.y) * (p.z + q.z);
        normal.y += (p.z - q.z) * (p.x + q.x);
        normal.z += (p.x - q.x) * (p.y + q.y);
    }
    return normal;
}

// ---- surfaces ---------------------------------------------------------------------------------

int32_t layermesh::surface_density(domainspec &spec, int32_t s) {
    traced trace("domainspec::surface_density");
    domain &d = spec.surface_domain(s);
    domain &w = *spec.working;
    const int32_t S = spec.surface_count();
    d.bounds = spec.bounds;
    int32_t counted = 0;
    const lvector &faces = spec.face_map[s];
    for (int32_t r = 1; r <= d.regions.count; ++r) {
        regionrec &region = d.regions[r];
        if (region.kind != includereg) continue;
        if (spec.global_spacing > 0 && !region.spaces.find(uint16_t(spec.global_spacing)))
            region.spaces.append(uint16_t(spec.global_spacing));
        const int32_t f = r <= faces.length() ? faces[r] : 0;
        if (f < 1 || f > w.faces.nfaces) {
            region.kind = voidreg;
            continue;
        }
        const facerec &face = w.faces[f];
        add_spaces(region.spaces, face.spaces);
        int32_t below = face.regions[0];
        int32_t above = face.regions[1];
        // A layer merged over the region passes it on: the face is the bottom of the region
        // over the merged layer's top, into which that top face will be merged.
        for (int32_t t = s; t < S && !live_includereg(w, above) && spec.merged_in(t, region.base);
             ++t) {
            const domain &upper = spec.surface_domain(t + 1);
            const int32_t ur = domainspec::match_region(upper.regions, region);
            const lvector &row = spec.face_map[t + 1];
            const int32_t g = ur >= 1 && ur <= row.length() ? row[ur] : 0;
            above = g >= 1 && g <= w.faces.nfaces ? w.faces[g].regions[1] : 0;
        }
        // Under nothing, a layer merged under the region passes it down: the face is the top
        // of the region under the merged layer's bottom, and is merged into that face. Left
        // out, the merged top took no mesh and its conditions were lost.
        if (!live_includereg(w, above))
            for (int32_t t = s - 1;
                 t >= 1 && !live_includereg(w, below) && spec.merged_in(t, region.base); --t) {
                const domain &lower = spec.surface_domain(t);
                const int32_t lr = domainspec::match_region(lower.regions, region);
                const lvector &row = spec.face_map[t];
                const int32_t g = lr >= 1 && lr <= row.length() ? row[lr] : 0;
                below = g >= 1 && g <= w.faces.nfaces ? w.faces[g].regions[0] : 0;
            }
        const bool below_normal = live_includereg(w, below);
        if (below_normal) add_spaces(region.spaces, w.regions[below].spaces);
        if (live_includereg(w, above)) {
            add_spaces(region.spaces, w.regions[above].spaces);
            ++counted;
        } else if (below_normal) {
            ++counted;
        } else {
            region.kind = voidreg;
        }
    }
    if (counted > 0) {
        const lvector &edges3 = spec.edge_map[s];
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            edgerec &edge = d.edge_list[e];
            for (int32_t b : edge.bases) {
                if (b < 1) continue;
                auto add_row = [&](const nvector3 &table, int32_t row) {
                    if (row < 1 || row > table.count()) return;
                    if (b > table[row].count()) return;
                    add_spaces(edge.spaces, table[row][b]);
                };
                add_row(spec.surface_edge_spacing, s);
                if (s < S) add_row(spec.sidewall_spacing, s);
                if (s > 1) add_row(spec.sidewall_spacing, s - 1);
            }
            const int32_t k = e <= edges3.length() ? edges3[e] : 0;
            if (k >= 1 && k <= w.edge_list.count) add_spaces(w.edge_list[k].spaces, edge.spaces);
        }
    }
    return counted;
}

namespace {

// Lowers a's spacing table by b's (the distance between samples times the factor plus b's
// spacing). The samples lie in the plan; given their surfaces' heights there (one per sample),
// they are measured across the layer between them.
void infer_edge_scale(edgerec &a, const std::vector<double> *za, const edgerec &b,
                      const std::vector<double> *zb, double factor) {
    const int32_t na = a.feature_sizes.length(), nb = b.feature_sizes.length();
    if (a.feature_points.length() < na || b.feature_points.length() < nb) return;
    for (int32_t i = 1; i <= na; ++i) {
        double h = a.feature_sizes[i];
        dpoint3 p = a.feature_points[i];
        if (za) p.z = (*za)[size_t(i - 1)];
        for (int32_t k = 1; k <= nb; ++k) {
            dpoint3 q = b.feature_points[k];
            if (zb) q.z = (*zb)[size_t(k - 1)];
            const double v = dist3(p, q) * factor + b.feature_sizes[k];
            if (v < h) h = v;
        }
        a.feature_sizes[i] = h;
    }
}

// The heights of surface s at the samples of a straight edge's spacing table, taken in the
// region the table was sized for; empty for a curved edge, or where the surface has no height
// at a sample.
std::vector<double> sample_heights(const domain &d, const edgerec &e, evaluator &ev) {
    std::vector<double> heights;
    if (e.shape != edgeshape::line) return heights;
    const int32_t region =
        e.merge_region > 0 ? e.merge_region : std::max(e.left_region, e.right_region);
    const treevector &functions = d.surface_functions[0];
    if (region < 1 || region > functions.count || !functions[region]) return heights;
    const int32_t n = std::min(e.feature_sizes.length(), e.feature_points.length());
    for (int32_t k = 1; k <= n; ++k) {
        const dpoint3 &p = e.feature_points[k];
        const double z = domainspec::height_at(d, region, p.x, p.y, ev);
        if (!std::isfinite(z)) return {};
        heights.push_back(z);
    }
    return heights;
}

} // namespace

void layermesh::mix_edge_scale(domainspec &spec, int32_t s, double factor, evaluator &ev) {
    traced trace("domainspec::mix_edge_scale");
    domain &lower = spec.surface_domain(s), &upper = spec.surface_domain(s + 1);
    // A fine spacing on a straight wall reaches the surfaces above and below it across the
    // layer between them: measured in the plan alone, a point's spacing on the middle surface
    // was given to every surface's wall, and the whole height of the wall and its layers were
    // meshed as finely as the point. Curved walls keep one spacing on every surface, whose
    // rims then are the same chords of the curve, so that the faces between them stand
    // upright and the layers keep one outline.
    std::vector<std::vector<double>> upper_heights(size_t(upper.edge_list.count) + 1);
    for (int32_t j = 1; j <= upper.edge_list.count; ++j)
        upper_heights[size_t(j)] = sample_heights(upper, upper.edge_list[j], ev);
    for (int32_t i = 1; i <= lower.edge_list.count; ++i) {
        edgerec &a = lower.edge_list[i];
        if (!a.is_live()) continue;
        const std::vector<double> za = sample_heights(lower, a, ev);
        for (int32_t j = 1; j <= upper.edge_list.count; ++j) {
            edgerec &b = upper.edge_list[j];
            const std::vector<double> &zb = upper_heights[size_t(j)];
            // Across the layer only between two straight edges that both have their heights.
            const bool across = !za.empty() && !zb.empty();
            const std::vector<double> *ha = across ? &za : nullptr, *hb = across ? &zb : nullptr;
            if (b.is_live()) {
                infer_edge_scale(a, ha, b, hb, factor);
                infer_edge_scale(b, hb, a, ha, factor);
            }
            if (b.match_below == i) {
                infer_edge_scale(a, ha, b, hb, 0);
                infer_edge_scale(b, hb, a, ha, 0);
            }
        }
    }
    if (spec.run) spec.host().poll_interrupt();
}

void layermesh::grade_edge_scale(domainspec &spec, int32_t s, double factor) {
    traced trace("domainspec::grade_edge_scale");
    domain &d = spec.surface_domain(s);
    for (int32_t i = 1; i <= d.edge_list.count; ++i) {
        edgerec &a = d.edge_list[i];
        if (!a.is_live()) continue;
        for (int32_t j = 1; j <= d.edge_list.count; ++j)
            if (d.edge_list[j].is_live())
                infer_edge_scale(a, nullptr, d.edge_list[j], nullptr, factor);
    }
    if (spec.run) spec.host().poll_interrupt();
}

void layermesh::surface_domain(domainspec &spec, compmesh &m, int32_t s) {
    traced trace("domainspec::surface_domain");
    domain &d = spec.surface_domain(s);
    m.attach_domain(&d);
    m.space_dim = 3;
    for (int32_t k = 0; k < 3; ++k)
        m.SURFLISTS[k] = &d.surface_functions[k];
    d.bounds = spec.bounds;
    // Edges and joints keep their live bit only next to a normal region.
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        edgerec &edge = d.edge_list[e];
        if (!edge.is_live()) continue;
        if (!domainspec::check_region_refs(d, edge.regions, "Edge", e, edge.where))
            edge.flags &= ~edgeflag::live;
    }
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        jointrec &joint = d.joints[j];
        if (!joint.live) continue;
        if (!domainspec::check_region_refs(d, joint.region_list, "Joint", j, joint.where))
            joint.live = 0;
    }
    // The match below of an edge next to a region meshed aligned with (or merged into) the
    // surface below is that surface's edge under it; any other edge has none.
    if (s < 2) return;
    const domain &lower = spec.surface_domain(s - 1);
    // A region can be meshed aligned with the surface below only where that surface is
    // meshed: elsewhere (the region below is void) it is meshed on its own.
    for (lvector *list : {&d.aligned_regions, &d.merged_regions})
        for (int32_t i = list->length(); i >= 1; --i) {
            const int32_t r = (*list)[i];
            const int32_t under = r >= 1 && r <= d.regions.count
                                      ? domainspec::match_region(lower.regions, d.regions[r])
                                      : 0;
            if (under == 0 || lower.regions[under].kind != includereg) list->remove_at(i);
        }
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        edgerec &edge = d.edge_list[e];
        edge.match_below = 0;
        if (!edge.is_live()) continue;
        const int32_t sides[2] = {edge.left_region, edge.right_region};
        bool counts[2];
        // Only a region whose counterpart below is meshed can follow it.
        for (int32_t k = 0; k < 2; ++k) {
            counts[k] = sides[k] >= 1 && (d.aligned_regions.find(sides[k]) > 0 ||
                                          d.merged_regions.find(sides[k]) > 0);
            if (!counts[k]) continue;
            const int32_t under = domainspec::match_region(lower.regions, d.regions[sides[k]]);
            counts[k] = under > 0 && lower.regions[under].kind == includereg;
        }
        if (!counts[0] && !counts[1]) continue;
        const int32_t under = spec.match_edge(lower, edge, d.joints);
        if (under == 0) {
            spec.align_warning(d, e, s - 1);
            continue;
        }
        if (under < 0) continue;
        edge.match_below = under;
        for (int32_t k = 0; k < 2; ++k) {
            if (!counts[k]) continue;
            edge.merge_region = d.merged_regions.find(sides[k]) > 0 ? sides[k] : 0;
            regionrec &region = d.regions[sides[k]];
            region.match_below = domainspec::match_region(lower.regions, region);
        }
    }
    if (spec.align_all)
        for (int32_t e = 1; e <= d.edge_list.count; ++e)
            if (d.edge_list[e].is_live() && d.edge_list[e].match_below == 0)
                spec.align_warning(d, e, s - 1);
}

void layermesh::copy_surface_nodes(domainspec &spec, compmesh &m, compmesh &sm, int32_t s,
                                   double grow3) {
    traced trace("domainspec::copy_surface_nodes");
    domain &w = *spec.working;
    const domain &d = spec.surface_domain(s);
    const int32_t N = m.NODES;
    if (m.node_capacity < N + sm.NODES) m.node_resize(N, N + sm.NODES);
    sm.VOLNODE.resize(sm.NODES, sm.NODES);
    sm.VOLNODE.fill(0);
    if (m.BLIST.count() < w.edge_list.count) {
        const int32_t had = m.BLIST.count();
        m.BLIST.Resize(w.edge_list.count, w.edge_list.count);
        for (int32_t e = had + 1; e <= w.edge_list.count; ++e)
            m.BLIST[e].resize(0, -1);
    }
    if (m.JOINTNODE.length() < w.joints.count) {
        const int32_t had = m.JOINTNODE.length();
        m.JOINTNODE.resize(w.joints.count, w.joints.count);
        for (int32_t j = had + 1; j <= w.joints.count; ++j)
            m.JOINTNODE[j] = 0;
    }
    const lvector &joints3 = spec.joint_map[s], &edges3 = spec.edge_map[s];
    const lvector &faces3 = spec.face_map[s];
    // Per region: new and shared interior nodes, and where one was shared.
    std::vector<int32_t> fresh(size_t(d.regions.count) + 1, 0), shared(fresh);
    std::vector<dpoint3> shared_at(fresh.size());
    // A node on the upper side of a step along the outline of a merged region (a twin) that
    // no cell of the surface holds, where the layer beside is void, still stands on the
    // walls below and above the step when its 3D edge, or an edge at its 3D joint, is live.
    auto bare_needed = [&](int32_t v) {
        const int32_t k = sm.KINDEX[v];
        if (sm.NODEKIND[v] == meshbits::edge) {
            const int32_t E = k >= 1 && k <= edges3.length() ? edges3[k] : 0;
            return spec.is_twin_edge(s, k) && E >= 1 && E <= w.edge_list.count &&
                   w.edge_list[E].is_live();
        }
        if (sm.NODEKIND[v] != meshbits::joint || s > spec.joint_twin.count() ||
            spec.joint_twin[s].find(k) == 0)
            return false;
        const int32_t J = k >= 1 && k <= joints3.length() ? joints3[k] : 0;
        if (J < 1 || J > w.joints.count) return false;
        for (int32_t e : w.joints[J].edge_list)
            if (e >= 1 && e <= w.edge_list.count && w.edge_list[e].is_live()) return true;
        return false;
    };
    // Its shortest distance to the nodes next to it along its edges.
    auto along_edges = [&](int32_t v) {
        double shortest = 1e300;
        auto near = [&](const lvector &list) {
            for (int32_t i = 1; i <= list.length(); ++i) {
                if (list[i] != v) continue;
                for (int32_t u : {i > 1 ? list[i - 1] : 0, i < list.length() ? list[i + 1] : 0})
                    if (u >= 1 && u <= sm.NODES)
                        shortest = std::min(shortest, dist3(sm.POS[v], sm.POS[u]));
            }
        };
        const int32_t k = sm.KINDEX[v];
        if (sm.NODEKIND[v] == meshbits::edge && k >= 1 && k <= sm.BLIST.count()) near(sm.BLIST[k]);
        if (sm.NODEKIND[v] == meshbits::joint && k >= 1 && k <= d.joints.count)
            for (int32_t e : d.joints[k].edge_list)
                if (e >= 1 && e <= sm.BLIST.count()) near(sm.BLIST[e]);
        return shortest;
    };
    for (int32_t v = 1; v <= sm.NODES; ++v) {
        if (!sm.node_live(v)) continue;
        const dpoint3 &p = sm.POS[v];
        double shortest = 1e300;
        if (sm.NODECELLS[v].length() == 0) {
            if (!bare_needed(v)) continue;
            shortest = along_edges(v);
            if (!(shortest < 1e300)) continue;
        }
        for (int32_t c : sm.NODECELLS[v])
            for (int32_t k = 1; k <= 3; ++k) {
                const int32_t u = sm.NODIX(c, k);
                if (u != v) shortest = std::min(shortest, dist3(p, sm.POS[u]));
            }
        const double t = 0.001 * shortest;
        int32_t n = 0;
        for (int32_t i = 1; i <= N && n == 0; ++i)
            if (m.node_live(i) && std::fabs(m.POS[i].x - p.x) < t &&
                std::fabs(m.POS[i].y - p.y) < t && std::fabs(m.POS[i].z - p.z) < t)
                n = i;
        const bool made = n == 0;
        if (made) n = m.new_node(p, 0);
        sm.VOLNODE[v] = n;
        if (m.SCALE.length() >= n) m.SCALE[n] = sm.SCALE.length() >= v ? sm.SCALE[v] : 0;
        const uint8_t kind = sm.NODEKIND[v];
        const int32_t index = sm.KINDEX[v];
        if (made) {
            // Nodes new to the volume mesh take their kind from the sheet mesh.
            if (kind == meshbits::interior && index >= 1 && index <= d.regions.count)
                ++fresh[size_t(index)];
            if (kind == meshbits::joint) {
                // A fixed point of the extrusion has no joint in the plan (index 0): the
                // assembly gives it its joint.
                const int32_t J = index >= 1 && index <= joints3.length() ? joints3[index] : 0;
                m.NODEKIND[n] = meshbits::joint;
                m.KINDEX[n] = J;
                if (J >= 1 && J <= w.joints.count) {
                    m.JOINTNODE[J] = n;
                    for (int32_t e : w.joints[J].edge_list)
                        if (e >= 1 && e <= w.edge_list.count && w.edge_list[e].is_live())
                            m.BLIST[e].enlist(n);
                }
            } else if (kind == meshbits::edge) {
                const int32_t E = index <= edges3.length() ? edges3[index] : 0;
                m.NODEKIND[n] = meshbits::edge;
                m.KINDEX[n] = E;
                if (E >= 1 && E <= m.BLIST.count()) m.BLIST[E].enlist(n);
            } else {
                m.NODEKIND[n] = meshbits::face;
                m.KINDEX[n] = index >= 1 && index <= faces3.length() ? faces3[index] : 0;
            }
        } else if (kind == meshbits::interior && index >= 1 && index <= d.regions.count) {
            ++shared[size_t(index)];
            shared_at[size_t(index)] = p;
        }
    }
    // A region with both new and shared nodes is only partly merged with the layer below.
    for (int32_t r = 1; r <= d.regions.count; ++r)
        if (fresh[size_t(r)] > 0 && shared[size_t(r)] > 0 && s > 1)
            spec.cross_layers(s - 1, dpoint{shared_at[size_t(r)].x, shared_at[size_t(r)].y}, 0,
                              "are partially merged",
                              "You should split this region into merged and unmerged subregions");
    // The sheet's edges pass their feature points on to the volume's edges.
    for (int32_t e = 1; e <= d.edge_list.count && e <= edges3.length(); ++e) {
        const int32_t E = edges3[e];
        if (E < 1 || E > w.edge_list.count) continue;
        // The twin of an edge on a step has the edge's spacing.
        const int32_t twin_of = spec.is_twin_edge(s, e) ? spec.edge_twin[s].find(e) : 0;
        const edgerec &from = d.edge_list[twin_of > 0 ? twin_of : e];
        edgerec &to = w.edge_list[E];
        to.feature_points.assign(from.feature_points);
        to.feature_sizes.assign(from.feature_sizes);
        to.feature_distances.assign(from.feature_distances);
        if (E > m.BLIST.count()) continue;
        for (int32_t i = 1; i <= to.feature_sizes.length(); ++i)
            for (int32_t n : m.BLIST[E]) {
                const double v = m.SCALE[n] + grow3 * dist3(m.POS[n], to.feature_points[i]);
                if (v < to.feature_sizes[i]) to.feature_sizes[i] = v;
            }
    }
    if (spec.run) spec.host().poll_interrupt();
}

void layermesh::align_edges(domainspec &spec, int32_t a, bool upward) {
    traced trace("domainspec::align_edges");
    if (!spec.surface_meshes) return;
    compmesh *lm = static_cast<compmesh *>(spec.surface_meshes[a]);
    compmesh *um = static_cast<compmesh *>(spec.surface_meshes[a + 1]);
    if (!lm || !um) return;
    const domain &ld = spec.surface_domain(a), &ud = spec.surface_domain(a + 1);
    for (int32_t i = 1; i <= ld.edge_list.count && i <= lm->BLIST.count(); ++i) {
        if (!ld.edge_list[i].is_live()) continue;
        const int32_t E = i <= spec.edge_map[a].length() ? spec.edge_map[a][i] : 0;
        if (E == 0) continue;
        for (int32_t j = 1; j <= ud.edge_list.count && j <= um->BLIST.count(); ++j) {
            if (!ud.edge_list[j].is_live()) continue;
            if ((j <= spec.edge_map[a + 1].length() ? spec.edge_map[a + 1][j] : 0) != E) continue;
            lvector &L = lm->BLIST[i];
            lvector &U = um->BLIST[j];
            const int32_t g = L.length(), h = U.length();
            if (g == 0 || h == 0) continue;
            // The shorter list takes the longer's positions, then new nodes for the rest,
            // inserted before its end joint.
            auto follow = [](compmesh &to, lvector &tl, int32_t to_edge, const compmesh &from,
                             const lvector &fl) {
                const int32_t short_count = tl.length(), long_count = fl.length();
                for (int32_t k = 2; k < short_count; ++k) {
                    to.POS[tl[k]] = from.POS[fl[k]];
                    to.SCALE[tl[k]] = from.SCALE[fl[k]];
                }
                for (int32_t k = std::max(short_count, 2); k < long_count; ++k) {
                    const int32_t n = to.new_node(from.POS[fl[k]], to_edge);
                    to.NODEKIND[n] = meshbits::edge;
                    to.SCALE[n] = from.SCALE[fl[k]];
                    tl.insert_at(tl.length(), n);
                }
            };
            if (h < g)
                follow(*um, U, j, *lm, L);
            else if (g < h)
                follow(*lm, L, i, *um, U);
            else if (upward)
                follow(*um, U, j, *lm, L);
            else
                follow(*lm, L, i, *um, U);
        }
    }
}

// ---- vertical edges ---------------------------------------------------------------------------

void layermesh::vedge_scale(domainspec &spec, compmesh &m, int32_t q, double cap, double g) {
    traced trace("domainspec::vedge_scale");
    domain &w = *spec.working;
    edgerec &e = w.edge_list[q];
    const int32_t b = m.joint_node(e.first), t = m.joint_node(e.second);
    if (b < 1 || t < 1) return;
    const dpoint3 pb = m.POS[b], pt = m.POS[t];
    const double L = dist3(pb, pt);
    if (L == 0) return;
    const double hb = m.SCALE[b], ht = m.SCALE[t];
    // The edge's spacing controls are those of its regions and faces.
    for (int32_t r : e.regions)
        if (r >= 1 && r <= w.regions.count) add_spaces(e.spaces, w.regions[r].spaces);
    for (int32_t f : e.faces)
        if (w.faces.has(f)) add_spaces(e.spaces, w.faces[f].spaces);
    // At least 32 samples, one per smallest end scale.
    const double least = std::min(hb, ht);
    double count = least > 0 ? std::floor(L / least) + 1 : 32;
    if (!(count >= 32)) count = 32;
    if (count > 1e6) count = 1e6;
    const int32_t n = int32_t(count);
    e.feature_points.resize(n, n);
    e.feature_sizes.resize(n, n);
    e.feature_distances.resize(n, n);
    evaluator *ev = nullptr;
    if (w.size_controls && e.spaces.length() > 0) ev = &m.surface_evaluation();
    for (int32_t i = 1; i <= n; ++i) {
        const double s = (i - 1) * L / (n - 1);
        const double f = s / L;
        const dpoint3 p{pb.x + f * (pt.x - pb.x), pb.y + f * (pt.y - pb.y),
                        pb.z + f * (pt.z - pb.z)};
        double h = cap;
        if (ev)
            for (uint16_t k : e.spaces)
                if (k >= 1 && k <= w.size_controls->count && (*w.size_controls)[k])
                    h = std::min(h, ev->value_at_point3((*w.size_controls)[k], p));
        h = std::min(h, s * g + hb);
        h = std::min(h, (L - s) * g + ht);
        e.feature_points[i] = p;
        e.feature_sizes[i] = h;
        e.feature_distances[i] = s;
    }
}

void layermesh::mix_vedge_scale(domainspec &spec, compmesh &, int32_t q, double g) {
    traced trace("domainspec::mix_vedge_scale");
    domain &w = *spec.working;
    edgerec &eq = w.edge_list[q];
    const int32_t a = eq.layer;
    const int32_t nq = eq.feature_sizes.length();
    if (nq == 0) return;
    for (int32_t k = 1; k <= w.edge_list.count; ++k) {
        const edgerec &e = w.edge_list[k];
        if (!e.is_live()) continue;
        const bool vertical = e.shape == edgeshape::vline && e.layer == a;
        const bool on_surface = e.shape != edgeshape::vline && (e.sheet == a || e.sheet == a + 1);
        if (!vertical && !on_surface) continue;
        const int32_t ne = e.feature_sizes.length();
        if (ne == 0 || e.feature_points.length() < ne) continue;
        if (k == eq.pimage || k == eq.rimage) {
            for (int32_t j = 1; j <= nq; ++j)
                eq.feature_sizes[j] =
                    std::min(eq.feature_sizes[j], table_at(e, eq.feature_distances[j]));
            continue;
        }
        for (int32_t j = 1; j <= nq; ++j) {
            double h = eq.feature_sizes[j];
            for (int32_t i = 1; i <= ne; ++i)
                h = std::min(h, dist3(eq.feature_points[j], e.feature_points[i]) * g +
                                    e.feature_sizes[i]);
            eq.feature_sizes[j] = h;
        }
    }
}

void layermesh::spreadout(domainspec &spec, compmesh &m, int32_t q) {
    traced trace("domainspec::spreadout");
    domain &w = *spec.working;
    edgerec &e = w.edge_list[q];
    const int32_t b = m.joint_node(e.first), t = m.joint_node(e.second);
    if (b < 1 || t < 1) return;
    const dpoint3 pb = m.POS[b], pt = m.POS[t];
    const double L = dist3(pb, pt);
    if (L == 0) return;
    const dpoint3 d{(pt.x - pb.x) / L, (pt.y - pb.y) / L, (pt.z - pb.z) / L};
    const dvector &pos = e.feature_distances, &sp = e.feature_sizes;
    const int32_t samples = sp.length();
    if (samples < 2) return;
    // The integral of 1/size along the edge counts the cells it needs.
    std::vector<double> I(size_t(samples) + 1, 0);
    for (int32_t i = 2; i <= samples; ++i) {
        const double mean = (sp[i] + sp[i - 1]) / 2;
        I[size_t(i)] = I[size_t(i) - 1] + (mean > 0 ? (pos[i] - pos[i - 1]) / mean : 0);
    }
    const double total = I[size_t(samples)];
    double rounded = std::round(total);
    if (!(rounded >= 1)) rounded = 1;
    if (rounded > 1e6) rounded = 1e6;
    const int32_t n = int32_t(rounded);
    // Nodes at equal steps of the integral, each with its interpolated size.
    std::vector<double> at(size_t(n) + 2), size(size_t(n) + 2);
    int32_t k = 1;
    for (int32_t i = 1; i <= n + 1; ++i) {
        const double target = (i - 1) * total / n;
        while (k < samples - 1 && target >= I[size_t(k) + 1])
            ++k;
        const double span = I[size_t(k) + 1] - I[size_t(k)];
        const double f = span > 0 ? (target - I[size_t(k)]) / span : 0;
        at[size_t(i)] = (1 - f) * pos[k] + f * pos[k + 1];
        size[size_t(i)] = (1 - f) * sp[k] + f * sp[k + 1];
    }
    // No node's size exceeds its distance to its neighbours.
    std::vector<double> capped(size);
    if (n >= 1) {
        capped[1] = std::min(size[1], at[2] - at[1]);
        capped[size_t(n) + 1] = std::min(size[size_t(n) + 1], at[size_t(n) + 1] - at[size_t(n)]);
        for (int32_t i = 2; i <= n; ++i)
            capped[size_t(i)] =
                std::min(size[size_t(i)], (at[size_t(i) + 1] - at[size_t(i) - 1]) / 2);
    }
    if (q > m.BLIST.count()) return;
    lvector &list = m.BLIST[q];
    for (int32_t i = 2; i <= n; ++i) {
        const double s = at[size_t(i)];
        const int32_t node = m.new_node({pb.x + s * d.x, pb.y + s * d.y, pb.z + s * d.z}, q);
        m.NODEKIND[node] = meshbits::edge;
        m.SCALE[node] = capped[size_t(i)];
        list.append(node);
    }
    m.order_bnodes(q, list);
}

// ---- volume -----------------------------------------------------------------------------------

double layermesh::layer_volume(domainspec &spec, int32_t a) {
    traced trace("domainspec::layer_volume");
    if (!spec.surface_meshes || !spec.surface_meshes[a + 1]) return 0;
    const compmesh &top = *static_cast<compmesh *>(spec.surface_meshes[a + 1]);
    const domain &layer = spec.layer_domain(a);
    const domain &td = spec.surface_domain(a + 1), &bd = spec.surface_domain(a);
    const domain &w = *spec.working;
    evaluator &ev = const_cast<compmesh &>(top).surface_evaluation();
    double volume = 0;
    for (int32_t c = 1; c <= top.NCELLS; ++c) {
        if (!top.cell_live(c)) continue;
        const dpoint3 &p1 = top.POS[top.NODIX(c, 1)], &p2 = top.POS[top.NODIX(c, 2)],
                      &p3 = top.POS[top.NODIX(c, 3)];
        const double x = (p1.x + p2.x + p3.x) / 3, y = (p1.y + p2.y + p3.y) / 3;
        const int32_t lr = layer.find_region(dpoint{x, y});
        if (lr < 1 || lr > spec.brick_map[a].length()) continue;
        const int32_t R = spec.brick_map[a][lr];
        if (R < 1 || R > w.regions.count || w.regions[R].kind != includereg) continue;
        const double ztop = domainspec::height_at(td, top.CELLREG[c], x, y, ev);
        const int32_t br = bd.find_region(dpoint{x, y});
        const double zbottom = br > 0 ? domainspec::height_at(bd, br, x, y, ev) : 0;
        const double area = 0.5 * ((p2.x - p1.x) * (p3.y - p1.y) - (p3.x - p1.x) * (p2.y - p1.y));
        volume += (ztop - zbottom) * area;
    }
    return volume;
}
