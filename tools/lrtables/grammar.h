#pragma once
#include <stdexcept>
#include <string>
#include <vector>

// A grammar as the table generator reads it from text. Symbols are numbered as the parser
// driver sees them: terminals 0..last_terminal as the grammar declares them, then the
// nonterminals in the order in which they first appear as a left-hand side; the first of
// them is the start symbol.
struct production_rec {
    int lhs = 0;
    std::vector<int> rhs;
    int action = 0;
    int line = 0; // where the production stands in the grammar file
};

// A shift/reduce conflict that the grammar expects: on the terminal, shifting wins over the
// reduction by the production.
struct expected_conflict {
    int terminal = 0;
    int production = 0;
    int line = 0;
};

struct grammar {
    std::string file;
    std::string name;
    std::vector<std::string> texts; // by symbol number
    int last_terminal = -1;
    int end_symbol = -1;
    int start = -1;
    // Production p at index p; index 0 is left empty for the accepting production.
    std::vector<production_rec> productions;
    std::vector<expected_conflict> expected;

    int symbol_count() const { return static_cast<int>(texts.size()); }
    bool is_terminal(int symbol) const { return symbol <= last_terminal; }
    // "<lhs> ::= a b c", with a dot before symbol `dot` when it is not negative.
    std::string production_text(int production, int dot = -1) const;
};

struct grammar_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Longest symbol text the driver's name records can hold.
constexpr int max_symbol_text = 40;

// Reads and checks a grammar file; throws grammar_error with "file:line: message".
grammar read_grammar(const std::string &path);
// The same from text already in memory; `file` names it in messages.
grammar parse_grammar(const std::string &text, const std::string &file);
