#pragma once
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/compmesh3.h"
#include "mesh/model/compmeshfixture.h"
#include "mesh/model/domain3fixture.h"
#include "mesh/refinement/splitfixture.h"

namespace refinetest {

// A computational mesh of some basis with a periodic boundary (the unit square periodic in x,
// the cube [0, 2]^3 periodic in x) or a jump boundary (the rectangle [0, 2] x [0, 1] and the
// box [0, 2] x [0, 2] x [0, 2], each cut at x = 1), its image nodes paired and its cells linked
// across the boundary.
struct mesh_case {
    std::unique_ptr<meshtest::periodic_square> square;
    std::unique_ptr<meshtest::jump_rectangle> rectangle;
    std::unique_ptr<meshtest::cube_domain> cube;
    std::unique_ptr<meshtest::box_domain> box;
    compmesh *m = nullptr;
    double period = 0; // the image of a node at x lies at x + period (or x - period)
    double total = 0;  // the area or volume

    mesh_case(uint8_t selector, bool jump) {
        bool plane = basisfun::basis_dim[selector] == 2;
        if (plane && jump) {
            rectangle = std::make_unique<meshtest::jump_rectangle>(2);
            m = &rectangle->m;
            m->split_jumps();
            total = 2;
        } else if (plane) {
            square = std::make_unique<meshtest::periodic_square>(4);
            m = &square->m;
            m->map_periodics();
            period = 1;
            total = 1;
        } else if (jump) {
            box = std::make_unique<meshtest::box_domain>(2, 2, 2, std::vector<int32_t>{1}, true);
            m = &box->m;
            // The edges of a jump face are jump edges, as the domain marks them.
            domain &d = box->p.d;
            for (int32_t e = 1; e <= d.edge_list.count; ++e)
                for (int32_t f : d.edge_list[e].faces)
                    if (d.faces[f].jump) d.edge_list[e].flags |= edgeflag::jump;
            m->split_jumps();
            total = 8;
        } else {
            cube = std::make_unique<meshtest::cube_domain>(2);
            m = &cube->m;
            // The cube's faces border its one region, as a domain's faces do.
            for (int32_t f = 1; f <= 6; ++f)
                cube->p.d.faces[f].regions[0] = 1;
            cube->periodic_in_x();
            m->match_periodics();
            period = 2;
            total = 8;
        }
        m->surface = plane ? 0 : 1;
        if (selector == basisfun::tri6) add_sides(basisfun::tri6);
        if (selector == basisfun::tri9) add_sides(basisfun::tri9);
        if (selector == basisfun::tet10 || selector == basisfun::tet20) {
            compmesh3::midsides3(*m, selector);
            pair_images();
        }
        for (int32_t n = 1; n <= m->NODES; ++n)
            m->SCALE[n] = 0.25 + m->POS[n].y;
    }

    // Higher-order side nodes on every triangle, shared with the neighbour across each side.
    void add_sides(uint8_t selector) {
        m->set_basis(selector);
        std::vector<std::vector<int32_t>> chains;
        for (int32_t k = 1; k <= 3; ++k) {
            if (selector == basisfun::tri6) {
                const int32_t *s = basisfun::tri6_sides[k];
                chains.push_back({s[1], s[2], s[3]});
            } else {
                const int32_t *s = basisfun::tri9_sides[k];
                chains.push_back({s[1], s[2], s[3], s[4]});
            }
        }
        meshtest::add_side_nodes(*m, chains);
        pair_images();
    }

    bool images(const dpoint3 &a, const dpoint3 &b) const {
        return std::fabs(std::fabs(a.x - b.x) - period) < 1e-12 && std::fabs(a.y - b.y) < 1e-12 &&
               std::fabs(a.z - b.z) < 1e-12 && (period > 0 || a.x == 1);
    }

    // Every node on the boundary of the images and the node at its image's place pair up.
    void pair_images() {
        std::vector<int32_t> on;
        for (int32_t n = 1; n <= m->NODES; ++n) {
            double x = m->POS[n].x;
            if (period > 0 ? (x == 0 || x == period) : x == 1) on.push_back(n);
        }
        for (int32_t a : on)
            for (int32_t b : on)
                if (a != b && images(m->POS[a], m->POS[b])) m->IMAGE[a] = b;
    }

    // The faults of the images: a node whose image is not its partner at the image place, and
    // a link across the boundary between sides or faces whose nodes are not each other's
    // images. Empty when there is none.
    std::string image_faults() const {
        std::string faults;
        char line[160];
        for (int32_t n = 1; n <= m->NODES; ++n) {
            if (!m->node_live(n)) continue;
            int32_t p = m->image_of(n);
            if (p == 0) continue;
            if (m->image_of(p) != n || !m->node_live(p) || !images(m->POS[n], m->POS[p])) {
                snprintf(line, sizeof line, "node %d has image %d\n", n, p);
                faults += line;
            }
        }
        for (int32_t c = 1; c <= m->NCELLS; ++c) {
            if (!m->cell_live(c)) continue;
            for (int32_t k = 1; k <= m->dimension + 1; ++k) {
                int32_t d = m->NABOR(c, k);
                if (d >= 0) continue;
                int32_t j = m->nabor_index(-d, -c);
                std::vector<int32_t> mine = side_nodes(c, k), theirs = side_nodes(-d, j);
                for (int32_t &n : mine)
                    n = m->image_of(n);
                std::sort(mine.begin(), mine.end());
                std::sort(theirs.begin(), theirs.end());
                if (j == 0 || mine != theirs) {
                    snprintf(line, sizeof line, "cell %d side %d and cell %d are no images\n", c, k,
                             -d);
                    faults += line;
                }
            }
        }
        return faults;
    }

    std::vector<int32_t> side_nodes(int32_t c, int32_t k) const {
        std::vector<int32_t> nodes;
        for (int32_t p = 1; p <= m->nodes_per_cell; ++p) {
            bool on = m->dimension == 2 ? on_side(k, p)
                                        : coremesh3::node_on_face(*m, m->NODIX(c, p), k, c) ||
                                              (m->basis == basisfun::tet20 && p == 16 + k);
            if (on) nodes.push_back(m->NODIX(c, p));
        }
        return nodes;
    }

    // A triangle's node at position p lies on side k.
    bool on_side(int32_t k, int32_t p) const {
        const int32_t(&R)[4][10] = basisfun::tri_rotation;
        if (p == R[k][2] || p == R[k][3]) return true;
        if (m->basis == basisfun::tri6) return p == R[k][4];
        if (m->basis == basisfun::tri9) return p == R[k][4] || p == R[k][7];
        return false;
    }
};

// The value of the linear test field at a point.
inline double linear(const dpoint3 &p) {
    return 1 + 2 * p.x - 3 * p.y + 0.5 * p.z;
}

// The nodes whose ULIST value is not the linear field, one line each.
inline std::string field_faults(const compmesh &m, const dvector &u) {
    std::string faults;
    char line[120];
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        if (std::fabs(u[n] - linear(m.POS[n])) <= 1e-11) continue;
        snprintf(line, sizeof line, "node %d holds %.15g, not %.15g\n", n, u[n], linear(m.POS[n]));
        faults += line;
    }
    return faults;
}

// Cell measures by the vertex positions.
inline double total_measure(const coremesh &m) {
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) sum += std::fabs(splittest::measure(m, c));
    return sum;
}

} // namespace refinetest
