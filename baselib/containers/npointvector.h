#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/dpoint.h"
#include "baselib/containers/pointvector.h"

// A rectangle of unsigned 16-bit coordinates, bounds included.
struct nrect {
    uint16_t xmin = 0;
    uint16_t ymin = 0;
    uint16_t xmax = 0;
    uint16_t ymax = 0;

    bool contains(const npoint &p) const { return contains(p.x, p.y); }
    bool contains(uint16_t x, uint16_t y) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax;
    }
    nrect &include(const nrect &r);
    nrect &include(const npoint &p);
    // "label (xmin,ymin)(xmax,ymax)" and a newline.
    void print(FILE *stream, const char *label) const;
};

struct npointvector_traits : point_traits<npoint> {
    static constexpr const char *name = "npointvector";
    static constexpr const char *create_name = "npointvector::create";
};
extern template class basic_vector<npointvector_traits>;

// A vector of points of unsigned 16-bit coordinates.
class npointvector : public point_vector<npointvector_traits> {};
