#pragma once
#include <cstdint>

#include "expr/trees/idrec.h"

class tree;

// A name table of idrec entries. The script reader keeps one for the built-in functions,
// operators and constants; the scopes of a problem are plain SYMtables of idrec entries, and
// the define operations below work on either.
class idtable : public SYMtable {
public:
    idtable() = default;
    // Deletes every entry and the constant trees that define_builtin made.
    ~idtable() override;

    // The entry of an upper-case name, or null.
    idrec *find_name(const char *name) const;
    // Deletes every entry (and the constants made for them).
    void clear_all();

    // Enters a built-in function or operator: code (low 8 bits), attribute bytes, argument
    // mask, vector flag and kind. A name already in the table is an internal error.
    static idrec *define_operator(SYMtable *table, const char *name, int32_t code, int32_t attr1,
                                  int32_t attr2, int32_t mask, int32_t vector, int32_t kind);
    // Enters a coordinate name with its axis (1-4). An entry of kind Null is taken over; any
    // other kind is the script error "Coordinate name '%s' Conflicts with use of the name as a
    // %s", without a location.
    static idrec *define_coordinate(SYMtable *table, const char *name, int32_t axis);
    // Enters a Literal whose definition is a constant tree of the value; the table keeps the
    // tree and frees it with itself.
    idrec *define_builtin(const char *name, double value);

    // The whole table of built-in functions and operators, in its order.
    void define_operators();
    // The built-in constants: PI.
    void define_builtins();

private:
    tree **constants_ = nullptr;
    int32_t constant_count_ = 0;
    void free_constants();
};

// One row of the built-in table: the name, its operator code, attribute byte 1, the argument
// mask, the vector flag and the kind.
struct builtinrec {
    const char *name;
    int16_t code;
    uint8_t axis;
    uint8_t mask;
    uint8_t vector;
    uint8_t kind;
};
extern const builtinrec builtin_names[];
extern const int32_t builtin_count;
