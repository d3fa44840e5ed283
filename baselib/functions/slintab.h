#pragma once
#include "baselib/functions/dlintab.h"
#include "baselib/containers/svector.h"
#include "baselib/containers/svector2.h"

struct slintab_traits {
    using real = float;
    using vector = svector;
    using vector2 = svector2;
    using vector3 = svector3;
    static constexpr int32_t data_digits = 7;
    LINTAB_TRACE_NAMES("slintab")
};
extern template class basic_lintab<slintab_traits>;

// The single-precision table: float axes and data, formulas evaluated in float.
class slintab : public basic_lintab<slintab_traits> {
public:
    using basic_lintab::basic_lintab;
};
