/*
 * Instantiates basic_vector for nvector_traits, emitting its member code here.
 */
#include "baselib/nvector.h"

#include "baselib/basicvector_impl.h"

template class basic_vector<nvector_traits>;
