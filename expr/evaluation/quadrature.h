#pragma once
#include <cstdint>
#include <cstdio>

// One quadrature rule on a point (kind 0), a line (1), a triangle (2) or a tetrahedron (3):
// points 1..count in barycentric coordinates (the last always 1 minus the others, unused
// coordinates 0) with weights that sum to 1. An integral is the sum of f * weight times the
// measure of the cell or face, which the caller supplies.
class quadrature {
public:
    int32_t count = 0;
    int32_t kind = 0;
    double (*points)[4] = nullptr; // entries 0..count; entry 0 unused
    double *weights = nullptr;

    quadrature() = default;
    ~quadrature();
    quadrature(const quadrature &) = delete;
    quadrature &operator=(const quadrature &) = delete;

    // Rebuilds the rule for kind and point count n, unless it is already that rule. A count
    // the kind has no rule for is "Illegal quadrature selector".
    void init(int32_t kind_value, int32_t n);
    void set_point_rule();
    // No rule: count 0, arrays released.
    void clear() { release(); }
    void print(FILE *file) const;

private:
    void release();
    void allocate(int32_t n);
};
