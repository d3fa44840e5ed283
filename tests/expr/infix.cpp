/*
 * Turns short infix text into expression trees and prints trees back as text. parse runs a
 * recursive-descent reader that works from comparisons down to single operands, and show walks a
 * tree recursively, handing childless nodes to leaf_text. Both directions share their conventions:
 * direction codes 1 to 4 stand for x, y, z, t in a node's slots, and the condition of an if sits
 * in child 3. Listed names resolve through one file-wide list, so set_infix_params has to run
 * before a parse that uses them.
 */
#include "infix.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "baselib/text/bstring.h"
#include "expr/trees/tree.h"

namespace {

std::vector<std::string> upper_params;

// Counts from 1 so that 0 can mean "not listed", which callers test as false. With F and G listed,
// "G" gives 2.
int upper_index(const std::string &name) {
    for (size_t i = 0; i < upper_params.size(); ++i)
        if (upper_params[i] == name) return int(i) + 1;
    return 0;
}

// Names outlive every tree made from them, as the symbol table's names do.
bstring *name_of(const std::string &text) {
    // Static storage keeps the returned addresses fixed for the whole run. Slots fill from the
    // front and are never emptied, so the first empty key ends the search and marks the place for
    // a new name; the 65th distinct name throws.
    static bstring names[64];
    static std::string keys[64];
    for (int i = 0; i < 64; ++i) {
        if (keys[i] == text) return &names[i];
        if (keys[i].empty()) {
            keys[i] = text;
            names[i].assign(text.c_str());
            return &names[i];
        }
    }
    throw std::runtime_error("too many names");
}

// Pairs the spelling in the text with its operator. call() looks here last, after listed names and
// derivatives, and needs an exact match.
struct function_name {
    const char *name;
    treeops op;
};
const function_name functions[] = {
    {"sin", treeops::sinop},          {"cos", treeops::cosop},
    {"tan", treeops::tanop},          {"exp", treeops::expop},
    {"ln", treeops::logop},           {"log10", treeops::log10op},
    {"sqrt", treeops::sqrt},          {"abs", treeops::abs},
    {"sqr", treeops::square},         {"neg", treeops::negateop},
    {"atan2", treeops::atan2op},      {"min", treeops::minop},
    {"max", treeops::maxop},          {"sign", treeops::signop},
    {"erf", treeops::erfop},          {"erfc", treeops::erfcop},
    {"recip", treeops::recipop},      {"acos", treeops::acosop},
    {"asin", treeops::asinop},        {"atan", treeops::atanop},
    {"sinh", treeops::sinhop},        {"cosh", treeops::coshop},
    {"tanh", treeops::tanhop},        {"if", treeops::ifthen},
    {"vector", treeops::vector},      {"dot", treeops::vdot},
    {"cross", treeops::vcross},       {"mod", treeops::modop},
    {"ustep", treeops::ustepf},       {"random", treeops::randomf},
    {"not", treeops::lognot},         {"integral", treeops::integral},
    {"xcomp", treeops::vxcomp},       {"ycomp", treeops::vycomp},
    {"complex", treeops::complexval}, {"real", treeops::realpart},
    {"imag", treeops::imagpart},      {"gamma", treeops::gamma},
    {"length", treeops::vlength},     {"div", treeops::vdiv},
    {"grad", treeops::grad},          {"curl", treeops::vcurl},
    {"del2", treeops::del2},          {"tensor", treeops::tensor},
    {"zcomp", treeops::vzcomp},       {"conj", treeops::conjg},
    {"cexp", treeops::cexpf},         {"carg", treeops::cargf},
    {"cabs", treeops::cabsf},         {"eval", treeops::evalop},
    {"csqrt", treeops::csqrtf},       {"clog", treeops::clogf},
    {"upulse", treeops::upulsef},     {"uramp", treeops::urampf},
    {"or", treeops::logor},           {"and", treeops::logand},
    {"swage", treeops::swageif},      {"sum", treeops::sumop},
};

// Parses a borrowed string that has to stay alive while whole() runs. Each level reads its
// operands through the next tighter one, so the chain of calls is the precedence: comparison, sum,
// product, power, unary, primary.
class reader {
public:
    explicit reader(const char *text) : p_(text) {}

    tree *whole() {
        tree *t = comparison();
        skip();
        if (*p_) fail("trailing text");
        return t;
    }

private:
    const char *p_;

    [[noreturn]] void fail(const char *what) {
        throw std::runtime_error(std::string(what) + " at '" + p_ + "'");
    }
    void skip() {
        while (*p_ == ' ')
            ++p_;
    }
    // Moves past the token only on a match, though leading spaces are skipped either way. It
    // compares characters, not words, so the beginning of a longer token matches too.
    bool accept(const char *token) {
        skip();
        size_t n = strlen(token);
        if (strncmp(p_, token, n) != 0) return false;
        p_ += n;
        return true;
    }

    tree *comparison() {
        tree *l = sum();
        // The two-character tokens come first because accept() matches prefixes: with "<" tried
        // before "<=", the text "a<=b" would lose its "<" and sum() would fail on "=b".
        static const struct {
            const char *token;
            treeops op;
        } ops[] = {{"<=", treeops::leqop}, {">=", treeops::geqop}, {"<>", treeops::neqop},
                   {"<", treeops::ltnop},  {">", treeops::gtrop},  {"=", treeops::equop}};
        // One comparison per level: in "a<b<c" the second "<" is left over and whole() rejects it,
        // while "(a<b)=c" is accepted.
        for (const auto &o : ops)
            if (accept(o.token)) return compose(o.op, tree_ptr(l), tree_ptr(sum())).release();
        return l;
    }
    tree *sum() {
        tree *t = product();
        // Folds to the left, with the tree so far as the left operand: "a-b-c" becomes ((a-b)-c).
        // product() does the same.
        for (;;) {
            if (accept("+"))
                t = compose(treeops::addop, tree_ptr(t), tree_ptr(product())).release();
            else if (accept("-"))
                t = compose(treeops::subop, tree_ptr(t), tree_ptr(product())).release();
            else
                return t;
        }
    }
    tree *product() {
        tree *t = power();
        for (;;) {
            if (accept("*"))
                t = compose(treeops::mulop, tree_ptr(t), tree_ptr(power())).release();
            else if (accept("/"))
                t = compose(treeops::divop, tree_ptr(t), tree_ptr(power())).release();
            else
                return t;
        }
    }
    tree *power() {
        // A leading minus belongs to the base, so "-a^b" is the power of a negation. The exponent
        // recurses into power(), which groups to the right: "a^b^c" is (a^(b^c)).
        tree *base = unary();
        if (accept("^"))
            return compose(treeops::powerop, tree_ptr(base), tree_ptr(power())).release();
        return base;
    }
    tree *unary() {
        if (accept("-")) return compose(treeops::negateop, tree_ptr(unary())).release();
        return primary();
    }
    tree *primary() {
        skip();
        if (accept("(")) {
            tree *t = comparison();
            if (!accept(")")) fail("missing )");
            return t;
        }
        if (*p_ == '#') {
            ++p_;
            std::string function;
            while (isupper(static_cast<unsigned char>(*p_)))
                function += *p_++;
            int position = *p_++ - '0';
            int id = upper_index(function);
            if (!id || position < 1 || position > 9) fail("bad argument reference");
            // Function index and argument position share one number, the position in the low four
            // bits. With F listed first, "#F2" gives 1*16+2 = 18, which leaf_text splits again
            // into 18>>4 = 1 and 18&15 = 2.
            return new tree(treeops::fargop, int16_t(id * 16 + position));
        }
        if (isdigit(static_cast<unsigned char>(*p_)) || *p_ == '.') {
            // strtod decides where the number ends, exponent included, so "1e3" is one operand. A
            // written 0 becomes a value leaf as well; only "zero" makes a realzero.
            char *end = nullptr;
            double v = strtod(p_, &end);
            p_ = end;
            return new tree(v);
        }
        std::string word;
        while (isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_')
            word += *p_++;
        if (word.empty()) fail("expected an operand");
        skip();
        // The next character after any spaces decides: "x(" is looked up as a function, not as the
        // coordinate.
        if (*p_ == '(') return call(word);
        return leaf(word);
    }
    tree *user_call(const std::string &word, int id) {
        accept("(");
        tree *node = new tree(treeops::function, int16_t(id), *name_of(word));
        // link is the address where the next piece of the chain belongs: first the function node's
        // child 1, then child 2 of each argchain. "F(x,y)" yields argchain(x, argchain(y,
        // realzero)) under the node, and "F()" just the closing realzero.
        tree **link = &node->child(1);
        if (!accept(")")) {
            do {
                *link = compose(treeops::argchain, tree_ptr(comparison()), nullptr).release();
                link = &(*link)->child(2);
            } while (accept(","));
            if (!accept(")")) fail("missing )");
        }
        *link = new tree(treeops::realzero, int16_t(0));
        return node;
    }
    // dx(e), dxy(e), dt(e): a derivative node with the directions in its slots.
    static bool is_derivative(const std::string &word) {
        if (word.size() < 2 || word.size() > 4 || word[0] != 'd') return false;
        return word.find_first_not_of("xyzt", 1) == std::string::npos;
    }
    tree *call(const std::string &word) {
        // Listed names win over derivatives and built-in functions of the same spelling.
        if (int id = upper_index(word)) return user_call(word, id);
        if (is_derivative(word)) {
            accept("(");
            tree *node = compose(treeops::deriv, tree_ptr(comparison())).release();
            if (!accept(")")) fail("missing )");
            // Directions are stored in the order written: "dxt" puts 1 in slot 1 and 4 in slot 2,
            // from which show rebuilds the name.
            for (size_t i = 1; i < word.size(); ++i)
                node->slot(int(i)) = static_cast<uint8_t>(std::string("xyzt").find(word[i]) + 1);
            return node;
        }
        accept("(");
        tree *args[3] = {nullptr, nullptr, nullptr};
        int n = 0;
        if (!accept(")")) {
            do {
                if (n == 3) fail("too many arguments");
                args[n++] = comparison();
            } while (accept(","));
            if (!accept(")")) fail("missing )");
        }
        for (const function_name &f : functions) {
            if (word != f.name) continue;
            tree *node = new tree(f.op, int16_t(0));
            // Returns before the general copy below, which would place the condition first.
            if (f.op == treeops::ifthen) {
                // if(cond, then, else): the condition is child 3
                node->child(3) = args[0];
                node->child(1) = args[1];
                node->child(2) = args[2];
                return node;
            }
            for (int i = 0; i < 3; ++i)
                node->children[i] = args[i];
            // vector alone takes its arity from the number of arguments written; show relies on
            // arity to know how many children to print.
            if (f.op == treeops::vector) node->arity = static_cast<uint8_t>(n);
            return node;
        }
        fail("unknown function");
    }
    tree *leaf(const std::string &word) {
        std::string base = word, suffix;
        size_t bar = word.find('_');
        if (bar != std::string::npos) {
            base = word.substr(0, bar);
            suffix = word.substr(bar + 1);
        }
        // Order matters here: the built-in one-letter names are tested before the listed ones, so
        // listing "a" or "u" does not change what the reader makes of them.
        tree *node = nullptr;
        if (base == "x" || base == "y" || base == "z" || base == "t")
            node = new tree(int(std::string("xyzt").find(base[0]) + 1));
        else if (base == "zero")
            node = new tree(treeops::realzero, int16_t(0));
        else if (base == "nullvec")
            node = new tree(treeops::nullvector, int16_t(0));
        else if (base == "czero")
            node = new tree(treeops::complex0, int16_t(0));
        else if (base == "lambda")
            node = new tree(treeops::lambda, int16_t(0));
        else if (base.size() == 1 && strchr("abcpq", base[0]))
            node = new tree(treeops::param, int16_t(strchr("abcpq", base[0]) - "abcpq" + 1),
                            *name_of(base));
        else if (base.size() == 1 && strchr("uvw", base[0]))
            node = new tree(treeops::varble, int16_t(strchr("uvw", base[0]) - "uvw" + 1),
                            *name_of(base));
        else if (int id = upper_index(base))
            node = new tree(treeops::param, int16_t(id), *name_of(base));
        else if (base == "beta")
            node = new tree(treeops::febasis, int16_t(1));
        else
            fail("unknown name");
        for (size_t i = 0; i < suffix.size() && i < 3; ++i)
            node->slot(int(i) + 1) = static_cast<uint8_t>(std::string("xyzt").find(suffix[i]) + 1);
        return node;
    }
};

std::string number_text(double v) {
    char text[40];
    // Seventeen significant digits tell any two different doubles apart, so unequal values do not
    // print alike. The cost is that 0.2 prints as 0.20000000000000001, while 0.5, exact in binary,
    // stays short.
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

std::string leaf_text(const tree *node) {
    std::string text;
    switch (node->code()) {
    case treeops::realzero:
        return "0";
    case treeops::nullvector:
        return "nullvec";
    case treeops::complex0:
        return "czero";
    case treeops::realval:
        return number_text(node->value);
    case treeops::lambda:
        return "lambda";
    case treeops::subref:
        return "ref";
    case treeops::fargop:
        return "#" + std::to_string(node->index >> 4) + "." + std::to_string(node->index & 15);
    case treeops::xcoord:
    case treeops::ycoord:
    case treeops::zcoord:
    case treeops::tcoord:
        // Relies on the four coordinate opcodes being consecutive, in the order x, y, z, t.
        text = std::string(1, "xyzt"[node->op - opcode(treeops::xcoord)]);
        break;
    case treeops::febasis:
        text = "beta";
        break;
    case treeops::vardot:
        text = std::string("dt(") + (node->name ? node->name->text : "?") + ")";
        break;
    default:
        if (node->name && node->name->text)
            text = node->name->text;
        else
            text = treeop_name(node->op);
        break;
    }
    // The first zero slot ends the suffix: slots 1, 4, 0 print as "_xt". The remainder keeps the
    // index inside the five-character string whatever a slot holds.
    if (node->slot(1)) {
        text += "_";
        for (int i = 1; i <= 3 && node->slot(i); ++i)
            text += "?xyzt"[node->slot(i) % 5];
    }
    return text;
}

const char *infix_symbol(treeops op) {
    switch (op) {
    case treeops::addop:
        return "+";
    case treeops::subop:
        return "-";
    case treeops::mulop:
        return "*";
    case treeops::divop:
        return "/";
    case treeops::powerop:
        return "^";
    case treeops::ltnop:
        return "<";
    case treeops::gtrop:
        return ">";
    case treeops::leqop:
        return "<=";
    case treeops::geqop:
        return ">=";
    case treeops::equop:
        return "=";
    case treeops::neqop:
        return "<>";
    default:
        return nullptr;
    }
}

} // namespace

// Replaces the whole list and copies the texts, so the caller's pointers may die afterwards. Trees
// parsed earlier keep the indices they were given.
void set_infix_params(std::initializer_list<const char *> names) {
    upper_params.assign(names.begin(), names.end());
}

void set_infix_params(const std::vector<const char *> &names) {
    upper_params.assign(names.begin(), names.end());
}

tree *parse(const char *text) {
    return reader(text).whole();
}

// The special forms have to be tested before the general name(child,...) form at the end. A
// missing child prints as "null" and does not stop the walk.
std::string show(const tree *node) {
    if (!node) return "null";
    if (node->arity == 0) return leaf_text(node);
    if (const char *symbol = infix_symbol(node->code()))
        return "(" + show(node->child(1)) + symbol + show(node->child(2)) + ")";
    if (node->is(treeops::negateop)) return "-(" + show(node->child(1)) + ")";
    // The exponent is the node's index, not a child. Without outer parentheses, x^3 stays distinct
    // from the general power (x^3) that parse builds.
    if (node->is(treeops::intpower))
        return show(node->child(1)) + "^" + std::to_string(node->index);
    if (node->is(treeops::ifthen))
        return "if(" + show(node->child(3)) + "," + show(node->child(1)) + "," +
               show(node->child(2)) + ")";
    if (node->is(treeops::deriv)) {
        std::string name = "d";
        for (int i = 1; i <= 3 && node->slot(i); ++i)
            name += "?xyzt"[node->slot(i) % 5];
        return name + "(" + show(node->child(1)) + ")";
    }
    std::string name = node->is(treeops::square) ? "sqr" : treeop_name(node->op);
    // Turns a name like "sinop" into "sin"; the length test keeps a bare "op" from becoming empty.
    if (name.size() > 2 && name.substr(name.size() - 2) == "op") name.resize(name.size() - 2);
    std::string text = name + "(";
    for (int i = 1; i <= node->arity; ++i) {
        if (i > 1) text += ",";
        text += show(node->child(i));
    }
    return text + ")";
}
