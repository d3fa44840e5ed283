#pragma once
#include <cstdint>

#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"

struct jointrec;
class jointvec;

// How an arc form fitted its joints. An ambiguous form leaves the construction's mark set (a
// script error when the arc is finished); a radius shorter than half the chord beyond the
// tolerance cannot be fitted at all.
enum class arc_fit { fits, ambiguous, too_short };

// The parameters of a circular or elliptic arc. A point of the arc's ellipse at parameter
// angle theta is centre + R(rx cos theta, ry sin theta), R the rotation by the tilt. Every
// operation here is a pure function of the record: arcs are read by any thread.
struct arc_spec {
    double cx = 0, cy = 0;
    double tilt_cos = 1, tilt_sin = 0;
    double rx = 0, ry = 0; // semi-axes in the ellipse's own frame; equal for a circle
    double start = 0;      // parameter angle of the first joint, in [0, 2 pi)
    double sweep = 0;      // signed parameter angle to the second joint; + counter-clockwise
    double tilt = 0;       // radians
    uint8_t tilted = 0;

    dpoint centre() const { return {cx, cy}; }
    // The offset of p from the centre in the ellipse's frame.
    dpoint frame(const dpoint &p) const;
    // A frame offset rotated back into the plane (not shifted by the centre).
    dpoint unframe(const dpoint &d) const;
    // The parameter angle of p, in [0, 2 pi).
    double param_angle(const dpoint &p) const;
    // The point of the ellipse at a parameter angle.
    dpoint point_at(double theta) const;

    // The circle through A, B and E, running from A to B the short way.
    arc_fit three_point_arc(const jointrec &a, const jointrec &b, const jointrec &e);
    // The circle or the axis-aligned ellipse (in the frame tilted by the given degrees) about
    // the centre through A and B; shape is set to 1 or 2.
    arc_fit centre_arc(const jointrec &a, const jointrec &b, const dpoint &c, double tilt_degrees,
                       int32_t &shape);
    // The circle of radius r through A and B: its centre left of A -> B for r > 0, right of it
    // otherwise.
    arc_fit radius_arc(const jointrec &a, const jointrec &b, double r, double tolerance);
    // The arc about the centre from joint a through the angle; returns the end joint, an
    // existing one within the merge distances or a new one with a's script location.
    int32_t centre_angle_arc(jointvec &joints, int32_t a, const dpoint &c, double angle,
                             boundsrec &bounds);
    // Start angle and sweep from A to B, the sweep folded into [-pi, pi].
    void set_angles(const dpoint &a, const dpoint &b);
    // 0 outside the arc, 1 at its start, 2 at its end, 3 inside; the tolerance is a fraction of
    // the sweep (negative: the ends are excluded).
    int32_t angle_position(const dpoint &p, double tolerance) const;
    // Widens the box's x and y limits by the extreme points of the ellipse that lie on the arc.
    void extreme_points(dbox &box) const;

    // The signed length of an elliptic arc: one panel of the three-point Gauss rule.
    static double ellipse_length(double start, double sweep, double rx, double ry);
};

// An angle difference folded into [-pi, pi]: above pi 2 pi less, below -pi 2 pi more.
double fold_angle(double a);
