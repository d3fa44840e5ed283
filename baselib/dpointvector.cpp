/*
 * Instantiates the point vectors and adds two operations to them: a tolerance test for enlisting
 * points, and linear interpolation over a knot vector. The interpolate methods share
 * interpolate_points, which clamps t to the ends, finds the knot interval and leaves the
 * coordinates to a lambda. The caller owns the hint and passes it back on the next call, so that
 * nearby lookups skip the search.
 */
#include "baselib/dpointvector.h"

#include <cmath>

#include "baselib/basicvector_impl.h"

template class basic_vector<dpointvector_traits>;
template class basic_vector<dpoint3vector_traits>;
template class basic_vector<dpoint4vector_traits>;

namespace {

// The knot interval i with knots[i] <= t < knots[i + 1], searched from the hint: points at
// or below the first knot give 1 and points at or above the last give n - 1.
int32_t bisect(const dvector &knots, double t, int32_t lo, int32_t hi) {
    int32_t n = knots.length();
    if (knots[lo] >= t) return std::max(lo - 1, 1);
    if (t >= knots[hi]) return std::min(hi, n - 1);
    // Here knots[lo] < t < knots[hi]; halving keeps knots[lo] <= t < knots[hi] until the two are
    // neighbours.
    while (hi - lo > 1) {
        int32_t mid = (lo + hi) / 2;
        if (t >= knots[mid])
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// The hinted interval is kept even when t equals its upper knot. With knots 0, 1, 2 and t = 1,
// hint 1 stays in interval 1 with s = 1, while hint 0 bisects to interval 2 with s = 0; both
// blends give P[2].
int32_t find_interval(const dvector &knots, double t, int32_t &hint) {
    int32_t n = knots.length();
    int32_t h = hint;
    int32_t found;
    if (h < 1 || h >= n)
        found = bisect(knots, t, 1, n);
    else if (knots[h] > t)
        found = bisect(knots, t, 1, h);
    else if (t > knots[h + 1])
        found = bisect(knots, t, h, n);
    else
        found = h;
    hint = found;
    return found;
}

// The blend s P[i + 1] + (1 - s) P[i] of the neighbours around t. The knots must cover
// every point: a shorter knot vector would be read past its end.
template <class V, class Blend>
typename V::point_type interpolate_points(const V &points, double t, const dvector &knots,
                                          int32_t &hint, const char *operation, Blend blend) {
    int32_t n = points.length();
    if (knots.length() < n)
        vector_storage::refuse_length(n, knots.length(), V::traits_type::name, operation);
    if (n == 0) return {};
    // Clamped lookups return here or on the next line and leave the hint as it was.
    if (n == 1 || t < knots[1]) return points[1];
    if (t > knots[n]) return points[n];
    int32_t i = find_interval(knots, t, hint);
    double s = (t - knots[i]) / (knots[i + 1] - knots[i]);
    return blend(s, points[i + 1], 1 - s, points[i]);
}

} // namespace

int32_t dpointvector::enlist(const dpoint &p, double tol) {
    // A box test with strict bounds: a point exactly tol away in either coordinate does not match,
    // and tol = 0 matches nothing.
    return enlist_near(p, [&](const dpoint &q) {
        return std::fabs(q.x - p.x) < tol && std::fabs(q.y - p.y) < tol;
    });
}

int32_t dpoint3vector::enlist(const dpoint3 &p, double tol) {
    return enlist_near(p, [&](const dpoint3 &q) {
        return std::fabs(q.x - p.x) < tol && std::fabs(q.y - p.y) < tol &&
               std::fabs(q.z - p.z) < tol;
    });
}

dpoint3 dpoint3vector::interpolate(double t, const dvector &knots, int32_t &hint) const {
    return interpolate_points(
        *this, t, knots, hint, "interpolate",
        [](double s, const dpoint3 &b, double r, const dpoint3 &a) {
            return dpoint3{s * b.x + r * a.x, s * b.y + r * a.y, s * b.z + r * a.z};
        });
}

dpoint4 dpoint4vector::interpolate(double t, const dvector &knots, int32_t &hint) const {
    return interpolate_points(*this, t, knots, hint, "interpolate",
                              [](double s, const dpoint4 &b, double r, const dpoint4 &a) {
                                  return dpoint4{s * b.x + r * a.x, s * b.y + r * a.y,
                                                 s * b.z + r * a.z, s * b.w + r * a.w};
                              });
}
