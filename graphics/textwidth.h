#pragma once

#include <string>

// Widths of texts on a page, measured before they are drawn so that a label can be fitted to
// the room it has.

// The width of a text in ems of a proportional sans-serif type, taken on the wide side of the
// common ones.
double text_ems(const char *text);

// The text as it fits in the given ems: whole when it does, otherwise cut short, with the
// blanks before the cut dropped, and ending in "...".
std::string shortened_to_ems(const std::string &text, double room);
