// lrtables: turns a grammar file into the parse tables of the parser driver.
//
//   lrtables GRAMMAR OUT.cpp OUT.h
//
// The grammar file, line by line (a word that begins with '#' starts a comment that runs to
// the end of the line):
//   %grammar NAME                  the grammar's name; the tables are NAME_tables
//   %terminal NUMBER TEXT          a terminal; numbers run 0, 1, 2, ... up to 255 at most
//   %end TEXT                      the terminal the scanner returns at the end of its input
//   %expect TERMINAL LHS ::= RHS   an expected shift/reduce conflict, resolved by shifting
//   LHS ::= RHS... [=> CODE]       a production with its action code (0 when none)
//   | RHS... [=> CODE]             another production of the same left-hand side; a '|'
//                                  within a line separates alternatives as well
// Symbols are texts without blanks, of at most 40 characters. Every symbol that is not a
// terminal is a nonterminal and must have productions; the left-hand side of the first
// production is the start symbol. Any conflict not expected, an expected conflict that does
// not occur, or a state that would need two reductions fails the run, and then nothing is
// written. A run that succeeds says on the standard output what it built and how long it
// took, so that the build log shows the generator's cost.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "tools/lrtables/grammar.h"
#include "tools/lrtables/lalr.h"
#include "tools/lrtables/tablewriter.h"

namespace {

// Writes through a temporary file, so that a failed run never leaves half a table behind.
bool write_file(const std::string &path, const std::string &text) {
    std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text;
        if (!out.flush()) return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string base_name(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: lrtables GRAMMAR OUT.cpp OUT.h\n";
        return 2;
    }
    auto started = std::chrono::steady_clock::now();
    try {
        grammar g = read_grammar(argv[1]);
        std::vector<std::string> errors;
        lr_tables tables = build_tables(g, errors);
        if (!errors.empty()) {
            for (const std::string &e : errors)
                std::cerr << "lrtables: " << e << "\n";
            std::cerr << "lrtables: " << errors.size() << " error(s); no tables written\n";
            return 1;
        }
        if (!write_file(argv[3], table_header(g)) ||
            !write_file(argv[2], table_source(g, tables, base_name(argv[3])))) {
            std::cerr << "lrtables: cannot write " << argv[2] << " or " << argv[3] << "\n";
            return 1;
        }
        std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - started;
        std::printf("lrtables: %s: %zu productions, %d nonterminals, %zu states, %zu expected "
                    "conflicts, %.2f s\n",
                    g.name.c_str(), g.productions.size() - 1,
                    g.symbol_count() - g.last_terminal - 1, tables.states.size(), g.expected.size(),
                    seconds.count());
    } catch (const grammar_error &e) {
        std::cerr << "lrtables: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
