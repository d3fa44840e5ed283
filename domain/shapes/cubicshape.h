#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"
#include "expr/evaluation/splinesegment.h"

// One cubic spline segment, parameterised by arc length s from 0 to its length L: the end
// points and the second derivatives of x and y with respect to s at both ends.
//
// The queries keep nothing in the segment: the expression evaluator asks for distances and
// normals from every worker thread at once (through its spline_segment view), so each answer
// is computed from the point alone.
struct cubic_spec : spline_segment {
    dpoint p0, p1; // start and end point
    dpoint m0, m1; // moments at the start and at the end
    double length = 0;
    double inv_length = 0;

    void set(const dpoint &start, const dpoint &end, const dpoint &start_moments,
             const dpoint &end_moments, double segment_length);

    // The point and the (unnormalised) tangent at s; s outside [0, L] extrapolates the cubic.
    dpoint point_at(double s) const;
    dpoint tangent_at(double s) const;
    // The parameter in [0, L] of the segment point nearest to p, by a golden-section search.
    double nearest_param(const dpoint &p) const;
    // The nearest segment point and its distance from p.
    double nearest_point(dpoint &out, const dpoint &p) const;
    // Moves p onto the segment.
    void project(dpoint &p) const;
    // The distance of p from the segment: positive left of the direction of travel.
    double signed_distance(const dpoint &p) const;
    // The normal at the segment point nearest to p, to the right of the direction of travel,
    // not normalised; z is 0.
    void normal_at(dpoint3 &out, const dpoint &p) const;
    // The evaluator's view of the two queries above.
    double signed_distance(double x, double y) const override { return signed_distance({x, y}); }
    dpoint3 normal_at(double x, double y) const override;
    // The radius of curvature at the segment point nearest to p; 1e37 where it is straight.
    double curvature_radius(const dpoint &p) const;
    // How often the segment crosses the horizontal line through p left of p.
    int32_t ray_crossings(const dpoint &p) const;
};
