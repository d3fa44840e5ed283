#include "domain/shapes/arcshape.h"

#include <cmath>

#include "baselib/functions/specialfun.h"
#include "domain/records/jointvec.h"

namespace {

// The three-point Gauss-Legendre rule, with the digits the arc lengths have always used.
constexpr double gauss_nodes[3] = {-0.7745966692, 0.0, 0.7745966692};
constexpr double gauss_weights[3] = {0.5555555556, 0.8888888888, 0.5555555556};

} // namespace

double fold_angle(double a) {
    if (a > PI) return a - TWOPI;
    if (a < -PI) return a + TWOPI;
    return a;
}

dpoint arc_spec::frame(const dpoint &p) const {
    double dx = p.x - cx;
    double dy = p.y - cy;
    if (!tilted) return {dx, dy};
    return {dx * tilt_cos + dy * tilt_sin, dy * tilt_cos - dx * tilt_sin};
}

dpoint arc_spec::unframe(const dpoint &d) const {
    if (!tilted) return d;
    return {d.x * tilt_cos - d.y * tilt_sin, d.y * tilt_cos + d.x * tilt_sin};
}

double arc_spec::param_angle(const dpoint &p) const {
    dpoint d = frame(p);
    return direction_angle(0, 0, d.x * ry, d.y * rx);
}

dpoint arc_spec::point_at(double theta) const {
    dpoint d = unframe({rx * std::cos(theta), ry * std::sin(theta)});
    return {cx + d.x, cy + d.y};
}

void arc_spec::set_angles(const dpoint &a, const dpoint &b) {
    start = param_angle(a);
    sweep = fold_angle(param_angle(b) - start);
}

arc_fit arc_spec::three_point_arc(const jointrec &ja, const jointrec &jb, const jointrec &je) {
    const dpoint3 &a = ja.position, &b = jb.position, &e = je.position;
    // Collinear joints have no circle.
    double d1 = b.y - a.y;
    double d2 = e.y - b.y;
    double g = d1 * (b.x - e.x) - d2 * (a.x - b.x);
    if (g == 0) return arc_fit::ambiguous;
    // The centre's x from the perpendicular bisectors of the two chords.
    cx = ((a.y - e.y) * d2 * d1 + (b.x + e.x) * (b.x - e.x) * d1 - (b.x + a.x) * (a.x - b.x) * d2) /
         (2 * g);
    // Divide by the larger of the two rises.
    if (std::fabs(d1) > std::fabs(d2))
        cy = 0.5 * ((b.y + a.y) - (a.x - b.x) * (b.x + a.x - 2 * cx) / d1);
    else
        cy = 0.5 * ((e.y + b.y) - (b.x - e.x) * (b.x + e.x - 2 * cx) / d2);
    rx = ry = std::sqrt((a.x - cx) * (a.x - cx) + (a.y - cy) * (a.y - cy));
    tilted = 0;
    tilt = 0;
    tilt_cos = 1;
    tilt_sin = 0;
    set_angles(ja.xy(), jb.xy());
    return arc_fit::fits;
}

arc_fit arc_spec::centre_arc(const jointrec &ja, const jointrec &jb, const dpoint &c,
                             double tilt_degrees, int32_t &shape) {
    cx = c.x;
    cy = c.y;
    tilt = tilt_degrees * DEGREE;
    if (tilt != 0) {
        tilted = 1;
        tilt_cos = std::cos(tilt);
        tilt_sin = std::sin(tilt);
    }
    dpoint a = frame(ja.xy());
    dpoint b = frame(jb.xy());
    double ax2 = a.x * a.x, ay2 = a.y * a.y, bx2 = b.x * b.x, by2 = b.y * b.y;
    // Equal distances: a circle.
    if ((ax2 + ay2 + bx2 + by2) * 1e-8 >= std::fabs((ax2 + ay2) - (bx2 + by2))) {
        rx = ry = std::sqrt(bx2 + by2);
        set_angles(ja.xy(), jb.xy());
        shape = 1;
        return arc_fit::fits;
    }
    shape = 2;
    // The axis-aligned ellipse through both joints. When one of the squared radii comes
    // out negative the joints lie on a hyperbola: no ellipse passes through both, and taking
    // its magnitude would give an arc that misses the second joint.
    if (ay2 != by2 && ax2 != bx2) {
        double h = ay2 * bx2 - ax2 * by2;
        double ry2 = h / (bx2 - ax2);
        double rx2 = h / (ay2 - by2);
        if (ry2 < 0 || rx2 < 0) return arc_fit::ambiguous;
        ry = std::sqrt(std::fabs(ry2));
        rx = std::sqrt(std::fabs(rx2));
        set_angles(ja.xy(), jb.xy());
        return arc_fit::fits;
    }
    return arc_fit::ambiguous;
}

arc_fit arc_spec::radius_arc(const jointrec &ja, const jointrec &jb, double r, double tolerance) {
    const dpoint3 &a = ja.position, &b = jb.position;
    // The half chord from a to the chord's middle m.
    dpoint m{(a.x + b.x) * 0.5, (a.y + b.y) * 0.5};
    dpoint v{m.x - a.x, m.y - a.y};
    double q = v.x * v.x + v.y * v.y;
    if (q == 0) return arc_fit::ambiguous;
    double f = r * r / q - 1;
    if (f < -2 * std::fabs(tolerance)) return arc_fit::too_short;
    // A radius short of the half chord by no more than the tolerance centres the arc on
    // the chord.
    double k = std::sqrt(std::fabs(f));
    if (r > 0) {
        cx = m.x + k * -v.y;
        cy = m.y + k * v.x;
    } else {
        cx = m.x - k * -v.y;
        cy = m.y - k * v.x;
    }
    rx = ry = std::fabs(r);
    tilted = 0;
    tilt = 0;
    tilt_cos = 1;
    tilt_sin = 0;
    set_angles(ja.xy(), jb.xy());
    // A centre on the chord makes a half circle, whose turn the angles cannot tell: the
    // radius's sign picks it as it picks the centre's side of a longer radius, a positive one
    // turning anticlockwise.
    if (k == 0 && (sweep > 0) != (r > 0)) sweep = -sweep;
    return arc_fit::fits;
}

int32_t arc_spec::centre_angle_arc(jointvec &joints, int32_t a, const dpoint &c, double angle,
                                   boundsrec &bounds) {
    // The second end: a turned about the centre by the angle.
    dpoint3 pa = joints[a].position;
    double ex = pa.x - c.x;
    double ey = pa.y - c.y;
    double ca = std::cos(angle), sa = std::sin(angle);
    dpoint n{c.x + (ca * ex - sa * ey), c.y + (sa * ex + ca * ey)};
    int32_t second = joints.get_joint2(n.x, n.y, bounds);
    joints[second].where = joints[a].where;
    // The sweep is the angle as given, not folded into a half turn.
    cx = c.x;
    cy = c.y;
    rx = ry = std::sqrt(ex * ex + ey * ey);
    tilted = 0;
    tilt = 0;
    tilt_cos = 1;
    tilt_sin = 0;
    start = direction_angle(c.x, c.y, pa.x, pa.y);
    sweep = angle;
    return second;
}

int32_t arc_spec::angle_position(const dpoint &p, double tolerance) const {
    double f = fold_angle(param_angle(p) - start);
    // Measure along the sweep's own direction.
    double g = sweep;
    if (g < 0) f = -f;
    g = std::fabs(g);
    double x = tolerance * g;
    // 0 off the arc, 1 at its start, 2 at its end, 3 between them.
    if (f < -x || f > g + x) return 0;
    if (std::fabs(f) <= x) return 1;
    if (std::fabs(f - g) <= x) return 2;
    return 3;
}

void arc_spec::extreme_points(dbox &box) const {
    double c = tilt_cos, s = tilt_sin;
    double rx2 = rx * rx, ry2 = ry * ry;
    double hx = std::sqrt(rx2 * c * c + ry2 * s * s);
    double hy = std::sqrt(rx2 * s * s + ry2 * c * c);
    double k = (rx2 - ry2) * c * s;
    const dpoint extremes[4] = {{cx + hx, cy + k / hx},
                                {cx - hx, cy - k / hx},
                                {cx + k / hy, cy + hy},
                                {cx - k / hy, cy - hy}};
    for (const dpoint &p : extremes)
        if (angle_position(p, 0) != 0) box.include_point2(p);
}

double arc_spec::ellipse_length(double start, double sweep, double rx, double ry) {
    double h = sweep / 2;
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        double theta = start + h + h * gauss_nodes[i];
        double u = rx * std::sin(theta);
        double v = ry * std::cos(theta);
        sum += gauss_weights[i] * std::sqrt(u * u + v * v);
    }
    return h * sum;
}
