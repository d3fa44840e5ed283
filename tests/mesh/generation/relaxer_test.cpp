#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "baselib/linalg/dmalgebra.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/basisfun.h"
#include "mesh/generation/relaxer.h"
#include "mesh/meshfixture.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh2.h"
#include "mesh/model/coremesh3.h"

namespace {

using meshtest::check_written;

// ---- meshes ---------------------------------------------------------------------------------

// The unit square in n x n squares, each cut along a diagonal chosen at random (or always the
// same one), with the outline's nodes on the boundary and every node of size 1/n.
void square_mesh(compmesh &m, int32_t n, std::mt19937 *random) {
    for (int32_t j = 0; j <= n; ++j)
        for (int32_t i = 0; i <= n; ++i) {
            int32_t node = m.new_node2(double(i) / n, double(j) / n, 1);
            if (i == 0 || j == 0 || i == n || j == n) m.NODEKIND[node] = meshbits::edge;
        }
    auto at = [n](int32_t i, int32_t j) { return j * (n + 1) + i + 1; };
    for (int32_t j = 0; j < n; ++j)
        for (int32_t i = 0; i < n; ++i) {
            bool other = random && (*random)() % 2;
            if (other) {
                m.new_tri(at(i, j), at(i + 1, j), at(i, j + 1), 1);
                m.new_tri(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1), 1);
            } else {
                m.new_tri(at(i, j), at(i + 1, j), at(i + 1, j + 1), 1);
                m.new_tri(at(i, j), at(i + 1, j + 1), at(i, j + 1), 1);
            }
        }
    for (int32_t node = 1; node <= m.NODES; ++node)
        coremesh2::naborize2(m, node);
    m.SCALE.resize(m.NODES, m.node_capacity);
    m.SCALE.fill(1.0 / n);
}

// The cube [0, n]^3 of unit cubes cut into tetrahedra, its surface nodes on the boundary.
void cube_mesh(compmesh &m, int32_t n) {
    meshtest::build_tet4(m, n);
    for (int32_t node = 1; node <= m.NODES; ++node) {
        const dpoint3 &p = m.POS[node];
        m.KINDEX[node] = 1;
        for (double c : {p.x, p.y, p.z})
            if (c == 0 || c == n) m.NODEKIND[node] = meshbits::face;
    }
    m.SCALE.resize(m.NODES, m.node_capacity);
    m.SCALE.fill(1.0);
}

double signed_measure(const compmesh &m, int32_t cell) {
    const dpoint3 &a = m.POS[m.NODIX(cell, 1)], &b = m.POS[m.NODIX(cell, 2)],
                  &c = m.POS[m.NODIX(cell, 3)];
    if (m.dimension == 2) return 0.5 * ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
    return tet_volume(a, b, c, m.POS[m.NODIX(cell, 4)]);
}

// The shape quality of a cell: 1 for the equilateral triangle or the regular tetrahedron,
// falling to 0 as it flattens, negative when inverted.
double quality(const compmesh &m, int32_t cell) {
    const int32_t corners = m.dimension + 1;
    double squares = 0;
    int32_t edges = 0;
    for (int32_t i = 1; i <= corners; ++i)
        for (int32_t j = i + 1; j <= corners; ++j) {
            squares += m.POS[m.NODIX(cell, i)].distance2(m.POS[m.NODIX(cell, j)]);
            ++edges;
        }
    const double mean = squares / edges;
    if (m.dimension == 2) return signed_measure(m, cell) / (std::sqrt(3.0) / 4 * mean);
    return signed_measure(m, cell) / (std::pow(mean, 1.5) / (6 * std::sqrt(2.0)));
}

double worst_quality(const compmesh &m) {
    double q = 1e300;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) q = std::min(q, quality(m, c));
    return q;
}

// Moves every interior node by up to the fraction of the spacing h along each axis (in 2D
// only x and y), keeping every cell positive.
void perturb(compmesh &m, double h, double fraction, std::mt19937 &random) {
    std::uniform_real_distribution<double> shift(-fraction * h, fraction * h);
    for (int32_t node = 1; node <= m.NODES; ++node) {
        if (m.NODEKIND[node] != meshbits::interior) continue;
        dpoint3 &p = m.POS[node];
        const dpoint3 old = p;
        for (int32_t tries = 0; tries < 20; ++tries) {
            p = old;
            p.x += shift(random);
            p.y += shift(random);
            if (m.dimension == 3) p.z += shift(random);
            bool positive = true;
            for (int32_t c : m.NODECELLS[node])
                positive = positive && signed_measure(m, c) > 0;
            if (positive) break;
            p = old;
        }
    }
}

// ---- the ring energy, straight from its definition ------------------------------------------

// Sum over the node's cells of exp(-alpha t) + c t^2, t the node's height over the side (face)
// opposite it in units of the cell size: the mean of the node's and the side's sizes in 2D,
// the geometric mean of the node's size and the face's mean size in 3D, each capped by the
// spread of the ring's other nodes about that side.
double ring_energy(const compmesh &m, int32_t node, const dvector &sizes, const dpoint3 &at,
                   const relaxer &r) {
    struct side {
        std::vector<int32_t> nodes;
        dpoint3 normal;
        double offset, size;
    };
    std::vector<side> sides;
    std::vector<int32_t> ring;
    const int32_t corners = m.dimension + 1;
    for (int32_t cell : m.NODECELLS[node]) {
        int32_t v = m.node_index(cell, node);
        side s;
        if (m.dimension == 2) {
            s.nodes = {m.NODIX(cell, v % 3 + 1), m.NODIX(cell, (v + 1) % 3 + 1)};
            const dpoint3 &u = m.POS[s.nodes[0]], &w = m.POS[s.nodes[1]];
            const double l = std::hypot(w.x - u.x, w.y - u.y);
            s.normal = dpoint3{-(w.y - u.y) / l, (w.x - u.x) / l, 0};
            s.size = (sizes[node] + sizes[s.nodes[0]] + sizes[s.nodes[1]]) / 3;
        } else {
            const int32_t *f = basisfun::tet_faces[v];
            s.nodes = {m.NODIX(cell, f[1]), m.NODIX(cell, f[2]), m.NODIX(cell, f[3])};
            const dpoint3 &a = m.POS[s.nodes[0]], &b = m.POS[s.nodes[1]], &c = m.POS[s.nodes[2]];
            dpoint3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            dpoint3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                      e1.x * e2.y - e1.y * e2.x};
            n.normalize();
            s.normal = n;
            s.size = std::sqrt(sizes[node] *
                               (sizes[s.nodes[0]] + sizes[s.nodes[1]] + sizes[s.nodes[2]]) / 3);
        }
        const dpoint3 &p0 = m.POS[s.nodes[0]];
        s.offset = s.normal.x * p0.x + s.normal.y * p0.y + s.normal.z * p0.z;
        for (int32_t k : s.nodes)
            if (std::find(ring.begin(), ring.end(), k) == ring.end()) ring.push_back(k);
        sides.push_back(s);
    }
    double energy = 0;
    for (side &s : sides) {
        double squares = 0;
        int32_t count = 0;
        for (int32_t k : ring) {
            if (std::find(s.nodes.begin(), s.nodes.end(), k) != s.nodes.end()) continue;
            const dpoint3 &p = m.POS[k];
            const double h = s.normal.x * p.x + s.normal.y * p.y + s.normal.z * p.z - s.offset;
            squares += h * h;
            ++count;
        }
        if (count > 0)
            s.size = std::min(s.size, std::sqrt(squares / count / (corners == 3 ? 2 : 1)));
        const double t =
            (s.normal.x * at.x + s.normal.y * at.y + s.normal.z * at.z - s.offset) / s.size;
        energy += std::exp(-r.alpha * t) + r.spring * t * t;
    }
    return energy;
}

// ---- tests ----------------------------------------------------------------------------------

TEST(Relaxer, BarrierShape) {
    int32_t steps = 0;
    EXPECT_NEAR(3.253081, relaxer::barrier_rate(4.0, &steps), 5e-7);
    EXPECT_EQ(6, steps);
    uint64_t before = current_context()->bytes_in_use;
    {
        relaxer r(4.0);
        EXPECT_EQ(4.0, r.ratio);
        EXPECT_NEAR(0.06287381, r.spring, 5e-9);
        EXPECT_EQ(0, r.iterations);
        EXPECT_EQ(100, r.cellmat_capacity);
        // The barrier's minimum sits at height 1: phi'(1) = -alpha exp(-alpha) + 2c = 0.
        EXPECT_NEAR(0, -r.alpha * std::exp(-r.alpha) + 2 * r.spring, 1e-15);
        // The fixed point: 1/r = 2 alpha exp(-alpha) - exp(-2 alpha), to the last step's size.
        EXPECT_NEAR(0.25, 2 * r.alpha * std::exp(-r.alpha) - std::exp(-2 * r.alpha), 1e-4);
        EXPECT_LT(before, current_context()->bytes_in_use);
    }
    EXPECT_EQ(before, current_context()->bytes_in_use);
}

// A node at the centre of a regular hexagon of equal sizes stays; moved off, it comes back.
TEST(Relaxer, RegularRing2D) {
    for (dpoint start : {dpoint{0, 0}, dpoint{0.2, -0.15}, dpoint{-0.35, 0.3}}) {
        compmesh m(nullptr, basisfun::tri3);
        m.new_node2(start.x, start.y, 1);
        for (int32_t k = 0; k < 6; ++k) {
            int32_t n = m.new_node2(std::cos(k * M_PI / 3), std::sin(k * M_PI / 3), 1);
            m.NODEKIND[n] = meshbits::joint;
        }
        for (int32_t k = 0; k < 6; ++k)
            m.new_tri(1, 2 + k, 2 + (k + 1) % 6, 1);
        dvector sizes;
        sizes.resize(m.NODES, m.NODES);
        sizes.fill(1);
        relax_result done = relaxer::relax2(m, 0.01, 0, sizes);
        EXPECT_NEAR(0, m.POS[1].x, start.x == 0 ? 1e-15 : 0.01) << start.x;
        EXPECT_NEAR(0, m.POS[1].y, start.x == 0 ? 1e-15 : 0.01) << start.x;
        if (start.x == 0) {
            EXPECT_EQ(1, done.passes);
        }
    }
}

// The inner node of a 2 x 2 x 2 cube sits at the centre of a point-symmetric ring.
// A ring far longer than usual lists each of its nodes once, in the order the cells name
// them, and the node still finds the middle of its regular ring.
TEST(Relaxer, LongRingsListEachNodeOnce) {
    const int32_t rim = 700;
    compmesh m(nullptr, basisfun::tri3);
    m.new_node2(0.02, -0.01, 1);
    for (int32_t k = 0; k < rim; ++k) {
        const int32_t n =
            m.new_node2(std::cos(2 * M_PI * k / rim), std::sin(2 * M_PI * k / rim), 1);
        m.NODEKIND[n] = meshbits::joint;
    }
    for (int32_t k = 0; k < rim; ++k)
        m.new_tri(1, 2 + k, 2 + (k + 1) % rim, 1);
    dvector sizes;
    sizes.resize(m.NODES, m.NODES);
    sizes.fill(0.01);
    relaxer r(4.0);
    r.mesh = &m;
    for (int32_t round = 0; round < 3; ++round) {
        r.meshmin2(1, sizes);
        ASSERT_EQ(rim, r.ring.length());
        for (int32_t k = 0; k < rim; ++k)
            EXPECT_EQ(2 + k, r.ring[k + 1]) << k;
    }
    EXPECT_NEAR(0, m.POS[1].x, 1e-4);
    EXPECT_NEAR(0, m.POS[1].y, 1e-4);
}

TEST(Relaxer, RegularRing3D) {
    for (dpoint3 start : {dpoint3{1, 1, 1}, dpoint3{1.2, 0.9, 1.15}}) {
        compmesh m(nullptr, basisfun::tet4, true);
        cube_mesh(m, 2);
        int32_t centre = 0;
        for (int32_t n = 1; n <= m.NODES; ++n)
            if (m.NODEKIND[n] == meshbits::interior) centre = n;
        ASSERT_NE(0, centre);
        m.POS[centre] = start;
        relaxer::relax3(m, 0.001, 0);
        EXPECT_NEAR(1, m.POS[centre].x, start.x == 1 ? 1e-14 : 1e-3);
        EXPECT_NEAR(1, m.POS[centre].y, start.x == 1 ? 1e-14 : 1e-3);
        EXPECT_NEAR(1, m.POS[centre].z, start.x == 1 ? 1e-14 : 1e-3);
    }
}

// Only live interior nodes of the region move; in 2D z never changes.
TEST(Relaxer, WhichNodesMove) {
    std::mt19937 random(11);
    compmesh m(nullptr, basisfun::tri3, true);
    const int32_t n = 6;
    square_mesh(m, n, nullptr);
    perturb(m, 1.0 / n, 0.2, random);
    std::vector<int32_t> kept;
    int32_t seen = 0;
    for (int32_t node = 1; node <= m.NODES; ++node) {
        m.POS[node].z = 0.375;
        if (m.NODEKIND[node] != meshbits::interior) {
            kept.push_back(node);
            continue;
        }
        // Interior nodes take turns: joint, edge and face kinds, a dead node, another region.
        switch (seen++ % 7) {
        case 0:
            m.NODEKIND[node] = meshbits::joint;
            break;
        case 1:
            m.NODEKIND[node] = meshbits::edge;
            break;
        case 2:
            m.NODEKIND[node] = meshbits::face;
            break;
        case 3:
            m.NODEFLAGS[node] = 0;
            break;
        case 4:
            m.KINDEX[node] = 2;
            break;
        default:
            continue;
        }
        kept.push_back(node);
    }
    std::vector<dpoint3> before(m.POS.begin(), m.POS.end());
    relaxer::relax2(m, 0.01, 1, m.SCALE);
    int32_t moved = 0;
    for (int32_t node = 1; node <= m.NODES; ++node) {
        const dpoint3 &p = m.POS[node], &q = before[size_t(node) - 1];
        EXPECT_EQ(0.375, p.z);
        bool same = p.x == q.x && p.y == q.y;
        if (std::find(kept.begin(), kept.end(), node) != kept.end())
            EXPECT_TRUE(same) << node;
        else
            moved += !same;
    }
    EXPECT_GT(moved, 0);
    // Region 0 takes every region.
    m.NODEFLAGS.fill(meshbits::live);
    for (int32_t node = 1; node <= m.NODES; ++node)
        if (m.KINDEX[node] == 2) before[size_t(node) - 1] = m.POS[node];
    relaxer::relax2(m, 0.01, 0, m.SCALE);
    int32_t other_moved = 0;
    for (int32_t node = 1; node <= m.NODES; ++node)
        if (m.KINDEX[node] == 2 && m.NODEKIND[node] == meshbits::interior)
            other_moved += m.POS[node].x != before[size_t(node) - 1].x;
    EXPECT_GT(other_moved, 0);
}

TEST(Relaxer, PassCounts) {
    compmesh m(nullptr, basisfun::tri3, true);
    square_mesh(m, 4, nullptr);
    std::mt19937 random(3);
    perturb(m, 0.25, 0.2, random);
    // No node to move: one pass, measure 0.
    compmesh fixed(nullptr, basisfun::tri3, true);
    square_mesh(fixed, 1, nullptr);
    relax_result none = relaxer::relax2(fixed, 0.01, 0, fixed.SCALE);
    EXPECT_EQ(1, none.passes);
    EXPECT_EQ(0, none.measure);
    // A tolerance no pass can meet stops after the 20th.
    relax_result all = relaxer::relax2(m, -1, 0, m.SCALE);
    EXPECT_EQ(relaxer::pass_limit, all.passes);
    compmesh cube(nullptr, basisfun::tet4, true);
    cube_mesh(cube, 2);
    EXPECT_EQ(relaxer::pass_limit, relaxer::relax3(cube, -1, 0).passes);
    compmesh tiny(nullptr, basisfun::tet4, true);
    cube_mesh(tiny, 1);
    EXPECT_EQ(1, relaxer::relax3(tiny, 0.01, 0).passes);
}

// On random valid meshes each minimisation leaves its node's ring energy no higher than it
// found it.
TEST(Relaxer, EachMoveLowersTheRingEnergy) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> spread(0.6, 1.6);
    for (int32_t round = 0; round < 4; ++round) {
        compmesh flat(nullptr, basisfun::tri3, true);
        const int32_t n = 5 + round;
        square_mesh(flat, n, &random);
        perturb(flat, 1.0 / n, 0.3, random);
        compmesh solid(nullptr, basisfun::tet4, true);
        cube_mesh(solid, 3);
        perturb(solid, 1, 0.2, random);
        for (compmesh *m : {&flat, &solid}) {
            dvector sizes;
            sizes.resize(m->NODES, m->NODES);
            for (int32_t i = 1; i <= m->NODES; ++i)
                sizes[i] = spread(random) * (m->dimension == 2 ? 1.0 / n : 1.0);
            relaxer r(4.0);
            r.mesh = m;
            for (int32_t pass = 0; pass < 3; ++pass)
                for (int32_t node = 1; node <= m->NODES; ++node) {
                    if (m->NODEKIND[node] != meshbits::interior) continue;
                    const dpoint3 old = m->POS[node];
                    const double before = ring_energy(*m, node, sizes, old, r);
                    if (m->dimension == 2)
                        r.meshmin2(node, sizes);
                    else
                        r.meshmin3(node, sizes);
                    const double after = ring_energy(*m, node, sizes, m->POS[node], r);
                    EXPECT_LE(after, before * (1 + 1e-12)) << m->dimension << " node " << node;
                    EXPECT_LE(r.iterations, relaxer::newton_limit);
                }
        }
    }
}

// A relaxed perturbed mesh keeps every cell positive, is at least as well shaped as before
// and passes the mesh check.
TEST(Relaxer, RelaxedMeshesStayValid) {
    std::mt19937 random(5);
    for (int32_t round = 0; round < 3; ++round) {
        compmesh flat(nullptr, basisfun::tri3, true);
        const int32_t n = 8;
        square_mesh(flat, n, round == 0 ? nullptr : &random);
        perturb(flat, 1.0 / n, 0.3, random);
        compmesh solid(nullptr, basisfun::tet4, true);
        cube_mesh(solid, 4);
        perturb(solid, 1, 0.25, random);
        for (compmesh *m : {&flat, &solid}) {
            const double worst = worst_quality(*m);
            ASSERT_GT(worst, 0);
            relax_result done = m->dimension == 2 ? relaxer::relax2(*m, 0.01, 0, m->SCALE)
                                                  : relaxer::relax3(*m, 0.01, 0);
            EXPECT_LE(done.measure, 0.01);
            for (int32_t c = 1; c <= m->NCELLS; ++c)
                EXPECT_GT(signed_measure(*m, c), 0) << c;
            EXPECT_GE(worst_quality(*m), worst) << m->dimension;
            const uint8_t basis = m->dimension == 2 ? basisfun::tri3 : basisfun::tet4;
            EXPECT_EQ("", check_written(*m, basis,
                                        meshcheck::inverted | meshcheck::shared_nodes |
                                            meshcheck::list_nabors));
        }
    }
}

// Smoothing about given nodes: on a relaxed cube, a few moved nodes as seeds are smoothed
// back to the quality of a whole relaxation while nodes far from them stay exactly where they
// were; without seeds every node is taken; an empty seed list, a boundary node or a node of
// another region as the only seed moves nothing.
TEST(Relaxer, SmoothingAboutSeedsStaysNearThem) {
    compmesh m(nullptr, basisfun::tet4, true);
    cube_mesh(m, 6);
    relaxer::relax3(m, 1e-6, 0);
    const std::vector<dpoint3> relaxed(m.POS.begin(), m.POS.end());
    const double settled = worst_quality(m);
    // Two interior nodes far apart, pushed a third of their size.
    auto near = [&](double x, double y, double z) {
        int32_t best = 0;
        for (int32_t n = 1; n <= m.NODES; ++n)
            if (best == 0 || m.POS[n].distance2({x, y, z}) < m.POS[best].distance2({x, y, z}))
                best = n;
        return best;
    };
    const int32_t a = near(2, 2, 2), b = near(4, 4, 4);
    ASSERT_EQ(meshbits::interior, m.NODEKIND[a]);
    ASSERT_EQ(meshbits::interior, m.NODEKIND[b]);
    m.POS[a].x += 0.3;
    m.POS[b].y -= 0.3;
    ASSERT_LT(worst_quality(m), settled);
    lvector seeds;
    seeds.append(a);
    seeds.append(b);
    const relax_result done = relaxer::relax3_near(m, 0.01, 0, &seeds);
    EXPECT_LE(done.measure, 0.01);
    EXPECT_GE(done.passes, 1);
    EXPECT_GT(worst_quality(m), 0.99 * settled);
    int32_t moved = 0;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (m.POS[n].distance2(relaxed[size_t(n - 1)]) == 0) continue;
        ++moved;
        // Whatever moved is within a few cells of a seed.
        EXPECT_LT(std::min(m.POS[n].distance(m.POS[a]), m.POS[n].distance(m.POS[b])), 3.5) << n;
    }
    EXPECT_GE(moved, 2);
    EXPECT_LT(moved, 125 / 2); // of the 125 interior nodes

    struct quiet_case {
        const char *name;
        std::vector<int32_t> seeds;
    };
    const int32_t corner = near(0, 0, 0);
    for (const quiet_case &c : {quiet_case{"no seeds", {}}, quiet_case{"a boundary node", {corner}},
                                quiet_case{"a node beyond the mesh", {m.NODES + 5}}}) {
        SCOPED_TRACE(c.name);
        const std::vector<dpoint3> before(m.POS.begin(), m.POS.end());
        lvector list;
        for (int32_t n : c.seeds)
            list.append(n);
        const relax_result r = relaxer::relax3_near(m, 0.01, 0, &list);
        EXPECT_EQ(0, r.passes);
        for (int32_t n = 1; n <= m.NODES; ++n)
            ASSERT_EQ(0, m.POS[n].distance2(before[size_t(n - 1)])) << n;
    }
    // Another region's node is not this region's to move.
    m.POS[a].x += 0.3;
    lvector other;
    other.append(a);
    EXPECT_EQ(0, relaxer::relax3_near(m, 0.01, 2, &other).passes);

    // Without seeds the smoothing starts from every node, as the whole relaxation does.
    std::mt19937 random(11);
    compmesh shaken(nullptr, basisfun::tet4, true);
    cube_mesh(shaken, 4);
    perturb(shaken, 1, 0.25, random);
    const double worst = worst_quality(shaken);
    const relax_result all = relaxer::relax3_near(shaken, 0.01, 0, nullptr);
    EXPECT_LE(all.measure, 0.01);
    EXPECT_GT(worst_quality(shaken), worst);
    for (int32_t c = 1; c <= shaken.NCELLS; ++c)
        EXPECT_GT(signed_measure(shaken, c), 0) << c;
}

// The relaxation passes hold each node's ring from its first visit: they move every node bit
// for bit as passes of meshmin3, which gathers the ring from the cells at every call, do. The
// sizes vary from node to node and a region is picked, so that every place a ring's data are
// read from shows.
TEST(Relaxer, HeldRingsMoveNodesAsGatheredOnes) {
    std::mt19937 random(13);
    std::uniform_real_distribution<double> spread(0.6, 1.6);
    compmesh held(nullptr, basisfun::tet4, true);
    cube_mesh(held, 5);
    perturb(held, 1, 0.25, random);
    for (int32_t n = 1; n <= held.NODES; ++n) {
        held.SCALE[n] = spread(random);
        if (held.POS[n].x > 2.5) held.KINDEX[n] = 2;
    }
    compmesh gathered(nullptr, basisfun::tet4, true);
    cube_mesh(gathered, 5);
    for (int32_t n = 1; n <= held.NODES; ++n) {
        gathered.POS[n] = held.POS[n];
        gathered.SCALE[n] = held.SCALE[n];
        gathered.KINDEX[n] = held.KINDEX[n];
    }
    const relax_result done = relaxer::relax3(held, 1e-4, 1);
    ASSERT_GT(done.passes, 2);
    relaxer r(4.0);
    r.mesh = &gathered;
    for (int32_t pass = 1; pass <= done.passes; ++pass)
        for (int32_t n = 1; n <= gathered.NODES; ++n)
            if (gathered.NODEKIND[n] == meshbits::interior && gathered.KINDEX[n] == 1)
                r.meshmin3(n, gathered.SCALE);
    int32_t moved = 0;
    for (int32_t n = 1; n <= held.NODES; ++n) {
        ASSERT_EQ(gathered.POS[n].x, held.POS[n].x) << n;
        ASSERT_EQ(gathered.POS[n].y, held.POS[n].y) << n;
        ASSERT_EQ(gathered.POS[n].z, held.POS[n].z) << n;
        moved += held.KINDEX[n] == 1 && held.NODEKIND[n] == meshbits::interior;
    }
    EXPECT_GT(moved, 20);
}

// The 3D move written out plainly, one face at a time: the faces' planes, sizes and caps as
// the relaxer defines them (the ring's squared heights over a face summed over its even and
// its odd places apart, then added, the face's own vertices taken out), and Newton's steps
// from the node's position.
dpoint3 plain_move3(const compmesh &m, int32_t node, const dvector &sizes, const relaxer &r) {
    struct face {
        int32_t v[3];
        dpoint3 n;
        double d0, size;
    };
    std::vector<face> faces;
    std::vector<int32_t> ring;
    double size_sum = 0;
    for (int32_t cell : m.NODECELLS[node]) {
        const int32_t *f = basisfun::tet_faces[m.node_index(cell, node)];
        face s;
        for (int32_t j = 0; j < 3; ++j) {
            s.v[j] = m.NODIX(cell, f[j + 1]);
            if (std::find(ring.begin(), ring.end(), s.v[j]) == ring.end()) ring.push_back(s.v[j]);
        }
        const dpoint3 &a = m.POS[s.v[0]], &b = m.POS[s.v[1]], &c = m.POS[s.v[2]];
        const dpoint3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
        dpoint3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
        const double length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        if (length != 0) n = dpoint3{n.x / length, n.y / length, n.z / length};
        s.n = n;
        s.d0 = n.x * a.x + n.y * a.y + n.z * a.z;
        s.size = std::sqrt(sizes[node] * (sizes[s.v[0]] + sizes[s.v[1]] + sizes[s.v[2]]) / 3);
        size_sum += s.size;
        faces.push_back(s);
    }
    const double tau = 0.001 * (size_sum / double(faces.size()));
    auto height = [](const face &s, const dpoint3 &p) {
        return s.n.x * p.x + s.n.y * p.y + s.n.z * p.z - s.d0;
    };
    for (face &s : faces) {
        const int32_t own = 1 + (s.v[1] != s.v[0]) + (s.v[2] != s.v[0] && s.v[2] != s.v[1]);
        const int32_t count = int32_t(ring.size()) - own;
        if (count <= 0) continue;
        double sums[2] = {0, 0}, on_face = 0;
        for (size_t i = 0; i < ring.size(); ++i) {
            const double h = height(s, m.POS[ring[i]]);
            sums[i % 2] += h * h;
        }
        for (int32_t j = 0; j < 3; ++j)
            if (std::find(s.v, s.v + j, s.v[j]) == s.v + j) {
                const double h = height(s, m.POS[s.v[j]]);
                on_face += h * h;
            }
        s.size = std::fmin(s.size, std::sqrt(std::fmax(0.0, sums[0] + sums[1] - on_face) / count));
    }
    const dpoint3 p0 = m.POS[node];
    dpoint3 p = p0;
    const double a2 = r.alpha * r.alpha, c2 = 2 * r.spring;
    for (int32_t step = 1;; ++step) {
        double h[6] = {0, 0, 0, 0, 0, 0}, g[3] = {0, 0, 0};
        for (const face &s : faces) {
            const double inverse = 1 / s.size, t = height(s, p) * inverse;
            const double e = std::exp(-r.alpha * t);
            const double curvature = (a2 * e + c2) * (inverse * inverse);
            const double slope = (-r.alpha * e + c2 * t) * inverse;
            const double x = s.n.x, y = s.n.y, z = s.n.z;
            h[0] += curvature * (x * x);
            h[1] += curvature * (x * y);
            h[2] += curvature * (x * z);
            h[3] += curvature * (y * y);
            h[4] += curvature * (y * z);
            h[5] += curvature * (z * z);
            g[0] -= slope * x;
            g[1] -= slope * y;
            g[2] -= slope * z;
        }
        double sx, sy, sz;
        if (!solve3x3(sx, sy, sz, h[0], h[1], h[2], h[1], h[3], h[4], h[2], h[4], h[5], g[0], g[1],
                      g[2]) ||
            !std::isfinite(sx) || !std::isfinite(sy) || !std::isfinite(sz))
            return p0;
        p = dpoint3{p.x + sx, p.y + sy, p.z + sz};
        if (sx * sx + sy * sy + sz * sz <= tau * tau || step >= relaxer::newton_limit) return p;
    }
}

// Every 3D move lands on the bits of the plain loops over the ring's faces, for rings of every
// length: each node's list leaves out up to three of its cells, and every other node's also the
// cells through one of its ring nodes, so that the faces and the ring come in all counts.
TEST(Relaxer, MovesAreThoseOfThePlainLoops3D) {
    // The face stage runs lane by lane, and in the wide registers where the processor has them.
    std::vector<bool> stages = {false};
    if (relaxer(4.0).wide) stages.push_back(true);
    for (bool wide : stages) {
        SCOPED_TRACE(wide ? "wide" : "lane by lane");
        std::mt19937 random(29);
        std::uniform_real_distribution<double> spread(0.6, 1.6);
        compmesh m(nullptr, basisfun::tet4, true);
        cube_mesh(m, 4);
        perturb(m, 1, 0.25, random);
        for (int32_t n = 1; n <= m.NODES; ++n) {
            m.SCALE[n] = spread(random);
            if (m.NODEKIND[n] != meshbits::interior) continue;
            if (n % 2 == 1) {
                // Every cell through one ring node goes, and the node with them.
                const int32_t first = m.NODECELLS[n][1];
                const int32_t gone = m.NODIX(first, 1) != n ? m.NODIX(first, 1) : m.NODIX(first, 2);
                lvector through;
                for (int32_t c : m.NODECELLS[n])
                    if (m.node_index(c, gone) != 0) through.append(c);
                for (int32_t c : through)
                    m.drop_nodecell(n, c);
            }
            for (int32_t k = 0; k < n / 2 % 4; ++k)
                m.drop_nodecell(n, m.NODECELLS[n][1]);
        }
        relaxer r(4.0);
        r.mesh = &m;
        r.wide = wide;
        std::vector<int32_t> lengths;
        for (int32_t pass = 0; pass < 3; ++pass)
            for (int32_t n = 1; n <= m.NODES; ++n) {
                if (m.NODEKIND[n] != meshbits::interior) continue;
                const dpoint3 expected = plain_move3(m, n, m.SCALE, r);
                r.meshmin3(n, m.SCALE);
                ASSERT_EQ(expected.x, m.POS[n].x) << n;
                ASSERT_EQ(expected.y, m.POS[n].y) << n;
                ASSERT_EQ(expected.z, m.POS[n].z) << n;
                lengths.push_back(m.NODECELLS[n].length() % 4 + 4 * (r.ring.length() % 2));
            }
        std::sort(lengths.begin(), lengths.end());
        EXPECT_GE(std::unique(lengths.begin(), lengths.end()) - lengths.begin(), 6);
    }
}

// Passes run in one relaxer kept from run to run, through different regions, seeds and sizes
// and a meshmin3 of its own in between, move every node bit for bit as passes in relaxers of
// their own do.
TEST(Relaxer, PassesInAKeptRelaxerMoveNodesAsFreshOnes) {
    std::mt19937 random(31);
    std::uniform_real_distribution<double> spread(0.6, 1.6);
    compmesh fresh(nullptr, basisfun::tet4, true), kept(nullptr, basisfun::tet4, true);
    cube_mesh(fresh, 5);
    cube_mesh(kept, 5);
    perturb(fresh, 1, 0.25, random);
    for (int32_t n = 1; n <= fresh.NODES; ++n) {
        fresh.SCALE[n] = spread(random);
        fresh.KINDEX[n] = fresh.POS[n].x > 2.5 ? 2 : 1;
        kept.POS[n] = fresh.POS[n];
        kept.SCALE[n] = fresh.SCALE[n];
        kept.KINDEX[n] = fresh.KINDEX[n];
    }
    lvector seeds;
    for (int32_t n = 1; n <= fresh.NODES; n += 7)
        seeds.append(n);
    relaxer work(4.0);
    auto runs = [&](compmesh &m, relaxer *r) {
        relaxer::relax3(m, 1e-3, 1, r);
        relaxer::relax3_near(m, 1e-4, 2, &seeds, r);
        for (int32_t n = 1; n <= m.NODES; ++n)
            m.SCALE[n] *= 1.1;
        relaxer::relax3_near(m, 1e-4, 1, &seeds, r);
        relaxer::relax3(m, 1e-4, 0, r);
    };
    runs(fresh, nullptr);
    runs(kept, &work);
    work.mesh = &kept;
    const int32_t middle = 3 * 36 + 3 * 6 + 4; // (3, 3, 2), interior
    ASSERT_EQ(meshbits::interior, kept.NODEKIND[middle]);
    work.meshmin3(middle, kept.SCALE);
    relaxer::relax3_near(kept, 1e-4, 0, &seeds, &work);
    relaxer own(4.0);
    own.mesh = &fresh;
    own.meshmin3(middle, fresh.SCALE);
    relaxer::relax3_near(fresh, 1e-4, 0, &seeds);
    for (int32_t n = 1; n <= fresh.NODES; ++n) {
        ASSERT_EQ(fresh.POS[n].x, kept.POS[n].x) << n;
        ASSERT_EQ(fresh.POS[n].y, kept.POS[n].y) << n;
        ASSERT_EQ(fresh.POS[n].z, kept.POS[n].z) << n;
    }
    // The meshmin3 between the passes filled the N N^T slots again.
    ASSERT_EQ(3, work.cellmats[1].rows());
    const double *nn = work.cellmats[1].data();
    EXPECT_EQ(own.cellmats[1].data()[0], nn[0]);
    EXPECT_GT(nn[0] + nn[4] + nn[8], 0.99);
}

// Smoothing about seeds spreads over the rings of the nodes that moved: it moves every node
// bit for bit as the same passes run by hand with meshmin3 and the ring it leaves behind do.
TEST(Relaxer, SmoothingAboutSeedsSpreadsOverTheMovedNodesRings) {
    compmesh held(nullptr, basisfun::tet4, true);
    cube_mesh(held, 7);
    relaxer::relax3(held, 1e-6, 0);
    std::vector<int32_t> interior;
    for (int32_t n = 1; n <= held.NODES; ++n)
        if (held.NODEKIND[n] == meshbits::interior) interior.push_back(n);
    lvector seeds;
    for (int32_t n : {interior[40], interior[41], interior[150]}) {
        held.POS[n].x += 0.3;
        held.POS[n].z -= 0.2;
        seeds.append(n);
    }
    compmesh by_hand(nullptr, basisfun::tet4, true);
    cube_mesh(by_hand, 7);
    for (int32_t n = 1; n <= held.NODES; ++n)
        by_hand.POS[n] = held.POS[n];
    const std::vector<dpoint3> start(held.POS.begin(), held.POS.begin() + held.NODES);
    const double tolerance = 1e-4;
    const relax_result done = relaxer::relax3_near(held, tolerance, 0, &seeds);

    relaxer r(4.0);
    r.mesh = &by_hand;
    std::vector<int32_t> now, next(seeds.begin(), seeds.end()), taken(by_hand.NODES + 1, 0);
    for (int32_t n : next)
        taken[size_t(n)] = 1;
    int32_t passes = 0;
    for (int32_t pass = 1; pass <= relaxer::pass_limit && !next.empty(); ++pass) {
        now.swap(next);
        next.clear();
        std::sort(now.begin(), now.end());
        double sum = 0;
        for (int32_t i : now) {
            const dpoint3 old = by_hand.POS[i];
            r.meshmin3(i, by_hand.SCALE);
            const double moved = by_hand.POS[i].distance2(old);
            sum += moved;
            if (!(moved > relaxer::spread * relaxer::spread)) continue;
            std::vector<int32_t> around{i};
            around.insert(around.end(), r.ring.begin(), r.ring.end());
            for (int32_t n : around)
                if (by_hand.NODEKIND[n] == meshbits::interior && taken[size_t(n)] != pass + 1) {
                    taken[size_t(n)] = pass + 1;
                    next.push_back(n);
                }
        }
        passes = pass;
        if (std::sqrt(sum / double(interior.size())) <= tolerance) break;
    }
    EXPECT_EQ(passes, done.passes);
    int32_t moved = 0, still = 0;
    for (int32_t n = 1; n <= held.NODES; ++n) {
        ASSERT_EQ(by_hand.POS[n].x, held.POS[n].x) << n;
        ASSERT_EQ(by_hand.POS[n].y, held.POS[n].y) << n;
        ASSERT_EQ(by_hand.POS[n].z, held.POS[n].z) << n;
        if (held.NODEKIND[n] != meshbits::interior) continue;
        (held.POS[n].distance2(start[size_t(n - 1)]) > 0 ? moved : still) += 1;
    }
    // The smoothing went beyond the seeds, but not over the whole cube.
    EXPECT_GT(moved, 3 + 10);
    EXPECT_GT(still, 0);
}

// A ring whose Newton step cannot be computed leaves its node where it was.
TEST(Relaxer, DegenerateRingsKeepTheirNode) {
    compmesh m(nullptr, basisfun::tri3, true);
    square_mesh(m, 4, nullptr);
    std::mt19937 random(9);
    perturb(m, 0.25, 0.2, random);
    relaxer r(4.0);
    r.mesh = &m;
    const int32_t node = 7; // (0.25, 0.25): interior
    ASSERT_EQ(meshbits::interior, m.NODEKIND[node]);
    // Sizes of 0: no cell has a size to scale its height by.
    dvector zero;
    zero.resize(m.NODES, m.NODES);
    zero.fill(0);
    const dpoint3 old = m.POS[node];
    r.meshmin2(node, zero);
    EXPECT_EQ(old.x, m.POS[node].x);
    EXPECT_EQ(old.y, m.POS[node].y);
    // Every other ring node on one point: no side has a direction.
    compmesh c(nullptr, basisfun::tri3, true);
    square_mesh(c, 2, nullptr);
    const int32_t middle = 5;
    const dpoint3 start = c.POS[middle];
    for (int32_t k = 1; k <= c.NODES; ++k)
        if (k != middle) c.POS[k] = dpoint3{0.2, 0.7, 0};
    r.mesh = &c;
    r.meshmin2(middle, c.SCALE);
    EXPECT_EQ(start.x, c.POS[middle].x);
    EXPECT_EQ(start.y, c.POS[middle].y);
    // Far outside its ring the barrier overflows: the node stays rather than leave for nowhere.
    compmesh far(nullptr, basisfun::tet4, true);
    cube_mesh(far, 2);
    r.mesh = &far;
    int32_t centre = 0;
    for (int32_t k = 1; k <= far.NODES; ++k)
        if (far.NODEKIND[k] == meshbits::interior) centre = k;
    far.POS[centre] = dpoint3{400, 1, 1};
    r.meshmin3(centre, far.SCALE);
    EXPECT_EQ(400, far.POS[centre].x);
}

// A node far out of its ring needs more Newton steps than a loop may take: it stops after the
// limit, nearer its ring and at a lower energy than it started.
TEST(Relaxer, NewtonLoopIsBounded) {
    for (int32_t dimension : {2, 3}) {
        compmesh m(nullptr, dimension == 2 ? basisfun::tri3 : basisfun::tet4, true);
        int32_t node = 0;
        dpoint3 centre;
        if (dimension == 2) {
            square_mesh(m, 2, nullptr);
            node = 5;
            centre = dpoint3{0.5, 0.5, 0};
            m.POS[node].x = -30;
        } else {
            cube_mesh(m, 2);
            for (int32_t k = 1; k <= m.NODES; ++k)
                if (m.NODEKIND[k] == meshbits::interior) node = k;
            centre = dpoint3{1, 1, 1};
            m.POS[node].x = -60;
        }
        relaxer r(4.0);
        r.mesh = &m;
        const dpoint3 old = m.POS[node];
        const double before = ring_energy(m, node, m.SCALE, old, r);
        if (dimension == 2)
            r.meshmin2(node, m.SCALE);
        else
            r.meshmin3(node, m.SCALE);
        EXPECT_EQ(relaxer::newton_limit, r.iterations) << dimension;
        EXPECT_LT(m.POS[node].distance(centre), old.distance(centre)) << dimension;
        EXPECT_LT(ring_energy(m, node, m.SCALE, m.POS[node], r), before) << dimension;
    }
}

TEST(Relaxer, MissingNodeSizesAreRefused) {
    compmesh m(nullptr, basisfun::tri3);
    square_mesh(m, 2, nullptr);
    dvector sizes;
    sizes.resize(3, 3);
    sizes.fill(1);
    std::string message = meshtest::error_of([&] { relaxer::relax2(m, 0.01, 0, sizes); });
    EXPECT_EQ("Error: Relaxer Without Node Sizes", meshtest::first_line(message));
    compmesh cube(nullptr, basisfun::tet4);
    meshtest::build_tet4(cube, 1);
    message = meshtest::error_of([&] { relaxer::relax3(cube, 0.01, 0); });
    EXPECT_EQ("Error: Relaxer Without Node Sizes", meshtest::first_line(message));
}

} // namespace
