#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "baselib/BigDigits/bigdigits.h"

// A self-sizing unsigned integer: a heap record made by bdNew and released by bdFree, whose
// owner is the caller. Digits are 32-bit words, least significant first; n is the number of
// digits in use (0 for zero) and every allocated digit from n up to the capacity is zero.
// After an operation n is the number of significant digits unless noted otherwise. Null
// objects and aliased operands where the digit layer forbids them end the program with an
// assertion; nothing here throws.
struct bigd {
    uint32_t *digits;
    size_t n;
    size_t capacity;
};

bigd *bdNew();
// Wipes and frees the number (nothing for null) and sets the pointer to null.
void bdFree(bigd **b);
// k < n: truncates to the low k digits. Otherwise grows the array to k digits when needed,
// keeping the value and n.
void bd_resize(bigd *b, size_t k);

void bdSetShort(bigd *b, uint32_t d);
void bdSetZero(bigd *b);
// a = b with b's digit count.
void bdSetEqual(bigd *a, const bigd *b);
int bdIsEqual(const bigd *a, const bigd *b);
int bdIsZero(const bigd *a);
int bdShortCmp(const bigd *a, uint32_t d);
int bdCompare(const bigd *a, const bigd *b);
int bdIsEven(const bigd *a);
int bdIsOdd(const bigd *a);
size_t bdBitLength(const bigd *a);
size_t bdSizeof(const bigd *a);

// Arithmetic. bdAdd, bdSubtract, bdMultiply, bdSquare, bdDivide and bdModulo may not be given
// their result object as an operand; the _s forms may.
uint32_t bdShortAdd(bigd *w, bigd *u, uint32_t d);
uint32_t bdAdd(bigd *w, bigd *u, bigd *v);
// Returns the borrow; n is left at max(n of u, 1).
uint32_t bdShortSub(bigd *w, bigd *u, uint32_t d);
// Returns the borrow; u < v leaves u - v + 2^(32k), k the larger digit count.
uint32_t bdSubtract(bigd *w, bigd *u, bigd *v);
uint32_t bdIncrement(bigd *a);
uint32_t bdDecrement(bigd *a);
uint32_t bdShortMult(bigd *w, bigd *u, uint32_t d);
int bdMultiply(bigd *w, bigd *u, bigd *v);
int bdSquare(bigd *w, bigd *x);
int bdSqrt(bigd *s, bigd *x);
// q = u div d, r = u mod d; returns the remainder (q = r = 0 for d = 0).
uint32_t bdShortDiv(bigd *q, bigd *r, bigd *u, uint32_t d);
// q = u div v, r = u mod v; a zero divisor gives q = r = 0 and returns -1.
int bdDivide(bigd *q, bigd *r, bigd *u, bigd *v);
uint32_t bdShortMod(bigd *r, bigd *u, uint32_t d);
int bdModulo(bigd *r, bigd *u, bigd *v);

uint32_t bdAdd_s(bigd *w, bigd *u, bigd *v);
uint32_t bdSubtract_s(bigd *w, bigd *u, bigd *v);
int bdMultiply_s(bigd *w, bigd *u, bigd *v);
int bdSquare_s(bigd *w, bigd *x);
int bdDivide_s(bigd *q, bigd *r, bigd *u, bigd *v);
int bdModulo_s(bigd *r, bigd *u, bigd *v);

// Bits.
int bdSetBit(bigd *a, size_t i, int on);
int bdGetBit(const bigd *a, size_t i);
// Return the new digit count.
size_t bdShiftLeft(bigd *a, bigd *b, size_t s);
size_t bdShiftRight(bigd *a, bigd *b, size_t s);
size_t bdXorBits(bigd *a, bigd *b, bigd *c);
size_t bdOrBits(bigd *a, bigd *b, bigd *c);
size_t bdAndBits(bigd *a, bigd *b, bigd *c);
size_t bdModPowerOf2(bigd *a, size_t L);

// Modular arithmetic and primes.
int bdPowerMod(bigd *y, bigd *x, bigd *e, bigd *m);
int bdModMult(bigd *a, bigd *x, bigd *y, bigd *m);
// Returns 1 (with x = 0) when a has no inverse modulo m.
int bdModInv(bigd *x, bigd *a, bigd *m);
int bdGcd(bigd *g, bigd *x, bigd *y);
int bdIsPrime(const bigd *b, size_t t);
int bdRabinMiller(const bigd *b, size_t t);

// Random numbers. A fill function fills the byte buffer with random bytes, given the seed.
using bd_fill_fn = void (*)(unsigned char *buf, size_t count, const unsigned char *seed,
                            size_t seedlen);
uint32_t bdRandDigit();
// b = nbits random bits from the cipher generator; returns nbits.
size_t bdQuickRandBits(bigd *b, size_t nbits);
// b = a number of at most nbits bits from the fill function; n = ceil(nbits / 32), not
// normalised. Returns that digit count.
size_t bdRandomSeeded(bigd *b, size_t nbits, const unsigned char *seed, size_t seedlen,
                      bd_fill_fn fill);
// b = a probable prime of exactly nbits bits; returns 0, or 1 when five random starts found
// none (b then holds the last candidate). n = ceil(nbits / 32) either way.
int bdGeneratePrime(bigd *b, size_t nbits, size_t t, const unsigned char *seed, size_t seedlen,
                    bd_fill_fn fill);
// b = a random number of 1 to maxdigits digits for tests; returns its digit count.
size_t bdSetRandTest(bigd *b, size_t maxdigits);

int bdVersion();

// Conversions. The Load functions return the number of digits written, the Store functions
// the full length of the value's bytes or text (also when the buffer cut it short).
size_t bdLoadOctets(bigd *b, const unsigned char *bytes, size_t count);
// Writes b right-aligned into size big-endian bytes (nothing for a null buffer or size 0).
size_t bdStoreOctets(const bigd *b, unsigned char *buf, size_t size);
size_t bdLoadHex(bigd *b, const char *text);
size_t bdStoreHex(const bigd *b, char *buf, size_t size);
// n is the number of digits written, not normalised.
size_t bdLoadDecimal(bigd *b, const char *text);
size_t bdStoreDecimal(const bigd *b, char *buf, size_t size);
size_t bdLoadBase64(bigd *b, const char *text);
// The base-64 numeral of b's significant bytes; returns its length, or 0 with an empty text
// for zero and when the buffer cannot hold the text and its terminator.
size_t bdStoreBase64(const bigd *b, char *buf, size_t size);
// b = count 32-bit words given most significant first; n = count.
size_t bdLoadDigits(bigd *b, const uint32_t *words, size_t count);
// Writes the low m = min(count, n) digits, most significant first; returns m.
size_t bdStoreDigits(const bigd *b, uint32_t *words, size_t count);

// bdPrint flags: line breaks as mpPrint, and leading zero digits dropped.
constexpr uint32_t bd_print_lines = 1;
constexpr uint32_t bd_print_trim = 2;
// The digits in hexadecimal, most significant first, each as eight figures and a blank
// (at least one digit).
void bdPrint(FILE *file, const bigd *b, uint32_t flags);
void bdPrintHex(FILE *file, const char *prefix, const bigd *b);
