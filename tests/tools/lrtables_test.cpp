/*
 * Checks how grammar text becomes LALR tables, first inside the test process and then through the
 * built program. The in-process tests put a shared header of terminals before a few rules and pass
 * the text to generate, which reads the grammar, builds its tables and gathers refusals and
 * conflicts into one string that is empty on success. Assertions then look at exact table entries,
 * at fragments of messages or at the generated source text. The last test runs the program as a
 * child process in a temporary folder and checks its exit status, its two output streams and the
 * files it leaves.
 */
#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "tools/lrtables/grammar.h"
#include "tools/lrtables/lalr.h"
#include "tools/lrtables/tablewriter.h"

// POSIX leaves it to the program to declare this variable; run_program hands it to the child as
// its environment.
extern char **environ;

namespace {

const std::string terminals = "%grammar test\n"
                              "%terminal 0 <empty>\n"
                              "%terminal 1 <eof>\n"
                              "%terminal 2 x\n"
                              "%terminal 3 y\n"
                              "%terminal 4 z\n"
                              "%terminal 5 IF\n"
                              "%terminal 6 THEN\n"
                              "%terminal 7 ELSE\n"
                              "%end <eof>\n";

// Ambiguous on purpose: in IF x THEN IF x THEN y ELSE y the ELSE can belong to either IF. Index 0
// is taken by the accepting production, so the short IF is production 2 and the long one 3.
const std::string dangling_else = "<s> ::= <stmt> <eof>\n"
                                  "<stmt> ::= IF x THEN <stmt>  => 1\n"
                                  "    | IF x THEN <stmt> ELSE <stmt>  => 2\n"
                                  "    | y\n";

// Reads the grammar and builds its tables; the message of a refused grammar, or the
// conflicts the construction found, all in one text.
struct generated {
    // Stays empty when the text is refused while being read; after a conflict it holds the grammar
    // that was read.
    grammar g;
    lr_tables tables;
    // Empty means success, so tests check this before they look at the tables.
    std::string errors;
};

generated generate(const std::string &text) {
    generated out;
    try {
        out.g = parse_grammar(text, "test.grammar");
        std::vector<std::string> errors;
        out.tables = build_tables(out.g, errors);
        // Conflicts arrive as a list and are joined one per line, whereas a refusal is a single
        // exception text without a line end.
        for (const std::string &e : errors)
            out.errors += e + "\n";
    } catch (const grammar_error &e) {
        out.errors = e.what();
    }
    return out;
}

TEST(Lrtables, TablesOfASmallGrammar) {
    // The start symbol accepts from state 1 by a shift-reduce entry, and the states that can
    // only reduce are folded into shift-reduce entries of their predecessors.
    generated run = generate(terminals + "<s> ::= x <eof> => 7\n");
    ASSERT_EQ(run.errors, "");
    const lr_tables &t = run.tables;
    ASSERT_EQ(t.states.size(), 2u);
    // A state holds its number of entries, how many of them are shift-reduce, its lookahead set (0
    // for none), its default production and the index of its first entry. State 1 thus has two
    // entries from index 1: symbol 8 completes production 0, then x (2) shifts to state 2. State 2
    // has one entry, at index 3, where <eof> (1) completes production 1. A shift-reduce target is
    // a production, a plain shift target a state counted from 1.
    EXPECT_EQ(t.states[0], (std::array<uint16_t, 5>{2, 1, 0, 0, 1}));
    EXPECT_EQ(t.states[1], (std::array<uint16_t, 5>{1, 1, 0, 0, 3}));
    EXPECT_EQ(t.entry_symbols, (std::vector<uint16_t>{0, 8, 2, 1}));
    EXPECT_EQ(t.entry_targets, (std::vector<uint16_t>{0, 0, 2, 1}));
    EXPECT_TRUE(t.lookahead_sets.empty());
    // The shift-reduce entries at indexes 1 and 3.
    EXPECT_EQ(t.reduce_entry_count, 2);
    // A single production has an action, with code 7, so this follows the code and not how many
    // actions there are.
    EXPECT_EQ(t.action_count, 7);
    EXPECT_EQ(run.g.start, 8);
}

TEST(Lrtables, ADefaultReductionCarriesItsLookaheadSet) {
    // The productions are 1 for <s>, 2 for <e> ::= x and 3 for <e> ::= x y.
    generated run = generate(terminals + "<s> ::= <e> <eof>\n<e> ::= x | x y\n");
    ASSERT_EQ(run.errors, "");
    const lr_tables &t = run.tables;
    // The state after x reduces <e> ::= x (production 2) when <eof> follows, and shifts y.
    int with_default = 0;
    for (const auto &state : t.states) {
        // Set numbers start at 1, so 0 marks a state without a default reduction.
        if (state[2] == 0) continue;
        ++with_default;
        EXPECT_EQ(state[3], 2);
        EXPECT_EQ(state[0], 1);
        EXPECT_EQ(state[1], 1); // y completes <e> ::= x y: a shift-reduce entry
        EXPECT_EQ(t.entry_symbols[state[4]], 3);
        EXPECT_EQ(t.entry_targets[state[4]], 3);
        // Symbol 1 is the second most significant bit of the first word.
        std::array<uint32_t, 8> eof_only{0x40000000u};
        // Eight words of 32 bits cover the symbols 0 to 255, the whole range of terminal numbers.
        // The words not listed in the initializer are zero, so the comparison also proves that no
        // other symbol is in the set.
        EXPECT_EQ(t.lookahead_sets[state[2] - 1], eof_only);
    }
    // Without this count the test would pass if no state had a default reduction, as the checks in
    // the loop would not run.
    EXPECT_EQ(with_default, 1);
}

TEST(Lrtables, ExpectedConflictsAreResolvedByShifting) {
    generated run =
        generate(terminals + "%expect ELSE <stmt> ::= IF x THEN <stmt>\n" + dangling_else);
    ASSERT_EQ(run.errors, "");
    // The state that ends the short IF shifts ELSE and reduces only at the end of input.
    bool found = false;
    for (const auto &state : run.tables.states) {
        if (state[3] != 2) continue; // <stmt> ::= IF x THEN <stmt>
        found = true;
        // An inner <stmt> may also be followed by ELSE, but settling the conflict by shifting
        // takes ELSE out of the set and leaves the bit of <eof>.
        EXPECT_EQ(run.tables.lookahead_sets[state[2] - 1][0], 0x40000000u);
        // Shift-reduce entries come first, so adding their count to the first index reaches the
        // first plain shift. ELSE is one, because a <stmt> must still follow it.
        EXPECT_EQ(run.tables.entry_symbols[state[4] + state[1]], 7);
    }
    EXPECT_TRUE(found);
}

TEST(Lrtables, RefusesFaultyGrammars) {
    // The two cases with <a> and <b> both reduced from y differ in what follows. With x after
    // both, the lookaheads collide, which is a conflict. With x after one and z after the other
    // they are distinct, but a state has room for one default production, so the grammar is
    // refused all the same.
    struct {
        const char *what;
        std::string text;
        const char *message;
    } cases[] = {
        {"unexpected shift/reduce conflict", terminals + dangling_else,
         "shift/reduce conflict on ELSE: shift it, or reduce by <stmt> ::= IF x THEN <stmt>"},
        {"reduce/reduce conflict", terminals + "<s> ::= <a> x | <b> x\n<a> ::= y\n<b> ::= y\n",
         "reduce/reduce conflict on x"},
        {"two reductions in one state", terminals + "<s> ::= <a> x | <b> z\n<a> ::= y\n<b> ::= y\n",
         "needs more than one reduction"},
        {"expected conflict that does not occur",
         terminals + "%expect ELSE <stmt> ::= y\n" + "<s> ::= <stmt> <eof>\n<stmt> ::= y\n",
         "test.grammar:11: the expected conflict on ELSE with <stmt> ::= y does not occur"},
        {"undefined symbol", terminals + "<s> ::= <t> <eof>\n",
         "test.grammar:11: undefined symbol '<t>'"},
        {"start symbol on a right-hand side", terminals + "<s> ::= <s> x | x\n",
         "may not appear on a right-hand side"},
        {"nonterminals without a terminal string", terminals + "<s> ::= <a> <eof>\n<a> ::= <a> x\n",
         "derive no string of terminals: <s> <a>"},
        {"empty right-hand side", terminals + "<s> ::=\n", "at least one symbol"},
        {"empty alternative", terminals + "<s> ::= x | | y\n", "at least one symbol"},
        {"gap in the terminal numbers",
         "%grammar g\n%terminal 0 a\n%terminal 2 b\n%end a\n<s> ::= a\n", "terminal 1 is missing"},
        {"terminal beyond 255", "%grammar g\n%terminal 256 a\n%end a\n<s> ::= a\n",
         "terminal numbers end at 255"},
        {"terminal declared twice", "%grammar g\n%terminal 0 a\n%terminal 1 a\n",
         "terminal 'a' declared twice"},
        {"no end terminal", "%grammar g\n%terminal 0 a\n<s> ::= a\n", "no %end terminal"},
        {"end that is no terminal", "%grammar g\n%terminal 0 a\n%end <s>\n<s> ::= a\n",
         "%end names no terminal"},
        {"no grammar name", "%terminal 0 a\n%end a\n<s> ::= a\n", "no %grammar name"},
        {"symbol text too long",
         terminals + "<s> ::= <a_name_that_is_far_too_long_for_the_driver_records> x\n"
                     "<a_name_that_is_far_too_long_for_the_driver_records> ::= y\n",
         "longer than 40 characters"},
        {"terminal on a left-hand side", terminals + "x ::= y\n", "terminal 'x' on a left-hand"},
        {"bad action code", terminals + "<s> ::= x => code\n", "bad action code 'code'"},
        {"alternative before any production", terminals + "| x\n", "'|' before any"},
        {"unknown directive", terminals + "%token 3 q\n", "unknown directive %token"},
    };
    for (const auto &c : cases) {
        generated run = generate(c.text);
        // A fragment is enough to match, so file name and line are checked just where a case
        // spells them out. A grammar accepted by mistake has an empty text and fails here too.
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.what << "\n" << run.errors;
    }
}

TEST(Lrtables, ACommentMayFollowAProduction) {
    generated run = generate(terminals + "<s> ::= <e> <eof>  # the whole input\n"
                                         "<e> ::= x => 4 # name of x\n"
                                         "    | y #no blank needed after the mark\n");
    ASSERT_EQ(run.errors, "");
    ASSERT_EQ(run.g.productions.size(), 4u);
    // The words after the mark must not be taken as symbols: <e> and <eof> are the two that count.
    EXPECT_EQ(run.g.productions[1].rhs.size(), 2u);
    EXPECT_EQ(run.g.productions[2].action, 4);
    EXPECT_EQ(run.g.productions[3].rhs, (std::vector<int>{3}));
}

// Found by fuzzing: a continuation line with several alternatives appends to the productions
// while it reads them, and a long terminal number overflowed before it was refused.
TEST(Lrtables, AlternativesOnAContinuationLineKeepTheirLeftHandSide) {
    // Calls the reader alone, since two of the three productions are the same and the tables are
    // not the subject here.
    grammar g =
        parse_grammar("%grammar g\n%terminal 0 a\n%end a\n<s> ::= a\n| a | a a\n", "fuzz.grammar");
    ASSERT_EQ(g.productions.size(), 4u); // index 0 is the accepting production
    for (size_t p = 1; p < g.productions.size(); ++p)
        EXPECT_EQ(g.texts[g.productions[p].lhs], "<s>") << p;
    EXPECT_EQ(g.productions[3].rhs.size(), 2u);

    // Eleven digits do not fit 32 bits, and the twenty digits of the action code below do not fit
    // 64. Each must be refused as a bad number, not wrapped into a valid one.
    generated run = generate("%grammar g\n%terminal 99999999999 x\n%end x\n<s> ::= x\n");
    EXPECT_NE(run.errors.find("bad terminal number '99999999999'"), std::string::npos)
        << run.errors;
    run = generate(terminals + "<s> ::= x => 99999999999999999999\n");
    EXPECT_NE(run.errors.find("bad action code"), std::string::npos) << run.errors;
}

// Random and mutated grammar texts: every one is read to tables or refused with a message,
// never a crash (the sanitizer build watches the memory).
TEST(Lrtables, MutatedGrammarsAreReadOrRefused) {
    // The seeds mix a grammar with an unexpected conflict, the same one with the conflict
    // expected, a continuation line, and an ambiguous grammar whose action code 65535 is the
    // largest 16-bit value.
    const std::string seeds[] = {
        terminals + dangling_else,
        terminals + "%expect ELSE <stmt> ::= IF x THEN <stmt>\n" + dangling_else,
        "%grammar g\n%terminal 0 a\n%end a\n<s> ::= a\n| a | a a\n",
        terminals + "<s> ::= <e> <eof>\n<e> ::= <e> x <e> => 7 | y | z => 65535\n",
    };
    // The longest piece has eleven characters and fills its row with the terminating zero; a
    // longer one needs wider rows.
    const char pieces[][12] = {"|",   "::=",   "=>", "%end", "%terminal", "%expect",
                               "<s>", "<e>",   "x",  "\n",   " ",         "99999999999",
                               "-1",  "65536", "<",  ">",    "#"};
    // A xorshift generator with a fixed start, so a failing round comes back when the same build
    // runs again. The start must not be zero, or every number drawn would be zero.
    uint32_t state = 2463534242u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int round = 0; round < 1500; ++round) {
        std::string text = seeds[next() % std::size(seeds)];
        const int edits = 1 + next() % 6;
        // An erase can empty the text, and the remainder by its size would then divide by zero.
        for (int k = 0; k < edits && !text.empty(); ++k) {
            size_t at = next() % text.size();
            switch (next() % 4) {
            case 0:
                text.erase(at, 1 + next() % 8);
                break;
            case 1:
                text.insert(at, pieces[next() % std::size(pieces)]);
                break;
            case 2:
                text[at] = static_cast<char>(next() % 256);
                break;
            default:
                // Copies up to 39 characters of the text to another place; substr stops at the end
                // of the text and returns a copy, so inserting into the same string is fine.
                text.insert(at, text.substr(next() % text.size(), next() % 40));
                break;
            }
        }
        generated run = generate(text); // throws nothing but grammar_error, which it catches
        if (run.errors.empty()) {
            // Index 0 is the accepting production, so an accepted text must have given at least
            // one more.
            EXPECT_GT(run.g.productions.size(), 1u);
        }
    }
}

TEST(Lrtables, ShowsTheStateOfAConflictAndHowToExpectIt) {
    generated run = generate(terminals + dangling_else);
    // The dot shows how far a production has been read. Here it is complete and could be reduced,
    // while the next one waits for ELSE: the two sides of the conflict.
    EXPECT_NE(run.errors.find("    <stmt> ::= IF x THEN <stmt> .\n"), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("    <stmt> ::= IF x THEN <stmt> . ELSE <stmt>\n"),
              std::string::npos);
    // The suggested line is the very one with which the other tests make this grammar pass.
    EXPECT_NE(run.errors.find("add: %expect ELSE <stmt> ::= IF x THEN <stmt>"), std::string::npos);
}

TEST(Lrtables, WritesCompilableTableRecords) {
    generated run =
        generate(terminals + "%expect ELSE <stmt> ::= IF x THEN <stmt>\n" + dangling_else);
    ASSERT_EQ(run.errors, "");
    EXPECT_NE(table_header(run.g).find("extern const grammar_tables test_tables;"),
              std::string::npos);
    std::string source = table_source(run.g, run.tables, "out.h");
    EXPECT_NE(source.find("#include \"out.h\""), std::string::npos);
    EXPECT_NE(source.find("const grammar_tables test_tables = {\n    \"test\",\n"),
              std::string::npos);
    EXPECT_NE(source.find("    1, // end of input: <eof>\n"), std::string::npos);
}

// Runs the program on a grammar text in a fresh folder: its exit status, what it said and
// which files it left.
struct tool_run {
    // Stays -1 when the program cannot be started, and is -1 as well when a signal ended it, so
    // neither looks like an exit status.
    int status = -1;
    std::string output;
    std::string errors;
    bool wrote_source = false;
    bool wrote_header = false;
};

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

tool_run run_program(const std::string &grammar_text) {
    char folder[] = "/tmp/lrtables_test_XXXXXX";
    // Replaces the X characters in place, which is why the name is a writable array.
    EXPECT_NE(mkdtemp(folder), nullptr);
    std::filesystem::path dir = folder;
    // The temporary stream closes at the end of the statement, so the grammar is complete on disk
    // before the program starts.
    std::ofstream(dir / "test.grammar") << grammar_text;
    std::string grammar = dir / "test.grammar", source = dir / "out.cpp", header = dir / "out.h";
    std::string errors = dir / "errors.txt", output = dir / "output.txt";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output and error go to files, which can be read after it has ended
    // without a pipe that might fill up and block it.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    char *argv[] = {const_cast<char *>(LRTABLES_PATH), grammar.data(), source.data(), header.data(),
                    nullptr};
    pid_t pid = 0;
    tool_run run;
    if (posix_spawn(&pid, LRTABLES_PATH, &actions, nullptr, argv, environ) == 0) {
        int raw = 0;
        // Waiting comes before any reading, so the output is complete and no zombie process is
        // left.
        waitpid(pid, &raw, 0);
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.output = read_file(output);
    run.errors = read_file(errors);
    run.wrote_source = std::filesystem::exists(source);
    run.wrote_header = std::filesystem::exists(header);
    // Must come last: the texts and the existence of both files are taken from this folder.
    std::filesystem::remove_all(dir);
    return run;
}

TEST(Lrtables, TheProgramWritesTablesOrFailsWithoutWritingAny) {
    tool_run good =
        run_program(terminals + "%expect ELSE <stmt> ::= IF x THEN <stmt>\n" + dangling_else);
    EXPECT_EQ(good.status, 0) << good.errors;
    // Even an expected conflict must leave the error stream empty.
    EXPECT_EQ(good.errors, "");
    // The build log shows what was built and what it cost.
    EXPECT_EQ(good.output.rfind("lrtables: test: 4 productions, 2 nonterminals, ", 0), 0u)
        << good.output;
    EXPECT_NE(good.output.find(" states, 1 expected conflicts, "), std::string::npos);
    EXPECT_EQ(good.output.substr(good.output.size() - 3), " s\n");
    EXPECT_TRUE(good.wrote_source);
    EXPECT_TRUE(good.wrote_header);

    // This grammar is read without complaint and fails while the tables are built; the malformed
    // one below fails already in reading. Both must end with status 1 and leave no file.
    tool_run conflict = run_program(terminals + dangling_else);
    EXPECT_EQ(conflict.status, 1);
    EXPECT_NE(conflict.errors.find("/test.grammar: shift/reduce conflict on ELSE"),
              std::string::npos)
        << conflict.errors;
    EXPECT_NE(conflict.errors.find("lrtables: 1 error(s); no tables written"), std::string::npos);
    EXPECT_EQ(conflict.output, "");
    EXPECT_FALSE(conflict.wrote_source);
    EXPECT_FALSE(conflict.wrote_header);

    tool_run malformed = run_program(terminals + "<s> ::= <t> <eof>\n");
    EXPECT_EQ(malformed.status, 1);
    EXPECT_FALSE(malformed.wrote_source || malformed.wrote_header);
}

} // namespace
