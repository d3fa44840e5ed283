#include "plots/records/plotbasestate.h"
#include "plots/records/plotkinds.h"

// The values of plots on their plot meshes.

void plotbasestate::vector_plot_mesh() {
    plot::not_built("VECTOR plots");
}
