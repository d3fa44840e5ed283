#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "baselib/geometry/dpoint.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/front3/nodefront3.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"

namespace front3test {

using tri = std::array<int32_t, 3>;

// A closed surface: points and triangles (indices from 0) whose normals (p2 - p1) x (p3 - p1)
// point into the volume to fill, each with its face id.
struct surface {
    std::vector<dpoint3> points;
    std::vector<tri> triangles;
    std::vector<int32_t> ids;

    int32_t point(const dpoint3 &p) {
        for (size_t i = 0; i < points.size(); ++i)
            if (points[i].distance(p) < 1e-9) return int32_t(i);
        points.push_back(p);
        return int32_t(points.size()) - 1;
    }
    void add(const dpoint3 &a, const dpoint3 &b, const dpoint3 &c, int32_t id) {
        triangles.push_back({point(a), point(b), point(c)});
        ids.push_back(id);
    }
};

// The sides of the box [lo, hi], n squares per edge on each side, every square cut into two
// triangles on its diagonal from its low corner, facing into the box (outward with inward
// false). Face ids: first + 0..5 for the sides x = lo, x = hi, y = lo, y = hi, z = lo, z = hi;
// sides listed in skip are left out.
inline void add_box(surface &s, const dpoint3 &lo, const dpoint3 &hi, int32_t n, int32_t first,
                    bool inward = true, std::vector<int32_t> skip = {}) {
    auto at = [&](int32_t axis, double value, int32_t u_axis, double u, int32_t v_axis, double v) {
        double c[3];
        c[axis] = value;
        const double lows[3] = {lo.x, lo.y, lo.z}, highs[3] = {hi.x, hi.y, hi.z};
        c[u_axis] = lows[u_axis] + (highs[u_axis] - lows[u_axis]) * u;
        c[v_axis] = lows[v_axis] + (highs[v_axis] - lows[v_axis]) * v;
        return dpoint3{c[0], c[1], c[2]};
    };
    // Per side: its axis, its place, and the two axes whose cross product points inward.
    struct side {
        int32_t axis;
        double value;
        int32_t u, v;
    };
    const side sides[6] = {{0, lo.x, 1, 2}, {0, hi.x, 2, 1}, {1, lo.y, 2, 0},
                           {1, hi.y, 0, 2}, {2, lo.z, 0, 1}, {2, hi.z, 1, 0}};
    for (int32_t f = 0; f < 6; ++f) {
        if (std::find(skip.begin(), skip.end(), f) != skip.end()) continue;
        const side &sd = sides[f];
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) {
                const double u0 = double(i) / n, u1 = double(i + 1) / n;
                const double v0 = double(j) / n, v1 = double(j + 1) / n;
                // The diagonal runs between the low corner and the high one in the side's
                // own axes, whichever way round they are taken, so that two boxes sharing a
                // side cut it alike.
                const dpoint3 p00 = at(sd.axis, sd.value, sd.u, u0, sd.v, v0);
                const dpoint3 p10 = at(sd.axis, sd.value, sd.u, u1, sd.v, v0);
                const dpoint3 p11 = at(sd.axis, sd.value, sd.u, u1, sd.v, v1);
                const dpoint3 p01 = at(sd.axis, sd.value, sd.u, u0, sd.v, v1);
                if (inward) {
                    s.add(p00, p10, p11, first + f);
                    s.add(p00, p11, p01, first + f);
                } else {
                    s.add(p00, p11, p10, first + f);
                    s.add(p00, p01, p11, first + f);
                }
            }
    }
}

// A prism over the regular polygon of k corners on the unit circle, from z = 0 to height, its
// caps fanned from their centres, facing into the prism. Face ids: 1 bottom, 2 top, 3 sides.
inline void add_prism(surface &s, int32_t k, double height) {
    const dpoint3 bottom{0, 0, 0}, top{0, 0, height};
    for (int32_t i = 0; i < k; ++i) {
        const double a0 = 2 * M_PI * i / k, a1 = 2 * M_PI * (i + 1) / k;
        const dpoint3 p0{std::cos(a0), std::sin(a0), 0}, p1{std::cos(a1), std::sin(a1), 0};
        const dpoint3 q0{p0.x, p0.y, height}, q1{p1.x, p1.y, height};
        s.add(bottom, p0, p1, 1);
        s.add(top, q1, q0, 2);
        s.add(p0, q0, p1, 3);
        s.add(p1, q0, q1, 3);
    }
}

// The surface of a set of cubes of edge h at the integer places (i, j, k), each square of it
// cut into two triangles on its diagonal from its low corner, facing into the set: boxes with
// holes through them or cavities inside. Face ids 1..6 by the side of the cube a square
// bounds (low x, high x, low y, high y, low z, high z).
inline void add_cubes(surface &s, const std::set<std::array<int32_t, 3>> &cubes, double h) {
    for (const auto &c : cubes)
        for (int32_t axis = 0; axis < 3; ++axis)
            for (int32_t high = 0; high <= 1; ++high) {
                std::array<int32_t, 3> beside = c;
                beside[size_t(axis)] += high ? 1 : -1;
                if (cubes.count(beside)) continue;
                const int32_t u = (axis + 1) % 3, v = (axis + 2) % 3;
                auto at = [&](int32_t du, int32_t dv) {
                    double x[3] = {double(c[0]), double(c[1]), double(c[2])};
                    x[axis] += high;
                    x[u] += du;
                    x[v] += dv;
                    return dpoint3{x[0] * h, x[1] * h, x[2] * h};
                };
                const int32_t id = 1 + 2 * axis + high;
                // u x v runs along the axis: into the cube on its low side.
                if (high) {
                    s.add(at(0, 0), at(1, 1), at(1, 0), id);
                    s.add(at(0, 0), at(0, 1), at(1, 1), id);
                } else {
                    s.add(at(0, 0), at(1, 0), at(1, 1), id);
                    s.add(at(0, 0), at(1, 1), at(0, 1), id);
                }
            }
}

// The cubes of an n x n x layers block but those of the hole: the columns i, j in [lo, hi] of
// every layer with through set, else the cubes in [lo, hi] on every axis.
inline std::set<std::array<int32_t, 3>> holed_block(int32_t n, int32_t layers, int32_t lo,
                                                    int32_t hi, bool through) {
    std::set<std::array<int32_t, 3>> cubes;
    auto in = [&](int32_t i) { return i >= lo && i <= hi; };
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            for (int32_t k = 0; k < layers; ++k)
                if (!(in(i) && in(j) && (through || in(k)))) cubes.insert({i, j, k});
    return cubes;
}

// A ring: the prism over the regular polygon of k corners of radius outer, less the one of
// radius inner, from z = 0 to height; its walls in layers rows and its caps in bands rings of
// quads, each quad cut into two triangles, facing into the ring. Face ids: 1 bottom, 2 top, 3
// outer wall, 4 inner wall.
inline void add_ring(surface &s, int32_t k, double inner, double outer, double height,
                     int32_t layers, int32_t bands) {
    auto at = [&](double r, int32_t i, double z) {
        const double a = 2 * M_PI * i / k;
        return dpoint3{r * std::cos(a), r * std::sin(a), z};
    };
    for (int32_t i = 0; i < k; ++i) {
        for (int32_t j = 0; j < layers; ++j) {
            const double z0 = height * j / layers, z1 = height * (j + 1) / layers;
            s.add(at(outer, i, z0), at(outer, i, z1), at(outer, i + 1, z0), 3);
            s.add(at(outer, i + 1, z0), at(outer, i, z1), at(outer, i + 1, z1), 3);
            s.add(at(inner, i, z0), at(inner, i + 1, z0), at(inner, i, z1), 4);
            s.add(at(inner, i + 1, z0), at(inner, i + 1, z1), at(inner, i, z1), 4);
        }
        for (int32_t j = 0; j < bands; ++j) {
            const double r0 = inner + (outer - inner) * j / bands;
            const double r1 = inner + (outer - inner) * (j + 1) / bands;
            s.add(at(r0, i, 0), at(r1, i, 0), at(r1, i + 1, 0), 1);
            s.add(at(r0, i, 0), at(r1, i + 1, 0), at(r0, i + 1, 0), 1);
            s.add(at(r0, i, height), at(r1, i + 1, height), at(r1, i, height), 2);
            s.add(at(r0, i, height), at(r0, i + 1, height), at(r1, i + 1, height), 2);
        }
    }
}

inline dpoint3 normal_of(const surface &s, const tri &t) {
    const dpoint3 &a = s.points[size_t(t[0])], &b = s.points[size_t(t[1])],
                  &c = s.points[size_t(t[2])];
    const dpoint3 u{b.x - a.x, b.y - a.y, b.z - a.z}, v{c.x - a.x, c.y - a.y, c.z - a.z};
    return dpoint3{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

// A target tet4 mesh with the nodes of every surface given to it, shared by position.
struct target_mesh {
    compmesh m{nullptr, basisfun::tet4, true, true};
    std::map<std::array<long long, 3>, int32_t> at;

    int32_t node(const dpoint3 &p, double size) {
        const std::array<long long, 3> key = {std::llround(p.x * 1e6), std::llround(p.y * 1e6),
                                              std::llround(p.z * 1e6)};
        auto found = at.find(key);
        if (found != at.end()) return found->second;
        const int32_t n = m.new_node(p, 0);
        m.NODEKIND[n] = meshbits::face;
        m.SCALE[n] = size;
        at[key] = n;
        return n;
    }
};

// A front over a surface: a front node per point standing for the target node there, a face
// per triangle, the neighbours found, the points as the region's border nodes with the
// spacing size, then the spacing, the boxes and the data of every face and node as the
// region mesher leaves them before its growth.
struct front3 {
    nodefront3 f;
    std::vector<int32_t> nodes; // front node of each point

    // A growth rate below 0 leaves the front's own.
    front3(target_mesh &t, const surface &s, double size, int32_t region, ::domain *d = nullptr,
           double limit = 1e36, double growth = -1, pderec *problem = nullptr) {
        f.construct(problem, &t.m, d, limit, 4.0);
        if (growth >= 0) f.grow = growth;
        f.region = region;
        f.minratio = 1.0;
        f.reachfactor = 0.7;
        f.layout_nodes.Resize(1, 1);
        f.layout_sizes.Resize(1, 1);
        for (const dpoint3 &p : s.points) {
            const int32_t tn = t.node(p, size);
            nodes.push_back(f.new_frontnode(p, tn));
            f.layout_nodes[1].append(tn);
            f.layout_sizes[1].append(size);
        }
        for (size_t i = 0; i < s.triangles.size(); ++i) {
            const tri &tr = s.triangles[i];
            f.front->new_tri(nodes[size_t(tr[0])], nodes[size_t(tr[1])], nodes[size_t(tr[2])],
                             s.ids[i]);
        }
        coremesh2::resolve_nabors2(*f.front);
        f.node_resize();
        f.cell_resize();
        f.build_scales();
        f.build_boxes();
        for (int32_t c = 1; c <= f.front->NCELLS; ++c)
            f.face_data(c);
        for (int32_t n = 1; n <= f.front->NODES; ++n)
            f.vertex_data(n, 0);
    }

    int32_t live_faces() const {
        int32_t count = 0;
        for (int32_t c = 1; c <= f.front->NCELLS; ++c)
            if (f.front->cell_live(c)) ++count;
        return count;
    }

    // What is wrong with the front's data, one line each; empty when every invariant holds:
    // the front mesh is consistent, the per-node and per-face lists are as long as its
    // arrays, every live node is filed in the box of its place and stands for a live target
    // node at that place, and every live face's plane runs through its corners.
    std::string front_faults() {
        std::string faults = meshtest::mesh_faults(*f.front);
        char line[160];
        auto fault = [&](const char *format, auto... args) {
            snprintf(line, sizeof line, format, args...);
            faults += line;
            faults += '\n';
        };
        const compmesh &m = *f.front;
        if (f.nodedir.length() != m.NODES || f.nodereach.length() != m.NODES ||
            f.nodeangle.length() != m.NODES || f.rings.count() != m.NODES ||
            f.boxids.item_count() != m.NODES || f.target_of.length() != m.NODES)
            fault("node lists are not %d long", m.NODES);
        if (f.faceplanes.length != m.NCELLS || f.tacoangle.rows() != m.NCELLS)
            fault("face lists are not %d long", m.NCELLS);
        for (int32_t n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n)) continue;
            const uint32_t box = f.boxids.box(n);
            if (box != f.nodeboxes.box_of(m.POS[n]) || !f.nodeboxes.box_list(box).find(n))
                fault("node %d is not filed in its box", n);
            const int32_t t = f.target_of[n];
            if (t < 1 || t > f.target->NODES || !f.target->node_live(t))
                fault("node %d stands for no live target node", n);
            else if (f.target->POS[t].distance(m.POS[n]) != 0)
                fault("node %d is not at its target node %d", n, t);
        }
        for (int32_t c = 1; c <= m.NCELLS && c <= f.faceplanes.length; ++c) {
            if (!m.cell_live(c)) continue;
            for (int32_t k = 1; k <= 3; ++k)
                if (!(std::fabs(f.faceplanes[c].distance(m.POS[m.NODIX(c, k)])) < 1e-12))
                    fault("face %d has an old plane", c);
        }
        return faults;
    }

    // The growth of the front as the linking loop runs it: each cycle closes the tacos
    // sharper than the chop angle, sharpest first, then advances the live nodes, the one of
    // the least spacing x free angle first, until a cycle does nothing. Returns the moves
    // made.
    // With a list of faults given, the front's faults after every move are appended to it.
    int32_t grow(int32_t most_cycles = 200, std::string *faults = nullptr) {
        int32_t total = 0;
        for (int32_t cycle = 1; cycle <= most_cycles; ++cycle) {
            int32_t done = 0;
            f.node_resize();
            f.cell_resize();
            for (int32_t c = 1; c <= f.front->NCELLS; ++c)
                f.face_data(c);
            for (int32_t n = 1; n <= f.front->NODES; ++n)
                f.rebuild_vertex(n);
            f.build_tacos();
            for (int32_t attempt = 0; attempt < 100000; ++attempt) {
                int32_t face, side;
                const double angle = f.sharpest_taco(face, side);
                if (face == 0) break;
                if (!(angle < f.chop_angle)) {
                    f.tacoflag(face, side) = 0;
                    continue;
                }
                int32_t W, X, Y, Z;
                f.taco_nodes(face, side, W, X, Y, Z);
                const int32_t G = f.front->NABOR(face, side);
                if (Z != 0 && f.link_taco(W, X, Y, Z, face, G, 1)) {
                    ++done;
                    if (faults) *faults += front_faults();
                } else if (face <= f.tacoflag.rows()) {
                    f.tacoflag(face, side) = 0;
                }
            }
            f.node_resize();
            for (int32_t n = 1; n <= f.front->NODES; ++n) {
                f.active[n] = 0;
                if (f.front->node_live(n)) f.vertex_data(n, 1);
            }
            for (;;) {
                int32_t v = 0;
                double best = 1e300;
                for (int32_t n = 1; n <= f.front->NODES; ++n)
                    if (f.active[n] && f.front->SCALE[n] * f.nodeangle[n] < best) {
                        best = f.front->SCALE[n] * f.nodeangle[n];
                        v = n;
                    }
                if (v == 0) break;
                f.active[v] = 0;
                if (f.rings[v].length() < 3 || !f.advance(v)) continue;
                ++done;
                if (faults) *faults += front_faults();
                for (int32_t r : f.rings[v])
                    f.active[r] = 0;
            }
            total += done;
            if (done == 0) break;
        }
        return total;
    }
};

// The faces of the live tets that have no neighbour, as sorted node triples; the neighbours
// are found afresh first.
inline std::multiset<std::array<int32_t, 3>> open_faces(compmesh &m) {
    m.NABOR.Fill(0);
    coremesh3::resolve_nabors3(m, 0);
    std::multiset<std::array<int32_t, 3>> faces;
    static const int32_t others[5][3] = {{0, 0, 0}, {2, 3, 4}, {1, 3, 4}, {1, 2, 4}, {1, 2, 3}};
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            if (m.NABOR(c, k) != 0) continue;
            std::array<int32_t, 3> f = {m.NODIX(c, others[k][0]), m.NODIX(c, others[k][1]),
                                        m.NODIX(c, others[k][2])};
            std::sort(f.begin(), f.end());
            faces.insert(f);
        }
    }
    return faces;
}

// The messages of the consistency check with every check on (127) of the target mesh, its
// neighbours found afresh first; empty for a sound mesh.
inline std::vector<std::string> check_faults(compmesh &m) {
    m.NABOR.Fill(0);
    coremesh3::resolve_nabors3(m, 0);
    return meshtest::eek_messages(meshtest::check_written(m, basisfun::tet4, 127));
}

// The surface's triangles as sorted triples of target nodes.
inline std::multiset<std::array<int32_t, 3>> surface_faces(target_mesh &t, const surface &s) {
    std::multiset<std::array<int32_t, 3>> faces;
    for (const tri &tr : s.triangles) {
        std::array<int32_t, 3> f = {t.node(s.points[size_t(tr[0])], 0),
                                    t.node(s.points[size_t(tr[1])], 0),
                                    t.node(s.points[size_t(tr[2])], 0)};
        std::sort(f.begin(), f.end());
        faces.insert(f);
    }
    return faces;
}

// The smallest volume of the live tets and their sum.
inline void tet_volumes(const compmesh &m, double &least, double &sum) {
    least = 1e300;
    sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        const double v = coremesh3::cell_volume(m, c);
        least = std::min(least, v);
        sum += v;
    }
}

} // namespace front3test
