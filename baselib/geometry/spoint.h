#pragma once
#include <cstdint>
#include <cstdio>

// Single-precision points and extents, the float twins of the double points and of the
// bounds records, for the drawing code that keeps its coordinates in floats.

struct spoint {
    float x = 0;
    float y = 0;

    // "label(x,y) " then the suffix; coordinates to the given significant digits.
    void print(FILE *stream, const char *label, const char *suffix, int32_t digits) const;
};

struct spoint3 {
    float x = 0;
    float y = 0;
    float z = 0;

    // "label(x,y,z) " then the suffix, as the double 3-D point prints.
    void print(FILE *stream, const char *label, const char *suffix, int32_t digits) const;
};

// Extents. Containment is inclusive on every side and false for a NaN coordinate. Widening
// replaces a limit unless it is strictly beyond the new value, so a NaN value replaces the
// limits it meets and a NaN limit is replaced by the next value; a well-formed extent
// (minimum at most maximum on each axis) stays well formed.

struct sbox {
    float xmin = 0;
    float ymin = 0;
    float zmin = 0;
    float xmax = 0;
    float ymax = 0;
    float zmax = 0;

    bool contains(const spoint3 &p) const { return contains(p.x, p.y, p.z); }
    bool contains(float x, float y, float z) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax && zmin <= z && z <= zmax;
    }
    sbox &include_box(const sbox &b);
    sbox &include_point(const spoint3 &p);
    // Widens x and y only; the z limits are left alone.
    sbox &include_point2(const spoint &p);
    // "label (xmin,ymin,zmin) (xmax,ymax,zmax)" and a newline.
    void print(FILE *stream, const char *label) const;
};

struct srect {
    float xmin = 0;
    float ymin = 0;
    float xmax = 0;
    float ymax = 0;

    bool contains(const spoint &p) const { return contains(p.x, p.y); }
    bool contains(float x, float y) const {
        return xmin <= x && x <= xmax && ymin <= y && y <= ymax;
    }
    srect &include_rect(const srect &r);
    srect &include(const spoint &p);

    // The part of the segment a-b inside the rectangle, in clipped_a and clipped_b.
    // Returns 4 when the segment lies wholly outside (nothing to draw); otherwise bit 1 is
    // set when the first end was moved and bit 2 when the second end was, 0 meaning the
    // segment lies inside. A point on the boundary is inside.
    int32_t clip_segment(spoint &clipped_a, spoint &clipped_b, const spoint &a,
                         const spoint &b) const;

    // "label (xmin,ymin) (xmax,ymax)" and a newline.
    void print(FILE *stream, const char *label) const;
};
