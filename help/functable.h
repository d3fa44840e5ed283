#pragma once
#include <string>

// The guide's page of built-in functions and operators (help/html/functions.html), written
// from the reader's vocabulary of functions and the expression operator table, so that the
// page says what the program reads.
namespace functable {
std::string page();
} // namespace functable
