#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/geometry/dpoint.h"

class dpointvector;
class dpoint3vector;

// An affine transform of 3-D points (a 3x4 matrix: rotation, scale and translation) with a
// simple perspective: the view transform of the 3-D drawing code and the periodic maps of
// the domain and the meshes.
//
// Every operation that changes the matrix acts on whole rows, translation included, so each
// new operation applies to the output of the transform built so far. Made all zero; use
// set_identity to start a transform.
struct drotation {
    double xrow[4] = {};    // screen x = xrow . (x, y, z, 1)
    double yrow[4] = {};    // depth
    double zrow[4] = {};    // screen vertical
    double eye = 0;         // the eye distance of the perspective
    double perspcentre = 0; // the screen x about which the perspective scales
    double unused[2] = {};  // kept 0

    // The identity, with the eye a million units away.
    void set_identity();
    // Moves the point (dx, dy, dz) of the current output to the origin.
    void translate(double dx, double dy, double dz);
    void scale(double sx, double sy, double sz);
    // Rotations by the angle with the given sine and cosine, by an angle, and by the angle of
    // a direction (a, b). A zero direction has no angle and leaves the transform alone.
    void rotate_x_sc(double s, double c);
    void rotate_x(double angle);
    void rotate_x_dir(double a, double b); // cosine a / r, sine b / r
    void rotate_y_sc(double s, double c);
    void rotate_y(double angle);
    void rotate_y_dir(double a, double b); // sine a / r, cosine b / r
    void rotate_z_sc(double s, double c);
    void rotate_z(double angle);
    void rotate_z_dir(double a, double b); // cosine a / r, sine b / r
    // xrow += cos(angle) yrow, and yrow += cos(angle) xrow.
    void skew_x(double angle);
    void skew_y(double angle);
    // This transform applied after other.
    void compose(const drotation &other);
    // The inverse of other's affine part, keeping other's eye and perspcentre; false,
    // changing nothing, when other's determinant is exactly 0. other may be this transform.
    bool invert(const drotation &other);
    // Frames: columns (p1 - p0) / a, (p2 - p0) / b, (p1 - p0) x (p2 - p0), translation p0.
    void set_frame2(const dpoint3 &p0, const dpoint3 &p1, const dpoint3 &p2, double a, double b);
    // Columns p1 - p0, p2 - p0, p3 - p0 with the rows of that matrix scaled by a, b, c;
    // translation p0.
    void set_frame3(const dpoint3 &p0, const dpoint3 &p1, const dpoint3 &p2, const dpoint3 &p3,
                    double a, double b, double c);
    // The inverse of that frame; false, changing nothing, when it is singular.
    bool set_inverse_frame3(const dpoint3 &p0, const dpoint3 &p1, const dpoint3 &p2,
                            const dpoint3 &p3, double a, double b, double c);

    // out = M p + t; out may be p.
    void apply(dpoint3 &out, const dpoint3 &p) const;
    void apply_all(dpoint3vector &points) const;
    // The screen point of p with perspective; returns depth + eye. A point at or behind the
    // eye (a result of 0 or less) is drawn without perspective.
    double project(dpoint &out, const dpoint3 &p) const;
    // Every point projected; out takes in's length (and capacity, when it has less). False
    // when any point lay at or behind the eye.
    bool project_all(dpointvector &out, const dpoint3vector &in) const;
    // The label line, then the four rows.
    void print(FILE *file, const char *label) const;
};
