#include "baselib/spoint.h"

#include "baselib/bstring.h"
#include "baselib/dpoint.h"

namespace {

// Widens [lo, hi] to the values low and high: a limit stays only when it is strictly beyond
// the new value.
void widen(float &lo, float &hi, float low, float high) {
    if (!(lo < low)) lo = low;
    if (!(hi > high)) hi = high;
}

// -1 below the range, +1 above it, 0 within it (bounds included, NaN counts as within).
int32_t region(float v, float lo, float hi) {
    if (v < lo) return -1;
    if (v > hi) return 1;
    return 0;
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

// Clips against the x limits first, then the y limits, moving each end along the segment's
// own line. After the x step both ends lie within the x limits, so ends on opposite sides in
// y always straddle the rectangle; ends still beyond the same y limit mean the segment passed
// outside a corner. A moved end always has a non-zero difference in the coordinate it is
// moved along: the other end lies on the near side of that limit.
int32_t srect::clip_segment(spoint &clipped_a, spoint &clipped_b, const spoint &a,
                            const spoint &b) const {
    // The outputs may be the inputs themselves.
    spoint first = a;
    spoint second = b;
    spoint &p = clipped_a;
    spoint &q = clipped_b;
    p = first;
    q = second;

    int32_t cxa = region(p.x, xmin, xmax);
    int32_t cxb = region(q.x, xmin, xmax);
    if (cxa * cxb == 1) return 4;
    int32_t cya = region(p.y, ymin, ymax);
    int32_t cyb = region(q.y, ymin, ymax);
    if (cya * cyb == 1) return 4;

    int32_t result = 0;
    if (cxa != 0) {
        float limit = cxa < 0 ? xmin : xmax;
        p.y = p.y + (q.y - p.y) * (limit - p.x) / (q.x - p.x);
        p.x = limit;
        result = 1;
        cya = region(p.y, ymin, ymax);
    }
    if (cxb != 0) {
        float limit = cxb < 0 ? xmin : xmax;
        q.y = (q.y - p.y) * (limit - p.x) / (q.x - p.x) + p.y;
        q.x = limit;
        result |= 2;
        cyb = region(q.y, ymin, ymax);
    }
    if (cya * cyb == 1) return 4;

    if (cya != 0) {
        float limit = cya < 0 ? ymin : ymax;
        p.x = p.x + (q.x - p.x) * (limit - p.y) / (q.y - p.y);
        p.y = limit;
        result |= 1;
    }
    if (cyb != 0) {
        float limit = cyb < 0 ? ymin : ymax;
        q.x = p.x + (q.x - p.x) * (limit - p.y) / (q.y - p.y);
        q.y = limit;
        result |= 2;
    }
    return result;
}
