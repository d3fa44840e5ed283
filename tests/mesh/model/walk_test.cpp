// The walk that finds the cell holding a point: inside and outside points on 1D, 2D and 3D
// grids, links through periodic sides, the fallback after a step straight back, and walks
// over corrupt neighbour tables that would never end.
#include <gtest/gtest.h>

#include <random>

#include "mesh/meshfixture.h"

using meshtest::debug_written;
using meshtest::error_of;
using meshtest::first_line;
using meshtest::hooked_mesh;

namespace {

constexpr double tolerance = 1e-9;

struct walker {
    element e;
    locator at;
    walker() { at.set_element(e); }
};

bool on_boundary(const coremesh &m, int32_t cell) {
    for (int32_t k = 1; k <= m.dimension + 1; ++k)
        if (m.NABOR(cell, k) == 0) return true;
    return false;
}

// The side a walk from the cell takes towards the point: the one of the smallest coordinate.
int32_t walk_side(coremesh &m, int32_t cell, const dpoint3 &p, locator &at) {
    m.load_cell(*at.elem, cell);
    at.locate_point(p);
    int32_t side = 1;
    for (int32_t k = 2; k <= m.dimension + 1; ++k)
        if (at.local[k - 1] < at.local[side - 1]) side = k;
    return side;
}

// Every point inside is found from any start, the locator left in the cell found; every point
// outside ends at a cell on the boundary, beyond which it lies.
void walk_everywhere(coremesh &m, double low, double high, int32_t dimension) {
    walker w;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> inside(low, high);
    std::uniform_real_distribution<double> wide(2 * low - high, 2 * high - low);
    std::uniform_int_distribution<int32_t> start(1, m.NCELLS);
    int32_t outside_points = 0;
    for (int32_t trial = 0; trial < 400; ++trial) {
        bool out = trial % 2 == 1;
        auto draw = [&](std::uniform_real_distribution<double> &d, int32_t axis) {
            return axis < dimension ? d(rng) : 0.0;
        };
        dpoint3 p = out ? dpoint3{draw(wide, 0), draw(wide, 1), draw(wide, 2)}
                        : dpoint3{draw(inside, 0), draw(inside, 1), draw(inside, 2)};
        bool beyond = p.x < low || p.x > high || (dimension > 1 && (p.y < low || p.y > high)) ||
                      (dimension > 2 && (p.z < low || p.z > high));
        int32_t found = m.walk_to_point(p, start(rng), w.at, tolerance);
        if (!beyond) {
            ASSERT_GT(found, 0) << p.x << "," << p.y << "," << p.z;
            EXPECT_LE(m.in_cell(found, p), 1e-6);
            EXPECT_EQ(w.e.cell, found);
            continue;
        }
        ++outside_points;
        ASSERT_LT(found, 0) << p.x << "," << p.y << "," << p.z;
        EXPECT_TRUE(on_boundary(m, -found));
        EXPECT_GT(m.in_cell(-found, p), 0);
    }
    EXPECT_GT(outside_points, 100);
}

} // namespace

TEST(Walk, FindsEveryPointOfALineChain) {
    hooked_mesh m(basisfun::lin2);
    meshtest::build_lin2(m, 12);
    walk_everywhere(m, 0, 12, 1);
}

TEST(Walk, FindsEveryPointOfATriangleGrid) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 7);
    walk_everywhere(m, 0, 1, 2);
}

TEST(Walk, FindsEveryPointOfATetrahedronGrid) {
    hooked_mesh m(basisfun::tet4);
    meshtest::build_tet4(m, 3);
    walk_everywhere(m, 0, 3, 3);
}

// A point just inside a cell, next to a side, lies within a wide tolerance of the cell across
// that side as well: the walk from there stopped at once, in the wrong cell, which beside an
// interface holds the other side's values. The cell that holds the point exactly wins; the
// tolerance still takes a point just outside the mesh.
TEST(Walk, ACellThatHoldsThePointExactlyWinsOverTheTolerance) {
    hooked_mesh plane(basisfun::tri3), solid(basisfun::tet4);
    meshtest::build_tri3(plane, 6);
    meshtest::build_tet4(solid, 2);
    for (coremesh *m : {static_cast<coremesh *>(&plane), static_cast<coremesh *>(&solid)}) {
        SCOPED_TRACE(m->dimension);
        walker w;
        const int32_t corners = m->dimension + 1;
        int32_t tried = 0;
        for (int32_t c = 1; c <= m->NCELLS; ++c) {
            for (int32_t k = 1; k <= corners; ++k) {
                const int32_t across = m->NABOR(c, k);
                if (across <= 0) continue;
                // Nine tenths of the way from the cell's centre to the centre of side k: the
                // corner opposite the side weighs a tenth of what it weighs at the centre.
                const double far = 0.1 / corners, near = (1 - far) / (corners - 1);
                dpoint3 p{0, 0, 0};
                for (int32_t j = 1; j <= corners; ++j) {
                    const dpoint3 &q = m->POS[m->NODIX(c, j)];
                    const double weight = j == k ? far : near;
                    p.x += weight * q.x;
                    p.y += weight * q.y;
                    p.z += weight * q.z;
                }
                EXPECT_EQ(m->walk_to_point(p, across, w.at, 0.5), c);
                EXPECT_EQ(w.e.cell, c);
                ++tried;
            }
        }
        EXPECT_GT(tried, 10);
    }
    // Just below the bottom of the square: no cell holds it, the one above within 0.01 does.
    walker w;
    const int32_t found = plane.walk_to_point({0.58, -1e-4, 0}, plane.NCELLS, w.at, 0.01);
    ASSERT_GT(found, 0);
    EXPECT_TRUE(on_boundary(plane, found));
}

// A point on a node, an edge or a side is held by every cell around it, up to round-off of
// either sign; a stress there differs from cell to cell, so the cell the walk within the
// tolerance reaches must be the one read. From a start cell that holds the point that is the
// start cell itself, where a walk without tolerance went on to whichever cell round-off
// favoured. A point beside a side, inside its cell by more than round-off, is still read in
// that cell from the one across the side. The grids are sheared and moved off the origin so
// that locating a point on them rounds.
TEST(Walk, APointSeveralCellsShareIsReadInTheCellTheWalkReaches) {
    hooked_mesh line(basisfun::lin2), plane(basisfun::tri3), solid(basisfun::tet4);
    meshtest::build_lin2(line, 7);
    meshtest::build_tri3(plane, 5);
    meshtest::build_tet4(solid, 3);
    for (dpoint3 &q : line.POS)
        q = {0.3 + 0.137 * q.x, 0, 0};
    for (dpoint3 &q : plane.POS)
        q = {0.1 + 0.37 * q.x, -0.2 + 0.29 * q.y + 0.05 * q.x, 0};
    for (dpoint3 &q : solid.POS)
        q = {0.1 + 0.37 * q.x, -0.2 + 0.29 * q.y + 0.05 * q.x, 0.7 + 0.41 * q.z + 0.03 * q.y};
    // The weights of the corners that span the shared place, in the order the cell lists them;
    // every other corner weighs nothing.
    const double spread[4] = {0.45, 0.3, 0.25, 0};
    for (coremesh *m : {static_cast<coremesh *>(&line), static_cast<coremesh *>(&plane),
                        static_cast<coremesh *>(&solid)}) {
        SCOPED_TRACE(m->dimension);
        const int32_t corners = m->dimension + 1;
        walker w;
        for (double tolerance_used : {0.01, 0.1}) {
            int32_t moved_off = 0;
            for (int32_t c = 1; c <= m->NCELLS; ++c) {
                // Every node, edge and side of the cell: the corner sets short of the whole cell.
                for (int32_t set = 1; set < (1 << corners) - 1; ++set) {
                    dpoint3 p{0, 0, 0};
                    double total = 0;
                    int32_t taken = 0;
                    for (int32_t j = 1; j <= corners; ++j) {
                        if (!(set & (1 << (j - 1)))) continue;
                        const double weight = spread[taken++];
                        const dpoint3 &q = m->POS[m->NODIX(c, j)];
                        p.x += weight * q.x;
                        p.y += weight * q.y;
                        p.z += weight * q.z;
                        total += weight;
                    }
                    p = {p.x / total, p.y / total, p.z / total};
                    SCOPED_TRACE(testing::Message() << "cell " << c << " corners " << set);
                    if (m->in_cell(c, p) > 0) ++moved_off;
                    EXPECT_EQ(m->walk_to_point(p, c, w.at, tolerance_used), c);
                    EXPECT_EQ(w.e.cell, c);
                }
                // A millionth of the cell's width inside side k: read in this cell from across.
                for (int32_t k = 1; k <= corners; ++k) {
                    const int32_t across = m->NABOR(c, k);
                    if (across <= 0) continue;
                    const double far = 1e-6, near = (1 - far) / (corners - 1);
                    dpoint3 p{0, 0, 0};
                    for (int32_t j = 1; j <= corners; ++j) {
                        const dpoint3 &q = m->POS[m->NODIX(c, j)];
                        const double weight = j == k ? far : near;
                        p.x += weight * q.x;
                        p.y += weight * q.y;
                        p.z += weight * q.z;
                    }
                    SCOPED_TRACE(testing::Message() << "cell " << c << " beside side " << k);
                    EXPECT_EQ(m->walk_to_point(p, across, w.at, tolerance_used), c);
                    EXPECT_EQ(w.e.cell, c);
                }
            }
            // Round-off put some of the shared places outside the cell they were built in (not
            // in the plane, whose local coordinates are rounded to exact zeros on a side).
            if (m->dimension != 2) {
                EXPECT_GT(moved_off, 0);
            }
        }
    }
}

// A link through a periodic boundary is followed as any other, unless the mesh knows the side
// to be periodic: the walk then never jumps to the image side.
TEST(Walk, PeriodicSidesAreNotCrossed) {
    struct periodic_mesh : hooked_mesh {
        using hooked_mesh::hooked_mesh;
        bool periodic_side(int32_t cell, int32_t side) override { return NABOR(cell, side) < 0; }
    };
    // Cells 1 (1,2,5) and 2 (1,5,4) share the diagonal 1-5, linked the negative way; the point
    // lies just across it from cell 2.
    periodic_mesh periodic(basisfun::tri3);
    hooked_mesh plain(basisfun::tri3);
    for (coremesh *m : {static_cast<coremesh *>(&periodic), static_cast<coremesh *>(&plain)}) {
        meshtest::build_tri3(*m, 2);
        m->NABOR(2, m->nabor_index(2, 1)) = -1;
        m->NABOR(1, m->nabor_index(1, 2)) = -2;
    }
    walker w;
    EXPECT_EQ(plain.walk_to_point({0.26, 0.24, 0}, 2, w.at, tolerance), 1);
    EXPECT_EQ(periodic.walk_to_point({0.26, 0.24, 0}, 2, w.at, tolerance), -2);
}

// A step straight back sends the walk round the cell where it stuck, ring by ring, up to
// three rings; beyond them the walk ends at that cell.
TEST(Walk, AStepStraightBackSearchesTheCellsAround) {
    for (bool reachable : {true, false}) {
        hooked_mesh m(basisfun::tri3);
        meshtest::build_tri3(m, 6);
        walker w;
        dpoint3 p{0.55, 0.45, 0};
        int32_t target = m.walk_to_point(p, 1, w.at, tolerance);
        ASSERT_GT(target, 0);
        // The walk from q goes to a and is sent straight back, a's link to the target hidden.
        int32_t a = m.NABOR(target, 1);
        int32_t q = 0;
        for (int32_t k = 1; k <= 3 && q == 0; ++k)
            if (m.NABOR(a, k) != target) q = m.NABOR(a, k);
        ASSERT_GT(a, 0);
        ASSERT_GT(q, 0);
        int32_t side_a = walk_side(m, a, p, w.at);
        ASSERT_EQ(m.NABOR(a, side_a), target);
        m.NABOR(q, walk_side(m, q, p, w.at)) = a;
        m.NABOR(a, side_a) = q;
        // The target among a's neighbours again, across another side; or not.
        if (reachable) m.NABOR(a, side_a % 3 + 1) = target;
        EXPECT_EQ(m.walk_to_point(p, q, w.at, tolerance), reachable ? target : -a);
    }
}

// Neighbours that send the walk round in a circle used to keep it going for ever; now the
// run stops with an internal error, as it does for a neighbour beyond the mesh.
TEST(Walk, AWalkThatWouldNeverEndIsAnError) {
    hooked_mesh m(basisfun::tri3);
    meshtest::build_tri3(m, 6);
    walker w;
    dpoint3 p{5, 5, 0};
    const int32_t circle[] = {20, 31, 47, 8};
    for (int32_t i = 0; i < 4; ++i) {
        int32_t c = circle[i];
        m.NABOR(c, walk_side(m, c, p, w.at)) = circle[(i + 1) % 4];
    }
    std::string message;
    std::string written = debug_written(
        [&] { message = error_of([&] { m.walk_to_point(p, circle[0], w.at, tolerance); }); });
    EXPECT_EQ(first_line(message), "Error: Point Walk Does Not End");
    EXPECT_EQ(written.rfind("WALK_TO_POINT (5,5,0) FROM CELL 20 STOPS AT CELL ", 0), 0u) << written;

    hooked_mesh broken(basisfun::tri3);
    meshtest::build_tri3(broken, 2);
    broken.NABOR(1, walk_side(broken, 1, p, w.at)) = 99;
    debug_written(
        [&] { message = error_of([&] { broken.walk_to_point(p, 1, w.at, tolerance); }); });
    EXPECT_EQ(first_line(message), "Error: Point Walk Left the Mesh");
}
