#include "script/rdfuncs.h"

#include <string>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/records/fitrec.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "script/pdegrammar.h"
#include "script/rdequations.h"
#include "script/rdfits.h"
#include "script/rdvars.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/domain/rdomain.h"

// A call's node is built at the function name's place and the result takes the place of
// the closing bracket. Calls whose value the solver computes as a whole (integrals, fits,
// extrema, point values, boundary positions) become records of the fit list (rdfits.h) and
// leaves that refer to them.

namespace {

tree *take_tree(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

treeops op_of(int32_t code) {
    return static_cast<treeops>(code);
}

// A node of the function's code at the name's place, index = code.
tree *call_node(const parsevalue &name, int32_t code) {
    auto *node = new tree(op_of(code), name.where);
    node->index = code;
    return node;
}

int32_t entry_code(const parsevalue &name) {
    return name.entry->code;
}

void check_mask(const parsevalue &name, int32_t count, const textlocator &closing) {
    const idrec *entry = name.entry;
    if (!entry || !(entry->arg_mask & (1u << (count - 1))))
        Thrower::parse_error(closing, "Wrong Number of Arguments");
}

bool is_code(int32_t code, treeops op) {
    return code == static_cast<int32_t>(op);
}

// FIT, SAVE, LUMP and the global and time extremes of one argument.
bool keyed_code(int32_t code) {
    return is_code(code, treeops::fitfun) || is_code(code, treeops::SAVE) ||
           is_code(code, treeops::LUMP) ||
           (code >= static_cast<int32_t>(treeops::globalmin) &&
            code <= static_cast<int32_t>(treeops::timemax));
}

bool spot_code(int32_t code) {
    return is_code(code, treeops::minspot) || is_code(code, treeops::maxspot);
}

bool boundary_code(int32_t code) {
    return is_code(code, treeops::bxposop) || is_code(code, treeops::byposop) ||
           is_code(code, treeops::bzposop);
}

bool integral_code(int32_t code) {
    return code >= static_cast<int32_t>(treeops::areaint) &&
           code <= static_cast<int32_t>(treeops::timeint);
}

// A boundary position is made from a name (and its coordinates); in the forms of expressions
// alone, only ZBOUNDARY of one surface number has a meaning. Any other would leave a leaf
// referring to a record that does not exist.
[[noreturn]] void no_boundary_record(const parsevalue &name) {
    Thrower::parse_error(name.where, "Illegal Function Call");
}

int32_t dimension_of(parse_pde &r) {
    const problem_fields f = rdexpr::fields_of(r);
    return f.dimension ? *f.dimension : 0;
}

// The record of a one-argument FIT, SAVE, LUMP or extreme; the location functions share
// the record of their extreme and read one coordinate of its place.
tree *keyed_call(parse_pde &r, const parsevalue &name, parsevalue &argument) {
    const idrec *entry = name.entry;
    const int32_t code = entry->code;
    int32_t kind = code;
    if (spot_code(code)) {
        const bool time = entry->attribute1 == 4;
        if (is_code(code, treeops::minspot))
            kind = static_cast<int32_t>(time ? treeops::timemin : treeops::globalmin);
        else
            kind = static_cast<int32_t>(time ? treeops::timemax : treeops::globalmax);
    }
    const int32_t index = rdfits::record_by_key(r, take_tree(argument), 0, kind, argument.where);
    tree *leaf = rdfits::record_leaf(code, index, name.where);
    if (spot_code(code)) leaf->slot(1) = entry->attribute1;
    return leaf;
}

// ZBOUNDARY(n): the boundary position on surface number n.
tree *surface_position(parse_pde &r, const parsevalue &name, parsevalue &argument) {
    if (dimension_of(r) != 3) Thrower::parse_error(name.where, "Allowed in 3D only");
    trees::destroy_tree(argument.node);
    argument.node = new tree(treeops::realzero, argument.where);
    return rdfits::named_record(r, argument, rdfits::selector_number(argument.number), "",
                                entry_code(name));
}

void finish(parsevalue *v, tree *node, const textlocator &closing) {
    v[0].node = node;
    v[0].where = closing;
    v[0].number = 0;
}

uint8_t value_class_of(parse_pde &r, tree *node) {
    return treeclas::classify_value(*r.tree_modifier, node, Scalar);
}

// The information notice of a call that no pattern foresees; parsing goes on.
void odd_notice(const char *text) {
    Dialog::infomsg("Information", text);
}

void fcall1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall1");
    const textlocator closing = v[3].where;
    check_mask(v[0], 1, closing);
    const idrec *entry = v[0].entry;
    int32_t code = entry->code;
    tree *node = nullptr;
    if (keyed_code(code) || spot_code(code)) {
        finish(v, keyed_call(r, v[0], v[2]), closing);
        return;
    }
    if (integral_code(code)) {
        finish(v, rdfits::integral_call(r, v[0], v[2], nullptr, "", closing), closing);
        return;
    }
    if (is_code(code, treeops::bzposop)) {
        finish(v, surface_position(r, v[0], v[2]), closing);
        return;
    }
    if (boundary_code(code)) no_boundary_record(v[0]);
    if (is_code(code, treeops::upfactor)) {
        if (r.section != sections::equations && r.section != sections::later_equations &&
            r.section != sections::final_equations)
            Thrower::parse_error(v[0].where, "ALLOWED ONLY IN EQUATIONS");
        // The upwinding term is added by the solver; in the written equation it counts as 0.
        node = new tree(treeops::realzero, int16_t(0));
        trees::destroy_tree(v[2].node);
        finish(v, node, closing);
        return;
    }
    if (is_code(code, treeops::cexpf) || is_code(code, treeops::cargf) ||
        is_code(code, treeops::conjg) || is_code(code, treeops::clogf)) {
        if (value_class_of(r, v[2].node) != Complex)
            Thrower::parse_error(v[0].where, "Complex argument required");
        node = call_node(v[0], code);
    } else if (is_code(code, treeops::vlength)) {
        uint8_t value = value_class_of(r, v[2].node);
        if (value == Complex)
            node = new tree(treeops::cabsf, v[0].where);
        else if (value == Vector)
            node = new tree(treeops::vlength, v[0].where);
        else
            Thrower::parse_error(v[0].where, "Illegal argument type");
        node->index = code;
    } else if (is_code(code, treeops::expint)) {
        node = new tree(treeops::eifun, v[0].where);
        node->index = code;
    } else if (is_code(code, treeops::deriv)) {
        // a time derivative may be refused (in a staged problem) before the node is made
        if (entry->attribute1 == 4) {
            rdexpr::set_timedep(r, v[0].where);
            r.time_derivative = 1;
        }
        node = call_node(v[0], code);
        node->slot(1) = entry->attribute1;
        node->slot(2) = entry->attribute2;
    } else {
        node = call_node(v[0], code);
    }
    node->arity = 1;
    node->child(1) = take_tree(v[2]);
    finish(v, node, closing);
}

// op(a, b) with index, arity 2 and the entry's name.
tree *pair_node(parsevalue &name, int32_t code, tree *a, tree *b) {
    tree *node = call_node(name, code);
    node->arity = 2;
    node->name = &name.entry->name;
    node->child(1) = a;
    node->child(2) = b;
    return node;
}

// A vector of the written components. A third component that was not written is a zero, so
// that every slot a vector owns holds a tree.
tree *vector_of(const textlocator &where, tree *a, tree *b, tree *c) {
    auto *vec = new tree(treeops::vector, where);
    vec->child(1) = a;
    vec->child(2) = b;
    vec->child(3) = c ? c : new tree(treeops::realzero, int16_t(0));
    return vec;
}

bool is_variable_leaf(const tree *node) {
    return node && node->is(treeops::varble);
}

// JACOBIAN(u, v): the diagonal of the Jacobian block of the two variables, a record keyed by
// the second; the record keeps both and the problem's JACOBIAN list names it.
tree *jacobian_call(parse_pde &r, parsevalue *v) {
    for (parsevalue *argument : {&v[2], &v[4]})
        if (!is_variable_leaf(argument->node))
            Thrower::parse_error(argument->where, "The name of a VARIABLE is required");
    const int32_t row = v[2].node->index;
    const int32_t column = v[4].node->index;
    trees::destroy_tree(v[4].node);
    const int32_t code = entry_code(v[0]);
    const int32_t index = rdfits::record_by_key(r, take_tree(v[2]), column, code, v[2].where);
    fitrec &record = rdfits::fits_of(r)[index];
    record.jrow = row;
    record.jcol = column;
    equations_of(r).jacobian_fits.push_back(index);
    return rdfits::record_leaf(code, index, v[0].where);
}

void fcall2(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall2");
    const textlocator closing = v[5].where;
    check_mask(v[0], 2, closing);
    const idrec *entry = v[0].entry;
    int32_t code = entry->code;
    if (entry->vector_flag) {
        tree *node = call_node(v[0], code);
        node->name = &v[0].entry->name;
        node->arity = 1;
        node->child(1) = vector_of(v[0].where, take_tree(v[2]), take_tree(v[4]), nullptr);
        finish(v, node, closing);
        return;
    }
    if (is_code(code, treeops::fitfun)) {
        // FIT(f, w): the fit smoothed by the weight w.
        const int32_t index =
            rdfits::record_by_trees(r, take_tree(v[2]), take_tree(v[4]), code, v[2].where);
        finish(v, rdfits::record_leaf(code, index, v[0].where), closing);
        return;
    }
    if (integral_code(code)) {
        parsevalue *qualifiers[] = {&v[4]};
        finish(v, rdfits::integral_call(r, v[0], v[2], qualifiers, "c", closing), closing);
        return;
    }
    if (is_code(code, treeops::jelem)) {
        finish(v, jacobian_call(r, v), closing);
        return;
    }
    if (boundary_code(code)) no_boundary_record(v[0]);
    tree *node = nullptr;
    if ((code >= static_cast<int32_t>(treeops::besjop) &&
         code <= static_cast<int32_t>(treeops::beskop)) ||
        is_code(code, treeops::expint)) {
        double order = rdexpr::constize(r, v[2]);
        node = call_node(v[0], code);
        node->index = static_cast<int32_t>(order);
        node->arity = 1;
        node->child(1) = take_tree(v[4]);
    } else if (is_code(code, treeops::gamma)) {
        node = pair_node(v[0], code, take_tree(v[2]), take_tree(v[4]));
        trees::set_op(node, treeops::gammai);
        node->arity = 2;
    } else if (is_code(code, treeops::deriv)) {
        const tree *var = v[4].node;
        if (!var || var->op != static_cast<int32_t>(treeops::varble))
            Thrower::parse_error(v[4].where, "The name of a VARIABLE is required");
        node = call_node(v[0], code);
        node->arity = 1;
        node->slot(4) = static_cast<uint8_t>(var->index);
        node->child(1) = take_tree(v[2]);
        trees::destroy_tree(v[4].node);
    } else {
        int32_t two = code;
        if (is_code(code, treeops::cexpf))
            two = static_cast<int32_t>(treeops::cexpf2);
        else if (is_code(code, treeops::cargf))
            two = static_cast<int32_t>(treeops::cargf2);
        else if (is_code(code, treeops::clogf))
            two = static_cast<int32_t>(treeops::clog2);
        else if (is_code(code, treeops::cabsf))
            two = static_cast<int32_t>(treeops::cabs2);
        else if (is_code(code, treeops::csqrtf))
            two = static_cast<int32_t>(treeops::csqrtf2);
        node = pair_node(v[0], two, take_tree(v[2]), take_tree(v[4]));
        node->index = code;
    }
    finish(v, node, closing);
}

void fcall3(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall3");
    const textlocator closing = v[7].where;
    check_mask(v[0], 3, closing);
    const idrec *entry = v[0].entry;
    int32_t code = entry->code;
    tree *node = nullptr;
    if (entry->vector_flag) {
        node = call_node(v[0], code);
        node->name = &v[0].entry->name;
        node->arity = 1;
        node->child(1) = vector_of(v[0].where, take_tree(v[2]), take_tree(v[4]), take_tree(v[6]));
    } else if (integral_code(code)) {
        parsevalue *qualifiers[] = {&v[4], &v[6]};
        node = rdfits::integral_call(r, v[0], v[2], qualifiers, "cc", closing);
    } else if (boundary_code(code)) {
        no_boundary_record(v[0]);
    } else if (is_code(code, treeops::minop) || is_code(code, treeops::maxop)) {
        tree *inner = pair_node(v[0], code, take_tree(v[4]), take_tree(v[6]));
        node = pair_node(v[0], code, take_tree(v[2]), inner);
    } else {
        odd_notice("ODD FUNCTION IN FCALL3 !");
        node = call_node(v[0], code);
        node->arity = 3;
        node->name = &v[0].entry->name;
        node->child(1) = take_tree(v[2]);
        node->child(2) = take_tree(v[4]);
        node->child(3) = take_tree(v[6]);
    }
    finish(v, node, closing);
}

void fcall4(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall4");
    const textlocator closing = v[9].where;
    check_mask(v[0], 4, closing);
    int32_t code = v[0].entry->code;
    tree *node = nullptr;
    if (is_code(code, treeops::swageif) || is_code(code, treeops::rampif)) {
        // SWAGE(x, a, b, w): a blend from a to b over x/w.
        auto *ratio = new tree(treeops::divop, v[0].where);
        ratio->child(1) = take_tree(v[2]);
        ratio->child(2) = take_tree(v[8]);
        auto *fuzz = new tree(treeops::fuzzop, v[0].where);
        fuzz->index = is_code(code, treeops::swageif) ? 1 : 0;
        fuzz->child(1) = ratio;
        node = call_node(v[0], code);
        node->child(1) = take_tree(v[4]);
        node->child(2) = take_tree(v[6]);
        node->child(3) = fuzz;
    } else if (is_code(code, treeops::minop) || is_code(code, treeops::maxop)) {
        tree *left = pair_node(v[0], code, take_tree(v[2]), take_tree(v[4]));
        tree *right = pair_node(v[0], code, take_tree(v[6]), take_tree(v[8]));
        node = pair_node(v[0], code, left, right);
    } else {
        Thrower::parse_error(v[0].where, "Undecipherable Input");
    }
    finish(v, node, closing);
}

tree *zero_at(const textlocator &where) {
    return new tree(treeops::realzero, where);
}

// A boundary position by name, measured along the coordinate the function names at the
// other coordinates of `point` (a pointval tree, taken), or along its axis with no point.
tree *boundary_position(parse_pde &r, parsevalue *v, parsevalue &argument, tree *point) {
    const int32_t code = entry_code(v[0]);
    trees::destroy_tree(argument.node);
    argument.node = point ? point : zero_at(v[2].where);
    if (!point) argument.where = v[2].where;
    tree *leaf =
        rdfits::named_record(r, argument, 0, v[2].string.text ? v[2].string.text : "", code);
    v[2].string.release();
    return leaf;
}

// pointval(x, y, z) at the place given.
tree *point_node(tree *x, tree *y, tree *z, const textlocator &where) {
    auto *point = new tree(treeops::pointval, where);
    point->arity = 3;
    point->child(1) = x;
    point->child(2) = y;
    point->child(3) = z;
    return point;
}

void fcall1s(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall1s");
    check_mask(v[0], 1, v[3].where);
    if (!boundary_code(v[0].entry->code)) Thrower::parse_error(v[2].where, "Illegal Function Call");
    parsevalue &argument = v[2];
    finish(v, boundary_position(r, v, argument, nullptr), v[3].where);
}

void fcall2si(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall2si");
    check_mask(v[0], 2, v[5].where);
    int32_t code = v[0].entry->code;
    if (!is_code(code, treeops::bxposop) && !is_code(code, treeops::byposop))
        Thrower::parse_error(v[4].where, "Illegal Function Call");
    const textlocator where = v[4].where;
    tree *c = take_tree(v[4]);
    // The coordinate given is the other one of the plane: the height of XBOUNDARY, the
    // abscissa of YBOUNDARY, in its own place of the point.
    tree *point = is_code(code, treeops::bxposop)
                      ? point_node(zero_at(where), c, zero_at(where), where)
                      : point_node(c, zero_at(where), zero_at(where), where);
    finish(v, boundary_position(r, v, v[4], point), v[5].where);
}

void fcall3sii(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall3sii");
    check_mask(v[0], 3, v[7].where);
    int32_t code = v[0].entry->code;
    if (!boundary_code(code)) Thrower::parse_error(v[4].where, "Illegal Function Call");
    const textlocator where = v[6].where;
    tree *a = take_tree(v[4]);
    tree *b = take_tree(v[6]);
    tree *point = nullptr;
    if (is_code(code, treeops::bxposop))
        point = point_node(zero_at(where), a, b, where);
    else if (is_code(code, treeops::byposop))
        point = point_node(a, zero_at(where), b, where);
    else
        point = point_node(a, b, zero_at(where), where);
    finish(v, boundary_position(r, v, v[6], point), v[7].where);
}

bool normal_code(int32_t code) {
    return is_code(code, treeops::vncomp) || is_code(code, treeops::vtcomp);
}

void fcall2s(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall2s");
    check_mask(v[0], 2, v[5].where);
    int32_t code = v[0].entry->code;
    if (normal_code(code)) Thrower::parse_error(v[4].where, "String Parameter is Illegal");
    if (integral_code(code)) {
        parsevalue *qualifiers[] = {&v[4]};
        finish(v, rdfits::integral_call(r, v[0], v[2], qualifiers, "s", v[5].where), v[5].where);
        return;
    }
    if (boundary_code(code)) no_boundary_record(v[0]);
    odd_notice("ODD FUNCTION IN FCALL2s !");
    tree *node = call_node(v[0], code);
    node->arity = 2;
    node->name = &v[0].entry->name;
    node->child(1) = take_tree(v[2]);
    auto *text = new tree(treeops::treestring, v[4].where);
    text->name = new bstring(v[4].string);
    node->child(2) = text;
    finish(v, node, v[5].where);
}

// name(c, s, s), name(c, s, c), name(c, c, s): only integrals; any other function keeps its
// expression arguments in a three-place node.
void fcall3_mixed(parse_pde &r, parsevalue *v, const char *pattern, const char *notice) {
    const textlocator closing = v[7].where;
    check_mask(v[0], 3, closing);
    int32_t code = v[0].entry->code;
    if (is_code(code, treeops::vncomp) && std::string(pattern) == "ss")
        Thrower::parse_error(closing, "Wrong Number of Arguments");
    if (integral_code(code)) {
        parsevalue *qualifiers[] = {&v[4], &v[6]};
        finish(v, rdfits::integral_call(r, v[0], v[2], qualifiers, pattern, closing), closing);
        return;
    }
    if (boundary_code(code)) no_boundary_record(v[0]);
    odd_notice(notice);
    tree *node = call_node(v[0], code);
    node->arity = 3;
    node->name = &v[0].entry->name;
    node->child(1) = take_tree(v[2]);
    node->child(2) = take_tree(v[4]);
    node->child(3) = take_tree(v[6]);
    finish(v, node, closing);
}

void fcall3ss(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall3ss");
    fcall3_mixed(r, v, "ss", "ODD FUNCTION IN FCALL3s !");
}

void fcall3si(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall3si");
    fcall3_mixed(r, v, "sc", "ODD FUNCTION IN FCALL3si !");
}

void fcall3is(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall3is");
    fcall3_mixed(r, v, "cs", "ODD FUNCTION IN FCALL3is !");
}

// SURF_INTEGRAL(e, s1, s2, s3) and SURF_INTEGRAL(e, n, s1, s2): the only calls of four
// arguments with strings.
void fcall4_strings(parse_pde &r, parsevalue *v, const char *pattern) {
    const textlocator closing = v[9].where;
    check_mask(v[0], 4, closing);
    if (!is_code(v[0].entry->code, treeops::surfint))
        Thrower::parse_error(v[6].where, "Illegal Function Call");
    parsevalue *qualifiers[] = {&v[4], &v[6], &v[8]};
    tree *leaf = rdfits::integral_call(r, v[0], v[2], qualifiers, pattern, closing);
    for (int i : {4, 6, 8})
        v[i].string.release();
    finish(v, leaf, closing);
}

void fcall4sss(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall4sss");
    fcall4_strings(r, v, "sss");
}

void fcall4iss(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall4iss");
    fcall4_strings(r, v, "css");
}

// XCOMP(P), YCOMP(P), ZCOMP(P) of a named point P: the coordinate of the point, read where
// the point is a mesh node.
void fcall1p(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fcall1p");
    int32_t code = v[0].entry->code;
    if (!is_code(code, treeops::vxcomp) && !is_code(code, treeops::vycomp) &&
        !is_code(code, treeops::vzcomp))
        Thrower::parse_error(v[2].where, "Illegal Argument");
    rdfits::point_of_name(r, v[2], v[2]);
    const int32_t number = v[2].integer;
    if (number <= 0) Thrower::parse_error(v[2].where, "Unlabeled point name");
    auto *node = new tree(treeops::nodexyz, v[0].where);
    node->index = is_code(code, treeops::vxcomp) ? 1 : is_code(code, treeops::vycomp) ? 2 : 3;
    node->arity = 1;
    node->child(1) = take_tree(v[2]);
    node->set_small_word(2, number);
    finish(v, node, v[3].where);
}

bool is_eval(const parsevalue &keyword) {
    return keyword.symbol == kw_eval;
}

// The tree with every t in it taken as 0, in its own slot.
void time_as_zero(tree *&node) {
    if (!node) return;
    if (node->is(treeops::tcoord)) {
        const textlocator where = node->where;
        trees::destroy_tree(node);
        node = new tree(0.0, where);
        return;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        time_as_zero(node->child(i));
}

// A coordinate of a VAL point that reads a staged value or the time: the record evaluates it
// afresh in each stage and at each time, so that the point follows them. Anything else the
// point reads must still be a constant: with its definitions written out and t taken as a
// number it is one, or "A Constant value is required" at the point.
tree *moving_coordinate(parse_pde &r, const tree *given, const textlocator &point_where) {
    modifier &context = *r.tree_modifier;
    tree_ptr check = treemods::copy_params(context, trees::copy_tree(given));
    rewrite_owned(check, [&](tree *&slot) {
        time_as_zero(slot);
        uint8_t changed = 0;
        treesimp::simplify_in_place(context, slot, &changed);
        treeclas::classify_rhs(context, slot);
    });
    if (!check || check->rhs_class != Constex)
        Thrower::parse_error(point_where, "A Constant value is required");
    tree_ptr kept = trees::copy_tree(given);
    rewrite_owned(kept, [&](tree *&slot) {
        uint8_t changed = 0;
        treesimp::simplify_in_place(context, slot, &changed);
        treeclas::classify_rhs(context, slot);
        treeclas::classify_value(context, slot, Scalar);
    });
    return kept.release();
}

bool reads_stage_or_time(modifier &context, tree *coordinate) {
    return treemods::find_op(context, coordinate, treeops::tcoord) ||
           treemods::find_op(context, coordinate, treeops::stageparam) ||
           treemods::find_op(context, coordinate, treeops::stageval);
}

// VAL(e, point): the record of e at a point, with e's classes on its leaf. The point's
// coordinates are numbers read now, except those that follow the stage or the time. A
// function argument has no value until the call, so VAL of one is refused.
tree *value_at_point(parse_pde &r, parsevalue *v, parsevalue &expression, parsevalue &point,
                     const textlocator &point_where) {
    modifier &context = *r.tree_modifier;
    if (treemods::find_op(context, expression.node, treeops::fargop))
        Thrower::parse_error(expression.where, "Use EVAL here");
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, expression.node, &changed);
    tree_ptr at(new tree(treeops::pointval, point_where));
    at->arity = 3;
    const tree *given = point.node;
    for (int k = 1; k <= 3; ++k) {
        tree *coordinate = given && given->is(treeops::pointval) ? given->child(k) : nullptr;
        if (coordinate && reads_stage_or_time(context, coordinate)) {
            at->child(k) = moving_coordinate(r, coordinate, point_where);
            continue;
        }
        const double value =
            coordinate ? rdexpr::constize(r, trees::copy_tree(coordinate), point_where) : 0;
        at->child(k) = new tree(value, point_where);
    }
    trees::destroy_tree(point.node);
    const int32_t index =
        rdfits::record_by_trees(r, take_tree(expression), at.release(),
                                static_cast<int32_t>(treeops::valop), expression.where);
    tree *stored = rdfits::fits_of(r)[index].expr;
    tree *leaf = rdfits::record_leaf(static_cast<int32_t>(treeops::valop), index, v[0].where);
    leaf->rhs_class = treeclas::classify_rhs(context, stored);
    leaf->value_class = treeclas::classify_value(context, stored, Scalar);
    return leaf;
}

// EVAL(e, point): e evaluated at the point wherever the tree is evaluated.
tree *eval_node(parsevalue *v, tree *expression, tree *point) {
    // Its index, 0 here, numbers the expression's record once the analysis gives it one.
    auto *node = new tree(treeops::evalop, v[0].where);
    node->arity = 2;
    node->child(1) = expression;
    node->child(2) = point;
    return node;
}

void valpoint(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::valpoint");
    const textlocator closing = v[5].where;
    rdexpr::check_point_axes(r, v[4]);
    if (is_eval(v[0])) {
        uint8_t changed = 0;
        treesimp::simplify_in_place(*r.tree_modifier, v[2].node, &changed);
        tree *expression = take_tree(v[2]);
        finish(v, eval_node(v, expression, take_tree(v[4])), closing);
        return;
    }
    const textlocator point_where = v[4].node ? v[4].node->where : v[4].where;
    finish(v, value_at_point(r, v, v[2], v[4], point_where), closing);
}

void valpointid(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::valpointid");
    const textlocator closing = v[5].where;
    const idrec *entry = v[4].entry;
    if (!entry || entry->kind != idkind::PointParameter)
        Thrower::parse_error(v[4].where, "Illegal Argument");
    if (is_eval(v[0])) {
        auto *point = new tree(treeops::param, static_cast<int16_t>(0), v[4].entry->name);
        point->index = entry->code;
        point->where = v[4].where;
        tree *expression = take_tree(v[2]);
        finish(v, eval_node(v, expression, point), closing);
        return;
    }
    rdfits::point_of_name(r, v[4], v[4]);
    finish(v, value_at_point(r, v, v[2], v[4], v[4].where), closing);
}

void jumper(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::jumper");
    idrec *entry = v[2].entry;
    if (!entry || entry->kind != idkind::Variable)
        Thrower::parse_error(v[2].where, "The name of a VARIABLE is required");
    auto *node = new tree(treeops::jump, v[0].where);
    node->index = entry->code;
    node->rhs_class = 3;
    node->value_class = Scalar;
    node->name = &entry->name;
    finish(v, node, v[3].where);
}

void arraylength(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::arraylength");
    const idrec *entry = v[2].entry;
    if (!entry || (entry->kind != idkind::ArrayName && entry->kind != idkind::MatrixName))
        Thrower::parse_error(v[2].where, "Illegal Argument");
    // A computed array has no elements until the analysis makes them: its count comes from
    // its operands (it read 0, and a SUM up to it added nothing).
    const int32_t count =
        entry->code != 0 ? params::element_count(rdexpr::params_of(r), entry->code) : 0;
    if (count < 0) Thrower::parse_error(v[2].where, "Array Length Mismatch");
    const double length = count;
    finish(v, new tree(length, v[3].where), v[3].where);
    v[0].number = length;
}

void constfun(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::constfun");
    // A number made of a staged value is that stage's: the script is read again in each.
    double value = rdomain::stageize(r, v[2]);
    finish(v, new tree(value, v[3].where), v[3].where);
    v[0].number = value;
}

// A user function's call: function(argchain(a1, argchain(a2, ...))); the consumers put the
// arguments into the definition.
void ucall1(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::ucall1");
    auto *node = new tree(treeops::function, v[0].where);
    node->index = v[0].entry ? v[0].entry->code : 0;
    auto *link = new tree(treeops::argchain, v[2].where);
    link->child(1) = take_tree(v[2]);
    node->child(1) = link;
    v[0].node = node;
    v[0].integer = 1;
    v[0].where = v[2].where;
}

void ucall2(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::ucall2");
    tree *link = v[0].node->child(1);
    while (link->child(2))
        link = link->child(2);
    auto *next = new tree(treeops::argchain, v[2].where);
    next->child(1) = take_tree(v[2]);
    link->child(2) = next;
    v[0].integer += 1;
    v[0].where = v[2].where;
}

void ucall(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::ucall");
    if (!v[0].entry || v[0].integer != v[0].entry->attribute1)
        Thrower::parse_error(v[1].where, "Wrong number of arguments");
    v[0].where = v[1].where;
}

} // namespace

const pde_handlerrec rdfuncs_handlers[] = {
    {act_rdexpr_jumper, jumper},       {act_rdexpr_arraylength, arraylength},
    {act_rdexpr_constfun, constfun},   {act_rdexpr_fcall1s, fcall1s},
    {act_rdexpr_fcall1p, fcall1p},     {act_rdexpr_fcall1, fcall1},
    {act_rdexpr_fcall2, fcall2},       {act_rdexpr_fcall2s, fcall2s},
    {act_rdexpr_fcall3, fcall3},       {act_rdexpr_fcall3ss, fcall3ss},
    {act_rdexpr_fcall3is, fcall3is},   {act_rdexpr_fcall3si, fcall3si},
    {act_rdexpr_fcall2si, fcall2si},   {act_rdexpr_fcall3sii, fcall3sii},
    {act_rdexpr_valpoint, valpoint},   {act_rdexpr_valpointid, valpointid},
    {act_rdexpr_fcall4sss, fcall4sss}, {act_rdexpr_fcall4iss, fcall4iss},
    {act_rdexpr_fcall4, fcall4},       {act_rdexpr_ucall, ucall},
    {act_rdexpr_ucall1, ucall1},       {act_rdexpr_ucall2, ucall2},
};
const int32_t rdfuncs_handler_count = sizeof(rdfuncs_handlers) / sizeof(rdfuncs_handlers[0]);
