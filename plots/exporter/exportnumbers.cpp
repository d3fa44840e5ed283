/*
 * Formats doubles for the text exports: padded and plain numbers share number_text, while
 * put_exact searches for a text that reads back unchanged and joins that path only for infinities
 * and NaN.
 */
#include "plots/exporter/exportnumbers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "baselib/containers/dvector.h"
#include "baselib/text/bstring.h"

namespace {

// The formatter's text with the trailing zeros dropped, and the point they leave bare too
// ("2." becomes "2", "1.e+05" becomes "1e+05").
void number_text(char (&out)[48], double value) {
    bstring text;
    format_number(text, value, exporter::number_digits, true, false);
    const char *from = text.text ? text.text : "";
    size_t n = 0;
    // One place is kept for the terminating zero, so longer text is cut at 47 characters.
    for (size_t i = 0; from[i] && n + 1 < sizeof out; ++i) {
        if (from[i] == '.' && (from[i + 1] == 0 || from[i + 1] == 'e')) continue;
        out[n++] = from[i];
    }
    out[n] = 0;
}

} // namespace

namespace exporter {

void put_number(FILE *out, double value) {
    char text[48];
    number_text(text, value);
    fprintf(out, "%*s", number_width, text);
}

void put_value(FILE *out, double value) {
    char text[48];
    number_text(text, value);
    fputs(text, out);
}

void put_exact(FILE *out, double value) {
    if (!std::isfinite(value)) {
        put_value(out, value);
        return;
    }
    char text[40];
    // 17 digits are enough for any finite double; 0.1 stops at 15, 1.0/3 at 16.
    for (int32_t digits = 15; digits <= 17; ++digits) {
        snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    // The sign bit is tested because -0.0 prints its own minus.
    if (!std::signbit(value)) fputc(' ', out);
    fputs(text, out);
}

void put_numbers(FILE *out, const dvector &values) {
    const int32_t count = values.length();
    for (int32_t i = 1; i <= count; ++i) {
        put_number(out, values[i]);
        // Seven values give lines of five and two; ten end with one line break, not two.
        if (i % 5 == 0 || i == count) fputc('\n', out);
    }
}

} // namespace exporter
