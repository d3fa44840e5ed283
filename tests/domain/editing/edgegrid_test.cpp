#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "domain/domaintest.h"
#include "domain/editing/edgegrid.h"

using namespace domaintest;

namespace {

// The joints a box holds, found through the grid's cells, are those a walk of every joint
// finds: joints on the box's sides and on the cells' borders, a box beyond the joints, a box
// of no width, and a joint with no place in the plane, which every box holds.
TEST(JointGrid, FindsTheJointsOfABoxAsAWalkOfAllDoes) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> u(-2, 12);
    plane_domain p;
    for (int k = 0; k < 400; ++k) {
        // Half of them on a grid of halves, so that boxes and cells end on them.
        const double x = u(random), y = u(random);
        if (k % 2)
            p.d.joints.new_joint(std::round(2 * x) / 2, std::round(2 * y) / 2);
        else
            p.d.joints.new_joint(x, y);
    }
    const int32_t lost = p.d.joints.new_joint(0.0, 0.0);
    p.d.joints[lost].position.y = std::numeric_limits<double>::quiet_NaN();
    const joint_grid grid(p.d);
    std::vector<edge_box> boxes;
    for (int k = 0; k < 300; ++k) {
        double x0 = u(random), y0 = u(random), x1 = u(random), y1 = u(random);
        if (k % 3 == 0) {
            x0 = std::round(2 * x0) / 2, y0 = std::round(2 * y0) / 2;
            x1 = std::round(2 * x1) / 2, y1 = std::round(2 * y1) / 2;
        }
        if (k % 5 == 0) x1 = x0;
        boxes.push_back(
            {std::fmin(x0, x1), std::fmin(y0, y1), std::fmax(x0, x1), std::fmax(y0, y1)});
    }
    boxes.push_back({20, 20, 30, 30});
    boxes.push_back({-1e300, -1e300, 1e300, 1e300});
    boxes.push_back(reach_box(5, 5, 0.75));
    for (const edge_box &b : boxes) {
        std::vector<int32_t> expected;
        for (int32_t j = 1; j <= p.d.joints.count; ++j) {
            const dpoint3 &q = p.d.joints[j].position;
            if (j == lost || (q.x >= b.x0 && q.x <= b.x1 && q.y >= b.y0 && q.y <= b.y1))
                expected.push_back(j);
        }
        EXPECT_EQ(expected, grid.within(b)) << b.x0 << " " << b.y0 << " " << b.x1 << " " << b.y1;
    }
}

} // namespace
