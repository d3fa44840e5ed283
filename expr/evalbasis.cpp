// Basis arrays: one value per basis function of the element at the current point.
#include "expr/evaluator.h"
#include "expr/tree.h"

void evaluator::basis_values(dvector &out, tree *node) {
    int32_t d1 = node->slot(1);
    int32_t d2 = node->slot(2);
    int32_t n = current->nodes;
    if (d1 > 3) return;
    if (d1 != 0 && d2 != 0) {
        point->basis_derivative(out, d1, d2);
        return;
    }
    const double *source = point->values;
    if (d1 == 0) {
        if (!point->values_valid) point->eval_basis();
    } else {
        if (!point->gradients_valid) point->eval_gradients();
        source = point->gradients[d1 - 1];
    }
    if (out.length() != n) out.resize(n, n);
    for (int32_t j = 1; j <= n; ++j)
        out[j] = source[j];
}
