#include "baselib/functions/slintab.h"

#include "baselib/functions/lintab_impl.h"

template class basic_lintab<slintab_traits>;
