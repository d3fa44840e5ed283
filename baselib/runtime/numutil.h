#pragma once
#include <cstdint>

// Bit sets in 32-bit words, most significant bit first: bit n is in word n / 32 under the
// mask 0x80000000 >> (n % 32).
inline bool bit_test(const uint32_t *words, int32_t n) {
    return (words[n >> 5] & (0x80000000u >> (n & 31))) != 0;
}
inline void bit_set(uint32_t *words, int32_t n) {
    words[n >> 5] |= 0x80000000u >> (n & 31);
}
inline void bit_clear(uint32_t *words, int32_t n) {
    words[n >> 5] &= ~(0x80000000u >> (n & 31));
}

// Bits first..last of w (numbered from the most significant end), right-aligned.
uint32_t bit_field(uint32_t w, int32_t first, int32_t last);

double power2(uint16_t n);
double power10(int16_t n);
// x^n by repeated squaring; a negative power of a vanishing value gives +-1e300, never inf.
double ipower(double x, int32_t n);
int32_t power_of_two(uint16_t n);

// Index of the first of elements 0..n equal to key; 0 when there is none.
int32_t find_byte(const uint8_t *values, uint8_t key, int32_t n);
int32_t find_short(const int16_t *values, int16_t key, int32_t n);
int32_t find_short(const uint16_t *values, uint16_t key, int32_t n);
int32_t find_int(const int32_t *values, int32_t key, int32_t n);

uint32_t reverse_bits(uint32_t word);
void reverse_bytes(uint8_t *bytes, uint16_t n);
inline void reverse_bytes(char *bytes, uint16_t n) {
    reverse_bytes(reinterpret_cast<uint8_t *>(bytes), n);
}
