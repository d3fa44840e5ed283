#include "domain/shapes/crossing.h"

#include <cmath>

#include "baselib/functions/specialfun.h"

namespace {

constexpr double sqrt3 = 1.7320508075688772;

double signed_cube_root(double x) {
    double m = std::fabs(x);
    double r = cube_root(m, std::sqrt(m));
    return x < 0 ? -r : r;
}

} // namespace

void crossing::quadratic_roots(double a, double b, double c) {
    if (a == 0 || std::fabs(b) * 1e-6 > std::fabs(a)) {
        if (b != 0) add(-c / b);
        return;
    }
    double d = b * b - 4 * a * c;
    if (!(d >= 0)) return;
    double root = std::sqrt(d);
    add((-b - root) / (2 * a));
    add((root - b) / (2 * a));
}

void crossing::cubic_roots(double a, double b, double c, double d) {
    if (a == 0 || std::fabs(b) * 1e-6 > std::fabs(a) || std::fabs(a) < std::fabs(c) * 1e-6) {
        quadratic_roots(b, c, d);
        return;
    }
    // t = y - f turns the cubic into y^3 + 3p y - 2q = 0.
    double f = b / (3 * a);
    double q = ((b / a) * (c / a) - 3 * d / a) / 6 - f * f * f;
    double p = c / (3 * a) - f * f;
    double h = q * q + p * p * p;
    double s = std::sqrt(std::fabs(h));
    if (h > 0) {
        add(signed_cube_root(q + s) + signed_cube_root(q - s) - f);
        return;
    }
    if (h == 0) {
        double m = signed_cube_root(q);
        add(2 * m - f);
        add(-m - f);
        return;
    }
    // Three real roots. Rounding may carry the cosine a hair beyond 1, where acos has no
    // value; the nearest angle is the root's.
    double cosine = q / std::sqrt(std::fabs(p * p * p));
    if (cosine > 1) cosine = 1;
    if (cosine < -1) cosine = -1;
    double theta = std::acos(cosine);
    double r = std::sqrt(std::fabs(p));
    double c3 = std::cos(theta / 3);
    double s3 = std::sin(theta / 3);
    add(2 * r * c3 - f);
    add(-(r * c3 + f) - sqrt3 * r * s3);
    add(sqrt3 * r * s3 - (r * c3 + f));
}
