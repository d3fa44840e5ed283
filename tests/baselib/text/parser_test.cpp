#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "baselib/text/parser.h"
#include "calc_tables.h"

namespace {

// Terminals of tests/baselib/calc.grammar.
enum : int {
    t_empty = 0,
    t_eof = 1,
    t_integer = 2,
    t_plus = 3,
    t_minus = 4,
    t_times = 5,
    t_divide = 6,
    t_open = 7,
    t_close = 8,
    t_semicolon = 9,
    t_if = 10,
    t_then = 11,
    t_else = 12,
    t_bang = 13,
};

struct action_call {
    int code, first, length_less_one, reads, held;
};

struct error_call {
    int state, symbol;
    const uint16_t *entries;
    int n, last_terminal;
    std::vector<int> expected; // the entries that are terminals
};

// The calculator on the driver: a scanner over a text, a value stack of doubles, the
// grammar's actions, and a record of every call the driver makes.
class calc_parser : public parser {
public:
    enum on_error { report, raise, recover };

    explicit calc_parser(std::string text, int increment = 100)
        : text_(std::move(text)), increment_(increment) {}

    void restart(std::string text) {
        text_ = std::move(text);
        at_ = 0;
        results.clear();
    }

    on_error error_mode = report;
    std::vector<double> results;
    std::vector<double> values;
    std::vector<action_call> actions;
    std::vector<std::pair<int, int>> copies;
    std::vector<int> grows;
    std::vector<error_call> errors;
    int deletes = 0;
    int loads = 0;
    int reads = 0;

    uint16_t readsymbol(int32_t index) override {
        // A driver that reads past the end forever is caught here instead of hanging.
        if (++reads > 10000) throw std::runtime_error("read past the end of the input");
        while (at_ < text_.size() && text_[at_] == ' ')
            ++at_;
        if (at_ >= text_.size()) return t_eof;
        char c = text_[at_++];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            double v = c - '0';
            while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])))
                v = v * 10 + (text_[at_++] - '0');
            values[index] = v;
            return t_integer;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            std::string word(1, c);
            while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_])))
                word += text_[at_++];
            if (word == "if") return t_if;
            if (word == "then") return t_then;
            if (word == "else") return t_else;
            return t_empty;
        }
        switch (c) {
        case '+':
            return t_plus;
        case '-':
            return t_minus;
        case '*':
            return t_times;
        case '/':
            return t_divide;
        case '(':
            return t_open;
        case ')':
            return t_close;
        case ';':
            return t_semicolon;
        case '!':
            return t_bang;
        default:
            return t_empty;
        }
    }

    void rpterror(int32_t state, int32_t symbol, const uint16_t *entries, int32_t n,
                  int32_t last) override {
        error_call e{state, symbol, entries, n, last, {}};
        for (int i = 0; i < n; ++i)
            if (entries[i] <= last) e.expected.push_back(entries[i]);
        errors.push_back(e);
        if (error_mode == raise) throw std::runtime_error("syntax error");
        if (error_mode == recover) parserror();
    }

    int32_t stack_increment() override { return increment_; }
    void grow_stack(int32_t capacity) override {
        grows.push_back(capacity);
        values.resize(capacity + 1);
    }
    void delete_stack() override {
        ++deletes;
        values.clear();
    }
    void copy_stack(int32_t to, int32_t from) override {
        copies.emplace_back(to, from);
        values[to] = values[from];
    }

    void do_action(int32_t code, int32_t first, int32_t n) override {
        actions.push_back({code, first, n, reads, held});
        double *v = values.data() + first;
        switch (code) {
        case 2:
            results.push_back(v[0]);
            break;
        case 3:
            results.push_back(v[2]);
            break;
        case 4:
            v[0] = v[1] != 0 ? v[3] : 0;
            break;
        case 5:
            v[0] = v[1] != 0 ? v[3] : v[5];
            break;
        case 6:
            v[0] = v[0] + v[2];
            break;
        case 7:
            v[0] = v[0] - v[2];
            break;
        case 8:
            v[0] = v[0] * v[2];
            break;
        case 9:
            v[0] = v[0] / v[2];
            break;
        case 11:
            v[0] = -v[1];
            break;
        case 12:
            v[0] = v[1];
            break;
        default:
            break; // the value of the first symbol passes up
        }
    }

    void load_tables() override {
        ++loads;
        use_tables(calc_tables);
        if (no_end_symbol) end_symbol = -1;
    }
    bool no_end_symbol = false; // tables loaded without naming their end symbol

private:
    std::string text_;
    size_t at_ = 0;
    int increment_;
};

void expect_released(const calc_parser &p) {
    EXPECT_EQ(p.symbol_stack, nullptr);
    EXPECT_EQ(p.state_stack, nullptr);
    EXPECT_EQ(p.capacity, 0);
    EXPECT_EQ(p.deletes, 1);
}

TEST(Parser, ConstructedEmpty) {
    calc_parser p("");
    EXPECT_STREQ(p.name, "empty");
    EXPECT_EQ(p.states, nullptr);
    EXPECT_EQ(p.symbol_stack, nullptr);
    EXPECT_EQ(p.capacity, 0);
    EXPECT_EQ(p.set_debug(1), 0);
    EXPECT_EQ(p.set_debug(0), 1);
}

TEST(Parser, ComputesWhatTheGrammarSays) {
    struct {
        const char *text;
        std::vector<double> results;
    } cases[] = {
        {"1+2*3", {7}},
        {"8-3-2", {3}},
        {"2*(3+4)", {14}},
        {"-3*-2", {6}},
        {"7/2/7", {0.5}},
        {"((((42))))", {42}},
        {"1;2;3", {1, 2, 3}},
        {"if 0 then 5 else 7", {7}},
        {"if 2 then 5", {5}},
        {"if 0 then 5", {0}},
        // An ELSE binds to the nearest IF: the inner conditional gives 7.
        {"if 1 then if 0 then 5 else 7", {7}},
        {"if 0 then if 1 then 5 else 7", {0}},
    };
    for (const auto &c : cases) {
        calc_parser p(c.text);
        p.parse();
        EXPECT_EQ(p.results, c.results) << c.text;
        EXPECT_EQ(p.error_flag, 0) << c.text;
        EXPECT_TRUE(p.errors.empty()) << c.text;
        expect_released(p);
        EXPECT_STREQ(p.name, "calc");
    }
}

// Random expression trees, printed with as few parentheses as precedence and left
// associativity allow (and a few more at random), parse back to the value of the tree.
struct expr_node {
    char op = 0; // 0 for a number, 'n' for negation, else + - *
    double value = 0;
    std::unique_ptr<expr_node> left, right;
};

std::unique_ptr<expr_node> random_tree(std::mt19937 &rng, int depth) {
    auto node = std::make_unique<expr_node>();
    int pick = depth == 0 ? 0 : static_cast<int>(rng() % 5);
    if (pick == 0) {
        node->value = static_cast<double>(rng() % 10);
        return node;
    }
    node->op = "n+-*"[pick - 1];
    node->left = random_tree(rng, depth - 1);
    if (node->op != 'n') node->right = random_tree(rng, depth - 1);
    return node;
}

double evaluate(const expr_node &n) {
    switch (n.op) {
    case 0:
        return n.value;
    case 'n':
        return -evaluate(*n.left);
    case '+':
        return evaluate(*n.left) + evaluate(*n.right);
    case '-':
        return evaluate(*n.left) - evaluate(*n.right);
    default:
        return evaluate(*n.left) * evaluate(*n.right);
    }
}

int precedence(const expr_node &n) {
    switch (n.op) {
    case 0:
        return 4;
    case 'n':
        return 3;
    case '*':
        return 2;
    default:
        return 1;
    }
}

std::string print(const expr_node &n, int context, std::mt19937 &rng) {
    std::string text;
    if (n.op == 0)
        text = std::to_string(static_cast<int>(n.value));
    else if (n.op == 'n')
        text = "-" + print(*n.left, 3, rng);
    else
        text = print(*n.left, precedence(n), rng) + " " + n.op + " " +
               print(*n.right, precedence(n) + 1, rng);
    if (precedence(n) < context || rng() % 10 == 0) text = "(" + text + ")";
    return text;
}

TEST(Parser, RandomExpressionsParseToTheirValue) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 400; ++i) {
        auto tree = random_tree(rng, 4);
        std::string text = print(*tree, 0, rng);
        calc_parser p(text);
        p.parse();
        ASSERT_EQ(p.error_flag, 0) << text;
        ASSERT_EQ(p.results.size(), 1u) << text;
        EXPECT_EQ(p.results[0], evaluate(*tree)) << text;
    }
}

TEST(Parser, AReductionThatCanOnlyHappenRunsBeforeTheNextTokenIsRead) {
    calc_parser p("5 + 6");
    p.parse();
    ASSERT_EQ(p.results, std::vector<double>{11});
    // factor ::= <integer> runs as soon as each integer is read; the sum needs the token
    // after its last operand (the end of input) to know that nothing binds tighter.
    std::vector<int> integer_reads, sum_reads;
    for (const action_call &a : p.actions) {
        if (a.code == 10) integer_reads.push_back(a.reads);
        if (a.code == 6) sum_reads.push_back(a.reads);
    }
    EXPECT_EQ(integer_reads, (std::vector<int>{1, 3}));
    EXPECT_EQ(sum_reads, std::vector<int>{4});
}

TEST(Parser, ReductionsTakeTheirRightHandSideFromTheStack) {
    calc_parser p("1+2;4");
    p.parse();
    ASSERT_EQ(p.results, (std::vector<double>{3, 4}));
    // A shift-reduce of length 1 replaces the symbol at top: the first integer's factor
    // stays at index 1 with no lookahead held.
    const action_call &first = p.actions.front();
    EXPECT_EQ(first.code, 10);
    EXPECT_EQ(first.first, 1);
    EXPECT_EQ(first.length_less_one, 0);
    EXPECT_EQ(first.held, 0);
    // The sum is a default reduction of length 3 with ';' (index 4) held aside: its value
    // lands at 1 and the held symbol with its value is moved down to 2.
    bool found_sum = false;
    for (const action_call &a : p.actions) {
        if (a.code != 6) continue;
        found_sum = true;
        EXPECT_EQ(a.first, 1);
        EXPECT_EQ(a.length_less_one, 2);
        EXPECT_EQ(a.held, 4);
    }
    EXPECT_TRUE(found_sum);
    ASSERT_FALSE(p.copies.empty());
    EXPECT_EQ(p.copies.front(), std::make_pair(2, 4));

    // Default reductions of length 1 leave the held end of input right above the new top:
    // nothing is copied.
    calc_parser single("7");
    single.parse();
    EXPECT_EQ(single.results, std::vector<double>{7});
    EXPECT_TRUE(single.copies.empty());
}

TEST(Parser, StacksGrowByTheIncrement) {
    struct {
        const char *text;
        int increment;
        std::vector<int> grows;
    } cases[] = {
        // "1" needs two entries: the statement list and the end of input.
        {"1", 2, {2}},
        {"1;2", 2, {2, 4}},
        {"((((1))))", 3, {3, 6}},
        {"((((1))))", 100, {100}},
    };
    for (const auto &c : cases) {
        calc_parser p(c.text, c.increment);
        p.parse();
        EXPECT_EQ(p.grows, c.grows) << c.text;
        EXPECT_EQ(p.error_flag, 0) << c.text;
        expect_released(p);
    }
}

TEST(Parser, TablesAreLoadedOnceAndReused) {
    calc_parser p("1+1");
    p.parse();
    p.restart("2*3");
    p.parse();
    EXPECT_EQ(p.loads, 1);
    EXPECT_EQ(p.results, std::vector<double>{6});
    EXPECT_EQ(p.deletes, 2);
    EXPECT_STREQ(p.symbol_names[t_times], "<times>");
    EXPECT_STREQ(p.symbol_names[p.last_symbol], "<factor>");
}

std::vector<int> sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Parser, SyntaxErrorsReachTheReportWithTheExpectedTerminals) {
    const std::vector<int> operand = {t_integer, t_minus, t_open};
    struct {
        const char *text;
        int symbol;
        std::vector<int> expected;
    } cases[] = {
        {"1 + * 2", t_times, operand},
        {"1 +", t_eof, operand},
        {"(1", t_eof, {t_plus, t_minus, t_close}},
        {"", t_eof, {t_integer, t_minus, t_open, t_if}},
        {"? 1", t_empty, {t_integer, t_minus, t_open, t_if}},
        {"if 1 then 2 else", t_eof, {t_integer, t_minus, t_open, t_if}},
    };
    for (const auto &c : cases) {
        calc_parser p(c.text);
        p.parse();
        ASSERT_EQ(p.errors.size(), 1u) << c.text;
        const error_call &e = p.errors[0];
        EXPECT_EQ(e.symbol, c.symbol) << c.text;
        EXPECT_EQ(sorted(e.expected), c.expected) << c.text;
        EXPECT_EQ(e.last_terminal, t_bang);
        // The list is the state's own entries, nonterminals included.
        EXPECT_EQ(e.entries, calc_tables.entry_symbols + calc_tables.states[e.state - 1][4]);
        EXPECT_EQ(e.n, calc_tables.states[e.state - 1][0]);
        EXPECT_EQ(p.error_flag, 1) << c.text;
        expect_released(p);
    }
}

TEST(Parser, AReportThatThrowsLeavesTheStacksToTheNextParse) {
    calc_parser p("1 + * 2");
    p.error_mode = calc_parser::raise;
    EXPECT_THROW(p.parse(), std::runtime_error);
    EXPECT_NE(p.symbol_stack, nullptr);
    EXPECT_EQ(p.deletes, 0);
    p.restart("2 * 21");
    p.parse();
    EXPECT_EQ(p.results, std::vector<double>{42});
    EXPECT_EQ(p.symbol_stack, nullptr);
}

TEST(Parser, RecoveryResumesAtTheFirstSymbolThatAStateAccepts) {
    calc_parser p("1 ! ! ; 2");
    p.error_mode = calc_parser::recover;
    p.parse();
    ASSERT_EQ(p.errors.size(), 1u);
    EXPECT_EQ(p.errors[0].symbol, t_bang);
    // Both marks were passed over and the ";" taken: nothing after it was read.
    EXPECT_EQ(p.reads, 4);
    EXPECT_EQ(p.current_symbol, t_semicolon);
    EXPECT_EQ(p.error_flag, 1);
    expect_released(p);
}

TEST(Parser, RecoveryStopsAtTheEndOfInput) {
    // No state on the stack accepts the end of input here: recovery used to read it forever.
    for (const char *text : {"", "!", "! ! !", "( ! !"}) {
        calc_parser p(text);
        p.error_mode = calc_parser::recover;
        p.parse();
        EXPECT_EQ(p.errors.size(), 1u) << text;
        EXPECT_EQ(p.current_symbol, t_eof) << text;
        EXPECT_LT(p.reads, 10) << text;
        EXPECT_EQ(p.error_flag, 1) << text;
        expect_released(p);
    }
    // Tables that name no end symbol (-1): the end of input shows only as the scanner
    // returning its last symbol again, which ends the recovery as well.
    for (const char *text : {"", "!", "! ! !", "( ! !"}) {
        calc_parser p(text);
        p.no_end_symbol = true;
        p.error_mode = calc_parser::recover;
        p.parse();
        EXPECT_EQ(p.errors.size(), 1u) << text;
        EXPECT_LT(p.reads, 10) << text;
        EXPECT_EQ(p.error_flag, 1) << text;
        expect_released(p);
    }
    // Within the input the recovery goes as with an end symbol.
    calc_parser with_end("1 ! ) ; 2"), without_end("1 ! ) ; 2");
    without_end.no_end_symbol = true;
    for (calc_parser *p : {&with_end, &without_end}) {
        p->error_mode = calc_parser::recover;
        p->parse();
    }
    EXPECT_EQ(without_end.current_symbol, with_end.current_symbol);
    EXPECT_EQ(without_end.reads, with_end.reads);
}

} // namespace
