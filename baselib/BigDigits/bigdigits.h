#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "baselib/BigDigits/spBigdigits.h"

// Multiple-precision unsigned arithmetic on caller-supplied arrays of 32-bit digits, least
// significant digit first; the digit count n is passed beside each array and may be 0 (the
// value 0). Unless a function says otherwise every array of one call has n digits; products
// take 2n. Carries and borrows are returned as 0 or 1. Nothing here throws or keeps state,
// and every temporary is wiped before it is freed, so that no intermediate value of a key is
// left in freed memory.

// A zero-filled array of n digits; ends the program when memory runs out.
uint32_t *mpAlloc(size_t n);
// Frees the array (nothing for null) and sets the pointer to null.
void mpFree(uint32_t **p);

// w = u + v; returns the carry. w may be u but not v.
uint32_t mpAdd(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);
// w = u - v; returns the borrow (u < v leaves u - v + 2^(32n)). w may be u but not v.
uint32_t mpSubtract(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);
// w (2n digits) = u * v; w may be neither u nor v. Returns 0.
int mpMultiply(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);
// w (2n digits) = x * x; w may not be x. Returns 0.
int mpSquare(uint32_t w[], const uint32_t x[], size_t n);
// q = u div v and r = u mod v, both of udigits digits; returns -1 with q = r = 0 when v is
// zero, else 0. The inputs are only read, also when q or r is one of them.
int mpDivide(uint32_t q[], uint32_t r[], const uint32_t u[], size_t udigits, const uint32_t v[],
             size_t vdigits);

uint32_t mpShortAdd(uint32_t w[], const uint32_t u[], uint32_t d, size_t n);
uint32_t mpShortSub(uint32_t w[], const uint32_t u[], uint32_t d, size_t n);
// w = u * d over n digits; returns the overflow digit.
uint32_t mpShortMult(uint32_t w[], const uint32_t u[], uint32_t d, size_t n);
// q = u div d; returns u mod d. n = 0 or d = 0 returns 0 and leaves q as it was.
uint32_t mpShortDiv(uint32_t q[], const uint32_t u[], uint32_t d, size_t n);
// -1, 0 or 1 as a is below, equal to or above the single digit d.
int mpShortCmp(const uint32_t a[], uint32_t d, size_t n);
int mpCompare(const uint32_t a[], const uint32_t b[], size_t n);
// Nonzero when all n digits are equal (also for n = 0).
int mpEqual(const uint32_t a[], const uint32_t b[], size_t n);
// Nonzero when every digit is zero (also for n = 0).
int mpIsZero(const uint32_t a[], size_t n);
void mpSetZero(uint32_t a[], size_t n);
void mpSetDigit(uint32_t a[], uint32_t d, size_t n);
void mpSetEqual(uint32_t a[], const uint32_t b[], size_t n);

// a = b * 2^s truncated to n digits, for any s; a may be b. Returns the bits that the
// final shift by s mod 32 moves out of the top digit.
uint32_t mpShiftLeft(uint32_t a[], const uint32_t b[], size_t s, size_t n);
// a = b div 2^s, for any s; a may be b. Returns the bits that the final shift by s mod 32
// moves out of the bottom digit, placed at the high end of a word.
uint32_t mpShiftRight(uint32_t a[], const uint32_t b[], size_t s, size_t n);
// a = a mod 2^L in place.
void mpModPowerOf2(uint32_t a[], size_t n, size_t L);
void mpXorBits(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);
void mpOrBits(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);
void mpAndBits(uint32_t w[], const uint32_t u[], const uint32_t v[], size_t n);
// s = floor(sqrt(x)); s may be x. Returns 0.
int mpSqrt(uint32_t s[], const uint32_t x[], size_t n);

// The number of significant digits (0 for zero).
size_t mpSizeof(const uint32_t a[], size_t n);
// The number of significant bits (0 for zero).
size_t mpBitLength(const uint32_t a[], size_t n);
int mpVersion();

// Remainders, modular products and powers, inverses, divisors and primes. Outputs may be
// any of the inputs: results are formed in temporaries.

uint32_t mpShortMod(const uint32_t u[], uint32_t d, size_t n);
// r (vdigits digits) = u mod v; returns 0 (r = 0 for a zero v).
int mpModulo(uint32_t r[], const uint32_t u[], size_t udigits, const uint32_t v[], size_t vdigits);
int mpModMult(uint32_t a[], const uint32_t x[], const uint32_t y[], const uint32_t m[], size_t n);
// y = x^e mod m, for any x and e (x^0 mod m is 1 mod m). Returns 0, or -1 with y = 0 when
// n = 0 or m is zero.
int mpModExp(uint32_t y[], const uint32_t x[], const uint32_t e[], const uint32_t m[], size_t n);
// inv = u^-1 mod v; returns 0, or 1 with inv = 0 when gcd(u, v) is not 1.
int mpModInv(uint32_t inv[], const uint32_t u[], const uint32_t v[], size_t n);
int mpGcd(uint32_t g[], const uint32_t x[], const uint32_t y[], size_t n);
// 1 when w is prime (probably, for w above 997^2, after t rounds of Rabin-Miller), else 0.
int mpIsPrime(const uint32_t w[], size_t n, size_t t);
// The Rabin-Miller test alone: 1 probably prime, 0 composite. The bases come from the
// standard generator reseeded from the clock (in seconds) at every call.
int mpRabinMiller(const uint32_t w[], size_t n, size_t t);

// Conversions between digit arrays and big-endian bytes or text.

// The digits from the byte string (the last byte lowest); bytes above n digits are dropped.
// Returns the number of digits filled.
size_t mpConvFromOctets(uint32_t a[], size_t n, const unsigned char *bytes, size_t count);
// Writes the number right-aligned into size bytes, clearing the bytes in front; returns the
// number of bytes the value needs.
size_t mpConvToOctets(const uint32_t a[], size_t n, unsigned char *buf, size_t size);
// Text to number; characters that are not digits of the base are skipped (base64: count as
// zero). Return the number of digits filled.
size_t mpConvFromHex(uint32_t a[], size_t n, const char *text);
size_t mpConvFromDecimal(uint32_t a[], size_t n, const char *text);
size_t mpConvFromBase64(uint32_t a[], size_t n, const char *text);
// Number to lower-case text cut to size - 1 characters; return the full length of the text.
size_t mpConvToHex(const uint32_t a[], size_t n, char *buf, size_t size);
size_t mpConvToDecimal(const uint32_t a[], size_t n, char *buf, size_t size);
// The bytes as a base-64 numeral, most significant first, without padding; returns its
// length, or 0 (with an empty text) when the buffer cannot hold it and its terminator.
size_t mpConvToBase64(char *buf, size_t size, const unsigned char *bytes, size_t count);
// Each digit as eight hexadecimal figures and a blank, most significant first, eight to a
// line, with a final line break.
void mpPrint(FILE *file, const uint32_t a[], size_t n);
