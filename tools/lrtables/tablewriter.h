#pragma once
#include <string>

#include "tools/lrtables/grammar.h"
#include "tools/lrtables/lalr.h"

// The C++ source that defines the grammar's table record `<name>_tables` (a grammar_tables
// of baselib/text/parser.h), and the header that declares it.
std::string table_source(const grammar &g, const lr_tables &tables, const std::string &header);
std::string table_header(const grammar &g);
