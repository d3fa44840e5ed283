/*
 * Tests the parser table generator as a separate program: each test passes a grammar text to
 * run_lrtables, which runs the tool in a temporary folder and returns its exit code, its error
 * output and the files it wrote. Accepted grammars must give a header and a source without any
 * message. Faulty ones must give exit code 1, a fitting message and no output file at all.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the table generator on a grammar text in a fresh folder and keeps what it said.
struct tool_run {
    // Remains -1 when the tool did not exit by itself, for example when a signal ended it, which
    // sets a crash apart from a refusal with 1.
    int status = -1;
    std::string errors;
    std::string header;
    std::string source;
    // True when either output file exists, even an empty one, which the texts above could not
    // show.
    bool wrote_any = false;
};

// Gives an empty string for a file that cannot be opened, so a run without output files needs no
// special handling.
std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

tool_run run_lrtables(const std::string &grammar_text) {
    // A writable array, because mkdtemp replaces the X characters in place with the name of the
    // folder it creates.
    char folder[] = "/tmp/lrtables_test_XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    std::string dir = folder;
    // The temporary stream closes at the end of this statement, so the grammar is completely on
    // disk before the tool starts.
    std::ofstream(dir + "/test.grammar") << grammar_text;
    std::string command = std::string(LRTABLES_PATH) + " " + dir + "/test.grammar " + dir +
                          "/out.cpp " + dir + "/out.h 2> " + dir + "/errors.txt";
    tool_run run;
    // system returns a wait status, not the exit code; WEXITSTATUS is meaningful only if WIFEXITED
    // holds.
    int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.errors = read_file(dir + "/errors.txt");
    run.wrote_any = access((dir + "/out.cpp").c_str(), F_OK) == 0 ||
                    access((dir + "/out.h").c_str(), F_OK) == 0;
    run.header = read_file(dir + "/out.h");
    run.source = read_file(dir + "/out.cpp");
    // Only after the files have been looked for and read, since this deletes them with the folder.
    std::system(("rm -rf " + dir).c_str());
    return run;
}

// Shared opening of the test grammars. The terminal numbers run from 0 without a gap, as the tool
// demands, and rules or %expect lines are appended after it.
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

// After IF x THEN <stmt> with ELSE next, a parser can shift ELSE or reduce the shorter rule, which
// makes a shift/reduce conflict.
const std::string dangling_else = "<s> ::= <stmt> <eof>\n"
                                  "<stmt> ::= IF x THEN <stmt>  => 1\n"
                                  "    | IF x THEN <stmt> ELSE <stmt>  => 2\n"
                                  "    | y\n";

TEST(Lrtables, WritesTablesForAGrammarWhoseConflictsAreExpected) {
    tool_run run =
        run_lrtables(terminals + "%expect ELSE <stmt> ::= IF x THEN <stmt>\n" + dangling_else);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_NE(run.header.find("extern const grammar_tables test_tables;"), std::string::npos);
    EXPECT_NE(run.source.find("const grammar_tables test_tables = {"), std::string::npos);
}

TEST(Lrtables, RefusesFaultyGrammarsAndWritesNothing) {
    // Each case pairs a grammar with a fragment of the error it must cause. In the case with two
    // reductions in one state, x and z would tell the reductions apart, yet the grammar is refused
    // because a state may hold only one. In the case without a terminal string, <a> can never end,
    // and <s> is listed too because it needs <a>.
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
         "the expected conflict on ELSE with <stmt> ::= y does not occur"},
        {"undefined symbol", terminals + "<s> ::= <t> <eof>\n", "undefined symbol '<t>'"},
        {"start symbol on a right-hand side", terminals + "<s> ::= <s> x | x\n",
         "may not appear on a right-hand side"},
        {"nonterminal without a terminal string", terminals + "<s> ::= <a> <eof>\n<a> ::= <a> x\n",
         "derive no string of terminals: <s> <a>"},
        {"empty right-hand side", terminals + "<s> ::=\n", "at least one symbol"},
        {"gap in the terminal numbers",
         "%grammar g\n%terminal 0 a\n%terminal 2 b\n%end a\n<s> ::= a\n", "terminal 1 is missing"},
        {"terminal beyond 255", "%grammar g\n%terminal 256 a\n%end a\n<s> ::= a\n",
         "terminal numbers end at 255"},
        {"no end terminal", "%grammar g\n%terminal 0 a\n<s> ::= a\n", "no %end terminal"},
        {"symbol text too long",
         terminals + "<s> ::= <a_name_that_is_far_too_long_for_the_driver_records> x\n"
                     "<a_name_that_is_far_too_long_for_the_driver_records> ::= y\n",
         "longer than 40 characters"},
        {"terminal on a left-hand side", terminals + "x ::= y\n", "terminal 'x' on a left-hand"},
        {"bad action code", terminals + "<s> ::= x => code\n", "bad action code 'code'"},
    };
    for (const auto &c : cases) {
        tool_run run = run_lrtables(c.text);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_NE(run.errors.find(c.message), std::string::npos) << c.what << "\n" << run.errors;
        EXPECT_FALSE(run.wrote_any) << c.what;
    }
}

TEST(Lrtables, ShowsTheStateOfAConflictAndHowToExpectIt) {
    tool_run run = run_lrtables(terminals + dangling_else);
    // The dot marks how far the parser has got. The first line is the finished rule, ready to be
    // reduced, and the next one can still go on with ELSE: the two sides of the conflict.
    EXPECT_NE(run.errors.find("    <stmt> ::= IF x THEN <stmt> .\n"), std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("    <stmt> ::= IF x THEN <stmt> . ELSE <stmt>\n"),
              std::string::npos);
    // The suggested line is the one that the accepting test above adds to this grammar.
    EXPECT_NE(run.errors.find("add: %expect ELSE <stmt> ::= IF x THEN <stmt>"), std::string::npos);
}

} // namespace
