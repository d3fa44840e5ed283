/*
 * Writes one line per point, with the overload chosen by the point type. Real points share a
 * helper that takes any number of coordinates; integer points go straight to fprintf, where the
 * last argument is a field width instead of a digit count.
 */
#include "baselib/containers/pointvector.h"

#include <initializer_list>

namespace {

void print_real_row(FILE *stream, int32_t index, std::initializer_list<double> coordinates,
                    int32_t digits) {
    fprintf(stream, "%5u (", static_cast<unsigned>(index));
    // k counts the coordinate being written, so that the last one gets the closing bracket: for
    // two coordinates k is 1, giving a comma, then 2, giving the end of the line.
    size_t k = 0;
    for (double c : coordinates)
        print_coordinate(stream, c, digits, ++k < coordinates.size() ? "," : ")\n");
}

} // namespace

void point_detail::print_row(FILE *stream, int32_t index, const dpoint &p, int32_t digits) {
    print_real_row(stream, index, {p.x, p.y}, digits);
}

void point_detail::print_row(FILE *stream, int32_t index, const dpoint3 &p, int32_t digits) {
    print_real_row(stream, index, {p.x, p.y, p.z}, digits);
}

void point_detail::print_row(FILE *stream, int32_t index, const dpoint4 &p, int32_t digits) {
    print_real_row(stream, index, {p.x, p.y, p.z, p.w}, digits);
}

void point_detail::print_row(FILE *stream, int32_t index, const spoint &p, int32_t digits) {
    print_real_row(stream, index, {p.x, p.y}, digits);
}

void point_detail::print_row(FILE *stream, int32_t index, const spoint3 &p, int32_t digits) {
    print_real_row(stream, index, {p.x, p.y, p.z}, digits);
}

// The width precedes each value because the * in the format reads it from the arguments. A number
// wider than its field is still printed in full.
void point_detail::print_row(FILE *stream, int32_t index, const lpoint &p, int32_t width) {
    fprintf(stream, "%5u (%*d,%*d)\n", static_cast<unsigned>(index), width, p.x, width, p.y);
}

void point_detail::print_row(FILE *stream, int32_t index, const lpoint3 &p, int32_t width) {
    fprintf(stream, "%5u (%*d,%*d,%*d)\n", static_cast<unsigned>(index), width, p.x, width, p.y,
            width, p.z);
}

void point_detail::print_row(FILE *stream, int32_t index, const npoint &p, int32_t width) {
    fprintf(stream, "%5u (%*d,%*d)\n", static_cast<unsigned>(index), width, static_cast<int>(p.x),
            width, static_cast<int>(p.y));
}
