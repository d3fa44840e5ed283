#include "baselib/BigDigits/bigdigits.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

void wipe(void *p, size_t bytes) {
    if (p && bytes) explicit_bzero(p, bytes);
}

// A temporary digit array, wiped before it is freed.
class digit_scratch {
public:
    explicit digit_scratch(size_t n) : digits_(mpAlloc(n)), n_(n) {}
    ~digit_scratch() {
        wipe(digits_, n_ * sizeof(uint32_t));
        mpFree(&digits_);
    }
    digit_scratch(const digit_scratch &) = delete;
    digit_scratch &operator=(const digit_scratch &) = delete;
    operator uint32_t *() { return digits_; }

private:
    uint32_t *digits_;
    size_t n_;
};

// A temporary byte buffer of the text conversions, wiped before it is freed as well.
class byte_scratch {
public:
    byte_scratch(size_t n, const char *who) : bytes_(static_cast<unsigned char *>(calloc(n, 1))) {
        if (n > 0 && !bytes_) {
            char message[512];
            snprintf(message, sizeof message, "%s: Not enough memory: %s", who, __FILE__);
            bd_fatal(message);
        }
        n_ = n;
    }
    ~byte_scratch() {
        wipe(bytes_, n_);
        free(bytes_);
    }
    byte_scratch(const byte_scratch &) = delete;
    byte_scratch &operator=(const byte_scratch &) = delete;
    operator unsigned char *() { return bytes_; }

private:
    unsigned char *bytes_;
    size_t n_ = 0;
};

} // namespace

uint32_t *mpAlloc(size_t n) {
    // calloc may answer a request for nothing with null, which is not a failure here.
    auto *p = static_cast<uint32_t *>(calloc(n > 0 ? n : 1, sizeof(uint32_t)));
    if (!p) bd_fatal("mpAlloc: Unable to allocate memory.");
    return p;
}

void mpFree(uint32_t **p) {
    if (!*p) return;
    free(*p);
    *p = nullptr;
}

uint32_t mpAdd(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
    if (n == 0) return 0; // empty arrays may share a null address
    BD_ASSERT(w != v);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t t = static_cast<uint64_t>(u[i]) + v[i] + carry;
        w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return static_cast<uint32_t>(carry);
}

uint32_t mpSubtract(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
    if (n == 0) return 0; // empty arrays may share a null address
    BD_ASSERT(w != v);
    uint64_t borrow = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t t = static_cast<uint64_t>(u[i]) - v[i] - borrow;
        w[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) ? 1 : 0;
    }
    return static_cast<uint32_t>(borrow);
}

int mpMultiply(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
    if (n == 0) return 0; // empty arrays may share a null address
    BD_ASSERT(w != u && w != v);
    mpSetZero(w, 2 * n);
    for (size_t j = 0; j < n; ++j) {
        if (v[j] == 0) {
            w[j + n] = 0;
            continue;
        }
        // u[i] v[j] + k + w[i+j] is at most 2^64 - 1, so the running digit k never overflows.
        uint64_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            uint64_t t = static_cast<uint64_t>(u[i]) * v[j] + k + w[i + j];
            w[i + j] = static_cast<uint32_t>(t);
            k = t >> 32;
        }
        w[j + n] = static_cast<uint32_t>(k);
    }
    return 0;
}

int mpSquare(uint32_t w[], const uint32_t x[], size_t n) {
    if (n == 0) return 0; // empty arrays may share a null address
    BD_ASSERT(w != x);
    mpSetZero(w, 2 * n);
    // Each cross product x[i] x[j] (i < j) once; doubling the sum afterwards replaces the
    // second half of the schoolbook products.
    for (size_t i = 0; i < n; ++i) {
        uint64_t k = 0;
        for (size_t j = i + 1; j < n; ++j) {
            uint64_t t = static_cast<uint64_t>(x[i]) * x[j] + w[i + j] + k;
            w[i + j] = static_cast<uint32_t>(t);
            k = t >> 32;
        }
        w[i + n] = static_cast<uint32_t>(k);
    }
    mpShiftLeft(w, w, 1, 2 * n);
    uint64_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t p = static_cast<uint64_t>(x[i]) * x[i];
        uint64_t t = static_cast<uint64_t>(w[2 * i]) + static_cast<uint32_t>(p) + carry;
        w[2 * i] = static_cast<uint32_t>(t);
        t = static_cast<uint64_t>(w[2 * i + 1]) + (p >> 32) + (t >> 32);
        w[2 * i + 1] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return 0;
}

namespace {

// rem[j .. j+vn] -= qhat * v; returns true when the result went negative.
bool multiply_subtract(uint32_t *rem, uint64_t qhat, const uint32_t *v, size_t vn) {
    int64_t borrow = 0;
    for (size_t i = 0; i < vn; ++i) {
        uint64_t p = qhat * v[i];
        int64_t t = static_cast<int64_t>(rem[i]) - borrow - static_cast<int64_t>(p & MAX_DIGIT);
        rem[i] = static_cast<uint32_t>(t);
        borrow = static_cast<int64_t>(p >> 32) - (t >> 32);
    }
    int64_t t = static_cast<int64_t>(rem[vn]) - borrow;
    rem[vn] = static_cast<uint32_t>(t);
    return t < 0;
}

// Long division of un significant digits of u by vn >= 2 significant digits of v, u > v.
// The remainder window is a copy of u one digit longer than u (normalising may carry into
// it) and the divisor is normalised in a copy, so the caller's arrays are only read.
void divide_long(uint32_t q[], uint32_t r[], const uint32_t u[], size_t udigits, size_t un,
                 const uint32_t v[], size_t vn) {
    digit_scratch rem(un + 1), vnorm(vn);
    // Normalise: the divisor's top bit set makes every quotient estimate at most two too big.
    unsigned shift = static_cast<unsigned>(std::countl_zero(v[vn - 1]));
    mpShiftLeft(vnorm, v, shift, vn);
    rem[un] = shift ? mpShiftLeft(rem, u, shift, un) : 0;
    if (!shift) mpSetEqual(rem, u, un);
    mpSetZero(q, udigits);
    mpSetZero(r, udigits);

    const uint64_t vtop = vnorm[vn - 1], vnext = vnorm[vn - 2];
    for (size_t j = un - vn + 1; j-- > 0;) {
        uint32_t window[2] = {rem[j + vn - 1], rem[j + vn]};
        uint32_t qdigit, rdigit;
        uint64_t qhat, rhat;
        if (spDivide(&qdigit, &rdigit, window, static_cast<uint32_t>(vtop))) {
            // The top two digits over vtop exceed one digit only when rem[j+vn] == vtop;
            // then qhat = 2^32 - 1 leaves the partial remainder rem[j+vn-1] + vtop.
            qhat = MAX_DIGIT;
            rhat = static_cast<uint64_t>(rem[j + vn - 1]) + vtop;
        } else {
            qhat = qdigit;
            rhat = rdigit;
        }
        while (rhat <= MAX_DIGIT && qhat * vnext > ((rhat << 32) | rem[j + vn - 2])) {
            --qhat;
            rhat += vtop;
        }
        if (multiply_subtract(rem + j, qhat, vnorm, vn)) {
            --qhat;
            uint32_t carry = mpAdd(rem + j, rem + j, vnorm, vn);
            rem[j + vn] += carry;
        }
        q[j] = static_cast<uint32_t>(qhat);
    }
    mpShiftRight(r, rem, shift, vn);
}

} // namespace

int mpDivide(uint32_t q[], uint32_t r[], const uint32_t u[], size_t udigits, const uint32_t v[],
             size_t vdigits) {
    size_t un = mpSizeof(u, udigits), vn = mpSizeof(v, vdigits);
    if (vn == 0) {
        mpSetZero(q, udigits);
        mpSetZero(r, udigits);
        return -1;
    }
    if (vn == 1) {
        uint32_t divisor = v[0];
        uint32_t remainder = mpShortDiv(q, u, divisor, udigits);
        mpSetDigit(r, remainder, udigits);
        return 0;
    }
    int order = un < vn ? -1 : un > vn ? 1 : mpCompare(u, v, un);
    if (order < 0) {
        // The remainder is u itself: copy it before q is cleared, in case q is u.
        mpSetEqual(r, u, udigits);
        mpSetZero(q, udigits);
        return 0;
    }
    if (order == 0) {
        mpSetDigit(q, 1, udigits);
        mpSetZero(r, udigits);
        return 0;
    }
    divide_long(q, r, u, udigits, un, v, vn);
    return 0;
}

uint32_t mpShortAdd(uint32_t w[], const uint32_t u[], uint32_t d, size_t n) {
    if (n == 0) return d ? 1 : 0;
    uint64_t carry = d;
    for (size_t i = 0; i < n; ++i) {
        uint64_t t = u[i] + carry;
        w[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return static_cast<uint32_t>(carry);
}

uint32_t mpShortSub(uint32_t w[], const uint32_t u[], uint32_t d, size_t n) {
    if (n == 0) return d ? 1 : 0;
    uint64_t borrow = d;
    for (size_t i = 0; i < n; ++i) {
        uint64_t t = static_cast<uint64_t>(u[i]) - borrow;
        w[i] = static_cast<uint32_t>(t);
        borrow = (t >> 32) ? 1 : 0;
    }
    return static_cast<uint32_t>(borrow);
}

uint32_t mpShortMult(uint32_t w[], const uint32_t u[], uint32_t d, size_t n) {
    uint64_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t t = static_cast<uint64_t>(u[i]) * d + k;
        w[i] = static_cast<uint32_t>(t);
        k = t >> 32;
    }
    return static_cast<uint32_t>(k);
}

uint32_t mpShortDiv(uint32_t q[], const uint32_t u[], uint32_t d, size_t n) {
    if (n == 0 || d == 0) return 0;
    uint64_t remainder = 0;
    for (size_t i = n; i-- > 0;) {
        uint64_t t = (remainder << 32) | u[i];
        q[i] = static_cast<uint32_t>(t / d);
        remainder = t % d;
    }
    return static_cast<uint32_t>(remainder);
}

int mpShortCmp(const uint32_t a[], uint32_t d, size_t n) {
    if (n == 0) return d ? -1 : 0;
    for (size_t i = 1; i < n; ++i)
        if (a[i]) return 1;
    return a[0] < d ? -1 : a[0] > d ? 1 : 0;
}

int mpCompare(const uint32_t a[], const uint32_t b[], size_t n) {
    for (size_t i = n; i-- > 0;)
        if (a[i] != b[i]) return a[i] > b[i] ? 1 : -1;
    return 0;
}

int mpEqual(const uint32_t a[], const uint32_t b[], size_t n) {
    return mpCompare(a, b, n) == 0;
}

int mpIsZero(const uint32_t a[], size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i]) return 0;
    return 1;
}

void mpSetZero(uint32_t a[], size_t n) {
    for (size_t i = 0; i < n; ++i)
        a[i] = 0;
}

void mpSetDigit(uint32_t a[], uint32_t d, size_t n) {
    if (n == 0) return;
    mpSetZero(a, n);
    a[0] = d;
}

void mpSetEqual(uint32_t a[], const uint32_t b[], size_t n) {
    if (a == b) return;
    for (size_t i = 0; i < n; ++i)
        a[i] = b[i];
}

uint32_t mpShiftLeft(uint32_t a[], const uint32_t b[], size_t s, size_t n) {
    size_t whole = s / BITS_PER_DIGIT;
    unsigned bits = static_cast<unsigned>(s % BITS_PER_DIGIT);
    if (whole >= n) {
        mpSetZero(a, n);
        return 0;
    }
    const uint32_t *source = b;
    if (whole > 0) {
        // Downward, so that a may be b.
        for (size_t i = n; i-- > whole;)
            a[i] = b[i - whole];
        mpSetZero(a, whole);
        source = a;
    }
    if (bits == 0) {
        mpSetEqual(a, source, n);
        return 0;
    }
    uint32_t carry = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t next = source[i] >> (BITS_PER_DIGIT - bits);
        a[i] = (source[i] << bits) | carry;
        carry = next;
    }
    return carry;
}

uint32_t mpShiftRight(uint32_t a[], const uint32_t b[], size_t s, size_t n) {
    size_t whole = s / BITS_PER_DIGIT;
    unsigned bits = static_cast<unsigned>(s % BITS_PER_DIGIT);
    if (whole >= n) {
        mpSetZero(a, n);
        return 0;
    }
    const uint32_t *source = b;
    if (whole > 0) {
        // Upward, so that a may be b.
        for (size_t i = 0; i + whole < n; ++i)
            a[i] = b[i + whole];
        mpSetZero(a + n - whole, whole);
        source = a;
    }
    if (bits == 0) {
        mpSetEqual(a, source, n);
        return 0;
    }
    uint32_t carry = 0;
    for (size_t i = n; i-- > 0;) {
        uint32_t next = source[i] << (BITS_PER_DIGIT - bits);
        a[i] = (source[i] >> bits) | carry;
        carry = next;
    }
    return carry;
}

void mpModPowerOf2(uint32_t a[], size_t n, size_t L) {
    size_t top = L / BITS_PER_DIGIT;
    if (top >= n) return;
    unsigned bits = static_cast<unsigned>(L % BITS_PER_DIGIT);
    a[top] &= bits ? (MAX_DIGIT >> (BITS_PER_DIGIT - bits)) : 0u;
    mpSetZero(a + top + 1, n - top - 1);
}

void mpXorBits(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
    for (size_t i = 0; i < n; ++i)
        w[i] = u[i] ^ v[i];
}

void mpOrBits(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
    for (size_t i = 0; i < n; ++i)
        w[i] = u[i] | v[i];
}

void mpAndBits(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n) {
    for (size_t i = 0; i < n; ++i)
        w[i] = u[i] & v[i];
}

int mpSqrt(uint32_t s[], const uint32_t x[], size_t n) {
    if (mpShortCmp(x, 1, n) <= 0) {
        mpSetEqual(s, x, n);
        return 0;
    }
    // Newton's iteration y' = (y + (x - 1) div y) / 2 from y = x / 2 falls to
    // floor(sqrt(x - 1)); the first y with (x - 1) div y >= y is that value, and the step taken
    // from it then yields floor(sqrt(x)) (one more when x is a perfect square).
    digit_scratch p(n), y(n), q(n), r(n), next(n);
    mpShortSub(p, x, 1, n);
    mpShiftRight(y, x, 1, n);
    for (;;) {
        mpDivide(q, r, p, n, y, n);
        uint32_t carry = mpAdd(next, y, q, n);
        mpShiftRight(next, next, 1, n);
        next[n - 1] |= carry << 31;
        if (mpCompare(q, y, n) >= 0) break;
        mpSetEqual(y, next, n);
    }
    mpSetEqual(s, next, n);
    return 0;
}

size_t mpSizeof(const uint32_t a[], size_t n) {
    while (n > 0 && a[n - 1] == 0)
        --n;
    return n;
}

size_t mpBitLength(const uint32_t a[], size_t n) {
    size_t digits = mpSizeof(a, n);
    if (digits == 0) return 0;
    return (digits - 1) * BITS_PER_DIGIT + static_cast<size_t>(std::bit_width(a[digits - 1]));
}

int mpVersion() {
    return 2100;
}

// ---- Modular arithmetic and primes ----

namespace {

// The odd primes below 1000, the divisors of the trial division.
constexpr size_t small_prime_count = 167;
constexpr std::array<uint32_t, small_prime_count> small_primes = [] {
    std::array<uint32_t, small_prime_count> table{};
    size_t count = 0;
    for (uint32_t c = 3; c < 1000; c += 2) {
        bool prime = true;
        for (uint32_t d = 3; d * d <= c; d += 2)
            if (c % d == 0) prime = false;
        if (prime) table[count++] = c;
    }
    return table;
}();
static_assert(small_primes[small_prime_count - 1] == 997);

// r (n digits) = u (udigits) mod m (n digits), through caller-supplied scratch of udigits.
void mod_with_scratch(uint32_t r[], const uint32_t u[], size_t udigits, const uint32_t m[],
                      size_t n, uint32_t quotient[], uint32_t remainder[]) {
    mpDivide(quotient, remainder, u, udigits, m, n);
    mpSetEqual(r, remainder, n);
}

} // namespace

uint32_t mpShortMod(const uint32_t u[], uint32_t d, size_t n) {
    if (d == 0) return 0;
    uint64_t remainder = 0;
    for (size_t i = n; i-- > 0;)
        remainder = ((remainder << 32) | u[i]) % d;
    return static_cast<uint32_t>(remainder);
}

int mpModulo(uint32_t r[], const uint32_t u[], size_t udigits, const uint32_t v[], size_t vdigits) {
    digit_scratch quotient(udigits), remainder(udigits > vdigits ? udigits : vdigits);
    mpDivide(quotient, remainder, u, udigits, v, vdigits);
    mpSetEqual(r, remainder, vdigits);
    return 0;
}

int mpModMult(uint32_t a[], const uint32_t x[], const uint32_t y[], const uint32_t m[], size_t n) {
    digit_scratch product(2 * n);
    mpMultiply(product, x, y, n);
    mpModulo(a, product, 2 * n, m, n);
    return 0;
}

int mpModExp(uint32_t y[], const uint32_t x[], const uint32_t e[], const uint32_t m[], size_t n) {
    if (n == 0) return -1;
    if (mpIsZero(m, n)) {
        mpSetZero(y, n);
        return -1;
    }
    digit_scratch base(n), power(n), wide(2 * n), quotient(2 * n), remainder(2 * n);
    // The base is reduced first, so that any x gives x^e mod m and x^1 mod m is below m.
    mod_with_scratch(base, x, n, m, n, quotient, remainder);
    size_t ebits = mpBitLength(e, n);
    if (ebits == 0) {
        // x^0 = 1, which is 0 modulo 1.
        mpSetDigit(power, mpShortCmp(m, 1, n) == 0 ? 0 : 1, n);
    } else {
        mpSetEqual(power, base, n);
        // Left to right over the bits below the top one.
        for (size_t bit = ebits - 1; bit-- > 0;) {
            mpSquare(wide, power, n);
            mod_with_scratch(power, wide, 2 * n, m, n, quotient, remainder);
            if (e[bit / BITS_PER_DIGIT] & (1u << (bit % BITS_PER_DIGIT))) {
                mpMultiply(wide, power, base, n);
                mod_with_scratch(power, wide, 2 * n, m, n, quotient, remainder);
            }
        }
    }
    mpSetEqual(y, power, n);
    return 0;
}

int mpModInv(uint32_t inv[], const uint32_t u[], const uint32_t v[], size_t n) {
    // The extended Euclidean algorithm keeps only the coefficient of u, whose sign alternates
    // at every step, so it is carried as a magnitude and a sign; its magnitude stays below v.
    digit_scratch u1(n), w1(n), u3(n), w3(n), q(n), t1(n), t3(n), product(2 * n);
    mpSetDigit(u1, 1, n);
    mpSetEqual(u3, u, n);
    mpSetEqual(w3, v, n);
    bool negative = false;
    while (!mpIsZero(w3, n)) {
        mpDivide(q, t3, u3, n, w3, n);
        mpMultiply(product, q, w1, n);
        mpAdd(t1, u1, product, n);
        mpSetEqual(u1, w1, n);
        mpSetEqual(w1, t1, n);
        mpSetEqual(u3, w3, n);
        mpSetEqual(w3, t3, n);
        negative = !negative;
    }
    if (mpShortCmp(u3, 1, n) != 0) {
        mpSetZero(inv, n);
        return 1;
    }
    if (!negative) {
        mpSetEqual(inv, u1, n);
        return 0;
    }
    // -u1 mod v; a zero coefficient (only modulo 1) stays 0 rather than becoming v.
    if (mpIsZero(u1, n)) {
        mpSetZero(inv, n);
        return 0;
    }
    mpSubtract(t1, v, u1, n);
    mpSetEqual(inv, t1, n);
    return 0;
}

int mpGcd(uint32_t g[], const uint32_t x[], const uint32_t y[], size_t n) {
    digit_scratch a(n), b(n), last(n);
    mpSetEqual(last, y, n);
    mpSetEqual(a, x, n);
    mpSetEqual(b, y, n);
    while (!mpIsZero(a, n)) {
        mpSetEqual(last, a, n);
        mpModulo(a, b, n, a, n);
        mpSetEqual(b, last, n);
    }
    mpSetEqual(g, last, n);
    return 0;
}

int mpIsPrime(const uint32_t w[], size_t n, size_t t) {
    size_t digits = mpSizeof(w, n);
    if (digits == 0) return 0;
    // 2 is the one even prime.
    if (!(w[0] & 1)) return digits == 1 && w[0] == 2;
    if (digits == 1 && w[0] <= small_primes[small_prime_count - 1]) {
        for (uint32_t p : small_primes)
            if (p == w[0]) return 1;
        return 0;
    }
    for (uint32_t p : small_primes)
        if (mpShortMod(w, p, n) == 0) return 0;
    return mpRabinMiller(w, n, t);
}

int mpRabinMiller(const uint32_t w[], size_t n, size_t t) {
    size_t digits = mpSizeof(w, n);
    if (digits == 0 || (digits == 1 && w[0] == 1)) return 0;
    // The test needs an odd w: 2 would find no base in [2, w - 1], and an even w has no odd
    // part of w - 1 to work with.
    if (!(w[0] & 1)) return digits == 1 && w[0] == 2;

    srand(static_cast<unsigned>(time(nullptr)));
    digit_scratch m(n), wminus1(n), base(n), z(n);
    // w - 1 = 2^a m with m odd.
    mpShortSub(wminus1, w, 1, n);
    mpSetEqual(m, wminus1, n);
    size_t a = 0;
    while (!(m[0] & 1)) {
        mpShiftRight(m, m, 1, n);
        ++a;
    }
    uint32_t bound = digits > 1 ? MAX_DIGIT : w[0] - 2;
    for (size_t round = 0; round < t; ++round) {
        uint32_t b;
        do {
            b = spSimpleRand(2, bound);
        } while (mpShortCmp(w, b, n) <= 0);
        mpSetDigit(base, b, n);
        mpModExp(z, base, m, w, n);
        for (size_t j = 0;;) {
            if ((j == 0 && mpShortCmp(z, 1, n) == 0) || mpEqual(z, wminus1, n)) break;
            if (j > 0 && mpShortCmp(z, 1, n) == 0) return 0;
            if (++j >= a) return 0;
            mpModMult(z, z, z, w, n);
        }
    }
    return 1;
}

// ---- Conversions ----

size_t mpConvFromOctets(uint32_t a[], size_t n, const unsigned char *bytes, size_t count) {
    mpSetZero(a, n);
    size_t filled = 0, left = count;
    for (; filled < n && left > 0; ++filled) {
        uint32_t digit = 0;
        for (unsigned shift = 0; shift < BITS_PER_DIGIT && left > 0; shift += 8)
            digit |= static_cast<uint32_t>(bytes[--left]) << shift;
        a[filled] = digit;
    }
    return filled;
}

size_t mpConvToOctets(const uint32_t a[], size_t n, unsigned char *buf, size_t size) {
    size_t needed = (mpBitLength(a, n) + 7) / 8;
    size_t left = size;
    for (size_t i = 0; i < n && left > 0; ++i) {
        uint32_t digit = a[i];
        for (int k = 0; k < 4 && left > 0; ++k) {
            buf[--left] = static_cast<unsigned char>(digit);
            digit >>= 8;
        }
    }
    while (left > 0)
        buf[--left] = 0;
    return needed;
}

namespace {

int digit_value(unsigned char c, unsigned base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base != 16) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text read as figures of the base into a big-endian byte buffer of length x factor bytes,
// which holds any text of figures only.
size_t conv_from_base(uint32_t a[], size_t n, const char *text, unsigned base, double factor,
                      const char *who) {
    mpSetZero(a, n);
    size_t length = text ? strlen(text) : 0;
    if (length == 0) return 0;
    auto count = static_cast<size_t>(ceil(static_cast<double>(length) * factor));
    byte_scratch bytes(count, who);
    for (size_t i = 0; i < length; ++i) {
        int value = digit_value(static_cast<unsigned char>(text[i]), base);
        if (value < 0) continue;
        unsigned carry = static_cast<unsigned>(value);
        for (size_t k = count; k-- > 0;) {
            unsigned t = bytes[k] * base + carry;
            bytes[k] = static_cast<unsigned char>(t);
            carry = t >> 8;
        }
    }
    return mpConvFromOctets(a, n, bytes, count);
}

constexpr char base64_alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

unsigned base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0; // "=" and every other character
}

size_t conv_to_base(const uint32_t a[], size_t n, char *buf, size_t size, unsigned base) {
    BD_ASSERT(10 == base || 16 == base);
    if (buf && size > 0) {
        memset(buf, '0', size - 1);
        buf[size - 1] = 0;
    }
    if (mpIsZero(a, n)) {
        if (buf && size > 1) buf[1] = 0;
        return 1;
    }
    byte_scratch bytes(4 * n, "conv_to_base");
    size_t significant = mpConvToOctets(a, n, bytes, 4 * n);
    // Figures per byte: log(256) / log(base), rounded up in the last place.
    double per_byte = base == 10 ? 2.40824 : 2.0;
    auto count = static_cast<size_t>(ceil(static_cast<double>(significant) * per_byte));
    byte_scratch figures(count, "conv_to_base");
    for (size_t i = 4 * n - significant; i < 4 * n; ++i) {
        unsigned carry = bytes[i];
        for (size_t k = count; k-- > 0;) {
            carry += 256u * figures[k];
            figures[k] = static_cast<unsigned char>(carry % base);
            carry /= base;
        }
    }
    size_t lead = 0;
    while (lead < count && figures[lead] == 0)
        ++lead;
    if (buf && size > 0) {
        size_t written = 0;
        for (; lead + written < count && written < size - 1; ++written)
            buf[written] = "0123456789abcdef"[figures[lead + written]];
        buf[written] = 0;
    }
    return count - lead;
}

} // namespace

size_t mpConvFromHex(uint32_t a[], size_t n, const char *text) {
    return conv_from_base(a, n, text, 16, 0.5, "mpConvFromHex");
}

size_t mpConvFromDecimal(uint32_t a[], size_t n, const char *text) {
    return conv_from_base(a, n, text, 10, 0.41524, "mpConvFromDecimal");
}

size_t mpConvFromBase64(uint32_t a[], size_t n, const char *text) {
    mpSetZero(a, n);
    size_t length = text ? strlen(text) : 0;
    if (length == 0) return 0;
    auto count = static_cast<size_t>(ceil(static_cast<double>(length) * 0.75));
    byte_scratch bytes(count, "mpConvFromBase64");
    // Groups of four characters from the end; the first group of the text may be shorter,
    // its missing characters counting as zero.
    size_t end = length, left = count;
    auto at = [&](size_t back) {
        return back < end ? base64_value(static_cast<unsigned char>(text[end - 1 - back])) : 0u;
    };
    while (end > 0 && left > 0) {
        unsigned c0 = at(0), c1 = at(1), c2 = at(2), c3 = at(3);
        unsigned group[3] = {c0 + 64 * (c1 % 4), c1 / 4 + 16 * (c2 % 16), c2 / 16 + 4 * c3};
        for (unsigned byte : group) {
            if (left == 0) break;
            bytes[--left] = static_cast<unsigned char>(byte);
        }
        end = end > 4 ? end - 4 : 0;
    }
    return mpConvFromOctets(a, n, bytes, count);
}

size_t mpConvToHex(const uint32_t a[], size_t n, char *buf, size_t size) {
    return conv_to_base(a, n, buf, size, 16);
}

size_t mpConvToDecimal(const uint32_t a[], size_t n, char *buf, size_t size) {
    return conv_to_base(a, n, buf, size, 10);
}

size_t mpConvToBase64(char *buf, size_t size, const unsigned char *bytes, size_t count) {
    if (!buf) size = 0;
    if (count == 0) {
        if (size > 0) buf[0] = 0;
        return 0;
    }
    size_t length = (4 * count + 3) / 3;
    // The text needs its terminator too: a buffer of exactly length bytes is too short.
    if (length >= size) {
        printf("mpConvToBase64 Length Error %d > %d\n", static_cast<int>(length),
               static_cast<int>(size));
        if (size > 0) buf[0] = 0;
        return 0;
    }
    buf[length] = 0;
    size_t out = length, left = count;
    auto take = [&]() -> unsigned { return left > 0 ? bytes[--left] : 0u; };
    while (out > 0) {
        unsigned b2 = take(), b1 = take(), b0 = take();
        unsigned group[4] = {b2 % 64, 4 * (b1 % 16) + b2 / 64, 16 * (b0 % 4) + b1 / 16, b0 / 4};
        for (unsigned c : group) {
            if (out == 0) break;
            buf[--out] = base64_alphabet[c];
        }
    }
    return length;
}

void mpPrint(FILE *file, const uint32_t a[], size_t n) {
    for (size_t k = 0; k < n; ++k) {
        if (k > 0 && k % 8 == 0) fputc('\n', file);
        fprintf(file, "%08x ", static_cast<unsigned>(a[n - 1 - k]));
    }
    fputc('\n', file);
}
