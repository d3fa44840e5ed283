/*
 * Builds a 3x4 affine transform step by step, inverts or composes it, and carries points through
 * it with or without perspective. The rotations all end in turn_rows, which mixes two rows in
 * place; the angle and direction forms only work out a sine and cosine for the _sc forms. Steps
 * act on the output so far, so their order matters: a move before a turn is itself turned.
 * Projection takes the yrow product as depth and scales the other two by eye / (depth + eye).
 */
#include "baselib/geometry/drotation.h"

#include <cmath>

#include "baselib/containers/dpointvector.h"
#include "baselib/runtime/tbtable.h"

namespace {

// At depth 1000 the factor is 1e6 / 1001000, about 0.999, so the perspective hardly shows.
constexpr double default_eye = 1e6;

double row_dot(const double row[4], const dpoint3 &p) {
    return row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3];
}

// first' = c first + s second, second' = c second - s first, on whole rows.
void turn_rows(double first[4], double second[4], double s, double c) {
    for (int i = 0; i < 4; ++i) {
        // Both old entries are read before either is written. With s = 1 and c = 0, entries 5 and
        // 7 become 7 and -5.
        double f = first[i];
        double g = second[i];
        first[i] = c * f + s * g;
        second[i] = c * g - s * f;
    }
}

// (a / r, b / r) with r = |(a, b)|; false for the zero direction, which has no angle.
bool unit_direction(double a, double b, double &ca, double &cb) {
    double r = std::sqrt(a * a + b * b);
    // ca and cb stay unset here, so callers must test the result first.
    if (r == 0) return false;
    ca = a / r;
    cb = b / r;
    return true;
}

// The perspective factor of a point at the given depth: none (1) for a point at or behind
// the eye. The sum is tested before the division, so a point exactly at the eye never
// divides by zero.
double perspective(double eye, double depth, bool &behind) {
    double distance = depth + eye;
    behind = true;
    if (distance == 0) return 1;
    double r = eye / distance;
    // With eye 10, depth 10 gives 0.5, but depth -15 gives -2, which would mirror the point. An
    // eye of 0 also ends here; its factor of 0 would collapse the drawing onto one point.
    if (r <= 0) return 1;
    behind = false;
    return r;
}

} // namespace

void drotation::set_identity() {
    // Entering a name can throw a pending interrupt, so it comes before any change to the
    // transform.
    traced trace("drotation::set_identity");
    *this = drotation();
    xrow[0] = 1;
    yrow[1] = 1;
    zrow[2] = 1;
    eye = default_eye;
}

void drotation::translate(double dx, double dy, double dz) {
    traced trace("drotation::translate");
    xrow[3] -= dx;
    yrow[3] -= dy;
    zrow[3] -= dz;
}

void drotation::scale(double sx, double sy, double sz) {
    traced trace("drotation::scale");
    // The translation scales too: after translate by 10 from the identity, a factor of 2 leaves
    // -20 in the fourth entry.
    for (int i = 0; i < 4; ++i) {
        xrow[i] *= sx;
        yrow[i] *= sy;
        zrow[i] *= sz;
    }
}

void drotation::rotate_x_sc(double s, double c) {
    traced trace("drotation::rotate_x_sc");
    turn_rows(yrow, zrow, s, c);
}

void drotation::rotate_x(double angle) {
    rotate_x_sc(std::sin(angle), std::cos(angle));
}

// Turns the y-z direction (a, b) onto the positive y axis: for (3, 4) the cosine is 0.6 and the
// sine 0.8, taking y = 3, z = 4 to y = 5, z = 0.
void drotation::rotate_x_dir(double a, double b) {
    double ca, cb;
    if (unit_direction(a, b, ca, cb)) rotate_x_sc(cb, ca);
}

void drotation::rotate_y_sc(double s, double c) {
    traced trace("drotation::rotate_y_sc");
    // zrow' = s xrow + c zrow, xrow' = c xrow - s zrow.
    turn_rows(zrow, xrow, s, c);
}

void drotation::rotate_y(double angle) {
    rotate_y_sc(std::sin(angle), std::cos(angle));
}

// Sine and cosine swap roles against the x and z forms, so the x-z direction (3, 4) ends on the
// positive z axis, at x = 0, z = 5.
void drotation::rotate_y_dir(double a, double b) {
    double ca, cb;
    if (unit_direction(a, b, ca, cb)) rotate_y_sc(ca, cb);
}

void drotation::rotate_z_sc(double s, double c) {
    traced trace("drotation::rotate_z_sc");
    turn_rows(xrow, yrow, s, c);
}

void drotation::rotate_z(double angle) {
    rotate_z_sc(std::sin(angle), std::cos(angle));
}

void drotation::rotate_z_dir(double a, double b) {
    double ca, cb;
    if (unit_direction(a, b, ca, cb)) rotate_z_sc(cb, ca);
}

void drotation::skew_x(double angle) {
    traced trace("drotation::skew_x");
    double c = std::cos(angle);
    // An angle of 60 degrees adds half of y to x; yrow itself does not change.
    for (int i = 0; i < 4; ++i)
        xrow[i] += c * yrow[i];
}

void drotation::skew_y(double angle) {
    traced trace("drotation::skew_y");
    double c = std::cos(angle);
    for (int i = 0; i < 4; ++i)
        yrow[i] += c * xrow[i];
}

void drotation::compose(const drotation &other) {
    traced trace("drotation::compose");
    // Every entry from the values before the call, also when other is this transform.
    drotation before = *this;
    const drotation after = other;
    double *rows[3] = {xrow, yrow, zrow};
    const double *mine[3] = {before.xrow, before.yrow, before.zrow};
    const double *theirs[3] = {after.xrow, after.yrow, after.zrow};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum =
                mine[i][0] * theirs[0][j] + mine[i][1] * theirs[1][j] + mine[i][2] * theirs[2][j];
            // The other translation has gone through this matrix in the sum; this one's own is
            // added once, unmultiplied. eye and perspcentre stay as they were.
            rows[i][j] = j < 3 ? sum : sum + mine[i][3];
        }
    }
}

bool drotation::invert(const drotation &other) {
    traced trace("drotation::invert");
    double d = other.xrow[0], e = other.xrow[1], f = other.xrow[2];
    double g = other.yrow[0], h = other.yrow[1], l = other.yrow[2];
    double m = other.zrow[0], o = other.zrow[1], q = other.zrow[2];
    double det = d * (q * h - l * o) - e * (g * q - l * m) + f * (g * o - m * h);
    if (det == 0) return false;

    // Built apart, since other may be this transform and its translation and eye are still to be
    // read.
    drotation inverse;
    // The adjugate over the determinant.
    inverse.xrow[0] = (h * q - l * o) / det;
    inverse.xrow[1] = (f * o - e * q) / det;
    inverse.xrow[2] = (e * l - f * h) / det;
    inverse.yrow[0] = (l * m - g * q) / det;
    inverse.yrow[1] = (d * q - f * m) / det;
    inverse.yrow[2] = (f * g - d * l) / det;
    inverse.zrow[0] = (g * o - h * m) / det;
    inverse.zrow[1] = (e * m - d * o) / det;
    inverse.zrow[2] = (d * h - e * g) / det;
    // The translation that takes M p + t back to p.
    dpoint3 t{other.xrow[3], other.yrow[3], other.zrow[3]};
    double *rows[3] = {inverse.xrow, inverse.yrow, inverse.zrow};
    // Needs the row's first three entries finished. A scale of 2 with translation 6 inverts to 0.5
    // and -3.
    for (double *row : rows)
        row[3] = -(row[0] * t.x + row[1] * t.y + row[2] * t.z);
    inverse.eye = other.eye;
    inverse.perspcentre = other.perspcentre;
    *this = inverse;
    return true;
}

void drotation::set_frame2(const dpoint3 &p0, const dpoint3 &p1, const dpoint3 &p2, double a,
                           double b) {
    traced trace("drotation::set_frame2");
    dpoint3 u{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
    dpoint3 v{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
    // Taken from the undivided edges, so a and b do not affect it; its length is twice the
    // triangle's area.
    dpoint3 w{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    *this = drotation();
    double *rows[3] = {xrow, yrow, zrow};
    const double us[3] = {u.x, u.y, u.z};
    const double vs[3] = {v.x, v.y, v.z};
    const double ws[3] = {w.x, w.y, w.z};
    const double ts[3] = {p0.x, p0.y, p0.z};
    for (int i = 0; i < 3; ++i) {
        // The divisors make (a, 0, 0) map to p1 and (0, b, 0) to p2.
        rows[i][0] = us[i] / a;
        rows[i][1] = vs[i] / b;
        rows[i][2] = ws[i];
        rows[i][3] = ts[i];
    }
    eye = default_eye;
}

void drotation::set_frame3(const dpoint3 &p0, const dpoint3 &p1, const dpoint3 &p2,
                           const dpoint3 &p3, double a, double b, double c) {
    traced trace("drotation::set_frame3");
    *this = drotation();
    double *rows[3] = {xrow, yrow, zrow};
    const double factors[3] = {a, b, c};
    const double origin[3] = {p0.x, p0.y, p0.z};
    const dpoint3 *ends[3] = {&p1, &p2, &p3};
    for (int j = 0; j < 3; ++j) {
        const double end[3] = {ends[j]->x, ends[j]->y, ends[j]->z};
        // The factor belongs to the coordinate i, not to the edge j, and the origin below is not
        // scaled.
        for (int i = 0; i < 3; ++i)
            rows[i][j] = (end[i] - origin[i]) * factors[i];
    }
    for (int i = 0; i < 3; ++i)
        rows[i][3] = origin[i];
    eye = default_eye;
}

bool drotation::set_inverse_frame3(const dpoint3 &p0, const dpoint3 &p1, const dpoint3 &p2,
                                   const dpoint3 &p3, double a, double b, double c) {
    traced trace("drotation::set_inverse_frame3");
    // A separate frame leaves this transform untouched if the inversion fails; on success its
    // default eye and zero perspcentre come along.
    drotation frame;
    frame.set_frame3(p0, p1, p2, p3, a, b, c);
    return invert(frame);
}

void drotation::apply(dpoint3 &out, const dpoint3 &p) const {
    // All three products are taken before out is written, which lets apply_all pass the same point
    // twice.
    dpoint3 moved{row_dot(xrow, p), row_dot(yrow, p), row_dot(zrow, p)};
    out = moved;
}

void drotation::apply_all(dpoint3vector &points) const {
    traced trace("drotation::apply_all");
    for (int32_t i = 1; i <= points.length(); ++i)
        apply(points[i], points[i]);
}

namespace {

double project_point(const drotation &view, dpoint &out, const dpoint3 &p, bool &behind) {
    double depth = row_dot(view.yrow, p);
    double r = perspective(view.eye, depth, behind);
    // With factor 0.5 and perspcentre 2, a product of 6 lands at 2 + 4 * 0.5 = 4; the vertical
    // scales about 0.
    out.x = view.perspcentre + (row_dot(view.xrow, p) - view.perspcentre) * r;
    out.y = r * row_dot(view.zrow, p);
    return depth + view.eye;
}

} // namespace

double drotation::project(dpoint &out, const dpoint3 &p) const {
    bool behind;
    return project_point(*this, out, p, behind);
}

bool drotation::project_all(dpointvector &out, const dpoint3vector &in) const {
    traced trace("drotation::project_all");
    // Skipped when out already fits, so its storage is reused.
    if (out.length() != in.length() || out.capacity() < in.capacity())
        out.resize(in.length(), in.capacity());
    bool all_in_front = true;
    for (int32_t i = 1; i <= in.length(); ++i) {
        bool behind;
        project_point(*this, out[i], in[i], behind);
        // The loop goes on, so out is complete even when the result is false; an empty input gives
        // true.
        if (behind) all_in_front = false;
    }
    return all_in_front;
}

void drotation::print(FILE *file, const char *label) const {
    traced trace("drotation::print");
    std::fprintf(file, "%s\n", label ? label : "");
    const double fourth[4] = {eye, perspcentre, unused[0], unused[1]};
    const double *rows[4] = {xrow, yrow, zrow, fourth};
    for (const double *row : rows)
        std::fprintf(file, "%10.6e %10.6e %10.6e %10.6e \n", row[0], row[1], row[2], row[3]);
}
