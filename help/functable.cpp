#include "help/functable.h"

#include <algorithm>
#include <string>
#include <vector>

#include "expr/trees/idrec.h"
#include "expr/trees/idtable.h"
#include "expr/trees/tree.h"

namespace {

// The argument counts a function takes: bit k of the mask allows k + 1 arguments.
std::string argument_counts(uint8_t mask) {
    std::vector<int> counts;
    for (int k = 0; k < 8; ++k)
        if (mask & (1u << k)) counts.push_back(k + 1);
    if (counts.empty()) return "none";
    if (counts.size() == 1) return std::to_string(counts[0]);
    const bool run = counts.back() - counts.front() + 1 == static_cast<int>(counts.size());
    if (run && counts.size() > 2)
        return std::to_string(counts.front()) + " to " + std::to_string(counts.back());
    std::string text;
    for (size_t i = 0; i < counts.size(); ++i) {
        if (i > 0) text += i + 1 == counts.size() ? " or " : ", ";
        text += std::to_string(counts[i]);
    }
    return text;
}

const char *kind_of(int32_t group) {
    switch (group) {
    case leafop:
        return "measure of the solution";
    case unop:
        return "function";
    case binop:
        return "function";
    case integrop:
        return "integral";
    case derivop:
        return "derivative";
    case complexop:
        return "complex";
    case vectorop:
        return "vector and tensor";
    default:
        return "conditional and special";
    }
}

// Functions that locate an extreme or a time carry the coordinate they give back.
std::string description(const builtinrec &row) {
    std::string text = treeop_description(row.code);
    const treeops op = static_cast<treeops>(row.code);
    if ((op == treeops::minspot || op == treeops::maxspot) && row.axis >= 1 && row.axis <= 4) {
        static const char *const axes[] = {"x", "y", "z", "time"};
        text += std::string(" (") + axes[row.axis - 1] + ")";
    }
    return text;
}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out += c;
    }
    return out;
}

// How the script writes each operator that has a symbol or a word of its own.
struct written_operator {
    treeops op;
    const char *written;
};
constexpr written_operator written_operators[] = {
    {treeops::negateop, "- a"},
    {treeops::addop, "a + b"},
    {treeops::subop, "a - b"},
    {treeops::mulop, "a * b"},
    {treeops::divop, "a / b"},
    {treeops::powerop, "a ^ b"},
    {treeops::muladdop, "a *+ b"},
    {treeops::mulmulop, "a ** b"},
    {treeops::divdivop, "a // b"},
    {treeops::ltnop, "a < b"},
    {treeops::leqop, "a <= b"},
    {treeops::equop, "a = b"},
    {treeops::neqop, "a <> b, a /= b"},
    {treeops::geqop, "a >= b"},
    {treeops::gtrop, "a > b"},
    {treeops::logand, "a AND b"},
    {treeops::logor, "a OR b"},
    {treeops::lognot, "NOT a"},
    {treeops::ifthen, "IF a THEN b ELSE c"},
};

// Words of the language that build an operator of the table without being functions of the
// reader's vocabulary.
struct written_word {
    treeops op;
    const char *written;
    const char *arguments;
    const char *kind;
};
constexpr written_word written_words[] = {
    {treeops::deriv, "DX(f), DY(f), DXX(f), DXY(f), ... (after the coordinates' names)", "1",
     "derivative"},
    {treeops::vardot, "DT(u)", "1", "derivative"},
    {treeops::valop, "VAL(f, x, y)", "2 to 4", "measure of the solution"},
    {treeops::lambda, "LAMBDA (with SELECT MODES)", "none", "eigenvalue"},
};

std::string row(const std::string &written, const std::string &arguments, const char *kind,
                const char *description) {
    return "<tr><td><code>" + escaped(written) + "</code></td><td>" + arguments + "</td><td>" +
           kind + "</td><td>" + escaped(description) + "</td></tr>\n";
}

} // namespace

std::string functable::page() {
    std::string out =
        "<!DOCTYPE html>\n"
        "<html lang=\"en\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>Tervane: built-in functions and operators</title>\n"
        "<link rel=\"stylesheet\" href=\"style.css\">\n"
        "</head>\n"
        "<body>\n"
        "<p class=\"nav\"><a href=\"index.html\">Guide</a> | <a href=\"language.html\">Script "
        "language</a> | <a href=\"examples.html\">Examples</a></p>\n"
        "<h1>Built-in functions and operators</h1>\n"
        "<p>This page is written by the program <code>functable</code> from the program's own "
        "tables: the reader's vocabulary of functions and the operator table of the expression "
        "trees. Do not edit it by hand; <code>cmake --build build --target help_functions</code> "
        "writes it anew, and a test fails when the page in the sources differs from what the "
        "tables say.</p>\n"
        "<p>Names are read without regard to case. The last column is the name the program "
        "gives the operator in its messages.</p>\n"
        "<table>\n"
        "<tr><th>Written</th><th>Arguments</th><th>Kind</th><th>Operator</th></tr>\n";
    for (const written_operator &w : written_operators) {
        const treeoprec &record = treeop_record(opcode(w.op));
        out += row(w.written, std::to_string(record.arity), "operator", record.description);
    }
    for (const written_word &w : written_words)
        out += row(w.written, w.arguments, w.kind, treeop_description(opcode(w.op)));
    std::vector<const builtinrec *> rows;
    for (int32_t i = 0; i < builtin_count; ++i)
        rows.push_back(&builtin_names[i]);
    std::sort(rows.begin(), rows.end(), [](const builtinrec *a, const builtinrec *b) {
        return std::string(a->name) < std::string(b->name);
    });
    for (const builtinrec *r : rows) {
        const char *kind = r->kind == idkind::DifferentialOp
                               ? "derivative"
                               : kind_of(treeop_record(r->code).group);
        out += row(std::string(r->name) + "(...)", argument_counts(r->mask), kind,
                   description(*r).c_str());
    }
    out += "</table>\n"
           "</body>\n"
           "</html>\n";
    return out;
}
