/*
 * Compiles the unsigned vector's template code once, for the header's extern declaration.
 */
#include "baselib/containers/uvector.h"

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<uvector_traits>;
