/*
 * Creates the pool's slots at construction and releases them, elements included, at destruction.
 */
#include "baselib/containers/ddvectorpool.h"
#include "baselib/runtime/tbtable.h"

ddvectorpool::ddvectorpool(int32_t n, int32_t capacity) {
    slots_.create(n, capacity);
}

ddvectorpool::~ddvectorpool() {
    pending_hold hold;
    slots_.release(true);
}
