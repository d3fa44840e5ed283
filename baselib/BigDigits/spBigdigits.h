#pragma once
#include <cstddef>
#include <cstdint>

// The single-digit primitives of the multiple-precision library: digits are 32-bit words on
// every machine, so that numbers stored as bytes or text read back the same everywhere.

constexpr uint32_t HIBITMASK = 0x80000000u;
constexpr uint32_t MAX_DIGIT = 0xFFFFFFFFu;
constexpr size_t BITS_PER_DIGIT = 32;

// A caller broke a contract of the library (an aliased output, an unnormalised divisor, a
// null object): prints "<file>:<line>: failed assertion `<condition>'" to standard error and
// aborts. Such faults come from code, never from data, so they are checked in every build.
[[noreturn]] void bd_assert_failed(const char *file, unsigned line, const char *condition);
#define BD_ASSERT(condition)                                                                       \
    ((condition) ? static_cast<void>(0) : bd_assert_failed(__FILE__, __LINE__, #condition))

// The library's fatal exit: prints the message through perror and ends the program with
// exit code 1. Used when memory runs out.
[[noreturn]] void bd_fatal(const char *message);

// p[0] and p[1] receive the low and high digits of x * y; returns 0.
int spMultiply(uint32_t p[2], uint32_t x, uint32_t y);

// Divides the two-digit number u (u[1] high) by v, whose top bit must be set. q receives the
// low quotient digit and r the remainder; returns 1 when u[1] >= v (the quotient needs a
// second digit, which is then 1), else 0.
int spDivide(uint32_t *q, uint32_t *r, const uint32_t u[2], uint32_t v);

// A uniformly drawn word in [lower, upper] from the standard library generator; lower when
// lower >= upper (nothing is drawn then).
uint32_t spSimpleRand(uint32_t lower, uint32_t upper);
// As spSimpleRand, after seeding the standard generator from the clock on the first call in
// the process.
uint32_t spSeededRand(uint32_t lower, uint32_t upper);

// The XTEA encipherment (32 cycles) of the 64-bit block under the 128-bit key.
void xtea_encipher(const uint32_t block[2], uint32_t out[2], const uint32_t key[4]);

// A random word from an XTEA-based generator keyed once per process from the clock and the
// standard generator. The state is process-wide and unlocked: one thread at a time.
uint32_t cipher_rand_word();
