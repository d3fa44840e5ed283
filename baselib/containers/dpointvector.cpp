/*
 * Appends points to lists unless a near one is present, and interpolates along polylines. The 3-D
 * and four-coordinate interpolations share one template that settles the end cases and the
 * interval, and each passes in a blend for its own coordinates. The caller owns the hint, which
 * carries the last interval from call to call.
 */
#include "baselib/containers/dpointvector.h"

#include <cmath>

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<dpointvector_traits>;
template class basic_vector<dpoint3vector_traits>;
template class basic_vector<dpoint4vector_traits>;

namespace {

// The blend s P[i + 1] + (1 - s) P[i] of the neighbours around t. The knots must cover
// every point: a shorter knot vector would be read past its end.
template <class V, class Blend>
typename V::point_type interpolate_points(const V &points, double t, const dvector &knots,
                                          int32_t &hint, const char *operation, Blend blend) {
    int32_t n = points.length();
    if (knots.length() < n)
        vector_storage::refuse_length(n, knots.length(), V::traits_type::name, operation);
    if (n == 0) return {};
    // A single point has no neighbour to blend with, so it answers for every t.
    if (n == 1 || t < knots[1]) return points[1];
    if (t >= knots[n]) return points[n]; // also when the knots run on past the points
    int32_t i = knots.find_interval(t, &hint);
    // From here n is at least 2 and t lies in [knots[1], knots[n]), so i + 1 stays within the
    // points. With knots 0, 2, 6 and t = 3, i is 2 and s = (3 - 2) / (6 - 2) = 0.25, giving a
    // quarter of point 3 and three quarters of point 2.
    double s = (t - knots[i]) / (knots[i + 1] - knots[i]);
    return blend(s, points[i + 1], 1 - s, points[i]);
}

} // namespace

// The test is a box, not a distance: a point off by 0.9 tol in both x and y matches, though it
// lies about 1.27 tol away.
int32_t dpointvector::enlist(const dpoint &p, double tol) {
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
