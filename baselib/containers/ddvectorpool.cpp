#include "baselib/containers/ddvectorpool.h"

ddvectorpool::ddvectorpool(int32_t n, int32_t capacity) {
    slots_.create(n, capacity);
}

ddvectorpool::~ddvectorpool() {
    slots_.release(true);
}
