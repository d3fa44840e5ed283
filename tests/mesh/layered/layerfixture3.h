#pragma once
#include <gtest/gtest.h>

#include <array>
#include <initializer_list>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "domain/construction/layerfixture.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/evaluator.h"
#include "mesh/layered/layermesh.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh3.h"

namespace layertest {

using domaintest::layered_fixture;

// A layered domain built through its pipeline and meshed by the assembly into a tet4 mesh of
// the working domain, as the 3D generation driver leaves it; the debug file's text is kept.
struct meshed_layers {
    layered_fixture &f;
    compmesh m{nullptr, basisfun::tet4, true, true};
    std::string debug;

    explicit meshed_layers(layered_fixture &fixture) : f(fixture) {}

    // Settings other than the build's, when set.
    bool own_settings = false;
    layermesh::settings set;

    void build() {
        f.build_all();
        domain &w = f.w();
        m.attach_domain(&w);
        m.JOINTNODE.resize(w.joints.count, -1);
        m.JOINTNODE.fill(0);
        m.BLIST.Resize(w.edge_list.count, w.edge_list.count);
        for (int32_t e = 1; e <= w.edge_list.count; ++e)
            m.BLIST[e].resize(0, -1);
        debug = meshtest::debug_written([&] {
            if (own_settings)
                layermesh::newmesh3(*f.record, m, f.build, set);
            else
                layermesh::newmesh3(*f.record, m, f.build);
        });
    }

    double volume() const {
        double sum = 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            if (m.cell_live(c)) sum += coremesh3::cell_volume(m, c);
        return sum;
    }
    double least_volume() const {
        double least = 1e300;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            if (m.cell_live(c)) least = std::min(least, coremesh3::cell_volume(m, c));
        return least;
    }
    int32_t cells_in(int32_t region) const {
        int32_t n = 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            n += m.cell_live(c) && m.CELLREG[c] == region ? 1 : 0;
        return n;
    }
};

// A region of the layered domain bounded by three arcs about the centre, in every layer and
// on every surface (as layered_fixture::region makes polygons).
inline int32_t arc_region(layered_fixture &f, double cx, double cy, double r, int32_t kind) {
    domainspec &d = *f.record;
    // The region with its tables and an empty loop, as the fixture makes them; then the arcs.
    const int32_t n = f.region({}, kind);
    const int32_t loop = d.regions[n].loops[1];
    const dpoint centre{cx, cy};
    std::vector<int32_t> js;
    for (int32_t i = 0; i < 3; ++i)
        js.push_back(d.joints.get_joint2(cx + r * std::cos(2 * M_PI * i / 3 + 0.3),
                                         cy + r * std::sin(2 * M_PI * i / 3 + 0.3), d.bounds));
    for (size_t i = 0; i < js.size(); ++i) {
        const int32_t e = d.edge_list.make_arc_edge(d.joints, js[i], js[(i + 1) % js.size()], 0, 1,
                                                    centre, 0, 0, d.bounds, textlocator{});
        d.loops.add_edge(loop, e);
        d.edge_list[std::abs(e)].bloops.enlist(loop);
    }
    d.size_rows(f.surfaces(), d.edge_list.count);
    return n;
}

// Size-control expressions a test lends to its domain (constant sizes), freed with the list.
struct size_controls {
    treevector list;
    explicit size_controls(std::initializer_list<double> sizes) {
        for (double size : sizes)
            list.push(domaintest::number(size));
    }
    ~size_controls() { list.release(true); }
    size_controls(const size_controls &) = delete;
    size_controls &operator=(const size_controls &) = delete;
};

// A map (x + dx, y + dy, z + dz) as the reader builds periodic maps: a vector of three trees.
inline tree *shift_map(double dx, double dy, double dz) {
    using namespace domaintest;
    auto *map = new tree(treeops::vector, textlocator{});
    map->child(1) = plus(x_leaf(), number(dx));
    map->child(2) = plus(y_leaf(), number(dy));
    map->child(3) = plus(new tree(3), number(dz));
    map->arity = 3;
    return map;
}

// The extrusion made periodic (factor -1: antiperiodic) as the reader makes it: its record
// carries the bottom surface onto the top one, here by the shift of z between them.
inline void periodic_extrusion(layered_fixture &f, double shift, int32_t factor = 1) {
    domainspec &d = *f.record;
    d.periodic_extrusion = int8_t(factor);
    const int32_t n = d.periodic_records.one_more();
    periodrec &p = d.periodic_records[n];
    p.kind = periodkind::top_to_bottom;
    p.factor = factor;
    p.map = shift_map(0, 0, shift);
}

// The side of the plan from a to b declared periodic with the map (a vector of three trees,
// taken): its image is the side the map carries it onto.
inline void periodic_side(layered_fixture &f, dpoint a, dpoint b, tree *map) {
    domainspec &d = *f.record;
    const int32_t n = d.periodic_records.one_more();
    periodrec &p = d.periodic_records[n];
    p.kind = periodkind::edges;
    p.factor = 1;
    p.map = map;
    const int32_t ja = d.joints.get_joint2(a.x, a.y, d.bounds);
    const int32_t jb = d.joints.get_joint2(b.x, b.y, d.bounds);
    int32_t e = 0;
    for (int32_t i = 1; i <= d.edge_list.count && e == 0; ++i) {
        const edgerec &edge = d.edge_list[i];
        if ((edge.first == ja && edge.second == jb) || (edge.first == jb && edge.second == ja))
            e = i;
    }
    ASSERT_GT(e, 0) << "no side from (" << a.x << "," << a.y << ")";
    d.edge_list[e].periodic = n;
    p.to_edges.append(uint16_t(e));
}

// The same with the map (x + dx, y + dy, z + dz).
inline void periodic_side(layered_fixture &f, dpoint a, dpoint b, double dx, double dy,
                          double dz = 0) {
    periodic_side(f, a, b, shift_map(dx, dy, dz));
}

// The half turn (x, y, z) to (1 - x, 1 - y, z) about the middle of the unit square.
inline tree *half_turn() {
    using namespace domaintest;
    auto *map = new tree(treeops::vector, textlocator{});
    map->child(1) = minus(number(1), x_leaf());
    map->child(2) = minus(number(1), y_leaf());
    map->child(3) = new tree(3);
    map->arity = 3;
    return map;
}

// Whether the point lies on the face: the face's own function, zero on its surface, over the
// length of its gradient (the distance to the surface to first order) within the tolerance.
inline bool on_face(layered_fixture &f, int32_t id, const dpoint3 &p, evaluator &ev,
                    double tolerance) {
    const domain &w = f.w();
    if (!w.faces.has(id)) return false;
    const facerec &face = w.faces[id];
    if (!face.function || !face.gradient) return false;
    const double value = ev.value_at_point3(face.function, p);
    dpoint3 g;
    ev.vector_at_point3(g, face.gradient, p);
    const double slope = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
    return slope > 0 ? std::fabs(value) / slope <= tolerance : std::fabs(value) <= tolerance;
}

// The properties every assembled mesh holds, as one text of faults (empty when all hold):
// the mesh is consistent and the check of every kind finds nothing; every tetrahedron has a
// positive volume and they sum to the layer volume the assembly stored; every triangle is
// the side of at most two tetrahedra, one side only on the boundary, where it carries a
// boundary id; and every side with an id lies on the domain face the id names. Curved walls
// stand between their chords and their curves: there the volume and the place on the face
// hold within the given share of the volume and distance (0: exactly, to rounding).
inline std::string layer_faults(meshed_layers &t, double volume_share = 0, double distance = 0) {
    std::string faults = meshtest::mesh_faults(t.m);
    char line[200];
    int32_t lines = 0;
    auto fault = [&](const char *format, auto... args) {
        if (++lines > 12) return;
        snprintf(line, sizeof line, format, args...);
        faults += line;
        faults += '\n';
    };
    compmesh &m = t.m;
    if (m.NCELLS == 0) fault("%s", "no cells");
    const std::string checked = meshtest::check_written(m, m.basis, 127);
    if (checked.find("EEK") != std::string::npos) fault("%s", checked.substr(0, 150).c_str());
    if (!(t.least_volume() > 0)) fault("a cell of volume %g", t.least_volume());
    const double v = t.volume();
    const double share = volume_share > 0 ? volume_share : 1e-9;
    if (!(std::fabs(v - m.domain_measure) <= share * std::max(1.0, m.domain_measure)))
        fault("cells sum to %.12g, the layers to %.12g", v, m.domain_measure);
    const dpoint3 &range = t.f.w().bounds.RANGE;
    const double extent = range.x + range.y + range.z;
    const double tolerance = distance > 0 ? distance : 1e-7 * extent;
    std::map<std::array<int32_t, 3>, std::vector<std::pair<int32_t, int32_t>>> sides;
    static const int32_t others[5][3] = {{0, 0, 0}, {2, 3, 4}, {1, 3, 4}, {1, 2, 4}, {1, 2, 3}};
    evaluator ev;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            std::array<int32_t, 3> s = {m.NODIX(c, others[k][0]), m.NODIX(c, others[k][1]),
                                        m.NODIX(c, others[k][2])};
            std::sort(s.begin(), s.end());
            sides[s].push_back({c, k});
            const int32_t id = m.BDID(c, k);
            if (id == 0) continue;
            for (int32_t n : s)
                if (!on_face(t.f, id, m.POS[n], ev, tolerance)) {
                    fault("cell %d side %d: node %d is off face %d", c, k, n, id);
                    break;
                }
        }
    }
    for (const auto &[s, cells] : sides) {
        if (cells.size() > 2)
            fault("side %d-%d-%d has %d cells", s[0], s[1], s[2], int32_t(cells.size()));
        if (cells.size() == 1 && m.BDID(cells[0].first, cells[0].second) == 0)
            fault("open side %d-%d-%d without an id", s[0], s[1], s[2]);
    }
    return faults;
}

// The periodic pairing of the mesh, as one text of faults (empty when it holds): for every
// declared face (a face naming its periodic image) each boundary triangle on it has, through
// the nodes' images, a boundary triangle on the image face, each image node at the node's
// place carried over by the face's map; the two triangles' cells are linked across through
// negative neighbours; and the two faces have as many triangles. The extrusion's map carries
// the bottom onto the top, whose faces name the bottom ones: it is read backwards.
inline std::string periodic_faults(meshed_layers &t) {
    std::string faults;
    char line[240];
    int32_t lines = 0;
    auto fault = [&](const char *format, auto... args) {
        if (++lines > 12) return;
        snprintf(line, sizeof line, format, args...);
        faults += line;
        faults += '\n';
    };
    const compmesh &m = t.m;
    const domain &w = t.f.w();
    const dpoint3 &range = w.bounds.RANGE;
    const double tolerance = 1e-9 * (range.x + range.y + range.z);
    using side = std::array<int32_t, 3>;
    // The boundary triangles of each face: sorted corner triple to (cell, side).
    std::map<int32_t, std::map<side, std::pair<int32_t, int32_t>>> on;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t id = m.BDID(c, k);
            if (id <= 0) continue;
            side s = {m.NODIX(c, basisfun::tet_faces[k][1]), m.NODIX(c, basisfun::tet_faces[k][2]),
                      m.NODIX(c, basisfun::tet_faces[k][3])};
            std::sort(s.begin(), s.end());
            on[id][s] = {c, k};
        }
    }
    int32_t declared = 0;
    for (int32_t f = 1; f <= w.faces.nfaces; ++f) {
        if (!w.faces.has(f) || !w.faces[f].live || w.faces[f].pimage <= 0) continue;
        const facerec &face = w.faces[f];
        const int32_t g = face.pimage;
        if (face.periodic < 1 || face.periodic > w.periodic_records.count) {
            fault("face %d has no periodic record", f);
            continue;
        }
        ++declared;
        const periodrec &r = w.periodic_records[face.periodic];
        const drotation &map = r.kind == periodkind::top_to_bottom ? r.warp_from : r.warp_to;
        if (on[f].size() != on[g].size())
            fault("face %d has %d triangles, its image %d has %d", f, int32_t(on[f].size()), g,
                  int32_t(on[g].size()));
        if (on[f].empty()) fault("face %d has no triangle", f);
        for (const auto &[s, where] : on[f]) {
            side image{};
            bool placed = true;
            for (int32_t i = 0; i < 3; ++i) {
                image[i] = m.image_of(s[i]);
                dpoint3 moved;
                map.apply(moved, m.POS[s[i]]);
                if (image[i] <= 0 || m.image_of(image[i]) != s[i] ||
                    !(moved.distance(m.POS[image[i]]) <= tolerance)) {
                    fault("face %d node %d: image %d is not at its place", f, s[i], image[i]);
                    placed = false;
                    break;
                }
            }
            if (!placed) continue;
            std::sort(image.begin(), image.end());
            const auto there = on[g].find(image);
            if (there == on[g].end()) {
                fault("face %d triangle %d-%d-%d has none on face %d", f, s[0], s[1], s[2], g);
                continue;
            }
            if (m.NABOR(where.first, where.second) != -there->second.first ||
                m.NABOR(there->second.first, there->second.second) != -where.first)
                fault("cells %d and %d are not linked across faces %d and %d", where.first,
                      there->second.first, f, g);
        }
    }
    if (declared == 0) fault("%s", "no periodic face");
    return faults;
}

} // namespace layertest
