// The vertical structure of each layer of a layered domain: vertical edges at the layer's
// joints, sidewall faces over its edges bounded by the surface edges that run under and over
// them, and one 3D region per region of the layer with its bottom, top and sidewall faces.

#include <cmath>
#include <cstdlib>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "domain/shapes/facefunction.h"
#include "expr/formulation/formulas.h"
#include "expr/records/bcrec.h"
#include "problem/pderec.h"

namespace {

int32_t at(const lvector &list, int32_t i) {
    return i >= 1 && i <= list.length() ? list[i] : 0;
}

void zero_row(lvector &row, int32_t n) {
    row.resize(n, n);
    row.fill(0);
}

void add_controls(nvector &to, const nvector &from) {
    for (uint16_t k : from)
        to.enlist(k);
}

void add_controls(nvector &to, const nvector3 &table, int32_t row, int32_t entry) {
    if (row < 1 || row > table.count()) return;
    const nvector2 &rows = table[row];
    if (entry >= 1 && entry <= rows.count()) add_controls(to, rows[entry]);
}

void add_controls(nvector &to, const nvector2 &table, int32_t row) {
    if (row >= 1 && row <= table.count()) add_controls(to, table[row]);
}

// The edge's tag combined into the 3D edge's.
void merge_into(pderec *problem, int32_t &tag, int32_t other) {
    if (other == 0 || other == tag) return;
    if (tag == 0 || !problem || !problem->formulation) {
        if (tag == 0) tag = other;
        return;
    }
    tag = bcs::merge_tags(problem->formulation->bcs, tag, other);
}

int32_t sign_of(int32_t v) {
    return v < 0 ? -1 : 1;
}

// Where a wall's run along a surface ends on one side of a step (the surface's part over a
// merged region) and its vertical edge starts on the other, the vertical edge of the layer
// below closes the outline.
void close_steps(const domain &w, lvector &entries) {
    const int32_t n = entries.length();
    auto valid = [&w](int32_t g) { return std::abs(g) >= 1 && std::abs(g) <= w.edge_list.count; };
    for (int32_t i = 1; i <= n; ++i)
        if (!valid(entries[i])) return;
    auto start = [&w](int32_t g) {
        const edgerec &e = w.edge_list[std::abs(g)];
        return g > 0 ? e.first : e.second;
    };
    auto end = [&w](int32_t g) {
        const edgerec &e = w.edge_list[std::abs(g)];
        return g > 0 ? e.second : e.first;
    };
    lvector closed;
    for (int32_t i = 1; i <= n; ++i) {
        closed.append(entries[i]);
        // The vertical edges one above the other from the run's end to the next's start
        // (one for each merged layer between), up or down.
        int32_t at_joint = end(entries[i]);
        const int32_t to = start(entries[i % n + 1]);
        if (at_joint < 1 || at_joint > w.joints.count || to < 1 || to > w.joints.count) continue;
        const double goal = w.joints[to].position.z;
        const bool up = goal > w.joints[at_joint].position.z;
        lvector path;
        for (int32_t step = 0; step < w.edge_list.count && at_joint != to; ++step) {
            int32_t next = 0;
            for (int32_t v : w.joints[at_joint].edge_list) {
                if (v < 1 || v > w.edge_list.count) continue;
                const edgerec &e = w.edge_list[v];
                if (e.shape != edgeshape::vline) continue;
                if (up && e.first == at_joint) next = v;
                if (!up && e.second == at_joint) next = -v;
                if (next != 0) break;
            }
            if (next == 0) break;
            path.append(next);
            at_joint = next > 0 ? w.edge_list[next].second : w.edge_list[-next].first;
            const double z = w.joints[at_joint].position.z;
            if (up ? z > goal : z < goal) break;
        }
        if (at_joint == to)
            for (int32_t v : path)
                closed.append(v);
    }
    entries.assign(closed);
}

} // namespace

bool domainspec::wander(lvector &chain, int32_t from, int32_t to, const domain &d,
                        const lvector &candidates) {
    for (int32_t c : candidates) {
        if (chain.find(c) || chain.find(-c)) continue;
        const edgerec &e = d.edge_list[c];
        if (e.first == from) {
            chain.append(c);
            if (e.second == to || wander(chain, e.second, to, d, candidates)) return true;
            chain.pop();
        }
        if (e.second == from) {
            chain.append(-c);
            if (e.first == to || wander(chain, e.first, to, d, candidates)) return true;
            chain.pop();
        }
    }
    return false;
}

bool domainspec::list_fragments(lvector &chain, const domain &d, const domain &l, int32_t k,
                                bool hidden) const {
    const edgerec &along = l.edge_list[k];
    const int32_t s = d.surface_number;
    // Candidates: the edges of d made from the layer edge's bases. Where the surface steps
    // beside a merged region, the walls stand on the step's upper side: the twin of an edge
    // replaces it.
    lvector candidates;
    for (int32_t i = 1; i <= d.edge_list.count; ++i) {
        const edgerec &e = d.edge_list[i];
        if (!e.is_live() && !is_twin_edge(s, i) && !hidden) continue;
        if (twin_edge(s, i) > 0) continue;
        bool all = along.bases.length() > 0;
        for (int32_t b : along.bases)
            if (!e.bases.find(b)) all = false;
        if (all) candidates.append(i);
    }
    const int32_t from = match_joint(d.joints, l.joints[along.first]);
    const int32_t to = match_joint(d.joints, l.joints[along.second]);
    chain.resize(0, chain.capacity());
    if (from == 0 || to == 0) return false;
    // The run starts and ends at the upper side of a step when it can.
    const int32_t starts[2] = {twin_joint(s, from), from}, ends[2] = {twin_joint(s, to), to};
    for (int32_t a : starts)
        for (int32_t b : ends)
            if (a > 0 && b > 0 && wander(chain, a, b, d, candidates)) return true;
    return false;
}

int32_t domainspec::covering_block(const domain &d, const domain &l, int32_t a, int32_t k) const {
    lvector chain;
    if (!list_fragments(chain, d, l, k, true)) return 0;
    for (int32_t g : chain) {
        const edgerec &e = d.edge_list[std::abs(g)];
        if (e.is_live()) continue;
        const dpoint3 &p = d.joints[e.first].position, &q = d.joints[e.second].position;
        const dpoint middle{0.5 * (p.x + q.x), 0.5 * (p.y + q.y)};
        // The topmost region of the surface over the piece (later regions overlie earlier).
        for (int32_t r = d.regions.count; r >= 1; --r) {
            if (d.test_region(middle, r) < 0) continue;
            const int32_t b = d.regions[r].base;
            if (b >= 1 && b <= regions.count && b <= region_layers.count &&
                !region_layers[b].test(a))
                return b;
            break;
        }
    }
    return 0;
}

void domainspec::block_crossing(int32_t block) {
    const regionrec &r = regions[block];
    const char *kind = r.kind == excludereg ? "EXCLUDE" : "REGION";
    char text[300];
    if (r.name.length > 0 && r.name.text)
        snprintf(text, sizeof text, "LIMITED %s '%s'", kind, r.name.text);
    else
        snprintf(text, sizeof text, "LIMITED %s %d", kind, block);
    Thrower::parse_error(r.where, text,
                         " crosses the outline of another region or block: the sidewalls where "
                         "the outlines cross cannot be built");
}

void domainspec::face_tags(domain &target, const lvector &chain, const lvector &map_row,
                           int32_t face) {
    for (int32_t g : chain) {
        const int32_t e = at(map_row, std::abs(g));
        if (e < 1 || e > target.edge_list.count) continue;
        edgerec &edge = target.edge_list[e];
        edge.faces.enlist(face);
        target.joints[edge.first].face_list.enlist(face);
        target.joints[edge.second].face_list.enlist(face);
    }
}

void domainspec::sidewalls(int32_t s, modifier &context) {
    traced trace("domainspec::sidewalls");
    const int32_t a = s - 1;
    const domain &bottom = surface_domain(a), &top = surface_domain(s);
    domain &l = layer_domain(a);
    domain &w = *working;
    zero_row(l.joint_vertical, l.joints.count);
    zero_row(l.edge_sidewall, l.edge_list.count);
    // A vertical edge joins each joint of the layer's bottom to the same joint on its top.
    for (int32_t j = 1; j <= l.joints.count; ++j) {
        int32_t b = match_joint(bottom.joints, l.joints[j]);
        int32_t t = match_joint(top.joints, l.joints[j]);
        // Where a surface steps beside a merged region the layer stands on the upper side.
        if (const int32_t twin = twin_joint(a, b); twin > 0) b = twin;
        if (const int32_t twin = twin_joint(s, t); twin > 0) t = twin;
        const int32_t jb = at(joint_map[a], b), jt = at(joint_map[s], t);
        if (jb == jt || jb == 0 || jt == 0) continue;
        const dpoint3 &pb = w.joints[jb].position, &pt = w.joints[jt].position;
        if (pb.z > pt.z) cross_layers(a, {pb.x, pb.y}, pt.z - pb.z, "are crossed", nullptr);
        const int32_t v = std::abs(w.edge_list.make_vline_edge(w.joints, jb, jt, w.bounds));
        edgerec &vertical = w.edge_list[v];
        vertical.layer = a;
        w.joints[jb].edge_list.enlist(v);
        w.joints[jt].edge_list.enlist(v);
        vertical.periodic = top.joints[t].periodic;
        if (w.global_spacing > 0) vertical.spaces.enlist(uint16_t(w.global_spacing));
        l.joint_vertical[j] = v;
    }
    // The periodic images of the vertical edges.
    for (int32_t t = 1; t <= top.joints.count; ++t) {
        const jointrec &joint = top.joints[t];
        if (joint.periodic == 0) continue;
        const int32_t i = match_joint(l.joints, joint);
        if (i == 0) continue;
        const int32_t image = joint.pimage;
        const int32_t k =
            image >= 1 && image <= top.joints.count ? match_joint(l.joints, top.joints[image]) : 0;
        const int32_t vi = at(l.joint_vertical, i), vk = at(l.joint_vertical, k);
        if (vi == 0 || vk == 0) continue;
        w.edge_list[vi].periodic = joint.periodic;
        w.edge_list[vi].pimage = vk;
        w.edge_list[vk].rimage = vi;
    }
    zero_row(sidewall_map[a], l.edge_list.count);
    // A sidewall face over each edge of the layer, unless its bottom and top are one edge.
    lvector below, above;
    for (int32_t k = 1; k <= l.edge_list.count; ++k) {
        edgerec &edge = l.edge_list[k];
        if (!edge.is_live()) continue;
        // The runs of edges under and over the layer edge.
        // A block kept to other layers whose outline crosses the edge's covers part of its
        // chain on the surface: a wall that cannot be built, told at the block's place.
        if (!list_fragments(below, bottom, l, k)) {
            if (const int32_t b = covering_block(bottom, l, a, k); b > 0) block_crossing(b);
            sidewall_failure(a, a, k);
        }
        if (!list_fragments(above, top, l, k)) {
            if (const int32_t b = covering_block(top, l, a, k); b > 0) block_crossing(b);
            sidewall_failure(a, s, k);
        }
        const int32_t eb = at(edge_map[a], std::abs(below[1]));
        const int32_t et = at(edge_map[s], std::abs(above[1]));
        if (eb == et) {
            if (eb > 0) merge_into(problem, w.edge_list[eb].bctag, edge.bctag);
            continue;
        }
        const int32_t f = w.faces.new_face(facekind::sidewall);
        facerec &face = w.faces[f];
        face.level = a;
        face.source = at(edge.bases, 1);
        face.curved = (edge.flags & edgeflag::curved) ? 1 : 0;
        face.periodic = edge.periodic;
        face.bloops.assign(edge.bloops);
        mesher3::face_function(face, edge, context);
        if (w.global_spacing > 0) face.spaces.enlist(uint16_t(w.global_spacing));
        add_controls(face.spaces, layer_spacing, a);
        for (int32_t b : edge.bases)
            add_controls(face.spaces, sidewall_spacing, a, b);
        l.edge_sidewall[k] = f;
        sidewall_map[a][k] = f;
        face.bctag = edge.bctag;
        face_tags(w, below, edge_map[a], f);
        face_tags(w, above, edge_map[s], f);
        const int32_t vs = at(l.joint_vertical, edge.first);
        const int32_t ve = at(l.joint_vertical, edge.second);
        if (vs > 0) w.edge_list[vs].faces.enlist(f);
        if (ve > 0) w.edge_list[ve].faces.enlist(f);
        // The sidewall's outline: bottom run, vertical edge, top run backwards, vertical edge.
        const int32_t loop = w.loops.new_loop();
        lvector &entries = w.loops[loop].edge_list;
        for (int32_t g : below)
            entries.append(sign_of(g) * at(edge_map[a], std::abs(g)));
        if (ve > 0) entries.append(ve);
        for (int32_t i = above.length(); i >= 1; --i)
            entries.append(-sign_of(above[i]) * at(edge_map[s], std::abs(above[i])));
        if (vs > 0) entries.append(-vs);
        close_steps(w, entries);
        face.loops.resize(0, 1);
        face.loops.append(loop);
    }
}

void domainspec::find_bricks(int32_t a) {
    traced trace("domainspec::find_bricks");
    const domain &bottom = surface_domain(a), &top = surface_domain(a + 1);
    domain &l = layer_domain(a);
    domain &w = *working;
    lvector &bricks = brick_map[a];
    zero_row(bricks, l.regions.count);
    // A brick region for each included region of the layer.
    for (int32_t i = 1; i <= l.regions.count; ++i) {
        regionrec &region = l.regions[i];
        if (region.kind != includereg) continue;
        const int32_t base = region.base;
        const int32_t r = w.regions.new_region(includereg, base, a);
        regionrec &brick = w.regions[r];
        if (base >= 1 && base <= w.region_names.length) brick.name.copy(w.region_names.data[base]);
        brick.tag = region.tag;
        bricks[i] = r;
        if (void_in(a, base)) {
            brick.kind = voidreg;
            brick.is_void = 1;
            region.is_void = 1;
        }
        const bool solid = brick.kind != voidreg;
        // The brick's bottom and top faces.
        const int32_t bi = match_region(bottom.regions, region);
        const int32_t fb = at(face_map[a], bi);
        if (fb > 0) {
            brick.faces.append(-fb);
            if (solid) w.faces[fb].regions[1] = r;
        }
        const int32_t ti = match_region(top.regions, region);
        const int32_t ft = at(face_map[a + 1], ti);
        if (ft > 0) {
            brick.faces.append(ft);
            if (solid) w.faces[ft].regions[0] = r;
        }
        // Its spacing controls: the global one, the layer's, the region's, and the region's in this
        // layer.
        if (w.global_spacing > 0) brick.spaces.enlist(uint16_t(w.global_spacing));
        add_controls(brick.spaces, layer_spacing, a);
        if (base >= 1 && base <= regions.count) add_controls(brick.spaces, regions[base].spaces);
        add_controls(brick.spaces, layer_region_spacing, a, base);
    }
    face_patches(a, a);
    face_patches(a + 1, a);
    // Each sidewall joins the bricks on the two sides of its edge.
    for (int32_t k = 1; k <= l.edge_list.count; ++k) {
        const edgerec &edge = l.edge_list[k];
        if (!edge.is_live()) continue;
        // The wall the sidewall pass made over this edge, if any.
        const int32_t f = at(l.edge_sidewall, k);
        if (!w.faces.has(f)) continue;
        facerec &face = w.faces[f];
        if (face.loops.length() != 1) Thrower::internal_error("Multi-loop Sidewall");
        const int32_t sides[2] = {edge.left_region, edge.right_region};
        for (int side = 0; side < 2; ++side)
            join_wall(f, at(bricks, sides[side]), side);
    }
    // Where the layers below are merged in a region, the walls they have around it bound
    // the region's brick of this layer down to the surface it stands on.
    for (int32_t t = a - 1; t >= 1; --t) {
        const domain &under = layer_domain(t);
        for (int32_t k = 1; k <= under.edge_list.count; ++k) {
            const edgerec &edge = under.edge_list[k];
            const int32_t f = at(under.edge_sidewall, k);
            if (!edge.is_live() || !w.faces.has(f)) continue;
            const int32_t sides[2] = {edge.left_region, edge.right_region};
            for (int side = 0; side < 2; ++side) {
                const int32_t r = sides[side];
                if (r < 1 || r > under.regions.count) continue;
                // Every layer from this one up to the brick's is merged in the region.
                bool merged_up = true;
                for (int32_t u = t; u < a; ++u)
                    if (!merged_in(u, under.regions[r].base)) merged_up = false;
                if (!merged_up) continue;
                const int32_t i = match_region(l.regions, under.regions[r]);
                if (w.faces[f].regions[side] == 0) join_wall(f, at(bricks, i), side);
            }
        }
    }
}

void domainspec::join_wall(int32_t f, int32_t r, int side) {
    domain &w = *working;
    if (r <= 0 || !w.faces.has(f)) return;
    facerec &face = w.faces[f];
    regionrec &brick = w.regions[r];
    brick.faces.append(side == 0 ? f : -f);
    if (brick.kind != voidreg) face.regions[side] = r;
    for (int32_t g : w.loops[face.loops[1]].edge_list) {
        const int32_t e = std::abs(g);
        if (e < 1 || e > w.edge_list.count) continue;
        for (int32_t corner : {w.edge_list[e].first, w.edge_list[e].second})
            if (corner > 0) w.joints[corner].region_list.enlist(r);
    }
    add_controls(face.spaces, brick.spaces);
}

void domainspec::face_patches(int32_t s, int32_t a) {
    traced trace("domainspec::face_patches");
    const domain &d = surface_domain(s);
    const domain &l = layer_domain(a);
    domain &w = *working;
    for (int32_t i = 1; i <= d.regions.count; ++i)
        for (int32_t loop : d.regions[i].loops) {
            const int32_t lp = std::abs(loop);
            if (lp < 1 || lp > d.loops.count) continue;
            for (int32_t g : d.loops[lp].edge_list) {
                const int32_t e = std::abs(g);
                if (e < 1 || e > d.edge_list.count) continue;
                const edgerec &edge = d.edge_list[e];
                // Probe from the edge's midpoint along its normal, at a thousandth of its length.
                dpoint p;
                edges::move_dist(edge, d.joints, 0.5 * edge.length, p);
                const dpoint3 &start = d.joints[edge.first].position;
                const dpoint3 &end = d.joints[edge.second].position;
                dpoint n{start.y - end.y, end.x - start.x};
                const double norm = std::sqrt(n.x * n.x + n.y * n.y);
                if (!(norm > 0)) continue;
                n = {n.x / norm, n.y / norm};
                const double step = 0.001 * edge.length;
                for (int probe = 0; probe < 2; ++probe) {
                    const dpoint q{p.x + step * n.x, p.y + step * n.y};
                    if (d.find_region(q) != i) {
                        n = {-n.x, -n.y};
                        continue;
                    }
                    const int32_t r = l.find_region(q);
                    if (r <= 0) continue;
                    const int32_t brick = at(brick_map[a], r);
                    if (brick <= 0 || w.regions[brick].kind != includereg) continue;
                    const int32_t f = at(face_map[s], i);
                    if (f <= 0) continue;
                    for (int32_t corner :
                         {at(joint_map[s], edge.first), at(joint_map[s], edge.second)}) {
                        if (corner <= 0) continue;
                        w.joints[corner].region_list.enlist(brick);
                        w.joints[corner].face_list.enlist(f);
                    }
                    if (s == a) {
                        w.regions[brick].faces.enlist(-f);
                        w.faces[f].regions[1] = brick;
                    } else {
                        w.regions[brick].faces.enlist(f);
                        w.faces[f].regions[0] = brick;
                    }
                }
            }
        }
}
