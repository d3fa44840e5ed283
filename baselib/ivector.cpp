/*
 * Instantiates basic_vector for ivector_traits, so its member code is generated here.
 */
#include "baselib/ivector.h"

#include "baselib/basicvector_impl.h"

template class basic_vector<ivector_traits>;
