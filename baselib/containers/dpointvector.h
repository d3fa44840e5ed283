#pragma once
#include "baselib/geometry/dpoint.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/pointvector.h"

// Vectors of double points: 2-D outlines and curves (`dpointvector`), the system's lists of
// 3-D points such as node coordinates (`dpoint3vector`), points of four doubles
// (`dpoint4vector`), and arrays of 2-D point lists nested two and three deep.

struct dpointvector_traits : point_traits<dpoint> {
    static constexpr const char *name = "dpointvector";
    static constexpr const char *create_name = "dpointvector::create";
};
extern template class basic_vector<dpointvector_traits>;

class dpointvector : public point_vector<dpointvector_traits> {
public:
    // The position of the first point within tol of p in x and in y (strictly, so a
    // tolerance of 0 never matches); p is appended when there is none.
    int32_t enlist(const dpoint &p, double tol);
};

struct dpoint3vector_traits : point_traits<dpoint3> {
    static constexpr const char *name = "dpoint3vector";
    static constexpr const char *create_name = "dpoint3vector::create";
};
extern template class basic_vector<dpoint3vector_traits>;

class dpoint3vector : public point_vector<dpoint3vector_traits> {
public:
    // As the 2-D search, with z as well.
    int32_t enlist(const dpoint3 &p, double tol);
    // The point at parameter t along the polyline whose points sit at the increasing
    // parameters knots[1..length]: the first point before knots[1], the last after
    // knots[length], linear between neighbours. hint remembers the last interval found
    // (0 for none).
    dpoint3 interpolate(double t, const dvector &knots, int32_t &hint) const;
};

struct dpoint4vector_traits : point_traits<dpoint4> {
    static constexpr const char *name = "dpoint4vector";
    static constexpr const char *create_name = "dpoint4vector::create";
};
extern template class basic_vector<dpoint4vector_traits>;

class dpoint4vector : public point_vector<dpoint4vector_traits> {
public:
    // As the 3-D interpolation, on all four coordinates.
    dpoint4 interpolate(double t, const dvector &knots, int32_t &hint) const;
};

// Arrays of 2-D point lists; the contour tracer grows and shrinks them a row at a time.
class dpointvector2 : public point_array<dpointvector2, dpointvector> {
public:
    static constexpr const char *name = "dpointvector2";
    static constexpr const char *create_name = "dpointvector2::Create";
    static constexpr const char *release_name = "dpointvector2::Release";
    using point_array::AddRow;
    using point_array::DropRow;
};

// Two-level arrays of 3-D points and of four-double points: the coefficients of point
// surfaces and of weighted (x, y, w) and (x, y, z, w) surfaces, one row per u coefficient.
class dpoint3vector2 : public point_array<dpoint3vector2, dpoint3vector> {
public:
    static constexpr const char *name = "dpoint3vector2";
    static constexpr const char *create_name = "dpoint3vector2::Create";
    static constexpr const char *release_name = "dpoint3vector2::Release";
};

class dpoint4vector2 : public point_array<dpoint4vector2, dpoint4vector> {
public:
    static constexpr const char *name = "dpoint4vector2";
    static constexpr const char *create_name = "dpoint4vector2::Create";
    static constexpr const char *release_name = "dpoint4vector2::Release";
};

class dpointvector3 : public point_array<dpointvector3, dpointvector2> {
public:
    static constexpr const char *name = "dpointvector3";
    static constexpr const char *create_name = "dpointvector3::Create";
    static constexpr const char *release_name = "dpointvector3::Release";
    using point_array::AddRow;
    using point_array::DropRow;
};
