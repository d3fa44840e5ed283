#pragma once

struct edgerec;
struct facerec;
class modifier;

namespace mesher3 {
// The implicit surface of a side wall standing on the edge: the face's function F(x, y), zero
// on the wall, and its gradient (dF/dx, dF/dy, 0), both simplified and classified in the
// caller's context, replace whatever trees the face held. For a line or an arc F is positive
// right of the edge's direction of travel; a spline edge gives leaves of the spline's own
// distance (negated, the segment's being positive on the left) and normal, which refer to
// the edge's segment (the edge must outlive the trees). Any
// other shape ("vline", "eqn") is the internal error "Illegal Boundary Shape", raised before
// anything changes.
void face_function(facerec &face, const edgerec &edge, modifier &context);
} // namespace mesher3
