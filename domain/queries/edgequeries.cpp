// The questions asked of one edge: distances along it and from it, points on it, and where
// segments, other arcs and the horizontal ray cross it. They read the records only, so any
// thread may ask them of a finished domain; the crossing tests write only the scratch list
// that their caller passes.

#include <cmath>
#include <utility>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/edges.h"

namespace {

// Newton's steps of the elliptic walk settle in a handful of iterations, and halving an arc
// down to the last bit takes some 55; a walk not settled after this many never will (a
// distance that is not a number, say).
constexpr int32_t ellipse_step_limit = 100;

constexpr double gauss_nodes[3] = {-0.7745966692, 0.0, 0.7745966692};
constexpr double gauss_weights[3] = {0.5555555556, 0.8888888888, 0.5555555556};

dpoint operator-(const dpoint &a, const dpoint &b) {
    return {a.x - b.x, a.y - b.y};
}

// The parameter step from the arc's start whose three-point Gauss length is `target`, by
// Newton's method. On an eccentric ellipse the Gauss length can be nearly flat over part of a
// long arc, where a Newton step flies far off and the iteration may cycle for ever; while the
// target lies within the arc, the root stays bracketed by the arc's ends and a step that would
// leave the bracket halves it instead.
double ellipse_step(const arc_spec &arc, double target) {
    const double rx = arc.rx, ry = arc.ry;
    // No way to go, or no curve to go along (a fillet whose radius was lost to rounding).
    if (target == 0 || !(std::fmax(rx, ry) > 0)) return 0;
    double low = 0, high = arc.sweep;
    double f_low = -target;
    double f_high = arc_spec::ellipse_length(arc.start, arc.sweep, rx, ry) - target;
    bool bracketed = (f_low <= 0 && f_high >= 0) || (f_low >= 0 && f_high <= 0);
    // A distance beyond the arc's ends (a point behind its start, or an arc that runs the
    // other way) is bracketed by 0 and target / min(rx, ry): the Gauss length over that step is
    // at least as long as the target, since the integrand never falls below the smaller radius.
    const double least = std::fmin(rx, ry);
    if (!bracketed && least > 0 && std::isfinite(target / least)) {
        high = target / least;
        bracketed = true;
    }
    double e = target / std::fmax(rx, ry);
    for (int32_t step = 0; step < ellipse_step_limit; ++step) {
        double h = e / 2;
        double sum = 0, deriv = 0;
        for (int i = 0; i < 3; ++i) {
            double theta = arc.start + h + h * gauss_nodes[i];
            double sn = std::sin(theta), cs = std::cos(theta);
            double u = std::sqrt((rx * sn) * (rx * sn) + (ry * cs) * (ry * cs));
            sum += gauss_weights[i] * u;
            deriv += gauss_weights[i] * (1 + gauss_nodes[i]) * (rx * rx - ry * ry) * sn * cs / u;
        }
        double f = h * sum - target;
        if (f == 0) return e;
        double next = e - f / (0.5 * sum + 0.5 * h * deriv);
        if (bracketed) {
            if ((f < 0) == (f_low < 0)) {
                low = e;
                f_low = f;
            } else {
                high = e;
            }
            // The step size says nothing of the distance to the root after a halving.
            if (!(next >= std::fmin(low, high) && next <= std::fmax(low, high))) {
                e = 0.5 * (low + high);
                if (e == low || e == high) return e;
                continue;
            }
        }
        double delta = next - e;
        e = next;
        if (std::fabs(delta) < 1e-6) return e;
    }
    // Within the bracket the step holds the root however slowly the steps close in on it (an
    // ellipse a thousand million times longer than wide).
    if (bracketed && std::isfinite(e)) return e;
    Thrower::internal_error("ELLIPTIC ARC STEP DIVERGED");
}

// The ray test counts where the outline crosses the ray's line as if that line lay an
// infinitesimal step above the point: an outline point exactly on the line counts as below
// it. A joint where the outline crosses the line then counts once, and a joint where it only
// touches the line (its two edges on the same side) counts twice or not at all, whichever
// edges meet there, with no record of the joints seen; an edge along the line counts nothing.
// A curve is cut into pieces along which y runs one way, each crossing at most once; their
// ends are the exact joint positions, so that a curve and a line meeting at a joint on the
// line agree about it.

// How a piece from q0 to q1, monotone in y, meets the ray from p: 1 a crossing left of p,
// 0 p on the piece at its crossing, -1 none. x is where a crossing strictly between the ends
// lies.
int8_t piece_crossing(const dpoint &q0, const dpoint &q1, const dpoint &p, double x) {
    if ((q0.y > p.y) == (q1.y > p.y)) return -1;
    if (q0.y == p.y) x = q0.x;
    if (q1.y == p.y) x = q1.x;
    if (x == p.x) return 0;
    return x < p.x ? 1 : -1;
}

int8_t line_yline(const edgerec &e, const jointvec &joints, const dpoint &p) {
    const dpoint a = joints[e.first].xy(), b = joints[e.second].xy();
    if ((a.x == p.x && a.y == p.y) || (b.x == p.x && b.y == p.y)) return 0;
    // An edge along the line holds the points between its joints and crosses nothing.
    if (a.y == p.y && b.y == p.y) {
        bool between = (a.x < p.x && p.x < b.x) || (b.x < p.x && p.x < a.x);
        return between ? 0 : -1;
    }
    double x = a.y == b.y ? a.x : a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y);
    return piece_crossing(a, b, p, x);
}

int8_t arc_yline(const edgerec &e, const jointvec &joints, const dpoint &p) {
    const arc_spec &arc = e.arc;
    const double c = arc.tilted ? arc.tilt_cos : 1, s = arc.tilted ? arc.tilt_sin : 0;
    const double rx = arc.rx, ry = arc.ry;
    double dy = p.y - arc.cy;
    // The curve's two meetings with the line, u <= t; a line past the curve meets it where it
    // comes nearest.
    double u, t;
    if (e.shape == edgeshape::arc) {
        double r = ry;
        // The line touches the circle: the touching point may be the point itself.
        if (std::fabs(std::fabs(dy) - r) < 1e-6 * r && p.x == arc.cx &&
            arc.angle_position(p, 0) != 0)
            return 0;
        double w = std::sqrt(std::fmax(0, rx * rx - dy * dy));
        u = arc.cx - w;
        t = arc.cx + w;
    } else {
        double h = (ry * c) * (ry * c) + (rx * s) * (rx * s);
        double g = 2 * (ry * ry - rx * rx) * c * s * dy;
        double d =
            g * g -
            4 * h * (((s * ry) * (s * ry) + (c * rx) * (c * rx)) * dy * dy - (rx * ry) * (rx * ry));
        double root = std::sqrt(std::fmax(0, d));
        if (root / h < 1e-6 * std::sqrt(rx * ry) && p.x == arc.cx - g / (2 * h) &&
            arc.angle_position(p, 0) != 0)
            return 0;
        u = arc.cx + (-g - root) / (2 * h);
        t = arc.cx + (root - g) / (2 * h);
    }
    // y = cy + R cos(theta - phi) on the ellipse: its top at phi, its bottom at phi + pi. From
    // the top the parameter runs anticlockwise down the left side, whose meeting is u.
    const double phi = std::atan2(ry * c, rx * s);
    const double from = arc.start, to = arc.start + arc.sweep;
    const double direction = arc.sweep < 0 ? -1 : 1;
    double cuts[5];
    int32_t n = 0;
    cuts[n++] = from;
    double k = direction > 0 ? std::ceil((from - phi) / PI) : std::floor((from - phi) / PI);
    for (double x = phi + k * PI; n < 4; x += direction * PI) {
        if (direction * (x - from) <= 0) continue;
        if (direction * (x - to) >= 0) break;
        cuts[n++] = x;
    }
    cuts[n++] = to;
    int32_t crossings = 0;
    dpoint q0 = joints[e.first].xy();
    for (int32_t i = 1; i < n; ++i) {
        dpoint q1 = i == n - 1 ? joints[e.second].xy() : arc.point_at(cuts[i]);
        if (q0.x == p.x && q0.y == p.y) return 0;
        bool left = std::sin(0.5 * (cuts[i - 1] + cuts[i]) - phi) > 0;
        int8_t found = piece_crossing(q0, q1, p, left ? u : t);
        if (found == 0) return 0;
        if (found > 0) ++crossings;
        q0 = q1;
    }
    if (q0.x == p.x && q0.y == p.y) return 0;
    return crossings % 2 == 1 ? 1 : -1;
}

} // namespace

double edges::get_dist(const edgerec &e, const jointvec &joints, const dpoint &p) {
    switch (e.shape) {
    case edgeshape::line:
        return p.distance(joints[e.first].xy());
    case edgeshape::arc:
        return e.arc.rx * std::fabs(fold_angle(e.arc.param_angle(p) - e.arc.start));
    case edgeshape::erc: {
        double f = fold_angle(e.arc.param_angle(p) - e.arc.start);
        return arc_spec::ellipse_length(e.arc.start, f, e.arc.rx, e.arc.ry);
    }
    case edgeshape::cubic:
        return e.spline.nearest_param(p);
    default:
        Thrower::internal_error("BAD EDGE SHAPE");
    }
}

double edges::way_along(const edgerec &e, const jointvec &joints, const dpoint &p) {
    const double s = get_dist(e, joints, p);
    return e.shape == edgeshape::erc ? std::fabs(s) : s;
}

void edges::move_dist(const edgerec &e, const jointvec &joints, double s, dpoint &out) {
    // Lines and arcs stop at their second joint; a negative distance runs on behind the
    // first.
    if (e.shape != edgeshape::cubic && s > e.length) s = e.length;
    const dpoint a = joints[e.first].xy();
    switch (e.shape) {
    case edgeshape::line:
        out = {a.x + s * -e.line[1], a.y + s * e.line[0]};
        return;
    case edgeshape::arc: {
        // An arc turns by s over its radius, the way it sweeps.
        double theta = s / e.arc.rx;
        if (e.arc.sweep < 0) theta = -theta;
        double dx = a.x - e.arc.cx, dy = a.y - e.arc.cy;
        double c = std::cos(theta), sn = std::sin(theta);
        out = {e.arc.cx + (c * dx - sn * dy), e.arc.cy + (sn * dx + c * dy)};
        push_to_bdry(e, out);
        return;
    }
    case edgeshape::erc: {
        // An elliptic arc is stepped along its perimeter.
        double target = e.arc.sweep < 0 ? -s : s;
        out = e.arc.point_at(e.arc.start + ellipse_step(e.arc, target));
        push_to_bdry(e, out);
        return;
    }
    case edgeshape::cubic:
        out = e.spline.point_at(s);
        return;
    default:
        Thrower::internal_error("BAD CURVETYPE");
    }
}

void edges::push_to_bdry(const edgerec &e, dpoint &p) {
    switch (e.shape) {
    case edgeshape::line: {
        const double a = e.line[0], b = e.line[1], c = e.line[2];
        double d = b * p.x - a * p.y;
        p = {b * d - a * c, -b * c - a * d};
        return;
    }
    case edgeshape::arc: {
        // Along the ray from the centre. The centre itself has no direction to the curve: it
        // goes to the arc's first joint.
        const arc_spec &arc = e.arc;
        dpoint v{p.x - arc.cx, p.y - arc.cy};
        double m = v.magnitude();
        if (m == 0) {
            p = arc.point_at(arc.start);
            return;
        }
        p = {arc.cx + arc.rx * v.x / m, arc.cy + arc.rx * v.y / m};
        return;
    }
    case edgeshape::erc: {
        // Along the ray from the centre in the ellipse's frame.
        const arc_spec &arc = e.arc;
        dpoint d = arc.frame(p);
        if (d.x == 0 && d.y == 0) {
            p = arc.point_at(arc.start);
            return;
        }
        double k = 1 / std::sqrt(d.x * d.x / (arc.rx * arc.rx) + d.y * d.y / (arc.ry * arc.ry));
        dpoint back = arc.unframe({d.x * k, d.y * k});
        p = {arc.cx + back.x, arc.cy + back.y};
        return;
    }
    case edgeshape::cubic:
        e.spline.project(p);
        return;
    default:
        Thrower::internal_error("ILLEGAL CURVE TYPE");
    }
}

double edges::edge_distance(const edgerec &e, const jointvec &joints, const dpoint &p,
                            dpoint &nearest, double tolerance) {
    const dpoint a = joints[e.first].xy();
    const dpoint b = joints[e.second].xy();
    switch (e.shape) {
    case edgeshape::line: {
        // The foot counts while it lies within the edge's length (and the tolerance) of
        // both joints. The tolerance never stretches the edge by more than its own length:
        // the merge tolerance of a domain that reaches far out can dwarf a short edge, whose
        // line would otherwise pass for the edge a long way beyond its ends.
        dpoint foot = p;
        push_to_bdry(e, foot);
        double reach = e.length + std::fmin(tolerance, e.length);
        if (foot.distance2(a) < reach * reach && foot.distance2(b) < reach * reach) {
            nearest = foot;
            return std::fabs(e.line[0] * p.x + e.line[1] * p.y + e.line[2]);
        }
        break;
    }
    case edgeshape::arc:
    case edgeshape::erc: {
        // Within the arc's angular range the point's projection is the nearest point.
        const arc_spec &arc = e.arc;
        if (p.distance(arc.centre()) > tolerance) {
            double f = fold_angle(arc.param_angle(p) - arc.start);
            if (f * arc.sweep > 0 && std::fabs(arc.sweep) >= std::fabs(f)) {
                nearest = p;
                push_to_bdry(e, nearest);
                return p.distance(nearest);
            }
        }
        break;
    }
    case edgeshape::cubic:
        return e.spline.nearest_point(nearest, p);
    case edgeshape::vline:
        break;
    default:
        if (FILE *debug = current_context()->debug) fprintf(debug, "ILLEGAL SHAPE=%d\n", e.shape);
        Thrower::internal_error("ILLEGAL SHAPE");
    }
    // The nearer end joint; ties go to the second.
    nearest = p.distance(b) > p.distance(a) ? a : b;
    return p.distance(nearest);
}

int32_t edges::cross_edge(const edgerec &e, dpointvector &scratch, const jointvec &joints,
                          const dpoint &p, const dpoint &q, double tolerance) {
    if (p.x == q.x && p.y == q.y) return 0;
    scratch.resize(2, 2);
    int32_t found = 0;
    const dpoint a = joints[e.first].xy();
    if (e.shape == edgeshape::line) {
        dpoint hit;
        if (segment_intersect2(p, q, a, joints[e.second].xy(), hit, tolerance)) {
            scratch[1] = hit;
            found = 1;
        }
    } else if (e.is_arc()) {
        // In the ellipse's frame, where the curve is (x/rx)^2 + (y/ry)^2 = 1.
        const arc_spec &arc = e.arc;
        dpoint pf = arc.frame(p);
        dpoint d = q - p;
        if (arc.tilted)
            d = {d.x * arc.tilt_cos + d.y * arc.tilt_sin, d.y * arc.tilt_cos - d.x * arc.tilt_sin};
        const double rx2 = arc.rx * arc.rx, ry2 = arc.ry * arc.ry;
        double m = d.x * d.x * ry2 + d.y * d.y * rx2;
        double bq = 2 * (d.x * pf.x * ry2 + d.y * pf.y * rx2);
        double cq = pf.x * pf.x * ry2 + pf.y * pf.y * rx2 - rx2 * ry2;
        double disc = bq * bq - 4 * m * cq;
        // A tangent touch is no crossing.
        if (disc > 0) {
            double root = std::sqrt(disc);
            dpoint hits[2];
            for (double u : {(-bq + root) / (2 * m), (-bq - root) / (2 * m)}) {
                if (u < tolerance || u > 1 - tolerance) continue;
                dpoint x{p.x + u * (q.x - p.x), p.y + u * (q.y - p.y)};
                if (arc.angle_position(x, -tolerance) != 0) hits[found++] = x;
            }
            if (found == 2 && hits[1].distance2(a) < hits[0].distance2(a))
                std::swap(hits[0], hits[1]);
            for (int32_t i = 0; i < found; ++i)
                scratch[i + 1] = hits[i];
        }
    }
    // Spline segments and the other shapes never report a crossing.
    scratch.resize(found, found);
    return found;
}

int32_t edges::arc_crossing(dpointvector &scratch, const edgerec &arc1, const edgerec &arc2,
                            const jointvec &joints, double margin) {
    // A tilted arc is the one walked; two tilted arcs are not compared.
    const edgerec *walked = &arc1, *other = &arc2;
    if (arc2.arc.tilted) {
        if (arc1.arc.tilted) return 0;
        std::swap(walked, other);
    }
    // Walk the arc inside its margins, first in tenths of it, refined down to hundredths.
    double length = walked->length;
    double span = (1 - 2 * margin) * length;
    double step = 0.1 * span;
    double finest = 0.01 * span;
    // A walk with no length to cover would never end.
    if (!(step > 0)) return 0;
    double s = margin * length;
    dpoint p;
    move_dist(*walked, joints, s, p);
    // Walk in steps, and refine the step where a crossing shows.
    for (;;) {
        dpoint start = p;
        double next = s + step;
        move_dist(*walked, joints, next, p);
        if (cross_edge(*other, scratch, joints, start, p, 0) > 0) {
            if (step > finest) {
                step /= 10;
                p = start;
                continue;
            }
            scratch.resize(1, 1);
            push_to_bdry(*other, scratch[1]);
            push_to_bdry(*walked, scratch[1]);
            push_to_bdry(*other, scratch[1]);
            push_to_bdry(*walked, scratch[1]);
            return 1;
        }
        if (next > span) return 0;
        s = next;
    }
}

int8_t edges::cross_yline(const edgerec &e, const jointvec &joints, const dpoint &p) {
    switch (e.shape) {
    case edgeshape::line:
        return line_yline(e, joints, p);
    case edgeshape::arc:
    case edgeshape::erc:
        return arc_yline(e, joints, p);
    case edgeshape::cubic:
        // A spline answers by parity only: never "on the edge".
        return e.spline.ray_crossings(p) % 2 == 1 ? 1 : -1;
    default:
        return -1;
    }
}
