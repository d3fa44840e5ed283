#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "graphics/drawing.h"
#include "graphics/logsubdivisions.h"

namespace {

// Axes and level lists never show more ticks than this many steps give: the tick numbers then
// stay well inside 32 bits and a script's tick count cannot make a picture of millions of
// labels.
constexpr int32_t most_steps = 1000;

// A tick or decade number from a value already bounded by the arithmetic around it; the clamp
// only keeps a value that is not (an overflow, a NaN) from being converted at all.
int32_t to_index(double v, double limit) {
    if (!(v > -limit)) return std::isnan(v) ? 0 : -int32_t(limit);
    if (!(v < limit)) return int32_t(limit);
    return int32_t(v);
}

constexpr double tick_limit = 1e9;
// Doubles span about 330 decades either side of 1.
constexpr double decade_limit = 400;

} // namespace

void drawing::nice_ticks(double lo, double hi, int32_t n, double tolerance, tickrec &ticks) {
    ticks.exponent = 0;
    ticks.scale = 1;
    if (hi < lo) std::swap(lo, hi);
    n = std::clamp(n, 1, most_steps);
    // A range too narrow for the size of its values, or one without a finite width, has a
    // single tick. The width must also be above 0 and the step search below needs it finite:
    // it would scale 0 or infinity for ever.
    double span = hi - lo;
    double size = std::max(std::fabs(lo), std::fabs(hi));
    if (size == 0) size = 1;
    if (!std::isfinite(span) || !(span > 0) || size * 1e-6 > span) {
        ticks.first = ticks.last = 1;
        ticks.mantissa = std::isfinite(hi) ? hi : std::isfinite(lo) ? lo : 0;
        ticks.minor_count = 1;
        return;
    }
    // Scale the step per tick into [1, 10), keeping the power of ten.
    double r = span / (1.5 * n);
    while (r < 1) {
        r = 10 * r;
        ticks.scale /= 10;
        ticks.exponent -= 1;
    }
    while (r >= 7.071) {
        r /= 10;
        ticks.scale = 10 * ticks.scale;
        ticks.exponent += 1;
    }
    // Round it to 1, 2, 3 or 5 times the power of ten, with the minor ticks to match.
    double m;
    if (r > 3.162) {
        m = 5;
        ticks.minor_count = 5;
    } else if (r > 1.732) {
        m = 3;
        ticks.minor_count = 3;
    } else if (r > 1.414) {
        m = 2;
        ticks.minor_count = 5;
    } else {
        m = 1;
        ticks.minor_count = 5;
    }
    // The first and last multiples of the step within the range.
    const double s = m * ticks.scale;
    int32_t first = to_index(std::trunc(std::fabs(lo / s) + 0.9999), tick_limit);
    if (lo < 0) first = -first;
    if (lo > (first + tolerance) * s) first += 1;
    int32_t last = to_index(std::trunc(std::fabs(hi / s) + 0.9999), tick_limit);
    if (hi < 0) last = -last;
    if ((last - tolerance) * s > hi) last -= 1;
    ticks.first = first;
    ticks.last = last;
    // The printed multiples stay short. A list of the single tick 0 has nothing to scale:
    // growing its mantissa would only run it to infinity.
    while (std::fabs(m * first) >= 10 && std::fabs(m * last) >= 10) {
        m /= 10;
        ticks.scale = 10 * ticks.scale;
        ticks.exponent += 1;
    }
    while ((first != 0 || last != 0) && std::fabs(m * first) < 1 && std::fabs(m * last) < 1) {
        m = 10 * m;
        ticks.scale /= 10;
        ticks.exponent -= 1;
    }
    ticks.mantissa = m;
}

int32_t drawing::tick_values(double a, double b, int32_t n, dvector &values, bool snap, bool ends) {
    traced trace("drawing::tick_values");
    if (b < a) std::swap(a, b);
    // Fewer ticks until at most 64 fit. No count above the cap of nice_ticks can fit, so
    // the search starts there.
    n = std::clamp(n, 1, most_steps);
    tickrec t;
    int64_t count;
    for (;;) {
        nice_ticks(a, b, n, 0.01, t);
        if (snap) {
            if (a < t.mantissa * t.scale * t.first) t.first -= 1;
            if (b > t.mantissa * t.scale * t.last) t.last += 1;
        }
        count = int64_t(t.last) - t.first + 1;
        if (count <= 64 || n == 1) break;
        n -= 1;
    }
    values.resize(0, int32_t(std::clamp<int64_t>(count, 1, 64)));
    for (int32_t i = t.first; i <= t.last && values.length() < 64; ++i)
        values.append(t.mantissa * t.scale * i);
    if (values.length() == 0) values.append(a);
    // A single value has no step to measure the ends by.
    if (ends && values.length() >= 2) {
        if ((a - values[1]) / (values[2] - values[1]) > 0.99999) values.remove_at(1);
        values[1] = a;
        int32_t k = values.length();
        if (k >= 2) {
            if ((b - values[k - 1]) / (values[k] - values[k - 1]) < 1e-4) values.remove_at(k);
            values[values.length()] = b;
        }
    }
    return values.length();
}

void drawing::log_decades(double p, double q, double c, int32_t &first, int32_t &last,
                          int32_t &level) {
    const double lo = p / std::numbers::ln10;
    const double hi = q / std::numbers::ln10;
    first = to_index(std::floor(lo), decade_limit);
    last = to_index(std::ceil(hi), decade_limit);
    const double span = hi - lo;
    if (span > c)
        level = 1;
    else if (span > c / 2)
        level = 2;
    else if (span > c / 4)
        level = 3;
    else
        level = 4;
}

int32_t drawing::log_ticks(double a, double b, double c, dvector &values, bool fill) {
    traced trace("drawing::log_ticks");
    const double f = std::max(a, b * 1e-18);
    int32_t first, last, level;
    log_decades(std::log(f), std::log(b), c, first, last, level);
    values.resize(0, 16);
    double prev = b;
    // The walk ends at the first value above b, past the last decade only with fill; it
    // also ends where the values leave the doubles, so that no bound can keep it going.
    const int32_t rows = log_subdivisions::count[level];
    double v = 0;
    for (int32_t e = first;; ++e) {
        for (int32_t j = 1; j <= rows; ++j) {
            v = std::exp(e * std::numbers::ln10 + log_subdivisions::log_factor(j, level));
            if (v >= f) {
                if (fill && f > prev) values.append(prev);
                values.append(v);
            }
            if (j == rows || v > b) break;
            prev = v;
        }
        if (v > b || !std::isfinite(v)) break;
        if (e >= last && !fill) break;
        if (e >= int32_t(decade_limit)) break;
    }
    return values.length();
}

int32_t drawing::decade_exponent(double x) {
    if (x == 0 || !std::isfinite(x)) return 0;
    const double a = std::fabs(x);
    // The decimal logarithm as the natural one over ln 10: a printed power of ten such as
    // 1000 may land just below its integer, as it always has.
    const double l = std::log(a) / std::log(10.0);
    if (a > 999.999) return int32_t(std::trunc(l));
    if (a >= 0.1) return 0;
    return -int32_t(std::trunc(std::fabs(l))) - 1;
}

char drawing::label_char(int32_t i) {
    if (i <= 26) return char('a' + i - 1);
    if (i <= 52) return char('A' + i - 27);
    return char(i + 44);
}

char drawing::digit_char(int32_t i) {
    if (i <= 9) return char('0' + i);
    return char('A' + i - 10);
}
