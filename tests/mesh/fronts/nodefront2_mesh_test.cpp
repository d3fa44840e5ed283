/*
 * Grows whole 2D meshes from boundary loops and checks the results. A front_case describes a
 * region, loops_for cuts its outline to the spacing, built_case sets up the front with its fixed
 * points and surface, and grow then fills the region. The tests look at the finished target mesh:
 * its soundness, its triangle sizes, a fixed point, a curved surface, and the agreement of indexed
 * searches with plain scans. The segment count from loops_for has to go with the same loops,
 * because expect_sound_mesh is given it.
 */
#include <random>

#include "mesh/fronts/front2fixture.h"

namespace {

using namespace front2test;

// Corners run counterclockwise. Reversing all but the first keeps the starting corner and turns
// the loop clockwise, as a hole needs: (0,0), (0,1), (1,1), (1,0) for the unit square.
std::vector<dpoint3> square(double x0, double y0, double side, bool reversed = false) {
    std::vector<dpoint3> p{
        {x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}};
    if (reversed) std::reverse(p.begin() + 1, p.end());
    return p;
}

// Counterclockwise, with one reentrant corner at (1, 1), where the front meets an inside angle of
// 270 degrees.
std::vector<dpoint3> lshape() {
    return {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}};
}

// A star of n points with radii drawn between 0.5 and 1.
std::vector<dpoint3> star(int32_t n, uint32_t seed) {
    // The seed fixes the radii, so a given star keeps its shape from run to run.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> radius(0.5, 1);
    std::vector<dpoint3> p;
    for (int32_t i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n, r = radius(random);
        p.push_back({r * std::cos(t), r * std::sin(t), 0});
    }
    return p;
}

// z is left out, so a spacing built on this depends on the place in the plane alone.
double radius_of(const dpoint3 &p) {
    return std::sqrt(p.x * p.x + p.y * p.y);
}

// The cases are filled in by position, so one that sets bend must also give fixed, if only as {}.
struct front_case {
    const char *name;
    std::vector<std::vector<dpoint3>> corners; // outer loop first, holes clockwise
    spacing_rule h;
    double size_limit;
    std::vector<dpoint3> fixed = {}; // fixed points inside, with the spacing h there
    double bend = 0;                 // the surface z = bend (x^2 + y^2), 0 for the plane
};

// The loops of a case, cut to its spacing, and their segment count.
std::vector<std::vector<dpoint3>> loops_for(const front_case &c, size_t &segments) {
    std::vector<std::vector<dpoint3>> loops;
    // The count is an output that starts afresh here, whatever the caller's variable held. A
    // closed loop has as many segments as points, so the loop sizes add up to it.
    segments = 0;
    for (const auto &corners : c.corners) {
        loops.push_back(sampled(corners, c.h));
        segments += loops.back().size();
    }
    return loops;
}

// Holds one front ready to grow. The surface stays null for a plane region; for a curved one it
// lives as long as the mesh whose front it is attached to.
struct built_case {
    plane_front mesh;
    std::unique_ptr<surface_trees> surface;

    // With plain set the front uses the scans, otherwise the indexes.
    built_case(const front_case &c, const std::vector<std::vector<dpoint3>> &loops, bool plain)
        : mesh(loops, c.h, c.size_limit, plain) {
        for (const dpoint3 &p : c.fixed)
            mesh.add_fixed(p, c.h(p));
        if (c.bend != 0) {
            surface = std::make_unique<surface_trees>(c.bend, c.bend);
            surface->attach(mesh.front);
            // Copied out so that the lambda holds the number itself and no reference to the case.
            const double bend = c.bend;
            mesh.lift([bend](double x, double y) { return bend * (x * x + y * y); });
        }
    }
};

// Regions of the plane: every front closes into a sound mesh whose triangles follow the
// spacing.
TEST(NodeFront2Mesh, FrontsCloseIntoSoundMeshesThatFollowTheSpacing) {
    // For the disk, the 60 sides are chords of 0.10467 against a spacing of 0.10472, so the
    // outline already fits. The graded square goes from 0.01 at its left side to 0.11 at its
    // right.
    const front_case cases[] = {
        {"square", {square(0, 0, 1)}, uniform(0.1), 0.1},
        {"l-shape", {lshape()}, uniform(0.1), 0.1},
        {"disk", {ngon(60, 1, 0, 0, false)}, uniform(2 * M_PI / 60), 0.25},
        {"hole", {square(0, 0, 2), square(0.5, 0.5, 1, true)}, uniform(0.1), 0.1},
        {"graded", {square(0, 0, 1)}, [](const dpoint3 &p) { return 0.01 + 0.1 * p.x; }, 0.2},
        {"fine boundary", {square(0, 0, 1)}, uniform(0.02), 1},
    };
    for (const front_case &c : cases) {
        size_t segments;
        const auto loops = loops_for(c, segments);
        built_case b(c, loops, false);
        plane_front &m = b.mesh;
        ASSERT_TRUE(m.grow()) << c.name;
        expect_sound_mesh(m, segments);
        // Each triangle against the spacing function at its centre: its longest side below
        // the two spacings beyond which the mesh's finishing would split it, its sides one
        // spacing long on the mean.
        const compmesh &t = m.target;
        double sum = 0, longest_ratio = 0;
        int32_t cells = 0;
        for (int32_t cell = 1; cell <= t.NCELLS; ++cell) {
            const dpoint3 &p = t.POS[t.NODIX(cell, 1)], &q = t.POS[t.NODIX(cell, 2)],
                          &r = t.POS[t.NODIX(cell, 3)];
            const dpoint3 centre{(p.x + q.x + r.x) / 3, (p.y + q.y + r.y) / 3, 0};
            // The spacing is asked of the front itself, at the centre, so the graded case is
            // measured by its local value.
            const double h = m.front.bspace_feature(centre);
            const double sides[3] = {p.distance(q), q.distance(r), r.distance(p)};
            // An equilateral triangle with sides h adds exactly 1. Sides 0.1, 0.1 and 0.13 at h =
            // 0.1 add 0.33 / 0.3 = 1.1, with a longest ratio of 1.3.
            sum += (sides[0] + sides[1] + sides[2]) / (3 * h);
            longest_ratio = std::max(longest_ratio, std::max({sides[0], sides[1], sides[2]}) / h);
            ++cells;
        }
        EXPECT_LT(longest_ratio, 2) << c.name;
        // The mean may be off by 15 percent either way, which a few odd triangles do not upset but
        // a mesh too fine or too coarse throughout does.
        EXPECT_GT(sum / cells, 0.85) << c.name;
        EXPECT_LT(sum / cells, 1.15) << c.name;
    }
}

TEST(NodeFront2Mesh, AFixedPointBecomesAMeshNode) {
    front_case c{"fixed", {square(0, 0, 1)}, uniform(0.1), 0.1, {{0.52, 0.47, 0}}};
    size_t segments;
    const auto loops = loops_for(c, segments);
    built_case b(c, loops, false);
    // Must be read before grow, which empties the list of fixed points.
    const int32_t fixed = b.mesh.fixed_domain.fixed_nodes[1];
    ASSERT_TRUE(b.mesh.grow());
    EXPECT_EQ(0, b.mesh.fixed_domain.fixed_nodes.length());
    // A node inside the region needs at least three triangles to close the ring around it.
    EXPECT_GT(b.mesh.target.NODECELLS[fixed].length(), 2);
    expect_sound_mesh(b.mesh, segments);
}

TEST(NodeFront2Mesh, ASurfaceRegionStaysOnItsSurface) {
    front_case c{"bowl", {ngon(48, 1, 0, 0, false)}, uniform(2 * M_PI / 48), 0.2, {}, 0.3};
    size_t segments;
    const auto loops = loops_for(c, segments);
    built_case b(c, loops, false);
    ASSERT_TRUE(b.mesh.grow());
    const compmesh &t = b.mesh.target;
    for (int32_t n = 1; n <= t.NODES; ++n) {
        const dpoint3 &p = t.POS[n];
        EXPECT_NEAR(0.3 * (p.x * p.x + p.y * p.y), p.z, 1e-6) << n;
    }
    for (int32_t cell = 1; cell <= t.NCELLS; ++cell) {
        dpoint3 normal;
        coremesh2::tri_normal(t, normal, cell);
        // The surface's own unit normal has z = 1 / sqrt(1 + 0.36 r^2), from 1 at the centre to
        // about 0.857 at the rim. The bound of 0.5 leaves room for flat triangles yet fails one
        // that is flipped or stands steeply.
        EXPECT_GT(normal.z, 0.5) << cell;
    }
}

// The indexed searches give the plain scans' answers: every front of a corpus is meshed both
// ways into the same mesh, node for node and cell for cell.
TEST(NodeFront2Mesh, TheIndexesGiveThePlainScansMesh) {
    std::vector<front_case> corpus = {
        {"square", {square(0, 0, 1)}, uniform(0.1), 0.1},
        {"l-shape", {lshape()}, uniform(0.07), 0.1},
        {"hole", {square(0, 0, 2), square(0.5, 0.5, 1, true)}, uniform(0.1), 0.1},
        {"two holes",
         {square(0, 0, 3), square(0.5, 0.5, 0.8, true), ngon(20, 0.4, 2, 2, true)},
         uniform(0.12),
         0.3},
        {"disk", {ngon(60, 1, 0, 0, false)}, uniform(2 * M_PI / 60), 0.2},
        {"graded", {square(0, 0, 1)}, [](const dpoint3 &p) { return 0.01 + 0.1 * p.x; }, 0.2},
        {"annulus",
         {ngon(80, 1, 0, 0, false), ngon(40, 0.5, 0, 0, true)},
         [](const dpoint3 &p) { return 0.05 + 0.05 * radius_of(p); },
         0.2},
        {"strip", {{{0, 0, 0}, {3, 0, 0}, {3, 0.1, 0}, {0, 0.1, 0}}}, uniform(0.05), 0.05},
        {"fine boundary", {square(0, 0, 1)}, uniform(0.02), 1},
        {"fixed points",
         {square(0, 0, 1)},
         uniform(0.08),
         0.08,
         {{0.5, 0.5, 0}, {0.21, 0.73, 0}, {0.9, 0.15, 0}}},
        {"bowl", {ngon(40, 1, 0, 0, false)}, uniform(2 * M_PI / 40), 0.25, {}, 0.3},
    };
    // Six stars of 10 to 15 points with spacings from 0.05 to 0.1, whose uneven radii give
    // outlines with sharp and reentrant corners.
    for (uint32_t seed = 1; seed <= 6; ++seed)
        corpus.push_back(
            {"star", {star(9 + int32_t(seed), seed)}, uniform(0.04 + 0.01 * seed), 0.2});
    for (const front_case &c : corpus) {
        size_t segments;
        const auto loops = loops_for(c, segments);
        // Each way gets a mesh of its own from the same loops, so neither run sees what the other
        // has done.
        built_case plain(c, loops, true), indexed(c, loops, false);
        // A front need not close here, but both ways must then fail alike, and the meshes are
        // compared even so.
        const bool plain_closed = plain.mesh.grow(), indexed_closed = indexed.mesh.grow();
        EXPECT_EQ(plain_closed, indexed_closed) << c.name;
        const compmesh &a = plain.mesh.target, &b = indexed.mesh.target;
        // Equal counts come first because the loops below use one index for both meshes.
        ASSERT_EQ(a.NODES, b.NODES) << c.name;
        ASSERT_EQ(a.NCELLS, b.NCELLS) << c.name;
        for (int32_t n = 1; n <= a.NODES; ++n) {
            // Compared without a tolerance: both ways must make the same choices in the same
            // order, and a single different pick would shift the numbering or the places that
            // follow.
            ASSERT_EQ(a.POS[n].x, b.POS[n].x) << c.name << " node " << n;
            ASSERT_EQ(a.POS[n].y, b.POS[n].y) << c.name << " node " << n;
            ASSERT_EQ(a.POS[n].z, b.POS[n].z) << c.name << " node " << n;
            ASSERT_EQ(a.SCALE[n], b.SCALE[n]) << c.name << " node " << n;
        }
        for (int32_t cell = 1; cell <= a.NCELLS; ++cell)
            for (int32_t k = 1; k <= 3; ++k)
                ASSERT_EQ(a.NODIX(cell, k), b.NODIX(cell, k)) << c.name << " cell " << cell;
        // Puts the case's name on failures inside expect_sound_mesh, which is not told it.
        SCOPED_TRACE(c.name);
        // Checking one mesh is enough, since the comparisons above have shown the other to have
        // the same nodes and cells. The bowl is left out, as is a front that did not close.
        if (c.bend == 0 && indexed_closed) expect_sound_mesh(indexed.mesh, segments);
    }
}

} // namespace
