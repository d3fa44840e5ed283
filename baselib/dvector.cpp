/*
 * Compiles the vector template for doubles, which dvector.h declares extern.
 */
#include "baselib/dvector.h"

#include "baselib/basicvector_impl.h"

template class basic_vector<dvector_traits>;
