#pragma once
#include <cstdint>

#include "script/pdeactions.h"

class fitting;
class fitrec;
class idrec;
class parse_pde;
class tree;
struct parsevalue;
struct textlocator;

// The calls of script expressions whose value the solver computes over the whole mesh or over
// time: each becomes a record of the reader's fit list and, in the tree, a leaf of the
// record's kind whose index is the record's number. Identical calls share one record.
namespace rdfits {
// The reader's fit list (run control moves it into the formulation with the equations).
fitting &fits_of(parse_pde &r);

// A record of key and value (FIT, SAVE, LUMP, extremes, JACOBIAN): takes the tree, returns
// the record's number; the record is placed at `where`.
int32_t record_by_key(parse_pde &r, tree *node, int32_t key, int32_t kind,
                      const textlocator &where);
// A record of two trees (FIT with a weight, VAL with its point, RESOLVE, FRONT).
int32_t record_by_trees(parse_pde &r, tree *node, tree *second, int32_t kind,
                        const textlocator &where);
// The record of an integral or boundary position with one key and one name: the argument's
// tree simplified, classified and taken; returns the leaf of `op` at the argument's place.
tree *named_record(parse_pde &r, parsevalue &argument, int32_t key, const char *name, int32_t op);
// A leaf of the operator at the place given, referring to record `index`.
tree *record_leaf(int32_t op, int32_t index, const textlocator &where);

// An integral call of the function entry with the argument `argument` and qualifiers written
// in the pattern given: one letter per qualifier after the argument, 'c' for an expression
// (its number selects by number), 's' for a string (it selects by name). The qualifiers are
// values 0..n-1 of `qualifiers`; their trees are freed. Returns the call's leaf; script
// errors at the places the table of integral calls gives.
tree *integral_call(parse_pde &r, const parsevalue &name, parsevalue &argument,
                    parsevalue *const *qualifiers, const char *pattern, const textlocator &closing);
// The point value of a point name (a copy of its definition, numbered by its parameter);
// "Illegal Argument" at the name when it names no point. The name may be the result itself.
void point_of_name(parse_pde &r, parsevalue &result, const parsevalue &name);
// The integer a qualifier number stands for: truncated toward zero, 0 when out of range.
int32_t selector_number(double number);
} // namespace rdfits

// The point values that VAL, EVAL and the component functions read: bare and bracketed
// points, named points, and the DEGREES suffix of a one-argument call.
extern const pde_handlerrec rdfits_point_handlers[];
extern const int32_t rdfits_point_handler_count;
