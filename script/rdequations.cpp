/*
 * Holds the grammar actions that turn the equation, initial value, constraint and RESOLVE/FRONT
 * sections of a script into the trees and lists of equation_work. Each action receives the values
 * of its grammar rule as v[], takes the trees it needs out of them and leaves its result or end
 * position in v[0]. A section start sets r.section; the starts of the equation sections also set
 * in_initial and clear the group lists, so they must run before any equation is stored. Tagged and
 * untagged equations both end in next_equation, which files each tree under its variable's number
 * or, for a global variable, among the global equations. The table at the end ties action codes to
 * these functions.
 */
#include "script/rdequations.h"

#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treeprint.h"
#include "expr/rewriting/treesimp.h"
#include "script/rdfits.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "problem/pderec.h"
#include "script/rdvars.h"

// The equation sections. Each equation is one tree, left side minus right side, kept for
// its primary variable; complex and vector variables get one tree per component.

namespace {

constexpr int32_t section_equations = sections::equations, section_then = sections::later_equations,
                  section_finally = sections::final_equations,
                  section_constraints = sections::constraints,
                  section_initial_values = sections::initial_values,
                  section_initial_equations = sections::initial_equations;

// Moves the tree out of the value: the slot becomes null, so the caller is the one owner left and
// must store or free the node.
tree *take_tree(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

int32_t count_variables(parse_pde &r) {
    return declared_of(r).variables.count;
}

// The declared variable v; an equation can only name a declared one.
variablerec &variable_of(parse_pde &r, int32_t v, const textlocator &where) {
    variablerec *record = declared_of(r).variables.at(v);
    if (!record) Thrower::parse_error(where, "The name of a VARIABLE is required");
    return *record;
}

// left - right at the right side's place.
tree *difference(tree *left, tree *right, const textlocator &where) {
    // The new node takes over both sides, so freeing it frees them too. Child 1 is the left side,
    // and the order matters because the operator is a subtraction.
    auto *node = new tree(treeops::subop, where);
    node->child(1) = left;
    node->child(2) = right;
    return node;
}

// Axis 1 is x and 2 is y; every other number gives z, so callers must keep to 1 to 3.
treeops component_op(int32_t axis) {
    return axis == 1 ? treeops::vxcomp : axis == 2 ? treeops::vycomp : treeops::vzcomp;
}

// Stores the equation left - right for variable v, wrapped in `wrap` when it is not
// undef. With copy set the sides stay with their values; otherwise they are taken.
void next_equation(parse_pde &r, int32_t v, parsevalue &left, parsevalue &right, treeops wrap,
                   bool copy, bool vector_test) {
    traced trace("rdexpr::nexteq");
    equation_work &work = equations_of(r);
    variablerec &variable = variable_of(r, v, right.where);
    // Tested before either side is taken: when this error is raised, both trees still belong to
    // their values.
    if (variable.has_equation)
        Thrower::parse_error(right.where, "This Variable already has an associated Equation");
    // One pair of sides can serve several components. Each call but the last must copy, and the
    // last one takes the originals, which empties both values.
    tree *a = copy ? trees::copy_tree(left.node).release() : take_tree(left);
    tree *b = copy ? trees::copy_tree(right.node).release() : take_tree(right);
    tree *equation = difference(a, b, right.where);
    // The class is tested on the bare difference, before the wrap below picks one component out of
    // it. Without a tree_modifier the test is skipped.
    if (vector_test && r.tree_modifier &&
        treeclas::classify_value(*r.tree_modifier, equation, Scalar) != Vector) {
        // The position is copied first because it lives in the tree that is freed next; at this
        // point nothing else owns that tree.
        textlocator where = equation->where;
        trees::destroy_tree(equation);
        Thrower::parse_error(where, "Using a scalar equation to define a vector variable");
    }
    // From here on the equation variable points to the wrapping node, which owns the difference
    // below it.
    if (wrap != treeops::undef) equation = trees::unary_node(tree_ptr(equation), wrap).release();
    // Global variables enter the group list as well, under their full variable number and not
    // their slot. The count leaves out initial equations.
    work.group().push_back(v);
    if (!work.in_initial) ++work.equation_count;
    if (variable.global) {
        // Global variables are numbered after the field variables. With 3 field variables,
        // variable 5 gets slot 2, while variable 3 would give slot 0 and is refused.
        int32_t slot = v - *rdexpr::fields_of(r).field_vars;
        if (slot < 1) {
            trees::destroy_tree(equation);
            Thrower::internal_error("BAD CONSTRAINT INDEX");
        }
        // Equations may come in any order, so records are added up to the slot. For slot 2 in an
        // empty list, records 1 and 2 are made and only 2 is defined; 1 waits for its own
        // equation.
        while (work.global_equations.count < slot)
            constrn::new_constraint(work.global_equations);
        constrn::define_constraint(work.global_equations, slot, equation);
    } else {
        // A variable that moves a coordinate and is diffused as div(grad(v)) is marked, so
        // that the moving mesh treats the term as a whole.
        if (variable.moving_coordinate && r.tree_modifier) {
            // Only the exact form matches: the operand of the div must be a grad, and the operand
            // of that grad the variable's own leaf. A factor between them, as in div(k*grad(v)),
            // leaves the mark unset.
            const tree *div = treemods::find_op(*r.tree_modifier, equation, treeops::vdiv);
            const tree *grad = div ? div->child(1) : nullptr;
            if (grad && grad->is(treeops::grad) && grad->child(1) &&
                grad->child(1)->is(treeops::varble) && grad->child(1)->index == v) {
                variable.div_grad = 1;
                work.div_grad = true;
            }
        }
        eqnvector &list = work.in_initial ? work.initial_equations : work.equations;
        // The list is indexed by variable number. An equation for variable 3 in an empty list
        // first makes records 1 to 3 and then fills the third.
        while (list.count < v)
            eqns::new_equation(list);
        list.set_equation(v, equation);
    }
    // The reader's time_derivative is cleared by the callers after the whole equation, not here,
    // so that all components of a complex or vector variable store the same value.
    variable.time_derivative = static_cast<uint8_t>(r.time_derivative);
    variable.has_equation = 1;
}

// Serves two action codes, act_initial_values and act_initial_value.
void start_initial_values(parse_pde &r, parsevalue *) {
    rdexpr::build_coords(r);
    r.section = section_initial_values;
}

// name = value: the starting value of a variable, of both parts of a complex one and of
// every component of a vector one.
void initial(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::initial");
    equation_work &work = equations_of(r);
    const idrec *entry = v[0].entry;
    int32_t kind = entry ? entry->kind : idkind::Null;
    if (kind == idkind::Variable) {
        eqnvector::set_initial(work.initials, entry->code, take_tree(v[2]));
    } else if (kind == idkind::ComplexVariable) {
        // A complex variable occupies two adjacent numbers, the real part at code and the
        // imaginary part at code + 1. The copy is made before the original is handed to the first
        // part.
        tree *value = take_tree(v[2]);
        tree *second = trees::copy_tree(value).release();
        eqnvector::set_initial(work.initials, entry->code,
                               trees::unary_node(tree_ptr(value), treeops::realpart).release());
        eqnvector::set_initial(work.initials, entry->code + 1,
                               trees::unary_node(tree_ptr(second), treeops::imagpart).release());
    } else if (kind == idkind::VectorVariable) {
        tree *value = take_tree(v[2]);
        // The first component present takes the value itself and the others get copies. With y and
        // z present, axis 2 holds the original under vycomp and axis 3 a copy under vzcomp. The
        // copies are read from the tree that already hangs below the first component, so it must
        // still be there.
        bool first = true;
        for (int32_t axis = 1; axis <= 3; ++axis) {
            if (!entry->components[axis]) continue;
            tree *part = first ? value : trees::copy_tree(value).release();
            first = false;
            eqnvector::set_initial(work.initials, entry->components[axis],
                                   trees::unary_node(tree_ptr(part), component_op(axis)).release());
        }
        // With no component present nothing took the tree, so it is freed here.
        if (first) trees::destroy_tree(value);
    } else {
        Thrower::parse_error(v[0].where, "The name of a VARIABLE is required");
    }
    // The reduced value takes the position of its last part, so a later message about it points
    // there.
    v[0].where = v[2].where;
}

// Handles name[index] = value, with the name in v[0], the index in v[2] and the value in v[5].
// Each array element is a variable with its own number, which indexed_var supplies through the
// entry it returns.
void indexedinitial(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::indexedinitial");
    if (!v[0].entry || v[0].entry->kind != idkind::VariableArray)
        Thrower::parse_error(v[0].where, "The name of a VARIABLE is required");
    const idrec *element = rdexpr::indexed_var(r, v[0], v[2]);
    eqnvector::set_initial(equations_of(r).initials, element->code, take_tree(v[5]));
    v[0].where = v[5].where;
}

// LAMBDA = value: the starting guess of the eigenvalue, listed in the debug file. A later
// one replaces the earlier, which is freed here, once.
void initialambda(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::initialambda");
    equation_work &work = equations_of(r);
    // Printing has to come before take_tree, which leaves the node null.
    if (FILE *debug = current_context()->debug) trees::print_tree(v[2].node, debug, " TREE");
    trees::destroy_tree(work.eigen_guess);
    work.eigen_guess = take_tree(v[2]);
    v[0].where = v[2].where;
}

// Refuses the form whatever its values are; the message names the section to use instead.
void stageinit(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::stageinit");
    Thrower::parse_error(v[2].where,
                         "Unsupported form\nUse DEFINITIONS to create STAGED Initializers");
}

// Common start of the three kinds of EQUATIONS section. The groups of an earlier section are
// dropped and one empty group 0 is left current. Clearing in_initial matters after INITIAL
// EQUATIONS, or these equations would go to the initial lists.
void start_equations(parse_pde &r, bool lagrangian) {
    rdexpr::build_coords(r);
    equation_work &work = equations_of(r);
    r.section = section_equations;
    work.in_initial = false;
    work.groups.assign(1, {});
    work.current_group = 0;
    work.lagrangian = lagrangian;
    r.time_derivative = 0;
}

void starteq(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::starteq");
    start_equations(r, false);
}

void startlageq(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::startlageq");
    start_equations(r, true);
}

// Has the same effect as starteq: the lagrangian flag is false.
void starteuleq(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::starteuleq");
    start_equations(r, false);
}

// Sets in_initial, which sends both group() and next_equation to the initial lists until an
// EQUATIONS section clears it. The lists are emptied, so a repeated section starts afresh.
void startiniteq(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::startiniteq");
    rdexpr::build_coords(r);
    equation_work &work = equations_of(r);
    r.section = section_initial_equations;
    work.in_initial = true;
    work.initial_group.clear();
    work.initial_equations.destruct();
}

// Closes the current group and opens the next, as the word in v[1] tells: an equal sign is an
// error, FINALLY selects its own group, anything else is handled as THEN.
void groupeq(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::groupeq");
    equation_work &work = equations_of(r);
    int32_t word = v[1].symbol;
    if (word == sym_equal)
        Thrower::parse_error(v[1].where,
                             "Second Equal Sign\nDid you start the equation with minus?");
    r.time_derivative = 0;
    // group() still returns the group being closed, so this test must come before current_group
    // changes.
    if (work.group().empty()) Thrower::parse_error(v[1].where, "Empty Equation List");
    if (word == kw_finally) {
        r.section = section_finally;
        work.finally_group.clear();
        // The index -1 makes group() return finally_group. The return below also means that the
        // eigenvalue test applies to THEN and not to FINALLY.
        work.current_group = -1;
        return;
    }
    if (r.problem && r.problem->select.modes >= 1)
        Thrower::parse_error(v[1].where, "'THEN' equations are illegal\nin eigenvalue problems");
    r.section = section_then;
    // The new group is the last one: with one group present, the list grows to two and
    // current_group becomes 1.
    work.groups.emplace_back();
    work.current_group = static_cast<int32_t>(work.groups.size()) - 1;
}

// Accepts "name :" and "name [ index ] :". The colon is v[1] in the first form and v[4] in the
// second. A plain name needs no work here, since its entry stays in v[0] for equation2 to judge.
void eqtag(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::eqtag");
    int32_t section = r.section;
    bool indexed = v[1].symbol == sym_lbracket;
    const parsevalue &colon = indexed ? v[4] : v[1];
    if (section != section_equations && section != section_then && section != section_finally)
        Thrower::parse_error(colon.where, "This construct is not allowed here");
    if (!indexed) return;
    if (!v[0].entry || v[0].entry->kind != idkind::VariableArray)
        Thrower::parse_error(v[0].where, "Variable Array name required");
    rdexpr::indexed_var(r, v[0], v[2]); // the element's entry is left in the value
    v[0].where = v[3].where;
}

// left = right with no tag: the equation of the only variable.
void equation(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::equation");
    if (count_variables(r) != 1)
        Thrower::parse_error(v[0].where, "Each equation must identify its primary variable\n "
                                         "with the prefix 'variable_name :'");
    // Tested here although next_equation has a similar test, because with a single untagged
    // variable a second equation is reported as one too many.
    if (variable_of(r, 1, v[0].where).has_equation)
        Thrower::parse_error(v[0].where, "Too Many Equations");
    next_equation(r, 1, v[0], v[1], treeops::undef, false, false);
    v[0].where = v[1].where;
    r.time_derivative = 0;
}

// Stores a tagged equation: the variable's entry is in v[0], the left side in v[1] and the right
// side in v[2].
void equation2(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::equation2");
    const idrec *entry = v[0].entry;
    int32_t kind = entry ? entry->kind : idkind::Null;
    if (kind == idkind::Variable) {
        next_equation(r, entry->code, v[1], v[2], treeops::undef, false, false);
    } else if (kind == idkind::ComplexVariable) {
        // The real part must come first with copies; the imaginary part then takes the originals.
        // In the reverse order the second call would find both sides null.
        next_equation(r, entry->code, v[1], v[2], treeops::realpart, true, false);
        next_equation(r, entry->code + 1, v[1], v[2], treeops::imagpart, false, false);
    } else if (kind == idkind::VectorVariable) {
        // Finds the highest axis present, because only that call may take the sides. With x and z
        // present, last is 3: axis 1 copies, axis 2 is skipped and axis 3 takes.
        int32_t last = 0;
        for (int32_t axis = 1; axis <= 3; ++axis)
            if (entry->components[axis]) last = axis;
        for (int32_t axis = 1; axis <= last; ++axis)
            if (entry->components[axis])
                next_equation(r, entry->components[axis], v[1], v[2], component_op(axis),
                              axis != last, true);
    } else {
        Thrower::parse_error(v[0].where, "The name of a VARIABLE is required");
    }
    v[0].where = v[2].where;
    r.time_derivative = 0;
}

// The list actions: the section's value takes the new equation's.
void next_in_list(parse_pde &, parsevalue *v) {
    v[0].where = v[1].where;
}
// Here a separator stands between, so the new equation is the third value and not the second.
void next_in_list_sep(parse_pde &, parsevalue *v) {
    v[0].where = v[2].where;
}

// End of an EQUATIONS section: every variable has its equation. A variable without one is
// shown where it was declared, the place to mend; one declared by no statement of the
// script, where the section ends.
void equation_count_check(parse_pde &r) {
    // The end position is fetched up front as the fallback for a variable that has no file in its
    // own position. The variables are tested in number order, so the lowest one without an
    // equation is reported.
    textlocator end;
    r.locate(end);
    const variablevector &variables = declared_of(r).variables;
    for (int32_t v = 1; v <= variables.count; ++v) {
        const variablerec &variable = *variables.at(v);
        if (variable.has_equation) continue;
        const bstring &name = variable.name;
        // A null text is replaced because std::string cannot be built from a null pointer.
        std::string text = "Variable " + std::string(name.text ? name.text : "") +
                           " is not associated with any Equation.";
        Thrower::parse_error(variable.where.file ? variable.where : end, text.c_str());
    }
}

void eqnum(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::eqnum");
    equation_count_check(r);
}

void eqnum1(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::eqnum1");
    equation_count_check(r);
}

// Tests a range of operator numbers, so the integral operators must stay together in treeops, from
// areaint to bdryint. A null node gives false.
bool integral_node(const tree *node) {
    return node && node->op >= static_cast<int32_t>(treeops::areaint) &&
           node->op <= static_cast<int32_t>(treeops::bdryint);
}

// An integral, or sums and differences of integrals.
bool integral_sum(const tree *node) {
    if (integral_node(node)) return true;
    // Both operands must qualify, down to the leaves: a - b + c passes when all three are
    // integrals, while a product such as 2 times an integral does not.
    if (node && (node->is(treeops::addop) || node->is(treeops::subop)))
        return integral_sum(node->child(1)) && integral_sum(node->child(2));
    return false;
}

// Takes both sides and appends left minus right as a new record. Constraints are numbered in the
// order written, unlike the global equations, whose slot follows from the variable.
void add_constraint(parse_pde &r, parsevalue &left, parsevalue &right) {
    equation_work &work = equations_of(r);
    tree *constraint = difference(take_tree(left), take_tree(right), right.where);
    int32_t index = constrn::new_constraint(work.constraints);
    constrn::define_constraint(work.constraints, index, constraint);
}

void startconstraint(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::startconstraint");
    r.section = section_constraints;
}

// Only the left side has to be made of integrals; the right side is stored as it was read.
void constraint1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::constraint1");
    if (!integral_sum(v[1].node))
        Thrower::parse_error(v[1].where, "Only Integrals may be constrained");
    add_constraint(r, v[1], v[2]);
    v[0].where = v[2].where;
}

// The sides are one place further on than in constraint1, and the left one must be a single
// integral: a sum or difference is refused here.
void constraint2(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::constraint2");
    if (!integral_node(v[2].node))
        Thrower::parse_error(v[2].where, "Only Integrals may be constrained");
    add_constraint(r, v[2], v[3]);
    v[0].where = v[3].where;
}

// RESOLVE and FRONT keep their expressions as records of the fit list, which the mesh
// refinement reads; the lists name the records in the order written.

// The weight or front width simplified and classified in its own value's slot.
void prepare_second(parse_pde &r, parsevalue &value) {
    // Needs a tree_modifier, which is used without a test. Simplifying comes first because it may
    // replace nodes, and the classes must be set on the tree that is kept. The changed flag is
    // only there for the call to fill.
    modifier &context = *r.tree_modifier;
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, value.node, &changed);
    treeclas::classify_rhs(context, value.node);
    treeclas::classify_value(context, value.node, Scalar);
}

void resolve1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::resolve1");
    // The record's index goes both to the section's list and to v[0], and it is appended for each
    // entry, so repeats stay in the list.
    const int32_t index = rdfits::record_by_key(
        r, take_tree(v[1]), 0, static_cast<int32_t>(treeops::resolfun), v[1].where);
    equations_of(r).resolve_fits.push_back(index);
    v[0].integer = index;
}

void resolvewt(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::resolvewt");
    // The weight is prepared while it is still in its value, since take_tree empties the slot.
    prepare_second(r, v[2]);
    const int32_t index = rdfits::record_by_trees(
        r, take_tree(v[1]), take_tree(v[2]), static_cast<int32_t>(treeops::resolfun), v[1].where);
    equations_of(r).resolve_fits.push_back(index);
    v[0].integer = index;
}

// Works as resolvewt does, but passes 0 in place of the resolfun operator and lists the record
// under front_fits.
void frontdef(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::frontdef");
    prepare_second(r, v[2]);
    const int32_t index =
        rdfits::record_by_trees(r, take_tree(v[1]), take_tree(v[2]), 0, v[1].where);
    equations_of(r).front_fits.push_back(index);
    v[0].integer = index;
}

} // namespace

// eigen_guess is a plain pointer and is freed by hand. Code that takes the tree over must set it
// to null, or it would be freed twice.
equation_work::~equation_work() {
    initials.release(true);
    trees::destroy_tree(eigen_guess);
}

// in_initial is tested first and so overrides current_group. The test for a negative index must
// precede the cast, which would turn -1 into a huge number. Use the reference at once: adding a
// group may move the vectors.
std::vector<int32_t> &equation_work::group() {
    if (in_initial) return initial_group;
    if (current_group < 0) return finally_group;
    if (groups.empty()) groups.emplace_back();
    return groups[static_cast<size_t>(current_group)];
}

equation_work &equations_of(parse_pde &r) {
    if (!r.equation_state) r.equation_state = new equation_work;
    return *r.equation_state;
}

// May be called when there is no state, since deleting null does nothing. The pointer is cleared
// so that the next equations_of makes a new, empty state.
void release_equation_work(parse_pde &r) {
    delete r.equation_state;
    r.equation_state = nullptr;
}

// The extern declaration in the header gives this const table external linkage; without it, a
// const at namespace scope would be visible in this source alone.
const pde_handlerrec rdequations_handlers[] = {
    {act_rdexpr_eqnum, eqnum},
    {act_rdexpr_eqnum1, eqnum1},
    {act_initial_values, start_initial_values},
    {act_initial_value, start_initial_values},
    {act_rdexpr_startiniteq, startiniteq},
    {act_rdexpr_starteq, starteq},
    {act_rdexpr_startlageq, startlageq},
    {act_rdexpr_starteuleq, starteuleq},
    {act_next_equation, next_in_list},
    {act_next_equation_sep, next_in_list_sep},
    {act_rdexpr_groupeq, groupeq},
    {act_rdexpr_startconstraint, startconstraint},
    {act_rdexpr_constraint1, constraint1},
    {act_rdexpr_constraint2, constraint2},
    {act_rdexpr_initial, initial},
    {act_rdexpr_indexedinitial, indexedinitial},
    {act_rdexpr_initialambda, initialambda},
    {act_rdexpr_stageinit, stageinit},
    {act_rdexpr_equation, equation},
    {act_rdexpr_equation2, equation2},
    {act_rdexpr_eqtag, eqtag},
    {act_rdexpr_resolve1, resolve1},
    {act_rdexpr_resolvewt, resolvewt},
    {act_rdexpr_frontdef, frontdef},
};
// Derived from the table's size, so a row added above is counted without further change.
const int32_t rdequations_handler_count =
    sizeof(rdequations_handlers) / sizeof(rdequations_handlers[0]);
