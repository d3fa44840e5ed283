#pragma once
#include <string>

// The guide's page of built-in functions and operators (help/html/functions.html), written
// from the reader's vocabulary of functions and the expression operator table, so that the
// page says what the program reads.
namespace functable {
std::string page();
// The guide's line on what a written form gives (an operator as the page writes it, or a
// function's name); empty for a form the guide has no line for.
const char *guide_text(const std::string &written);
} // namespace functable
