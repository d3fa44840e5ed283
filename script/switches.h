#pragma once
#include <cstdint>

#include "script/pdeactions.h"
#include "problem/selectrec.h"

class bstring;

// The SELECT section and its DEBUG, PRINT and DELETE lists. The options are one table: each
// row names an option, the form it is written in (a number, or on/off), where its value goes,
// its default and its side effect; the handlers look the item up and act on the row.

// The forms of an option.
enum : uint8_t {
    selform_number = 1, // name = value, name value
    selform_switch = 2, // name, name ON/OFF, name = ON/OFF
    selform_preset = 3, // no SELECT name: only given its default before each parse
};

// What a row stores.
enum : uint8_t {
    seltype_int = 1,  // int32_t, the value truncated toward zero
    seltype_real,     // double, unchanged
    seltype_byte,     // uint8_t, the truncated value
    seltype_flag,     // uint8_t, 1 on, 0 off
    seltype_selector, // int32_t method selector: off 1, on 2
    seltype_inverse,  // uint8_t flag of another option, the inverse of the value
    seltype_none,     // nothing of its own: only the side effect
    seltype_proc_int, // the process-wide setting of the row, atomic
    seltype_proc_real,
    seltype_proc_byte,
};

// One option. `offset` is the place of the value in selectrec (for a process-wide row, the
// number of its setting in process_select); `value` is the default of a row that owns a
// setting, or the constant that a word row stores; `effect` names the row's side effect
// (switches.cpp).
struct selectopt {
    const char *name;
    uint8_t form;
    uint8_t type;
    uint8_t effect;
    uint8_t preset; // 1: the preset step writes `value`; 0: the row shares or only acts
    int32_t offset;
    int32_t offset2; // a second setting the side effect writes, -1 none
    double value;
};

// The whole table, for the preset step and for tests.
const selectopt *select_options(int32_t *count);
// The row of a name in a form, or null.
const selectopt *find_select_option(const char *name, uint8_t form);

// Every setting of the record to its default, the process-wide settings that do not outlive
// a run back to theirs, and the module debug switches and view levels that do not outlive a
// run cleared. `threads` is the preferences' thread count, the default of THREADS.
void select_preset(selectrec &settings, int32_t threads);

// The grammar actions of SELECT and of the DEBUG, PRINT and DELETE lists.
extern const pde_handlerrec switches_handlers[];
extern const int32_t switches_handler_count;
