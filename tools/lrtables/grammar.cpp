/*
 * Turns grammar text into a numbered grammar in two stages. The lines are first gathered as
 * records that still hold symbol texts; once the whole text is read, the symbols get their numbers
 * and the records are resolved against them, so a production may use a nonterminal that is defined
 * further down. The order of the later steps matters: productions need the symbol numbers, and
 * expected conflicts are looked up among the finished productions. The first fault throws
 * grammar_error, so a caller gets a complete grammar or none.
 */
#include "tools/lrtables/grammar.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

// Keeps its symbols as texts, because a right-hand side can name a nonterminal that has no number
// yet. The line is kept for messages raised after reading.
struct raw_production {
    std::string lhs;
    std::vector<std::string> rhs;
    int action = 0;
    int line = 0;
};

struct raw_expectation {
    std::string terminal;
    std::string lhs;
    std::vector<std::string> rhs;
    int line = 0;
};

// Good for one call of read(): the members gather state across the lines, and g_ is moved out at
// the end.
class reader {
public:
    explicit reader(std::string file) : file_(std::move(file)) {}

    grammar read(const std::string &text);

private:
    std::string file_;
    int line_ = 0;
    grammar g_;
    // Ordered by number, which lets number_symbols() find gaps and fill the texts in a single
    // walk.
    std::map<int, std::string> terminals_;
    std::map<std::string, int> symbols_;
    // Checked only in number_symbols(), so %end may stand before the %terminal it names.
    std::string end_text_;
    int end_line_ = 0;
    std::vector<raw_production> raw_;
    std::vector<raw_expectation> raw_expected_;

    // Without a line the message names the line being read. Once reading is over line_ stays at
    // the last line, so the later steps pass the line they kept, or 1 for a fault of the whole
    // grammar.
    [[noreturn]] void fail(const std::string &message, int line = -1) const {
        std::ostringstream out;
        out << file_ << ":" << (line < 0 ? line_ : line) << ": " << message;
        throw grammar_error(out.str());
    }

    void read_line(const std::vector<std::string> &words);
    void read_directive(const std::vector<std::string> &words);
    void read_production(const std::string &lhs, const std::vector<std::string> &words,
                         size_t from);
    void number_symbols();
    int symbol_of(const std::string &text, int line) const;
    void resolve_productions();
    void resolve_expectations();
    void check_productive() const;
};

int parse_number(const std::string &word, bool &ok) {
    // Refused by its length before any digit is summed: a long digit string would overflow.
    ok = !word.empty() && word.size() <= 6;
    // Six digits give at most 999999, which fits an int; the narrower limits, 255 for terminals
    // and 65535 for actions, are left to the callers.
    int value = 0;
    for (size_t i = 0; ok && i < word.size(); ++i) {
        char c = word[i];
        if (c < '0' || c > '9')
            ok = false;
        else
            value = value * 10 + (c - '0');
    }
    return ok ? value : -1;
}

// A word that begins with '#' starts a comment that runs to the end of the line, so that a
// production can name its action beside its code.
std::vector<std::string> split_words(const std::string &line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    std::string word;
    while (in >> word && word[0] != '#')
        words.push_back(word);
    return words;
}

grammar reader::read(const std::string &text) {
    g_.file = file_;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        ++line_;
        std::vector<std::string> words = split_words(line);
        if (words.empty()) continue;
        read_line(words);
    }
    // These checks come first because number_symbols() relies on them: with no production there
    // would be no start symbol to number.
    if (g_.name.empty()) fail("the grammar has no %grammar name", 1);
    if (terminals_.empty()) fail("the grammar declares no terminal", 1);
    if (raw_.empty()) fail("the grammar has no production", 1);
    if (end_text_.empty()) fail("the grammar declares no %end terminal", 1);
    number_symbols();
    resolve_productions();
    resolve_expectations();
    check_productive();
    return std::move(g_);
}

void reader::read_line(const std::vector<std::string> &words) {
    if (words[0][0] == '%') {
        read_directive(words);
        return;
    }
    if (words[0] == "|") {
        if (raw_.empty()) fail("'|' before any production");
        // A copy: reading the alternatives appends to raw_, which may move its elements.
        const std::string lhs = raw_.back().lhs;
        read_production(lhs, words, 1);
        return;
    }
    if (words.size() < 2 || words[1] != "::=") fail("expected 'symbol ::= symbols'");
    read_production(words[0], words, 2);
}

void reader::read_directive(const std::vector<std::string> &words) {
    const std::string &d = words[0];
    if (d == "%grammar") {
        if (words.size() != 2) fail("%grammar takes one name");
        if (!g_.name.empty()) fail("a second %grammar");
        // The cast keeps bytes above 127 from reaching isalnum as negative values, for which its
        // behaviour is undefined.
        for (char c : words[1])
            if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
                fail("the grammar name must be an identifier");
        if (isdigit(static_cast<unsigned char>(words[1][0])))
            fail("the grammar name must be an identifier");
        g_.name = words[1];
        return;
    }
    if (d == "%terminal") {
        if (words.size() != 3) fail("%terminal takes a number and a text");
        bool ok = false;
        int number = parse_number(words[1], ok);
        if (!ok) fail("bad terminal number '" + words[1] + "'");
        if (number > 255) fail("terminal numbers end at 255 (lookahead sets hold 256 symbols)");
        if (terminals_.count(number)) fail("terminal " + words[1] + " declared twice");
        // The map is keyed by number, so a repeated text has to be searched for; otherwise one
        // text could own two numbers.
        for (const auto &[n, t] : terminals_)
            if (t == words[2]) fail("terminal '" + words[2] + "' declared twice");
        terminals_[number] = words[2];
        return;
    }
    if (d == "%end") {
        if (words.size() != 2) fail("%end takes one terminal");
        if (!end_text_.empty()) fail("a second %end");
        end_text_ = words[1];
        end_line_ = line_;
        return;
    }
    if (d == "%expect") {
        // Five words are the least: the directive, the terminal, the left-hand side, '::=' and one
        // symbol. The shift/reduce message of the table builder suggests a line in this form.
        if (words.size() < 5 || words[3] != "::=")
            fail("expected '%expect terminal lhs ::= symbols'");
        raw_expectation e;
        e.terminal = words[1];
        e.lhs = words[2];
        e.rhs.assign(words.begin() + 4, words.end());
        e.line = line_;
        raw_expected_.push_back(std::move(e));
        return;
    }
    fail("unknown directive " + d);
}

// The words from `from` on are one or more right-hand sides separated by '|', each with an
// optional "=> CODE" at its end.
void reader::read_production(const std::string &lhs, const std::vector<std::string> &words,
                             size_t from) {
    // For 'e ::= a b => 7 | c' the first pass takes words 2 to 5, cuts off '=> 7' and keeps 'a b';
    // the second starts at word 7 and keeps 'c' with action 0.
    size_t begin = from;
    // Equality is let in so that a trailing '|' gives one more, empty alternative, which is then
    // refused. After a normal last alternative begin is already one past the size.
    while (begin <= words.size()) {
        size_t end = begin;
        while (end < words.size() && words[end] != "|")
            ++end;
        raw_production p;
        p.lhs = lhs;
        p.line = line_;
        size_t last = end;
        if (last - begin >= 2 && words[last - 2] == "=>") {
            bool ok = false;
            p.action = parse_number(words[last - 1], ok);
            if (!ok || p.action > 65535) fail("bad action code '" + words[last - 1] + "'");
            last -= 2;
        }
        for (size_t i = begin; i < last; ++i) {
            if (words[i] == "::=" || words[i] == "=>") fail("misplaced '" + words[i] + "'");
            p.rhs.push_back(words[i]);
        }
        if (p.rhs.empty()) fail("a production needs at least one symbol on its right-hand side");
        raw_.push_back(std::move(p));
        begin = end + 1;
    }
}

void reader::number_symbols() {
    int expected_number = 0;
    // The map yields ascending numbers, so the first mismatch is the lowest gap: 0, 1, 3 stops at
    // 3 while 2 is expected. It also makes each text land at the index equal to its number.
    for (const auto &[number, text] : terminals_) {
        if (number != expected_number)
            fail("terminal " + std::to_string(expected_number) +
                     " is missing: terminals are numbered 0, 1, 2, ... without gaps",
                 1);
        ++expected_number;
        g_.texts.push_back(text);
        symbols_[text] = number;
    }
    g_.last_terminal = expected_number - 1;
    // A new number is the size of texts before the push: with terminals 0 to 2 the first left-hand
    // side becomes 3. A repeated left-hand side keeps its first number.
    for (const raw_production &p : raw_) {
        auto found = symbols_.find(p.lhs);
        if (found != symbols_.end()) {
            if (g_.is_terminal(found->second))
                fail("terminal '" + p.lhs + "' on a left-hand side", p.line);
            continue;
        }
        symbols_[p.lhs] = g_.symbol_count();
        g_.texts.push_back(p.lhs);
    }
    // Keeps $accept, numbered one past the last symbol, at 65535 or below; the tables store
    // symbols in 16 bits.
    if (g_.symbol_count() > 65535) fail("more than 65535 symbols", 1);
    for (const std::string &text : g_.texts)
        if (text.size() > static_cast<size_t>(max_symbol_text))
            fail("symbol '" + text + "' is longer than 40 characters", 1);
    auto end = symbols_.find(end_text_);
    if (end == symbols_.end() || !g_.is_terminal(end->second))
        fail("%end names no terminal: '" + end_text_ + "'", end_line_);
    g_.end_symbol = end->second;
    // The first left-hand side got this number, since read() made sure that there is a production
    // and terminals are refused as left-hand sides.
    g_.start = g_.last_terminal + 1;
}

int reader::symbol_of(const std::string &text, int line) const {
    auto found = symbols_.find(text);
    if (found == symbols_.end()) fail("undefined symbol '" + text + "'", line);
    return found->second;
}

void reader::resolve_productions() {
    // Reserves index 0 for the accepting production, so real ones start at 1 and 0 can mean 'not
    // found' in resolve_expectations().
    g_.productions.resize(1);
    for (const raw_production &raw : raw_) {
        production_rec p;
        p.lhs = symbol_of(raw.lhs, raw.line);
        p.action = raw.action;
        p.line = raw.line;
        for (const std::string &text : raw.rhs) {
            int symbol = symbol_of(text, raw.line);
            if (symbol == g_.start)
                fail("the start symbol '" + text +
                         "' may not appear on a right-hand side: the parse accepts as soon "
                         "as it is reduced",
                     raw.line);
            p.rhs.push_back(symbol);
        }
        g_.productions.push_back(std::move(p));
    }
    if (g_.productions.size() > 65535) fail("more than 65535 productions", 1);
    // Production 0 accepts: $accept ::= start, where $accept is a symbol of the generator
    // alone, numbered past the table's symbols.
    g_.productions[0].lhs = g_.symbol_count();
    g_.productions[0].rhs = {g_.start};
}

// Must run after resolve_productions(): an expectation is matched by symbol numbers against the
// finished list, and action codes play no part in the match.
void reader::resolve_expectations() {
    for (const raw_expectation &raw : raw_expected_) {
        expected_conflict e;
        e.line = raw.line;
        e.terminal = symbol_of(raw.terminal, raw.line);
        if (!g_.is_terminal(e.terminal))
            fail("'" + raw.terminal + "' in %expect is no terminal", raw.line);
        int lhs = symbol_of(raw.lhs, raw.line);
        std::vector<int> rhs;
        for (const std::string &text : raw.rhs)
            rhs.push_back(symbol_of(text, raw.line));
        for (size_t p = 1; p < g_.productions.size() && e.production == 0; ++p)
            if (g_.productions[p].lhs == lhs && g_.productions[p].rhs == rhs)
                e.production = static_cast<int>(p);
        if (e.production == 0) fail("%expect names no production of the grammar", raw.line);
        for (const expected_conflict &other : g_.expected)
            if (other.terminal == e.terminal && other.production == e.production)
                fail("the same conflict expected twice", raw.line);
        g_.expected.push_back(e);
    }
}

// Every nonterminal must derive some string of terminals; one that cannot would leave
// states from which no input leads on.
void reader::check_productive() const {
    // Grows to a fixed point: a production whose right-hand side is all productive makes its
    // left-hand side productive, and the passes repeat until nothing changes. With x a terminal,
    // 'a ::= a x' alone never marks a, but adding 'a ::= x' does.
    std::vector<bool> productive(g_.symbol_count(), false);
    for (int t = 0; t <= g_.last_terminal; ++t)
        productive[t] = true;
    bool changed = true;
    while (changed) {
        changed = false;
        // Production 0 is left out, as its left-hand side $accept lies past the end of productive.
        for (size_t p = 1; p < g_.productions.size(); ++p) {
            const production_rec &rec = g_.productions[p];
            if (productive[rec.lhs]) continue;
            bool all = true;
            for (int s : rec.rhs)
                all = all && productive[s];
            if (all) productive[rec.lhs] = changed = true;
        }
    }
    std::string names;
    int line = 0;
    for (int a = g_.last_terminal + 1; a < g_.symbol_count(); ++a) {
        if (productive[a]) continue;
        names += " " + g_.texts[a];
        for (size_t p = 1; p < g_.productions.size() && line == 0; ++p)
            if (g_.productions[p].lhs == a) line = g_.productions[p].line;
    }
    if (!names.empty()) fail("nonterminals that derive no string of terminals:" + names, line);
}

} // namespace

std::string grammar::production_text(int production, int dot) const {
    const production_rec &p = productions[production];
    // $accept has no entry in texts, as its number is one past the last.
    std::string text = (production == 0 ? std::string("$accept") : texts[p.lhs]) + " ::=";
    for (size_t i = 0; i < p.rhs.size(); ++i) {
        // For the right-hand side 'a b', dot 1 gives 'a . b' and dot 2 is handled after the loop
        // as 'a b .'; the default -1 matches neither place.
        if (static_cast<int>(i) == dot) text += " .";
        text += " " + texts[p.rhs[i]];
    }
    if (dot == static_cast<int>(p.rhs.size())) text += " .";
    return text;
}

grammar parse_grammar(const std::string &text, const std::string &file) {
    return reader(file).read(text);
}

grammar read_grammar(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw grammar_error(path + ": cannot open the grammar file");
    std::ostringstream text;
    text << in.rdbuf();
    return parse_grammar(text.str(), path);
}
