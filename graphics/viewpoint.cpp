/*
 * Brings the ways of giving a 3D plot's eye to one form, angles about the box's centre, and works
 * out the eye's coordinates from them. The setters just record the given values and the mode,
 * degrees becoming radians; resolve() does the rest once the box is known. place() ignores the
 * mode and works from factor and angles, so after set_xyz() or set_xy_elevation() resolve() has to
 * run first.
 */
#include "graphics/viewpoint.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "baselib/geometry/boundsrec.h"
#include "baselib/runtime/tbtable.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double degree = pi / 180;

} // namespace

viewpoint::viewpoint()
    : factor(3), polar(pi / 3), azimuth(1.375 * pi), distance(std::cos(pi / 3) * 3) {}

void viewpoint::set_angles(double distance_factor, double polar_degrees, double azimuth_degrees) {
    mode = angles_given;
    factor = distance_factor;
    polar = polar_degrees * degree;
    azimuth = azimuth_degrees * degree;
}

void viewpoint::set_direction(double polar_degrees, double azimuth_degrees) {
    mode = angles_given;
    polar = polar_degrees * degree;
    azimuth = azimuth_degrees * degree;
}

void viewpoint::set_xyz(double eye_x, double eye_y, double eye_z) {
    mode = point_given;
    x = eye_x;
    y = eye_y;
    z = eye_z;
}

void viewpoint::set_xy_elevation(double eye_x, double eye_y, double elevation_degrees) {
    mode = elevation_given;
    x = eye_x;
    y = eye_y;
    // An elevation of 30 degrees is a polar angle of 60; z waits for resolve().
    polar = pi / 2 - elevation_degrees * degree;
}

void viewpoint::resolve(const boundsrec &bounds) {
    traced trace("viewpoint::resolve");
    const dpoint3 &c = bounds.REF;
    const dpoint3 &e = bounds.RANGE;
    switch (mode) {
    case point_given: {
        azimuth = std::atan2(y - c.y, x - c.x);
        double r = dpoint3{x, y, z}.distance(c);
        double f = std::sqrt(e.x * e.x + e.y * e.y);
        // An eye nearer than the x-y diagonal counts as that far: in a box 3 by 4, one 2 from the
        // centre gets distance 5 and factor 1. With distance no less than r, the acos() argument
        // stays within -1 to 1.
        distance = std::max(r, f);
        factor = distance / f;
        polar = std::acos((z - c.z) / distance);
        break;
    }
    case elevation_given: {
        // The azimuth towards the eye snaps to a multiple of 1/256 of a turn.
        double a = std::atan2(y - c.y, x - c.x);
        double k = std::trunc(128 * a / pi + 0.49);
        azimuth = pi * k / 128;
        distance = std::sqrt((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y));
        factor = 3;
        break;
    }
    case angles_given:
        break;
    default:
        distance = 3;
        factor = 3;
        polar = pi / 3;
        azimuth = 1.375 * pi;
        break;
    }
    // Resolving again on the same box takes the angles branch and gives the same eye.
    mode = angles_given;
    x = c.x + distance * std::cos(azimuth);
    y = c.y + distance * std::sin(azimuth);
    z = c.z + distance * std::cos(polar);
}

void viewpoint::place(const boundsrec &bounds, bool three_d) {
    traced trace("viewpoint::place");
    const dpoint3 &c = bounds.REF;
    const dpoint3 &e = bounds.RANGE;
    double diagonal = e.x * e.x + e.y * e.y;
    // Still squared here: a box 3 by 4 by 12 has diagonal 5, or 13 in 3D, so factor 3 makes d 15
    // or 39.
    if (three_d) diagonal += e.z * e.z;
    double d = factor * std::sqrt(diagonal);
    x = c.x + d * std::cos(azimuth);
    y = c.y + d * std::sin(azimuth);
    z = c.z + d * std::cos(polar);
}

void viewpoint::print(FILE *file, const char *label) const {
    fprintf(file, "%s VIEWPOINT=(%g,%g,%g) ANGLE=(%g,%g,%g)\n", label ? label : "", x, y, z, factor,
            polar, azimuth);
}
