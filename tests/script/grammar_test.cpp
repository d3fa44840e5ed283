#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "script/pdegrammar.h"
#include "script/tablegrammar.h"

namespace {

// What a parse did: every action with the number of tokens read when it ran, and the
// syntax error if one was reported.
struct parse_result {
    struct action_rec {
        int code;
        size_t tokens_read;
    };
    std::vector<action_rec> actions;
    size_t tokens_read = 0;
    bool reported = false;
    int error_flag = 0;
    int error_symbol = -1;
    std::vector<int> expected; // the terminals the state could take

    bool accepted() const { return !reported && error_flag == 0; }
    bool ran(int code) const {
        for (const action_rec &a : actions)
            if (a.code == code) return true;
        return false;
    }
};

// Runs the driver over a stream of terminals, without a scanner.
class token_parser : public parser {
public:
    token_parser(const grammar_tables &tables, std::vector<uint16_t> tokens)
        : tables_(tables), tokens_(std::move(tokens)) {}

    parse_result run() {
        parse();
        result_.error_flag = error_flag;
        return result_;
    }

    uint16_t readsymbol(int32_t) override {
        // Past the stream the scanner keeps returning the end of input; a parse that keeps
        // reading it would never end.
        size_t &read = result_.tokens_read;
        if (read > tokens_.size() + 8) throw std::runtime_error("reads past the end");
        uint16_t symbol = read < tokens_.size() ? tokens_[read] : tables_.end_symbol;
        ++read;
        return symbol;
    }
    void rpterror(int32_t, int32_t symbol, const uint16_t *entries, int32_t n,
                  int32_t last) override {
        result_.reported = true;
        result_.error_symbol = symbol;
        for (int32_t i = 0; i < n; ++i)
            if (entries[i] <= last) result_.expected.push_back(entries[i]);
    }
    void do_action(int32_t action, int32_t, int32_t) override {
        if (action != 0) result_.actions.push_back({action, result_.tokens_read});
    }
    void load_tables() override { use_tables(tables_); }

private:
    const grammar_tables &tables_;
    std::vector<uint16_t> tokens_;
    parse_result result_;
};

parse_result run_tokens(const grammar_tables &tables, std::vector<uint16_t> stream) {
    token_parser p(tables, std::move(stream));
    return p.run();
}

int symbol_of(const grammar_tables &t, const std::string &text) {
    for (int s = 0; s <= t.last_terminal; ++s)
        if (text == t.symbol_names[s]) return s;
    return -1;
}

// Turns a script written as blank-separated tokens into terminals as the scanner would
// return them: reserved words (an enabled one in capitals), quoted strings, integers, reals,
// operators, a few built-in function names, grammar texts such as <point.ident> as they
// stand, and every other word as a name.
std::vector<uint16_t> tokens(const std::string &script) {
    static const std::set<std::string> functions = {"div", "grad", "sin", "dt", "integral"};
    struct {
        const char *text;
        uint16_t symbol;
    } operators[] = {
        {"(", sym_lparen}, {")", sym_rparen},     {"*", sym_times},    {"+", sym_plus},
        {",", sym_comma},  {"-", sym_minus},      {".", sym_dot},      {"/", sym_divide},
        {":", sym_colon},  {";", sym_semicolon},  {"<", sym_ltn},      {"=", sym_equal},
        {">", sym_gtr},    {"[", sym_lbracket},   {"]", sym_rbracket}, {"^", sym_caret},
        {"$", sym_dollar}, {"#", sym_sharp},      {"<>", sym_neq},     {"<=", sym_leq},
        {">=", sym_geq},   {"**", sym_timestimes}};
    std::vector<uint16_t> out;
    std::istringstream in(script);
    std::string word;
    while (in >> word) {
        int symbol = -1;
        for (const auto &o : operators)
            if (word == o.text) symbol = o.symbol;
        if (symbol < 0 && word[0] == '<') symbol = symbol_of(pde_tables, word);
        if (symbol < 0 && word[0] == '\'') symbol = sym_string;
        if (symbol < 0 && std::isdigit(static_cast<unsigned char>(word[0])))
            symbol = word.find_first_of(".eE") == std::string::npos ? sym_integer : sym_float;
        if (symbol < 0 && std::isupper(static_cast<unsigned char>(word[0])))
            symbol = symbol_of(pde_tables, word);
        if (symbol < 0 && functions.count(word)) symbol = sym_func_ident;
        if (symbol < 0 && std::isalpha(static_cast<unsigned char>(word[0])))
            symbol = sym_identifier;
        if (symbol < 0) throw std::invalid_argument("no token for " + word);
        out.push_back(static_cast<uint16_t>(symbol));
    }
    return out;
}

parse_result parse_script(const std::string &script) {
    return run_tokens(pde_tables, tokens(script));
}

const char *const heat_flow = "TITLE 'Heat_flow' "
                              "SELECT errlim = 1e-4 "
                              "VARIABLES u "
                              "DEFINITIONS k = 1 source = 4 "
                              "EQUATIONS u : div ( k * grad ( u ) ) + source = 0 "
                              "BOUNDARIES REGION 1 START ( 0 , 0 ) VALUE ( u ) = 0 "
                              "LINE TO ( 1 , 0 ) TO ( 1 , 1 ) TO ( 0 , 1 ) TO CLOSE "
                              "PLOTS REPEAT i = 1 TO 3 CONTOUR ( u ) ENDREPEAT "
                              "END <eof>";

TEST(ScriptGrammar, HasTheShapeTheReaderReliesOn) {
    const grammar_tables &t = pde_tables;
    EXPECT_STREQ(t.name, "pde");
    EXPECT_EQ(t.production_count, 737);
    EXPECT_EQ(t.nonterminal_count, 193);
    EXPECT_EQ(t.terminal_count, 211);
    EXPECT_EQ(t.last_terminal, pde_last_terminal);
    EXPECT_EQ(t.last_symbol, 403);
    EXPECT_EQ(t.end_symbol, sym_eof);
    EXPECT_STREQ(t.symbol_names[pde_descriptor], "<descriptor>");
    EXPECT_EQ(t.action_count, pde_action_count);

    // Every production has a right side of one to ten symbols and an action code the
    // dispatch knows; every code is used.
    std::vector<bool> used(pde_action_count + 1, false);
    for (int p = 0; p < t.production_count; ++p) {
        EXPECT_GE(t.productions[p][1], 1) << p + 1;
        EXPECT_LE(t.productions[p][1], 10) << p + 1;
        ASSERT_LE(t.productions[p][0], pde_action_count) << p + 1;
        used[t.productions[p][0]] = true;
    }
    for (int code = 1; code <= pde_action_count; ++code)
        EXPECT_TRUE(used[code]) << pde_action_names[code];
}

TEST(ScriptGrammar, TerminalsKeepTheirNumbersAndTexts) {
    const auto &names = pde_tables.symbol_names;
    // The reader finds the first reserved word as the first symbol whose text begins with a
    // capital letter.
    for (int s = 0; s < pde_first_reserved; ++s)
        EXPECT_FALSE(std::isupper(static_cast<unsigned char>(names[s][0]))) << names[s];
    struct {
        int symbol;
        const char *text;
    } cases[] = {
        {sym_empty, "<empty>"},
        {sym_eof, "<eof>"},
        {sym_float, "<float>"},
        {sym_lparen, "<(>"},
        {sym_power, "<power>"},
        {sym_func_ident, "<func.ident>"},
        {sym_string_ident, "<string.ident>"},
        {kw_alias, "ALIAS"},
        {44, "ALIAS"},
        {kw_cell_size, "@CELL_SIZE"},
        {59, "@CELL_SIZE"},
        {kw_end, "END"},
        {kw_endrepeat, "ENDREPEAT"},
        {kw_gridsize, "@GRIDSIZE"},
        {105, "@GRIDSIZE"},
        {kw_lambda, "@LAMBDA"},
        {115, "@LAMBDA"},
        {kw_mode, "@MODE"},
        {130, "@MODE"},
        {kw_volj, "@VOLJ"},
        {200, "@VOLJ"},
        {kw_acumesh, "ACUMESH"},
        {kw_point_contact, "POINT_CONTACT"},
        {sym_conic_seg, "<conic.seg>"},
        {209, "<conic.seg>"},
        {kw_mode_summary, "MODE_SUMMARY"},
        {210, "MODE_SUMMARY"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(names[c.symbol], c.text) << c.symbol;
    // No text is longer than the 40 characters the symbol records hold.
    for (int s = 0; s <= pde_tables.last_symbol; ++s)
        EXPECT_LT(std::strlen(names[s]), 41u);
}

// Some terminals stand in no production, so that meeting one anywhere is a syntax error
// (CELL_SIZE and GRIDSIZE stay disabled, and so read as names); every other terminal is
// taken somewhere.
TEST(ScriptGrammar, OnlyTheUnusedTerminalsAreRefusedEverywhere) {
    const std::set<int> unused = {sym_empty,    sym_character, sym_bang, sym_percent,  sym_and,
                                  sym_question, sym_at,        sym_back, sym_or,       sym_tilde,
                                  sym_power,    sym_conic_seg, kw_dir,   kw_direction, kw_neumann,
                                  kw_cell_size, kw_gridsize};
    const grammar_tables &t = pde_tables;
    std::set<int> taken;
    for (int s = 0; s < t.state_count; ++s) {
        const uint16_t *state = t.states[s];
        for (int i = 0; i < state[0]; ++i)
            taken.insert(t.entry_symbols[state[4] + i]);
        if (state[2] == 0) continue;
        for (int symbol = 0; symbol <= t.last_terminal; ++symbol)
            if (t.lookahead_sets[state[2] - 1][symbol / 32] & (0x80000000u >> (symbol % 32)))
                taken.insert(symbol);
    }
    for (int symbol = 0; symbol <= t.last_terminal; ++symbol)
        EXPECT_EQ(taken.count(symbol) == 0, unused.count(symbol) == 1) << t.symbol_names[symbol];
}

// The comment beside each production's code in the grammar file names the handler that
// the code stands for.
TEST(ScriptGrammar, HandlerCommentsMatchTheActionNames) {
    std::ifstream in(PDE_GRAMMAR_PATH);
    ASSERT_TRUE(in) << PDE_GRAMMAR_PATH;
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        size_t arrow = line.find("=> ");
        if (arrow == std::string::npos || line[0] == '#') continue;
        std::istringstream rest(line.substr(arrow + 3));
        int code = 0;
        std::string hash, name;
        rest >> code >> hash >> name;
        if (name == "(untraced)") rest >> name;
        ASSERT_GE(code, 1) << line;
        ASSERT_LE(code, pde_action_count) << line;
        EXPECT_EQ(hash, "#") << line;
        EXPECT_EQ(name, pde_action_names[code]) << line;
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

TEST(ScriptGrammar, AcceptsASkeletonOfEverySection) {
    struct {
        const char *what;
        std::string script;
        int action; // an action that the section runs
    } cases[] = {
        {"title", "TITLE 'Heat_flow' END <eof>", act_rdexpr_titlestring},
        {"select", "SELECT errlim = 1e-4 , ngrid = 20 spectral END <eof>", act_switches_selectval},
        {"variables", "VARIABLES u v ( THRESHOLD = 0.1 ) END <eof>", act_rdexpr_endvar},
        {"definitions", "DEFINITIONS k = 1 f ( x ) = x ^ 2 a = ARRAY ( 1 , 2 , 3 ) END <eof>",
         act_rdexpr_startdef},
        {"equations", "EQUATIONS u : div ( k * grad ( u ) ) + 4 = 0 END <eof>", act_rdexpr_eqnum},
        {"boundaries",
         "BOUNDARIES REGION 1 START ( 0 , 0 ) VALUE ( u ) = 0 "
         "LINE TO ( 1 , 0 ) TO ( 1 , 1 ) TO ( 0 , 1 ) TO CLOSE END <eof>",
         act_rdomain_endbdry},
        {"plots with a loop", "PLOTS REPEAT i = 1 TO 3 CONTOUR ( u ) ENDREPEAT END <eof>",
         act_rdplot_packplot},
        {"time and histories", "TIME 0 TO 10 HISTORIES HISTORY ( u ) AT ( 0.5 , 0.5 ) END <eof>",
         act_rdplot_packhist},
        {"coordinates", "COORDINATES ycylinder ( 'R' , 'Z' ) END <eof>", act_rdomain_coordspec2},
        {"whole script", heat_flow, act_rdexpr_endrepeat},
    };
    for (const auto &c : cases) {
        parse_result p = parse_script(c.script);
        EXPECT_TRUE(p.accepted()) << c.what << ": syntax error on "
                                  << pde_tables.symbol_names[std::max(p.error_symbol, 0)];
        EXPECT_TRUE(p.ran(c.action)) << c.what;
        ASSERT_FALSE(p.actions.empty()) << c.what;
        EXPECT_EQ(p.actions.back().code, act_rdomain_end_key1) << c.what;
        EXPECT_EQ(p.tokens_read, tokens(c.script).size()) << c.what;
    }
}

// The first equation of a list, or of a THEN or FINALLY group, may start with a sign: nothing
// before it could take the sign as its own. The sign negates (or keeps) the first term.
TEST(ScriptGrammar, TheFirstEquationOfAListMayStartWithASign) {
    const struct {
        const char *script;
        int sign_action;
    } cases[] = {
        {"EQUATIONS - div ( grad ( u ) ) = 2 END <eof>", act_rdexpr_minusterm},
        {"EQUATIONS - div ( grad ( u ) ) + 2 = 0 END <eof>", act_rdexpr_minusterm},
        {"EQUATIONS + div ( grad ( u ) ) = 2 END <eof>", act_rdexpr_plusterm},
        {"INITIAL EQUATIONS - u + 1 = 0 END <eof>", act_rdexpr_minusterm},
        {"EQUATIONS u : div ( grad ( u ) ) = 0 THEN - div ( grad ( v ) ) = 0 END <eof>",
         act_rdexpr_minusterm},
        {"EQUATIONS u : div ( grad ( u ) ) = 0 FINALLY - v = 1 END <eof>", act_rdexpr_minusterm},
    };
    for (const auto &c : cases) {
        parse_result p = parse_script(c.script);
        EXPECT_TRUE(p.accepted()) << c.script << ": syntax error on "
                                  << pde_tables.symbol_names[std::max(p.error_symbol, 0)];
        EXPECT_TRUE(p.ran(c.sign_action)) << c.script;
        EXPECT_TRUE(p.ran(act_rdexpr_equation)) << c.script;
    }
}

TEST(ScriptGrammar, EndsWithoutReadingPastTheScript) {
    struct {
        const char *script;
        int end_action;
        size_t tokens_read;
    } cases[] = {
        // One token after the last END completes the script; what follows it is not read.
        {"TITLE 'a' END . never read", act_rdomain_end_key1, 4},
        {"TITLE 'a' END END later ( more", act_rdomain_end_key1, 5},
        {"TITLE 'a' END 2.5 VARIABLES", act_rdomain_end_key1, 4},
        // A script that simply stops ends at the end of its text.
        {"TITLE 'a' <eof>", act_rdomain_eof_end, 3},
        {"BATCH 'one' , 'two' DELAY = 3 END never read", act_rdbatch_batch, 8},
        {"BATCH 'one' <eof>", act_rdbatch_batch, 3},
    };
    for (const auto &c : cases) {
        parse_result p = parse_script(c.script);
        EXPECT_TRUE(p.accepted()) << c.script;
        ASSERT_FALSE(p.actions.empty()) << c.script;
        EXPECT_EQ(p.actions.back().code, c.end_action) << c.script;
        EXPECT_EQ(p.tokens_read, c.tokens_read) << c.script;
    }
}

TEST(ScriptGrammar, EndrepeatReducesBeforeTheNextTokenIsRead) {
    // The loop's end rewinds the text, so its action must run while the scanner stands just
    // after ENDREPEAT.
    for (const char *script : {"VARIABLES u REPEAT i = 1 TO 2 v ENDREPEAT w END <eof>",
                               "PLOTS REPEAT i = 1 TO 3 CONTOUR ( u ) ENDREPEAT END <eof>",
                               "BOUNDARIES REGION 1 START ( 0 , 0 ) REPEAT i = 1 TO 2 "
                               "LINE TO ( i , 0 ) ENDREPEAT LINE TO CLOSE END <eof>"}) {
        std::vector<uint16_t> stream = tokens(script);
        size_t end_at = 0;
        while (stream[end_at] != kw_endrepeat)
            ++end_at;
        parse_result p = parse_script(script);
        EXPECT_TRUE(p.accepted()) << script;
        bool found = false;
        for (const auto &a : p.actions) {
            if (a.code != act_rdexpr_endrepeat) continue;
            found = true;
            EXPECT_EQ(a.tokens_read, end_at + 1) << script;
        }
        EXPECT_TRUE(found) << script;
    }
}

// The grammar's conflicts are resolved by shifting; these show what that means for scripts.
TEST(ScriptGrammar, ConflictsResolveTheWayScriptsAreWritten) {
    // ELSE binds to the nearest IF: the inner IF gets the ELSE, the outer stays without.
    parse_result nested =
        parse_script("DEFINITIONS k = IF a > 0 THEN IF b > 0 THEN 1 ELSE 2 END <eof>");
    ASSERT_TRUE(nested.accepted());
    std::vector<int> ifs;
    for (const auto &a : nested.actions)
        if (a.code == act_rdexpr_ifthenex || a.code == act_rdexpr_ifthenelse) ifs.push_back(a.code);
    EXPECT_EQ(ifs, (std::vector<int>{act_rdexpr_ifthenelse, act_rdexpr_ifthenex}));

    // A minus after a critical time continues it: one time, 1 - 2.
    parse_result critical = parse_script("TIME 0 TO 1 CRITICAL 1 - 2 END <eof>");
    ASSERT_TRUE(critical.accepted());
    int times = 0, minus = 0;
    for (const auto &a : critical.actions) {
        times += a.code == act_rdomain_criticaltimes;
        minus += a.code == act_rdexpr_minus;
    }
    EXPECT_EQ(times, 1);
    EXPECT_EQ(minus, 1);

    // PERIODIC after a path starts a periodic segment of the path.
    parse_result periodic =
        parse_script("BOUNDARIES REGION 1 START ( 0 , 0 ) LINE TO ( 1 , 0 ) "
                     "PERIODIC ( x - 1 , y ) LINE TO ( 1 , 1 ) TO CLOSE END <eof>");
    EXPECT_TRUE(periodic.accepted());
    EXPECT_TRUE(periodic.ran(act_rdomain_periodic2));

    // A separator after a centre of two values continues the centre as its third value, so
    // a rotation follows such a centre without one.
    parse_result arc = parse_script("BOUNDARIES REGION 1 START ( 1 , 0 ) "
                                    "ARC ( CENTER = 0 , 0 ROTATE = 90 ) TO CLOSE END <eof>");
    EXPECT_TRUE(arc.accepted());
    EXPECT_TRUE(arc.ran(act_rdomain_barepoint2));
    EXPECT_TRUE(arc.ran(act_rdomain_arcctilt1));
    parse_result separated = parse_script("BOUNDARIES REGION 1 START ( 1 , 0 ) "
                                          "ARC ( CENTER = 0 , 0 , ROTATE = 90 ) END <eof>");
    EXPECT_TRUE(separated.reported);
    EXPECT_EQ(separated.error_symbol, kw_rotate);
}

TEST(ScriptGrammar, AMisplacedTokenIsASyntaxError) {
    struct {
        const char *script;
        int symbol;  // the token the error names
        int allowed; // one terminal the state would have taken
    } cases[] = {
        {"TITLE 'a' END VARIABLES u END <eof>", kw_variables, sym_dot},
        {"VARIABLES NEUMANN END <eof>", kw_neumann, sym_identifier},
        {"VARIABLES u DEFINITIONS k = [ 1 ] END <eof>", sym_lbracket, sym_lparen},
        {"VARIABLES sin END <eof>", sym_func_ident, sym_identifier},
        {"EQUATIONS u = 1 ) END <eof>", sym_rparen, sym_minus},
        {"BOUNDARIES REGION 1 START ( 0 , 0 ) LINE ( 1 , 0 ) END <eof>", sym_lparen, kw_to},
        {"COORDINATES cartesian2 TIME 0 TO 1 END <eof>", sym_integer, sym_lparen},
        {"TITLE 'a' # END <eof>", sym_sharp, sym_plus},
        {"<character> END <eof>", sym_character, kw_title},
        {"END <eof>", kw_end, kw_title},
    };
    for (const auto &c : cases) {
        parse_result p = parse_script(c.script);
        EXPECT_TRUE(p.reported) << c.script;
        EXPECT_EQ(p.error_flag, 1) << c.script;
        EXPECT_EQ(p.error_symbol, c.symbol) << c.script;
        std::string allowed;
        for (int e : p.expected)
            allowed += std::string(" ") + pde_tables.symbol_names[e];
        EXPECT_NE(std::find(p.expected.begin(), p.expected.end(), c.allowed), p.expected.end())
            << c.script << "\nallowed:" << allowed;
    }
}

// Random and mutated token streams end in acceptance or a syntax error, never by running
// outside the tables.
TEST(ScriptGrammar, AnyTokenStreamEndsCleanly) {
    std::mt19937 random(12345);
    std::vector<uint16_t> base = tokens(heat_flow);
    int accepted = 0, refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint16_t> stream = base;
        if (round % 3 == 0) {
            stream.assign(random() % 40, 0);
            for (uint16_t &s : stream)
                s = static_cast<uint16_t>(random() % (pde_last_terminal + 1));
        } else {
            for (int k = 1 + random() % 4; k > 0; --k) {
                size_t at = random() % stream.size();
                uint16_t symbol = static_cast<uint16_t>(random() % (pde_last_terminal + 1));
                switch (random() % 3) {
                case 0:
                    stream[at] = symbol;
                    break;
                case 1:
                    stream.insert(stream.begin() + at, symbol);
                    break;
                default:
                    if (stream.size() > 1) stream.erase(stream.begin() + at);
                }
            }
        }
        parse_result p;
        ASSERT_NO_THROW(p = run_tokens(pde_tables, stream)) << round;
        (p.accepted() ? accepted : refused)++;
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);
}

std::vector<uint16_t> table_tokens(const std::string &text) {
    std::vector<uint16_t> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == "+")
            out.push_back(tsym_plus);
        else if (word == "-")
            out.push_back(tsym_minus);
        else if (word == "DATA")
            out.push_back(tsym_data);
        else if (word == "<eof>")
            out.push_back(tsym_eof);
        else if (word[0] == '\'')
            out.push_back(tsym_string);
        else if (std::isdigit(static_cast<unsigned char>(word[0])) || word[0] == '.')
            out.push_back(word.find_first_of(".eE") == std::string::npos ? tsym_integer
                                                                         : tsym_float);
        else
            out.push_back(tsym_identifier);
    }
    return out;
}

TEST(TableGrammar, ReadsCoordinateAndDataBlocks) {
    EXPECT_STREQ(table_tables.name, "table");
    EXPECT_EQ(table_tables.production_count, 14);
    struct {
        const char *text;
        std::vector<int> actions;
    } cases[] = {
        {"x 3 0 1 2 DATA 5 6 7 <eof>",
         {tact_coord, tact_integer, tact_coordreal, tact_integer, tact_coordreal, tact_integer,
          tact_coordreal, tact_data, tact_integer, tact_datareal, tact_integer, tact_datareal,
          tact_integer, tact_datareal}},
        {"'x' 2 0 .5 y 2 1.5 2.5 DATA - - 1.5 + 2.5 DATA <eof>",
         {tact_coord, tact_integer, tact_coordreal, tact_coordreal, tact_coord, tact_coordreal,
          tact_coordreal, tact_data, tact_negate, tact_negate, tact_datareal, tact_datareal,
          tact_data}},
    };
    for (const auto &c : cases) {
        parse_result p = run_tokens(table_tables, table_tokens(c.text));
        EXPECT_TRUE(p.accepted()) << c.text;
        std::vector<int> codes;
        for (const auto &a : p.actions)
            codes.push_back(a.code);
        EXPECT_EQ(codes, c.actions) << c.text;
    }
    for (const char *bad :
         {"DATA 1 2 <eof>", "x 3 0 1 2 <eof>", "x DATA 1 <eof>", "x 2 0 1 DATA 1 2 y 2 <eof>"}) {
        parse_result p = run_tokens(table_tables, table_tokens(bad));
        EXPECT_TRUE(p.reported) << bad;
    }
}

} // namespace
