/*
 * Compiles the byte vector's template code once, for the header's extern declaration.
 */
#include "baselib/containers/tfvector.h"

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<tfvector_traits>;
