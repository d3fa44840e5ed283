#pragma once
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"

namespace meshtest {

// A script position for the errors placed at a joint.
inline textfile *const script = reinterpret_cast<textfile *>(uintptr_t(0x1000));

// A domain of joints and straight edges made by hand, each edge with the regions on its left
// and right, as the domain construction leaves them.
struct hand_domain {
    domain d{nullptr};

    explicit hand_domain(uint8_t dimension = 2) { d.dimension = dimension; }
    int32_t joint(double x, double y, double z = 0) {
        int32_t j = d.joints.new_joint(x, y, z);
        check_bounds(d.bounds, x, y, z);
        d.joints[j].where = textlocator{script, 3, 10 + j};
        return j;
    }
    int32_t edge(int32_t a, int32_t b, int32_t left, int32_t right) {
        int32_t e = d.edge_list.new_edge(a, b);
        d.edge_list[e].left_region = left;
        d.edge_list[e].right_region = right;
        return e;
    }
    // The joints' edge lists, once the edges are made.
    void finish() { d.edge_list.joinings(d.joints); }
    // A record pairing the declared edges with their image edges under the forward map
    // (x, y, z) -> (x + dx, y + dy, z + dz), with the joints' and edges' links as the domain's
    // pairing sets them.
    int32_t translation(const std::vector<int32_t> &declared, const std::vector<int32_t> &images,
                        double dx, double dy, double dz = 0) {
        int32_t p = d.periodic_records.one_more();
        periodrec &r = d.periodic_records[p];
        r.warp_to.set_identity();
        r.warp_to.xrow[3] = dx;
        r.warp_to.yrow[3] = dy;
        r.warp_to.zrow[3] = dz;
        r.warp_from.invert(r.warp_to);
        for (size_t k = 0; k < declared.size(); ++k) {
            r.to_edges.append(uint16_t(declared[k]));
            r.from_edges.append(uint16_t(images[k]));
            edgerec &e = d.edge_list[declared[k]];
            edgerec &image = d.edge_list[images[k]];
            e.periodic = p;
            e.pimage = images[k];
            image.rimage = declared[k];
            for (int32_t end : {e.first, e.second}) {
                dpoint3 at;
                r.warp_to.apply(at, d.joints[end].position);
                for (int32_t j = 1; j <= d.joints.count; ++j)
                    if (d.joints[j].position.distance(at) < 1e-9) {
                        d.joints[end].periodic = p;
                        d.joints[end].pimage = j;
                        d.joints[j].rimage = end;
                    }
            }
        }
        return p;
    }
};

// The distance from a point to the segment a-b.
inline double segment_distance(const dpoint3 &p, const dpoint3 &a, const dpoint3 &b) {
    dpoint3 ab{b.x - a.x, b.y - a.y, b.z - a.z};
    double l2 = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
    double t = l2 > 0 ? ((p.x - a.x) * ab.x + (p.y - a.y) * ab.y + (p.z - a.z) * ab.z) / l2 : 0;
    t = std::fmax(0, std::fmin(1, t));
    dpoint3 q{a.x + t * ab.x, a.y + t * ab.y, a.z + t * ab.z};
    return p.distance(q);
}

// The first live edge of the domain on whose segment the point lies; 0 for none.
inline int32_t edge_at(const domain &d, const dpoint3 &p) {
    for (int32_t e = 1; e <= d.edge_list.count; ++e) {
        const edgerec &r = d.edge_list[e];
        if (r.is_live() &&
            segment_distance(p, d.joints[r.first].position, d.joints[r.second].position) < 1e-9)
            return e;
    }
    return 0;
}

// The [0, w] x [0, h] rectangle in nx by ny squares, each cut into two counter-clockwise
// triangles whose region the centre decides, with the neighbours found through the nodes.
inline void grid_tri3(coremesh &m, double w, double h, int32_t nx, int32_t ny,
                      const std::function<int32_t(double, double)> &region_at) {
    for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i)
            m.new_node2(w * i / nx, h * j / ny, 0);
    auto at = [nx](int32_t i, int32_t j) { return j * (nx + 1) + i + 1; };
    auto region = [&](int32_t a, int32_t b, int32_t c) {
        return region_at((m.POS[a].x + m.POS[b].x + m.POS[c].x) / 3,
                         (m.POS[a].y + m.POS[b].y + m.POS[c].y) / 3);
    };
    for (int32_t j = 0; j < ny; ++j)
        for (int32_t i = 0; i < nx; ++i) {
            int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            m.new_tri(a, b, c, region(a, b, c));
            m.new_tri(a, c, d, region(a, c, d));
        }
    for (int32_t node = 1; node <= m.NODES; ++node)
        coremesh2::naborize2(m, node);
}

// Node kinds from the domain's geometry: a node at a joint is that joint's node, one on an
// edge an edge node; every triangle side along an edge carries the edge's number.
inline void tag_plane(compmesh &m) {
    const domain &d = *m.owner_domain;
    m.JOINTNODE.resize(d.joints.count, d.joints.count);
    m.JOINTNODE.fill(0);
    for (int32_t n = 1; n <= m.NODES; ++n) {
        m.NODEKIND[n] = meshbits::interior;
        m.KINDEX[n] = 0;
        for (int32_t j = 1; j <= d.joints.count; ++j)
            if (d.joints[j].position.distance(m.POS[n]) < 1e-9) {
                m.NODEKIND[n] = meshbits::joint;
                m.KINDEX[n] = j;
                m.JOINTNODE[j] = n;
            }
        if (m.NODEKIND[n] == meshbits::joint) continue;
        if (int32_t e = edge_at(d, m.POS[n])) {
            m.NODEKIND[n] = meshbits::edge;
            m.KINDEX[n] = e;
        }
    }
    const int32_t(&rot)[4][10] = basisfun::tri_rotation;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k) {
            const dpoint3 &a = m.POS[m.NODIX(c, rot[k][2])], &b = m.POS[m.NODIX(c, rot[k][3])];
            m.BDID(c, k) = edge_at(d, dpoint3{(a.x + b.x) / 2, (a.y + b.y) / 2, 0});
        }
}

// The unit square as one region: joints 1 (0,0), 2 (1,0), 3 (1,1), 4 (0,1); edges 1 bottom,
// 2 right (upwards), 3 top, 4 left (downwards). The left edge is declared periodic with the
// right one as its image, so the two run opposite ways.
struct periodic_square {
    hand_domain p;
    compmesh m{nullptr, basisfun::tri3, true, true};
    int32_t record = 0;

    explicit periodic_square(int32_t n) {
        int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(1, 1), j4 = p.joint(0, 1);
        p.edge(j1, j2, 1, 0);
        p.edge(j2, j3, 1, 0);
        p.edge(j3, j4, 1, 0);
        p.edge(j4, j1, 1, 0);
        p.finish();
        record = p.translation({4}, {2}, 1, 0);
        m.attach_domain(&p.d);
        grid_tri3(m, 1, 1, n, n, [](double, double) { return 1; });
        tag_plane(m);
        for (int32_t k = 1; k <= m.NODES; ++k)
            m.SCALE[k] = 0.25 + m.POS[k].y;
        m.find_bounds();
    }
};

// The [0, 2] x [0, 1] rectangle in two regions, 1 left of x = 1 and 2 right of it, with the
// line x = 1 a jump edge (edge 7, from joint 2 at the bottom to joint 5 at the top, region 1
// on its left).
struct jump_rectangle {
    hand_domain p;
    compmesh m{nullptr, basisfun::tri3, true, true};

    explicit jump_rectangle(int32_t ny) {
        int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0), j3 = p.joint(2, 0);
        int32_t j4 = p.joint(2, 1), j5 = p.joint(1, 1), j6 = p.joint(0, 1);
        p.edge(j1, j2, 1, 0);
        p.edge(j2, j3, 2, 0);
        p.edge(j3, j4, 2, 0);
        p.edge(j4, j5, 2, 0);
        p.edge(j5, j6, 1, 0);
        p.edge(j6, j1, 1, 0);
        int32_t middle = p.edge(j2, j5, 1, 2);
        p.d.edge_list[middle].flags |= edgeflag::jump;
        p.finish();
        m.attach_domain(&p.d);
        grid_tri3(m, 2, 1, 2 * ny, ny, [](double x, double) { return x < 1 ? 1 : 2; });
        tag_plane(m);
        m.find_bounds();
    }
};

// The cube [0, n]^3 of tetrahedra with its 8 joints, 12 edges and 6 faces: face 1 + 2a + s
// lies on the plane where coordinate a (x, y, z) is 0 (s = 0) or n (s = 1). Node kinds and
// the boundary ids of the tetrahedra's faces follow from the positions.
struct cube_domain {
    hand_domain p{3};
    compmesh m{nullptr, basisfun::tet4, true, true};
    int32_t n;
    int32_t corner[2][2][2] = {};

    static double coord(const dpoint3 &q, int32_t axis) {
        return axis == 0 ? q.x : axis == 1 ? q.y : q.z;
    }
    int32_t face_of(int32_t axis, bool far) const { return 1 + 2 * axis + (far ? 1 : 0); }

    explicit cube_domain(int32_t size) : n(size) {
        for (int32_t z = 0; z < 2; ++z)
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t x = 0; x < 2; ++x)
                    corner[x][y][z] = p.joint(x * n, y * n, z * n);
        for (int32_t f = 1; f <= 6; ++f)
            p.d.faces.new_face(1);
        // Edges along each axis, at each pair of the other two coordinates.
        for (int32_t axis = 0; axis < 3; ++axis)
            for (int32_t u = 0; u < 2; ++u)
                for (int32_t v = 0; v < 2; ++v) {
                    int32_t at[3][2];
                    int32_t b = (axis + 1) % 3, c = (axis + 2) % 3;
                    for (int32_t end = 0; end < 2; ++end) {
                        at[axis][end] = end;
                        at[b][end] = u;
                        at[c][end] = v;
                    }
                    int32_t e = p.edge(corner[at[0][0]][at[1][0]][at[2][0]],
                                       corner[at[0][1]][at[1][1]][at[2][1]], 0, 0);
                    p.d.edge_list[e].faces.append(face_of(b, u == 1));
                    p.d.edge_list[e].faces.append(face_of(c, v == 1));
                }
        p.finish();
        for (int32_t x = 0; x < 2; ++x)
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t z = 0; z < 2; ++z) {
                    lvector &faces = p.d.joints[corner[x][y][z]].face_list;
                    faces.append(face_of(0, x == 1));
                    faces.append(face_of(1, y == 1));
                    faces.append(face_of(2, z == 1));
                }
        m.attach_domain(&p.d);
        build_tet4(m, n);
        tag();
        m.find_bounds();
    }

    void tag() {
        const domain &d = p.d;
        m.JOINTNODE.resize(d.joints.count, d.joints.count);
        for (int32_t k = 1; k <= m.NODES; ++k) {
            const dpoint3 &q = m.POS[k];
            int32_t on = 0, free_axis = -1, plane = 0;
            for (int32_t a = 0; a < 3; ++a) {
                double v = coord(q, a);
                if (v == 0 || v == n) {
                    on += 1;
                    plane = face_of(a, v == n);
                } else {
                    free_axis = a;
                }
            }
            m.NODEKIND[k] = meshbits::interior;
            m.KINDEX[k] = 0;
            if (on == 3) {
                for (int32_t j = 1; j <= d.joints.count; ++j)
                    if (d.joints[j].position.distance(q) == 0) {
                        m.NODEKIND[k] = meshbits::joint;
                        m.KINDEX[k] = j;
                        m.JOINTNODE[j] = k;
                    }
            } else if (on == 2) {
                m.NODEKIND[k] = meshbits::edge;
                m.KINDEX[k] = edge_at(d, q);
                (void)free_axis;
            } else if (on == 1) {
                m.NODEKIND[k] = meshbits::face;
                m.KINDEX[k] = plane;
            }
        }
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t f = 1; f <= 4; ++f) {
                m.BDID(c, f) = 0;
                for (int32_t a = 0; a < 3; ++a)
                    for (double v : {0.0, double(n)}) {
                        bool all = true;
                        for (int32_t s = 1; s <= 3; ++s)
                            all =
                                all && coord(m.POS[m.NODIX(c, basisfun::tet_faces[f][s])], a) == v;
                        if (all) m.BDID(c, f) = face_of(a, v == n);
                    }
            }
    }

    // Face 1 (x = 0) declared periodic with face 2 (x = n) as its image, with its edges and
    // joints.
    int32_t periodic_in_x() {
        int32_t r = p.d.periodic_records.one_more();
        periodrec &rec = p.d.periodic_records[r];
        rec.warp_to.set_identity();
        rec.warp_to.xrow[3] = n;
        rec.warp_from.invert(rec.warp_to);
        rec.to_faces.append(1);
        rec.from_faces.append(2);
        domain &d = p.d;
        d.faces[1].periodic = r;
        d.faces[1].pimage = 2;
        d.faces[2].rimage = 1;
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t z = 0; z < 2; ++z) {
                int32_t a = corner[0][y][z], b = corner[1][y][z];
                d.joints[a].periodic = r;
                d.joints[a].pimage = b;
                d.joints[b].rimage = a;
            }
        for (int32_t e = 1; e <= d.edge_list.count; ++e) {
            edgerec &s = d.edge_list[e];
            if (d.joints[s.first].position.x != 0 || d.joints[s.second].position.x != 0) continue;
            int32_t first = d.joints[s.first].pimage, second = d.joints[s.second].pimage;
            for (int32_t i = 1; i <= d.edge_list.count; ++i) {
                edgerec &t = d.edge_list[i];
                if (t.first == first && t.second == second) {
                    s.periodic = r;
                    s.pimage = i;
                    t.rimage = e;
                }
            }
        }
        return r;
    }
};

} // namespace meshtest
