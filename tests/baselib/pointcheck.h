#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "baselib/geometry/dpoint.h"

// Shared by the geometry tests: a coordinate-wise comparison of 3-D points, and a seeded
// source of random points in the cube [-1, 1]^3.

inline void expect_near3(const dpoint3 &expected, const dpoint3 &actual, double tol) {
    EXPECT_NEAR(expected.x, actual.x, tol);
    EXPECT_NEAR(expected.y, actual.y, tol);
    EXPECT_NEAR(expected.z, actual.z, tol);
}

struct random_points {
    std::mt19937 engine;
    std::uniform_real_distribution<double> unit{-1, 1};

    explicit random_points(uint32_t seed) : engine(seed) {}
    double number() { return unit(engine); }
    dpoint point2() { return {number(), number()}; }
    dpoint3 point3() { return {number(), number(), number()}; }
};
