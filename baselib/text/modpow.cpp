#include "baselib/text/modpow.h"

#include <cmath>

namespace {

uint32_t power_mod(double b, uint32_t exponent, double m) {
    // The top bit is searched in 64 bits: an exponent above 2^31 would overflow a 32-bit
    // search word to 0 and never end it. Leading passes square 1 and change nothing.
    uint64_t t = 1;
    while (t < exponent)
        t <<= 1;
    double r = 1.0;
    for (; t != 0; t >>= 1) {
        r = std::fmod(r * r, m);
        if (exponent & t) r = std::fmod(r * b, m);
    }
    // A zero modulus gives NaN, which has no integer value: it counts as 0.
    if (!(r > 0.0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(r);
}

} // namespace

uint32_t modpow(uint32_t base, uint32_t exponent, uint32_t modulus) {
    return power_mod(static_cast<double>(base), exponent, static_cast<double>(modulus));
}

uint32_t modpow_key(const modpow_keyrec &key, uint32_t base) {
    return power_mod(static_cast<double>(base), key.exponent, key.modulus);
}
