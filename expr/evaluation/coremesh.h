#pragma once
#include <atomic>
#include <climits>
#include <cstdint>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/lmatrix.h"
#include "baselib/containers/lvector.h"

class coremesh;
class element;
class locator;

// The point-location record of a mesh. The mesh clears `built` whenever its cells are
// renumbered. The owner is set by whoever locates a point in the mesh (EVAL among them);
// several threads may do so at once, so it is an atomic.
struct finderec {
    uint8_t built = 0;
    int32_t dimension = 0;
    std::atomic<coremesh *> mesh{nullptr};
};

namespace finder {
// The result for a point outside the mesh.
constexpr int32_t outside = INT32_MIN;
// Locates the locator's global point: 0 when the mesh has no cells to search; +-cell with the
// locator's element loaded with that cell and the locator set at the point's local
// coordinates; `outside` when no cell holds it within the tolerance (in local coordinates).
int32_t find_cell(finderec &record, locator &at, double tolerance);
} // namespace finder

// The mesh of a run as far as expressions are evaluated on it: the basis, the nodes and cells,
// each cell's region and the boundary number of each of its faces, the finder and the table
// of named points.
class coremesh {
public:
    uint8_t basis = 0;
    int32_t NODES = 0;
    int32_t NCELLS = 0;
    int32_t nodes_per_cell = 0;
    int32_t dimension = 0;
    dpoint3vector POS; // node positions
    lmatrix NODIX;     // node numbers of each cell
    lvector CELLREG;   // region of each cell
    lmatrix BDID;      // boundary number of each face of each cell, 0 inside
    dvector SCALE;     // the wanted local spacing at each node, when the mesh keeps it
    finderec finder;
    dpoint3vector points; // named points by point number

    coremesh() = default;
    explicit coremesh(uint8_t selector);
    virtual ~coremesh();
    coremesh(const coremesh &) = delete;
    coremesh &operator=(const coremesh &) = delete;

    void set_basis(uint8_t selector);
    // Loads a cell into an element: its number, region, basis, node numbers and their
    // positions from the given positions.
    void cell_element(element &e, int32_t cell, uint8_t selector,
                      const dpoint3vector &positions) const;
    // The boundary number of face f of a cell (0 for an interior face or out of range).
    int32_t face_boundary(int32_t cell, int32_t f) const;
};
