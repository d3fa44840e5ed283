#pragma once
#include <gtest/gtest.h>

#include <array>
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
    if (m.NCELLS == 0) fault("no cells");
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

} // namespace layertest
