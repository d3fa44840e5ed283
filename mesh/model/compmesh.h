#pragma once
#include "expr/evaluation/coremesh.h"

// The mesh on which a run solves.
class compmesh : public coremesh {
public:
    using coremesh::coremesh;
};
