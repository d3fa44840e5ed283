/*
 * Emits the single 16-bit instantiation that the header declares extern.
 */
#include "baselib/containers/ivector.h"

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<ivector_traits>;
