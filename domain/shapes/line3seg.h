#pragma once

#include "baselib/geometry/dpoint.h"

// The two end points of a vertical line edge of the layered domain.
struct line3_seg {
    dpoint3 start;
    dpoint3 end;
};
