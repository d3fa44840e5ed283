#pragma once

class plotbasestate;

// The plot meshes of three-dimensional problems: cuts by a plane and surfaces of the domain.
namespace plotbase3 {

// The cut plane of the record's cut equation, and the plot axes in it.
void infer_cutplane(plotbasestate &record);
// The domain's box projected onto the cut plane: the plot window.
void project_box(plotbasestate &record);
// pmesh: the cut of the 3D cells by the plane, flattened into plot coordinates.
void cut_3d_cells(plotbasestate &record);
// pmesh: the faces of the selected surface.
void copy_3d_surface(plotbasestate &record);

} // namespace plotbase3
