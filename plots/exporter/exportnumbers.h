#pragma once
#include <cstdint>
#include <cstdio>

class dvector;

// How the text exports write numbers: 12 significant digits with trailing zeros dropped and a
// sign column that is blank for positive numbers.
namespace exporter {

constexpr int32_t number_digits = 12;
constexpr int32_t number_width = 15;

// The number right-aligned in the number width.
void put_number(FILE *out, double value);
// The number as it stands (its sign column first).
void put_value(FILE *out, double value);
// The numbers in the number width, five to a line, the last line ended after the last. The
// width leaves at least two blanks before every number, so that a reader takes them apart.
void put_numbers(FILE *out, const dvector &values);
// The number with the fewest digits (up to 17) that read back to the same double, after the
// same sign column: for files another run reads its values from.
void put_exact(FILE *out, double value);

} // namespace exporter
