#pragma once
#include <cstdint>

#include "script/pdeactions.h"

// The grammar actions of batch lists: a script that is "BATCH" followed by the names of other
// scripts, which the run executes one after another. The list, its close delay and the mark
// that the script is a batch list are the reader's (parse_pde::batch_names, batch_delay,
// batch_list) until run control hands them to the run thread after the parse.
extern const pde_handlerrec rdbatch_handlers[];
extern const int32_t rdbatch_handler_count;
