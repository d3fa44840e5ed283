#pragma once
#include <cstdint>
#include <cstdio>

// How the text exports write numbers: 12 significant digits with trailing zeros dropped and a
// sign column that is blank for positive numbers.
namespace exporter {

constexpr int32_t number_digits = 12;
constexpr int32_t number_width = 15;

// The number right-aligned in the number width.
void put_number(FILE *out, double value);
// The number as it stands (its sign column first).
void put_value(FILE *out, double value);

} // namespace exporter
