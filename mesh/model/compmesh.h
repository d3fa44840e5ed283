#pragma once
#include "expr/evaluation/coremesh.h"

class meshdebug;

// The mesh on which a run solves.
class compmesh : public coremesh {
public:
    using coremesh::coremesh;

    // The run's mesh debug view, lent by the run; none until the run hands it over.
    meshdebug *debug_view = nullptr;

    // Writes the message to the thread's debug file. The run's Continue/Edit question is
    // reached once the mesh is given its problem record.
    void pause_quit(const char *message) override;
    // The base check.
    void check_mesh(uint8_t selector, int32_t flags) override;
    // Shows the cell in the run's debug view, when it has one.
    void debug_cell(int32_t cell, const char *message) override;
};
