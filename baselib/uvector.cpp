/*
 * Instantiates the vector template for uvector_traits, compiling its members here.
 */
#include "baselib/uvector.h"

#include "baselib/basicvector_impl.h"

template class basic_vector<uvector_traits>;
