#include "baselib/BigDigits/spBigdigits.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

void bd_assert_failed(const char *file, unsigned line, const char *condition) {
    fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
    fflush(stderr);
    abort();
}

void bd_fatal(const char *message) {
    perror(message);
    exit(1);
}

int spMultiply(uint32_t p[2], uint32_t x, uint32_t y) {
    uint64_t product = static_cast<uint64_t>(x) * y;
    p[0] = static_cast<uint32_t>(product);
    p[1] = static_cast<uint32_t>(product >> 32);
    return 0;
}

int spDivide(uint32_t *q, uint32_t *r, const uint32_t u[2], uint32_t v) {
    BD_ASSERT(v & HIBITMASK);
    uint32_t high = u[1];
    int overflow = 0;
    // With v normalised, one subtraction brings the high digit below v, and then the quotient
    // of the remaining two digits fits one digit.
    if (high >= v) {
        high -= v;
        overflow = 1;
    }
    uint64_t numerator = (static_cast<uint64_t>(high) << 32) | u[0];
    *q = static_cast<uint32_t>(numerator / v);
    *r = static_cast<uint32_t>(numerator % v);
    return overflow;
}

uint32_t spSimpleRand(uint32_t lower, uint32_t upper) {
    if (lower >= upper) return lower;
    uint32_t range = upper - lower;
    // Draws under the smallest all-ones mask that covers the range are rejected above it, so
    // that every value of the range is equally likely.
    uint32_t mask = range;
    for (int s = 1; s < 32; s <<= 1)
        mask |= mask >> s;
    uint32_t word;
    do {
        word = 0;
        for (int byte = 0; byte < 4; ++byte)
            word |= (static_cast<uint32_t>(rand()) & 0xFFu) << (8 * byte);
        word &= mask;
    } while (word > range);
    return lower + word;
}

namespace {
std::atomic<bool> rand_seeded{false};

uint32_t clock_seconds() {
    return static_cast<uint32_t>(time(nullptr));
}
} // namespace

uint32_t spSeededRand(uint32_t lower, uint32_t upper) {
    if (!rand_seeded.exchange(true)) srand(clock_seconds());
    return spSimpleRand(lower, upper);
}

void xtea_encipher(const uint32_t block[2], uint32_t out[2], const uint32_t key[4]) {
    constexpr uint32_t delta = 0x9E3779B9u;
    uint32_t v0 = block[0], v1 = block[1], sum = 0;
    for (int cycle = 0; cycle < 32; ++cycle) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + key[sum & 3]);
        sum += delta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + key[(sum >> 11) & 3]);
    }
    out[0] = v0;
    out[1] = v1;
}

namespace {
struct cipher_state {
    std::atomic<bool> keyed{false};
    uint32_t v[2] = {};
    uint32_t k[4] = {};
};
cipher_state generator;

uint32_t rand_word() {
    return (static_cast<uint32_t>(rand()) << 16) | (static_cast<uint32_t>(rand()) & 0xFFFFu);
}
} // namespace

uint32_t cipher_rand_word() {
    if (!generator.keyed.load()) {
        srand(clock_seconds());
        for (uint32_t &word : generator.v)
            word = rand_word();
        for (uint32_t &word : generator.k)
            word = rand_word();
        generator.k[0] ^= clock_seconds();
        generator.keyed.store(true);
    }
    // Each word mixes the clock into the secret state V, so that neither the state nor the
    // next word can be told from the words drawn so far.
    uint32_t now[2] = {clock_seconds(), 0};
    uint32_t t[2], mixed[2], r[2];
    xtea_encipher(now, t, generator.k);
    mixed[0] = t[0] ^ generator.v[0];
    mixed[1] = t[1] ^ generator.v[1];
    xtea_encipher(mixed, r, generator.k);
    mixed[0] = t[0] ^ r[0];
    mixed[1] = t[1] ^ r[1];
    xtea_encipher(mixed, generator.v, generator.k);
    return r[0];
}
