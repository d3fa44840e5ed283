#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/dpoint.h"

// A rectangle of device coordinates (pixels), bounds inclusive: the clipping window of the
// graphics layer when it replays display lists and clips polylines.
struct irect {
    int32_t xmin = 0;
    int32_t ymin = 0;
    int32_t xmax = 0;
    int32_t ymax = 0;

    bool contains(const lpoint &p) const { return contains(p.x, p.y); }
    bool contains(int32_t x, int32_t y) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax;
    }
    // Grow to the union with another rectangle, or to contain a point.
    irect &include(const irect &other);
    irect &include(const lpoint &p);
    // "label (xmin,ymin)(xmax,ymax)" and a newline.
    void print(FILE *file, const char *label) const;
    // The segment a-b clipped to the rectangle, in out1 and out2 (which may be a and b): 0
    // when it lies inside, bit 1 when the first end was moved onto the border, bit 2 when the
    // second end was, 4 when it lies outside and is not to be drawn. Interpolations multiply
    // first and divide last, truncating toward zero, without overflow for any coordinates.
    int32_t clip_segment(lpoint &out1, lpoint &out2, const lpoint &a, const lpoint &b) const;
};
