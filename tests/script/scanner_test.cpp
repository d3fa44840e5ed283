/*
 * Runs the reader's scanner over short scripts and checks the symbols, values, places and errors
 * it gives. The fixture writes each script into a temporary folder, starts a fresh parse_pde on it
 * and then pulls tokens one at a time without running the parser. Each token lands in slot 1 of
 * the value stack, so a test looks at it before asking for the next. The readers of one test share
 * a single problem record: names, stage and values put there stay visible when another script is
 * opened. A script has to be opened before any token is read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/text/modpow.h"
#include "baselib/text/textfile.h"
#include "expr/trees/tree.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/readerfixture.h"

namespace {

struct token {
    int symbol;
    std::string text; // word, string or name
};

// A reader over a script written into a fresh folder, as run control opens one.
class scanner : public ::testing::Test {
protected:
    temp_folder folder;
    // Built from the folder's path, so it has to be declared after the folder; the reference below
    // it in turn needs this record to exist.
    scripttest::script_problem run{folder.path() + "/"};
    pderec &problem = run.record;
    std::unique_ptr<parse_pde> reader;

    // The reader holds a pointer to the problem record, so it goes while that record is still
    // alive.
    void TearDown() override { reader.reset(); }

    // Replaces the reader but keeps the problem record, so reserved words switched on or off go
    // back to their start while names in the scopes stay. A failed ASSERT here only leaves this
    // helper, and the calling test goes on.
    void open(const std::string &text, const std::string &name = "main.pde") {
        std::string path = folder.write(name, text);
        reader = std::make_unique<parse_pde>(&problem);
        ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
        // No listing is written; IncludedLinesAreListed passes a stream here instead.
        reader->files.reset(nullptr);
        // The tests call readsymbol without parse, so the value slots they use, 1 to 3, have to be
        // made here.
        reader->values.resize(0, 4);
    }
    // Slot 1 is used again by every call, so the value of the token before is overwritten.
    int next() { return reader->readsymbol(1); }
    parsevalue &value() { return reader->values[1]; }

    // Collects the symbols up to the end of the script; sym_eof itself is not in the result, so an
    // empty script gives an empty list.
    std::vector<int> symbols(const std::string &text) {
        open(text);
        std::vector<int> out;
        // The bound ends the loop even if sym_eof never comes; the 1000 symbols collected by then
        // fail the caller's comparison instead of hanging the run.
        for (int i = 0; i < 1000; ++i) {
            int s = next();
            if (s == sym_eof) break;
            out.push_back(s);
        }
        return out;
    }
    // Like symbols, but with the text of each token: the name of its table entry if it has one,
    // otherwise its string. A token with neither keeps an empty text.
    std::vector<token> tokens(const std::string &text) {
        open(text);
        std::vector<token> out;
        for (int i = 0; i < 1000; ++i) {
            int s = next();
            if (s == sym_eof) break;
            std::string t;
            if (value().entry)
                t = value().entry->name.text;
            else if (value().string.text)
                t = value().string.text;
            out.push_back({s, t});
        }
        return out;
    }
    // Reads to the end and hands back the exception raised on the way. The script is opened
    // outside the guarded part, so only errors met while scanning are caught.
    rt_exception error_of(const std::string &text) {
        open(text);
        return raised([this] {
            for (int i = 0; i < 1000; ++i)
                if (next() == sym_eof) break;
        });
    }
};

// Operators take the longest match: "a*+b" holds one sym_timesplus, and "/=" gives the same
// sym_neq as "<>". A blank breaks the match, so "x< >y" gives sym_ltn and then sym_gtr.
TEST_F(scanner, TokenTable) {
    std::vector<int> expected = {
        sym_identifier, sym_neq,        sym_identifier, sym_identifier, sym_timestimes,
        sym_identifier, sym_identifier, sym_timesplus,  sym_identifier, sym_identifier,
        sym_divdiv,     sym_identifier, sym_identifier, sym_neq,        sym_identifier,
        sym_identifier, sym_ltn,        sym_gtr,        sym_identifier, sym_integer,
        sym_float,      sym_float,
    };
    EXPECT_EQ(symbols("x<>y a**b a*+b a//b a/=b x< >y 2147483647 2147483648 .5"), expected);
}

// 2147483647 is the largest 32-bit integer and stays one; 2147483648 no longer fits and becomes a
// float. An exponent makes a float too, even when the value is whole, as 1e3 is. All the floats
// here are exact in binary, so plain equality holds.
TEST_F(scanner, NumbersKeepTheirValues) {
    open("2147483647 2147483648 .5 1e3 0");
    EXPECT_EQ(next(), sym_integer);
    EXPECT_EQ(value().integer, 2147483647);
    EXPECT_EQ(next(), sym_float);
    EXPECT_EQ(value().number, 2147483648.0);
    EXPECT_EQ(next(), sym_float);
    EXPECT_EQ(value().number, 0.5);
    EXPECT_EQ(next(), sym_float);
    EXPECT_EQ(value().number, 1000.0);
    EXPECT_EQ(next(), sym_integer);
    EXPECT_EQ(value().integer, 0);
    EXPECT_EQ(next(), sym_eof);
}

TEST_F(scanner, EveryCharacterToken) {
    struct {
        const char *text;
        int symbol;
    } cases[] = {
        {"#", sym_sharp},        {"$", sym_dollar},     {"%", sym_percent}, {"&", sym_and},
        {"(", sym_lparen},       {")", sym_rparen},     {"*", sym_times},   {"+", sym_plus},
        {",", sym_comma},        {"-", sym_minus},      {".", sym_dot},     {"/", sym_divide},
        {":", sym_colon},        {";", sym_semicolon},  {"<", sym_ltn},     {"=", sym_equal},
        {">", sym_gtr},          {"?", sym_question},   {"@", sym_at},      {"[", sym_lbracket},
        {"]", sym_rbracket},     {"^", sym_caret},      {"|", sym_or},      {"~", sym_tilde},
        {"`", sym_character},    {"\\", sym_character}, {"<=", sym_leq},    {">=", sym_geq},
        {"\x80", sym_character},
    };
    // Each text is scanned by a reader of its own and must give exactly one token before the end.
    // Characters without a symbol of their own, such as the backquote or byte 0x80, come out as
    // sym_character.
    for (const auto &c : cases) {
        open(std::string(c.text) + " ");
        EXPECT_EQ(next(), c.symbol) << c.text;
        // Only one-character tokens are compared by their byte; "<=" and ">=" are left out.
        if (std::string(c.text).size() == 1) {
            // The cast matters for 0x80: where char is signed it would be -128, while the scanner
            // gives 128.
            EXPECT_EQ(value().character, static_cast<uint8_t>(c.text[0])) << c.text;
        }
        EXPECT_EQ(next(), sym_eof) << c.text;
    }
}

// A reserved word's text is the table's upper-case spelling, however the script writes it.
// Ordinary names are folded in the same way, so "k" becomes "K".
TEST_F(scanner, WordsAreReservedInAnyCase) {
    auto got = tokens("boundaries Boundaries BOUNDARIES mode_summary Lambda sin Sin k K");
    ASSERT_EQ(got.size(), 9u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].symbol, kw_boundaries);
        EXPECT_EQ(got[i].text, "BOUNDARIES");
    }
    EXPECT_EQ(got[3].symbol, kw_mode_summary);
    // LAMBDA starts switched off: an ordinary name.
    EXPECT_EQ(got[4].symbol, sym_identifier);
    EXPECT_EQ(got[4].text, "LAMBDA");
    EXPECT_EQ(got[5].symbol, sym_func_ident);
    EXPECT_EQ(got[6].symbol, sym_func_ident);
    EXPECT_EQ(got[7].text, "K");
}

TEST_F(scanner, SwitchingReservedWords) {
    open("lambda mode gridsize end");
    // Switching comes after open, because the word table belongs to the reader and open makes a
    // new one.
    reader->enable_name("lambda");
    reader->enable_name("LAMBDA"); // already on: nothing changes
    reader->disable_name("END");
    EXPECT_EQ(next(), kw_lambda);
    EXPECT_EQ(next(), sym_identifier);
    EXPECT_EQ(next(), sym_identifier);
    EXPECT_EQ(next(), sym_identifier);
    // A word switched off keeps its place in the table but gets a leading "@", which no scanned
    // word can match since "@" is a token of its own. The index is the keyword's symbol less
    // keyword_base.
    EXPECT_STREQ(reader->word_text[kw_end - reader->keyword_base], "@END");
    reader->enable_name("end");
    EXPECT_STREQ(reader->word_text[kw_end - reader->keyword_base], "END");
}

// The kind of the entry found decides the symbol: function, point and string parameters have
// symbols of their own, a differential operator shares the one of the functions, and a variable
// stays a plain identifier.
TEST_F(scanner, NamesResolveThroughTheTables) {
    SYMtable *scope = problem.names.scopes[1];
    struct {
        const char *name;
        int32_t kind;
        int symbol;
    } cases[] = {
        {"F", idkind::FunctionParameter, sym_ufunc_ident},
        {"P", idkind::PointParameter, sym_point_ident},
        {"S", idkind::StringParameter, sym_string_ident},
        {"U", idkind::Variable, sym_identifier},
        {"D2", idkind::DifferentialOp, sym_func_ident},
    };
    for (const auto &c : cases) {
        auto *e = new idrec(bstring(c.name));
        e->kind = c.kind;
        // The names go in upper case, as the scanner folds "f" to "F" before it looks them up.
        scope->insert(e);
    }
    open("f p s u d2 pi div newname");
    for (const auto &c : cases) {
        EXPECT_EQ(next(), c.symbol) << c.name;
        ASSERT_NE(value().entry, nullptr);
        EXPECT_EQ(value().entry->kind, c.kind);
    }
    // The test put neither pi nor div into the scope; both come from the built-in names.
    EXPECT_EQ(next(), sym_identifier);
    EXPECT_EQ(value().entry->kind, idkind::Literal);
    EXPECT_EQ(next(), sym_func_ident);
    EXPECT_EQ(value().entry->kind, idkind::DifferentialOp);
    // A name found nowhere: a new entry of kind NULL standing for zero, in no table.
    EXPECT_EQ(next(), sym_identifier);
    idrec *fresh = value().entry;
    EXPECT_EQ(fresh->kind, idkind::Null);
    EXPECT_EQ(fresh->code, 0);
    EXPECT_EQ(fresh->definition, reader->zero_definition());
    // Reading an unknown name does not define it: a later search of the scopes still finds
    // nothing.
    EXPECT_EQ(problem.names.find(fresh->name, fresh->hash), nullptr);
}

// A coordinate may be named like a built-in function, but the built-in is found first.
TEST_F(scanner, BuiltinsComeBeforeTheScopes) {
    idtable::define_coordinate(problem.names.scopes[1], "ERF", 1);
    open("erf");
    EXPECT_EQ(next(), sym_func_ident);
    // The symbol alone does not settle which entry was found; the kind shows that it is the
    // function and not the coordinate.
    EXPECT_EQ(value().entry->kind, idkind::Function);
}

TEST_F(scanner, ReaderTableHoldsTheBuiltins) {
    open("");
    int count = 0;
    // Walks the tree with a stack of its own. Children are pushed without a test and null ones are
    // dropped when they are popped, so an empty tree would count 0.
    std::vector<SYMnode *> stack = {reader->names.root};
    while (!stack.empty()) {
        SYMnode *n = stack.back();
        stack.pop_back();
        if (!n) continue;
        ++count;
        stack.push_back(n->lesser);
        stack.push_back(n->greater);
    }
    // Both numbers are fixed on purpose of comparison: a built-in name added or removed changes
    // the count, and a shift of the keyword symbols changes the base that indexes word_text.
    EXPECT_EQ(count, 101);
    EXPECT_EQ(reader->keyword_base, 43);
}

TEST_F(scanner, LocationFollowsTheToken) {
    open("ab  cd\n  'x'");
    next();
    EXPECT_EQ(value().where.line, 1);
    EXPECT_EQ(value().where.column, 3);
    next();
    EXPECT_EQ(value().where.column, 7);
    EXPECT_EQ(next(), sym_string);
    EXPECT_STREQ(value().string.text, "x");
    EXPECT_EQ(value().where.line, 2);
    EXPECT_EQ(value().where.column, 6);
}

// What follows "#" decides its symbol. Before a digit it is sym_sharp; before a word that is no
// directive it is sym_character, and the word is then scanned by itself, as a keyword or a name.
TEST_F(scanner, SharpBeforeOtherThanADirective) {
    auto got = tokens("#5 #select #foo");
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].symbol, sym_sharp);
    EXPECT_EQ(got[1].symbol, sym_integer);
    EXPECT_EQ(got[2].symbol, sym_character);
    EXPECT_EQ(got[3].symbol, kw_select);
    EXPECT_EQ(got[4].symbol, sym_character);
    EXPECT_EQ(got[5].symbol, sym_identifier);
    EXPECT_EQ(got[5].text, "FOO");
}

// A brace comment may run over several lines, while "!" ends with its line, so the "d" on the next
// line is still read.
TEST_F(scanner, CommentsAreSkipped) {
    EXPECT_EQ(symbols("a { one\n two } b /* three */ c ! four\nd"),
              (std::vector<int>{sym_identifier, sym_identifier, sym_identifier, sym_identifier}));
}

TEST_F(scanner, ErrorsNameLineAndColumn) {
    struct {
        const char *text;
        const char *message;
        int line;
    } cases[] = {
        {"a\nb 'open\nc", "Un-terminated String", 2},
        {"a\n{ open\nstill open", "Un-terminated Comment", 2},
        {"a { closed }\n/* open\n{ closed }\nstill open", "Un-terminated Comment", 2},
        {"a }", "Illegal Character", 1},
        {"x = 123456789012345678901234", "Integer Overflow (>9 digits)", 1},
        {"x = 1e", "Illegal Character", 1},
    };
    for (const auto &c : cases) {
        rt_exception e = error_of(c.text);
        EXPECT_EQ(e.kind, rt_script) << c.text;
        EXPECT_STREQ(e.message, c.message) << c.text;
        // Ends the test before the next check would follow a null location.
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, c.line) << c.text;
    }
}

// The directive works in any case and with either kind of quote, and the main script goes on right
// after it. The end of the included file also ends its last word, so "inner2" does not run into
// "after".
TEST_F(scanner, IncludeFromTheScriptsFolder) {
    folder.write("part.pde", "inner1 inner2");
    auto got = tokens("before #include 'part.pde' after #INCLUDE \"part.pde\" end");
    std::vector<std::string> names;
    for (const auto &t : got)
        names.push_back(t.text);
    EXPECT_EQ(names, (std::vector<std::string>{"BEFORE", "INNER1", "INNER2", "AFTER", "INNER1",
                                               "INNER2", "END"}));
}

// The listing shows every line of an included file, its first one too, also when the same
// file is included a second time.
TEST_F(scanner, IncludedLinesAreListed) {
    folder.write("part.pde", "inner1\ninner2");
    std::string path = folder.write("main.pde", "before\n#include 'part.pde'\nafter\n"
                                                "#include 'part.pde'\nend");
    FILE *listing = tmpfile();
    ASSERT_NE(listing, nullptr);
    // Does the steps of open by hand, because open would drop the listing.
    reader = std::make_unique<parse_pde>(&problem);
    ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
    reader->files.reset(listing);
    reader->values.resize(0, 4);
    // The lines are listed as they are scanned, so the script has to be read to its end; the
    // tokens themselves do not matter here.
    while (next() != sym_eof) {
    }
    // The stream was written and is now read, which needs a flush and a return to its start in
    // between.
    fflush(listing);
    rewind(listing);
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, listing))
        text += buffer;
    fclose(listing);
    // Each file counts its own lines, and the main script resumes at 3 after the first include.
    // The last lines of both files have no line break in the file but get one in the listing.
    EXPECT_EQ(text, "    1| before\n"
                    "    2| #include 'part.pde'\n"
                    "    1| inner1\n"
                    "    2| inner2\n"
                    "    3| after\n"
                    "    4| #include 'part.pde'\n"
                    "    1| inner1\n"
                    "    2| inner2\n"
                    "    5| end\n");
}

TEST_F(scanner, IncludeNameByStage) {
    folder.write("mesh2.pde", "staged");
    folder.write("mesh.pde", "plain");
    // The name is put together while the directive is scanned, so the stage has to be set before
    // that. With stage 2 the pieces give mesh2.pde and not mesh.pde.
    problem.stage = 2;
    auto got = tokens("#include 'mesh'+$STAGE+ '.pde' next");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "STAGED");
    // A blank before "+" ends the name.
    folder.write("mesh", "bare");
    // The file is now plain "mesh", and the rest of the line comes back as ordinary tokens: plus,
    // dollar, the keyword and x.
    got = tokens("#include 'mesh' +$stage x");
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].text, "BARE");
    EXPECT_EQ(got[1].symbol, sym_plus);
    EXPECT_EQ(got[2].symbol, sym_dollar);
    EXPECT_EQ(got[3].symbol, kw_stage);
}

// A numeric parameter enters the name as a whole number, cut and not rounded: 3.7 gives f3.pde.
// The staged one starts at value 1 and in stage 2 takes the value after it, 4.2, which gives
// f4.pde. A string parameter adds its text.
TEST_F(scanner, IncludeNameByParameter) {
    folder.write("f3.pde", "three");
    folder.write("f4.pde", "four");
    folder.write("fpart.pde", "named");
    SYMtable *scope = problem.names.scopes[1];
    auto *n = new idrec(bstring("N"));
    n->kind = idkind::Parameter;
    n->code = 1;
    scope->insert(n);
    auto *staged = new idrec(bstring("M"));
    staged->kind = idkind::StagedParameter;
    staged->code = 1;
    scope->insert(staged);
    bstring part("part");
    tree text(treeops::treestring, static_cast<int16_t>(0));
    // A treestring node keeps its text in the first child slot, hence the cast. Both the node and
    // the text are locals, so the includes that use them have to be read within this test.
    text.children[0] = reinterpret_cast<tree *>(&part);
    auto *s = new idrec(bstring("S"));
    s->kind = idkind::StringParameter;
    s->definition = &text;
    scope->insert(s);
    run.define({3.7, 4.2});
    problem.stage = 2;

    auto got = tokens("#include 'f'+$n+'.pde' #include 'f'+$m+'.pde' #include 'f'+$s+'.pde'");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "THREE");
    EXPECT_EQ(got[1].text, "FOUR");
    EXPECT_EQ(got[2].text, "NAMED");
    EXPECT_EQ(problem.select.stagegrid, 1); // the next stage reads the script again
}

TEST_F(scanner, IncludeErrors) {
    // The message carries the file's name on a second line, and the place is that of the directive
    // in the including script.
    rt_exception e = error_of("a\n#include 'missing.pde'");
    EXPECT_STREQ(e.message, "Missing Include File\nmissing.pde");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 2);
    // An empty name is the symbol no state accepts.
    open("#include $nothing x");
    EXPECT_EQ(next(), sym_empty);
    // A file including itself.
    folder.write("self.pde", "#include 'self.pde'");
    e = error_of("#include 'self.pde'");
    EXPECT_EQ(e.kind, rt_script);
}

// The coded form of a text under the reader's keys, as the seed, the groups and the group
// that ends the stretch.
std::string encode(const std::string &text, uint32_t seed) {
    const uint32_t inverse = 57114259; // of the exponent key, modulo the key's group order
    // The seed is raised with the reader's own exponent, so the reader can work out the same mask
    // from the seed alone.
    uint32_t mask = modpow(seed, coded_exponent_key, coded_modulus_key);
    char word[16];
    snprintf(word, sizeof word, "%X", seed);
    std::string out = word;
    // Three characters make one 24-bit number, first character highest. A short last group is
    // filled with blanks, which the scanner skips: nine characters give three groups and ten would
    // give four.
    for (size_t i = 0; i < text.size(); i += 3) {
        std::string three = (text.substr(i, 3) + "   ").substr(0, 3);
        uint32_t v = static_cast<uint8_t>(three[0]) << 16 | static_cast<uint8_t>(three[1]) << 8 |
                     static_cast<uint8_t>(three[2]);
        // The power comes first and the mask second, so the reader has to take the mask off before
        // it raises the group to its own exponent.
        snprintf(word, sizeof word, "%x", modpow(v, inverse, coded_modulus_key) ^ mask);
        out += " " + std::string(word);
    }
    return out + " 0";
}

TEST_F(scanner, CodedText) {
    // Checks that the inverse used by encode still belongs to the reader's keys; if a key changes,
    // the test stops here and not at a puzzling decoded text.
    ASSERT_EQ(modpow(modpow(0x414243, 57114259, coded_modulus_key), coded_exponent_key,
                     coded_modulus_key),
              0x414243u);
    // After the closing group the scanner goes back to plain text, so "four" is read as it stands.
    auto got = tokens("one #coded " + encode("two three", 0x1234) + " four");
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].text, "TWO");
    EXPECT_EQ(got[2].text, "THREE");
    EXPECT_EQ(got[3].text, "FOUR");
    EXPECT_EQ(problem.coded, 1);

    folder.write("secret.pde", encode("hidden", 0x77));
    // Here the whole file is coded, and plain reading goes on after the directive.
    got = tokens("#decode 'secret.pde' shown");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "HIDDEN");
    EXPECT_EQ(got[1].text, "SHOWN");
}

TEST_F(scanner, UndecodableCodedTextIsAnError) {
    // Groups without the closing 0, a group that is not hexadecimal, and one of 12 digits, more
    // than 32 bits can hold, all end in the same error.
    for (const char *junk : {"1234 abcdef 99 88", "1234 zz", "1234 123456789abc"}) {
        rt_exception e = error_of(std::string("a #coded ") + junk);
        EXPECT_EQ(e.kind, rt_script) << junk;
        EXPECT_STREQ(e.message, "Coded Text Cannot Be Decoded") << junk;
    }
}

// A function's scope closed while the next name, found in it, is already read: the name is
// looked up again, and the entry it had stays valid.
TEST_F(scanner, PoppedScopeKeepsTheLookahead) {
    auto *outer = new idrec(bstring("X"));
    outer->kind = idkind::Parameter;
    problem.names.scopes[1]->insert(outer);
    // The nested scope hides the outer X, so the first lookup must find the argument.
    SYMtable *inner = problem.names.nest();
    auto *arg = new idrec(bstring("X"));
    arg->kind = idkind::FunctionArgument;
    inner->insert(arg);
    auto *f = new idrec(bstring("G"));
    f->kind = idkind::FunctionParameter;
    inner->insert(f);

    open("x g");
    // Only parse would set up these stacks, so the test makes them: capacity 4, with five places
    // so that index 4 exists.
    reader->symbol_stack = static_cast<uint16_t *>(calloc(5, sizeof(uint16_t)));
    reader->state_stack = static_cast<uint16_t *>(calloc(5, sizeof(uint16_t)));
    reader->capacity = 4;
    reader->symbol_stack[2] = reader->readsymbol(2);
    EXPECT_EQ(reader->values[2].entry, arg);
    // Marks slot 2 as the token already read; pop_scope looks up the name in that slot again.
    reader->held = 2;
    reader->pop_scope();
    EXPECT_EQ(reader->values[2].entry, outer);
    EXPECT_EQ(reader->symbol_stack[2], sym_identifier);
    EXPECT_EQ(arg->kind, idkind::FunctionArgument); // still alive
    EXPECT_EQ(problem.names.depth, 1);

    // A user function's name re-read after its scope closed is an ordinary name.
    problem.names.nest()->insert([] {
        auto *g = new idrec(bstring("G"));
        g->kind = idkind::FunctionParameter;
        return g;
    }());
    // While the nested scope is open, G is a user function. Once it is closed the name is found
    // nowhere, so both the symbol and the entry in slot 3 have to change.
    reader->symbol_stack[3] = reader->readsymbol(3);
    EXPECT_EQ(reader->symbol_stack[3], sym_ufunc_ident);
    reader->held = 3;
    reader->pop_scope();
    EXPECT_EQ(reader->symbol_stack[3], sym_identifier);
    EXPECT_EQ(reader->values[3].entry->kind, idkind::Null);
    // No slot stays marked as read ahead when the reader goes.
    reader->held = 0;
}

// A prelude that ends in a word, or in a line comment, leaves the script's first word whole.
TEST_F(scanner, PreludeStaysApartFromTheScript) {
    for (const char *prelude : {"preset1", "preset1 ! a comment"}) {
        open("script");
        reader->text_prelude(prelude);
        EXPECT_EQ(next(), sym_identifier) << prelude;
        EXPECT_STREQ(value().entry->name.text, "PRESET1") << prelude;
        EXPECT_EQ(next(), sym_identifier) << prelude;
        EXPECT_STREQ(value().entry->name.text, "SCRIPT") << prelude;
        EXPECT_EQ(value().where.line, 1) << prelude;
    }
}

TEST_F(scanner, PreludeComesFirst) {
    open("script");
    reader->text_prelude("preset1 preset2\n");
    EXPECT_EQ(next(), sym_identifier);
    EXPECT_STREQ(value().entry->name.text, "PRESET1");
    // Passes over PRESET2 and stops on the script's own word.
    next();
    next();
    EXPECT_STREQ(value().entry->name.text, "SCRIPT");
}

} // namespace
