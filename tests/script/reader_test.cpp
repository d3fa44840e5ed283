/*
 * Runs scripts through a reader that has no problem record and checks what it accepts, the wording
 * and place of its errors, its scopes and the memory it gives back. Mostly a test calls open,
 * which writes the script and prepares the reader, and then parse; error_of does both and returns
 * the error. The handler table is shared between readers, so grammar_only saves it, puts pass_up
 * everywhere and restores it afterwards. The two tests at the end work without that replacement.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"

namespace {

// A reader on its own (no problem record), opened on a script written into a fresh folder
// and prepared as run control prepares a parse.
struct reader_fixture {
    temp_folder folder;
    std::unique_ptr<parse_pde> reader;

    // Keeps the reader from one call to the next, so its error count carries over between scripts.
    // ASSERT_TRUE leaves only this function, so a caller still goes on after a failed initialize.
    void open(const std::string &text) {
        std::string path = folder.write("script.pde", text);
        if (!reader) reader = std::make_unique<parse_pde>(nullptr);
        ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
        // Switched off on every open: a test that wants one of these words has to enable it
        // between open and parse.
        reader->disable_name("LAMBDA");
        reader->disable_name("MODE");
        reader->disable_name("CELL_SIZE");
        if (reader->scopes->depth == 0) reader->scopes->nest();
        reader->files.reset(nullptr);
    }
    rt_exception error_of(const std::string &text) {
        open(text);
        return raised([this] { reader->parse(); });
    }
};

void pass_up(parse_pde &, parsevalue *) {}

// Every action passes its first value up, so that the grammar alone decides.
class grammar_only : public ::testing::Test, public reader_fixture {
protected:
    std::vector<pde_handler> saved;
    void SetUp() override {
        saved.assign(pde_action_count + 1, nullptr);
        for (int32_t code = 1; code <= pde_action_count; ++code)
            saved[code] = set_pde_handler(code, pass_up);
    }
    void TearDown() override {
        reader.reset();
        for (int32_t code = 1; code <= pde_action_count; ++code)
            set_pde_handler(code, saved[code]);
    }
};

TEST_F(grammar_only, BracketsInPlaceOfParens) {
    rt_exception e = error_of("DEFINITIONS\n  a = sin[x]\nEND\n");
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_STREQ(e.message, "Illegal symbol encountered in input:  <[>\nVersion 6 no longer "
                            "allows brackets in place of parens.");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
    EXPECT_EQ(e.location->column, 11); // just after the bracket
    EXPECT_EQ(reader->error_count, 1);
}

TEST_F(grammar_only, BuiltinFunctionWhereNoneIsAllowed) {
    rt_exception e = error_of("VARIABLES\n  u, sin\nEND\n");
    EXPECT_STREQ(e.message, "The built-in function SIN cannot be used here.");
    EXPECT_EQ(e.location->line, 2);
}

TEST_F(grammar_only, OtherErrorsListTheAllowedSymbols) {
    rt_exception e = error_of("DEFINITIONS a = )\nEND\n");
    std::string message = e.message;
    std::string head = "Tervane grammar does not allow '<)>' in this location.\n"
                       "Allowable symbols include:\n";
    // Has to stop the test on failure: with a message shorter than head, the next substr would
    // throw.
    ASSERT_EQ(message.substr(0, head.size()), head);
    std::string list = message.substr(head.size());
    EXPECT_NE(list.find("\n<identifier>\n"), std::string::npos);
    EXPECT_NE(list.find("STAGE\n"), std::string::npos);
    // Switched-off words and nonterminals are never offered.
    EXPECT_EQ(list.find("LAMBDA"), std::string::npos);
    EXPECT_EQ(list.find("VOLJ"), std::string::npos);
    EXPECT_EQ(list.find("<primary>"), std::string::npos);

    reader->enable_name("LAMBDA");
    open("DEFINITIONS a = )\nEND\n");
    reader->enable_name("LAMBDA"); // open switched it off again, as every parse does
    e = raised([this] { reader->parse(); });
    // The leading newline matters: a word that is switched off is stored as @LAMBDA, which must
    // not count as a match.
    EXPECT_NE(std::string(e.message).find("\nLAMBDA\n"), std::string::npos);
}

// The whole message, word for word: the symbol as the grammar names it, then each terminal
// the state would have taken, in the state's order. An empty script ends where it begins.
TEST_F(grammar_only, MessagesNameTheSymbolsAsTheGrammarDoes) {
    const std::string sections = "BATCH\nBOUNDARIES\nCONSTRAINTS\nDEFINITIONS\nEQUATIONS\n"
                                 "EXTRUSION\nHISTORIES\nMONITORS\nPLOTS\nSELECT\nVARIABLES\n"
                                 "ANTIPERIODIC\nCOORDINATES\nEULERIAN\nFRONT\nGLOBAL\nINITIAL\n"
                                 "LAGRANGIAN\nPERIODIC\nRESOLVE\nSCALAR\nTIME\nTITLE\n";
    struct refused {
        std::string script;
        int32_t line, column;
        std::string message;
    } cases[] = {
        {"", 1, 1,
         "Tervane grammar does not allow '<eof>' in this location.\nAllowable symbols include:\n" +
             sections},
        {"\n\n", 1, 1,
         "Tervane grammar does not allow '<eof>' in this location.\nAllowable symbols include:\n" +
             sections},
        {"DEFINITIONS\n  k = 1 + (x < 0.5)\nEND\n", 2, 15,
         "Tervane grammar does not allow '<ltn>' in this location.\nAllowable symbols "
         "include:\n<^>\n"},
        {"DEFINITIONS\n  a = 5 % 2\nEND\n", 2, 10,
         "Tervane grammar does not allow '<percent>' in this location.\nAllowable symbols "
         "include:\n<^>\n"},
        {"TITLE 'x'\n#include ''\nEND\n", 2, 12,
         "Tervane grammar does not allow '<empty>' in this location.\nAllowable symbols "
         "include:\n<plus>\n"},
        {"DEFINITIONS\n  a = (1]\nEND\n", 2, 10,
         "Illegal symbol encountered in input:  <]>\nVersion 6 no longer allows brackets in "
         "place of parens."},
    };
    for (const refused &c : cases) {
        rt_exception e = error_of(c.script);
        EXPECT_EQ(e.kind, rt_script) << c.script;
        EXPECT_EQ(std::string(e.message ? e.message : ""), c.message) << c.script;
        ASSERT_NE(e.location, nullptr) << c.script;
        EXPECT_EQ(e.location->line, c.line) << c.script;
        EXPECT_EQ(e.location->column, c.column) << c.script;
    }
}

TEST_F(grammar_only, WordsThatNoProductionUses) {
    for (const char *text : {"VARIABLES neumann\nEND", "DEFINITIONS a = 1 dir\nEND"}) {
        rt_exception e = error_of(text);
        EXPECT_EQ(e.kind, rt_script) << text;
        EXPECT_NE(std::string(e.message).find("Tervane grammar does not allow"), std::string::npos)
            << text;
    }
}

TEST_F(grammar_only, AcceptsAndStopsAfterEnd) {
    // The text behind END holds a stray ) and ], which would be errors if they were parsed, so a
    // count of 0 shows that parsing ended before them.
    open("TITLE 'x'\nVARIABLES u\nDEFINITIONS k = 2*(u+1)\nEQUATIONS u: div(k*grad(u)) = 0\n"
         "END 3.5 this text is ) not ] read");
    reader->parse();
    EXPECT_EQ(reader->error_count, 0);
}

// Each parse of a reader starts with the optional words off, in a scope of its own, with
// the presets read before the script.
TEST_F(grammar_only, ParseScriptAsRunControlDoes) {
    std::string path = folder.write("script.pde", "VARIABLES u\nEND");
    reader = std::make_unique<parse_pde>(nullptr);
    ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
    reader->parse_script(nullptr, "TITLE 'presets'\n");
    EXPECT_EQ(reader->scopes->depth, 1);
    EXPECT_TRUE(reader->end_of_file_flag);

    reader->enable_name("LAMBDA");
    ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
    reader->parse_script(nullptr, "");
    // The scope of the first parse is still open beneath that of the second.
    EXPECT_EQ(reader->scopes->depth, 2);
    EXPECT_STREQ(reader->word_text[kw_lambda - reader->keyword_base], "@LAMBDA");

    ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
    // The file itself is valid, so this error can only come from the presets.
    rt_exception e = raised([this] { reader->parse_script(nullptr, "VARIABLES sin\n"); });
    EXPECT_STREQ(e.message, "The built-in function SIN cannot be used here.");
}

// Values survive the stacks' growth: three hundred nested parentheses carry the 7 inside
// them out to the top.
int group_calls = 0;
int group_value_ok = 0;
// In a bracketed expression v[1] is the inside. Moving it to v[0] hands it to the next pair
// outwards; without that, the outer pairs would get the opening bracket's value instead of the 7.
void check_group(parse_pde &, parsevalue *v) {
    ++group_calls;
    if (v[1].integer == 7) ++group_value_ok;
    v[0].move_from(v[1]);
}

TEST_F(grammar_only, DeepNestingGrowsTheStacks) {
    const int depth = 300;
    set_pde_handler(act_rdexpr_groupex, check_group);
    group_calls = group_value_ok = 0;
    open("DEFINITIONS a = " + std::string(depth, '(') + "7" + std::string(depth, ')') + "\nEND");
    reader->parse();
    EXPECT_EQ(group_calls, depth);
    EXPECT_EQ(group_value_ok, depth);
}

TEST_F(grammar_only, ParsingAgainStartsOver) {
    open("VARIABLES u\nEND");
    reader->parse();
    EXPECT_EQ(error_of("VARIABLES sin\nEND").kind, rt_script);
    open("VARIABLES v\nEND");
    reader->parse();
    // The count adds up over the reader's life: the error of the second script is still in it
    // after the third has parsed.
    EXPECT_EQ(reader->error_count, 1);
}

// A part of the language whose handler is not there stops the parse with a script error at
// that statement.
TEST(Reader, MissingHandlersStopWithAScriptError) {
    reader_fixture f;
    pde_handler title = set_pde_handler(act_rdexpr_titlestring, nullptr);
    rt_exception e = f.error_of("VARIABLES u\nTITLE 'heat'\nEND");
    // Put back before the checks, so that a failing ASSERT cannot leave the shared table without
    // this handler.
    set_pde_handler(act_rdexpr_titlestring, title);
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_STREQ(e.message,
                 "rdexpr::titlestring: this part of the script language is not available yet");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
}

TEST(Reader, ByteTotalReturnsAfterDestruction) {
    uint64_t before = current_context()->bytes_in_use;
    {
        reader_fixture f;
        f.error_of("VARIABLES u v w\nEQUATIONS u: x = 1\nEND");
        // Shows that the total does move, or the last check would prove nothing. The cast keeps a
        // drop visible: from 100 to 90 the unsigned difference wraps to a huge number, but as
        // int64_t it is -10.
        EXPECT_GT(int64_t(current_context()->bytes_in_use - before), 0);
    }
    EXPECT_EQ(current_context()->bytes_in_use, before);
}

} // namespace
