#include "plots/meshes/plotbase3.h"

#include "plots/records/plotkinds.h"

namespace plotbase3 {

void infer_cutplane(plotbasestate &) {
    plot::not_built("Plots on cut planes of 3D domains");
}

void project_box(plotbasestate &) {
    plot::not_built("Plots on cut planes of 3D domains");
}

void cut_3d_cells(plotbasestate &) {
    plot::not_built("Plots on cut planes of 3D domains");
}

void copy_3d_surface(plotbasestate &) {
    plot::not_built("Plots on surfaces of 3D domains");
}

} // namespace plotbase3
