#include "baselib/text/parser.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "baselib/runtime/numutil.h"
#include "baselib/runtime/tbtable.h"

namespace {
// Grows a stack to indices 0..capacity, zeroing the new part so that index 0 and every
// entry not yet pushed reads as no state.
uint16_t *grow_array(uint16_t *stack, int32_t old_capacity, int32_t capacity) {
    size_t old_count = stack ? static_cast<size_t>(old_capacity) + 1 : 0;
    size_t count = static_cast<size_t>(capacity) + 1;
    auto *grown = static_cast<uint16_t *>(std::realloc(stack, count * sizeof(uint16_t)));
    if (!grown) throw std::bad_alloc();
    std::memset(grown + old_count, 0, (count - old_count) * sizeof(uint16_t));
    return grown;
}
} // namespace

parser::parser() {
    traced trace("parser::parser");
}

parser::~parser() {
    pending_hold hold;
    traced trace("parser::~parser");
    free_stacks();
}

int32_t parser::stack_increment() {
    return 100;
}
void parser::grow_stack(int32_t) {}
void parser::delete_stack() {}
void parser::copy_stack(int32_t, int32_t) {}
void parser::reset_value(int32_t) {}

uint8_t parser::set_debug(uint8_t flag) {
    uint8_t previous = debug_flag;
    debug_flag = flag;
    return previous;
}

void parser::use_tables(const grammar_tables &tables) {
    name = tables.name;
    state_count = tables.state_count;
    production_count = tables.production_count;
    terminal_count = tables.terminal_count;
    nonterminal_count = tables.nonterminal_count;
    entry_count = tables.entry_count;
    lookahead_count = tables.lookahead_count;
    reduce_entry_count = tables.reduce_entry_count;
    action_count = tables.action_count;
    last_terminal = tables.last_terminal;
    last_symbol = tables.last_symbol;
    symbol_names = tables.symbol_names;
    productions = tables.productions;
    states = tables.states;
    entry_symbols = tables.entry_symbols;
    entry_targets = tables.entry_targets;
    lookahead_sets = tables.lookahead_sets;
    end_symbol = tables.end_symbol;
}

void parser::free_stacks() {
    std::free(symbol_stack);
    std::free(state_stack);
    symbol_stack = nullptr;
    state_stack = nullptr;
    capacity = 0;
}

bool parser::has_entry(int32_t state, int32_t symbol) const {
    const uint16_t *record = states[state - 1];
    const uint16_t *symbols = entry_symbols + record[4];
    for (int32_t i = 0; i < record[0]; ++i)
        if (symbols[i] == symbol) return true;
    return false;
}

bool parser::in_lookahead(int32_t state, int32_t symbol) const {
    int32_t set = states[state - 1][2];
    if (set == 0 || symbol < 0 || symbol > 255) return false;
    return bit_test(lookahead_sets[set - 1], symbol);
}

void parser::next_symbol() {
    traced trace("parser::next_symbol");
    if (held > 0) {
        ++top;
        if (top != held) {
            symbol_stack[top] = symbol_stack[held];
            state_stack[top] = state_stack[held];
            copy_stack(top, held);
        }
        held = 0;
        return;
    }
    ++top;
    if (top > capacity) {
        int32_t grown = capacity + stack_increment();
        symbol_stack = grow_array(symbol_stack, capacity, grown);
        state_stack = grow_array(state_stack, capacity, grown);
        capacity = grown;
        grow_stack(capacity);
    }
    state_stack[top] = static_cast<uint16_t>(current_state);
    symbol_stack[top] = readsymbol(top);
}

// Replaces the right-hand side of the production, which ends at top, by its left-hand side
// and returns to the state in which the right-hand side began.
void parser::reduce(int32_t production) {
    const uint16_t *record = productions[production - 1];
    current_production = production;
    top = top - record[1] + 1;
    do_action(record[0], top, record[1] - 1);
    current_state = state_stack[top];
    symbol_stack[top] = record[2];
}

void parser::parse() {
    traced trace("parser::parse");
    error_flag = 0;
    current_state = 1;
    top = 0;
    held = 0;
    if (!states) load_tables();

    bool done = false;
    while (!done) {
        next_symbol();
        // Examine the symbol at top until it is shifted (or the parse ends); every reduction
        // leaves its left-hand side at top to be examined in turn.
        for (;;) {
            int32_t s = current_state;
            state_stack[top] = static_cast<uint16_t>(s);
            current_symbol = symbol_stack[top];
            const uint16_t *record = states[s - 1];
            int32_t n = record[0];
            int32_t first = record[4];
            int32_t found = -1;
            for (int32_t i = 0; i < n; ++i) {
                if (entry_symbols[first + i] == current_symbol) {
                    found = i;
                    break;
                }
            }
            if (found >= record[1]) {
                current_state = entry_targets[first + found];
                break;
            }
            if (found >= 0) {
                int32_t production = entry_targets[first + found];
                current_production = production;
                if (production == 0) {
                    done = true;
                    break;
                }
                reduce(production);
                continue;
            }
            held = top;
            --top;
            if (in_lookahead(s, current_symbol)) {
                reduce(record[3]);
                continue;
            }
            rpterror(s, current_symbol, entry_symbols + first, n, last_terminal);
            error_flag = 1;
            done = true;
            break;
        }
    }
    free_stacks();
    delete_stack();
}

void parser::parserror() {
    traced trace("parser::parserror");
    int32_t previous = -1;
    for (;;) {
        next_symbol();
        int32_t k = top;
        int32_t s = current_state;
        int32_t symbol = symbol_stack[k];
        current_symbol = symbol;
        while (s != 0) {
            if (has_entry(s, symbol) || in_lookahead(s, symbol)) {
                if (k != top) {
                    top = k;
                    current_state = s;
                    symbol_stack[k] = static_cast<uint16_t>(symbol);
                }
                return;
            }
            if (s == 1 || k <= 1) break;
            --k;
            s = state_stack[k];
        }
        if (error_flag) return;
        // At the end of input no later symbol can resynchronise: reading on would only
        // return the end symbol again, forever.
        if (symbol == end_symbol) return;
        // Tables that name no end symbol: a scanner at the end of its input returns its
        // last symbol again and again, so a symbol read twice in a row ends the search.
        if (end_symbol < 0 && symbol == previous) return;
        previous = symbol;
    }
}

void parser::writerm() {
    traced trace("parser::writerm");
}

void parser::showstack() {
    traced trace("parser::showstack");
}
