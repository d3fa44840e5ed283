/*
 * Sums arrays of doubles with compensated arithmetic: 16 running sums, each with its own
 * accumulated error, are folded into one high-low pair. accumulate takes the widest form the
 * processor supports, and dispatch_sum and run turn the runtime term kind into a template
 * argument, so the inner loops do not branch on it. The plain, AVX2 and AVX-512 forms repeat the
 * same additions lane for lane and share finish, so a change to one has to be made in the others.
 * A result that is not finite is computed again in long double.
 */
#include "baselib/containers/fastsum.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace fastsum {

namespace {

// wide4 and wide8 spell out their registers for exactly 16 lanes, so this cannot change alone. It
// also decides which elements share a running sum, and so the last bits of the result.
constexpr int lanes = 16;

// s + t = a + b exactly.
inline void two_sum(double a, double b, double &s, double &t) {
    // bp is the part of b that reached s, and t gathers what a and b lost. For a = 2^53 and b = 1,
    // s stays 2^53, bp is 0 and t is 1. Neither operand has to be the larger, but a compiler
    // allowed to reassociate would reduce t to zero.
    s = a + b;
    const double bp = s - a;
    t = (a - (s - bp)) + (b - bp);
}

// a * b - p exactly, for p = a * b rounded, by splitting both factors in halves of 26 bits.
inline double product_error(double a, double b, double p) {
    constexpr double split = 134217729.0; // 2^27 + 1
    const double ca = split * a, ah = ca - (ca - a), al = a - ah;
    const double cb = split * b, bh = cb - (cb - b), bl = b - bh;
    // The large partial products cancel against p first, which keeps the small remainder intact.
    // With a = b = 2^27 + 1 the halves are 2^27 and 1, p rounds to 2^54 + 2^28, and the result is
    // the lost 1.
    return ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// The term of element i as a rounded value and its error.
template <term K>
inline void term_at(const double *x, const double *y, int64_t i, double &p, double &e) {
    if constexpr (K == term::product) {
        p = x[i] * y[i];
        e = product_error(x[i], y[i], p);
    } else if constexpr (K == term::square) {
        p = x[i] * x[i];
        e = product_error(x[i], x[i], p);
    } else if constexpr (K == term::rounded_square) {
        p = x[i] * x[i];
        e = 0.0;
    } else if constexpr (K == term::value) {
        p = x[i];
        e = 0.0;
    } else {
        p = std::fabs(x[i]);
        e = 0.0;
    }
}

// Settled at compile time, so the kinds without an error term skip one addition per element.
constexpr bool has_error(term k) {
    return k == term::product || k == term::square;
}

// One running sum s + c takes the term p + e. Without an error term c takes t alone, which
// gives the same bits: c is never -0, so adding a zero leaves it as it is.
template <term K> inline void step(double &s, double &c, double p, double e) {
    double s1, t;
    two_sum(s, p, s1, t);
    s = s1;
    if constexpr (has_error(K))
        c = c + (t + e);
    else
        c = c + t;
}

// The lanes in order, then the elements after the last whole block of 16.
template <term K>
dd finish(const double *s, const double *c, const double *x, const double *y, int64_t from,
          int64_t n) {
    double total = 0.0, error = 0.0;
    for (int l = 0; l < lanes; ++l) {
        double t;
        two_sum(total, s[l], total, t);
        // Takes in both what adding this lane has just lost and what the lane had gathered itself.
        error = error + (t + c[l]);
    }
    // At most 15 elements are left, and they join the combined sum one by one; an array shorter
    // than 16 is summed entirely here.
    for (int64_t i = from; i < n; ++i) {
        double p, e;
        term_at<K>(x, y, i, p, e);
        step<K>(total, error, p, e);
    }
    dd out;
    // The gathered error may exceed half an ulp of total, so the pair is normalised before it is
    // returned.
    two_sum(total, error, out.hi, out.lo);
    return out;
}

template <term K> dd plain(const double *x, const double *y, int64_t n) {
    double s[lanes] = {}, c[lanes] = {};
    // n rounded down to a multiple of 16: 16390 gives 16384 and leaves six elements to finish.
    const int64_t whole = n - n % lanes;
    for (int64_t b = 0; b < whole; b += lanes)
        for (int l = 0; l < lanes; ++l) {
            double p, e;
            term_at<K>(x, y, b + l, p, e);
            step<K>(s[l], c[l], p, e);
        }
    return finish<K>(s, c, x, y, whole, n);
}

#if defined(__x86_64__)

// The same sums four lanes to a register: lane 4v + k of the plain form is element k of
// register v. The registers are named one by one: held in an array they would live in memory.
template <term K>
__attribute__((target("avx2,fma"), always_inline)) inline void
step4(__m256d &s, __m256d &c, const double *x, const double *y) {
    const __m256d a = _mm256_loadu_pd(x);
    __m256d p, e = _mm256_setzero_pd();
    if constexpr (K == term::product) {
        const __m256d b = _mm256_loadu_pd(y);
        p = _mm256_mul_pd(a, b);
        // The fused operation rounds once, so it yields the error that product_error finds by
        // splitting, as long as nothing overflows or underflows.
        e = _mm256_fmsub_pd(a, b, p);
    } else if constexpr (K == term::square) {
        p = _mm256_mul_pd(a, a);
        e = _mm256_fmsub_pd(a, a, p);
    } else if constexpr (K == term::rounded_square) {
        p = _mm256_mul_pd(a, a);
    } else if constexpr (K == term::value) {
        p = a;
    } else {
        // -0.0 has only its sign bit set, so the and-not clears the sign and keeps all other bits.
        p = _mm256_andnot_pd(_mm256_set1_pd(-0.0), a);
    }
    // These are the operations of two_sum and step in the same order; regrouping them would break
    // the bit-for-bit match with the plain form.
    const __m256d s1 = _mm256_add_pd(s, p);
    const __m256d bp = _mm256_sub_pd(s1, s);
    const __m256d t = _mm256_add_pd(_mm256_sub_pd(s, _mm256_sub_pd(s1, bp)), _mm256_sub_pd(p, bp));
    s = s1;
    if constexpr (has_error(K))
        c = _mm256_add_pd(c, _mm256_add_pd(t, e));
    else
        c = _mm256_add_pd(c, t);
}

template <term K>
__attribute__((target("avx2,fma"))) dd wide4(const double *x, const double *y, int64_t n) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    __m256d c0 = s0, c1 = s0, c2 = s0, c3 = s0;
    const int64_t whole = n - n % lanes;
    const double *no_y = nullptr;
    for (int64_t b = 0; b < whole; b += lanes) {
        // y may be null for kinds that do not read it, and a null pointer must not be offset, so
        // it is passed on as null.
        const double *yb = y ? y + b : no_y;
        step4<K>(s0, c0, x + b, yb);
        step4<K>(s1, c1, x + b + 4, yb ? yb + 4 : no_y);
        step4<K>(s2, c2, x + b + 8, yb ? yb + 8 : no_y);
        step4<K>(s3, c3, x + b + 12, yb ? yb + 12 : no_y);
    }
    // The aligned stores need addresses that are multiples of 32. Register v goes to offset 4v,
    // which restores the lane order finish expects.
    alignas(32) double sl[lanes], cl[lanes];
    _mm256_store_pd(sl, s0);
    _mm256_store_pd(sl + 4, s1);
    _mm256_store_pd(sl + 8, s2);
    _mm256_store_pd(sl + 12, s3);
    _mm256_store_pd(cl, c0);
    _mm256_store_pd(cl + 4, c1);
    _mm256_store_pd(cl + 8, c2);
    _mm256_store_pd(cl + 12, c3);
    return finish<K>(sl, cl, x, y, whole, n);
}

template <term K>
__attribute__((target("avx512f"), always_inline)) inline void
step8(__m512d &s, __m512d &c, const double *x, const double *y) {
    const __m512d a = _mm512_loadu_pd(x);
    __m512d p, e = _mm512_setzero_pd();
    if constexpr (K == term::product) {
        const __m512d b = _mm512_loadu_pd(y);
        p = _mm512_mul_pd(a, b);
        e = _mm512_fmsub_pd(a, b, p);
    } else if constexpr (K == term::square) {
        p = _mm512_mul_pd(a, a);
        e = _mm512_fmsub_pd(a, a, p);
    } else if constexpr (K == term::rounded_square) {
        p = _mm512_mul_pd(a, a);
    } else if constexpr (K == term::value) {
        p = a;
    } else {
        // The and-not of step4 would need AVX-512DQ at this width, while only AVX-512F is tested
        // for and enabled.
        p = _mm512_abs_pd(a);
    }
    const __m512d s1 = _mm512_add_pd(s, p);
    const __m512d bp = _mm512_sub_pd(s1, s);
    const __m512d t = _mm512_add_pd(_mm512_sub_pd(s, _mm512_sub_pd(s1, bp)), _mm512_sub_pd(p, bp));
    s = s1;
    if constexpr (has_error(K))
        c = _mm512_add_pd(c, _mm512_add_pd(t, e));
    else
        c = _mm512_add_pd(c, t);
}

template <term K>
__attribute__((target("avx512f"))) dd wide8(const double *x, const double *y, int64_t n) {
    // Two registers of eight carry the 16 lanes: lane 8v + k is element k of register v.
    __m512d s0 = _mm512_setzero_pd(), s1 = s0, c0 = s0, c1 = s0;
    const int64_t whole = n - n % lanes;
    for (int64_t b = 0; b < whole; b += lanes) {
        step8<K>(s0, c0, x + b, y ? y + b : nullptr);
        step8<K>(s1, c1, x + b + 8, y ? y + b + 8 : nullptr);
    }
    alignas(64) double sl[lanes], cl[lanes];
    _mm512_store_pd(sl, s0);
    _mm512_store_pd(sl + 8, s1);
    _mm512_store_pd(cl, c0);
    _mm512_store_pd(cl + 8, c1);
    return finish<K>(sl, cl, x, y, whole, n);
}

#endif

enum class isa { plain, avx2, avx512 };

isa machine() {
#if defined(__x86_64__) && !defined(TERVANE_PLAIN_SUMS)
    // A static local, so the processor is probed once, on the first call, even when several
    // threads arrive together.
    static const isa found = [] {
        // Fills the data the support queries read, which may still be unset if this runs before
        // any constructors.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return isa::avx512;
        // wide4 is compiled for both features, so both must be present.
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return isa::avx2;
        return isa::plain;
    }();
    return found;
#else
    return isa::plain;
#endif
}

template <term K> dd run(isa kind, const double *x, const double *y, int64_t n) {
#if defined(__x86_64__)
    // The wide forms would fault on a processor without their instructions, so kind must come from
    // machine or be plain.
    if (kind == isa::avx512) return wide8<K>(x, y, n);
    if (kind == isa::avx2) return wide4<K>(x, y, n);
#endif
    (void)kind;
    return plain<K>(x, y, n);
}

// The accustomed 80-bit sum, for the inputs that carry an infinity or a NaN or overflow.
long double extended(term kind, const double *x, const double *y, int64_t n) {
    // The wider exponent range lets partial sums pass the limit of double: 1e308 + 1e308 - 1e308
    // comes out as 1e308 here but overflows in the compensated sum.
    long double sum = 0;
    for (int64_t i = 0; i < n; ++i) {
        const long double w = x[i];
        switch (kind) {
        case term::product:
            // Widened before multiplying, so the product of two large doubles does not overflow on
            // the way.
            sum += w * static_cast<long double>(y[i]);
            break;
        case term::square:
            sum += w * w;
            break;
        case term::rounded_square:
            // Squared in double and only then widened, to keep the meaning of this kind; the
            // square itself can still overflow.
            sum += static_cast<long double>(x[i] * x[i]);
            break;
        case term::value:
            sum += w;
            break;
        case term::magnitude:
            sum += static_cast<long double>(std::fabs(x[i]));
            break;
        }
    }
    return sum;
}

dd dispatch_sum(isa kind, term what, const double *x, const double *y, int64_t n) {
    switch (what) {
    case term::product:
        return run<term::product>(kind, x, y, n);
    case term::square:
        return run<term::square>(kind, x, y, n);
    case term::rounded_square:
        return run<term::rounded_square>(kind, x, y, n);
    case term::value:
        return run<term::value>(kind, x, y, n);
    case term::magnitude:
        // Handled by the return after the switch, which gives every path a value.
        break;
    }
    return run<term::magnitude>(kind, x, y, n);
}

} // namespace

dd accumulate(term kind, const double *x, const double *y, int64_t n) {
    // Returns before x or y is read, so an empty sum is zero whatever the pointers are.
    if (n <= 0) return dd{};
    dd sum = dispatch_sum(machine(), kind, x, y, n);
    // Once a running sum is infinite, two_sum subtracts infinity from infinity and the error turns
    // NaN. An infinity in the data therefore arrives here as NaN, and the long double pass
    // recovers it.
    if (std::isfinite(sum.hi) && std::isfinite(sum.lo)) return sum;
    return dd{static_cast<double>(extended(kind, x, y, n)), 0.0};
}

dd accumulate_plain(term kind, const double *x, const double *y, int64_t n) {
    if (n <= 0) return dd{};
    // The empty case and the fallback must stay the same as in accumulate, or the two would
    // disagree on such inputs.
    dd sum = dispatch_sum(isa::plain, kind, x, y, n);
    if (std::isfinite(sum.hi) && std::isfinite(sum.lo)) return sum;
    return dd{static_cast<double>(extended(kind, x, y, n)), 0.0};
}

dd add(dd a, dd b) {
    dd out;
    double t;
    two_sum(a.hi, b.hi, out.hi, t);
    // The error of the high parts joins both low parts, and the second two_sum normalises. Adding
    // {2^53, 0} and {1, 0} gives t = 1 and the pair {2^53, 1}.
    const double lo = t + (a.lo + b.lo);
    double s, u;
    two_sum(out.hi, lo, s, u);
    out.hi = s;
    out.lo = u;
    return out;
}

} // namespace fastsum
