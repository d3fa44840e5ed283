// Edge removal in a tetrahedral mesh and the scans that repair long edges and flat cells: the
// ring of cells around an edge becomes twice as many cells less four, and the mesh stays
// whole, of the same volume and with the same boundary ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mesh/model/compmesh3.h"
#include "mesh/model/domain3fixture.h"
#include "mesh/refinement/corerefine.h"
#include "problem/selectrec.h"

using meshtest::box_domain;
using meshtest::check_written;
using meshtest::debug_written;
using meshtest::eek_messages;
using meshtest::error_of;
using meshtest::first_line;

namespace {

// The smallest cell an edge removal may make, for the local size h.
double smallest_cell(double h) {
    return 0.2 * 0.11785 * h * h * h;
}

constexpr int32_t mesh_checks = meshcheck::shared_nodes | meshcheck::boundary_ids |
                                meshcheck::inverted | meshcheck::list_nabors;

// The edge a-b of length top + bottom on the z axis, with the ring of n nodes around it on
// the circle of the radius in the plane z = 0, one cell (ring j, ring j + 1, a, b) per pair of
// neighbouring ring nodes. Every node has size 1.
struct bipyramid {
    compmesh m{nullptr, basisfun::tet4, true, false};
    int32_t a = 0, b = 0;
    std::vector<int32_t> ring;

    explicit bipyramid(int32_t n, double radius = 1, double top = 1, double bottom = 1) {
        a = m.new_node3(0, 0, top, 1);
        b = m.new_node3(0, 0, -bottom, 1);
        for (int32_t j = 0; j < n; ++j) {
            double angle = 2 * M_PI * j / n;
            ring.push_back(m.new_node3(radius * std::cos(angle), radius * std::sin(angle), 0, 1));
        }
        for (int32_t j = 0; j < n; ++j) {
            int32_t p = ring[size_t(j)], q = ring[size_t((j + 1) % n)];
            if (coremesh3::node_volume(m, p, q, a, b) < 0) std::swap(p, q);
            int32_t c = m.new_tet(p, q, a, b, 1);
            m.CELLMAT[c] = 3;
        }
        for (int32_t k = 1; k <= m.NODES; ++k)
            m.SCALE[k] = 1;
        lvector scratch;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            coremesh3::nabor_cell(m, c, scratch);
        // The outer faces: 1 on the top half, 2 on the bottom one.
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k)
                if (m.NABOR(c, k) == 0) m.BDID(c, k) = m.NODIX(c, k) == b ? 1 : 2;
    }

    // Every outer face of a live cell whose id is not 1 above the ring's plane and 2 below it,
    // one line each.
    std::string outer_id_faults() const {
        std::string faults;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t *f = basisfun::tet_faces[k];
                double z = m.POS[m.NODIX(c, f[1])].z + m.POS[m.NODIX(c, f[2])].z +
                           m.POS[m.NODIX(c, f[3])].z;
                int32_t expected = m.NABOR(c, k) != 0 ? 0 : z > 0 ? 1 : 2;
                if (m.BDID(c, k) != expected)
                    faults += "cell " + std::to_string(c) + " face " + std::to_string(k) + "\n";
            }
        }
        return faults;
    }
};

int32_t live_cells(const coremesh &m) {
    int32_t count = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) ++count;
    return count;
}

double total_volume(const coremesh &m) {
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) sum += coremesh3::cell_volume(m, c);
    return sum;
}

// Whether some live cell holds both nodes.
bool joined(const coremesh &m, int32_t p, int32_t q) {
    lvector cells;
    return m.common_cells(cells, p, q) > 0;
}

// Every live cell's neighbours are live cells that name it back.
std::string dead_links(const coremesh &m) {
    std::string faults;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            int32_t d = m.NABOR(c, k);
            if (d == 0) continue;
            if (d < 0 || !m.cell_live(d) || m.nabor_index(d, c) == 0)
                faults += "cell " + std::to_string(c) + " face " + std::to_string(k) + "\n";
        }
    }
    return faults;
}

// The cells as sets of their vertices, the live ones only.
std::set<std::array<int32_t, 4>> cell_sets(const coremesh &m) {
    std::set<std::array<int32_t, 4>> sets;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        std::array<int32_t, 4> v{m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3), m.NODIX(c, 4)};
        std::sort(v.begin(), v.end());
        sets.insert(v);
    }
    return sets;
}

// A tetrahedral mesh of a 4 x 3 x 3 box of two regions from the seed: the interior grid nodes
// moved at random, then points inside random cells, each splitting its cell into four.
// Nodes 1 and 2 on the x axis and nodes 3 and 4 across them on the y axis, lifted: the two
// opposite edges of a cell that is flat when the lift is small.
void opposite_edges(compmesh &m, double lift) {
    m.new_node3(-1, 0, 0, 1);
    m.new_node3(1, 0, 0, 1);
    m.new_node3(0, -1, lift, 1);
    m.new_node3(0, 1, lift, 1);
}

// Moves about 3 % of the interior nodes by up to half the spread along each axis and gives
// about 2 % a size between 0.6 and 1.4 times start; the count of nodes it touched.
int32_t stir_nodes(compmesh &m, std::mt19937 &stir, double spread, double start) {
    std::uniform_real_distribution<double> unit(0, 1);
    int32_t touched = 0;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const double pick = unit(stir);
        const dpoint3 shift{spread * (unit(stir) - 0.5), spread * (unit(stir) - 0.5),
                            spread * (unit(stir) - 0.5)};
        const double size = start * (0.6 + 0.8 * unit(stir));
        if (m.NODEKIND[n] != meshbits::interior || n > m.SCALE.length()) continue;
        if (pick < 0.03)
            m.POS[n] = dpoint3{m.POS[n].x + shift.x, m.POS[n].y + shift.y, m.POS[n].z + shift.z};
        else if (pick < 0.05)
            m.SCALE[n] = size;
        touched += pick < 0.05;
    }
    return touched;
}

void shake_box(box_domain &box, std::mt19937 &random) {
    compmesh &m = box.m;
    std::uniform_real_distribution<double> unit(0, 1);
    auto shift = [&] { return 0.3 * (2 * unit(random) - 1); };
    for (int32_t n = 1; n <= m.NODES; ++n)
        if (m.NODEKIND[n] == meshbits::interior)
            m.POS[n] = dpoint3{m.POS[n].x + shift(), m.POS[n].y + shift(), m.POS[n].z + shift()};
    for (int32_t k = 0; k < 60; ++k) {
        int32_t c = 1 + int32_t(unit(random) * m.NCELLS);
        double w[4], sum = 0;
        for (double &x : w) {
            x = 0.05 + unit(random);
            sum += x;
        }
        dpoint3 at{0, 0, 0};
        for (int32_t j = 1; j <= 4; ++j) {
            const dpoint3 &p = m.POS[m.NODIX(c, j)];
            at.x += w[j - 1] / sum * p.x;
            at.y += w[j - 1] / sum * p.y;
            at.z += w[j - 1] / sum * p.z;
        }
        coremesh3::split_tet4(m, c, m.new_node(at, m.CELLREG[c]));
    }
}

// The long-edge scan as a plain loop: each live interior node of the region tries remove_edge
// on its longest leg among its distinct neighbours in list order, the first of equals and
// none on a domain face nor without sizes at both ends, when that is longer than the factor.
int32_t plain_leg_scan(compmesh &m, double factor, int32_t region) {
    int32_t removed = 0;
    lvector around;
    auto size = [&](int32_t n) { return n <= m.SCALE.length() ? m.SCALE[n] : 0.0; };
    for (int32_t i = 1; i <= m.NODES; ++i) {
        if (!m.node_live(i) || m.NODEKIND[i] != meshbits::interior) continue;
        if (region != 0 && m.KINDEX[i] != region) continue;
        m.node_nabors(around, i);
        int32_t longest = 0;
        double ratio = 0;
        for (int32_t p : around) {
            if (!(size(i) * size(p) > 0)) continue;
            double r = m.POS[i].distance2(m.POS[p]) / (size(i) * size(p));
            if (compmesh3::common_face(m, i, p) != 0) continue;
            if (longest == 0 || r > ratio) {
                longest = p;
                ratio = r;
            }
        }
        if (ratio > factor * factor) removed += compmesh3::remove_edge(m, i, longest, factor);
    }
    return removed;
}

struct grid_debugging {
    grid_debugging() { set_debug_switch(dbs_grid, 1); }
    ~grid_debugging() { set_debug_switch(dbs_grid, 0); }
};

} // namespace

// A ring of n cells becomes 2(n - 2) cells on a triangulation of the ring: the last reused
// cells die when there are fewer, new ones are appended when there are more. The volume stays,
// the edge is gone and recorded, and every new cell is large enough.
TEST(EdgeRemoval, ARingOfNCellsBecomesTwiceNLessFour) {
    struct ring_case {
        int32_t n;
        int32_t live_after, rows_after;
    } cases[] = {{3, 2, 3}, {4, 4, 4}, {5, 6, 6}, {6, 8, 8}, {9, 14, 14}};
    for (const ring_case &t : cases) {
        SCOPED_TRACE(t.n);
        bipyramid s(t.n);
        const double volume = total_volume(s.m);
        ASSERT_EQ(compmesh3::remove_edge(s.m, s.a, s.b, 3), 1);
        EXPECT_EQ(live_cells(s.m), t.live_after);
        EXPECT_EQ(s.m.NCELLS, t.rows_after);
        EXPECT_FALSE(joined(s.m, s.a, s.b));
        EXPECT_NEAR(total_volume(s.m), volume, 1e-12);
        for (int32_t c = 1; c <= s.m.NCELLS; ++c) {
            if (!s.m.cell_live(c)) continue;
            EXPECT_GE(coremesh3::cell_volume(s.m, c), smallest_cell(1));
            EXPECT_EQ(s.m.CELLREG[c], 1);
            EXPECT_EQ(s.m.CELLMAT[c], 3);
        }
        ASSERT_EQ(s.m.RINGPAIRS[0].length(), 1);
        ASSERT_EQ(s.m.RINGPAIRS[1].length(), 1);
        EXPECT_EQ(std::min(s.m.RINGPAIRS[0][1], s.m.RINGPAIRS[1][1]), s.a);
        EXPECT_EQ(std::max(s.m.RINGPAIRS[0][1], s.m.RINGPAIRS[1][1]), s.b);
        EXPECT_EQ(dead_links(s.m), "");
        EXPECT_EQ(s.outer_id_faults(), "");
        s.m.acell_compress();
        EXPECT_EQ(check_written(s.m, basisfun::tet4, mesh_checks), "");
    }
}

// Each refusal answers 0 and leaves the cells as they were.
TEST(EdgeRemoval, RefusedEdgesLeaveTheMeshAlone) {
    struct refusal {
        const char *name;
        int32_t n;
        double factor;
        void (*spoil)(bipyramid &s);
        bool ring_edge; // remove the edge from ring node 1 to ring node 3 instead of a-b
    } cases[] = {
        {"open ring", 4, 3, [](bipyramid &s) { s.m.delete_cell(2); }, false},
        {"two regions", 4, 3, [](bipyramid &s) { s.m.CELLREG[3] = 2; }, false},
        {"diagonals too long", 4, 1.9, [](bipyramid &) {}, false},
        {"new cells too small", 4, 3,
         [](bipyramid &s) {
             for (int32_t k = 1; k <= s.m.NODES; ++k)
                 s.m.SCALE[k] = 2.5;
         },
         false},
        {"ring of ten", 10, 10, [](bipyramid &) {}, false},
        {"no edge", 5, 3, [](bipyramid &) {}, true},
        {"ten-node cells", 4, 3, [](bipyramid &s) { s.m.set_basis(basisfun::tet10); }, false},
    };
    for (const refusal &t : cases) {
        SCOPED_TRACE(t.name);
        bipyramid s(t.n);
        t.spoil(s);
        const auto before = cell_sets(s.m);
        const int32_t rows = s.m.NCELLS;
        int32_t p = t.ring_edge ? s.ring[0] : s.a, q = t.ring_edge ? s.ring[2] : s.b;
        EXPECT_EQ(compmesh3::remove_edge(s.m, p, q, t.factor), 0);
        EXPECT_EQ(cell_sets(s.m), before);
        EXPECT_EQ(s.m.NCELLS, rows);
        EXPECT_EQ(s.m.RINGPAIRS[0].length(), 0);
    }
}

// Removing a-b of a squashed octahedron makes a diagonal of the square; removing that
// diagonal again would make a-b, the shorter choice, which the removed-edge lists forbid
// until they are emptied.
TEST(EdgeRemoval, ARemovedEdgeComesBackOnlyOnceTheListsAreEmptied) {
    bipyramid s(4, 1, 0.8, 0.8);
    ASSERT_EQ(compmesh3::remove_edge(s.m, s.a, s.b, 2.5), 1);
    int32_t p = s.ring[0], q = s.ring[2];
    if (!joined(s.m, p, q)) {
        p = s.ring[1];
        q = s.ring[3];
    }
    ASSERT_TRUE(joined(s.m, p, q));
    const auto before = cell_sets(s.m);
    EXPECT_EQ(compmesh3::remove_edge(s.m, p, q, 2.5), 0);
    EXPECT_EQ(cell_sets(s.m), before);

    s.m.RINGPAIRS[0].resize(0, -1);
    s.m.RINGPAIRS[1].resize(0, -1);
    EXPECT_EQ(compmesh3::remove_edge(s.m, p, q, 2.5), 1);
    EXPECT_TRUE(joined(s.m, s.a, s.b));
    EXPECT_FALSE(joined(s.m, p, q));
    s.m.acell_compress();
    EXPECT_EQ(check_written(s.m, basisfun::tet4, mesh_checks), "");
}

// Cells around the edge that do not close into a ring are a fault of the mesh, not a refusal.
TEST(EdgeRemoval, CellsThatFormNoRingAreAnInternalError) {
    bipyramid s(4);
    // The last cell made to hold neither node of the first cell's ring pair.
    const int32_t last = s.m.NCELLS;
    int32_t far = s.m.new_node3(0, -5, 0, 1);
    for (int32_t k = 1; k <= 4; ++k) {
        int32_t v = s.m.NODIX(last, k);
        if (v != s.a && v != s.b && s.m.has_nodecell(v, 1)) {
            s.m.drop_nodecell(v, last);
            s.m.NODIX(last, k) = far;
            s.m.new_nodecell(far, last);
        }
    }
    EXPECT_EQ(first_line(error_of([&] { compmesh3::remove_edge(s.m, s.a, s.b, 3); })),
              "Error: Can't Orient Node Ring!");
}

// Pairs of ring nodes on a common domain face, and only those that are not neighbours in
// the ring, are blocked.
TEST(EdgeRemoval, BlockedPairsLieOnACommonDomainFace) {
    box_domain box(2, 2, 2);
    compmesh &m = box.m;
    // The edge from the centre node to the middle of the face z = 0.
    const int32_t centre = 1 + 13, below = 1 + 4;
    ASSERT_EQ(m.POS[centre].distance(dpoint3{1, 1, 1}), 0);
    ASSERT_EQ(m.POS[below].distance(dpoint3{1, 1, 0}), 0);
    lvector cells, names, ring, blocked;
    ASSERT_EQ(corerefine::order_cells(m, cells, names, centre, below), 1);
    // Ring node j is the one that cells j - 1 and j share besides the edge's ends.
    const int32_t count = cells.length();
    for (int32_t j = 1; j <= count; ++j) {
        int32_t previous = cells[j == 1 ? count : j - 1];
        for (int32_t k = 1; k <= 4; ++k) {
            int32_t v = m.NODIX(cells[j], k);
            if (v != centre && v != below && m.node_index(previous, v) != 0) ring.append(v);
        }
    }
    ASSERT_EQ(ring.length(), cells.length());
    compmesh3::block_blinks(m, blocked, ring);
    std::set<int32_t> expected;
    const int32_t n = ring.length();
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = i + 2; j <= (i == 1 ? n - 1 : n); ++j)
            for (int32_t f = 1; f <= m.owner_domain->faces.nfaces; ++f)
                if (box.on_face(f, m.POS[ring[i]]) && box.on_face(f, m.POS[ring[j]]))
                    expected.insert(i << 8 | j);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(std::set<int32_t>(blocked.begin(), blocked.end()), expected);
}

// Edges on the box's faces have open rings, and edges on the face between the two slabs have
// rings of two regions: none of them is ever removed, however long.
TEST(EdgeRemoval, BoundaryEdgesAndEdgesBetweenRegionsStay) {
    box_domain box(4, 2, 2, {2});
    compmesh &m = box.m;
    for (int32_t k = 1; k <= m.NODES; ++k)
        m.SCALE[k] = 0.5;
    const auto before = cell_sets(m);
    lvector around;
    int32_t tried = 0;
    for (int32_t p = 1; p <= m.NODES; ++p) {
        m.node_nabors(around, p);
        for (int32_t q : around) {
            if (q < p) continue;
            bool shared_plane = false;
            for (size_t f = 0; f < box.planes.size(); ++f)
                shared_plane = shared_plane || (box.on_face(int32_t(f) + 1, m.POS[p]) &&
                                                box.on_face(int32_t(f) + 1, m.POS[q]));
            if (!shared_plane) continue;
            ++tried;
            EXPECT_EQ(compmesh3::remove_edge(m, p, q, 100), 0) << p << "-" << q;
        }
    }
    EXPECT_GT(tried, 100);
    EXPECT_EQ(cell_sets(m), before);
}

// An edge is removed only when it is longer than the factor times the geometric mean of the
// sizes at its ends; only interior nodes of the region are scanned.
TEST(EdgeRemoval, LongEdgeScanComparesWithTheSizesAtBothEnds) {
    struct scan_case {
        const char *name;
        double factor;
        double size_a, size_b;
        int32_t region;
        int32_t removed;
    } cases[] = {
        {"longer than the factor", 1.9, 1, 1, 0, 1},
        {"shorter than the factor", 2.1, 1, 1, 0, 0},
        {"the geometric mean of the sizes", 1.9, 4, 0.25, 0, 1},
        {"larger sizes", 1.9, 1.1, 1.1, 0, 0},
        {"its own region", 1.9, 1, 1, 1, 1},
        {"another region", 1.9, 1, 1, 2, 0},
    };
    for (const scan_case &t : cases) {
        SCOPED_TRACE(t.name);
        bipyramid s(3);
        s.m.SCALE[s.a] = t.size_a;
        s.m.SCALE[s.b] = t.size_b;
        EXPECT_EQ(compmesh3::scan_legs3(s.m, t.factor, t.region), t.removed);
        EXPECT_EQ(joined(s.m, s.a, s.b), t.removed == 0);
    }
    bipyramid s(3);
    s.m.NODEKIND[s.a] = s.m.NODEKIND[s.b] = meshbits::face;
    EXPECT_EQ(compmesh3::scan_legs3(s.m, 1.9, 0), 0);
}

// A cell is flat when it is inverted or two opposite edges are closer than 0.4 times its
// shortest edge. A long edge of it is removed when its ring allows; a cell alone, whose every
// ring is open, is repaired only by merging the middles of its closest opposite edges.
TEST(EdgeRemoval, FlatCellsAreRepaired) {
    {
        SCOPED_TRACE("the three cells around an edge");
        bipyramid s(3);
        EXPECT_EQ(compmesh3::scan_flat_cells(s.m, 0), 1);
        EXPECT_FALSE(joined(s.m, s.a, s.b));
        EXPECT_EQ(live_cells(s.m), 2);
    }
    struct lone_case {
        const char *name;
        double lift; // of the second edge above the first
        bool mirrored;
        int32_t repaired;
    } cases[] = {
        {"a sound cell", 1, false, 0},
        {"an inverted cell", 1, true, 1},
        {"a sliver", 1e-6, false, 1},
        {"a flat cell whose edges do not nearly cross", 0.3, false, 0},
    };
    for (const lone_case &t : cases) {
        SCOPED_TRACE(t.name);
        compmesh m{nullptr, basisfun::tet4, true, false};
        opposite_edges(m, t.lift);
        for (int32_t k = 1; k <= 4; ++k)
            m.SCALE[k] = 1;
        int32_t c = m.new_tet(1, 2, 3, 4, 1);
        if ((coremesh3::cell_volume(m, c) < 0) != t.mirrored) m.set_tet_nodes(c, 2, 1, 3, 4);
        EXPECT_EQ(compmesh3::scan_flat_cells(m, 0), t.repaired);
        EXPECT_EQ(live_cells(m), t.repaired ? 0 : 1);
    }
}

// The sliver A B C D, whose edges A-B and C-D nearly cross, between two cells on its upper
// faces (on T above) and two on its lower faces (on U below): an octahedron with two of its
// diagonals as edges. Outer faces take id 1 above the middle and 2 below.
struct capped_sliver {
    compmesh m{nullptr, basisfun::tet4, true, false};
    int32_t A, B, C, D, T, U;

    capped_sliver(double lift, double size) {
        A = m.new_node3(-1, 0, 0, 1);
        B = m.new_node3(1, 0, 0, 1);
        C = m.new_node3(0, -1, lift, 1);
        D = m.new_node3(0, 1, lift, 1);
        T = m.new_node3(0, 0, 1, 1);
        U = m.new_node3(0, 0, -1, 1);
        for (int32_t k = 1; k <= m.NODES; ++k)
            m.SCALE[k] = size;
        for (auto cell : {std::array<int32_t, 4>{A, B, C, D},
                          {A, C, D, T},
                          {B, C, D, T},
                          {A, B, C, U},
                          {A, B, D, U}}) {
            if (coremesh3::node_volume(m, cell[0], cell[1], cell[2], cell[3]) < 0)
                std::swap(cell[0], cell[1]);
            m.new_tet(cell[0], cell[1], cell[2], cell[3], 1);
        }
        lvector scratch;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            coremesh3::nabor_cell(m, c, scratch);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k)
                if (m.NABOR(c, k) == 0) m.BDID(c, k) = m.node_index(c, T) ? 1 : 2;
    }
};

// Among other cells a sliver loses its long edge where the new cells are large enough for the
// local size; where they are not, its two nearly crossing edges are split and their middles
// merged. Either way the mesh stays whole, with its volume and its outer ids.
TEST(EdgeRemoval, ASliverAmongOtherCellsIsRepaired) {
    struct sliver_case {
        const char *name;
        double lift, size;
        int32_t live_after, nodes_after;
    } cases[] = {
        {"its long edge removed", 0.01, 1, 4, 6},
        {"its crossing edges merged", 1e-4, 3, 8, 7},
    };
    for (const sliver_case &t : cases) {
        SCOPED_TRACE(t.name);
        capped_sliver s(t.lift, t.size);
        const double volume = total_volume(s.m);
        EXPECT_EQ(compmesh3::scan_flat_cells(s.m, 0), 1);
        EXPECT_EQ(dead_links(s.m), "");
        s.m.acell_compress();
        s.m.node_compress();
        EXPECT_EQ(live_cells(s.m), t.live_after);
        EXPECT_EQ(s.m.NODES, t.nodes_after);
        EXPECT_NEAR(total_volume(s.m), volume, 1e-12);
        for (int32_t c = 1; c <= s.m.NCELLS; ++c)
            for (int32_t k = 1; k <= 4; ++k)
                if (s.m.NABOR(c, k) == 0) {
                    EXPECT_EQ(s.m.BDID(c, k), s.m.node_index(c, s.T) ? 1 : 2) << c << " " << k;
                }
        EXPECT_EQ(check_written(s.m, basisfun::tet4, mesh_checks), "");
    }
}

// Both scans tell their time on the debug file while the grid switch is on.
TEST(EdgeRemoval, ScanTimesAreWrittenUnderTheGridSwitch) {
    bipyramid s(4);
    EXPECT_EQ(debug_written([&] { compmesh3::scan_legs3(s.m, 10, 0); }), "");
    EXPECT_EQ(debug_written([&] { compmesh3::scan_flat_cells(s.m, 0); }).find("TIME"),
              std::string::npos);
    grid_debugging on;
    EXPECT_EQ(
        debug_written([&] { compmesh3::scan_legs3(s.m, 10, 0); }).rfind("SCAN_LEGS3 TIME = ", 0),
        0u);
    EXPECT_EQ(debug_written([&] {
                  compmesh3::scan_flat_cells(s.m, 0);
              }).rfind("SCAN_FLAT_CELLS TIME = ", 0),
              0u);
}

// On random tetrahedral meshes of a box of two regions, the scans keep the mesh consistent,
// its volume and every boundary id; every cell an edge removal makes is large enough.
TEST(EdgeRemoval, RepairScansKeepRandomMeshesWhole) {
    int32_t removals = 0, repairs = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        box_domain box(4, 3, 3, {2});
        compmesh &m = box.m;
        shake_box(box, random);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            ASSERT_GT(coremesh3::cell_volume(m, c), 0);
        const double size = 0.6 + 0.6 * unit(random);
        for (int32_t k = 1; k <= m.NODES; ++k)
            m.SCALE[k] = size;
        const double volume = total_volume(m);
        ASSERT_NEAR(volume, 36, 1e-9);
        const auto original = cell_sets(m);

        removals += compmesh3::scan_legs3(m, 1.6, 0);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c)) continue;
            std::array<int32_t, 4> v{m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3), m.NODIX(c, 4)};
            std::sort(v.begin(), v.end());
            if (!original.count(v)) {
                EXPECT_GE(coremesh3::cell_volume(m, c), smallest_cell(size));
            }
        }
        repairs += compmesh3::scan_flat_cells(m, 0);

        EXPECT_EQ(dead_links(m), "");
        m.acell_compress();
        m.node_compress();
        EXPECT_NEAR(total_volume(m), volume, 1e-9);
        EXPECT_EQ(box.id_faults(), "");
        std::string written = check_written(m, basisfun::tet4, mesh_checks);
        EXPECT_TRUE(eek_messages(written).empty()) << written.substr(0, 2000);
    }
    EXPECT_GT(removals, 10);
    EXPECT_GT(repairs, 10);
}

// The long-edge scan takes, node by node, the longest leg among the node's distinct
// neighbours in list order (the first of equals, none on a domain face) and tries
// remove_edge on it: the scan and that plain loop leave the same cells on random meshes of
// varied sizes, through removals made and refused.
TEST(EdgeRemoval, LongEdgeScanTriesEachNodesLongestLeg) {
    int32_t removals = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed)
        for (double factor : {1.2, 1.6, 2.2}) {
            SCOPED_TRACE(std::to_string(seed) + " at " + std::to_string(factor));
            box_domain scanned(4, 3, 3, {2}), plain(4, 3, 3, {2});
            std::mt19937 random(seed), same(seed);
            shake_box(scanned, random);
            shake_box(plain, same);
            std::uniform_real_distribution<double> unit(0, 1);
            for (int32_t k = 1; k <= scanned.m.NODES; ++k)
                scanned.m.SCALE[k] = plain.m.SCALE[k] = 0.5 + 0.7 * unit(random);
            const int32_t region = seed % 3 == 0 ? 2 : 0;
            const int32_t removed = compmesh3::scan_legs3(scanned.m, factor, region);
            EXPECT_EQ(removed, plain_leg_scan(plain.m, factor, region));
            EXPECT_EQ(cell_sets(scanned.m), cell_sets(plain.m));
            removals += removed;
        }
    EXPECT_GT(removals, 20);
}

// Repeated scans reuse what an earlier scan measured where nothing it depends on changed.
// Through rounds of both scans with nodes moved and sizes changed between them, and edges
// removed and cells repaired on the way, a mesh scanned again and again ends as its copy does
// whose scans all start afresh (a scan of a larger mesh makes the next one measure it all).
TEST(EdgeRemoval, RepeatedScansAnswerAsFreshOnes) {
    int32_t removals = 0, repairs = 0, moves = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        box_domain kept(4, 3, 3, {2}), fresh(4, 3, 3, {2}), larger(9, 7, 7, {2});
        std::mt19937 random(seed), same(seed);
        shake_box(kept, random);
        shake_box(fresh, same);
        std::uniform_real_distribution<double> unit(0, 1);
        const double start = 0.6 + 0.6 * unit(random);
        for (int32_t k = 1; k <= kept.m.NODES; ++k)
            kept.m.SCALE[k] = fresh.m.SCALE[k] = start;
        // Some interior nodes moved a little, some sizes changed, alike on both meshes for the
        // same key.
        auto disturb = [&](compmesh &m, uint32_t key) {
            std::mt19937 stir(key);
            moves += stir_nodes(m, stir, 0.005, start);
        };
        auto afresh = [&] { compmesh3::scan_flat_cells(larger.m, 0); };
        for (int32_t round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            // The second scans of a round take a smaller factor, or on odd rounds a larger one.
            const double factor = 1.6 - 0.1 * round;
            const double then = round % 2 == 0 ? factor - 0.05 : factor + 0.8;
            const int32_t region = round % 2 == 0 ? 0 : 2;
            for (compmesh *m : {&kept.m, &fresh.m})
                for (lvector &list : m->RINGPAIRS)
                    list.resize(0, -1);
            // The kept mesh's scans follow one another; each of the copy's starts afresh.
            const uint32_t key = seed * 100 + uint32_t(round);
            int32_t a[4], b[4];
            a[0] = compmesh3::scan_legs3(kept.m, factor, region);
            a[1] = compmesh3::scan_flat_cells(kept.m, region);
            disturb(kept.m, key);
            a[2] = compmesh3::scan_legs3(kept.m, then, region);
            a[3] = compmesh3::scan_flat_cells(kept.m, region);
            b[0] = plain_leg_scan(fresh.m, factor, region);
            afresh();
            b[1] = compmesh3::scan_flat_cells(fresh.m, region);
            disturb(fresh.m, key);
            b[2] = plain_leg_scan(fresh.m, then, region);
            afresh();
            b[3] = compmesh3::scan_flat_cells(fresh.m, region);
            for (int32_t k = 0; k < 4; ++k)
                EXPECT_EQ(a[k], b[k]) << k;
            ASSERT_EQ(cell_sets(kept.m), cell_sets(fresh.m));
            for (int32_t k = 0; k < 2; ++k)
                EXPECT_TRUE(std::equal(kept.m.RINGPAIRS[k].begin(), kept.m.RINGPAIRS[k].end(),
                                       fresh.m.RINGPAIRS[k].begin(), fresh.m.RINGPAIRS[k].end()));
            removals += a[0] + a[2];
            repairs += a[1] + a[3];
        }
    }
    EXPECT_GT(removals, 20);
    EXPECT_GT(repairs, 5);
    EXPECT_GT(moves, 10);
}

// The faces held by more than two live cells, one line each.
std::string crowded_faces(const coremesh &m) {
    std::map<std::array<int32_t, 3>, int32_t> held;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t k = 1; k <= 4; ++k) {
            std::array<int32_t, 3> face{};
            for (int32_t j = 1, n = 0; j <= 4; ++j)
                if (j != k) face[size_t(n++)] = m.NODIX(c, j);
            std::sort(face.begin(), face.end());
            ++held[face];
        }
    }
    std::string faults;
    for (const auto &[face, count] : held)
        if (count > 2)
            faults += std::to_string(face[0]) + " " + std::to_string(face[1]) + " " +
                      std::to_string(face[2]) + " held by " + std::to_string(count) + "\n";
    return faults;
}

// The cell A B C D, whose opposite edges A-B and C-D are split and their middles merged, with
// other cells laid over it where a mesh is tangled. A merge that would give a face to more
// than two cells, or turn a sound cell inside out, is not made: the mesh stays as it was.
TEST(EdgeRemoval, AMergeThatWouldTangleTheMeshIsNotMade) {
    struct tangle_case {
        const char *name;
        double lift;   // of C-D above A-B
        bool inverted; // whether A B C D is inside out
        std::vector<dpoint3> others;
        std::vector<std::array<int32_t, 4>> cells; // after A B C D; nodes 1-4 are A B C D
    } cases[] = {
        {"a sliver under the cells A B X Y and C D X Y: the face of the merged node, X and Y "
         "would lie between four cells",
         1e-4,
         false,
         {{0.2, 0.3, 1}, {-0.3, -0.2, 2}},
         {{1, 2, 5, 6}, {3, 4, 5, 6}}},
        {"an inverted cell with a sound cell on A C D toward the middle of A-B: its halves on "
         "the merged node would be inside out",
         1,
         true,
         {{-0.2, 0, 0.1}},
         {{1, 3, 4, 5}}},
    };
    for (const tangle_case &t : cases) {
        SCOPED_TRACE(t.name);
        compmesh m{nullptr, basisfun::tet4, true, false};
        opposite_edges(m, t.lift);
        for (const dpoint3 &q : t.others)
            m.new_node3(q.x, q.y, q.z, 1);
        for (int32_t k = 1; k <= m.NODES; ++k)
            m.SCALE[k] = 3;
        std::vector<std::array<int32_t, 4>> cells{{1, 2, 3, 4}};
        cells.insert(cells.end(), t.cells.begin(), t.cells.end());
        for (auto cell : cells) {
            const bool inside_out = cell == cells.front() && t.inverted;
            if ((coremesh3::node_volume(m, cell[0], cell[1], cell[2], cell[3]) < 0) != inside_out)
                std::swap(cell[0], cell[1]);
            m.new_tet(cell[0], cell[1], cell[2], cell[3], 1);
        }
        lvector scratch;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            coremesh3::nabor_cell(m, c, scratch);
        const auto before = cell_sets(m);
        const int32_t nodes = m.NODES;
        EXPECT_EQ(compmesh3::scan_flat_cells(m, 0), 0);
        EXPECT_EQ(cell_sets(m), before);
        EXPECT_EQ(m.NODES, nodes);
        EXPECT_EQ(crowded_faces(m), "");
    }
}

// Nodes moved far enough to tangle random meshes of a box: the flat-cell scan makes no split
// and merge that would crowd a face or invert a sound cell, so the scans that follow find
// every ring whole.
TEST(EdgeRemoval, RepairsOfTangledMeshesKeepEveryFaceBetweenTwoCells) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        box_domain box(4, 3, 3, {2});
        compmesh &m = box.m;
        std::mt19937 random(seed);
        shake_box(box, random);
        std::uniform_real_distribution<double> unit(0, 1);
        const double start = 0.6 + 0.6 * unit(random);
        for (int32_t k = 1; k <= m.NODES; ++k)
            m.SCALE[k] = start;
        for (int32_t round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            for (lvector &list : m.RINGPAIRS)
                list.resize(0, -1);
            const double factor = 1.6 - 0.1 * round;
            const int32_t region = round % 2 == 0 ? 0 : 2;
            compmesh3::scan_legs3(m, factor, region);
            compmesh3::scan_flat_cells(m, region);
            std::mt19937 stir(seed * 100 + uint32_t(round));
            stir_nodes(m, stir, 0.02, start);
            const double then = round % 2 == 0 ? factor - 0.05 : factor + 0.8;
            const std::string error = error_of([&] {
                compmesh3::scan_legs3(m, then, region);
                compmesh3::scan_flat_cells(m, region);
            });
            ASSERT_EQ(error, "");
            ASSERT_EQ(crowded_faces(m), "");
            ASSERT_EQ(dead_links(m), "");
        }
    }
}
