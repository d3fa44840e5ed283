#pragma once
#include <cstdint>

#include "baselib/text/parser.h"

// The grammar of TABLE data files (script/table.grammar): its tables, generated at build
// time, the numbers of its terminals and the codes of its actions.

extern const grammar_tables table_tables;

// Terminal symbols, as the table file's scanner returns them.
enum table_terminal : uint16_t {
    tsym_empty = 0,
    tsym_eof = 1,
    tsym_identifier = 2,
    tsym_integer = 3,
    tsym_float = 4,
    tsym_string = 5,
    tsym_plus = 6,
    tsym_minus = 7,
    tsym_data = 8, // DATA, in any letter case
};

// Action codes of the table file's productions; 0 is no action.
enum table_action : uint16_t {
    tact_coord = 1,     // tables::coord: a coordinate block's name and point count
    tact_coordreal = 2, // tables::coordreal: one point of the block
    tact_data = 3,      // tables::data: DATA starts filling the next table
    tact_datareal = 4,  // tables::datareal: one data value
    tact_integer = 5,   // an integer becomes a real number
    tact_negate = 6,    // a minus sign changes the number's sign
};
