#pragma once
#include <cstdint>

#include "baselib/containers/lvector.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/textlocator.h"

// A mesh read from a transfer file: the numbers the file gives its nodes and cells, for the
// import that rebuilds the mesh under those numbers. The problem record holds one for its
// mesh transfer. The record counts its size in the thread's byte total.
class mesh_transfer_rec : public problem_part {
public:
    int32_t largest_node = 0; // the largest node number found in the file
    int32_t largest_cell = 0; // the largest cell number found in the file
    lvector node_labels;      // each mesh node's number in the file
    lvector cell_labels;      // each mesh cell's number in the file
    textlocator where;        // where the mesh stands in the file, for error reports

    mesh_transfer_rec();
    ~mesh_transfer_rec() override;
};
