/*
 * Prints points as a label followed by the coordinates in parentheses. Floating-point coordinates
 * go through format_number one at a time, while integer ones are padded to a given width by printf
 * itself. A null label prints as nothing.
 */
#include "baselib/geometry/dpoint.h"

#include "baselib/text/bstring.h"

void print_coordinate(FILE *stream, double value, int32_t digits, const char *separator) {
    bstring text;
    format_number(text, value, digits, false, false);
    // A null text pointer must not reach %s, so it becomes an empty string.
    fprintf(stream, "%s%s", text.text ? text.text : "", separator);
}

void dpoint::print(FILE *stream, const char *label, const char *suffix, int32_t digits) const {
    fprintf(stream, "%s(", label ? label : "");
    print_coordinate(stream, x, digits, ",");
    // The last separator carries the closing parenthesis and a blank.
    print_coordinate(stream, y, digits, ") ");
    if (suffix) fputs(suffix, stream);
}

void dpoint3::print(FILE *stream, const char *label, const char *suffix, int32_t digits) const {
    fprintf(stream, "%s(", label ? label : "");
    print_coordinate(stream, x, digits, ",");
    print_coordinate(stream, y, digits, ",");
    print_coordinate(stream, z, digits, ") ");
    if (suffix) fputs(suffix, stream);
}

void dpoint4::print(FILE *stream, const char *label, const char *suffix, int32_t digits) const {
    // Prints x, y and z only, in the same form as a dpoint3.
    dpoint3{x, y, z}.print(stream, label, suffix, digits);
}

void lpoint::print(FILE *stream, const char *label, int32_t width) const {
    fprintf(stream, "%s(%*d,%*d)", label ? label : "", width, x, width, y);
}

void lpoint3::print(FILE *stream, const char *label, int32_t width) const {
    fprintf(stream, "%s(%*d,%*d,%*d)", label ? label : "", width, x, width, y, width, z);
}

// The casts give %d the int it requires.
void npoint::print(FILE *stream, const char *label, int32_t width) const {
    fprintf(stream, "%s(%*d,%*d)", label ? label : "", width, static_cast<int>(x), width,
            static_cast<int>(y));
}
