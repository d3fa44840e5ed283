#pragma once
#include <cstdint>

#include "script/pdeactions.h"

// The grammar actions of the DEFINITIONS section's transfer statements:
//     TRANSFER ( file [, name]... )          values of another run, interpolated on its mesh
//     TRANSFERMESH ( file [, name]... )      the same, and the file's mesh becomes the run's
//     TRANSFERMESHTIME ( file [, name]... )  the same, and the file's time the run's start
// The statement reads the file into a new transfer data set of the problem record (the
// problem's `transfers`, which the evaluator's data points at) and defines each name as the
// variable of the file in the same position. The value of the statement head carries the data
// set's index in `integer` while the names follow. Also the refusal of a bare name in place of
// a file name, which the table statements share.
extern const pde_handlerrec transfer_handlers[];
extern const int32_t transfer_handler_count;
