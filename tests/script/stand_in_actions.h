#pragma once
#include <cstdint>
#include <vector>

#include "script/pdeactions.h"
#include "script/pdegrammar.h"

// An action that only passes its values up, for the reader's actions a test does not reach.
inline void pass_up(parse_pde &, parsevalue *) {}

// While it lives, every action the reader has no handler for yet passes its values up, so
// that a test reaches the actions it is about (the test may replace more); so do the ends of
// a script, whose checks (a domain, a time range, closed loops) a test of one section does
// not meet: a test of those checks puts the reader's own back. When it goes, the reader's
// own table is back, also after an assertion ended the test early.
class stand_in_actions {
public:
    stand_in_actions() : own_(pde_action_count + 1, nullptr) {
        for (int32_t code = 1; code <= pde_action_count; ++code) {
            own_[code] = pde_handler_of(code);
            if (!own_[code]) set_pde_handler(code, pass_up);
        }
        for (int32_t code : {act_rdomain_end_key, act_rdomain_end_key1, act_rdomain_eof_end})
            set_pde_handler(code, pass_up);
    }
    ~stand_in_actions() {
        for (int32_t code = 1; code <= pde_action_count; ++code)
            set_pde_handler(code, own_[code]);
    }
    stand_in_actions(const stand_in_actions &) = delete;
    stand_in_actions &operator=(const stand_in_actions &) = delete;

    // The reader's own handler of an action; null where it has none.
    pde_handler operator[](int32_t code) const { return own_[code]; }

private:
    std::vector<pde_handler> own_;
};
