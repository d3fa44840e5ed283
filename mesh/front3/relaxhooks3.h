#pragma once
#include <cstdint>

class nodefront3;

namespace mesh3 {

// Improves the tetrahedra of one region of the front's target mesh after the front has
// filled it: a smoothing of the region's interior nodes, then passes of the flat-cell and the
// cell-leg repair scans, each followed by a smoothing when it repaired anything, the nodes'
// spacings taken afresh from the front's spacing function before every pass. The passes stop
// after one that repaired nothing, or after the tenth. Returns the repairs made; 0 when the
// run was stopped. passes, when given, receives the passes run.
int32_t relax_hooks3(nodefront3 &front, int32_t region, int32_t *passes = nullptr);

} // namespace mesh3
