/*
 * Instantiates the byte vector's shared template code and adds in-place masking of its elements.
 */
#include "baselib/containers/bvector.h"

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<bvector_traits>;

void bvector::keep_bits(uint8_t mask) {
    for (uint8_t &e : *this)
        e &= mask;
}

// Mask 5 turns an element of 7 into 2.
void bvector::clear_bits(uint8_t mask) {
    for (uint8_t &e : *this)
        e &= static_cast<uint8_t>(~mask);
}
