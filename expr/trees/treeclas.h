#pragma once
#include <cstdint>

class modifier;
class tree;

// The four classifications of expression trees. Each writes its class byte into every node
// it visits, children first, and returns the root's; operands that do not fit their operator
// are script errors at the node.
namespace treeclas {
// VALUE class; basis is the class given to FEM-basis leaves. Null gives BADVALUE.
uint8_t classify_value(modifier &context, tree *node, uint8_t basis);
// RHS class (constants, coordinates, variables, eigenvalue); null gives 0.
uint8_t classify_rhs(modifier &context, tree *node);
// TIME class; time says whether the time coordinate at the root counts as time dependence.
uint8_t classify_time(modifier &context, tree *node, bool time);
// ORDER class; the RHS classes of differentiated operands must be known already.
uint8_t classify_order(modifier &context, tree *node);

void classmerge_rhs(tree *node);
void classmerge_time(tree *node);
void classmerge_order(tree *node);
// RHS class of a table argument code.
uint8_t tableclass(modifier &context, int32_t code);
uint8_t vcompclass(modifier &context, tree *node);
uint8_t tcompclass(modifier &context, tree *node);
// The general and product RHS merge tables.
uint8_t merge_rhs(uint8_t a, uint8_t b);
uint8_t merge_rhs_product(uint8_t a, uint8_t b);
} // namespace treeclas
