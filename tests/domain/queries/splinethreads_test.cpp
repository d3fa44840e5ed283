#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "domain/domaintest.h"

using namespace domaintest;

namespace {

// What a worker's evaluator asks of a spline segment at one point.
struct answer {
    double distance = 0;
    dpoint3 normal;
    double param = 0;
    double radius = 0;
};

answer ask(const cubic_spec &c, const dpoint &p) {
    answer a;
    a.distance = c.signed_distance(p);
    c.normal_at(a.normal, p);
    a.param = c.nearest_param(p);
    a.radius = c.curvature_radius(p);
    return a;
}

bool same_bits(const answer &a, const answer &b) {
    return std::memcmp(&a.distance, &b.distance, sizeof(double)) == 0 &&
           std::memcmp(&a.normal, &b.normal, sizeof(dpoint3)) == 0 &&
           std::memcmp(&a.param, &b.param, sizeof(double)) == 0 &&
           std::memcmp(&a.radius, &b.radius, sizeof(double)) == 0;
}

// Eight workers ask one domain's spline segments about the same points at once, each in an
// order of its own, and get the answers of a single thread bit for bit: the segments keep no
// state of a query.
TEST(SplineQueries, EightWorkersGetOneThreadsAnswers) {
    plane_domain p;
    const int32_t segments = 6;
    for (int32_t k = 0; k <= segments; ++k)
        p.joint(k, std::sin(k));
    for (int32_t k = 1; k <= segments; ++k) {
        int32_t e = p.d.edge_list.new_edge(k, k + 1);
        edgerec &r = p.edge(e);
        r.shape = edgeshape::cubic;
        double length = p.at(k).distance(p.at(k + 1));
        r.spline.set(p.at(k), p.at(k + 1), {0, -std::sin(k - 1.0)}, {0, -std::sin(k)}, length);
        r.length = length;
    }
    std::vector<dpoint> points;
    for (int i = 0; i < 40; ++i)
        for (int j = 0; j < 10; ++j)
            points.push_back({-0.5 + 7.0 * i / 39, -1.5 + 0.3 * j});
    const int32_t n = int32_t(points.size());
    std::vector<answer> expected(size_t(n) * segments);
    for (int32_t e = 1; e <= segments; ++e)
        for (int32_t i = 0; i < n; ++i)
            expected[size_t(e - 1) * n + i] = ask(p.edge(e).spline, points[i]);

    const domain &shared = p.d;
    const int32_t strides[8] = {1, 7, 11, 13, 17, 19, 23, 29}; // prime to 2400
    ASSERT_EQ(2400, n * segments);
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            for (int round = 0; round < 5; ++round)
                for (int32_t k = 0; k < n * segments; ++k) {
                    // Each worker walks all the points with a stride of its own.
                    int32_t index = (k * strides[w] + round * 7) % (n * segments);
                    int32_t e = index / n + 1, i = index % n;
                    answer got = ask(shared.edge_list[e].spline, points[i]);
                    if (!same_bits(got, expected[index])) ++mismatches[w];
                }
        });
    for (std::thread &t : workers)
        t.join();
    for (int w = 0; w < 8; ++w)
        EXPECT_EQ(0, mismatches[w]) << "worker " << w;
}

} // namespace
