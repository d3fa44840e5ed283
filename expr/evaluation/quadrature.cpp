/*
 * Builds tables of integration points and weights for a given kind and point count, from constants
 * or, for line rules other than n = 3, by computation. init drops the old arrays, allocates zeroed
 * ones and hands them to the rule for the kind, which writes entries 1 to n and reports whether it
 * knows that count. The arrays and count must change together, because release works out from
 * count how many bytes to take off the thread context's tally, using the same formula by which
 * allocate added them.
 */
#include "expr/evaluation/quadrature.h"

#include <cmath>
#include <cstdlib>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

namespace {

constexpr double third = 1.0 / 3.0;
constexpr double sixth = 1.0 / 6.0;

// Gauss-Legendre points on [0, 1] in ascending order, weights halved so that they sum to 1,
// by Newton iteration on the Legendre polynomial from the usual cosine guesses.
void gauss_line(int32_t n, double (*points)[4], double *weights) {
    for (int32_t i = 1; i <= n; ++i) {
        // For n = 2 and i = 1 the guess is cos(0.3 pi) = 0.588, which converges to 0.57735; that
        // gives the point 0.21132 with weight 0.5, and i = 2 gives its mirror image 0.78868.
        double x = std::cos(M_PI * (i - 0.25) / (n + 0.5));
        double dp = 0;
        // The cap ends the iteration if rounding keeps the step just above 1e-16.
        for (int32_t iteration = 0; iteration < 100; ++iteration) {
            double p0 = 1;
            double p1 = x;
            for (int32_t k = 2; k <= n; ++k) {
                double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            // After the recurrence p1 is the polynomial of degree n and p0 that of degree n - 1,
            // and the derivative needs both. The formula divides by x * x - 1, so x must stay
            // strictly between -1 and 1.
            dp = n * (x * p1 - p0) / (x * x - 1);
            double step = p1 / dp;
            x -= step;
            if (std::fabs(step) <= 1e-16) break;
        }
        // x runs from near 1 downwards: point i lies at (1 - x) / 2, ascending.
        double w = 1 / ((1 - x * x) * dp * dp); // the weight on [-1, 1], halved
        points[i][0] = (1 - x) / 2;
        points[i][1] = 1 - points[i][0];
        weights[i] = w;
    }
}

struct pointset {
    double a, b, c;
};

// Writes entry i and advances i, so a rule lists its points in order without numbering them. The
// last coordinate is derived from the others, which keeps the sum at 1: {2/3, 1/6} on a triangle
// gets 1/6 as its third. For kind 2 p.c is ignored and the fourth slot keeps the zero from
// allocate.
void put(double (*points)[4], double *weights, int32_t &i, int32_t kind, pointset p, double w) {
    points[i][0] = p.a;
    points[i][1] = p.b;
    if (kind == 2) {
        points[i][2] = 1 - p.a - p.b;
    } else {
        points[i][2] = p.c;
        points[i][3] = 1 - p.a - p.b - p.c;
    }
    weights[i] = w;
    ++i;
}

// Each case must make exactly n calls of put, since the arrays hold entries 0 to n. An unlisted n
// returns false before anything is written.
bool triangle_rule(int32_t n, double (*pts)[4], double *w) {
    int32_t i = 1;
    switch (n) {
    case 3:
        put(pts, w, i, 2, {sixth, sixth, 0}, third);
        put(pts, w, i, 2, {2 * third, sixth, 0}, third);
        put(pts, w, i, 2, {sixth, 2 * third, 0}, third);
        return true;
    case 4:
        // The centre weight is negative and the others make up for it: -0.5625 + 3 * 0.5208333 =
        // 1. A sum over this rule can therefore be negative even where the integrand is positive.
        put(pts, w, i, 2, {third, third, 0}, -0.5625);
        put(pts, w, i, 2, {0.6, 0.2, 0}, 0.5208333333333334);
        put(pts, w, i, 2, {0.2, 0.6, 0}, 0.5208333333333334);
        put(pts, w, i, 2, {0.2, 0.2, 0}, 0.5208333333333334);
        return true;
    case 7: {
        const double p = 0.1012865073235, q = 0.7974269853531;
        const double r = 0.4701420641051, s = 0.0597158717898;
        const double wp = 0.1259391805448, wr = 0.1323941527885;
        put(pts, w, i, 2, {p, p, 0}, wp);
        put(pts, w, i, 2, {q, p, 0}, wp);
        put(pts, w, i, 2, {p, q, 0}, wp);
        put(pts, w, i, 2, {r, s, 0}, wr);
        put(pts, w, i, 2, {r, r, 0}, wr);
        put(pts, w, i, 2, {s, r, 0}, wr);
        put(pts, w, i, 2, {third, third, 0}, 0.225);
        return true;
    }
    case 13: {
        const double p = 0.0651301029022, q = 0.8697397941956;
        const double r = 0.3128654960049, s = 0.0486903154253, t = 0.6384441885698;
        const double u = 0.260345966079, v = 0.4793080678419;
        const double wp = 0.0533472356088, wr = 0.0771137608903, wu = 0.1756152574332;
        put(pts, w, i, 2, {p, p, 0}, wp);
        put(pts, w, i, 2, {q, p, 0}, wp);
        put(pts, w, i, 2, {p, q, 0}, wp);
        // r + s + t = 1, so these six points are the six orders of the same three coordinates and
        // share one weight.
        put(pts, w, i, 2, {r, s, 0}, wr);
        put(pts, w, i, 2, {t, r, 0}, wr);
        put(pts, w, i, 2, {s, t, 0}, wr);
        put(pts, w, i, 2, {t, s, 0}, wr);
        put(pts, w, i, 2, {r, t, 0}, wr);
        put(pts, w, i, 2, {s, r, 0}, wr);
        put(pts, w, i, 2, {u, u, 0}, wu);
        put(pts, w, i, 2, {v, u, 0}, wu);
        put(pts, w, i, 2, {u, v, 0}, wu);
        put(pts, w, i, 2, {third, third, 0}, -0.1495700444677);
        return true;
    }
    default:
        return false;
    }
}

// Works like triangle_rule, but with three stored coordinates and a derived fourth. Both rules
// weight the centre point first; in the five-point rule its weight is negative, and -0.8 + 4 *
// 0.45 = 1.
bool tetrahedron_rule(int32_t n, double (*pts)[4], double *w) {
    int32_t i = 1;
    switch (n) {
    case 5:
        put(pts, w, i, 3, {0.25, 0.25, 0.25}, -0.8);
        put(pts, w, i, 3, {0.5, sixth, sixth}, 0.45);
        put(pts, w, i, 3, {sixth, 0.5, sixth}, 0.45);
        put(pts, w, i, 3, {sixth, sixth, 0.5}, 0.45);
        put(pts, w, i, 3, {sixth, sixth, sixth}, 0.45);
        return true;
    case 15: {
        const double p = 0.09197107805272303, q = 0.724086765841831;
        const double r = 0.3197936278296299, s = 0.040619116511110234;
        const double u = 0.05635083268962915, v = 0.4436491673103708;
        const double wp = 0.07193708377901863, wr = 0.06906820722627238;
        const double wu = 0.05291005291005291;
        put(pts, w, i, 3, {0.25, 0.25, 0.25}, 0.11851851851851852);
        put(pts, w, i, 3, {p, p, p}, wp);
        put(pts, w, i, 3, {q, p, p}, wp);
        put(pts, w, i, 3, {p, q, p}, wp);
        put(pts, w, i, 3, {p, p, q}, wp);
        put(pts, w, i, 3, {r, r, r}, wr);
        put(pts, w, i, 3, {s, r, r}, wr);
        put(pts, w, i, 3, {r, s, r}, wr);
        put(pts, w, i, 3, {r, r, s}, wr);
        // u + v = 0.5, so each of these points has two coordinates equal to u and two equal to v:
        // {u, u, v} gets v as its fourth, {u, v, v} gets u. The six calls cover the six
        // placements.
        put(pts, w, i, 3, {u, u, v}, wu);
        put(pts, w, i, 3, {u, v, u}, wu);
        put(pts, w, i, 3, {u, v, v}, wu);
        put(pts, w, i, 3, {v, u, u}, wu);
        put(pts, w, i, 3, {v, u, v}, wu);
        put(pts, w, i, 3, {v, v, u}, wu);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

quadrature::~quadrature() {
    release();
}

void quadrature::release() {
    if (points) {
        free(points);
        free(weights);
        // An entry takes 40 bytes, four coordinates and one weight of 8 bytes each, and entry 0
        // counts too. This has to run before count is reset below.
        current_context()->bytes_in_use -= uint64_t(count + 1) * 40;
    }
    points = nullptr;
    weights = nullptr;
    count = 0;
}

// Overwrites the pointers without freeing them, so release must come first. Rules rely on the
// zeroed memory for the coordinates they do not set.
void quadrature::allocate(int32_t n) {
    points = static_cast<double(*)[4]>(calloc(size_t(n + 1), sizeof(double[4])));
    weights = static_cast<double *>(calloc(size_t(n + 1), sizeof(double)));
    current_context()->bytes_in_use += uint64_t(n + 1) * 40;
    count = n;
}

void quadrature::init(int32_t kind_value, int32_t n) {
    traced trace("quadrature::init");
    // The test on points makes a cleared object rebuild even when kind and count still match.
    if (kind_value == kind && n == count && points) return;
    release();
    kind = kind_value;
    // A point rule has one entry whatever n is.
    if (kind == 0) {
        set_point_rule();
        return;
    }
    allocate(n < 0 ? 0 : n);
    bool listed = false;
    switch (kind) {
    case 1:
        listed = n == 2 || n == 3 || n == 5 || n == 7 || n == 9;
        if (n == 3) {
            // the three-point rule as it has always been tabulated
            const double x[4] = {0, 0.11270166537926, 0.5, 0.88729833462074};
            // These constants carry about 14 digits, so gauss_line would give slightly different
            // last digits and shift computed results.
            const double w[4] = {0, 0.27777777777775, 0.44444444444445, 0.27777777777775};
            for (int32_t i = 1; i <= 3; ++i) {
                points[i][0] = x[i];
                points[i][1] = 1 - x[i];
                weights[i] = w[i];
            }
        } else if (listed) {
            gauss_line(n, points, weights);
        }
        break;
    case 2:
        listed = triangle_rule(n, points, weights);
        break;
    case 3:
        listed = tetrahedron_rule(n, points, weights);
        break;
    default:
        return; // other kinds fill nothing
    }
    if (!listed) {
        for (int32_t i = 0; i <= count; ++i)
            weights[i] = points[i][0] = points[i][1] = points[i][2] = points[i][3] = 0;
        Thrower::internal_error("Illegal quadrature selector");
    }
}

void quadrature::set_point_rule() {
    // Arrays of the right size are reused and every field of entry 1 is rewritten. kind is left
    // alone; init has set it to 0 before calling.
    if (count != 1 || !points) {
        release();
        allocate(1);
    }
    points[1][0] = 1;
    points[1][1] = points[1][2] = points[1][3] = 0;
    weights[1] = 1;
}

void quadrature::print(FILE *file) const {
    for (int32_t i = 1; i <= count; ++i) {
        const double *p = points[i];
        switch (kind) {
        case 1:
            fprintf(file, "QUADAC[%d]=(%g,%g)", i, p[0], p[1]);
            break;
        case 2:
            fprintf(file, "QUADAC[%d]=(%g,%g,%g)", i, p[0], p[1], p[2]);
            break;
        case 3:
            fprintf(file, "QUADAC[%d]=(%g,%g,%g,%g)", i, p[0], p[1], p[2], p[3]);
            break;
        // A point rule has no coordinates worth listing, so only its weight is printed.
        default:
            break;
        }
        fprintf(file, " W=%g\n", weights[i]);
    }
}
