// The working 3D domain of a layered domain: joints, edges and loops gathered surface by
// surface, where records of different surfaces that coincide in space become one; a surface
// face per region of every surface; the vertical structure of every layer; then liveness,
// tags, materials, jumps and the variable activity of the 3D regions.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "baselib/containers/bvector2.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainbuild.h"
#include "domain/construction/domainrun.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/records/bcrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"
#include "graphics/drawing.h"
#include "problem/pderec.h"

namespace {

const char *const periodic_mismatch = "Periodic top and bottom surfaces don't match!";

// Whether the gradient of a surface is the same everywhere.
bool constant_vector(const tree *node) {
    if (!node) return true;
    if (node->is_constant()) return true;
    if (!node->is(treeops::vector)) return false;
    for (int i = 1; i <= node->arity; ++i)
        if (!constant_vector(node->child(i))) return false;
    return true;
}

// The row sized to n entries, all 0.
void zero_row(lvector &row, int32_t n) {
    row.resize(n, n);
    row.fill(0);
}

void add_controls(nvector &to, const nvector *from) {
    if (!from) return;
    for (uint16_t k : *from)
        to.enlist(k);
}

const nvector *row_of(const nvector2 &table, int32_t row) {
    return row >= 1 && row <= table.count() ? &table[row] : nullptr;
}

const nvector *row_of(const nvector3 &table, int32_t row, int32_t entry) {
    if (row < 1 || row > table.count()) return nullptr;
    const nvector2 &rows = table[row];
    return entry >= 1 && entry <= rows.count() ? &rows[entry] : nullptr;
}

// Entry i of the list, 0 outside it.
int32_t at(const lvector &list, int32_t i) {
    return i >= 1 && i <= list.length() ? list[i] : 0;
}

// The script's extrusion cannot be made periodic: a script error at the EXTRUSION section,
// after the detail in the debug file.
[[noreturn]] void mismatch(const textlocator &where, const char *detail) {
    if (detail) {
        if (FILE *debug = Thrower::debug_stream()) fprintf(debug, "%s", detail);
    }
    Thrower::parse_error(where, periodic_mismatch);
}

// Whether a 3D node point lies in the material of a layer: over a region of the layer that
// is meshed (neither void nor pinched), between the layer's two surfaces there, both
// included to the coordinate tolerance. The 3D regions of those layers are appended to the
// list: two for a point on the surface between two layers.
bool in_some_layer(const domainspec &spec, const dpoint3 &p, double tolerance, evaluator &ev,
                   lvector &held) {
    bool inside = false;
    const dpoint at{p.x, p.y};
    // A point on a curved outline may lie a rounding error outside the curve.
    const double across = std::max(spec.bounds.gridlock, spec.bounds.fuzz);
    for (int32_t a = 1; a + 1 <= spec.surface_domains.count && a <= spec.layer_domains.count; ++a) {
        const domain &layer = spec.layer_domain(a);
        const int32_t r = layer.find_region(at, across, across);
        if (r < 1 || r > layer.regions.count || layer.regions[r].kind != includereg ||
            layer.regions[r].is_void)
            continue;
        double z[2];
        bool found = true;
        for (int32_t k = 0; k < 2 && found; ++k) {
            const domain &surface = spec.surface_domain(a + k);
            const int32_t sr = surface.find_region(at, across, across);
            found = sr != 0;
            if (found) z[k] = domainspec::height_at(surface, sr, p.x, p.y, ev);
        }
        if (!found) continue;
        if (!(p.z >= std::fmin(z[0], z[1]) - tolerance && p.z <= std::fmax(z[0], z[1]) + tolerance))
            continue;
        inside = true;
        const int32_t R = a <= spec.brick_map.count() && r <= spec.brick_map[a].length()
                              ? spec.brick_map[a][r]
                              : 0;
        if (R >= 1) held.enlist(R);
    }
    return inside;
}

// What a node point placed in space lies on in the working 3D domain: a joint of it, else a
// surface edge or a vertical edge, else a surface face or a sidewall face; all 0 inside a
// layer. A point is on a thing within the tolerance on every axis, the one the mesher places
// points on surfaces with; one on an edge within it of an end is at the joint there. The foot
// is the place on that thing nearest the point, where its node will stand.
struct boundary_place {
    int32_t joint = 0, edge = 0, face = 0;
    dpoint3 foot;
};

// Whether (x, y) lies on the plan edge away from its ends; the foot is its nearest point.
bool on_plan_edge(const domain &d, const edgerec &edge, const dpoint3 &p, double tolerance,
                  dpoint &foot) {
    edges::edge_distance(edge, d.joints, dpoint{p.x, p.y}, foot, tolerance);
    if (std::fabs(foot.x - p.x) > tolerance || std::fabs(foot.y - p.y) > tolerance) return false;
    return foot.distance(d.joints[edge.first].xy()) > tolerance &&
           foot.distance(d.joints[edge.second].xy()) > tolerance;
}

boundary_place place_on_boundary(const domainspec &spec, const dpoint3 &p, double tolerance,
                                 evaluator &ev) {
    boundary_place place;
    const domain &w = *spec.working;
    place.joint = w.joints.find_joint3(p, dpoint3{tolerance, tolerance, tolerance});
    if (place.joint) {
        place.foot = w.joints[place.joint].position;
        return place;
    }
    const int32_t S = spec.surface_domains.count;
    const dpoint plan{p.x, p.y};
    dpoint foot;
    for (int32_t s = 1; s <= S && s <= spec.edge_map.count(); ++s) {
        const domain &d = spec.surface_domain(s);
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            const edgerec &edge = d.edge_list[e];
            const int32_t E = at(spec.edge_map[s], e);
            if (!edge.is_live() || E == 0 || !on_plan_edge(d, edge, p, tolerance, foot)) continue;
            for (int32_t r : edge.regions) {
                const double z = domainspec::height_at(d, r, foot.x, foot.y, ev);
                if (std::fabs(p.z - z) <= tolerance) {
                    place.edge = E;
                    place.foot = dpoint3{foot.x, foot.y, z};
                    return place;
                }
            }
        }
    }
    // The heights of layer a's bottom and top at the point; false where it has none.
    auto layer_heights = [&](int32_t a, double &low, double &high) {
        const domain &bottom = spec.surface_domain(a), &top = spec.surface_domain(a + 1);
        const int32_t rb = bottom.find_region(plan, tolerance, tolerance);
        const int32_t rt = top.find_region(plan, tolerance, tolerance);
        if (rb == 0 || rt == 0) return false;
        low = domainspec::height_at(bottom, rb, p.x, p.y, ev);
        high = domainspec::height_at(top, rt, p.x, p.y, ev);
        return true;
    };
    for (int32_t a = 1; a < S && a <= spec.layer_domains.count; ++a) {
        const domain &l = spec.layer_domain(a);
        for (int32_t j = 1; j <= l.joints.count; ++j) {
            const int32_t v = at(l.joint_vertical, j);
            if (v < 1 || v > w.edge_list.count) continue;
            const dpoint3 &b = w.joints[w.edge_list[v].first].position;
            const dpoint3 &t = w.joints[w.edge_list[v].second].position;
            if (std::fabs(p.x - b.x) <= tolerance && std::fabs(p.y - b.y) <= tolerance &&
                p.z > std::fmin(b.z, t.z) + tolerance && p.z < std::fmax(b.z, t.z) - tolerance) {
                place.edge = v;
                place.foot = dpoint3{b.x, b.y, p.z};
                return place;
            }
        }
    }
    for (int32_t s = 1; s <= S && s <= spec.face_map.count(); ++s) {
        const domain &d = spec.surface_domain(s);
        const int32_t r = d.find_region(plan, tolerance, tolerance);
        const int32_t F = at(spec.face_map[s], r);
        if (F <= 0) continue;
        const double z = domainspec::height_at(d, r, p.x, p.y, ev);
        if (std::fabs(p.z - z) <= tolerance) {
            place.face = F;
            place.foot = dpoint3{p.x, p.y, z};
            return place;
        }
    }
    for (int32_t a = 1; a < S && a <= spec.layer_domains.count; ++a) {
        const domain &l = spec.layer_domain(a);
        double low = 0, high = 0;
        if (!layer_heights(a, low, high) || !(p.z > low + tolerance && p.z < high - tolerance))
            continue;
        for (int32_t k = 1; k <= l.edge_list.count; ++k) {
            const int32_t F = at(spec.sidewall_map[a], k);
            if (F > 0 && l.edge_list[k].is_live() &&
                on_plan_edge(l, l.edge_list[k], p, tolerance, foot)) {
                place.face = F;
                place.foot = dpoint3{foot.x, foot.y, p.z};
                return place;
            }
        }
    }
    return place;
}

} // namespace

void domainspec::cross_layers(int32_t layer, const dpoint &p, double, const char *text,
                              const char *extra) {
    traced trace("domainspec::cross_layers");
    ThreadContext *context = current_context();
    if (FILE *debug = Thrower::debug_stream(); debug && context->trace)
        context->trace->print_traceback_n(debug, 10);
    char message[400];
    if (extra)
        snprintf(message, sizeof message, "Surfaces %d and %d %s at (%g,%g)\n%s\n", layer,
                 layer + 1, text, p.x, p.y, extra);
    else
        snprintf(message, sizeof message, "Surfaces %d and %d %s at (%g,%g)\n", layer, layer + 1,
                 text, p.x, p.y);
    domainrun &run = host();
    fdrawing *picture = run.domain_picture();
    if (picture && layer >= 1 && layer <= layer_domains.count) {
        const domain &shown = layer_domain(layer);
        const dbox &box = shown.bounds.BOX;
        rangeinfo range;
        range.xmin = box.min.x;
        range.ymin = box.min.y;
        range.xmax = box.max.x;
        range.ymax = box.max.y;
        picture->explode();
        run.views().set_axes(*picture, range, 0, true, "X", "Y");
        run.views().show_domain(shown, *picture, range, -1, 0);
        picture->set_textcenter(0, 0);
        picture->put_move(p);
        picture->put_text("X");
        picture->swap();
    }
    run.pause_quit(message, true);
}

int32_t domainspec::test_merge_joint(int32_t s, int32_t j) {
    if (!merged || s < 2) return 0;
    const int32_t a = s - 1;
    domain &d = surface_domain(s);
    jointrec &joint = d.joints[j];
    bool merges = false;
    for (int32_t r : joint.region_list)
        if (r >= 1 && r <= d.regions.count && merged_in(a, d.regions[r].base)) merges = true;
    for (int32_t e : joint.edge_list) {
        if (merges || e < 1 || e > d.edge_list.count) continue;
        for (int32_t b : d.edge_list[e].bases)
            if (sidewall_merged(a, b)) merges = true;
    }
    if (!merges) return 0;
    const domain &below = surface_domain(a);
    const int32_t k = match_joint(below.joints, joint);
    if (k == 0) return 0;
    joint.position = below.joints[k].position;
    return at(joint_map[a], k);
}

int32_t domainspec::find_edge_replica(int32_t s, int32_t e, evaluator &ev) {
    domain &d = surface_domain(s);
    const domain &lower = surface_domain(s - 1);
    edgerec &edge = d.edge_list[e];
    const double tolerance = bounds.gridlock;
    // An edge that borders only regions beside a merged one ends at the twins of its joints.
    auto kept_end = [&](int32_t j) {
        const int32_t t = twin_joint(s, j);
        return t > 0 && d.joints[t].edge_list.find(e) ? t : j;
    };
    const int32_t js = at(joint_map[s], kept_end(edge.first));
    const int32_t je = at(joint_map[s], kept_end(edge.second));

    // The heights of the two surfaces along the edge: a crossing is reported, a gap clears
    // the replica, a change between touching and apart is reported.
    auto sample = [&](int32_t lower_region, int32_t upper_region, int32_t &replica,
                      const char *extra) {
        const double step = edge.length / 32;
        double previous = 0;
        for (int32_t l = 1; l <= 31; ++l) {
            dpoint p;
            edges::move_dist(edge, d.joints, l * step, p);
            const double zl = height_at(lower, lower_region, p.x, p.y, ev);
            const double zu = height_at(d, upper_region, p.x, p.y, ev);
            const double u = zu - zl;
            if (u < -tolerance) cross_layers(s - 1, p, u, "are crossed", extra);
            if (std::fabs(u) > tolerance) replica = 0;
            if (l >= 2) {
                const double w = std::fabs(previous);
                const bool changes = (w < tolerance && std::fabs(u) > tolerance) ||
                                     (w > tolerance && std::fabs(u) < tolerance);
                if (changes && d.surface_entry == 0 && lower.surface_entry == 0)
                    cross_layers(s - 1, p, u, "merge mid-segment", extra);
            }
            previous = u;
        }
    };
    const int32_t upper_region = at(edge.regions, 1);
    // Where the surface below steps along an outline, its edge there stands on the merged
    // side and the twin on the other: the edge lies on the one on the side of its region
    // merged into that surface. Either runs between the 3D joints at its own heights.
    auto merged_base = [&](int32_t base) {
        for (int32_t r : edge.regions)
            if (r >= 1 && r <= d.regions.count && d.regions[r].base == base &&
                merged_in(s - 1, base))
                return true;
        return false;
    };
    auto on_merged_side = [&](int32_t f) {
        const int32_t twin = twin_edge(s - 1, f);
        const lvector &sides = lower.edge_list[twin > 0 ? twin : f].regions;
        for (int32_t r : lower.edge_list[f].regions) {
            if (r < 1 || r > lower.regions.count) continue;
            // The edge with a twin stands for the regions its twin does not border.
            if (twin > 0 && sides.find(r)) continue;
            if (merged_base(lower.regions[r].base)) return true;
        }
        return false;
    };
    // The 3D edge of an edge below runs between the joints on its side of a step: an edge
    // that borders only regions beside a merged one ends at the twins of its joints.
    auto joins = [&](int32_t f) {
        const edgerec &candidate = lower.edge_list[f];
        if (!candidate.is_live() && !is_twin_edge(s - 1, f)) return false;
        const int32_t E = at(edge_map[s - 1], f);
        if (E < 1 || E > working->edge_list.count) return false;
        const edgerec &made = working->edge_list[E];
        return made.first == js && made.second == je;
    };
    // An edge and its twin that run between the same joints (the step lies between them):
    // the one on the merged side.
    auto chosen = [&](int32_t f) {
        const int32_t twin = twin_edge(s - 1, f);
        if (twin > 0 && joins(twin) && !on_merged_side(f)) return false;
        return true;
    };

    for (int32_t f = 1; f <= lower.edge_list.count; ++f) {
        const edgerec &candidate = lower.edge_list[f];
        if (!joins(f) || !chosen(f)) continue;
        int32_t replica = at(edge_map[s - 1], f);
        bool merges = false;
        for (int32_t b : candidate.bases)
            if (sidewall_merged(s - 1, b)) merges = true;
        for (int32_t r : edge.regions)
            if (r >= 1 && r <= d.regions.count && merged_in(s - 1, d.regions[r].base))
                merges = true;
        if (merges) {
            edge.match_below = replica;
            return replica;
        }
        const int32_t lower_region = at(candidate.regions, 1);
        const tree *fl = lower_region >= 1 && lower_region <= lower.surface_functions[0].count
                             ? lower.surface_functions[0][lower_region]
                             : nullptr;
        const tree *fu = upper_region >= 1 && upper_region <= d.surface_functions[0].count
                             ? d.surface_functions[0][upper_region]
                             : nullptr;
        if (fl != fu && !trees::same_tree(fl, fu))
            sample(lower_region, upper_region, replica, nullptr);
        edge.match_below = replica;
        return replica;
    }
    const int32_t bs = d.joints[edge.first].base, be = d.joints[edge.second].base;
    for (int32_t f = 1; f <= lower.edge_list.count; ++f) {
        const edgerec &candidate = lower.edge_list[f];
        if (!candidate.is_live()) continue;
        const int32_t cs = lower.joints[candidate.first].base;
        const int32_t ce = lower.joints[candidate.second].base;
        if (!((cs == bs && ce == be) || (cs == be && ce == bs))) continue;
        int32_t ignored = 0;
        sample(at(candidate.regions, 1), upper_region, ignored,
               "You should split this region into merged and unmerged subregions");
    }
    return 0;
}

void domainspec::twin_steps(int32_t s, evaluator &ev) {
    domain &d = surface_domain(s);
    zero_row(joint_twin[s], d.joints.count);
    zero_row(edge_twin[s], d.edge_list.count);
    if (!merged || s < 2) return;
    const double tolerance = bounds.gridlock;
    auto merged_region = [&](int32_t r) {
        return r >= 1 && r <= d.regions.count && d.regions[r].kind == includereg &&
               merged_in(s - 1, d.regions[r].base);
    };
    auto kept_region = [&](int32_t r) {
        return r >= 1 && r <= d.regions.count && d.regions[r].kind == includereg &&
               !merged_in(s - 1, d.regions[r].base);
    };
    // A joint of a merged region took the height below; a region beside it that keeps the
    // layer stands higher there.
    const int32_t joints_before = d.joints.count;
    for (int32_t j = 1; j <= joints_before; ++j) {
        if (!d.joints[j].live) continue;
        bool on_merged = false;
        int32_t kept = 0;
        for (int32_t r : d.joints[j].region_list) {
            if (merged_region(r)) on_merged = true;
            if (kept == 0 && kept_region(r)) kept = r;
        }
        if (!on_merged || kept == 0) continue;
        const dpoint3 p = d.joints[j].position;
        const double z = height_at(d, kept, p.x, p.y, ev);
        if (!(std::fabs(z - p.z) > tolerance)) continue;
        const int32_t t = d.joints.new_joint(dpoint3{p.x, p.y, z});
        jointrec &twin = d.joints[t];
        const jointrec &joint = d.joints[j];
        twin.live = 0;
        twin.base = joint.base;
        twin.kind = joint.kind;
        twin.where = joint.where;
        for (int32_t r : joint.region_list)
            if (kept_region(r)) twin.region_list.enlist(r);
        joint_twin[s].resize(d.joints.count, d.joints.count);
        joint_twin[s][t] = 0;
        joint_twin[s][j] = t;
    }
    // An edge between a merged and a kept region where the kept side stands higher.
    const int32_t edges_before = d.edge_list.count;
    for (int32_t e = 1; e <= edges_before; ++e) {
        const edgerec &edge = d.edge_list[e];
        if (!edge.is_live()) continue;
        int32_t kept = 0;
        if (merged_region(edge.left_region) && kept_region(edge.right_region))
            kept = edge.right_region;
        else if (merged_region(edge.right_region) && kept_region(edge.left_region))
            kept = edge.left_region;
        if (kept == 0) continue;
        const int32_t first = twin_joint(s, edge.first), second = twin_joint(s, edge.second);
        bool steps = first > 0 || second > 0;
        const double step = edge.length / 32;
        for (int32_t l = 1; l <= 31 && !steps; ++l) {
            dpoint p;
            edges::move_dist(edge, d.joints, l * step, p);
            const int32_t m = kept == edge.left_region ? edge.right_region : edge.left_region;
            steps = std::fabs(height_at(d, kept, p.x, p.y, ev) - height_at(d, m, p.x, p.y, ev)) >
                    tolerance;
        }
        if (!steps) continue;
        const int32_t t = d.edge_list.copy_edge(e);
        edgerec &twin = d.edge_list[t];
        const edgerec &source = d.edge_list[e];
        twin.flags &= ~edgeflag::live;
        twin.first = first > 0 ? first : source.first;
        twin.second = second > 0 ? second : source.second;
        twin.left_region = source.left_region == kept ? kept : 0;
        twin.right_region = source.right_region == kept ? kept : 0;
        twin.regions.resize(0, twin.regions.capacity());
        twin.regions.append(kept);
        twin.match_below = 0;
        twin.merge_region = 0;
        twin.feature_points.assign(source.feature_points);
        twin.feature_sizes.assign(source.feature_sizes);
        twin.feature_distances.assign(source.feature_distances);
        edge_twin[s].resize(d.edge_list.count, d.edge_list.count);
        edge_twin[s][t] = 0;
        edge_twin[s][e] = t;
        d.joints[twin.first].edge_list.enlist(t);
        d.joints[twin.second].edge_list.enlist(t);
    }
    // The edges beside a twin joint that border kept regions only end at the twin.
    for (int32_t e = 1; e <= edges_before; ++e) {
        const edgerec &edge = d.edge_list[e];
        if (!edge.is_live() || twin_edge(s, e) > 0) continue;
        bool kept_only = edge.regions.length() > 0;
        for (int32_t r : edge.regions)
            if (!kept_region(r)) kept_only = false;
        if (!kept_only) continue;
        for (int32_t j : {edge.first, edge.second})
            if (const int32_t t = twin_joint(s, j); t > 0) d.joints[t].edge_list.enlist(e);
    }
}

void domainspec::build_3d_domain(domainbuild &build) {
    traced trace("domainspec::build_3d_domain");
    if (!working) Thrower::internal_error("No working 3D domain");
    domain &w = *working;
    evaluator &ev = build.evaluate();
    modifier context(problem, 0, 0);
    const int32_t sheets = surface_domains.count;
    for (lvector2 *map : {&joint_map, &edge_map, &loop_map, &face_map, &brick_map, &sidewall_map,
                          &joint_twin, &edge_twin}) {
        map->Release(true);
        map->Create(sheets, sheets);
    }
    const int32_t ngrid = build.ngrid > 0 ? build.ngrid : 10;
    smallest_size = bounds.shortseg;
    default_size = bounds.gridrange / ngrid;
    w.smallest_size = w.bounds.shortseg;
    w.default_size = w.bounds.gridrange / ngrid;
    w.aspect = build.aspect;
    w.faces.destruct();
    w.regions.release();
    w.loops.release();
    w.edge_list.release();
    w.joints.release();
    w.periodic_records.copy(periodic_records, false, nvector());
    w.get_transforms(3, ev);
    for (int32_t s = 1; s <= sheets; ++s) {
        domain &d = surface_domain(s);
        twin_steps(s, ev);
        // An edge that borders only regions keeping the layer below ends at the twin of a
        // joint where the surface steps.
        auto kept_end = [this, &d, s](int32_t e, int32_t j) {
            const int32_t t = twin_joint(s, j);
            return t > 0 && d.joints[t].edge_list.find(e) ? t : j;
        };
        // The region of an edge with a twin that the twin borders instead.
        auto twin_side = [this, &d, s](int32_t e, int32_t r) {
            const int32_t t = twin_edge(s, e);
            return t > 0 && d.edge_list[t].regions.find(r) != 0;
        };
        lvector &joints_to = joint_map[s];
        zero_row(joints_to, d.joints.count);
        for (int32_t j = 1; j <= d.joints.count; ++j) {
            int32_t k = w.joints.find_joint3(d.joints[j].position, w.bounds.axisgridlock);
            if (k == 0) k = test_merge_joint(s, j);
            const jointrec &source = d.joints[j];
            if (k == 0) {
                k = w.joints.new_joint(source.position);
                w.joints[k].base = source.base;
            }
            joints_to[j] = k;
            jointrec &made = w.joints[k];
            made.where = source.where;
            made.kind = source.kind;
            made.surfaces.enlist(uint16_t(s));
            check_bounds(w.bounds, source.position);
        }
        adjust_bounds(w.bounds);
        for (int32_t j = 1; j <= d.joints.count; ++j) {
            const jointrec &source = d.joints[j];
            if (source.periodic == 0) continue;
            jointrec &made = w.joints[joints_to[j]];
            made.periodic = source.periodic;
            made.pimage = at(joints_to, source.pimage);
            if (made.pimage > 0) w.joints[made.pimage].rimage = joints_to[j];
        }
        lvector &edges_to = edge_map[s];
        zero_row(edges_to, d.edge_list.count);
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            int32_t k = s == 1 || is_twin_edge(s, e) ? 0 : find_edge_replica(s, e, ev);
            const edgerec &source = d.edge_list[e];
            if (k == 0) {
                k = w.edge_list.copy_edge(source);
                // The surface domain's regions and faces are not the working domain's.
                edgerec &made = w.edge_list[k];
                made.regions.resize(0, made.regions.capacity());
                made.faces.resize(0, made.faces.capacity());
                made.left_region = made.right_region = 0;
            }
            edges_to[e] = k;
            edgerec &made = w.edge_list[k];
            made.sheet = s;
            made.first = joints_to[kept_end(e, source.first)];
            made.second = joints_to[kept_end(e, source.second)];
            w.joints[made.first].edge_list.enlist(k);
            w.joints[made.second].edge_list.enlist(k);
            made.bloops.enlist_all(source.bloops);
        }
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            const edgerec &source = d.edge_list[e];
            if (source.periodic == 0 || source.pimage == 0) continue;
            edgerec &made = w.edge_list[edges_to[e]];
            made.periodic = source.periodic;
            made.pimage = at(edges_to, source.pimage);
            if (made.pimage > 0) w.edge_list[made.pimage].rimage = edges_to[e];
        }
        lvector &loops_to = loop_map[s];
        zero_row(loops_to, d.loops.count);
        for (int32_t l = 1; l <= d.loops.count; ++l) {
            const int32_t k = w.loops.copy_loop(d.loops[l]);
            for (int32_t &entry : w.loops[k].edge_list) {
                const int32_t mapped = at(edges_to, std::abs(entry));
                entry = entry > 0 ? mapped : -mapped;
            }
            loops_to[l] = k;
        }
        lvector &faces_to = face_map[s];
        zero_row(faces_to, d.regions.count);
        for (int32_t i = 1; i <= d.regions.count; ++i) {
            const regionrec &region = d.regions[i];
            if (region.kind != includereg) continue;
            const int32_t base = region.base;
            const int32_t f = w.faces.new_face(facekind::surface);
            faces_to[i] = f;
            facerec &face = w.faces[f];
            face.cover = i;
            face.source = base;
            face.level = s;
            add_controls(face.spaces, row_of(surface_spacing, s));
            if (base >= 1 && base <= regions.count)
                add_controls(face.spaces, &regions[base].spaces);
            if (s >= 2) add_controls(face.spaces, row_of(layer_region_spacing, s - 1, base));
            if (s < sheets) add_controls(face.spaces, row_of(layer_region_spacing, s, base));
            add_controls(face.spaces, row_of(surface_region_spacing, s, base));
            if (i <= d.surface_functions[0].count) {
                face.function = trees::copy_tree(d.surface_functions[0][i]).release();
                face.gradient = trees::copy_tree(d.surface_functions[1][i]).release();
            }
            face.curved = constant_vector(face.gradient) ? 0 : 1;
            face.bctag = s <= region_surface_tags.count() ? at(region_surface_tags[s], base) : 0;
            for (int32_t loop : region.loops) {
                const int32_t l = std::abs(loop);
                int32_t mapped = at(loops_to, l);
                if (mapped <= 0) continue;
                // Beside a merged region the loop runs along the twins of its edges.
                bool twinned = false;
                for (int32_t entry : d.loops[l].edge_list)
                    if (twin_side(std::abs(entry), i)) twinned = true;
                if (twinned) {
                    mapped = w.loops.copy_loop(d.loops[l]);
                    for (int32_t &entry : w.loops[mapped].edge_list) {
                        const int32_t e = std::abs(entry);
                        const int32_t m = at(edges_to, twin_side(e, i) ? twin_edge(s, e) : e);
                        entry = entry > 0 ? m : -m;
                    }
                }
                face.loops.append(mapped);
            }
            if (s == sheets && periodic_extrusion != 0 && sheets > 1) pair_periodic_face(f, i);
            host().poll_interrupt();
        }
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            const edgerec &source = d.edge_list[e];
            edgerec &made = w.edge_list[edges_to[e]];
            made.first = joints_to[kept_end(e, source.first)];
            made.second = joints_to[kept_end(e, source.second)];
            for (int32_t r : source.regions) {
                const int32_t f = at(faces_to, r);
                if (f == 0 || twin_side(e, r)) continue;
                made.faces.enlist(f);
                w.joints[made.first].face_list.enlist(f);
                w.joints[made.second].face_list.enlist(f);
            }
        }
        if (s >= 2) {
            sidewalls(s, context);
            find_bricks(s - 1);
        }
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            const edgerec &source = d.edge_list[e];
            edgerec &made = w.edge_list[edges_to[e]];
            for (int32_t r : source.regions) {
                const int32_t f = at(faces_to, r);
                if (f == 0 || twin_side(e, r)) continue;
                for (int32_t side : w.faces[f].regions) {
                    if (side <= 0) continue;
                    made.regions.enlist(side);
                    w.joints[made.first].region_list.enlist(side);
                    w.joints[made.second].region_list.enlist(side);
                }
            }
        }
        host().poll_interrupt();
    }
    // Each periodic wall and its image know each other before the node points are placed: a
    // point on either side is refused.
    for (int32_t f = 1; f <= w.faces.nfaces; ++f) {
        if (!w.faces.has(f)) continue;
        facerec &face = w.faces[f];
        if (face.kind != facekind::sidewall || face.periodic == 0) continue;
        if (face.level < 1 || face.level > layer_domains.count) continue;
        const domain &l = layer_domain(face.level);
        const int32_t k = l.edge_sidewall.find(f);
        if (k == 0) continue;
        const int32_t image = l.edge_list[k].pimage;
        const int32_t other = at(l.edge_sidewall, image);
        face.pimage = other;
        if (other > 0) w.faces[other].rimage = f;
    }
    bcvector none;
    bcvector &bcs = build.bcs ? *build.bcs : none;
    // A node point outside every layer's material would be dropped by the mesher without
    // a word.
    const double on_surface = std::max(bounds.gridlock, bounds.fuzz);
    for (int32_t j = 1; j <= joints.count; ++j) {
        if (joints[j].kind != jointkind::fixpoint3) continue;
        lvector held;
        if (!in_some_layer(*this, joints[j].position, bounds.fuzz, ev, held))
            Thrower::parse_error(joints[j].where, "Fixed Point is Outside Domain!",
                                 "\nClick 'Domain'");
        const boundary_place place = place_on_boundary(*this, joints[j].position, on_surface, ev);
        // A node of a periodic boundary is one unknown with its image, which a point there
        // would not have: the mesh could not be matched across.
        bool periodic = false;
        if (place.joint) {
            const jointrec &at_joint = w.joints[place.joint];
            periodic = at_joint.periodic || at_joint.pimage || at_joint.rimage;
        } else if (place.edge) {
            const edgerec &on_edge = w.edge_list[place.edge];
            periodic = on_edge.periodic || on_edge.pimage || on_edge.rimage;
        } else if (place.face) {
            const facerec &on_face = w.faces[place.face];
            periodic = on_face.periodic || on_face.pimage || on_face.rimage;
        }
        if (periodic)
            Thrower::parse_error(joints[j].where, "A NODE POINT cannot lie on a periodic boundary");
        // A point within the merge distances of a joint, an edge or a face stands on it, where
        // its node goes; a move beyond the coordinates' rounding is told in the log.
        dpoint3 at = joints[j].position;
        if (place.joint || place.edge || place.face) {
            const dpoint3 &p = joints[j].position;
            const double scale =
                std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z) + bounds.gridrange;
            const dpoint3 &q = place.foot;
            if (std::sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y) +
                          (q.z - p.z) * (q.z - p.z)) > 1e-9 * scale) {
                at = q;
                note_moved_point(joints[j], p, q, true);
            }
        }
        // A point at a joint of the layers (a corner, where a vertical edge meets a surface)
        // is that joint, whose node carries the point's conditions; a second node there
        // would tangle the meshes around it.
        if (place.joint) {
            jointrec &joint = w.joints[place.joint];
            joint.bctag = bcs::merge_tags(bcs, joint.bctag, joints[j].bctag);
            continue;
        }
        const int32_t k = w.joints.new_joint(at);
        jointrec &point = w.joints[k];
        point.base = j;
        point.kind = jointkind::fixpoint3;
        point.where = joints[j].where;
        // The point's conditions (POINT VALUE, POINT LOAD) hold in the regions around it.
        point.bctag = joints[j].bctag;
        point.region_list.assign(held);
        // On an edge or a face its node also holds what holds there (a VALUE of a wall), as
        // the edge's own nodes do, and lies on the edge when the mesh is refined.
        if (place.edge) {
            point.edge_list.append(place.edge);
            point.face_list.assign(w.edge_list[place.edge].faces);
        } else if (place.face) {
            point.face_list.append(place.face);
        }
    }
    for (int32_t e = 1; e <= w.edge_list.count; ++e) {
        edgerec &edge = w.edge_list[e];
        lvector &first = w.joints[edge.first].region_list;
        lvector &second = w.joints[edge.second].region_list;
        first.enlist_all(edge.regions);
        second.enlist_all(edge.regions);
        edge.regions.resize(0, edge.regions.capacity());
        for (int32_t r : first)
            if (second.find(r)) edge.regions.append(r);
    }
    for (int32_t j = 1; j <= w.joints.count; ++j) {
        jointrec &joint = w.joints[j];
        joint.live = joint.kind == jointkind::fixpoint ||
                             check_region_refs(w, joint.region_list, "Joint", j, joint.where)
                         ? 1
                         : 0;
    }
    for (int32_t f = 1; f <= w.faces.nfaces; ++f) {
        if (!w.faces.has(f)) continue;
        facerec &face = w.faces[f];
        face.live = 0;
        for (int32_t r : face.regions)
            if (r >= 1 && r <= w.regions.count && w.regions[r].kind == includereg) face.live = 1;
    }
    for (int32_t e = 1; e <= w.edge_list.count; ++e) {
        edgerec &edge = w.edge_list[e];
        for (int32_t i = edge.regions.length(); i >= 1; --i)
            if (edge.regions[i] <= 0 || edge.regions[i] > w.regions.count)
                edge.regions.remove_at(i);
        if (w.joints[edge.first].kind == jointkind::fixpoint || live_faces(w, edge.faces))
            edge.flags |= edgeflag::live;
        else
            edge.flags &= ~edgeflag::live;
    }
    // The activity first, so that the materials tell regions apart by it.
    fill_layer_activity(build);
    w.edge_bcs(bcs, build.variable_count);
    w.joint_bcs(bcs, build.variable_count);
    w.sort_materials(build.params, build.data ? &build.data->activity : nullptr);
    w.map_jumps3(bcs);
}

void domainspec::fill_layer_activity(domainbuild &build) {
    traced trace("domainspec::fill_layer_activity");
    domain &w = *working;
    const int32_t variables = build.variable_count, count = w.regions.count;
    bvector2 *activity = build.data ? &build.data->activity : nullptr;
    if (activity) activity->ResizeAll(variables, count);
    for (int32_t m = 1; m <= count; ++m) {
        regionrec &region = w.regions[m];
        region.active.resize(variables, variables);
        region.active.fill(1);
        if (activity)
            for (int32_t v = 1; v <= variables; ++v)
                (*activity)[v][m] = 1;
        auto clear = [&](const nvector *list) {
            if (!list) return;
            for (uint16_t v : *list) {
                if (v < 1 || v > variables) continue;
                region.active[v] = 0;
                if (activity) (*activity)[v][m] = 0;
            }
        };
        clear(row_of(inactive_lists, region.base));
        clear(row_of(layer_inactive_lists, region.layer, region.base));
    }
}

void domainspec::pair_periodic_face(int32_t top, int32_t region) {
    traced trace("domainspec::pair_periodic_face");
    domain &w = *working;
    const int32_t sheets = surface_domains.count;
    const textlocator where = surface_places.length >= 1 ? surface_places.data[1] : textlocator{};
    if (surface_domain(1).regions.count != surface_domain(sheets).regions.count)
        mismatch(where, nullptr);
    const int32_t bottom = at(face_map[1], region);
    char detail[400];
    if (bottom == 0 || w.faces[bottom].source != w.faces[top].source) {
        snprintf(detail, sizeof detail,
                 "%s\nBottom region %d comes from base region %d\nTop region %d comes from "
                 "base region %d\n",
                 periodic_mismatch, region, bottom ? w.faces[bottom].source : 0, region,
                 w.faces[top].source);
        mismatch(where, detail);
    }
    facerec &t = w.faces[top];
    facerec &b = w.faces[bottom];
    for (int32_t p = 1; p <= w.periodic_records.count; ++p) {
        if (w.periodic_records[p].kind != periodkind::top_to_bottom) continue;
        t.periodic = p;
        t.pimage = bottom;
        b.rimage = top;
        if (t.loops.length() != b.loops.length()) mismatch(where, nullptr);
        for (int32_t k = 1; k <= t.loops.length(); ++k) {
            const lvector &upper = w.loops[t.loops[k]].edge_list;
            const lvector &lower = w.loops[b.loops[k]].edge_list;
            // A bottom loop of another length cannot be paired position by position.
            if (upper.length() != lower.length()) mismatch(where, nullptr);
            for (int32_t m = 1; m <= upper.length(); ++m) {
                const int32_t te = std::abs(upper[m]), be = std::abs(lower[m]);
                edgerec &up = w.edge_list[te];
                edgerec &down = w.edge_list[be];
                const int32_t up_base = at(up.bases, 1), down_base = at(down.bases, 1);
                if (up_base != down_base) {
                    snprintf(detail, sizeof detail,
                             "%s\nBottom edge %d comes from base edge %d\nTop edge %d comes "
                             "from base edge %d",
                             periodic_mismatch, be, down_base, te, up_base);
                    mismatch(where, detail);
                }
                up.periodic = p;
                up.pimage = be;
                down.rimage = te;
                const int32_t ends[2][2] = {{up.first, down.first}, {up.second, down.second}};
                for (const auto &pair : ends) {
                    w.joints[pair[0]].periodic = p;
                    w.joints[pair[0]].pimage = pair[1];
                    w.joints[pair[1]].rimage = pair[0];
                }
            }
        }
    }
}
