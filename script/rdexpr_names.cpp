#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/symtab.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"
#include "script/domain/rdomain.h"
#include "problem/pderec.h"

// The leaves of expression trees: names by the kind of their entry, indexed array and
// matrix names, earlier time levels, SUM, and the string terms.

namespace {

tree *take_tree(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

bool eigen_problem(parse_pde &r) {
    return r.problem && r.problem->select.modes >= 1;
}

bstring *variable_name(parse_pde &r, int32_t number) {
    if (!r.problem || number < 1 || number > r.problem->var_names.length) return nullptr;
    return &r.problem->var_names.data[number];
}

tree *leaf(treeops code, idrec *entry, const textlocator &where) {
    auto *node = new tree(code, static_cast<int16_t>(entry->code), entry->name);
    node->where = where;
    return node;
}

// A variable of the current time level: an eigenvector in a problem with modes.
tree *variable_leaf(parse_pde &r, int32_t number, const textlocator &where) {
    auto *node = new tree(eigen_problem(r) ? treeops::eigvec : treeops::varble,
                          static_cast<int16_t>(number));
    node->name = variable_name(r, number);
    node->where = where;
    return node;
}

// ERRLIM when the script sets none.
constexpr double default_errlim = 0.002;

SYMtable *global_scope_of(parse_pde &r) {
    displaytable &d = *r.scopes;
    if (d.depth < 1 || !d.scopes[1]) Thrower::internal_error("No global scope");
    return d.scopes[1];
}

// A coordinate leaf (axis 1-3) carrying the coordinate's name.
tree *coord_leaf(parse_pde &r, int32_t axis, const textlocator &where) {
    static const treeops axes[] = {treeops::realzero, treeops::xcoord, treeops::ycoord,
                                   treeops::zcoord};
    auto *node = new tree(axes[axis], static_cast<int16_t>(axis));
    bstringvector &names = *rdexpr::fields_of(r).coord_names;
    node->name = axis <= names.length ? &names.data[axis] : nullptr;
    node->where = where;
    return node;
}

// The value of an error limit the script has set to a constant; `fallback` otherwise, and
// for a limit that is not positive.
double error_limit(parse_pde &r, const char *name, double fallback) {
    bstring key;
    key.assign(name);
    auto *e = static_cast<idrec *>(global_scope_of(r)->find(key, key.hash()));
    if (!e || e->kind != idkind::Parameter) return fallback;
    auto *node = static_cast<const tree *>(e->definition);
    if (!node || !node->is_constant()) return fallback;
    double value = node->is(treeops::realzero) ? 0.0 : node->value;
    return value > 0 ? value : fallback;
}

// STARTTIME and ENDTIME need a time range once the problem depends on time.
void tcheck(parse_pde &r, const textlocator &where) {
    if (*rdexpr::fields_of(r).timedep && !declared_of(r).range_complete)
        Thrower::parse_error(where, "No Time Range Has been Specified");
}

double problem_time(parse_pde &r, bool end) {
    double start = 0, stop = 0;
    if (r.problem) {
        start = r.problem->start_time;
        stop = r.problem->end_time;
    }
    return end ? stop : start;
}

// The definition of a predefined name; null for a name that is not one.
tree *predefined(parse_pde &r, const bstring &name, const textlocator &where) {
    if (name.compare_text("R") == 0) {
        int32_t dimension = *rdexpr::fields_of(r).dimension;
        if (dimension < 1) dimension = 1;
        if (dimension > 3) dimension = 3;
        auto *vec = new tree(treeops::vector, where);
        for (int32_t axis = 1; axis <= dimension; ++axis)
            vec->child(axis) = coord_leaf(r, axis, where);
        vec->arity = static_cast<uint8_t>(dimension);
        auto *node = new tree(treeops::vlength, where);
        node->child(1) = vec;
        return node;
    }
    if (name.compare_text("THETA") == 0) {
        auto *node = new tree(treeops::atan2op, where);
        node->child(1) = coord_leaf(r, 2, where);
        node->child(2) = coord_leaf(r, 1, where);
        return node;
    }
    if (name.compare_text("STARTTIME") == 0 || name.compare_text("ENDTIME") == 0) {
        tcheck(r, where);
        return new tree(problem_time(r, name.compare_text("ENDTIME") == 0), where);
    }
    double errlim = error_limit(r, "ERRLIM", default_errlim);
    if (name.compare_text("ERRLIM") == 0) return new tree(errlim, where);
    if (name.compare_text("XERRLIM") == 0)
        return new tree(error_limit(r, "XERRLIM", errlim), where);
    if (name.compare_text("TERRLIM") == 0)
        return new tree(error_limit(r, "TERRLIM", errlim), where);
    if (name.compare_text("ERROR") == 0) {
        declared_of(r).error_used = 1;
        auto *node = new tree(treeops::error, static_cast<int16_t>(0));
        node->where = where;
        return node;
    }
    return nullptr;
}

// A name no scope knows: the time coordinate's name, or one of the names that become global
// parameters at their first use.
tree *default_names(parse_pde &r, idrec *entry, const textlocator &where) {
    traced trace("rdexpr::default_names");
    rdexpr::build_coords(r);
    bstringvector &coords = *rdexpr::fields_of(r).coord_names;
    if (coords.length >= 4 && coords.data[4].text &&
        entry->name.compare_text(coords.data[4].text) == 0) {
        rdexpr::set_timedep(r, where);
        auto *node = new tree(treeops::tcoord, static_cast<int16_t>(4));
        auto *time =
            static_cast<idrec *>(global_scope_of(r)->find(entry->name, entry->name.hash()));
        node->name = time ? &time->name : &coords.data[4];
        node->where = where;
        return node;
    }
    tree *definition = predefined(r, entry->name, where);
    if (!definition) rdexpr::undefined_name(entry, where);
    SYMtable *global = global_scope_of(r);
    if (auto *held = static_cast<idrec *>(global->find(entry->name, entry->name.hash())))
        entry = held;
    else
        global->insert(entry);
    paramtable &table = rdexpr::params_of(r);
    int32_t p = table.new_param(entry);
    entry->define(idkind::Parameter, p, 0, 0, definition);
    params::define_param(table, p, 0, 0, definition);
    treeclas::classify_rhs(*r.tree_modifier, definition);
    treeclas::classify_value(*r.tree_modifier, definition, 0);
    auto *node = new tree(treeops::param, static_cast<int16_t>(p), entry->name);
    node->where = where;
    return node;
}

void identifier(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::identifier");
    idrec *entry = v[0].entry;
    const textlocator &where = v[0].where;
    tree *node = nullptr;
    double number = 0;
    switch (entry->kind) {
    case idkind::Null: {
        node = default_names(r, entry, where);
        break;
    }
    case idkind::Literal:
        node = trees::copy_tree(static_cast<const tree *>(entry->definition)).release();
        if (node) node->where = where;
        break;
    case idkind::Coordinate: {
        static const treeops axes[] = {treeops::realzero, treeops::xcoord, treeops::ycoord,
                                       treeops::zcoord,   treeops::tcoord, treeops::stageval};
        if (entry->code > 5) Thrower::parse_error(where, "Bad Identifier Class");
        node = leaf(axes[entry->code], entry, where);
        if (entry->code == 4 && r.problem) rdexpr::set_timedep(r, where);
        break;
    }
    case idkind::Variable:
        node = variable_leaf(r, entry->code, where);
        node->name = &entry->name;
        break;
    case idkind::Parameter:
        node = leaf(treeops::param, entry, where);
        break;
    case idkind::StagedParameter:
        node = leaf(treeops::stageparam, entry, where);
        break;
    case idkind::FunctionArgument:
        node = leaf(treeops::fargop, entry, where);
        break;
    case idkind::ArrayName:
        node = leaf(treeops::arrayref, entry, where);
        break;
    case idkind::MatrixName:
        node = leaf(treeops::matrixref, entry, where);
        break;
    case idkind::SumVariable:
        node = new tree(treeops::sumvar, static_cast<int16_t>(entry->code));
        node->where = where;
        break;
    case idkind::VariableArray:
        node = leaf(treeops::varrayref, entry, where);
        node->set_small_word(1, 0);
        node->set_small_word(2, entry->count);
        break;
    case idkind::ComplexVariable:
        node = new tree(treeops::complexval, where);
        node->child(1) = variable_leaf(r, entry->code, where);
        node->child(2) = variable_leaf(r, entry->code + 1, where);
        break;
    case idkind::VectorVariable:
        node = new tree(treeops::vector, where);
        for (int c = 1; c <= 3; ++c)
            if (entry->components[c] != 0)
                node->child(c) = variable_leaf(r, entry->components[c], where);
        break;
    case idkind::RepeatVariable:
        if (entry->code < 1 || entry->code > r.loops.depth)
            Thrower::parse_error(where, "Bad Identifier Class");
        number = r.loops.items[entry->code]->value;
        node = new tree(number, where);
        break;
    default:
        Thrower::parse_error(where, "Bad Identifier Class");
    }
    v[0].node = node;
    v[0].number = number;
}

// name # level: a variable, or the time step, of an earlier time level (0 to 3).
int32_t time_level(const parsevalue &literal) {
    double level = std::trunc(literal.number);
    if (!(level >= 0 && level <= 3)) Thrower::parse_error(literal.where, "Illegal time index");
    return static_cast<int32_t>(level);
}

void oldvar(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::oldvar");
    idrec *entry = v[0].entry;
    if (entry->kind != idkind::Variable)
        Thrower::parse_error(v[0].where, "The name of a VARIABLE is required");
    if (!r.problem || !r.problem->timedep)
        Thrower::parse_error(v[1].where, "This form is allowed only in time-dependent problems.");
    int32_t level = time_level(v[2]);
    tree *node = leaf(treeops::varble, entry, v[0].where);
    node->set_small_word(1, level);
    v[0].node = node;
    v[0].number = 0;
    v[0].where = v[2].where;
}

void indexed(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::indexed");
    idrec *entry = v[0].entry;
    if (entry->kind == idkind::VariableArray) {
        // The element is a variable of its own, named from the array and the index.
        rdexpr::indexed_var(r, v[0], v[2]);
        textlocator close = v[3].where;
        identifier(r, v);
        v[0].where = close;
        return;
    }
    if (entry->kind != idkind::ArrayName) Thrower::parse_error(v[1].where, "Name is not an ARRAY");
    auto *node = new tree(treeops::arrayix, v[0].where);
    node->index = entry->code;
    node->child(1) = take_tree(v[2]);
    v[0].node = node;
    v[0].number = 0;
    v[0].where = v[3].where;
}

void mindexed(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::mindexed");
    idrec *entry = v[0].entry;
    if (entry->kind != idkind::MatrixName) Thrower::parse_error(v[1].where, "Name is not a MATRIX");
    auto *node = new tree(treeops::matrixix, v[0].where);
    node->index = entry->code;
    node->child(1) = take_tree(v[2]);
    node->child(2) = take_tree(v[3]);
    v[0].node = node;
    v[0].number = 0;
    v[0].where = v[4].where;
}

// A whole row or column of a matrix has no meaning in an expression yet: refused rather than
// passed on as a value without a tree.
void matrixslice(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::matrixcol");
    Thrower::parse_error(v[1].where, "Matrix rows and columns cannot be selected here");
}

// REPEAT name = start BY step TO end: the body that follows is read once with the start
// value, and ENDREPEAT sends the scanner back to `resume` for every further pass.
// A loop that could not end (a bound that is not a finite number, or more passes than any
// script means) is refused here rather than read for ever.
constexpr double most_passes = 1e6;

void open_loop(parse_pde &r, parsevalue *v, parsevalue &start, parsevalue *step, parsevalue &end,
               const textlocator &resume) {
    idrec *entry = v[1].entry;
    if (entry->kind != idkind::Null)
        Thrower::parse_error(v[1].where, "Name has already been defined");
    double from = rdexpr::constize(r, start);
    double by = 1;
    double to;
    if (step) {
        // The step is reduced before the end when it is written first.
        if (step < &end) by = rdexpr::constize(r, *step);
        to = rdexpr::constize(r, end);
        if (step > &end) by = rdexpr::constize(r, *step);
    } else {
        to = rdexpr::constize(r, end);
    }
    if (!std::isfinite(from)) Thrower::parse_error(start.where, "Loop limits must be finite");
    if (!std::isfinite(to)) Thrower::parse_error(end.where, "Loop limits must be finite");
    if (!std::isfinite(by)) Thrower::parse_error(step->where, "Loop Increment must be finite");
    if (by == 0) Thrower::parse_error(step->where, "Loop Increment is ZERO");
    double passes = (to - from) / by;
    if (!(passes < most_passes))
        Thrower::parse_error(step ? step->where : end.where, "Too many loop passes");
    if (r.loops.depth >= 1000) Thrower::parse_error(v[1].where, "Loops nested too deeply");

    if (r.loops.depth == 0) r.loop_scope_base = r.scopes->depth;
    SYMtable *scope = r.scopes->nest();
    scope->insert(entry);
    int32_t depth = forloops::new_forloop(r.loops, entry->name.text, from, by, to, resume);
    entry->define(idkind::RepeatVariable, depth, 0, 0, nullptr);
    // The first token of the body has been read ahead; if it names the loop variable it must
    // be this entry, not the unknown name it was when it was read.
    if (r.held > 0 && r.held <= r.values.capacity) {
        idrec *&ahead = r.values[r.held].entry;
        if (ahead && ahead != entry && ahead->name.compare_text(entry->name.text) == 0)
            ahead = entry;
    }
}

// REPEAT name = a TO b
void repeater(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::repeater");
    open_loop(r, v, v[3], nullptr, v[5], v[5].where);
}

// REPEAT name = a BY s TO b
void repeatbyto(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::repeatbyto");
    open_loop(r, v, v[3], &v[5], v[7], v[7].where);
}

// REPEAT name = a TO b BY s
void repeattoby(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::repeattoby");
    open_loop(r, v, v[3], &v[7], v[5], v[7].where);
}

void endrepeat(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::endrepeat");
    if (r.loops.depth < 1) Thrower::parse_error(v[0].where, "ENDREPEAT has no matching REPEAT");
    if (forloops::next_pass(r.loops)) {
        // Nested loops multiply their passes: the whole script is held to the same bound.
        if (++r.loop_passes >= most_passes)
            Thrower::parse_error(v[0].where, "Too many loop passes");
        r.rewind_to(r.loops.innermost().location);
        return;
    }
    r.pop_scope();
}

// SUM ( name , from , to ,  — the name lives in a scope of its own until the ")".
void sumheader(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::sumheader");
    idrec *entry = v[2].entry;
    if (entry->kind != idkind::Null)
        Thrower::parse_error(v[2].where, "Name has already been defined");
    SYMtable *scope = r.scopes->nest();
    scope->insert(entry);
    int32_t index = ++r.sum_count;
    entry->define(idkind::SumVariable, index, 0, 0, nullptr);
    auto *node = new tree(treeops::sumop, v[0].where);
    node->index = index;
    node->child(1) = take_tree(v[3]);
    node->child(2) = take_tree(v[4]);
    v[0].node = node;
    v[0].number = 0;
    v[0].where = v[5].where;
}

void sumend(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::sumend");
    if (r.sum_count == 0) Thrower::internal_error("Unmatched SUMEND");
    v[0].node->child(3) = take_tree(v[1]);
    v[0].where = v[2].where;
    r.pop_scope();
}

void sumstring(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::sumstring");
    v[0].string.append_string(v[2].string);
    v[2].string.release();
    v[0].where = v[2].where;
}

void usestring(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::usestring");
    const bstring *text = string_of(v[0].entry);
    v[0].string.assign(text && text->text ? text->text : "");
}

void dollar0(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::dollar0");
    v[0].integer = 0;
}

// "$" [ w ]: the field width of the number that follows. A width beyond any line (or no
// number at all) is held to what a text can take.
void dollar1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::dollar1");
    double width = std::trunc(rdexpr::constize(r, v[2]));
    if (!(width >= 0)) width = 0;
    if (width > 255) width = 255;
    v[0].integer = static_cast<int32_t>(width);
    v[0].where = v[3].where;
}

// A number with `digits` significant digits, as the number formatter writes them: its fixed
// form where that shows them, else its exponential form; without the blank that stands for
// a plus sign, trailing zeros or a point that ends the digits.
void significant_text(bstring &out, double value, int32_t digits) {
    // The formatter's field of 18 characters holds 14 digits behind a lead of "0.00".
    const int32_t count = std::clamp(digits, 1, 14);
    // The decimal exponent, found as the formatter finds it.
    double m = std::fabs(value);
    const int32_t e = normalise_decimal(m);
    // A fixed field of count digits, its point and the zeros that lead a number below 1.
    if (e >= -3 && e <= count - 1 && e <= 8)
        format_number(out, value, e >= 0 ? count + 1 : count + 1 - e, true, false);
    else
        format_number(out, value, count + 1, true, true);
    std::string text = out.text ? out.text : "";
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    const size_t exponent = text.find('e');
    const size_t end = exponent == std::string::npos ? text.size() : exponent;
    if (end > 0 && text[end - 1] == '.') text.erase(end - 1, 1);
    out.assign(text.c_str());
}

// "$" primary: the constant's text, an integer right-aligned in the width (at least 1),
// any other number with the width as its significant digits (6 when none is given).
void intstring(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::intstring");
    int32_t width = v[0].integer;
    // A text made of the stage, or of a value that follows it, is made again in each stage.
    rdomain::mark_staged(r, v[1].node);
    // A text read before the count of stages is known (a TITLE comes before SELECT) still
    // belongs to the stage being read, counted from 1 as an include's name counts it: the
    // evaluator's view holds no stage until the count is known, and the first stage's title
    // said stage 0.
    problemdata *view = r.problem ? r.problem->data : nullptr;
    const int32_t kept = view ? view->stage : 0;
    if (view && r.problem->stage_count == 0) view->stage = std::max(r.problem->stage, 1);
    double value = 0;
    try {
        value = rdexpr::constize(r, v[1]);
    } catch (...) {
        if (view) view->stage = kept;
        throw;
    }
    if (view) view->stage = kept;
    bstring text;
    double whole = std::trunc(value);
    if (value == whole && whole >= -2147483648.0 && whole <= 2147483647.0)
        text.from_int_width(static_cast<int32_t>(whole), width > 0 ? width : 1);
    else
        significant_text(text, value, width > 0 ? width : 6);
    v[0].string.release();
    v[0].string.move(text);
    v[0].symbol = sym_string;
    v[0].where = v[1].where;
}

} // namespace

const pde_handlerrec rdexpr_name_handlers[] = {
    {act_rdexpr_identifier, identifier}, {act_rdexpr_oldvar, oldvar},
    {act_rdexpr_indexed, indexed},       {act_rdexpr_mindexed, mindexed},
    {act_rdexpr_matrixcol, matrixslice}, {act_rdexpr_matrixrow, matrixslice},
    {act_rdexpr_sumheader, sumheader},   {act_rdexpr_sumend, sumend},
    {act_rdexpr_sumstring, sumstring},   {act_rdexpr_usestring, usestring},
    {act_rdexpr_dollar0, dollar0},       {act_rdexpr_dollar1, dollar1},
    {act_rdexpr_intstring, intstring},   {act_rdexpr_repeater, repeater},
    {act_rdexpr_repeatbyto, repeatbyto}, {act_rdexpr_repeattoby, repeattoby},
    {act_rdexpr_endrepeat, endrepeat},
};
const int32_t rdexpr_name_handler_count =
    static_cast<int32_t>(sizeof(rdexpr_name_handlers) / sizeof(rdexpr_name_handlers[0]));
