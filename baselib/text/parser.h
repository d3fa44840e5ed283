#pragma once
#include <cstdint>

// The compiled tables of one grammar, as the table generator writes them (tools/lrtables).
// All tables are read-only and shared by every parser of the grammar.
//
// - symbol names: one 41-byte text per symbol, indexed by symbol number; symbols
//   0..last_terminal are terminals, last_terminal + 1..last_symbol nonterminals.
// - productions: {action code, right-hand-side length, left-hand-side symbol}, production p
//   at position p - 1. Every right-hand side has at least one symbol.
// - states: {entry count n, shift-reduce entry count r, lookahead set of the default
//   reduction (0 for none), default production, position of the first entry}, state s at
//   position s - 1. The first r entries of a state are shift-reduce entries whose target is a
//   production (0 accepts); the others are shift and goto entries whose target is a state.
// - entry symbols and targets: parallel arrays; position 0 holds no entry.
// - lookahead sets: eight 32-bit words each, the most significant bit of a word standing for
//   its lowest symbol; set k at position k - 1.
struct grammar_tables {
    const char *name;
    int32_t state_count;
    int32_t production_count;
    int32_t terminal_count;
    int32_t nonterminal_count;
    int32_t entry_count; // positions in the entry arrays: the entries plus the unused one
    int32_t lookahead_count;
    int32_t reduce_entry_count; // shift-reduce entries over all states
    int32_t action_count;       // highest action code
    int32_t last_terminal;
    int32_t last_symbol;
    int32_t end_symbol; // the terminal the scanner returns at the end of its input
    const char (*symbol_names)[41];
    const uint16_t (*productions)[3];
    const uint16_t (*states)[5];
    const uint16_t *entry_symbols;
    const uint16_t *entry_targets;
    const uint32_t (*lookahead_sets)[8];
};

// The table-driven shift/reduce parser that every grammar runs on. A grammar derives from
// it and supplies its tables, scanner, actions, error report and value stack; the driver
// owns the symbol and state stacks and calls the derived operations in a fixed order.
class parser {
public:
    uint8_t debug_flag = 0;
    const char *name = "empty";
    int32_t state_count = 0;
    int32_t production_count = 0;
    int32_t terminal_count = 0; // not read by the driver
    int32_t nonterminal_count = 0;
    int32_t entry_count = 0;
    int32_t lookahead_count = 0;
    int32_t reduce_entry_count = 0; // not read by the driver
    int32_t action_count = 0;
    int32_t last_terminal = 0;
    int32_t last_symbol = 0;
    const char (*symbol_names)[41] = nullptr;
    const uint16_t (*productions)[3] = nullptr;
    const uint16_t (*states)[5] = nullptr;
    const uint16_t *entry_symbols = nullptr;
    const uint16_t *entry_targets = nullptr;
    const uint32_t (*lookahead_sets)[8] = nullptr;

    int32_t top = 0;  // top of both stacks; the first pushed entry is 1
    int32_t held = 0; // a lookahead set aside by a default reduction, pushed again next
    uint16_t *symbol_stack = nullptr;
    uint16_t *state_stack = nullptr; // the state in which each symbol was examined
    int32_t capacity = 0;            // highest index both stacks can hold
    int32_t current_production = 0;
    int32_t current_symbol = 0;
    int32_t current_state = 0;
    uint8_t error_flag = 0;
    // The terminal the scanner returns at the end of its input; error recovery gives up
    // there instead of reading it forever. -1 while unknown.
    int32_t end_symbol = -1;

    parser();
    virtual ~parser();
    parser(const parser &) = delete;
    parser &operator=(const parser &) = delete;

    // Reads the next token, stores its value at the given index of the value stack and
    // returns its terminal symbol.
    virtual uint16_t readsymbol(int32_t index) = 0;
    // The symbol is not acceptable in the state; the expected symbols are those of the
    // state's n entry symbols that are not above the last terminal.
    virtual void rpterror(int32_t state, int32_t symbol, const uint16_t *entries, int32_t n,
                          int32_t last_terminal) = 0;
    virtual int32_t stack_increment();
    // Makes the value stack hold indices 1..new_capacity.
    virtual void grow_stack(int32_t new_capacity);
    virtual void delete_stack();
    virtual void copy_stack(int32_t to, int32_t from);
    virtual void reset_value(int32_t index);
    // The semantic action of a reduction: the right-hand side's values are at
    // first..first + length_less_one; the left-hand side's value belongs at first.
    virtual void do_action(int32_t action, int32_t first, int32_t length_less_one) = 0;
    // Sets the name, the counts and the table pointers (use_tables does it from a table
    // record).
    virtual void load_tables() = 0;

    // Sets the debug flag and returns its previous value; the driver does not read it.
    uint8_t set_debug(uint8_t flag);

    void parse();
    void next_symbol();
    void parserror();
    void writerm();
    void showstack();

protected:
    void use_tables(const grammar_tables &tables);

private:
    bool has_entry(int32_t state, int32_t symbol) const;
    bool in_lookahead(int32_t state, int32_t symbol) const;
    void reduce(int32_t production);
    void free_stacks();
};
