#pragma once
#include <cstdint>
#include <cstdio>

struct boundsrec;

// The 3D view of a plot: where the eye stands, given by angles and a distance in box
// diagonals, or by the eye's coordinates, or by its x and y and an elevation angle. Angles are
// radians. The plot records and the problem's default view hold one by value; a drawing
// resolves it on the box being drawn, which turns every form into angles (mode 1).
struct viewpoint {
    enum : int32_t { default_view = 0, angles_given = 1, point_given = 2, elevation_given = 3 };

    double factor;  // the eye's distance in multiples of the box diagonal
    double polar;   // from the +z axis
    double azimuth; // in the x-y plane from +x
    double distance;
    double x = 0, y = 0, z = 0; // the eye
    int32_t mode = angles_given;

    // Three diagonals away, 60 degrees from the vertical, from the front left.
    viewpoint();

    void set_angles(double distance_factor, double polar_degrees, double azimuth_degrees);
    // The angles only; the distance factor stays.
    void set_direction(double polar_degrees, double azimuth_degrees);
    void set_xyz(double eye_x, double eye_y, double eye_z);
    void set_xy_elevation(double eye_x, double eye_y, double elevation_degrees);

    // Turns the given form into angles about the box's centre (mode 1) and puts the eye at
    // the resolved distance.
    void resolve(const boundsrec &bounds);
    // Puts the eye at its angles, factor times the box's diagonal from the centre: the x-y
    // diagonal, or the 3D one when three_d is set. The distance field is left alone.
    void place(const boundsrec &bounds, bool three_d);

    void print(FILE *file, const char *label) const;
};
