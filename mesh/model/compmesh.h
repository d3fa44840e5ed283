#pragma once
#include "expr/evaluation/coremesh.h"

// The mesh on which a run solves.
class compmesh : public coremesh {
public:
    using coremesh::coremesh;

    // Writes the message to the thread's debug file. The run's Continue/Edit question is
    // reached once the mesh is given its problem record.
    void pause_quit(const char *message) override;
};
