/*
 * Gives the fixed-length mp digit functions numbers that size themselves. A typical operation
 * picks a digit count k that covers its operands, grows the result and the operands to k, calls
 * the mp function on the raw arrays, and then recounts the digits in use from the top. This works
 * only while the allocated digits above n are zero, because the mp functions read them as part of
 * the value. Growing may move an array, so the digit pointers are read after the sizing. Where a
 * result would destroy an operand, the _s forms compute into a temporary number and copy it back.
 */
#include "baselib/BigDigits/bigd.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

void wipe_digits(uint32_t *digits, size_t n) {
    // explicit_bzero is used because a plain memset just before a free may be optimised away.
    if (digits && n) explicit_bzero(digits, n * sizeof(uint32_t));
}

// Sets the digit count from the digits in use after an operation over k digits.
void normalise(bigd *b, size_t k) {
    // Skips zero digits from k - 1 downward, so k may not exceed the capacity: {5, 0, 0} with k =
    // 3 gives n = 1, and all zeros give n = 0.
    b->n = mpSizeof(b->digits, k);
}

// Sizes the result to result_digits and each operand to k digits (an operand keeps its value
// and count; the digit layer then sees k digits of each).
void make_room(bigd *result, size_t result_digits, size_t k,
               std::initializer_list<bigd *> operands) {
    // The callers pass a k no smaller than the operands' counts and a result_digits no smaller
    // than k, so a result that is also an operand is not truncated here.
    bd_resize(result, result_digits);
    for (bigd *operand : operands)
        bd_resize(operand, k);
}

// w = u op d for a one-digit operation whose overflow digit becomes digit k of w.
uint32_t short_with_overflow(bigd *w, bigd *u, uint32_t d,
                             uint32_t (*operation)(uint32_t[], const uint32_t[], uint32_t,
                                                   size_t)) {
    // At least one digit, because a zero has n = 0 and mpShortAdd writes nothing for an empty
    // array; 0 + 5 must still store the 5.
    size_t k = std::max<size_t>(u->n, 1);
    make_room(w, k + 1, k, {u});
    uint32_t overflow = operation(w->digits, u->digits, d, k);
    // The returned overflow is therefore already part of w: 0xFFFFFFFF + 1 gives the digits {0, 1}
    // and n = 2, and returns 1.
    w->digits[k] = overflow;
    normalise(w, k + 1);
    return overflow;
}

// Keeps the low ((nbits - 1) mod 32) + 1 bits of a top digit, so that a number of
// ceil(nbits / 32) digits has at most nbits bits.
uint32_t top_digit_bits(uint32_t digit, size_t nbits) {
    // For nbits = 33 this is 1, so the mask is 1; for 64 it is 32 and the digit stays whole. nbits
    // must not be 0, and both callers return before that case gets here.
    size_t bits = (nbits - 1) % BITS_PER_DIGIT + 1;
    return bits < BITS_PER_DIGIT ? digit & (MAX_DIGIT >> (BITS_PER_DIGIT - bits)) : digit;
}

// A temporary object that is freed (and so wiped) at the end of the scope.
class scratch_number {
public:
    scratch_number() : number_(bdNew()) {}
    ~scratch_number() { bdFree(&number_); }
    // A copy would hold the same pointer, and both destructors would free it.
    scratch_number(const scratch_number &) = delete;
    scratch_number &operator=(const scratch_number &) = delete;
    operator bigd *() { return number_; }

private:
    bigd *number_;
};

} // namespace

// Allocates one digit even for zero, since the parity tests read digits[0] without looking at n.
// Arrays only ever grow afterwards, so that digit stays present.
bigd *bdNew() {
    auto *b = static_cast<bigd *>(calloc(1, sizeof(bigd)));
    if (!b) bd_fatal("bdNew: Failed to calloc memory.");
    b->digits = mpAlloc(1);
    b->n = 0;
    b->capacity = 1;
    return b;
}

void bdFree(bigd **p) {
    BD_ASSERT(p);
    bigd *b = *p;
    if (!b) return;
    // Has to come before mpFree, which releases the array without clearing it. Other copies of the
    // caller's pointer are left dangling.
    wipe_digits(b->digits, b->capacity);
    mpFree(&b->digits);
    free(b);
    *p = nullptr;
}

// Growing changes the capacity but not n: with n = 3 and k = 5 the array gets five digits and n
// stays 3, so the caller must set n after writing. Any digits pointer taken before the call may be
// stale after it.
void bd_resize(bigd *b, size_t k) {
    BD_ASSERT(b);
    if (k < b->n) {
        // The dropped digits are cleared to keep everything above n zero; the capacity is not
        // reduced.
        mpSetZero(b->digits + k, b->n - k);
        b->n = k;
        return;
    }
    if (b->capacity < k) {
        // Moved by hand rather than by realloc, so that the old array is wiped before it is
        // freed like every other array that may have held a key.
        auto *grown = static_cast<uint32_t *>(calloc(k, sizeof(uint32_t)));
        if (!grown) bd_fatal("bd_resize: Failed to realloc memory.");
        std::copy(b->digits, b->digits + b->capacity, grown);
        wipe_digits(b->digits, b->capacity);
        mpFree(&b->digits);
        b->digits = grown;
        b->capacity = k;
    }
    // The mp functions will read these digits as the high part of the operand, so they must be
    // zero.
    mpSetZero(b->digits + b->n, k - b->n);
}

void bdSetShort(bigd *b, uint32_t d) {
    BD_ASSERT(b);
    // Truncating first clears the higher digits of a longer old value.
    bd_resize(b, 1);
    b->digits[0] = d;
    b->n = d ? 1 : 0;
}

void bdSetZero(bigd *b) {
    BD_ASSERT(b);
    // Clearing n digits is enough, as those above are zero already. The capacity is kept for
    // reuse.
    mpSetZero(b->digits, b->n);
    b->n = 0;
}

void bdSetEqual(bigd *a, const bigd *b) {
    BD_ASSERT(a && b);
    if (a == b) return;
    // Clears whatever a has above b's count. The count is then copied as it is, so one that
    // includes leading zeros carries over.
    bd_resize(a, b->n);
    mpSetEqual(a->digits, b->digits, b->n);
    a->n = b->n;
}

int bdIsEqual(const bigd *a, const bigd *b) {
    BD_ASSERT(a && b);
    // Significant digits are compared rather than n, which may include leading zeros: {5, 0} with
    // n = 2 equals {5} with n = 1.
    size_t digits = mpSizeof(a->digits, a->n);
    if (digits != mpSizeof(b->digits, b->n)) return 0;
    return mpEqual(a->digits, b->digits, digits);
}

int bdIsZero(const bigd *a) {
    BD_ASSERT(a);
    return mpIsZero(a->digits, a->n);
}

int bdShortCmp(const bigd *a, uint32_t d) {
    BD_ASSERT(a);
    return mpShortCmp(a->digits, d, a->n);
}

int bdCompare(const bigd *a, const bigd *b) {
    BD_ASSERT(a && b);
    // The number with more significant digits is the larger; mpCompare is needed only for equal
    // lengths, and it takes a single length for both.
    size_t adigits = mpSizeof(a->digits, a->n), bdigits = mpSizeof(b->digits, b->n);
    if (adigits != bdigits) return adigits > bdigits ? 1 : -1;
    return mpCompare(a->digits, b->digits, adigits);
}

int bdIsEven(const bigd *a) {
    BD_ASSERT(a);
    // Also holds for n = 0, where digits[0] is allocated and zero, so zero counts as even.
    return !(a->digits[0] & 1);
}

int bdIsOdd(const bigd *a) {
    BD_ASSERT(a);
    return a->digits[0] & 1;
}

size_t bdBitLength(const bigd *a) {
    BD_ASSERT(a);
    // Leading zero digits do not count: {0, 1} has 33 bits, and zero has 0.
    return mpBitLength(a->digits, a->n);
}

size_t bdSizeof(const bigd *a) {
    BD_ASSERT(a);
    return mpSizeof(a->digits, a->n);
}

// ---- Arithmetic ----

uint32_t bdShortAdd(bigd *w, bigd *u, uint32_t d) {
    BD_ASSERT(w && u);
    return short_with_overflow(w, u, d, mpShortAdd);
}

uint32_t bdAdd(bigd *w, bigd *u, bigd *v) {
    BD_ASSERT(w && u && v);
    // The digit is passed by value, so it is read before w is resized.
    if (v->n == 1) return bdShortAdd(w, u, v->digits[0]);
    size_t k = std::max(u->n, v->n);
    make_room(w, k + 1, k, {u, v});
    uint32_t carry = mpAdd(w->digits, u->digits, v->digits, k);
    // The carry becomes the top digit, so w holds the full sum: 2^64 - 1 plus 2^32 gives
    // {0xFFFFFFFF, 0, 1} and n = 3.
    w->digits[k] = carry;
    normalise(w, k + 1);
    return carry;
}

uint32_t bdShortSub(bigd *w, bigd *u, uint32_t d) {
    BD_ASSERT(w && u);
    size_t k = std::max<size_t>(u->n, 1);
    make_room(w, k, k, {u});
    uint32_t borrow = mpShortSub(w->digits, u->digits, d, k);
    // Not normalised: 5 - 5 leaves one zero digit and n = 1, so use bdIsZero or bdSizeof rather
    // than n on the result. 0 - 1 gives 0xFFFFFFFF and a borrow of 1.
    w->n = k;
    return borrow;
}

uint32_t bdSubtract(bigd *w, bigd *u, bigd *v) {
    BD_ASSERT(w && u && v);
    // On this path n keeps the count set by bdShortSub, while the general path below normalises
    // it.
    if (v->n == 1) return bdShortSub(w, u, v->digits[0]);
    size_t k = std::max(u->n, v->n);
    make_room(w, k, k, {u, v});
    // No digit is added for the borrow, so a negative result wraps: 1 - 2^32 over two digits gives
    // {1, 0xFFFFFFFF} and returns 1.
    uint32_t borrow = mpSubtract(w->digits, u->digits, v->digits, k);
    normalise(w, k);
    return borrow;
}

uint32_t bdIncrement(bigd *a) {
    BD_ASSERT(a);
    // The same object can be result and operand, since mpShortAdd reads each digit before writing
    // it.
    return bdShortAdd(a, a, 1);
}

uint32_t bdDecrement(bigd *a) {
    BD_ASSERT(a);
    return bdShortSub(a, a, 1);
}

uint32_t bdShortMult(bigd *w, bigd *u, uint32_t d) {
    BD_ASSERT(w && u);
    return short_with_overflow(w, u, d, mpShortMult);
}

int bdMultiply(bigd *w, bigd *u, bigd *v) {
    BD_ASSERT(w && u && v);
    if (v->n == 1) {
        bdShortMult(w, u, v->digits[0]);
        return 0;
    }
    size_t k = std::max(u->n, v->n);
    // A product of two k-digit numbers fits in 2k digits. mpMultiply clears w before it reads the
    // operands, which is why w must be a separate object here.
    make_room(w, 2 * k, k, {u, v});
    mpMultiply(w->digits, u->digits, v->digits, k);
    normalise(w, 2 * k);
    return 0;
}

int bdSquare(bigd *w, bigd *x) {
    BD_ASSERT(w && x);
    size_t k = std::max<size_t>(x->n, 1);
    make_room(w, 2 * k, k, {x});
    mpSquare(w->digits, x->digits, k);
    normalise(w, 2 * k);
    return 0;
}

int bdSqrt(bigd *s, bigd *x) {
    BD_ASSERT(s && x);
    size_t k = x->n;
    bd_resize(s, k);
    // Gives the root rounded down, 3 for x = 10. mpSqrt works in its own arrays and writes s last,
    // so s may be x.
    mpSqrt(s->digits, x->digits, k);
    normalise(s, k);
    return 0;
}

uint32_t bdShortDiv(bigd *q, bigd *r, bigd *u, uint32_t d) {
    BD_ASSERT(q && r && u);
    if (d == 0) {
        // The digit layer leaves its quotient as it was; an object would keep a stale value.
        bdSetZero(q);
        bdSetZero(r);
        return 0;
    }
    size_t k = u->n;
    bd_resize(q, k);
    // Works from the top digit down, carrying the remainder: {7, 1} divided by 2 gives
    // {0x80000003, 0} and remainder 1, and the recount then leaves n = 1.
    uint32_t remainder = mpShortDiv(q->digits, u->digits, d, k);
    normalise(q, k);
    // Set only after u has been read, so r may be u.
    bdSetShort(r, remainder);
    return remainder;
}

int bdDivide(bigd *q, bigd *r, bigd *u, bigd *v) {
    BD_ASSERT(q && r && u && v);
    // Sizing a result that is also an operand would cut the operand short.
    if (q == u || q == v || r == u || r == v) return bdDivide_s(q, r, u, v);
    // Neither the quotient nor the remainder exceeds u, and mpDivide writes u's digit count to
    // both. v is not resized because its length is passed separately.
    size_t k = u->n;
    bd_resize(q, k);
    bd_resize(r, k);
    int status = mpDivide(q->digits, r->digits, u->digits, k, v->digits, v->n);
    normalise(q, k);
    normalise(r, k);
    return status;
}

uint32_t bdShortMod(bigd *r, bigd *u, uint32_t d) {
    BD_ASSERT(r && u);
    uint32_t remainder = mpShortMod(u->digits, d, u->n);
    bdSetShort(r, remainder);
    return remainder;
}

int bdModulo(bigd *r, bigd *u, bigd *v) {
    BD_ASSERT(r && u && v);
    // r is sized to v's digits, which would cut off a longer u before it was read. r may be v, as
    // mpModulo computes in its own arrays.
    if (r == u) return bdModulo_s(r, u, v);
    size_t k = v->n;
    bd_resize(r, k);
    mpModulo(r->digits, u->digits, u->n, v->digits, k);
    normalise(r, k);
    return 0;
}

namespace {
// Computes into a temporary and copies the result into w, so that w may be an operand.
template <typename F> auto through_scratch(bigd *w, F compute) {
    scratch_number result;
    auto status = compute(static_cast<bigd *>(result));
    // w changes only after compute has finished reading the operands. The count is copied too, so
    // a result that is not normalised stays so.
    bdSetEqual(w, result);
    return status;
}
} // namespace

uint32_t bdAdd_s(bigd *w, bigd *u, bigd *v) {
    BD_ASSERT(w && u && v);
    return through_scratch(w, [&](bigd *sum) { return bdAdd(sum, u, v); });
}

uint32_t bdSubtract_s(bigd *w, bigd *u, bigd *v) {
    BD_ASSERT(w && u && v);
    return through_scratch(w, [&](bigd *difference) { return bdSubtract(difference, u, v); });
}

int bdMultiply_s(bigd *w, bigd *u, bigd *v) {
    BD_ASSERT(w && u && v);
    return through_scratch(w, [&](bigd *product) { return bdMultiply(product, u, v); });
}

int bdSquare_s(bigd *w, bigd *x) {
    BD_ASSERT(w && x);
    return through_scratch(w, [&](bigd *square) { return bdSquare(square, x); });
}

int bdDivide_s(bigd *q, bigd *r, bigd *u, bigd *v) {
    BD_ASSERT(q && r && u && v);
    // The temporaries differ from u and v, so bdDivide does not call back into this function. With
    // two results, through_scratch does not fit.
    scratch_number quotient, remainder;
    int status = bdDivide(quotient, remainder, u, v);
    bdSetEqual(q, quotient);
    bdSetEqual(r, remainder);
    return status;
}

int bdModulo_s(bigd *r, bigd *u, bigd *v) {
    BD_ASSERT(r && u && v);
    return through_scratch(r, [&](bigd *remainder) { return bdModulo(remainder, u, v); });
}

// ---- Bits ----

int bdSetBit(bigd *a, size_t i, int on) {
    BD_ASSERT(a);
    size_t digit = i / BITS_PER_DIGIT, needed = digit + 1;
    // Resizes only upward, because a smaller k would truncate the number. Bit 70 is bit 6 of digit
    // 2 and needs three digits.
    if (needed > a->n) bd_resize(a, needed);
    uint32_t mask = 1u << (i % BITS_PER_DIGIT);
    if (on)
        a->digits[digit] |= mask;
    else
        a->digits[digit] &= ~mask;
    // Growing left n alone, so a newly set digit above it has to be counted in; clearing the top
    // bit can lower n instead.
    normalise(a, std::max(a->n, needed));
    return 0;
}

int bdGetBit(const bigd *a, size_t i) {
    BD_ASSERT(a);
    size_t digit = i / BITS_PER_DIGIT;
    // Testing the capacity instead of n gives the same answer, since the digits between them are
    // zero.
    if (digit >= a->capacity) return 0;
    return (a->digits[digit] >> (i % BITS_PER_DIGIT)) & 1;
}

size_t bdShiftLeft(bigd *a, bigd *b, size_t s) {
    BD_ASSERT(a && b);
    // One digit per 32 places and one for the bits pushed out of the top: 0xFFFFFFFF shifted by 40
    // needs 1 + 1 + 1 digits and gives {0, 0xFFFFFF00, 0xFF}. The carry from mpShiftLeft is thus
    // zero and can be ignored.
    size_t k = b->n + s / BITS_PER_DIGIT + 1;
    make_room(a, k, k, {b});
    mpShiftLeft(a->digits, b->digits, s, k);
    normalise(a, k);
    return a->n;
}

size_t bdShiftRight(bigd *a, bigd *b, size_t s) {
    BD_ASSERT(a && b);
    size_t k = b->n;
    bd_resize(a, k);
    mpShiftRight(a->digits, b->digits, s, k);
    normalise(a, k);
    return a->n;
}

namespace {
using bitwise_fn = void (*)(uint32_t[], const uint32_t[], const uint32_t[], size_t);

size_t bitwise(bigd *a, bigd *b, bigd *c, bitwise_fn operation) {
    size_t k = std::max(b->n, c->n);
    // The shorter operand is extended with zeros, so OR and XOR keep the longer one's high digits.
    // a may be b or c, as digits are read before they are written.
    make_room(a, k, k, {b, c});
    operation(a->digits, b->digits, c->digits, k);
    normalise(a, k);
    return a->n;
}
} // namespace

size_t bdXorBits(bigd *a, bigd *b, bigd *c) {
    BD_ASSERT(a && b && c);
    return bitwise(a, b, c, mpXorBits);
}

size_t bdOrBits(bigd *a, bigd *b, bigd *c) {
    BD_ASSERT(a && b && c);
    return bitwise(a, b, c, mpOrBits);
}

size_t bdAndBits(bigd *a, bigd *b, bigd *c) {
    BD_ASSERT(a && b && c);
    return bitwise(a, b, c, mpAndBits);
}

size_t bdModPowerOf2(bigd *a, size_t L) {
    BD_ASSERT(a);
    // Keeps the low L bits: with three digits and L = 40, digit 1 is masked with 0xFF and digit 2
    // is cleared. An L beyond the number leaves its value alone.
    mpModPowerOf2(a->digits, a->n, L);
    normalise(a, a->n);
    return a->n;
}

// ---- Modular arithmetic and primes ----

int bdPowerMod(bigd *y, bigd *x, bigd *e, bigd *m) {
    BD_ASSERT(y && x && e && m);
    // mpModExp takes one length for all of its arrays, so the longest operand sets it. A zero
    // modulus gives y = 0 and the status -1.
    size_t k = std::max({e->n, m->n, x->n});
    make_room(y, k, k, {x, e, m});
    int status = mpModExp(y->digits, x->digits, e->digits, m->digits, k);
    normalise(y, k);
    return status;
}

int bdModMult(bigd *a, bigd *x, bigd *y, bigd *m) {
    BD_ASSERT(a && x && y && m);
    size_t k = std::max({y->n, m->n, x->n});
    make_room(a, k, k, {x, y, m});
    mpModMult(a->digits, x->digits, y->digits, m->digits, k);
    normalise(a, k);
    return 0;
}

int bdModInv(bigd *x, bigd *a, bigd *m) {
    BD_ASSERT(x && a && m);
    size_t k = std::max(a->n, m->n);
    make_room(x, k, k, {a, m});
    // For a = 3 and m = 7 the coefficient ends as 2 with a negative sign, so the inverse is 7 - 2
    // = 5, and 3 * 5 = 15 is 1 modulo 7.
    int status = mpModInv(x->digits, a->digits, m->digits, k);
    normalise(x, k);
    return status;
}

int bdGcd(bigd *g, bigd *x, bigd *y) {
    BD_ASSERT(g && x && y);
    size_t k = std::max(x->n, y->n);
    make_room(g, k, k, {x, y});
    // Replaces the pair by remainders until one is zero: 12 and 18 lead to 6 and 12, then to 0 and
    // 6, giving 6. With one operand zero the result is the other.
    mpGcd(g->digits, x->digits, y->digits, k);
    normalise(g, k);
    return 0;
}

int bdIsPrime(const bigd *b, size_t t) {
    BD_ASSERT(b);
    // Tries the odd primes below 1000 first, then runs t Rabin-Miller rounds. Odd values up to 997
    // are decided by the table alone, so t has no effect on them.
    return mpIsPrime(b->digits, b->n, t);
}

int bdRabinMiller(const bigd *b, size_t t) {
    BD_ASSERT(b);
    return mpRabinMiller(b->digits, b->n, t);
}

// ---- Random numbers ----

uint32_t bdRandDigit() {
    return cipher_rand_word();
}

size_t bdQuickRandBits(bigd *b, size_t nbits) {
    BD_ASSERT(b);
    bdSetZero(b);
    if (nbits == 0) return 0;
    // Clearing the highest bit keeps the value zero but allocates the whole array at once, so the
    // calls in the loop need not grow it again.
    bdSetBit(b, nbits - 1, 0);
    uint32_t word = 0;
    for (size_t i = 0; i < nbits; ++i) {
        // One word serves 32 bits, lowest first; 40 bits take two words and use 8 bits of the
        // second. The top bits may be zero, so b can be shorter than the returned nbits.
        if (i % BITS_PER_DIGIT == 0) word = cipher_rand_word();
        bdSetBit(b, i, word & 1);
        word >>= 1;
    }
    return nbits;
}

size_t bdRandomSeeded(bigd *b, size_t nbits, const unsigned char *seed, size_t seedlen,
                      bd_fill_fn fill) {
    BD_ASSERT(b);
    BD_ASSERT(fill);
    size_t d = (nbits + BITS_PER_DIGIT - 1) / BITS_PER_DIGIT;
    bdSetZero(b);
    bd_resize(b, d);
    // Must come before the d - 1 below, which would wrap for an empty number.
    if (d == 0) return 0;
    fill(reinterpret_cast<unsigned char *>(b->digits), d * sizeof(uint32_t), seed, seedlen);
    // The fill covers whole digits, so the excess is cut off afterwards: for 40 bits it writes 8
    // bytes and the second digit keeps its low 8 bits.
    b->digits[d - 1] = top_digit_bits(b->digits[d - 1], nbits);
    b->n = d;
    return d;
}

// Each start is a filled candidate made odd and exactly nbits long, then raised by 2 until it
// tests prime or leaves the range. For 4 bits, 9 steps to the prime 11, while 15 would step to 17
// and end that start. The same seed goes to all five fills, so a fresh start depends on fill not
// repeating its output.
int bdGeneratePrime(bigd *b, size_t nbits, size_t t, const unsigned char *seed, size_t seedlen,
                    bd_fill_fn fill) {
    BD_ASSERT(b);
    BD_ASSERT(fill);
    size_t d = (nbits + BITS_PER_DIGIT - 1) / BITS_PER_DIGIT;
    bdSetZero(b);
    bd_resize(b, d);
    // Set in advance because the loop works on the raw array, and it then holds for both outcomes.
    b->n = d;
    if (d == 0) return 1;
    uint32_t *candidate = b->digits;
    const uint32_t top_bit = 1u << ((nbits - 1) % BITS_PER_DIGIT);
    for (int attempt = 0; attempt < 5; ++attempt) {
        fill(reinterpret_cast<unsigned char *>(candidate), d * sizeof(uint32_t), seed, seedlen);
        // Masking and then forcing the top bit gives exactly nbits bits.
        candidate[d - 1] = top_digit_bits(candidate[d - 1], nbits) | top_bit;
        candidate[0] |= 1;
        // Stepping by 2 stops when the candidate outgrows nbits bits (a one-bit request has
        // no prime: 1 steps to 3).
        for (size_t step = 0; step < 100 * nbits && mpBitLength(candidate, d) == nbits; ++step) {
            if (mpIsPrime(candidate, d, t)) return 0;
            // The carry can be dropped: at nbits = 32, 0xFFFFFFFF + 2 wraps to 1, whose bit length
            // no longer matches, so the loop ends.
            mpShortAdd(candidate, candidate, 2, d);
        }
    }
    return 1;
}

size_t bdSetRandTest(bigd *b, size_t maxdigits) {
    BD_ASSERT(b);
    uint32_t limit = maxdigits > MAX_DIGIT ? MAX_DIGIT : static_cast<uint32_t>(maxdigits);
    size_t count = spSeededRand(1, limit);
    bdSetZero(b);
    bd_resize(b, count);
    for (size_t i = 0; i < count; ++i)
        b->digits[i] = spSeededRand(0, MAX_DIGIT);
    uint32_t cleared = spSeededRand(0, 64);
    // Clears the top 1 to 31 bits so that short top digits get tested too; other draws leave the
    // digit whole, and the bound keeps the shift below the digit width. The top digit can become
    // zero, yet n still counts it.
    if (cleared > 0 && cleared < BITS_PER_DIGIT) b->digits[count - 1] &= MAX_DIGIT >> cleared;
    b->n = count;
    return count;
}

int bdVersion() {
    return mpVersion();
}

// ---- Conversions ----

size_t bdLoadOctets(bigd *b, const unsigned char *bytes, size_t count) {
    BD_ASSERT(b);
    // Rounds up to whole digits: the bytes 01 02 03 04 05 need two and become {0x02030405, 0x01}.
    // Leading zero bytes count towards the returned number but not towards n.
    size_t k = (count + 3) / 4;
    bd_resize(b, k);
    size_t written = mpConvFromOctets(b->digits, k, bytes, count);
    normalise(b, k);
    return written;
}

size_t bdStoreOctets(const bigd *b, unsigned char *buf, size_t size) {
    BD_ASSERT(b);
    // A short buffer loses the high bytes: 0x010203 in two bytes is stored as 02 03 and the return
    // is 3, so compare the return with size.
    if (buf && size) mpConvToOctets(b->digits, b->n, buf, size);
    return (mpBitLength(b->digits, b->n) + 7) / 8;
}

namespace {
// Sizes b for the text by the form's rule and converts it; n then counts all k digits.
// Returns the number of digits written.
size_t load_text(bigd *b, const char *text, size_t (*digits_for_length)(size_t),
                 size_t (*convert)(uint32_t[], size_t, const char *)) {
    // A null text counts as empty. The rule must yield enough digits for any text of that length,
    // since the conversion drops what does not fit.
    size_t k = digits_for_length(text ? strlen(text) : 0);
    bd_resize(b, k);
    size_t written = convert(b->digits, k, text);
    b->n = k;
    return written;
}
} // namespace

size_t bdLoadHex(bigd *b, const char *text) {
    BD_ASSERT(b);
    // Two figures make a byte and four bytes a digit, rounded up: 9 figures take 5 bytes and 2
    // digits. Characters that are not figures are skipped, so a leading "0x" does not change the
    // value.
    size_t written = load_text(
        b, text, [](size_t length) { return ((length + 1) / 2 + 3) / 4; }, mpConvFromHex);
    normalise(b, b->n);
    return written;
}

size_t bdStoreHex(const bigd *b, char *buf, size_t size) {
    BD_ASSERT(b);
    return mpConvToHex(b->digits, b->n, buf, size);
}

size_t bdLoadDecimal(bigd *b, const char *text) {
    BD_ASSERT(b);
    // Eight decimal figures are below 2^32, so one digit for every eight, plus one for the rest,
    // is enough.
    size_t written = load_text(
        b, text, [](size_t length) { return length / 8 + 1; }, mpConvFromDecimal);
    // Can include a zero top digit: "4294967295" is converted through 5 bytes, which gives n = 2
    // although one digit is significant.
    b->n = written;
    return written;
}

size_t bdStoreDecimal(const bigd *b, char *buf, size_t size) {
    BD_ASSERT(b);
    return mpConvToDecimal(b->digits, b->n, buf, size);
}

size_t bdLoadBase64(bigd *b, const char *text) {
    BD_ASSERT(b);
    // The last character is the lowest figure. Unlike in the hexadecimal and decimal forms, a
    // character outside the alphabet, "=" included, is not skipped but counts as a zero figure.
    size_t written = load_text(
        b, text, [](size_t length) { return (3 * length + 3) / 16 + 1; }, mpConvFromBase64);
    normalise(b, b->n);
    return written;
}

size_t bdStoreBase64(const bigd *b, char *buf, size_t size) {
    BD_ASSERT(b);
    size_t count = (mpBitLength(b->digits, b->n) + 7) / 8;
    // At least one byte, since calloc may return null for a size of 0, which would look like a
    // failure.
    auto *bytes = static_cast<unsigned char *>(calloc(count > 0 ? count : 1, 1));
    if (!bytes) {
        // Without room for the bytes there is no text: an empty one, as for a short buffer.
        if (buf && size > 0) buf[0] = 0;
        return 0;
    }
    mpConvToOctets(b->digits, b->n, bytes, count);
    // 5 bytes make (4 * 5 + 3) / 3 = 7 characters, so buf needs 8 with the terminator.
    size_t length = mpConvToBase64(buf, size, bytes, count);
    explicit_bzero(bytes, count);
    free(bytes);
    return length;
}

size_t bdLoadDigits(bigd *b, const uint32_t *words, size_t count) {
    BD_ASSERT(b);
    bd_resize(b, count);
    // Reverses the order: the words {1, 2} become digits {2, 1}, the value 2^32 + 2. Leading zero
    // words stay counted in n.
    for (size_t i = 0; i < count; ++i)
        b->digits[i] = words[count - 1 - i];
    b->n = count;
    return count;
}

size_t bdStoreDigits(const bigd *b, uint32_t *words, size_t count) {
    BD_ASSERT(b);
    // A small count drops the high digits: {3, 2, 1} with count 2 gives the words {2, 3}. A count
    // above n leaves the remaining words untouched.
    size_t m = std::min(count, b->n);
    for (size_t j = 0; j < m; ++j)
        words[j] = b->digits[m - 1 - j];
    return m;
}

void bdPrint(FILE *file, const bigd *b, uint32_t flags) {
    BD_ASSERT(b);
    size_t count = (flags & bd_print_trim) ? mpSizeof(b->digits, b->n) : b->n;
    if (count == 0) count = 1; // the array always holds at least one digit
    if (flags & bd_print_lines) {
        mpPrint(file, b->digits, count);
        return;
    }
    // Without bd_print_lines everything stays on one line, with no line break at the end.
    for (size_t k = count; k-- > 0;)
        fprintf(file, "%08x ", static_cast<unsigned>(b->digits[k]));
}

void bdPrintHex(FILE *file, const char *prefix, const bigd *b) {
    BD_ASSERT(b);
    if (prefix) fputs(prefix, file);
    // The trim flag is not passed, so leading zero digits counted in n are printed.
    bdPrint(file, b, bd_print_lines);
}
