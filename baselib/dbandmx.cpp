/*
 * Sizes and releases band storage, with a derived form that adds factors and pivots.
 */
#include "baselib/dbandmx.h"

#include "baselib/tbtable.h"

dbandmx::dbandmx(int32_t n, int32_t lower_width, int32_t upper_width) {
    traced trace("dbandmx::dbandmx");
    // Must come before the width is summed: lower 2 with upper -1 gives upper 2 and width 5.
    if (upper_width < 0) upper_width = lower_width;
    lower = static_cast<uint16_t>(lower_width);
    upper = static_cast<uint16_t>(upper_width);
    width = static_cast<uint16_t>(lower_width + upper_width + 1);
    bandrows.Create(n, width, 0);
}

dbandmx::~dbandmx() {
    lower = upper = width = 0;
    bandrows.Release();
}

dbandmxp::dbandmxp() : dbandmx(0, 0, -1) {
    factor.Create(0, 0, 0);
}

// Runs before the base destructor, so the band rows are released last.
dbandmxp::~dbandmxp() {
    pivots.release();
    factor.Release();
}
