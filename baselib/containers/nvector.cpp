/*
 * Instantiates the members of the 16-bit vector that the header declares extern.
 */
#include "baselib/containers/nvector.h"

#include "baselib/containers/basicvector_impl.h"

template class basic_vector<nvector_traits>;
