/*
 * Destroys the derivative tree it is handed, so callers must not touch it afterwards.
 */
#include "expr/evaluation/fitservices.h"

#include "expr/trees/tree.h"

void no_fit_services::store_val_derivative(int32_t, int32_t, int32_t, tree *derivative) {
    trees::destroy_tree(derivative);
}
