// The cell finder: searches on jittered 1D, 2D and 3D meshes agree with a search of every
// cell, points on shared sides and vertices included; points outside end in a boundary cell;
// the tree's shape (child order, ties at a box centre, coinciding centres); the rebuild after
// a split; and many threads searching a finder that none of them has built.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "baselib/runtime/servicepool.h"
#include "mesh/meshfixture.h"
#include "mesh/refinement/corerefine.h"

using meshtest::hooked_mesh;

namespace {

struct searcher {
    element e;
    locator at;
    searcher() { at.set_element(e); }
};

int32_t search(coremesh &m, searcher &s, const dpoint3 &p, double tolerance) {
    s.e.set_basis(m.basis);
    s.at.global = p;
    return finder::find_cell(m.finder, s.at, tolerance);
}

// Moves every node that is not on the border of [0, n]^d by up to a tenth of a cell along
// each axis of the dimension: cells stay positive, the mesh stops being a regular grid.
void jitter(coremesh &m, int32_t n, int32_t dimension, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-0.1, 0.1);
    for (int32_t i = 1; i <= m.NODES; ++i) {
        dpoint3 &p = m.POS[i];
        double *axes[3] = {&p.x, &p.y, &p.z};
        bool border = false;
        for (int32_t a = 0; a < dimension; ++a)
            border = border || *axes[a] <= 0 || *axes[a] >= n;
        if (border) continue;
        for (int32_t a = 0; a < dimension; ++a)
            *axes[a] += shift(rng);
    }
}

// The mesh [0, n]^d of the dimension, jittered, its finder pointed at it.
void build(hooked_mesh &m, int32_t dimension, int32_t n, uint32_t seed) {
    if (dimension == 1) meshtest::build_lin2(m, n);
    if (dimension == 2) {
        meshtest::build_tri3(m, n);
        for (int32_t i = 1; i <= m.NODES; ++i) // the square [0, n]^2
            m.POS[i] = dpoint3{m.POS[i].x * n, m.POS[i].y * n, 0};
    }
    if (dimension == 3) meshtest::build_tet4(m, n);
    jitter(m, n, dimension, seed);
    m.finder.mesh.store(&m);
}

// Points of the mesh: random ones, every vertex and the middle of every cell side.
std::vector<dpoint3> probes(const coremesh &m, int32_t n, int32_t dimension, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> inside(0, n);
    std::vector<dpoint3> points;
    for (int32_t k = 0; k < 300; ++k)
        points.push_back(
            dpoint3{inside(rng), dimension > 1 ? inside(rng) : 0, dimension > 2 ? inside(rng) : 0});
    for (int32_t i = 1; i <= m.NODES; ++i)
        points.push_back(m.POS[i]);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t a = 1; a <= dimension + 1; ++a)
            for (int32_t b = a + 1; b <= dimension + 1; ++b) {
                const dpoint3 &p = m.POS[m.NODIX(c, a)], &q = m.POS[m.NODIX(c, b)];
                points.push_back(dpoint3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2});
            }
    return points;
}

// Whether some cell holds the point within the tolerance, by trying them all.
bool held_by_some_cell(const coremesh &m, const dpoint3 &p, double tolerance) {
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.in_cell(c, p) <= tolerance) return true;
    return false;
}

bool on_boundary(const coremesh &m, int32_t cell) {
    for (int32_t k = 1; k <= m.dimension + 1; ++k)
        if (m.NABOR(cell, k) == 0) return true;
    return false;
}

} // namespace

// Inside points are found in a cell that holds them, as a search of every cell says, with
// the locator at the point; outside points give minus a boundary cell with the locator
// loaded there.
TEST(Finder, AgreesWithASearchOfEveryCell) {
    constexpr double tolerance = 1e-3;
    for (int32_t dimension = 1; dimension <= 3; ++dimension) {
        SCOPED_TRACE(dimension);
        const int32_t n = dimension == 3 ? 3 : 6;
        hooked_mesh m(dimension == 1   ? basisfun::lin2
                      : dimension == 2 ? basisfun::tri3
                                       : basisfun::tet4);
        build(m, dimension, n, 5u + uint32_t(dimension));
        searcher s;
        for (const dpoint3 &p : probes(m, n, dimension, 17u)) {
            ASSERT_TRUE(held_by_some_cell(m, p, 1e-12));
            int32_t c = search(m, s, p, tolerance);
            ASSERT_GT(c, 0) << p.x << "," << p.y << "," << p.z;
            EXPECT_LE(m.in_cell(c, p), tolerance);
            EXPECT_EQ(s.e.cell, c);
            dpoint3 back = s.e.global_point(s.at.local);
            EXPECT_NEAR(back.x, p.x, 1e-6);
            EXPECT_NEAR(back.y, p.y, 1e-6);
            EXPECT_NEAR(back.z, p.z, 1e-6);
        }
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> beyond(1.5 * n, 3.0 * n);
        for (int32_t k = 0; k < 50; ++k) {
            dpoint3 p{k % 2 ? beyond(rng) : -beyond(rng), dimension > 1 ? beyond(rng) : 0,
                      dimension > 2 ? -beyond(rng) : 0};
            ASSERT_FALSE(held_by_some_cell(m, p, tolerance));
            int32_t c = search(m, s, p, tolerance);
            ASSERT_LT(c, 0);
            EXPECT_TRUE(on_boundary(m, -c));
            EXPECT_EQ(s.e.cell, -c);
        }
    }
}

namespace {

// The square [0, n]^2 or the cube [0, n]^3 without the notch x < n/2, y > n/2 (a column in
// 3D): a mesh whose walls meet at a re-entrant corner. The boxes over the notch hold no cell
// centre; their leaves name cells below the notch or beside it, from which a walk heads
// straight for a point across the notch.
void build_notched(hooked_mesh &m, int32_t dimension, int32_t n) {
    if (dimension == 2) {
        meshtest::build_tri3(m, n);
        for (int32_t i = 1; i <= m.NODES; ++i)
            m.POS[i] = dpoint3{m.POS[i].x * n, m.POS[i].y * n, 0};
    } else {
        meshtest::build_tet4(m, n);
    }
    const double half = n / 2.0;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        const dpoint3 centre = m.cell_centre(c, m.basis);
        if (centre.x < half && centre.y > half) m.delete_cell(c);
    }
    m.compress_cells();
    m.compress_nodes();
    m.finder.mesh.store(&m);
}

} // namespace

// A point on the boundary is in the mesh wherever it lies: on the notch's walls, on the outer
// walls, at corners and edges; a walk that comes to the notch's floor or wall with the point
// across the notch goes on from another cell. Points in the notch stay outside: minus a
// boundary cell, the locator loaded there.
TEST(Finder, WallsBehindAReentrantCornerAreInside) {
    for (int32_t dimension = 2; dimension <= 3; ++dimension) {
        SCOPED_TRACE(dimension);
        const int32_t n = dimension == 3 ? 4 : 6;
        const double half = n / 2.0;
        hooked_mesh m(dimension == 2 ? basisfun::tri3 : basisfun::tet4);
        build_notched(m, dimension, n);
        ASSERT_EQ(meshtest::mesh_faults(m), "");
        // Every node, the middle of every edge, and points along the notch's walls between
        // the nodes, at several heights.
        std::vector<dpoint3> walls;
        for (int32_t i = 1; i <= m.NODES; ++i)
            walls.push_back(m.POS[i]);
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t a = 1; a <= dimension + 1; ++a)
                for (int32_t b = a + 1; b <= dimension + 1; ++b) {
                    const dpoint3 &p = m.POS[m.NODIX(c, a)], &q = m.POS[m.NODIX(c, b)];
                    walls.push_back(dpoint3{(p.x + q.x) / 2, (p.y + q.y) / 2, (p.z + q.z) / 2});
                }
        for (int32_t k = 0; k <= 12; ++k) {
            const double along = half * k / 12;
            for (double z : {0.0, 0.3 * n, 0.75 * n, 1.0 * n}) {
                if (dimension == 2 && z != 0) continue;
                walls.push_back(dpoint3{half, half + along, z}); // the notch's side wall
                walls.push_back(dpoint3{along, half, z});        // its floor
            }
        }
        for (const double tolerance : {1e-6, 1e-3, 0.01, 0.1}) {
            SCOPED_TRACE(tolerance);
            m.finder.clear();
            searcher s;
            for (const dpoint3 &p : walls) {
                ASSERT_TRUE(held_by_some_cell(m, p, 1e-12));
                const int32_t c = search(m, s, p, tolerance);
                ASSERT_GT(c, 0) << p.x << "," << p.y << "," << p.z;
                EXPECT_LE(m.in_cell(c, p), 1e-9) << p.x << "," << p.y << "," << p.z;
                EXPECT_EQ(s.e.cell, c);
                const dpoint3 back = s.e.global_point(s.at.local);
                EXPECT_NEAR(back.x, p.x, 1e-6);
                EXPECT_NEAR(back.y, p.y, 1e-6);
                EXPECT_NEAR(back.z, p.z, 1e-6);
            }
            // Well inside the notch: beyond every cell's tolerance.
            for (const dpoint3 &p : {dpoint3{0.25 * n, 0.75 * n, 0.5 * n * (dimension - 2)},
                                     dpoint3{0.4 * n, 0.6 * n, 0.25 * n * (dimension - 2)}}) {
                ASSERT_FALSE(held_by_some_cell(m, p, tolerance));
                const int32_t c = search(m, s, p, tolerance);
                ASSERT_LT(c, 0);
                EXPECT_TRUE(on_boundary(m, -c));
                EXPECT_EQ(s.e.cell, -c);
            }
        }
    }
}

// Children lie on the side of the centre that the bits of their number name; a coordinate
// equal to a box centre goes to the lower child.
TEST(Finder, ChildOrderAndTiesAtABoxCentre) {
    hooked_mesh cube(basisfun::tet4);
    meshtest::build_tet4(cube, 2);
    finder::build_finder(cube.finder, cube, 0);
    finderec &f = cube.finder;
    ASSERT_EQ(f.nchild, 8);
    ASSERT_EQ(f.cell[1], -1);
    // The root is the cube [0, 2]^3 widened by a hundredth.
    EXPECT_EQ(f.center[1].x, 1.0);
    EXPECT_DOUBLE_EQ(f.delta[1].z, 2.02);
    for (int32_t k = 1; k <= 8; ++k) {
        const dpoint3 &c = f.center[f.children(1, k)];
        EXPECT_EQ(c.x > 1, ((k - 1) & 1) != 0) << k;
        EXPECT_EQ(c.y > 1, ((k - 1) & 2) != 0) << k;
        EXPECT_EQ(c.z > 1, ((k - 1) & 4) != 0) << k;
        EXPECT_DOUBLE_EQ(std::fabs(c.x - 1), 0.505);
        EXPECT_DOUBLE_EQ(f.delta[f.children(1, k)].x, 1.01);
    }

    hooked_mesh line(basisfun::lin2);
    meshtest::build_lin2(line, 4); // root centre 2
    finder::build_finder(line.finder, line, 0);
    EXPECT_EQ(line.finder.nchild, 2);
    int32_t leaf = finder::descend(line.finder, 1, dpoint3{2, 0, 0});
    EXPECT_LT(line.finder.center[leaf].x, 2);
    leaf = finder::descend(line.finder, 1, dpoint3{std::nextafter(2.0, 3.0), 0, 0});
    EXPECT_GT(line.finder.center[leaf].x, 2);
}

// A cell whose centre coincides with a stored one is not entered and divides no box; the
// walk still reaches it. Every leaf names a cell once the empty ones are filled.
TEST(Finder, CoincidingCentresAreNotEntered) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    finder::build_finder(m.finder, m, 0);
    const int32_t boxes = m.finder.cell.length();
    for (int32_t b = 1; b <= boxes; ++b)
        EXPECT_NE(m.finder.cell[b], 0) << b;

    hooked_mesh twice(basisfun::tri3);
    meshtest::build_tri3(twice, 2);
    // The first cell again: the same centre and the same corners.
    int32_t copy =
        meshtest::add_cell(twice, {twice.NODIX(1, 1), twice.NODIX(1, 2), twice.NODIX(1, 3)});
    finder::build_finder(twice.finder, twice, 0);
    EXPECT_EQ(twice.finder.cell.length(), boxes);
    bool stored = false;
    for (int32_t b = 1; b <= boxes; ++b)
        stored = stored || twice.finder.cell[b] == copy;
    EXPECT_FALSE(stored);
    searcher s;
    dpoint3 centre = twice.cell_centre(1, basisfun::tri3);
    twice.finder.mesh.store(&twice);
    int32_t c = search(twice, s, centre, 1e-9);
    EXPECT_TRUE(c == 1 || c == copy) << c;
}

// A split appends cells: the finder is built again at the next search and finds them.
TEST(Finder, ASplitMakesTheNextSearchRebuild) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 2);
    m.finder.mesh.store(&m);
    searcher s;
    ASSERT_GT(search(m, s, dpoint3{0.3, 0.6, 0}, 1e-9), 0);
    EXPECT_TRUE(finder::is_built(m.finder));
    const int32_t before = m.NCELLS;
    corerefine::split_cell(m, 1);
    ASSERT_GT(m.NCELLS, before);
    EXPECT_FALSE(finder::is_built(m.finder));
    for (int32_t c = before + 1; c <= m.NCELLS; ++c) {
        dpoint3 centre = m.cell_centre(c, basisfun::tri3);
        EXPECT_EQ(search(m, s, centre, 1e-9), c);
    }
    EXPECT_TRUE(finder::is_built(m.finder));
    bool seen = false;
    for (int32_t b = 1; b <= m.finder.cell.length(); ++b)
        seen = seen || m.finder.cell[b] > before;
    EXPECT_TRUE(seen);
    // A squeeze renumbers cells: built again too.
    m.finder.clear();
    EXPECT_FALSE(finder::is_built(m.finder));
    EXPECT_EQ(m.finder.mesh.load(), &m);
}

// A mesh without cells has nowhere to walk from: the search finds nothing.
TEST(Finder, EmptyMeshFindsNothing) {
    hooked_mesh m(basisfun::tri3);
    m.new_node2(0, 0, 0);
    m.new_node2(1, 1, 0);
    m.finder.mesh.store(&m);
    searcher s;
    EXPECT_EQ(search(m, s, dpoint3{0.5, 0.5, 0}, 0.1), 0);
    hooked_mesh none(basisfun::tet4);
    none.finder.mesh.store(&none);
    EXPECT_EQ(search(none, s, dpoint3{0.5, 0.5, 0.5}, 0.1), 0);
}

namespace {

struct shared_search {
    coremesh *mesh;
    std::vector<dpoint3> points;
    std::vector<int32_t> expected;
    std::atomic<int32_t> wrong{0};
};

void search_job(void *argument, int32_t first, int32_t last, int32_t) {
    shared_search &job = *static_cast<shared_search *>(argument);
    searcher s;
    for (int32_t round = 0; round < 20; ++round)
        for (int32_t i = first; i <= last; ++i) {
            int32_t c = search(*job.mesh, s, job.points[size_t(i - 1)], 1e-3);
            if (c != job.expected[size_t(i - 1)]) job.wrong.fetch_add(1);
        }
}

} // namespace

// Eight workers search a finder that nobody has built: one builds it, all find what one
// thread alone finds.
TEST(Finder, EightWorkersSearchAtOnce) {
    hooked_mesh m(basisfun::tet4);
    build(m, 3, 3, 9);
    std::vector<dpoint3> points = probes(m, 3, 3, 23u);
    shared_search job{&m, points, {}, {}};
    {
        searcher s;
        for (const dpoint3 &p : points)
            job.expected.push_back(search(m, s, p, 1e-3));
    }
    FILE *scratch = tmpfile();
    {
        ServicePool pool(8, scratch, nullptr);
        for (int32_t round = 0; round < 4; ++round) {
            m.finder.clear();
            pool.dispatch(search_job, &job, int32_t(points.size()), "search");
        }
    }
    fclose(scratch);
    EXPECT_EQ(job.wrong.load(), 0);
    EXPECT_TRUE(finder::is_built(m.finder));
}
