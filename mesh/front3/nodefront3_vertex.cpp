// The advance data of a front node (direction, target, reach, free solid angle and ring), the
// faces in the way of its advance, and the removal of coincident faces.

#include <algorithm>
#include <cmath>

#include "baselib/geometry/dsphere.h"
#include "baselib/geometry/point3ops.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"

void nodefront3::rebuild_vertex(int32_t node) {
    if (node < 1 || node > front->NODES || !front->node_live(node)) return;
    if (rings.count() < front->NODES) node_resize();
    front->order_nodecells(node);
    front->node_ring(rings[node], node);
}

void nodefront3::vertex_data(int32_t node, int32_t mark) {
    if (node < 1 || node > front->NODES || !front->node_live(node)) return;
    rebuild_vertex(node);
    if (size_t(node) < data_due_.size()) data_due_[size_t(node)] = 0;
    if (mark) active[node] = 1;
    const lvector &ring = rings[node];
    const int32_t k = ring.length();
    if (k < 3) return;
    if (faceplanes.length < front->NCELLS) cell_resize();
    const dpoint3 v = front->POS[node];
    // The direction: the mean face normal where the faces are nearly flat, else the mean
    // direction to the ring, turned to the unmeshed side.
    dpoint3 E, N;
    // The unit edges to the ring serve the direction and the solid angle alike.
    ring_units_.resize(size_t(k));
    for (int32_t i = 1; i <= k; ++i) {
        auto &[u, length] = ring_units_[size_t(i - 1)];
        u = sub3(front->POS[ring[i]], v);
        length = u.normalize();
        E = add3(E, u);
    }
    E = div3(E, k);
    const lvector &faces = front->NODECELLS[node];
    const int32_t nfaces = faces.length() < k ? faces.length() : k;
    for (int32_t i = 1; i <= nfaces; ++i)
        N = add3(N, faceplanes[faces[i]].N);
    if (nfaces > 0) N = div3(N, nfaces);
    dpoint3 dir;
    if (N.magnitude() > 0.8 || E.magnitude() <= 0.01) {
        dir = N;
    } else {
        dir = dot3(E, N) < -0.01 ? scale3(E, -1) : E;
    }
    dir.normalize();
    nodedir[node] = dir;
    // The target, about one local spacing away.
    nodereach[node] = integrate_scale(nodetarget[node], v, dir, front->SCALE[node]);
    // The free solid angle: the cones from the node over the target and each ring pair.
    const dpoint3 &t = nodetarget[node];
    dpoint3 to_target = sub3(t, v);
    const bool reached = to_target.normalize() != 0;
    double sum = 0;
    for (int32_t i = 1; i <= k; ++i) {
        const dpoint3 &ri = front->POS[ring[i]];
        const dpoint3 &rn = front->POS[ring[i == k ? 1 : i + 1]];
        const auto &[ui, li] = ring_units_[size_t(i - 1)];
        const auto &[un, ln] = ring_units_[size_t(i == k ? 0 : i)];
        // solid_angle_fraction(v, t, rn, ri) from the unit edges
        const double w =
            reached && ln != 0 && li != 0 ? solid_angle_fraction_units(to_target, un, ui) : 0;
        sum += tet_volume(t, rn, ri, v) > 0 ? w : -w;
    }
    if (sum < 0) sum += 1;
    nodeangle[node] = sum;
    if (mark) queue_advance(node);
}

void nodefront3::near_cells(int32_t node, const lvector &ring) {
    owncells.assign(front->NODECELLS[node]);
    if (nearcells.length() != 0) nearcells.resize(0, -1);
    for (int32_t r : ring)
        for (int32_t c : front->NODECELLS[r])
            if (!owncells.find(c)) nearcells.enlist(c);
}

double nodefront3::hit_cell(int32_t face, const dpoint3 &p, const dpoint3 &dir, double distance,
                            double tolerance) {
    return faceplanes[face].hit_ray(p, dir, distance, tolerance, 1);
}

void nodefront3::find_hits(int32_t node) {
    // The node's own faces (the faces of its ring nodes are not needed here) are marked
    // as seen before the walk.
    if (hitcells.length() != 0) hitcells.resize(0, -1);
    if (hitratios.length() != 0) hitratios.resize(0, -1);
    const double a = nodereach[node];
    hitratio = 1e300;
    // The boxes near the target, their nodes' faces asked for ahead of the walk.
    walk_lists_.clear();
    nodeboxes.visit_near(nodeboxes.box_of(nodetarget[node]), [&](lvector &list) {
        walk_lists_.push_back(&list);
        for (int32_t n : list)
            __builtin_prefetch(&front->NODECELLS[n]);
    });
    if (faceplanes.length < front->NCELLS) cell_resize();
    if (face_stamps_.size() < size_t(front->NCELLS) + 1)
        face_stamps_.resize(size_t(front->NCELLS) + 1, 0);
    if (++face_stamp_ == 0) {
        std::fill(face_stamps_.begin(), face_stamps_.end(), 0);
        face_stamp_ = 1;
    }
    boxfaces_.clear();
    for (int32_t c : front->NODECELLS[node])
        if (c >= 1 && c <= front->NCELLS) face_stamps_[size_t(c)] = face_stamp_;
    const dpoint3 &p = front->POS[node];
    const dpoint3 &dir = nodedir[node];
    // The nodes' face lists asked for a stage ahead of their reading.
    for (lvector *list : walk_lists_)
        for (int32_t n : *list)
            __builtin_prefetch(front->NODECELLS[n].begin());
    for (lvector *list : walk_lists_)
        for (int32_t n : *list)
            for (int32_t c : front->NODECELLS[n]) {
                uint32_t &stamp = face_stamps_[size_t(c)];
                if (stamp == face_stamp_) continue;
                stamp = face_stamp_;
                if (!front->cell_live(c)) continue;
                boxfaces_.push_back(c);
                const double e = faceplanes[c].hit_ray(p, dir, 3 * a, 0.5, 1); // as hit_cell
                if (!(e < 3 * a)) continue;
                hitcells.append(c);
                hitratios.append(e / a);
                if (e / a < hitratio) hitratio = e / a;
            }
}

bool nodefront3::check_facing_cells(int32_t node) {
    if (node < 1 || node > front->NODES) return false;
    bool removed = false;
    auto opposite = [this](int32_t a, int32_t c) {
        const int32_t a1 = front->NODIX(a, 1), a2 = front->NODIX(a, 2), a3 = front->NODIX(a, 3);
        // Faces of other corners cannot match (the sum and the bits of the corners differ).
        const int32_t c1 = front->NODIX(c, 1), c2 = front->NODIX(c, 2), c3 = front->NODIX(c, 3);
        if (int64_t(a1) + a2 + a3 != int64_t(c1) + c2 + c3 || (a1 ^ a2 ^ a3) != (c1 ^ c2 ^ c3))
            return false;
        for (int32_t r = 0; r < 3; ++r) {
            const int32_t c1 = front->NODIX(c, 1 + r), c2 = front->NODIX(c, 1 + (r + 1) % 3),
                          c3 = front->NODIX(c, 1 + (r + 2) % 3);
            if (c1 == a1 && c2 == a3 && c3 == a2) return true;
        }
        return false;
    };
    for (bool again = true; again;) {
        again = false;
        const lvector &cells = front->NODECELLS[node];
        for (int32_t i = 1; i <= cells.length() && !again; ++i)
            for (int32_t j = i + 1; j <= cells.length() && !again; ++j) {
                const int32_t a = cells[i], c = cells[j];
                if (!opposite(a, c)) continue;
                const int32_t corners[3] = {front->NODIX(a, 1), front->NODIX(a, 2),
                                            front->NODIX(a, 3)};
                for (int32_t n : corners) {
                    front->drop_nodecell(n, a);
                    front->drop_nodecell(n, c);
                }
                front->CELLFLAGS[a] = uint16_t(front->CELLFLAGS[a] & ~meshbits::live);
                front->CELLFLAGS[c] = uint16_t(front->CELLFLAGS[c] & ~meshbits::live);
                for (int32_t n : corners)
                    if (front->NODECELLS[n].length() == 0)
                        front->NODEFLAGS[n] = uint16_t(front->NODEFLAGS[n] & ~meshbits::live);
                for (int32_t n : corners)
                    coremesh2::naborize2(*front, n);
                front->REGIONPAIRS.enlist(front->CELLREG[a], front->CELLREG[c]);
                removed = again = true;
            }
    }
    return removed;
}
