#pragma once
#include <cmath>
#include <vector>

#include "domain/records/domain.h"
#include "expr/trees/tree.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmeshfixture.h"
#include "mesh/model/coremesh3.h"

namespace meshtest {

// The box [0, X] x [0, Y] x [0, Z] as a 3D domain of slabs cut at planes x = c, one region per
// slab, meshed in unit grid cubes of six tetrahedra. Its faces: per slab its four sides on
// y = 0, y = Y, z = 0 and z = Z, then the ends x = 0 and x = X, then one face per cut between
// the two slabs (a jump face when asked). Every face is a surface face whose boundary item is
// its own number. Joints, edges and the faces of each are found from the positions, and so are
// the node kinds and the boundary ids of the cells' faces.
struct box_domain {
    struct plane {
        int32_t axis;  // 0 x, 1 y, 2 z
        double value;  // where the plane lies
        double x0, x1; // the face's extent in x
    };

    hand_domain p{3};
    compmesh m{nullptr, basisfun::tet4, true, true};
    std::vector<double> cuts; // 0, the cuts, X
    double size[3];
    std::vector<plane> planes; // face f is planes[f - 1]

    static double coord(const dpoint3 &q, int32_t axis) {
        return axis == 0 ? q.x : axis == 1 ? q.y : q.z;
    }

    // Sizes and cuts in whole grid cells.
    box_domain(int32_t nx, int32_t ny, int32_t nz, std::vector<int32_t> cut_at = {},
               bool jumps = false) {
        size[0] = nx;
        size[1] = ny;
        size[2] = nz;
        cuts.push_back(0);
        for (int32_t c : cut_at)
            cuts.push_back(c);
        cuts.push_back(nx);
        domain &d = p.d;
        int32_t slabs = int32_t(cuts.size()) - 1;
        for (int32_t s = 1; s <= slabs; ++s)
            d.regions.new_region(includereg, 0, 0);
        auto face = [&](int32_t axis, double value, double x0, double x1, int32_t left,
                        int32_t right) {
            int32_t f = d.faces.new_face(facekind::surface);
            d.faces[f].source = f;
            d.faces[f].regions[0] = left;
            d.faces[f].regions[1] = right;
            planes.push_back({axis, value, x0, x1});
            for (int32_t r : {left, right})
                if (r > 0) d.regions[r].faces.append(f);
            return f;
        };
        for (int32_t s = 1; s <= slabs; ++s) {
            double x0 = cuts[size_t(s) - 1], x1 = cuts[size_t(s)];
            face(1, 0, x0, x1, s, 0);
            face(1, ny, x0, x1, s, 0);
            face(2, 0, x0, x1, s, 0);
            face(2, nz, x0, x1, s, 0);
        }
        face(0, 0, 0, 0, 1, 0);
        face(0, nx, nx, nx, slabs, 0);
        for (int32_t s = 1; s < slabs; ++s) {
            double c = cuts[size_t(s)];
            int32_t f = face(0, c, c, c, s, s + 1);
            d.faces[f].jump = jumps ? 1 : 0;
        }
        // Joints at the corners of every slab; edges along the slabs' sides.
        for (double x : cuts)
            for (double y : {0.0, double(ny)})
                for (double z : {0.0, double(nz)})
                    p.joint(x, y, z);
        auto joint_at = [&](double x, double y, double z) {
            for (int32_t j = 1; j <= d.joints.count; ++j)
                if (d.joints[j].position.distance(dpoint3{x, y, z}) == 0) return j;
            return 0;
        };
        for (size_t i = 0; i + 1 < cuts.size(); ++i)
            for (double y : {0.0, double(ny)})
                for (double z : {0.0, double(nz)})
                    p.edge(joint_at(cuts[i], y, z), joint_at(cuts[i + 1], y, z), 0, 0);
        for (double x : cuts)
            for (double z : {0.0, double(nz)})
                p.edge(joint_at(x, 0, z), joint_at(x, ny, z), 0, 0);
        for (double x : cuts)
            for (double y : {0.0, double(ny)})
                p.edge(joint_at(x, y, 0), joint_at(x, y, nz), 0, 0);
        p.finish();
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            edgerec &edge = d.edge_list[e];
            edge.bases.append(e);
            for (int32_t f = 1; f <= d.faces.nfaces; ++f)
                if (on_face(f, d.joints[edge.first].position) &&
                    on_face(f, d.joints[edge.second].position))
                    edge.faces.append(f);
        }
        for (int32_t j = 1; j <= d.joints.count; ++j)
            for (int32_t f = 1; f <= d.faces.nfaces; ++f)
                if (on_face(f, d.joints[j].position)) d.joints[j].face_list.append(f);
        m.attach_domain(&d);
        build(nx, ny, nz);
        tag();
        m.find_bounds();
    }

    bool on_face(int32_t f, const dpoint3 &q) const {
        const plane &pl = planes[size_t(f) - 1];
        return coord(q, pl.axis) == pl.value && q.x >= pl.x0 && q.x <= pl.x1;
    }

    // The slab of a point inside the box.
    int32_t region_at(double x) const {
        for (size_t s = 1; s < cuts.size(); ++s)
            if (x < cuts[s]) return int32_t(s);
        return int32_t(cuts.size()) - 1;
    }

    void build(int32_t nx, int32_t ny, int32_t nz) {
        auto at = [&](int32_t i, int32_t j, int32_t k) {
            return (k * (ny + 1) + j) * (nx + 1) + i + 1;
        };
        for (int32_t k = 0; k <= nz; ++k)
            for (int32_t j = 0; j <= ny; ++j)
                for (int32_t i = 0; i <= nx; ++i)
                    m.new_node3(i, j, k, 0);
        const int32_t steps[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                     {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (int32_t k = 0; k < nz; ++k)
            for (int32_t j = 0; j < ny; ++j)
                for (int32_t i = 0; i < nx; ++i)
                    for (const auto &path : steps) {
                        int32_t q[3] = {i, j, k};
                        int32_t v[4];
                        v[0] = at(q[0], q[1], q[2]);
                        for (int32_t s = 0; s < 3; ++s) {
                            ++q[path[s]];
                            v[s + 1] = at(q[0], q[1], q[2]);
                        }
                        if (tet_volume(m.POS[v[0]], m.POS[v[1]], m.POS[v[2]], m.POS[v[3]]) < 0)
                            std::swap(v[1], v[2]);
                        int32_t c = m.new_tet(v[0], v[1], v[2], v[3], region_at(i + 0.5));
                        m.CELLMAT[c] = m.CELLREG[c];
                    }
        lvector scratch;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            coremesh3::nabor_cell(m, c, scratch);
    }

    // The face of a cell's face by its vertices' positions, 0 for none.
    int32_t face_of_points(const dpoint3 &a, const dpoint3 &b, const dpoint3 &c) const {
        for (int32_t f = 1; f <= p.d.faces.nfaces; ++f)
            if (on_face(f, a) && on_face(f, b) && on_face(f, c)) return f;
        return 0;
    }

    int32_t face_of_cell(int32_t cell, int32_t k) const {
        const int32_t *f = basisfun::tet_faces[k];
        return face_of_points(m.POS[m.NODIX(cell, f[1])], m.POS[m.NODIX(cell, f[2])],
                              m.POS[m.NODIX(cell, f[3])]);
    }

    void tag() {
        const domain &d = p.d;
        m.JOINTNODE.resize(d.joints.count, d.joints.count);
        m.JOINTNODE.fill(0);
        for (int32_t n = 1; n <= m.NODES; ++n) {
            const dpoint3 &q = m.POS[n];
            m.NODEKIND[n] = meshbits::interior;
            m.KINDEX[n] = m.CELLREG[m.NODECELLS[n][1]];
            for (int32_t j = 1; j <= d.joints.count; ++j)
                if (d.joints[j].position.distance(q) == 0) {
                    m.NODEKIND[n] = meshbits::joint;
                    m.KINDEX[n] = j;
                    m.JOINTNODE[j] = n;
                }
            if (m.NODEKIND[n] != meshbits::interior) continue;
            if (int32_t e = edge_at(d, q)) {
                m.NODEKIND[n] = meshbits::edge;
                m.KINDEX[n] = e;
                continue;
            }
            for (int32_t f = 1; f <= d.faces.nfaces; ++f)
                if (on_face(f, q)) {
                    m.NODEKIND[n] = meshbits::face;
                    m.KINDEX[n] = f;
                    break;
                }
        }
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k)
                m.BDID(c, k) = face_of_cell(c, k);
    }

    // Every live cell face without a neighbour, or between two regions, whose id is not the
    // face it lies on, one line each; empty when all agree.
    std::string id_faults() const {
        std::string faults;
        char line[120];
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            for (int32_t k = 1; k <= 4; ++k) {
                int32_t expected = face_of_cell(c, k);
                if (m.BDID(c, k) == expected) continue;
                snprintf(line, sizeof line, "cell %d face %d has id %d on face %d\n", c, k,
                         m.BDID(c, k), expected);
                faults += line;
            }
        }
        return faults;
    }
};

// ---- a curved face ----

inline tree *num(double v) {
    return compose(v).release();
}
inline tree *coordinate(int axis) {
    return new tree(axis);
}
inline tree *squared(int axis) {
    return compose(treeops::mulop, tree_ptr(coordinate(axis)), tree_ptr(coordinate(axis)))
        .release();
}

// A face whose surface is the unit sphere: F = x^2 + y^2 + z^2 - 1 with gradient 2 (x, y, z).
inline void make_sphere(facerec &face) {
    face.function =
        compose(treeops::subop,
                compose(treeops::addop,
                        compose(treeops::addop, tree_ptr(squared(1)), tree_ptr(squared(2))),
                        tree_ptr(squared(3))),
                tree_ptr(num(1)))
            .release();
    tree *gradient = new tree(0.0, 0.0, 0.0);
    for (int k = 0; k < 3; ++k) {
        trees::destroy_tree(gradient->children[k]);
        gradient->children[k] =
            compose(treeops::mulop, tree_ptr(num(2)), tree_ptr(coordinate(k + 1))).release();
    }
    gradient->value_class = Vector;
    face.gradient = gradient;
}

// One tetrahedron with its face (A, B, C) on the unit sphere face of a domain and its fourth
// vertex at the centre.
struct sphere_tet {
    hand_domain p{3};
    compmesh m{nullptr, basisfun::tet4, true, false};
    sphere_tet() {
        int32_t f = p.d.faces.new_face(facekind::surface);
        p.d.faces[f].regions[0] = 1;
        p.d.faces[f].curved = 1;
        make_sphere(p.d.faces[f]);
        m.attach_domain(&p.d);
        m.curvegrid = 1;
        m.new_node3(0, 1, 0, 1);
        m.new_node3(1, 0, 0, 1);
        m.new_node3(0, 0, 1, 1);
        m.new_node3(0, 0, 0, 1);
        for (int32_t n = 1; n <= 3; ++n) {
            m.NODEKIND[n] = meshbits::face;
            m.KINDEX[n] = f;
        }
        for (int32_t n = 1; n <= 4; ++n)
            m.SCALE[n] = 1;
        m.new_tet(1, 2, 3, 4, 1);
        m.BDID(1, 4) = f;
    }
};

} // namespace meshtest
