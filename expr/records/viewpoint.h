#pragma once
#include <cstdint>

// The 3D view of a plot: how far and from which angles a 3D picture is looked at (angles in
// radians). The plot record and the problem's default views hold it by value; the graphics
// layer places and applies it.
struct viewpoint {
    double distance = 0; // distance factor
    double polar = 0;    // polar angle
    double azimuth = 0;
    double x = 0, y = 0; // the viewpoint itself (mode 3)
    int32_t mode = 0;    // 0 default, 1 angles, 3 viewpoint and elevation
};
