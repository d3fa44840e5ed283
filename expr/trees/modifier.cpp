#include "expr/trees/modifier.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/formulation/formulas.h"
#include "expr/records/evalrec.h"
#include "expr/records/paramtable.h"
#include "expr/trees/idrec.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"
#include "expr/rewriting/treesimp.h"

namespace {

// The definitions being expanded or classified on this thread, innermost last, and a mark
// per definition number on that stack: a definition met again is found at once, however
// long the chain of definitions that lead to it.
thread_local std::vector<int32_t> guard_stack;
thread_local std::vector<uint8_t> guard_marks;
// The reference that began the walk now on the stack: it stands in the expression being read,
// where a chain too long to follow is reported.
thread_local tree *outermost_reference = nullptr;

// A definition may rest on a chain of at most this many others. Every walk over an expression
// follows its chains to their ends, and the reader walks each definition as it is read: a
// script that chains definitions without end would take time that grows with the square of
// the chain, and a stack as deep as the chain.
constexpr size_t max_chained_definitions = 5000;

// The user functions being expanded on this thread: one level per nested call, with the
// call's arguments. Kept per thread so that two runs formulating at once never share it.
constexpr int32_t expansion_levels = 10;
constexpr int32_t expansion_arguments = 4;
struct expansion_level {
    int32_t id;
    int32_t count;
    tree *arguments[expansion_arguments + 1];
};
thread_local expansion_level expansion[expansion_levels + 1];
thread_local int32_t expansion_depth = 0;

const char *name_for(const modifier &context, const tree *node, int32_t index) {
    if (node && node->name && node->name->text) return node->name->text;
    if (context.params && index >= 1 && index <= context.params->count)
        return context.params->items[index]->name_text();
    return "";
}

[[noreturn]] void recursive_definition(const modifier &context, tree *node, int32_t index) {
    char text[300];
    snprintf(text, sizeof text, "Recursive Definition of %s", name_for(context, node, index));
    Thrower::reader_error(node, text);
}

bool is_global_record(const tree *node) {
    switch (node->code()) {
    case treeops::fitfun:
    case treeops::SAVE:
    case treeops::LUMP:
    case treeops::globalmin:
    case treeops::globalmax:
    case treeops::timemin:
    case treeops::timemax:
    case treeops::volint:
    case treeops::surfint:
    case treeops::bdryint:
    case treeops::timeint:
    case treeops::minspot:
    case treeops::maxspot:
    case treeops::jelem:
        return true;
    default:
        return false;
    }
}

// A copy of a definition standing where node stood, with node's location.
tree *replace_by_copy(tree *node, const tree *definition) {
    tree *copy = trees::copy_tree(definition).release();
    if (copy) copy->where = node->where;
    trees::destroy_tree(node);
    return copy;
}

tree *copy_walk(modifier &context, tree *node);

// Replaces node by the rewritten copy of a definition. The node is freed only once the copy
// has been rewritten: when a script error stops the rewrite, the caller's tree is still whole
// and the copy is gone, so whoever frees the tree frees every node once.
tree *expand_in_place(modifier &context, tree *node, const tree *definition) {
    tree_ptr copy = trees::copy_tree(definition);
    if (copy) copy->where = node->where;
    rewrite_owned(copy, [&](tree *&slot) { slot = copy_walk(context, slot); });
    trees::destroy_tree(node);
    return copy.release();
}

tree *placeholder(tree *node, int32_t slot) {
    tree *leaf = new tree(treeops::fargop, static_cast<int16_t>(placeholder_base + slot));
    leaf->where = node->where;
    leaf->name = node->name;
    trees::destroy_tree(node);
    return leaf;
}

void copy_child(modifier &context, tree *node, int i) {
    if (i <= node->arity) node->child(i) = copy_walk(context, node->child(i));
}

// Parameter leaves: the definition for this compartment, or the placeholder of the last
// interception slot that names the parameter.
tree *copy_parameter(modifier &context, tree *node) {
    int32_t index = node->index;
    if (node->is(treeops::stageparam) && context.stage() > 0) index += context.stage() - 1;
    tree *definition = context.params ? context.param_tree(index) : nullptr;
    if (!definition) return node;
    for (int32_t n = context.icount; n >= 1; --n)
        if (context.iparam[n] == node->index) return placeholder(node, n);
    definition_guard guard(context, node, index);
    return expand_in_place(context, node, definition);
}

tree *copy_argument(modifier &context, tree *node) {
    const int32_t id = node->index >> 4;
    const int32_t position = node->index & 15;
    for (int32_t level = expansion_depth; level >= 1; --level) {
        if (expansion[level].id != id) continue;
        if (expansion[level].count < position || position < 1) return node;
        return expand_in_place(context, node, expansion[level].arguments[position]);
    }
    return node;
}

tree *copy_leaf(modifier &context, tree *node) {
    if (node->is(treeops::param) || node->is(treeops::stageparam))
        return copy_parameter(context, node);
    if (node->is(treeops::fargop)) return copy_argument(context, node);
    for (int32_t n = context.icount; n >= 1; --n) {
        const bool variable = node->is(treeops::varble) && context.ivar[n] == node->index;
        const bool coordinate = !node->is(treeops::varble) && context.iop[n] == node->op;
        if (variable || coordinate) return placeholder(node, n);
    }
    return node;
}

// A constant index as the element number it selects, or 0.
int32_t constant_index(const tree *node) {
    if (!node || !node->is(treeops::realval) || !std::isfinite(node->value)) return 0;
    if (node->value < 1 || node->value > 65535) return 0;
    return static_cast<int32_t>(node->value);
}

tree *copy_element(modifier &context, tree *node, int32_t row, int32_t column) {
    if (!context.params || node->index < 1 || node->index > context.params->count) return node;
    paramrec &p = (*context.params)[node->index];
    const tree *element = nullptr;
    const int32_t k = context.compartment;
    if (node->is(treeops::arrayix)) {
        const treevector &list = k > 0 && p.array_by_compartment.count >= k
                                     ? p.array_by_compartment[k]
                                     : p.array_elements;
        if (column <= list.count) element = list[column];
    } else {
        const treevector2 &rows = k > 0 && p.matrix_by_compartment.count >= k
                                      ? p.matrix_by_compartment[k]
                                      : p.matrix_elements;
        if (row <= rows.count && column <= rows[row].count) element = rows[row][column];
    }
    if (!element) return node;
    definition_guard guard(context, node, node->index);
    return expand_in_place(context, node, element);
}

tree *copy_call(modifier &context, tree *node) {
    tree *body = context.param_tree(node->index);
    if (!body) Thrower::internal_error("Missing FPARAM definition");
    context.fit_refs.resize(0, -1);
    treemods::find_fits(context, context.fit_refs, body);
    for (int32_t j = 1; j <= context.fit_refs.length(); ++j)
        if (context.fit_uses_args(context.fit_refs[j])) return node;

    expansion_level level{node->index, 0, {}};
    for (tree *link = node->child(1); link && link->is(treeops::argchain); link = link->child(2)) {
        if (level.count == expansion_arguments)
            Thrower::reader_error(node, "A user function takes at most 4 arguments");
        level.arguments[++level.count] = link->child(1);
    }
    if (expansion_depth == expansion_levels) {
        for (int32_t d = 1; d <= expansion_depth; ++d)
            if (expansion[d].id == node->index) recursive_definition(context, node, node->index);
        Thrower::reader_error(node, "User function calls nested more than 10 deep");
    }
    expansion[++expansion_depth] = level;
    struct pop_level {
        ~pop_level() { --expansion_depth; }
    } pop;
    // The call node, and with it the argument trees the level lends out, lives until the
    // body has been rewritten.
    return expand_in_place(context, node, body);
}

// Whether the tree reads an argument of a user function that is not being expanded (the
// body of a function seen apart from any call).
bool reads_free_argument(const tree *node) {
    if (!node) return false;
    if (node->is(treeops::fargop)) {
        const int32_t id = node->index >> 4;
        for (int32_t level = expansion_depth; level >= 1; --level)
            if (expansion[level].id == id) return false;
        return true;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (reads_free_argument(node->child(i))) return true;
    return false;
}

// A copy of the tree with the arguments of the user functions being expanded in place of
// their leaves (themselves with the arguments of the calls around them).
tree *with_arguments(const tree *node) {
    if (!node) return nullptr;
    if (node->is(treeops::fargop)) {
        const int32_t id = node->index >> 4;
        const int32_t position = node->index & 15;
        for (int32_t level = expansion_depth; level >= 1; --level) {
            if (expansion[level].id != id) continue;
            if (position < 1 || position > expansion[level].count) break;
            tree *argument = with_arguments(expansion[level].arguments[position]);
            if (argument) argument->where = node->where;
            return argument;
        }
    }
    tree_ptr copy = trees::clone_node(node);
    copy->name = node->name;
    for (int i = 0; i < 3; ++i)
        copy->words[i] = node->words[i];
    // The children are the copy's own from here: none until each is made.
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        copy->child(i) = nullptr;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        copy->child(i) = with_arguments(node->child(i));
    return copy.release();
}

// Gives an EVAL the record of its expression, as written, while the analysis takes records:
// before the expression is rewritten for this compartment (the rewritten copy stays in the
// node, for its classes and for a point that no cell holds). An EVAL with a record keeps it (a
// copy of a definition prepared before), unless its expression reads the arguments of a call
// being expanded: an EVAL in a function's body, whose record the body's preparation made with
// the arguments unknown, gets a record of its own at each call, with the call's arguments in
// place. One met while names are intercepted is left as it is.
void enter_eval(modifier &context, tree *node) {
    if (!context.formulation || !context.formulation->evals.open || context.icount > 0) return;
    evalvector &records = context.formulation->evals;
    const tree *source = node->child(1);
    if (node->index >= 1 && node->index <= records.count()) {
        source = records[node->index].source;
        if (!trees::reads_argument(source) || reads_free_argument(source)) return;
    }
    node->index = records.enter(with_arguments(source));
}

tree *copy_weird(modifier &context, tree *node) {
    switch (node->code()) {
    case treeops::ifthen:
    case treeops::swageif:
    case treeops::rampif:
        copy_child(context, node, 3);
        copy_child(context, node, 1);
        copy_child(context, node, 2);
        return node;
    case treeops::pointval:
    case treeops::sumop:
        copy_child(context, node, 1);
        copy_child(context, node, 2);
        copy_child(context, node, 3);
        return node;
    case treeops::nodexyz:
        copy_child(context, node, 1);
        return node;
    case treeops::evalop:
        enter_eval(context, node);
        copy_child(context, node, 1);
        if (!(node->child(2) && node->child(2)->is(treeops::param))) copy_child(context, node, 2);
        return node;
    case treeops::function:
        return copy_call(context, node);
    default:
        trees::illegal_operator(node);
    }
}

tree *copy_walk(modifier &context, tree *node) {
    if (!node) return nullptr;
    switch (node->group) {
    case leafop:
        return copy_leaf(context, node);
    case unop:
        copy_child(context, node, 1);
        if (node->is(treeops::arrayix)) {
            const int32_t k = constant_index(node->child(1));
            if (k > 0) return copy_element(context, node, 0, k);
        }
        return node;
    case binop:
        copy_child(context, node, 1);
        copy_child(context, node, 2);
        if (node->is(treeops::matrixix)) {
            const int32_t row = constant_index(node->child(1));
            const int32_t column = constant_index(node->child(2));
            if (row > 0 && column > 0) return copy_element(context, node, row, column);
        }
        return node;
    case integrop:
    case derivop:
    case complexop:
    case vectorop:
        for (int i = 1; i <= node->arity && i <= 3; ++i)
            copy_child(context, node, i);
        return node;
    case weirdop:
        return copy_weird(context, node);
    default:
        trees::illegal_operator(node);
    }
}

// The searches follow definitions and record trees; a record already seen is not searched
// again, so that records referring to each other end the search.
struct search {
    modifier &context;
    treeops op;
    int32_t index;
    bool match_index;
    bool follow_records;
    int32_t compartment;
    nvector seen;

    ~search() { seen.release(); }

    tree *find(tree *node) {
        if (!node) return nullptr;
        if (node->is(op) && (!match_index || node->index == index)) return node;
        if (node->is(treeops::param) || (!match_index && node->is(treeops::stageparam))) {
            if (!context.params || node->index < 1 || node->index > context.params->count)
                return nullptr;
            definition_guard guard(context, node, node->index);
            return find(context.params->param_tree(node->index, compartment));
        }
        if (follow_records && is_global_record(node)) {
            if (node->index <= 0 || seen.find(static_cast<uint16_t>(node->index)) > 0)
                return nullptr;
            seen.append(static_cast<uint16_t>(node->index));
            return find(context.fit_tree(node->index, 0));
        }
        for (int i = 1; i <= node->arity && i <= 3; ++i)
            if (tree *found = find(node->child(i))) return found;
        return nullptr;
    }
};

bool is_fit_record(const tree *node) {
    return is_global_record(node) || node->is(treeops::valop);
}

} // namespace

modifier::modifier(problem_view *problem_record, int32_t compartment_number, int32_t mode_number) {
    reinitialize(problem_record, compartment_number, mode_number);
}

modifier::~modifier() {
    // A modifier is often the last thing a failing build destroys: a stop left pending must
    // wait for the next traced call, not leave this destructor.
    pending_hold hold;
    fit_refs.release();
    call_ids.release();
    call_arg_orders.Release(true);
}

void modifier::reinitialize(problem_view *problem_record, int32_t compartment_number,
                            int32_t mode_number) {
    problem = problem_record;
    formulation = problem ? problem->formulation_record() : nullptr;
    params = problem ? problem->parameter_table() : nullptr;
    compartment = compartment_number;
    mode = mode_number;
    call_ids.resize(0, -1);
    if (call_arg_orders.capacity() > 0) call_arg_orders.Resize(0, -1);
    icount = 0;
    changed = 0;
}

int32_t modifier::dimension() const {
    return problem ? problem->space_dimension() : 2;
}

int32_t modifier::stage() const {
    return problem ? problem->current_stage() : 0;
}

bool modifier::voljac_varies() const {
    return problem && problem->voljac_varies();
}

tree *modifier::fit_tree(int32_t record, int32_t column) const {
    return problem ? problem->find_fit_tree(record, compartment, column) : nullptr;
}

bool modifier::fit_uses_args(int32_t record) const {
    return problem && problem->fit_uses_args(record);
}

const metricrec *modifier::metric() const {
    return problem ? problem->coordinate_metric() : nullptr;
}

tree *modifier::param_tree(int32_t index) const {
    if (!params) return nullptr;
    return params->param_tree(index, compartment);
}

definition_guard::definition_guard(modifier &context, tree *node, int32_t index) {
    if (guard_stack.empty()) outermost_reference = node;
    if (guard_stack.size() >= max_chained_definitions) {
        char text[120];
        snprintf(text, sizeof text,
                 "Definitions Chained Too Deeply: a definition may rest on a chain of at most "
                 "%zu others",
                 max_chained_definitions);
        Thrower::reader_error(outermost_reference ? outermost_reference : node, text);
    }
    if (index < 0) {
        for (int32_t entry : guard_stack)
            if (entry == index) recursive_definition(context, node, index);
    } else {
        const size_t slot = size_t(index);
        if (slot >= guard_marks.size()) guard_marks.resize(std::max(slot + 1, 2 * slot), 0);
        if (guard_marks[slot]) recursive_definition(context, node, index);
        guard_marks[slot] = 1;
    }
    guard_stack.push_back(index);
}

definition_guard::~definition_guard() {
    const int32_t index = guard_stack.back();
    guard_stack.pop_back();
    if (index >= 0) guard_marks[size_t(index)] = 0;
}

namespace treemods {

// The walk replaces nodes below the root only once their copies are complete: when it stops at
// an error, the root still holds the whole tree.
tree_ptr copy_params(modifier &context, tree_ptr node) {
    rewrite_owned(node, [&](tree *&slot) { slot = copy_walk(context, slot); });
    return node;
}

tree_ptr intercept_params(modifier &context, tree_ptr node, idrec *const *names, int32_t n) {
    if (!node) return nullptr;
    if (n > modifier::intercept_slots) Thrower::internal_error("TOO MANY INTERCEPTED NAMES");
    context.icount = n;
    for (int32_t i = 1; i <= n; ++i) {
        context.iparam[i] = context.ivar[i] = context.iop[i] = 0;
        const idrec *name = names[i];
        if (!name) continue;
        switch (name->kind) {
        case idkind::Parameter:
        case idkind::StagedParameter:
            context.iparam[i] = name->code;
            break;
        case idkind::Variable:
            context.ivar[i] = name->code;
            break;
        case idkind::Coordinate:
            if (name->code >= 1 && name->code <= 4)
                context.iop[i] = opcode(treeops::xcoord) + name->code - 1;
            break;
        default:
            break;
        }
    }
    struct reset {
        modifier &c;
        ~reset() { c.icount = 0; }
    } restore{context};
    rewrite_owned(node, [&](tree *&slot) { slot = copy_walk(context, slot); });
    return node;
}

namespace {

// Substitutes in place, so that a script error leaves the caller's tree whole.
void substitute_slot(modifier &context, tree *&slot, const tree *first, const tree *second) {
    tree *node = slot;
    if (!node) return;
    if (node->is(treeops::fargop) && (node->index >> 4) == placeholder_frame) {
        const int32_t n = node->index & 15;
        if (n != 1 && n != 2) Thrower::reader_error(node, "Illegal argument index");
        slot = replace_by_copy(node, n == 1 ? first : second);
        return;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        substitute_slot(context, node->child(i), first, second);
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, slot, &changed);
}

} // namespace

tree_ptr arg_substitute(modifier &context, tree_ptr node, const tree *first, const tree *second) {
    TBtable *trace = current_context()->trace;
    if (trace && trace->slot != thread_slot())
        Dialog::infomsg("arg_substitute", "TBTable error in arg_substitute!");
    rewrite_owned(node, [&](tree *&slot) { substitute_slot(context, slot, first, second); });
    return node;
}

tree *find_op(modifier &context, tree *node, treeops op) {
    search s{context, op, 0, false, true, context.compartment, {}};
    return s.find(node);
}

tree *find_opix(modifier &context, tree *node, treeops op, int32_t index) {
    search s{context, op, index, true, false, 0, {}};
    return s.find(node);
}

void find_fits(modifier &context, nvector &list, tree *node) {
    if (!node) return;
    if (node->is(treeops::param) || node->is(treeops::stageparam)) {
        if (!context.params || node->index < 1 || node->index > context.params->count) return;
        definition_guard guard(context, node, node->index);
        find_fits(context, list, context.param_tree(node->index));
        return;
    }
    if (is_fit_record(node)) {
        // A record already listed has been searched: records that use each other end here.
        if (node->index != 0 && list.find(static_cast<uint16_t>(node->index)) > 0) return;
        list.enlist(static_cast<uint16_t>(node->index));
        find_fits(context, list, context.fit_tree(node->index, 0));
        return;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        find_fits(context, list, node->child(i));
}

tablerec *find_table(modifier &context, tree *node) {
    tree *found = find_op(context, node, treeops::tableval);
    if (!found || !context.params) return nullptr;
    return context.params->table_list.at(found->index);
}

} // namespace treemods
