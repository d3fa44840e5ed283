#pragma once
#include <cstdint>

class textfile;

// A position in a source text: script errors and expression nodes carry one so that a
// message can point at the line and column that caused it. A null file means "unplaced".
struct textlocator {
    textfile *file = nullptr;
    int32_t column = 0; // counted from 1
    int32_t line = 0;   // counted from 1
};
