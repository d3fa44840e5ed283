#include "plots/exporter/exportnumbers.h"

#include <cstring>

#include "baselib/text/bstring.h"

namespace {

// The formatter's text with the trailing zeros dropped, and the point they leave bare too
// ("2." becomes "2", "1.e+05" becomes "1e+05").
void number_text(char (&out)[48], double value) {
    bstring text;
    format_number(text, value, exporter::number_digits, true, false);
    const char *from = text.text ? text.text : "";
    size_t n = 0;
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

} // namespace exporter
