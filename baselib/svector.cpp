/*
 * Generates the member code of basic_vector and real_vector for svector_traits.
 */
#include "baselib/svector.h"

#include "baselib/realvector_impl.h"

template class basic_vector<svector_traits>;
template class real_vector<svector_traits>;
