// The evaluator's reads of the parameter table: definitions, staged parameters, named points,
// array and matrix elements, and tables.
#include "baselib/runtime/thrower.h"
#include "expr/evaluator.h"
#include "expr/tree.h"

tree *evaluator::definition_tree(int32_t number, int32_t region) {
    (void)number;
    (void)region;
    if (!params) Thrower::internal_error("Missing FPARAM definition");
    return nullptr;
}

bool evaluator::staged(int32_t number) {
    (void)number;
    return false;
}

int32_t evaluator::point_number(int32_t number) {
    (void)number;
    return 0;
}

double evaluator::array_element(tree *node, double index) {
    (void)index;
    illegal_operator(node);
}

double evaluator::matrix_element(tree *node, double row, double column) {
    (void)row;
    (void)column;
    illegal_operator(node);
}

double evaluator::table_value(tree *node) {
    illegal_operator(node);
}

double evaluator::table_argument(int32_t selector) {
    (void)selector;
    return 0;
}
