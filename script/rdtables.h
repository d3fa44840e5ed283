#pragma once
#include <cstdint>

#include "script/pdeactions.h"

class parse_pde;
class tables;

// The grammar actions of table statements: TABLE, SPLINETABLE, TABLEDEF, SPLINETABLEDEF,
// their modifiers (SMOOTH, BLOCK, SPLINE, SIMPLEX), TABULATE with its VERSUS ranges, and the
// coordinate ranges that ARRAY and MATRIX definitions share.
//
// A coordinate range leaves in its value: the entry of the range's name (the new argument
// entry when one was made, else the name's own), `list` the range's points as constant
// trees (1..count) and `integer` their count.
//
// A table statement defines its name through the handler of rdexpr::define, given the name's
// value, an empty value and the table's tree.
extern const pde_handlerrec table_handlers[];
extern const int32_t table_handler_count;

// The reader's table state: modifiers that apply to the next table, the statement's table
// reader, and what a failed statement leaves for its error message (the table file that the
// error's place points into). Released when the reader opens its next script and when it is
// deleted.
struct table_work;
void release_table_work(parse_pde &reader);
// Starts the coordinate ranges of a tabulated ARRAY or MATRIX: its arguments are numbered
// from 1 in the scope the caller has just opened, and no table depends on them.
void start_ranges(parse_pde &reader);
// The problem's table list (a list of the reader's own without a problem record).
tables &table_list_of(parse_pde &reader);
