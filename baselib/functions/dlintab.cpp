/*
 * Compiles the table template for doubles, which dlintab.h declares extern.
 */
#include "baselib/functions/dlintab.h"

#include "baselib/functions/lintab_impl.h"

template class basic_lintab<dlintab_traits>;
