#pragma once

#include <cstdint>

// The reference meshers run beside the 3D mesher's benchmark, on the same geometry.
namespace mesh3d_bench {

// The plan of the disk with two holes: circles of three arcs each, the first bounding the disk,
// the others the holes. The arcs' ends lie at 0.3 + 2 pi k / 3 about each centre.
struct circle_plan {
    double cx, cy, r;
};
inline constexpr circle_plan holed_disk_plan[3] = {{0, 0, 1}, {-0.45, 0, 0.3}, {0.45, 0.1, 0.25}};
inline constexpr double arc_phase = 0.3;

// Runs the reference meshers, each as a subprocess on the same geometry (the unit square or the
// disk with two holes extruded between the heights), and prints their figures. A spacing scale
// above 1 coarsens every reference mesh by that factor, for the smaller runs.
void run_references(bool disk, const double *heights, int32_t height_count, double spacing_scale);

} // namespace mesh3d_bench
