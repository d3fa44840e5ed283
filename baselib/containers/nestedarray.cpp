/*
 * Hands nested arrays' shape mismatches to the vectors' own length refusal.
 */
#include "baselib/containers/nestedarray.h"

void nested_detail::refuse_shape(int32_t a, int32_t b, const char *module, const char *operation) {
    vector_storage::refuse_length(a, b, module, operation);
}
