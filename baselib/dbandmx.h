#pragma once
#include <cstdint>

#include "baselib/dmatrix.h"
#include "baselib/lvector.h"

// A band matrix: row i of bandrows holds the entries of matrix row i from column i - lower
// to column i + upper. The widths are kept in 16 bits.
class dbandmx {
public:
    dmatrix bandrows; // n rows of width columns
    uint16_t lower = 0;
    uint16_t upper = 0;
    uint16_t width = 0; // lower + upper + 1

    // An n-row band of zeros; a negative upper means upper = lower.
    dbandmx(int32_t n, int32_t lower, int32_t upper);
    ~dbandmx();
    dbandmx(const dbandmx &) = delete;
    dbandmx &operator=(const dbandmx &) = delete;
};

// A band matrix with its LU factors and row interchanges.
class dbandmxp : public dbandmx {
public:
    dmatrix factor;
    lvector pivots;

    // An empty band of width 1, no factors and no pivots.
    dbandmxp();
    ~dbandmxp();
};
