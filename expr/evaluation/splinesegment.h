#pragma once

#include "baselib/geometry/dpoint.h"

// A spline segment of the domain's boundary as the evaluator reads it for the distance
// functions of curved boundaries: a node of those functions holds the segment it was made for.
// The domain's segment records implement it.
class spline_segment {
public:
    virtual ~spline_segment() = default;
    // The signed distance of a point from the segment, and the segment's normal there.
    virtual double signed_distance(double x, double y) const = 0;
    virtual dpoint3 normal_at(double x, double y) const = 0;
};
