#pragma once

#include "baselib/geometry/dpoint.h"

class pderec;

// The work record of the boundary gridding's search for where an edge's nodes break: the
// fraction it searches with (0.99), its working values and points, and the problem it reads.
struct breakrec {
    double fraction = 0;
    double values[13] = {};
    dpoint3 points[11];
    pderec *problem = nullptr; // lent

    breakrec(pderec &owner, double search_fraction) : fraction(search_fraction), problem(&owner) {}
};
