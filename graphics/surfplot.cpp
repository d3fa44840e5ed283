/*
 * Collects points and triangular faces, then draws the faces over one another in order of depth.
 * Points are numbered from 1, and 0 stands for no point; node_map leads from a caller's node
 * number to a point. Faces hold point numbers, with their fill colours and edge flags in parallel
 * vectors under the same face number. Drawing projects all points into projected and point_depths,
 * sorts the faces by mean depth and passes the triangles to the drawing. For adding by node,
 * set_nodecount comes first; for merging by position, set_tolerance precedes find_point.
 */
#include "graphics/surfplot.h"

#include <cmath>

#include "baselib/geometry/dplane.h"
#include "baselib/runtime/dialog.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "graphics/drawing.h"
#include "graphics/viewpoint.h"

surfplot::surfplot() {
    // Counts only the object itself; the destructor takes off the same amount.
    current_context()->bytes_in_use += sizeof(surfplot);
    clear_bounds();
}

surfplot::~surfplot() {
    // The containers free their own storage.
    current_context()->bytes_in_use -= sizeof(surfplot);
}

// The empty box is inside out, with min above max, so that the first ordinary point lies beyond
// both limits.
void surfplot::clear_bounds() {
    bounds.BOX.min = {1e300, 1e300, 1e300};
    bounds.BOX.max = {-1e300, -1e300, -1e300};
}

void surfplot::set_bounds(double x0, double y0, double z0, double x1, double y1, double z1) {
    bounds.BOX.min = {x0, y0, z0};
    bounds.BOX.max = {x1, y1, z1};
}

void surfplot::set_labels(const char *x_name, const char *y_name, const char *z_name) {
    axis_names[0].assign(x_name ? x_name : "");
    axis_names[1].assign(y_name ? y_name : "");
    axis_names[2].assign(z_name ? z_name : "");
}

// Forgets which node has which point, but keeps the points and faces already stored.
void surfplot::set_nodecount(int32_t n) {
    traced trace("surfplot::set_nodecount");
    node_map.resize(n, n);
    node_map.fill(0);
}

// ---- points ----

int32_t surfplot::add_point(int32_t node, const dpoint3 &p) {
    if (node < 1 || node > node_map.length())
        index_error(node, node_map.length(), "surfplot::add_point");
    int32_t &index = node_map[node];
    // The first position given for a node stays: a repeated call returns the same point and
    // ignores p. set_point is the way to move it.
    if (index >= 1) return index;
    check_bounds(bounds, p);
    index = points.append(p);
    return index;
}

void surfplot::set_point(int32_t node, const dpoint3 &p) {
    if (node < 1 || node > node_map.length()) return;
    int32_t index = node_map[node];
    if (!has_point(index)) return;
    check_bounds(bounds, p);
    points[index] = p;
}

int32_t surfplot::append_point(const dpoint3 &p) {
    check_bounds(bounds, p);
    return points.append(p);
}

// Scales the tolerance per axis: a factor of 0.001 with an x range of 50 gives 0.05 in x. The
// bounds must therefore already cover the data.
void surfplot::set_tolerance(double factor) {
    adjust_bounds(bounds);
    tolerance = {factor * bounds.RANGE.x, factor * bounds.RANGE.y, factor * bounds.RANGE.z};
}

// The comparison is strict on each axis, so a tolerance of 0 on one axis matches nothing, not even
// an identical point.
bool surfplot::within_tolerance(int32_t index, const dpoint3 &p) const {
    const dpoint3 &q = points[index];
    return std::fabs(q.x - p.x) < tolerance.x && std::fabs(q.y - p.y) < tolerance.y &&
           std::fabs(q.z - p.z) < tolerance.z;
}

int32_t surfplot::find_point(const dpoint3 &p) {
    for (int32_t i = 1; i <= points.length(); ++i)
        if (within_tolerance(i, p)) return i;
    return append_point(p);
}

// Tries the likely candidates first, then only the points after start. With start 10 the scan
// begins at 11, and a match among 1 to 10 is found only if it is a candidate; otherwise p is
// appended as a new point.
int32_t surfplot::find_point(const dpoint3 &p, const lvector &candidates, int32_t start) {
    for (int32_t index : candidates)
        if (has_point(index) && within_tolerance(index, p)) return index;
    for (int32_t i = start < 0 ? 1 : start + 1; i <= points.length(); ++i)
        if (within_tolerance(i, p)) return i;
    return append_point(p);
}

// ---- faces ----

void surfplot::check_face_colors() {
    if (fill_colors.length() != faces.length()) Dialog::infomsg(nullptr, "Face color mismatch");
}

void surfplot::add_face(int32_t node1, int32_t node2, int32_t node3, uint8_t fill, uint8_t edges) {
    // An unknown node gives 0, as does a node without a point. The face is still stored, which
    // keeps the vectors in step, but it is not drawn.
    auto point_of = [this](int32_t node) {
        return node >= 1 && node <= node_map.length() ? node_map[node] : 0;
    };
    faces.append({point_of(node1), point_of(node2), point_of(node3)});
    fill_colors.append(fill);
    edge_flags.append(edges);
    check_face_colors();
}

void surfplot::add_face_points(int32_t i, int32_t j, int32_t k, uint8_t fill, uint8_t edges) {
    faces.append({i, j, k});
    fill_colors.append(fill);
    edge_flags.append(edges);
}

void surfplot::enlist_face_points(int32_t i, int32_t j, int32_t k, uint8_t fill, uint8_t edges) {
    const int32_t at = faces.enlist({i, j, k});
    // Fills any gap with zeros up to the face's number: with 3 colours and face 5, two are
    // appended and the fifth is then overwritten.
    for (bvector *v : {&fill_colors, &edge_flags})
        while (v->length() < at)
            v->append(0);
    fill_colors[at] = fill;
    edge_flags[at] = edges;
}

// ---- drawing ----

bool surfplot::is_back_face(int32_t face) const {
    const lpoint3 &f = faces[face];
    if (!has_point(f.x) || !has_point(f.y) || !has_point(f.z)) return true;
    const dpoint3 &a = points[f.x];
    const dpoint3 &b = points[f.y];
    const dpoint3 &c = points[f.z];
    dplane plane;
    plane.set(a, b, c);
    const dpoint3 v{(a.x + b.x + c.x) / 3 - eye.x, (a.y + b.y + c.y) / 3 - eye.y,
                    (a.z + b.z + c.z) / 3 - eye.z};
    const double along = v.x * plane.N.x + v.y * plane.N.y + v.z * plane.N.z;
    // For a unit normal this keeps only faces whose normal points towards the eye by a cosine of
    // at least 0.1. With v (0,0,-10), normal (0,0,1) gives -10, below -1, and is kept; the edge-on
    // normal (1,0,0) gives 0 and is culled.
    return along > -0.1 * v.magnitude();
}

void surfplot::project_points(const drawing &d) {
    const int32_t n = points.length();
    projected.resize(n, n);
    point_depths.resize(n, n);
    for (int32_t i = 1; i <= n; ++i)
        point_depths[i] = d.view.project(projected[i], points[i]);
}

void surfplot::draw_faces(drawing &d, bool cull) {
    traced trace("surfplot::draw_faces");
    // Equal counts are taken to mean the projection is current. Moved points or a changed view
    // keep the count, so they need show_3d_surface, which always projects anew.
    if (projected.length() != points.length()) project_points(d);
    // Each face's depth is the mean of its corners' depths.
    const int32_t n = faces.length();
    face_depths.resize(n, n);
    for (int32_t f = 1; f <= n; ++f) {
        const lpoint3 &t = faces[f];
        // A face that names a point the surface does not have is never drawn (below).
        if (!has_point(t.x) || !has_point(t.y) || !has_point(t.z)) {
            // Holds the face's place, so that the depths stay parallel to the faces for the sort.
            face_depths[f] = 0;
            continue;
        }
        face_depths[f] =
            (point_depths[t.x] + point_depths[t.y] + point_depths[t.z]) * 0.3333333333333333;
    }
    // Only the numbers in order are sorted; faces and colours stay put, so one face number serves
    // them all.
    face_depths.sort_index(order);
    // Faces drawn from the farthest to the nearest, so that nearer ones cover them.
    const uint8_t black = d.color_index(palette_color::black);
    for (int32_t k = n; k >= 1; --k) {
        const int32_t f = order[k];
        const lpoint3 &t = faces[f];
        if (!has_point(t.x) || !has_point(t.y) || !has_point(t.z)) continue;
        if (cull && is_back_face(f)) continue;
        const uint8_t fill = f <= fill_colors.length() ? fill_colors[f] : 0;
        const uint8_t edges = f <= edge_flags.length() ? edge_flags[f] : 0;
        d.fill_triangle_edges(projected[t.x], projected[t.y], projected[t.z], fill, black, edges);
    }
}

void surfplot::show_3d_surface(drawing &d, viewpoint &vp, bool cull) {
    traced trace("surfplot::show_3d_surface");
    adjust_bounds(bounds);
    // The view comes first because project_points reads it from the drawing. The eye is copied
    // afterwards, as set_view may change vp, and is_back_face needs it when culling.
    d.set_view(vp);
    eye = {vp.x, vp.y, vp.z};
    project_points(d);
    d.set_window(d.plot_range, true);
    d.draw_box3d(bounds, bounds.BOX.min.z, bounds.BOX.max.z, axis_names[0].text, axis_names[1].text,
                 axis_names[2].text);
    draw_faces(d, cull);
}
