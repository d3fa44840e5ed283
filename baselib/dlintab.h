#pragma once
#include <cstdio>

#include "baselib/dpoint.h"
#include "baselib/dvector.h"
#include "baselib/dvector2.h"

// A function tabulated on a rectilinear grid of one, two or three coordinates, interpolated
// linearly. Lookups remember their brackets so that the next lookup nearby starts there: a
// table belongs to one thread at a time.
class dlintab {
public:
    int32_t last_ix = 0, last_iy = 0, last_iz = 0;
    int32_t dimension = 0; // 0 empty, else 1, 2 or 3
    int32_t hint_x = 0, hint_y = 0, hint_z = 0;
    bool triangles = false; // two-dimensional tables: four triangles per cell, not bilinear
    double last_x = 0, last_y = 0, last_z = 0;
    dvector X, Y, Z;
    dvector F1;  // F1[i] at X[i]
    dvector2 F2; // F2[j][i] at (X[i], Y[j])
    dvector3 F3; // F3[k][j][i] at (X[i], Y[j], Z[k])

    dlintab() = default;
    explicit dlintab(bool use_triangles) : triangles(use_triangles) {}
    // Members go in reverse order: the data, then the axes.
    ~dlintab() = default;
    dlintab(const dlintab &) = delete;
    dlintab &operator=(const dlintab &) = delete;

    void resize(int32_t nx, int32_t ny, int32_t nz);
    double value(double x, double y, double z);
    double linterp(const dpoint &p) { return value(p.x, p.y, 0.0); }
    double derivative(double x, double y, double z, int32_t axis);
    double curvature(double x, double y, double z, int32_t axis);
    double cell_size() const;
    void assign(const dlintab &other);
    void print(FILE *stream, const char *header) const;
    void merge(dlintab &other, double tolerance);
    void insert_x(double x, double tolerance);
    void insert_y(double y, double tolerance);

    // Bracket of x on A[1..n] from hint h: 0 below the axis, n above it, else i with
    // A[i] <= x <= A[i+1].
    static int32_t locate(const dvector &A, int32_t hint, double x);
    // The local grid spacing at x on A, whose bracket is k.
    static double axis_spacing(const dvector &A, double x, int32_t k);

private:
    double value1(const dvector &A, const dvector &F, int32_t hint, double x, int32_t &found);
    double slope1(const dvector &A, const dvector &F, int32_t hint, double x, int32_t &found);
    double curvature1(const dvector &A, const dvector &F, int32_t hint, double x, int32_t &found);
    double value2(const dvector2 &F, double x, double y);
    double value2_triangles(double x, double y);
    double slope2(const dvector2 &F, double x, double y, int32_t axis);
    double slope2_triangles(double x, double y, int32_t axis);
    double curvature2(double x, double y, int32_t axis);
    double value3(double x, double y, double z);
    double slope3(double x, double y, double z, int32_t axis);
    void keep_hints(bool raise_to_one);
};
