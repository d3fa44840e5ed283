#pragma once

class pderec;

// The rows the linear-only variables take on a higher-order mesh.
namespace coupling {

// Each side node of a cell of a linear-only variable gets the row that ties its value to the
// straight line between the side's vertices (on tri6 and tet10 the mean of the two, on tri9
// and tet20 the points at a third and two thirds), scaled by the variable's value-condition
// scale: R = b u(m) - (weights) b u(vertices). The time residual is cleared there. Other bases
// get no such rows.
void simplex_operate(pderec *problem);

} // namespace coupling
