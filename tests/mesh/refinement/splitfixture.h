#pragma once
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "mesh/meshfixture.h"
#include "mesh/model/btrace.h"

namespace splittest {

// The signed area of a triangle cell's vertices in the plane, the length of a line cell, the
// signed volume of a tetrahedron.
inline double measure(const coremesh &m, int32_t c) {
    const dpoint3 &p = m.POS[m.NODIX(c, 1)], &q = m.POS[m.NODIX(c, 2)];
    if (m.dimension == 1) return std::fabs(q.x - p.x);
    const dpoint3 &r = m.POS[m.NODIX(c, 3)];
    if (m.dimension == 2) return ((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x)) / 2;
    return tet_volume(p, q, r, m.POS[m.NODIX(c, 4)]);
}

inline double total_measure(const coremesh &m) {
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) sum += measure(m, c);
    return sum;
}

// A mesh whose split hooks link the two sides of a periodic boundary, as the computational
// mesh does: a split side with a periodic neighbour starts the trace, and the periodic split
// links the four cells across the boundary after checking that the new cells' ends are
// images of each other (x differs by the period). It counts the hooks it is given.
struct periodic_mesh : meshtest::hooked_mesh, btrace_owner {
    using hooked_mesh::hooked_mesh;
    double period = 1;
    int32_t line_splits = 0, tri_splits = 0, periodic_splits = 0;
    std::vector<std::tuple<int32_t, int32_t, int32_t, int32_t>> split_cells; // a, d, a2, d2

    void line_split(int32_t, int32_t, locator &) override { ++line_splits; }
    void tri_split(int32_t a, const int32_t *row_a, int32_t d, const int32_t *, int32_t a2,
                   int32_t d2, locator &, locator &) override {
        ++tri_splits;
        split_cells.emplace_back(a, d, a2, d2);
        (void)d;
        if (NABOR(a, row_a[1]) < 0) trace.start(a, row_a[1], a2, row_a[1]);
    }
    void periodic_tri_split() override {
        ++periodic_splits;
        const int32_t(&R)[4][10] = basisfun::tri_rotation;
        int32_t A1 = trace.right_a[0], s1 = trace.right_a_side[0];
        int32_t B1 = trace.right_b[0], t1 = trace.right_b_side[0];
        int32_t A2 = trace.left_a[0], s2 = trace.left_a_side[0];
        int32_t B2 = trace.left_b[0], t2 = trace.left_b_side[0];
        if (trace.left_count != 1 || trace.right_count != 1) trace.mismatch();
        const dpoint3 &p = POS[NODIX(B1, R[s1][3])], &q = POS[NODIX(A2, R[s2][2])];
        if (std::fabs(std::fabs(p.x - q.x) - period) > 1e-12 || std::fabs(p.y - q.y) > 1e-12)
            trace.mismatch();
        NABOR(A2, s2) = -B1;
        NABOR(B2, t2) = -A1;
        NABOR(A1, s1) = -B2;
        NABOR(B1, t1) = -A2;
    }
};

// The unit square of build_tri3 made periodic in x: each side on x = 0 is linked, through
// negative entries, to the side on x = 1 at the same height, and neither keeps a boundary id.
inline void make_periodic(coremesh &m) {
    auto side_at = [&m](int32_t c, int32_t k, double x) {
        const int32_t(&R)[4][10] = basisfun::tri_rotation;
        const dpoint3 &p = m.POS[m.NODIX(c, R[k][2])], &q = m.POS[m.NODIX(c, R[k][3])];
        return m.NABOR(c, k) == 0 && p.x == x && q.x == x;
    };
    auto low_y = [&m](int32_t c, int32_t k) {
        const int32_t(&R)[4][10] = basisfun::tri_rotation;
        return std::min(m.POS[m.NODIX(c, R[k][2])].y, m.POS[m.NODIX(c, R[k][3])].y);
    };
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k) {
            if (!side_at(c, k, 0)) continue;
            for (int32_t d = 1; d <= m.NCELLS; ++d)
                for (int32_t j = 1; j <= 3; ++j)
                    if (side_at(d, j, 1) && low_y(d, j) == low_y(c, k)) {
                        m.NABOR(c, k) = -d;
                        m.NABOR(d, j) = -c;
                        m.BDID(c, k) = 0;
                        m.BDID(d, j) = 0;
                    }
        }
}

inline void build_tri9(coremesh &m, int32_t n) {
    meshtest::build_tri3(m, n);
    m.set_basis(basisfun::tri9);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t k = 1; k <= 3; ++k) {
        const int32_t *s = basisfun::tri9_sides[k];
        chains.push_back({s[1], s[2], s[3], s[4]});
    }
    meshtest::add_side_nodes(m, chains);
}

// The faults a split may leave that the consistency check does not see: a vertex of one cell
// lying inside a side of another (a hanging node), and a periodic link between two sides that
// are not images of each other under the period in x. Empty when there is none.
inline std::string split_faults(const coremesh &m, double period = 1) {
    const int32_t(&R)[4][10] = basisfun::tri_rotation;
    std::string faults;
    char line[160];
    std::vector<int32_t> corners;
    std::vector<char> seen(size_t(m.NODES) + 1, 0);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c))
            for (int32_t k = 1; k <= 3; ++k)
                if (!seen[size_t(m.NODIX(c, k))]++) corners.push_back(m.NODIX(c, k));
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            int32_t a = m.NODIX(c, R[k][2]), b = m.NODIX(c, R[k][3]);
            const dpoint3 &p = m.POS[a], &q = m.POS[b];
            double length2 = p.distance2(q);
            for (int32_t n : corners) {
                if (n == a || n == b) continue;
                const dpoint3 &x = m.POS[n];
                double t = ((x.x - p.x) * (q.x - p.x) + (x.y - p.y) * (q.y - p.y)) / length2;
                if (t <= 1e-9 || t >= 1 - 1e-9) continue;
                double cross = (x.x - p.x) * (q.y - p.y) - (x.y - p.y) * (q.x - p.x);
                if (cross * cross > 1e-20 * length2 * length2) continue;
                snprintf(line, sizeof line, "node %d lies inside side %d of cell %d\n", n, k, c);
                faults += line;
            }
            int32_t d = m.NABOR(c, k);
            if (d >= 0) continue;
            int32_t j = m.nabor_index(-d, -c);
            if (j == 0) continue; // the check reports it
            const dpoint3 &u = m.POS[m.NODIX(-d, R[j][2])], &v = m.POS[m.NODIX(-d, R[j][3])];
            bool images = std::fabs(std::fabs(p.x - v.x) - period) < 1e-12 &&
                          std::fabs(std::fabs(q.x - u.x) - period) < 1e-12 && p.y == v.y &&
                          q.y == u.y;
            if (!images) {
                snprintf(line, sizeof line, "cell %d side %d and cell %d side %d are no images\n",
                         c, k, -d, j);
                faults += line;
            }
        }
    }
    return faults;
}

} // namespace splittest
