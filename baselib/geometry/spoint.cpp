#include "baselib/geometry/spoint.h"

#include "baselib/text/bstring.h"
#include "baselib/geometry/clipsegment.h"
#include "baselib/geometry/dpoint.h"

namespace {

// Widens [lo, hi] to the values low and high: a limit stays only when it is strictly beyond
// the new value.
void widen(float &lo, float &hi, float low, float high) {
    if (!(lo < low)) lo = low;
    if (!(hi > high)) hi = high;
}

// The string form of a float widened to double, followed by the separator.
void print_extent(FILE *stream, float value, const char *separator) {
    bstring text;
    text.from_double(value);
    fprintf(stream, "%s%s", text.text ? text.text : "", separator);
}

} // namespace

void spoint::print(FILE *stream, const char *label, const char *suffix, int32_t digits) const {
    dpoint{x, y}.print(stream, label, suffix, digits);
}

void spoint3::print(FILE *stream, const char *label, const char *suffix, int32_t digits) const {
    dpoint3{x, y, z}.print(stream, label, suffix, digits);
}

sbox &sbox::include_box(const sbox &b) {
    widen(xmin, xmax, b.xmin, b.xmax);
    widen(ymin, ymax, b.ymin, b.ymax);
    widen(zmin, zmax, b.zmin, b.zmax);
    return *this;
}

sbox &sbox::include_point(const spoint3 &p) {
    return include_box(sbox{p.x, p.y, p.z, p.x, p.y, p.z});
}

sbox &sbox::include_point2(const spoint &p) {
    widen(xmin, xmax, p.x, p.x);
    widen(ymin, ymax, p.y, p.y);
    return *this;
}

void sbox::print(FILE *stream, const char *label) const {
    fprintf(stream, "%s (", label ? label : "");
    print_extent(stream, xmin, ",");
    print_extent(stream, ymin, ",");
    print_extent(stream, zmin, ") (");
    print_extent(stream, xmax, ",");
    print_extent(stream, ymax, ",");
    print_extent(stream, zmax, ")\n");
}

srect &srect::include_rect(const srect &r) {
    widen(xmin, xmax, r.xmin, r.xmax);
    widen(ymin, ymax, r.ymin, r.ymax);
    return *this;
}

srect &srect::include(const spoint &p) {
    return include_rect(srect{p.x, p.y, p.x, p.y});
}

void srect::print(FILE *stream, const char *label) const {
    fprintf(stream, "%s (", label ? label : "");
    print_extent(stream, xmin, ",");
    print_extent(stream, ymin, ") (");
    print_extent(stream, xmax, ",");
    print_extent(stream, ymax, ")\n");
}

// In float arithmetic throughout, as the drawing code keeps its coordinates.
int32_t srect::clip_segment(spoint &clipped_a, spoint &clipped_b, const spoint &a,
                            const spoint &b) const {
    return clipsegment::clip<float>(clipped_a, clipped_b, a, b, xmin, ymin, xmax, ymax);
}
