#include "domain/shapes/cubicshape.h"

#include <cmath>
#include <utility>

#include "domain/shapes/crossing.h"

void cubic_spec::set(const dpoint &start, const dpoint &end, const dpoint &start_moments,
                     const dpoint &end_moments, double segment_length) {
    p0 = start;
    p1 = end;
    m0 = start_moments;
    m1 = end_moments;
    length = segment_length;
    inv_length = 1 / segment_length;
}

dpoint cubic_spec::point_at(double s) const {
    double t = s / length;
    double u = 1 - t;
    double w = length * length / 6;
    double a = w * u * (u * u - 1);
    double b = w * t * (t * t - 1);
    return {u * p0.x + t * p1.x + a * m0.x + b * m1.x, u * p0.y + t * p1.y + a * m0.y + b * m1.y};
}

dpoint cubic_spec::tangent_at(double s) const {
    double t = s / length;
    double u = 1 - t;
    double w = length / 6;
    double a = w * (3 * u * u - 1);
    double b = w * (3 * t * t - 1);
    return {(p1.x - p0.x) / length - a * m0.x + b * m1.x,
            (p1.y - p0.y) / length - a * m0.y + b * m1.y};
}

double cubic_spec::nearest_param(const dpoint &p) const {
    auto distance_at = [&](double s) { return p.distance(point_at(s)); };
    double f_lo = p.distance(p0), f_hi = p.distance(p1);
    double lo = 0, hi = length;
    double p1s = 0.61803 * hi + 0.38197 * lo;
    double p2s = 0.61803 * hi + 0.38197 * p1s;
    double f1 = distance_at(p1s), f2 = distance_at(p2s);
    // The interval shrinks by the golden ratio at every step, so the loop ends; a NaN
    // spacing ends it at once.
    while (std::fabs(p2s - p1s) > 1e-5 * length) {
        if (f1 > f2) {
            lo = p1s;
            f_lo = f1;
            p1s = p2s;
            f1 = f2;
            p2s = 0.38197 * p2s + 0.61803 * hi;
            f2 = distance_at(p2s);
        } else {
            hi = p2s;
            f_hi = f2;
            p2s = p1s;
            f2 = f1;
            p1s = 0.38197 * lo + 0.61803 * p1s;
            f1 = distance_at(p1s);
        }
    }
    // The ends are compared only now.
    if (f1 > f_lo) {
        p1s = lo;
        f1 = f_lo;
    }
    if (f2 > f_hi) {
        p2s = hi;
        f2 = f_hi;
    }
    // The nearer of the two last probes, held inside the curve.
    double s = f2 < f1 ? p2s : p1s;
    if (s < 0) s = 0;
    if (s > length) s = length;
    return s;
}

double cubic_spec::nearest_point(dpoint &out, const dpoint &p) const {
    out = point_at(nearest_param(p));
    return p.distance(out);
}

void cubic_spec::project(dpoint &p) const {
    p = point_at(nearest_param(p));
}

double cubic_spec::signed_distance(const dpoint &p) const {
    double s = nearest_param(p);
    dpoint q = point_at(s);
    dpoint v{q.x - p.x, q.y - p.y};
    double d = v.magnitude();
    dpoint t = tangent_at(s);
    if (t.y * v.x - t.x * v.y < 0) d = -d;
    return d;
}

void cubic_spec::normal_at(dpoint3 &out, const dpoint &p) const {
    dpoint t = tangent_at(nearest_param(p));
    out = {t.y, -t.x, 0};
}

dpoint3 cubic_spec::normal_at(double x, double y) const {
    dpoint3 out;
    normal_at(out, dpoint{x, y});
    return out;
}

double cubic_spec::curvature_radius(const dpoint &p) const {
    double t = nearest_param(p) / length;
    double u = 1 - t;
    dpoint m{u * m0.x + t * m1.x, u * m0.y + t * m1.y};
    double size = m.magnitude();
    return size > 1e-37 ? 1 / size : 1e37;
}

int32_t cubic_spec::ray_crossings(const dpoint &p) const {
    // y(t) - p.y as a cubic in t = s / L, and its slope.
    double w = length * length / 6;
    double a = w * (m1.y - m0.y);
    double b = 3 * w * m0.y;
    double c = (p1.y - p0.y) - w * (2 * m0.y + m1.y);
    double d = p0.y - p.y;
    auto rise = [&](double t) { return ((a * t + b) * t + c) * t + d; };
    // The segment cut where y turns, into pieces along which y runs one way. A point of the
    // segment exactly on the line counts as below it, as for every edge of the ray test; the
    // ends are the exact end points, which the neighbouring segments share.
    crossing turns(0, 0);
    turns.quadratic_roots(3 * a, 2 * b, c);
    double cuts[4] = {0, 0, 0, 1};
    int32_t n = 1;
    for (double t : turns.roots)
        if (n < 3) cuts[n++] = t;
    if (n == 3 && cuts[2] < cuts[1]) std::swap(cuts[1], cuts[2]);
    cuts[n++] = 1;
    int32_t count = 0;
    for (int32_t i = 1; i < n; ++i) {
        double t0 = cuts[i - 1], t1 = cuts[i];
        double y0 = i == 1 ? p0.y - p.y : rise(t0);
        double y1 = i == n - 1 ? p1.y - p.y : rise(t1);
        if ((y0 > 0) == (y1 > 0)) continue;
        double x;
        if (y0 == 0) {
            x = i == 1 ? p0.x : point_at(t0 * length).x;
        } else if (y1 == 0) {
            x = i == n - 1 ? p1.x : point_at(t1 * length).x;
        } else {
            // Halving keeps the change of sign between the two ends.
            double lo = t0, hi = t1;
            for (int32_t step = 0; step < 60; ++step) {
                double mid = 0.5 * (lo + hi);
                if ((rise(mid) > 0) == (y0 > 0))
                    lo = mid;
                else
                    hi = mid;
            }
            x = point_at(0.5 * (lo + hi) * length).x;
        }
        if (x < p.x) ++count;
    }
    return count;
}
