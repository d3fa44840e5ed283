// The interpolants of every basis converge at the rate of its order on nested meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "baselib/containers/dvector.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/element.h"

namespace {

using namespace basisfun;

double smooth(const dpoint3 &p, int d) {
    return d == 1 ? std::sin(M_PI * p.x) : std::sin(M_PI * p.x) * std::sin(M_PI * p.y);
}

// The cells of the unit interval, square or cube cut into n parts along each axis: lines,
// two triangles per square, six tetrahedra per cube (one per path along the axes from its
// lowest corner to its highest).
std::vector<std::vector<dpoint3>> unit_cells(int d, int n) {
    std::vector<std::vector<dpoint3>> cells;
    double h = 1.0 / n;
    if (d == 1) {
        for (int i = 0; i < n; ++i)
            cells.push_back({{i * h, 0, 0}, {(i + 1) * h, 0, 0}});
        return cells;
    }
    if (d == 2) {
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                dpoint3 a{i * h, j * h, 0}, b{a.x + h, a.y, 0}, c{a.x, a.y + h, 0},
                    e{a.x + h, a.y + h, 0};
                cells.push_back({a, b, e});
                cells.push_back({a, e, c});
            }
        return cells;
    }
    int paths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                for (const auto &path : paths) {
                    int at[3] = {i, j, k};
                    std::vector<dpoint3> cell{{i * h, j * h, k * h}};
                    for (int axis : path) {
                        ++at[axis];
                        cell.push_back(dpoint3{at[0] * h, at[1] * h, at[2] * h});
                    }
                    cells.push_back(cell);
                }
    return cells;
}

// The largest error of the interpolant at a fixed set of points of every cell.
double interpolation_error(int s, int n) {
    int d = basis_dim[s];
    std::mt19937 random(17);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::vector<double>> samples;
    for (int t = 0; t < 24; ++t) {
        std::vector<double> l(4, 0);
        double sum = 0;
        for (int k = 0; k <= d; ++k)
            sum += l[size_t(k)] = -std::log(u(random) + 1e-300);
        for (int k = 0; k <= d; ++k)
            l[size_t(k)] /= sum;
        samples.push_back(l);
    }
    element e;
    e.set_basis(uint8_t(s));
    locator at(e);
    dvector values;
    values.create(e.nodes, e.nodes);
    double worst = 0;
    for (const std::vector<dpoint3> &cell : unit_cells(d, n)) {
        for (int k = 1; k <= e.nodes; ++k) {
            const double *l = node_local(s, k);
            dpoint3 p;
            for (int i = 0; i <= d; ++i) {
                p.x += l[i] * cell[size_t(i)].x;
                p.y += l[i] * cell[size_t(i)].y;
                p.z += l[i] * cell[size_t(i)].z;
            }
            e.coords[k] = p;
            values[k] = smooth(p, d);
        }
        for (const std::vector<double> &l : samples) {
            at.set_local(l.data());
            worst = std::max(worst, std::fabs(at.interpolate_local(values) - smooth(at.global, d)));
        }
    }
    return worst;
}

} // namespace

// Halving the cells divides the maximum error by 2^(p+1); tri9, complete only to quadratics,
// converges at rate 3 like tri6 (from above: the cubic terms it does hold still count on
// coarse meshes, so it starts on finer ones).
TEST(Interpolation, ConvergesAtTheRateOfTheOrder) {
    const struct {
        int selector;
        double rate, margin;
        int coarse; // cells along an axis of the coarsest mesh
    } table[] = {{lin2, 2, 0.15, 4},  {lin3, 3, 0.15, 4},  {lin4, 4, 0.15, 4}, {tri3, 2, 0.15, 4},
                 {tri6, 3, 0.15, 4},  {tri10, 4, 0.15, 4}, {tri9, 3, 0.3, 8},  {tet4, 2, 0.15, 2},
                 {tet10, 3, 0.15, 2}, {tet20, 4, 0.15, 2}};
    for (const auto &c : table) {
        SCOPED_TRACE(basis_names[c.selector]);
        double e1 = interpolation_error(c.selector, c.coarse);
        double e2 = interpolation_error(c.selector, 2 * c.coarse);
        double e3 = interpolation_error(c.selector, 4 * c.coarse);
        ASSERT_GT(e3, 0);
        EXPECT_LT(e2, e1);
        EXPECT_NEAR(std::log2(e2 / e3), c.rate, c.margin) << e1 << " " << e2 << " " << e3;
    }
}
