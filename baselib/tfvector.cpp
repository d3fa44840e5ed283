/*
 * Instantiates the vector template for tfvector_traits, compiling its members here.
 */
#include "baselib/tfvector.h"

#include "baselib/basicvector_impl.h"

template class basic_vector<tfvector_traits>;
