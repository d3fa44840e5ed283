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
    {treeops::vdot, "a *+ b"},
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
    {treeops::evalop, "EVAL(f, x, y)", "2 to 4", "measure of the solution"},
    {treeops::lambda, "LAMBDA (with SELECT MODES)", "none", "eigenvalue"},
};

// What each written form gives, in a line: the guide's own words beside the operator's name.
struct guide_line {
    const char *written;
    const char *text;
};
constexpr guide_line guide_lines[] = {
    {"- a", "minus a"},
    {"a + b", "the sum"},
    {"a - b", "the difference"},
    {"a * b", "the product; a number times a vector or a matrix scales it"},
    {"a / b", "the quotient"},
    {"a ^ b", "a to the power b"},
    {"a *+ b", "the dot product of two vectors, the same as DOT(a, b)"},
    {"a ** b", "the matrix product"},
    {"a // b", "the solution x of b x = a for a square matrix b: an array a gives an array, a "
               "matrix a the matrix b^-1 a"},
    {"a < b", "a condition, true where a is less than b; comparisons stand only in the "
              "condition of IF or HALT (elsewhere the reader refuses them): for 1 or 0 write "
              "IF a < b THEN 1 ELSE 0"},
    {"a <= b", "a condition, true where a is less than or equal to b (IF and HALT only)"},
    {"a = b", "a condition, true where a equals b (IF and HALT only)"},
    {"a <> b, a /= b", "a condition, true where a differs from b (IF and HALT only)"},
    {"a >= b", "a condition, true where a is greater than or equal to b (IF and HALT only)"},
    {"a > b", "a condition, true where a is greater than b (IF and HALT only)"},
    {"a AND b", "a condition, true where both conditions are (IF and HALT only)"},
    {"a OR b", "a condition, true where either condition is (IF and HALT only)"},
    {"NOT a", "a condition, true where condition a is not (IF and HALT only)"},
    {"IF a THEN b ELSE c", "b where the condition a holds, c elsewhere; a is made of "
                           "comparisons joined by AND, OR and NOT"},
    {"DX(f), DY(f), DXX(f), DXY(f), ... (after the coordinates' names)",
     "the derivative of f along the named coordinates"},
    {"DT(u)", "the time derivative of a variable; makes the run time-dependent"},
    {"VAL(f, x, y)", "the value of f at the point (x, y), or (x) in 1D and (x, y, z) in 3D; a "
                     "point outside the domain reads the values of the cell nearest to it, "
                     "extended, and the run log notes it; the index of a SUM around it cannot "
                     "be read inside it: write the SUM inside the VAL"},
    {"EVAL(f, x, y)", "the value of f at the point (x, y), or (x) in 1D and (x, y, z) in 3D, or "
                      "at a point named in DEFINITIONS: EVAL(f, P); computed where it is used, "
                      "in the cell that holds the point and with the definitions of that "
                      "cell's region, whatever region the place it is written in has, so that "
                      "it may stand in an equation; outside the domain as VAL; the index of a "
                      "SUM around it cannot be read inside it: write the SUM inside the EVAL"},
    {"LAMBDA (with SELECT MODES)", "the eigenvalue of an eigenvalue problem"},
    {"ABS", "the absolute value"},
    {"AINTEGRAL", "the integral over the plane cross-section, without the factor of the "
                  "coordinate system (2 pi r in a body of revolution); arguments as INTEGRAL"},
    {"ARCCOS", "the arc cosine, in radians"},
    {"ARCSIN", "the arc sine, in radians"},
    {"ARCTAN", "the arc tangent, in radians"},
    {"AREA_INTEGRAL", "the same as AINTEGRAL"},
    {"ATAN2", "the angle of the point (x, y) for ATAN2(y, x), from 0 to 2 pi"},
    {"BESSI", "the modified Bessel function of the first kind: BESSI(order, x)"},
    {"BESSJ", "the Bessel function of the first kind: BESSJ(order, x)"},
    {"BESSK", "the modified Bessel function of the second kind: BESSK(order, x)"},
    {"BESSY", "the Bessel function of the second kind: BESSY(order, x)"},
    {"BINTEGRAL", "the integral of f along boundaries of a 2D domain, as drawn in the plane "
                  "(without the 2 pi r of a body of revolution): BINTEGRAL(f), "
                  "BINTEGRAL(f, 'boundary') or BINTEGRAL(f, 'boundary', 'region'), the "
                  "boundary named by START 'boundary' (x, y) in BOUNDARIES"},
    {"CABS", "the modulus of a complex value"},
    {"CARG", "the argument (angle) of a complex value"},
    {"CEXP", "the complex exponential"},
    {"CLOG", "the complex logarithm"},
    {"CONJ", "the complex conjugate"},
    {"COS", "the cosine of an angle in radians"},
    {"COSH", "the hyperbolic cosine"},
    {"CROSS", "the cross product of two vectors"},
    {"CSQRT", "the complex square root"},
    {"CURL", "the curl of a vector"},
    {"DEL2", "the Laplacian, div(grad(f))"},
    {"DIFF", "the derivative of the first argument with respect to the second"},
    {"DIV", "the divergence of a vector (or of the components given one by one)"},
    {"DOT", "the dot product of two vectors"},
    {"ERF", "the error function, to about 1.5e-7 (a rational approximation)"},
    {"ERFC", "the complementary error function, 1 - erf, to about 1.5e-7 absolute: past x = 2 "
             "its relative error grows (3e-5 at 2, 7e-4 at 3, 3e-3 at 4)"},
    {"EXP", "the exponential"},
    {"EXPINT", "the exponential integral Ei(x); EXPINT(n, x) the integral En(x)"},
    {"FIT", "the expression projected onto the mesh's basis; FIT(f, w) smooths it with the "
            "weight w"},
    {"GAMMAF", "the gamma function; GAMMAF(a, x) the incomplete gamma function"},
    {"GLOBALMAX", "the largest value of f over the domain"},
    {"GLOBALMAX_X", "the x coordinate of the largest value of f"},
    {"GLOBALMAX_Y", "the y coordinate of the largest value of f"},
    {"GLOBALMAX_Z", "the z coordinate of the largest value of f"},
    {"GLOBALMIN", "the smallest value of f over the domain"},
    {"GLOBALMIN_X", "the x coordinate of the smallest value of f"},
    {"GLOBALMIN_Y", "the y coordinate of the smallest value of f"},
    {"GLOBALMIN_Z", "the z coordinate of the smallest value of f"},
    {"GRAD", "the gradient, a vector"},
    {"IMAG", "the imaginary part of a complex value"},
    {"INTEGRAL", "the integral of f over the domain (a volume in 3D, an area in 2D, a length "
                 "in 1D, with the coordinate system's factor): INTEGRAL(f), INTEGRAL(f, "
                 "'region') or, in 3D, INTEGRAL(f, 'region', 'layer')"},
    {"INVERSE", "the inverse of a matrix"},
    {"JACOBIAN", "the diagonal of the Jacobian block of two variables: JACOBIAN(u, v)"},
    {"LINE_INTEGRAL", "the same as BINTEGRAL"},
    {"LN", "the natural logarithm"},
    {"LOG10", "the logarithm to base 10"},
    {"LUMP", "the expression averaged over each cell, one value per cell"},
    {"MAGNITUDE", "the length of a vector (the modulus of a complex value)"},
    {"MAX", "the largest of its arguments"},
    {"MIN", "the smallest of its arguments"},
    {"MOD", "the remainder: MOD(a, b) is a - b * trunc(a/b)"},
    {"NORMAL", "the component of a vector along the outward normal of a boundary"},
    {"PARTS", "a term of an equation that is integrated by parts"},
    {"PASSIVE", "its argument, left out of the Jacobian (the Newton steps take it as fixed)"},
    {"RAMP", "RAMP(x, a, b, w): a where x < -w/2, b where x > w/2, a linear blend between"},
    {"RANDOM", "its argument times a random number from 0 to 1"},
    {"REAL", "the real part of a complex value"},
    {"SAVE", "the expression stored at the mesh's nodes and interpolated in the cells"},
    {"SIGN", "-1 for a negative argument, 1 otherwise"},
    {"SIN", "the sine of an angle in radians"},
    {"SINH", "the hyperbolic sine"},
    {"SINTEGRAL", "the integral of f over surfaces in 3D (boundaries in 2D, the sum over "
                  "the points where the path ends in 1D), with the coordinate system's factor "
                  "of a surface (2 pi r in a body of revolution): SINTEGRAL(f), without a name "
                  "over the first path written in BOUNDARIES, SINTEGRAL(f, 'surface') or "
                  "SINTEGRAL(f, 'surface', 'region')"},
    {"SQRT", "the square root (of a negative number, the run log says so)"},
    {"SURF_INTEGRAL", "the same as SINTEGRAL"},
    {"SWAGE", "SWAGE(x, a, b, w): a where x is well below 0, b well above, a smooth step of "
              "width about w between"},
    {"TAN", "the tangent of an angle in radians"},
    {"TANGENTIAL", "the component of a vector along a boundary"},
    {"TANH", "the hyperbolic tangent"},
    {"TIMEMAX", "the largest value of f over the time steps so far"},
    {"TIMEMAX_T", "the time of the largest value of f"},
    {"TIMEMIN", "the smallest value of f over the time steps so far"},
    {"TIMEMIN_T", "the time of the smallest value of f"},
    {"TIME_INTEGRAL", "the integral of f over time, from the start to the current time"},
    {"TIME_MAX", "the same as TIMEMAX"},
    {"TIME_MIN", "the same as TIMEMIN"},
    {"TINTEGRAL", "the same as TIME_INTEGRAL"},
    {"TRANSPOSE", "the transpose of a matrix"},
    {"UPULSE", "UPULSE(a, b): 1 where a > 0 > b, 0 outside, with smoothed edges "
               "(UPULSE(t - 1, t - 2) is a pulse from t = 1 to t = 2)"},
    {"UPWIND", "in an equation, the upwinding term that SELECT UPWIND adds by itself"},
    {"URAMP", "URAMP(a, b): 0 where a < 0, a/(a - b) between, 1 where b >= 0 (a ramp "
              "from a = 0 to b = 0)"},
    {"USTEP", "0 for a negative argument, 1 otherwise"},
    {"VINTEGRAL", "the same as INTEGRAL"},
    {"VOL_INTEGRAL", "the same as INTEGRAL"},
    {"XBOUNDARY", "the x coordinate of a named boundary: XBOUNDARY('name', y)"},
    {"XCOMP", "the x component of a vector"},
    {"XXCOMP", "the xx component of a tensor"},
    {"XYCOMP", "the xy component of a tensor"},
    {"XZCOMP", "the xz component of a tensor"},
    {"YBOUNDARY", "the y coordinate of a named boundary: YBOUNDARY('name', x)"},
    {"YCOMP", "the y component of a vector"},
    {"YXCOMP", "the yx component of a tensor"},
    {"YYCOMP", "the yy component of a tensor"},
    {"YZCOMP", "the yz component of a tensor"},
    {"ZBOUNDARY", "the z coordinate of a named surface of a 3D extrusion: ZBOUNDARY('surface', "
                  "x, y)"},
    {"ZCOMP", "the z component of a vector"},
    {"ZXCOMP", "the zx component of a tensor"},
    {"ZYCOMP", "the zy component of a tensor"},
    {"ZZCOMP", "the zz component of a tensor"},
};

} // namespace

const char *functable::guide_text(const std::string &written) {
    for (const guide_line &line : guide_lines)
        if (written == line.written) return line.text;
    return "";
}

namespace {

// A row of the table; `name` is the form the guide's line is looked up by.
std::string row(const std::string &written, const std::string &name, const std::string &arguments,
                const char *kind, const char *description) {
    return "<tr><td><code>" + escaped(written) + "</code></td><td>" + arguments + "</td><td>" +
           kind + "</td><td>" + escaped(functable::guide_text(name)) + "</td><td>" +
           escaped(description) + "</td></tr>\n";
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
        "<tr><th>Written</th><th>Arguments</th><th>Kind</th><th>What it gives</th>"
        "<th>Operator</th></tr>\n";
    for (const written_operator &w : written_operators) {
        const treeoprec &record = treeop_record(opcode(w.op));
        out +=
            row(w.written, w.written, std::to_string(record.arity), "operator", record.description);
    }
    for (const written_word &w : written_words)
        out += row(w.written, w.written, w.arguments, w.kind, treeop_description(opcode(w.op)));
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
        out += row(std::string(r->name) + "(...)", r->name, argument_counts(r->mask), kind,
                   description(*r).c_str());
    }
    out += "</table>\n"
           "</body>\n"
           "</html>\n";
    return out;
}
