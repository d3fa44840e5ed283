#pragma once

class coremesh;

// The operations of line meshes.
namespace coremesh1 {

// Finds every neighbour of a 1D mesh again: at each live node the first two cells of its list
// are linked when one ends where the other starts (cells beyond the first two are not looked
// at). Two cells that both end, or both start, at a node are written to the debug file with a
// grid report and stop the run with the internal error "Bad 1D Nabors".
void resolve_nabors1(coremesh &mesh);

} // namespace coremesh1
