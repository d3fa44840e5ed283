#include "script/rdfuncs.h"

#include <string>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/modifier.h"
#include "expr/paramtable.h"
#include "expr/tree.h"
#include "expr/treeclas.h"
#include "script/pdegrammar.h"
#include "script/rdvars.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/readerhooks.h"

// A call's node is built at the function name's place and the result takes the place of
// the closing bracket. Calls whose value the solver computes as a whole (integrals, fits,
// extrema, point values, boundary positions) need the problem's fit list, which the reader
// has no access to yet: they stop with the "not available" script error.

namespace {

tree *take_tree(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

[[noreturn]] void not_yet(const textlocator &where, const char *what) {
    std::string text =
        std::string(what) + ": this part of the script language is not available yet";
    Thrower::parse_error(where, text.c_str());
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

void check_mask(const parsevalue &name, int32_t count, const textlocator &closing) {
    const idrec *entry = name.entry;
    if (!entry || !(entry->arg_mask & (1u << (count - 1))))
        Thrower::parse_error(closing, "Wrong Number of Arguments");
}

bool is_code(int32_t code, treeops op) {
    return code == static_cast<int32_t>(op);
}

bool fit_code(int32_t code) {
    return is_code(code, treeops::fitfun) || code == 30 || code == 31 ||
           (code >= static_cast<int32_t>(treeops::globalmin) &&
            code <= static_cast<int32_t>(treeops::maxspot)) ||
           is_code(code, treeops::jelem) || is_code(code, treeops::bzposop) ||
           is_code(code, treeops::bxposop) || is_code(code, treeops::byposop);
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
    if (fit_code(code) || (code >= static_cast<int32_t>(treeops::areaint) &&
                           code <= static_cast<int32_t>(treeops::timeint)))
        not_yet(v[0].where, "rdexpr::fcall1");
    tree *node = nullptr;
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
        node = call_node(v[0], code);
        node->slot(1) = entry->attribute1;
        node->slot(2) = entry->attribute2;
        if (entry->attribute1 == 4) {
            rdexpr::set_timedep(r, v[0].where);
            r.time_derivative = 1;
        }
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
    if (fit_code(code) || (code >= static_cast<int32_t>(treeops::areaint) &&
                           code <= static_cast<int32_t>(treeops::bdryint)))
        not_yet(v[0].where, "rdexpr::fcall2");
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

void fcall3(parse_pde &, parsevalue *v) {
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
    } else if (is_code(code, treeops::areaint)) {
        Thrower::parse_error(closing, "Wrong Number of Arguments");
    } else if (code >= static_cast<int32_t>(treeops::volint) &&
               code <= static_cast<int32_t>(treeops::bdryint)) {
        not_yet(v[0].where, "rdexpr::fcall3");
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

bool boundary_code(int32_t code) {
    return is_code(code, treeops::bxposop) || is_code(code, treeops::byposop) ||
           is_code(code, treeops::bzposop);
}

bool integral_code(int32_t code) {
    return code >= static_cast<int32_t>(treeops::areaint) &&
           code <= static_cast<int32_t>(treeops::timeint);
}

void fcall1s(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall1s");
    check_mask(v[0], 1, v[3].where);
    if (!boundary_code(v[0].entry->code)) Thrower::parse_error(v[2].where, "Illegal Function Call");
    not_yet(v[2].where, "rdexpr::fcall1s");
}

void fcall2si(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall2si");
    check_mask(v[0], 2, v[5].where);
    int32_t code = v[0].entry->code;
    if (!is_code(code, treeops::bxposop) && !is_code(code, treeops::byposop))
        Thrower::parse_error(v[4].where, "Illegal Function Call");
    not_yet(v[2].where, "rdexpr::fcall2si");
}

void fcall3sii(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall3sii");
    check_mask(v[0], 3, v[7].where);
    if (!boundary_code(v[0].entry->code)) Thrower::parse_error(v[4].where, "Illegal Function Call");
    not_yet(v[2].where, "rdexpr::fcall3sii");
}

bool normal_code(int32_t code) {
    return is_code(code, treeops::vncomp) || is_code(code, treeops::vtcomp);
}

void fcall2s(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall2s");
    check_mask(v[0], 2, v[5].where);
    int32_t code = v[0].entry->code;
    if (normal_code(code)) Thrower::parse_error(v[4].where, "String Parameter is Illegal");
    if (integral_code(code)) not_yet(v[2].where, "rdexpr::fcall2s");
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
void fcall3_mixed(parsevalue *v, const char *action, const char *notice, bool two_strings) {
    const textlocator closing = v[7].where;
    check_mask(v[0], 3, closing);
    int32_t code = v[0].entry->code;
    if (is_code(code, treeops::vncomp) && two_strings)
        Thrower::parse_error(closing, "Wrong Number of Arguments");
    if (is_code(code, treeops::areaint)) Thrower::parse_error(closing, "Wrong Number of Arguments");
    if (integral_code(code)) not_yet(v[2].where, action);
    odd_notice(notice);
    tree *node = call_node(v[0], code);
    node->arity = 3;
    node->name = &v[0].entry->name;
    node->child(1) = take_tree(v[2]);
    node->child(2) = take_tree(v[4]);
    node->child(3) = take_tree(v[6]);
    finish(v, node, closing);
}

void fcall3ss(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall3ss");
    fcall3_mixed(v, "rdexpr::fcall3ss", "ODD FUNCTION IN FCALL3s !", true);
}

void fcall3si(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall3si");
    fcall3_mixed(v, "rdexpr::fcall3si", "ODD FUNCTION IN FCALL3si !", false);
}

void fcall3is(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall3is");
    fcall3_mixed(v, "rdexpr::fcall3is", "ODD FUNCTION IN FCALL3is !", false);
}

void fcall4_strings(parsevalue *v, const char *action) {
    check_mask(v[0], 4, v[9].where);
    if (!is_code(v[0].entry->code, treeops::surfint))
        Thrower::parse_error(v[6].where, "Illegal Function Call");
    not_yet(v[2].where, action);
}

void fcall4sss(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall4sss");
    fcall4_strings(v, "rdexpr::fcall4sss");
}

void fcall4iss(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall4iss");
    fcall4_strings(v, "rdexpr::fcall4iss");
}

void fcall1p(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::fcall1p");
    int32_t code = v[0].entry->code;
    if (!is_code(code, treeops::vxcomp) && !is_code(code, treeops::vycomp) &&
        !is_code(code, treeops::vzcomp))
        Thrower::parse_error(v[2].where, "Illegal Argument");
    not_yet(v[2].where, "rdexpr::fcall1p");
}

void valpoint(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::valpoint");
    not_yet(v[0].where, "rdexpr::valpoint");
}

void valpointid(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::valpointid");
    not_yet(v[0].where, "rdexpr::valpointid");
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
    double length = 0;
    if (entry->code != 0) {
        const paramrec *record = rdexpr::params_of(r).record(entry->code);
        length = entry->kind == idkind::ArrayName ? record->array_elements.count
                                                  : record->matrix_elements.count;
    }
    finish(v, new tree(length, v[3].where), v[3].where);
    v[0].number = length;
}

void constfun(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::constfun");
    double value = rdexpr::constize(r, v[2]);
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
