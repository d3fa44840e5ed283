#pragma once
#include <cstdint>

// The subdivisions of a decade on logarithmic axes and level lists, by density level 1-4:
// level 1 the decade alone, 2 also 2, 3 also 2, 4 and 8, 4 every integer 2 .. 9.
namespace log_subdivisions {

// Rows used at each level 0 .. 4.
inline constexpr int32_t count[5] = {0, 1, 2, 4, 9};

// The factor of row j (1 .. count[level]) at a level.
inline int32_t factor(int32_t j, int32_t level) {
    static constexpr int32_t level3[5] = {0, 1, 2, 4, 8};
    if (level == 3) return level3[j];
    return j;
}

// The natural logarithm of that factor, to the five digits that place the subdivision ticks.
inline double log_factor(int32_t j, int32_t level) {
    static constexpr double logs[10] = {0,       0,       0.69315, 1.09861, 1.38629,
                                        1.60944, 1.79176, 1.94591, 2.07944, 2.19722};
    return logs[factor(j, level)];
}

} // namespace log_subdivisions
