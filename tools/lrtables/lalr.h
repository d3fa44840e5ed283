#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/lrtables/grammar.h"

// The parse tables of a grammar in the layout the parser driver reads.
struct lr_tables {
    std::vector<std::array<uint16_t, 5>> states; // n, r, lookahead set, production, first
    std::vector<uint16_t> entry_symbols;         // position 0 holds no entry
    std::vector<uint16_t> entry_targets;
    std::vector<std::array<uint32_t, 8>> lookahead_sets;
    int reduce_entry_count = 0;
    int action_count = 0;
};

// Builds the LALR(1) tables of the grammar. Shift/reduce conflicts that the grammar expects
// are resolved by shifting; every other conflict, every expected conflict that does not
// occur, and every state that would need more than one reduction is described in `errors`,
// and the tables are then incomplete.
lr_tables build_tables(const grammar &g, std::vector<std::string> &errors);
