#pragma once
#include <cstdint>

// The exponent and modulus of a coding key, kept together.
struct modpow_keyrec {
    uint32_t exponent;
    double modulus;
};

// base^exponent mod modulus by square-and-multiply on doubles. Exact while
// (modulus - 1)^2 and (modulus - 1) * base stay below 2^53, which the coding keys keep.
uint32_t modpow(uint32_t base, uint32_t exponent, uint32_t modulus);
uint32_t modpow_key(const modpow_keyrec &key, uint32_t base);
