#include "baselib/geometry/parline3.h"

#include <algorithm>
#include <cmath>

#include "baselib/geometry/dplane.h"
#include "baselib/geometry/point3ops.h"
#include "baselib/functions/specialfun.h"

namespace {

bool inside_open(double parameter, double tol) {
    return tol < parameter && parameter < 1 - tol;
}

} // namespace

// ---- 2-D ----

bool segment_intersect2(const dpoint &a, const dpoint &b, const dpoint &s, const dpoint &t,
                        dpoint &out, double tol) {
    double ux = b.x - a.x;
    double uy = b.y - a.y;
    double vx = t.x - s.x;
    double vy = t.y - s.y;
    double f = uy * vx - ux * vy;
    // Relative to both lengths, so nearly parallel segments count as parallel at any scale;
    // written as a negated test so that a NaN determinant is parallel too.
    if (!(f * f > 1e-10 * (ux * ux + uy * uy) * (vx * vx + vy * vy))) return false;
    double sa = (vx * (s.y - a.y) - vy * (s.x - a.x)) / f;
    if (!inside_open(sa, tol)) return false;
    double ts = ((s.y - a.y) * ux - (s.x - a.x) * uy) / f;
    if (!inside_open(ts, tol)) return false;
    out.x = a.x + sa * ux;
    out.y = a.y + sa * uy;
    return true;
}

bool segments_cross2(double ax, double ay, double bx, double by, double sx, double sy, double tx,
                     double ty, double tol) {
    double m = (by - ay) * (tx - sx) - (bx - ax) * (ty - sy);
    if (m == 0) return false;
    double sa = ((tx - sx) * (sy - ay) - (ty - sy) * (sx - ax)) / m;
    if (!inside_open(sa, tol)) return false;
    double ts = ((bx - ax) * (sy - ay) - (sx - ax) * (by - ay)) / m;
    return inside_open(ts, tol);
}

void line_coefs2(double out[3], const dpoint &p1, const dpoint &p2) {
    double l = p1.distance(p2);
    out[0] = (p2.y - p1.y) / l;
    out[1] = (p1.x - p2.x) / l;
    out[2] = (p1.y * p2.x - p2.y * p1.x) / l;
}

double segment_along2(const dpoint &p, const dpoint &a, const dpoint &b) {
    double ex = b.x - a.x;
    double ey = b.y - a.y;
    return ((p.x - a.x) * ex + (p.y - a.y) * ey) / (ex * ex + ey * ey);
}

double segment_across2(const dpoint &p, const dpoint &a, const dpoint &b) {
    double ex = b.x - a.x;
    double ey = b.y - a.y;
    return ((p.y - a.y) * ex - (p.x - a.x) * ey) / (ex * ex + ey * ey);
}

void segment_coords2(double out[2], const dpoint &p, const dpoint &a, const dpoint &b) {
    out[0] = segment_along2(p, a, b);
    out[1] = segment_across2(p, a, b);
}

double segment_foot2(dpoint &foot, const dpoint &p, const dpoint &a, const dpoint &b) {
    double ex = b.x - a.x;
    double ey = b.y - a.y;
    double l = ex * ex + ey * ey;
    if (!(l > 0)) return p.distance(a);
    double lambda = (ex * (p.x - a.x) + ey * (p.y - a.y)) / l;
    if (lambda > 1) {
        foot = b;
        return p.distance(b);
    }
    if (lambda < 0) {
        foot = a;
        return p.distance(a);
    }
    foot.x = a.x * (1 - lambda) + b.x * lambda;
    foot.y = a.y * (1 - lambda) + b.y * lambda;
    return std::fabs(ex * (p.y - a.y) - ey * (p.x - a.x)) / std::sqrt(l);
}

double segment_distance2(const dpoint &p, const dpoint &a, const dpoint &b) {
    dpoint foot;
    return segment_foot2(foot, p, a, b);
}

double line_distance2(const dpoint &p, const dpoint &a, const dpoint &b) {
    double ex = b.x - a.x;
    double ey = b.y - a.y;
    double l = std::sqrt(ex * ex + ey * ey);
    if (l == 0) return p.distance(a);
    return (ex * (p.y - a.y) - ey * (p.x - a.x)) / l;
}

// ---- 3-D ----

void segment3_set(segment3rec &segment, const dpoint3 &p1, const dpoint3 &p2) {
    segment.start = p1;
    segment.end = p2;
}

double angle_cos3(const dpoint3 &p, const dpoint3 &a, const dpoint3 &b) {
    dpoint3 u = sub3(a, p);
    dpoint3 v = sub3(b, p);
    return dot3(u, v) / std::sqrt(u.magnitude2() * v.magnitude2());
}

double point_segment_closest3(dpoint3 &out, const dpoint3 &p, const dpoint3 &a, const dpoint3 &b) {
    dpoint3 d = sub3(b, a);
    double f = d.magnitude2();
    if (!(f > 0)) return p.distance(a);
    double lambda = dot3(d, sub3(p, a)) / f;
    if (lambda > 1) {
        out = b;
        return p.distance(b);
    }
    if (lambda < 0) {
        out = a;
        return p.distance(a);
    }
    out = along3(a, lambda, d);
    return out.distance(p);
}

double segment_distance3(const dpoint3 &p, const dpoint3 &a, const dpoint3 &b) {
    dpoint3 scratch;
    return point_segment_closest3(scratch, p, a, b);
}

double segments_closest3(dpoint3 &p, const dpoint3 &a, const dpoint3 &b, dpoint3 &q,
                         const dpoint3 &s, const dpoint3 &t) {
    dpoint3 e = sub3(b, a);
    dpoint3 f = sub3(t, s);
    double h = e.magnitude();
    double g = f.magnitude();

    // A segment that is a single point.
    if (h == 0) {
        p = a;
        if (g == 0) {
            q = s;
            return b.distance(t);
        }
        return point_segment_closest3(q, a, s, t);
    }
    if (g == 0) {
        q = s;
        return point_segment_closest3(p, s, a, b);
    }

    // Distances s1 along u1 from A and s2 along u2 from S.
    dpoint3 u1 = div3(e, h);
    dpoint3 u2 = div3(f, g);
    dpoint3 r = sub3(s, a);
    double cf = dot3(u1, u2);
    double cg = 1 - cf * cf;
    double ci = dot3(u1, r);
    double ch = dot3(u2, r);
    double s1 = h;
    double s2 = g;

    if (cg != 0) {
        // The closest points of the two lines, clamped to the segments one at a time.
        double j = (ci - cf * ch) / cg;
        if (j < 0 || j > h) {
            // The end of AB nearest the other line, and its foot on ST. When that foot had
            // to be held at an end of ST, the point of AB nearest that end is found again:
            // it is not the end of AB in general, and keeping the end can make the distance
            // far larger than the true one.
            s1 = j < 0 ? 0 : h;
            double foot = j < 0 ? -ch : dot3(u2, sub3(b, s));
            s2 = std::min(g, std::max(0.0, foot));
            if (s2 != foot) s1 = std::min(h, std::max(0.0, dot3(u1, sub3(along3(s, s2, u2), a))));
        } else {
            double k = (cf * ci - ch) / cg;
            if (k < 0) {
                s2 = 0;
                s1 = std::min(h, std::max(0.0, ci));
            } else if (k > g) {
                s2 = g;
                s1 = std::min(h, std::max(0.0, dot3(u1, sub3(t, a))));
            } else {
                s1 = j;
                s2 = k;
            }
        }
    } else {
        // Parallel. When ST points against AB (cf = -1) its lowest projection on u1 is
        // T's, not S's: the overlap is taken between the lower and the upper end of each
        // segment, and a position m on u1 lies at (m - c) * cf along u2 from S.
        bool same_way = cf > 0;
        double pa = dot3(u1, a);
        double pb = dot3(u1, b);
        double pc = dot3(u1, s);
        double pd = dot3(u1, t);
        double low2 = same_way ? pc : pd;
        double high2 = same_way ? pd : pc;
        if (low2 > pb) {
            s1 = h;
            s2 = same_way ? 0 : g;
        } else if (pa > high2) {
            s1 = 0;
            s2 = same_way ? g : 0;
        } else {
            double m = (std::max(low2, pa) + std::min(pb, high2)) * 0.5;
            s1 = m - pa;
            s2 = (m - pc) * cf;
        }
    }

    p = along3(a, s1, u1);
    q = along3(s, s2, u2);
    return p.distance(q);
}

double segments_distance3(const dpoint3 &a, const dpoint3 &b, const dpoint3 &s, const dpoint3 &t) {
    dpoint3 p;
    dpoint3 q;
    return segments_closest3(p, a, b, q, s, t);
}

// ---- Parametric lines ----

void parline3::set(const dpoint3 &p1, const dpoint3 &p2) {
    dpoint3 d = sub3(p2, p1);
    origin = p1;
    length = d.magnitude();
    direction = div3(d, length);
}

bool parline3::intersect_planes(const dplane &first, const dplane &second) {
    const dpoint3 &n1 = first.N;
    const dpoint3 &n2 = second.N;
    double d1 = first.D0;
    double d2 = second.D0;

    dpoint3 d = cross3(n1, n2);
    double m = d.magnitude();
    if (m == 0) return false;

    // Zero the coordinate along which the line runs most steeply: the 2x2 system of the
    // other two is then best conditioned.
    double ax = std::fabs(d.x);
    double ay = std::fabs(d.y);
    double az = std::fabs(d.z);
    double key;
    if (ax >= az && ax >= ay) {
        origin = {0, (d1 * n2.z - d2 * n1.z) / d.x, (n1.y * d2 - n2.y * d1) / d.x};
        key = d.x;
    } else if (ay >= az) {
        origin = {(n1.z * d2 - n2.z * d1) / d.y, 0, (d1 * n2.x - d2 * n1.x) / d.y};
        key = d.y;
    } else {
        origin = {(d1 * n2.y - d2 * n1.y) / d.z, (n1.x * d2 - n2.x * d1) / d.z, 0};
        key = d.z;
    }

    direction = div3(d, m);
    if (key < 0) direction = scale3(direction, -1);
    return true;
}

bool parline3x::cut_segment(const dpoint3 &p1, const dpoint3 &p2, double tol) {
    const dpoint3 &o = origin;
    const dpoint3 &v = direction;
    dpoint3 e = sub3(p2, p1);

    double wx = v.z * e.y - v.y * e.z;
    double wy = v.x * e.z - v.z * e.x;
    double wz = v.y * e.x - v.x * e.y;
    if (e.magnitude2() * 1e-9 > wx * wx + wy * wy + wz * wz) {
        hit = {BIG, BIG, BIG};
        return false;
    }

    // Solve in the coordinate plane in which the line and the segment are furthest from
    // parallel.
    double mu;
    if (std::fabs(wz) >= std::fabs(wy) && std::fabs(wz) >= std::fabs(wx))
        mu = (v.x * (p1.y - o.y) - v.y * (p1.x - o.x)) / wz;
    else if (std::fabs(wx) >= std::fabs(wy))
        mu = (v.y * (p1.z - o.z) - v.z * (p1.y - o.y)) / wx;
    else
        mu = (v.z * (p1.x - o.x) - v.x * (p1.z - o.z)) / wy;

    if (!(-tol <= mu && mu <= 1 + tol)) return false;

    hit = along3(p1, mu, e);
    if (std::fabs(v.x) >= std::fabs(v.z) && std::fabs(v.x) >= std::fabs(v.y))
        t = (hit.x - o.x) / v.x;
    else if (std::fabs(v.y) >= std::fabs(v.z))
        t = (hit.y - o.y) / v.y;
    else
        t = (hit.z - o.z) / v.z;
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
    return true;
}
