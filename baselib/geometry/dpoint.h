#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>

// The system's points: plain values, zero when made, copied member by member. The double
// points carry their distance and normalisation arithmetic inline, as the geometry, mesh and
// plot code calls it in their inner loops. Sums run left to right and differences are taken
// first minus second, so results are the same bit for bit wherever they are computed.

struct dpoint {
    double x = 0;
    double y = 0;

    double distance(const dpoint &b) const {
        double dx = x - b.x;
        double dy = y - b.y;
        return std::sqrt(dx * dx + dy * dy);
    }
    double distance2(const dpoint &b) const {
        double dx = x - b.x;
        double dy = y - b.y;
        return dx * dx + dy * dy;
    }
    double magnitude() const { return std::sqrt(x * x + y * y); }
    // Divides by the length unless it is exactly 0 (a zero vector stays zero; a NaN length
    // is not 0) and returns the length.
    double normalize() {
        double m = magnitude();
        if (m != 0) {
            x /= m;
            y /= m;
        }
        return m;
    }
    // This point becomes v divided by its length, unless that length is exactly 0, when this
    // point keeps its value; returns the length.
    double normalize(const dpoint &v) {
        double m = v.magnitude();
        if (m != 0) {
            x = v.x / m;
            y = v.y / m;
        }
        return m;
    }

    // "label(x,y) " then the suffix; coordinates to the given significant digits.
    void print(FILE *stream, const char *label, const char *suffix, int32_t digits) const;
};

inline double distance(const dpoint &a, const dpoint &b) {
    return a.distance(b);
}

struct dpoint3 {
    double x = 0;
    double y = 0;
    double z = 0;

    double distance(const dpoint3 &b) const { return std::sqrt(distance2(b)); }
    double distance2(const dpoint3 &b) const {
        double dx = x - b.x;
        double dy = y - b.y;
        double dz = z - b.z;
        return dx * dx + dy * dy + dz * dz;
    }
    // The distance in the x-y plane from this point's (x, y) to a 2-D point.
    double distance(const dpoint &b) const { return dpoint{x, y}.distance(b); }
    double magnitude2() const { return x * x + y * y + z * z; }
    double magnitude() const { return std::sqrt(magnitude2()); }
    double length() const { return magnitude(); }
    double normalize() {
        double m = magnitude();
        if (m != 0) {
            x /= m;
            y /= m;
            z /= m;
        }
        return m;
    }
    double normalize(const dpoint3 &v) {
        double m = v.magnitude();
        if (m != 0) {
            x = v.x / m;
            y = v.y / m;
            z = v.z / m;
        }
        return m;
    }

    // "label(x,y,z) " then the suffix.
    void print(FILE *stream, const char *label, const char *suffix, int32_t digits) const;
};

inline double distance(const dpoint3 &a, const dpoint3 &b) {
    return a.distance(b);
}
inline double distance2(const dpoint3 &a, const dpoint3 &b) {
    return a.distance2(b);
}

// A point of four doubles. The fourth coordinate is carried along by the point vectors and
// matrices (interpolated and printed there) but never sorted on.
struct dpoint4 {
    double x = 0;
    double y = 0;
    double z = 0;
    double w = 0;

    // As the 3-D print: x, y and z only.
    void print(FILE *stream, const char *label, const char *suffix, int32_t digits) const;
};

// Integer points. Their prints write no newline.
struct lpoint {
    int32_t x = 0;
    int32_t y = 0;

    // "label(x,y)" with each coordinate in a field of the given width.
    void print(FILE *stream, const char *label, int32_t width) const;
};

struct lpoint3 {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;

    void print(FILE *stream, const char *label, int32_t width) const;
};

struct npoint {
    uint16_t x = 0;
    uint16_t y = 0;

    void print(FILE *stream, const char *label, int32_t width) const;
};

// Writes a coordinate as the number formatter makes it with the given digits, followed by
// the separator text. Shared by every print of real coordinates.
void print_coordinate(FILE *stream, double value, int32_t digits, const char *separator);
