/*
 * Turns the grammar's definition actions into parameter records and symbol entries: plain names,
 * strings, points, user functions and STAGED lists. A handler checks the name's entry, enters it
 * in the current scope and gives its tree to the parameter table, while the entry keeps a plain
 * pointer to that tree. The first value of the handler's array carries the outcome on to later
 * actions of the same construct, and declared_of(r) holds what has to last between them: pending
 * declarations, function arguments and the open staged list. A function runs from deffunc through
 * its arguments and lastarg to fdefine or sdefine, which close the scope deffunc opened. A staged
 * list runs from stage1 through its further values to stage_close.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/symtab.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"
#include "problem/pderec.h"

namespace {

// What a completed definition leaves in its value for a cascade: 0 an expression, 1 a point,
// 2 a string. The tree stays with the parameter table; the entry's definition names it.
constexpr int32_t expression_definition = 0;
constexpr int32_t point_definition = 1;
constexpr int32_t string_definition = 2;
// Matches no case in chained_define, so a name without an entry or a tree ends in its error.
constexpr int32_t no_definition = -1;

// Staged lists grow one parameter record per value; a BY/TO list longer than this is refused
// before it exhausts memory.
constexpr double max_generated = 100000;

// Enters the name in the innermost open scope. Between deffunc and end_function that is the
// function's own scope, so its arguments disappear when the function ends.
void insert_inner(parse_pde &r, idrec *entry, const textlocator &where) {
    displaytable &d = *r.scopes;
    if (d.depth < 1 || !d.scopes[d.depth]) Thrower::internal_error("No scope");
    rdexpr::enter(d.scopes[d.depth], entry, where);
}

// The written name's entry: the global one of that name when there is one.
idrec *lookup(parse_pde &r, parsevalue &name) {
    // The entry may still be of kind Null, which means the name was read but has no definition
    // yet. Callers must test the kind themselves.
    idrec *entry = rdexpr::declared_entry(r, name);
    if (!entry) Thrower::parse_error(name.where, "Name expected");
    return entry;
}

// The region number is held by both the reader and the tree modifier, and they must change
// together. Region 0 is where new names may be defined; in other regions define_tree accepts
// redefinitions of known parameters.
void set_region(parse_pde &r, int32_t region) {
    r.region = region;
    r.tree_modifier->compartment = region;
}

// Simplified and classified in place; returns the value class.
uint8_t prepare(parse_pde &r, tree_ptr &node) {
    modifier &context = *r.tree_modifier;
    uint8_t changed = 0;
    // in the caller's slot: when simplifying fails, the slot holds a whole tree to free
    treesimp::simplify_in_place(context, node, &changed);
    // The root is fetched again here because simplifying may have put another tree in the slot.
    treeclas::classify_rhs(context, node.get());
    return treeclas::classify_value(context, node.get(), 0);
}

void titlestring(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::titlestring");
    rdexpr::fields_of(r).title->move(v[1].string);
    set_region(r, 0);
    r.section = sections::none;
}

void startdef(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::startdef");
    rdexpr::build_coords(r);
    set_region(r, 0);
    r.section = sections::definitions;
}

void declare(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::declare");
    idrec *entry = lookup(r, v[0]);
    if (r.region != 0)
        Thrower::parse_error(v[0].where, "Only redefinitions of known names\ncan appear here.");
    // Even a bare declaration gives the name a kind, so declaring it twice is refused here.
    if (entry->kind != idkind::Null)
        Thrower::parse_error(v[0].where, "Name has already been defined");
    insert_inner(r, entry, v[0].where);
    paramtable &table = rdexpr::params_of(r);
    int32_t p = table.new_param(entry);
    // The undef leaf marks the name as declared without a value. define_tree recognises it and
    // fills in the same record instead of making a second one.
    auto *leaf = new tree(treeops::undef, v[0].where);
    entry->define(idkind::Parameter, p, 0, 0, leaf);
    params::define_param(table, p, 0, 0, leaf);
    // The index stays in this list until define_tree gives the name its value.
    declared_of(r).undefined.push_back(p);
}

// name = tree, at the name's place; the table takes the tree.
void define_tree(parse_pde &r, parsevalue &name, tree_ptr definition) {
    idrec *entry = lookup(r, name);
    const uint8_t value_class = prepare(r, definition);
    paramtable &table = rdexpr::params_of(r);
    // Taken after prepare, which may replace the root, and before release, which empties the
    // owner. The entry needs this pointer once the table has the tree.
    tree *node = definition.get();
    // Inside a region the name must already be a parameter, and the table files the tree under the
    // current region and layer. A name whose first value was an array or matrix has another kind
    // and is refused.
    if (r.region != 0) {
        if (entry->kind == idkind::Null) rdexpr::undefined_name(entry, name.where);
        if (entry->kind != idkind::Parameter)
            Thrower::parse_error(name.where, "This name cannot be redefined");
        if (params::define_param(table, entry->code, r.region, r.layer, definition.release()))
            Thrower::parse_error(name.where, "Name has already been defined");
    } else {
        int32_t p = 0;
        // A name that has a kind may be defined here only if it still holds the undef leaf from
        // declare. If declare gave it record 7, the value goes into record 7 and 7 leaves the
        // undefined list; a Null name gets a new record instead.
        if (entry->kind != idkind::Null) {
            auto *old = static_cast<tree *>(entry->definition);
            if (entry->kind != idkind::Parameter || !old || !old->is(treeops::undef))
                Thrower::parse_error(name.where, "Name has already been defined");
            p = entry->code;
            std::vector<int32_t> &undefined = declared_of(r).undefined;
            undefined.erase(std::remove(undefined.begin(), undefined.end(), p), undefined.end());
        } else {
            insert_inner(r, entry, name.where);
            p = table.new_param(entry);
        }
        // The first definition fixes the kind from the value's class, so a name set to an array
        // expression becomes an array name without an ARRAY declaration.
        int32_t kind = value_class == Array    ? idkind::ArrayName
                       : value_class == Matrix ? idkind::MatrixName
                                               : idkind::Parameter;
        entry->define(kind, p, 0, 0, node);
        params::define_param(table, p, 0, 0, definition.release());
    }
    // After a redefinition in a region the entry names that region's tree. This is what
    // chained_define copies, so in a = b = 3 the outer name receives the value just given to b.
    entry->definition = node;
    name.node = nullptr;
    name.integer = expression_definition;
}

void define(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::define");
    // The tree is taken out of the parser's value first, so that it has one owner if a later check
    // throws.
    tree_ptr node(std::exchange(v[2].node, nullptr));
    if (!node) Thrower::parse_error(v[2].where, "Expression expected");
    define_tree(r, v[0], std::move(node));
}

// Strings and points need an unused name in region 0. Unlike define_tree, this also refuses a name
// that was merely declared, since declare has already made it a Parameter.
void check_new_name(parse_pde &r, parsevalue &name, idrec *entry) {
    if (r.region != 0)
        Thrower::parse_error(name.where, "This definition must appear in the DEFINITIONS section");
    if (entry->kind != idkind::Null)
        Thrower::parse_error(name.where, "Name has already been defined");
}

void string_definition_of(parse_pde &r, parsevalue &name, bstring &text) {
    idrec *entry = lookup(r, name);
    check_new_name(r, name, entry);
    insert_inner(r, entry, name.where);
    paramtable &table = rdexpr::params_of(r);
    int32_t p = table.new_param(entry);
    // The leaf names the record's text, which lives as long as the leaf.
    auto *leaf = new tree(treeops::treestring, static_cast<int16_t>(0));
    leaf->where = name.where;
    params::define_param(table, p, 0, 0, leaf);
    bstring &held = table[p].text;
    held.move(text);
    // This child is the address of a bstring, not of a tree. Code that walks children must
    // recognise a treestring leaf before following it.
    leaf->children[0] = reinterpret_cast<tree *>(&held);
    // The entry's code is 0 rather than the record's index, so the text has to be reached through
    // the leaf.
    entry->define(idkind::StringParameter, 0, 0, 0, leaf);
    name.node = nullptr;
    name.integer = string_definition;
}

void namestring(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::namestring");
    string_definition_of(r, v[0], v[2].string);
}

void point_definition_of(parse_pde &r, parsevalue &name, tree_ptr node, int32_t dimension) {
    idrec *entry = lookup(r, name);
    check_new_name(r, name, entry);
    insert_inner(r, entry, name.where);

    paramtable &table = rdexpr::params_of(r);
    int32_t p = table.new_param(entry);
    entry->define(idkind::PointParameter, p, 0, 0, node.get());
    // The number of coordinates is kept on the entry so that chained_define can pass it on with a
    // copy of the point.
    entry->count = static_cast<uint16_t>(dimension);
    params::define_param(table, p, 0, 0, node.release());
    name.node = nullptr;
    name.integer = point_definition;
    name.dimension = static_cast<uint8_t>(dimension);
}

void namepoint(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::namepoint");
    // Refused where it is defined, as in place: VAL(u, p) read (x, y) of (x, y, z) in the plane.
    rdexpr::check_point_axes(r, v[3]);
    point_definition_of(r, v[0], tree_ptr(std::exchange(v[3].node, nullptr)), v[3].dimension);
}

// a = b = ...: the outer name gets its own copy of what the inner definition left.
void chained_define(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::cascade");
    parsevalue &inner = v[2];
    idrec *entry = inner.entry;
    auto *node = static_cast<tree *>(entry ? entry->definition : nullptr);
    // The inner definition was completed first and left its form in integer. That number is
    // trusted only when the entry has a tree to copy.
    int32_t how = entry && node ? inner.integer : no_definition;
    switch (how) {
    case expression_definition:
        define_tree(r, v[0], trees::copy_tree(node));
        break;
    case point_definition:
        point_definition_of(r, v[0], trees::copy_tree(node), entry->count);
        break;
    case string_definition: {
        // The inner name holds the text now; the outer one gets a copy of it.
        bstring text;
        if (const bstring *held = string_of(entry)) text.copy(*held);
        string_definition_of(r, v[0], text);
        break;
    }
    default:
        Thrower::parse_error(inner.where, "This definition cannot be cascaded.");
    }
}

void function_redefine(parse_pde &, parsevalue *v) {
    trees::destroy_tree(v[2].node);
    Thrower::parse_error(v[0].where, "Attempting to redefine a built-in function name.");
}

// ---- user functions ----

void deffunc(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::deffunc");
    idrec *entry = lookup(r, v[0]);
    // Functions cannot be redefined by region, so both paths here end in an error; an unknown name
    // just gets a different message.
    if (r.region != 0) {
        if (entry->kind == idkind::Null) rdexpr::undefined_name(entry, v[0].where);
        Thrower::parse_error(v[0].where, "This name cannot be redefined");
    }
    if (entry->kind != idkind::Null)
        Thrower::parse_error(v[0].where, "Name has already been defined");
    insert_inner(r, entry, v[0].where);
    // The index is used in the argument codes: with the limit of 4095 and 8 arguments the largest
    // code is 16 * 4095 + 8 = 65528.
    int32_t p = rdexpr::params_of(r).new_param(entry);
    // Argument codes carry the function's index above the argument number.
    if (p > 4095) Thrower::parse_error(v[0].where, "Too many definitions");
    // The definition stays null until fdefine stores the body.
    entry->define(idkind::FunctionParameter, p, 0, 0, nullptr);
    v[0].integer = p;
    displaytable &d = *r.scopes;
    d.nest();
    // Raising the mark to the new scope hides the outer names while the arguments are read, so an
    // argument may share a name with an outer definition. lastarg lowers it again for the body.
    d.mark = d.depth;
    declared_state &s = declared_of(r);
    s.arg_count = 0;
    std::fill(std::begin(s.args), std::end(s.args), nullptr);
    // A name read ahead was looked up with the outer scopes visible.
    if (r.held > 0 && r.held <= r.values.capacity) {
        // The name is resolved again now that the mark has moved. Its symbol number is kept in the
        // value and on the symbol stack, and both must change, or the parser would go on with the
        // meaning from the outer scope.
        parsevalue &ahead = r.values[r.held];
        if (ahead.entry && ahead.symbol != 0) {
            int32_t symbol = 0;
            ahead.entry = r.resolve(ahead.entry->name, ahead.entry->hash, &symbol);
            ahead.symbol = symbol;
            r.symbol_stack[r.held] = static_cast<uint16_t>(symbol);
        }
    }
}

void defarg(parse_pde &r, parsevalue &function, parsevalue &arg) {
    declared_state &s = declared_of(r);
    // The search is given the function's own depth. An argument repeated in one heading is found
    // there with kind FunctionArgument and refused.
    idrec *entry = rdexpr::declared_entry(r, arg, r.scopes->depth);
    if (!entry || entry->kind != idkind::Null)
        Thrower::parse_error(arg.where, "Name has already been defined");
    // Arguments are numbered in 4 bits and counted in an 8-bit mask.
    if (s.arg_count >= declared_state::max_args)
        Thrower::parse_error(arg.where, "Too many arguments (at most 8)");
    insert_inner(r, entry, arg.where);
    // Numbering starts at 1 and slot 0 of args stays null. The second argument of function 5 gets
    // the code 16 * 5 + 2 = 82.
    int32_t k = ++s.arg_count;
    s.args[k] = entry;
    entry->define(idkind::FunctionArgument, 16 * function.integer + k, 0, 0, nullptr);
}

void defarg1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::defarg1");
    defarg(r, v[0], v[1]);
}

void defarg2(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::defarg2");
    defarg(r, v[0], v[2]);
}

void lastarg(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::lastarg");
    // The final argument count is stored on the function's entry, because end_function clears the
    // running count.
    if (v[0].entry) v[0].entry->attribute1 = static_cast<uint8_t>(declared_of(r).arg_count);
    // Makes the outer scopes visible again, so the body can use names defined before the function.
    r.scopes->mark = 1;
}

// The end of a function definition: the argument mask, the argument scope closed.
void end_function(parse_pde &r, parsevalue &header, const textlocator &where) {
    declared_state &s = declared_of(r);
    // Sets the single bit of the last argument: 3 arguments give 4, and 8 give 128, the highest
    // bit of the byte. With no arguments the mask is left as it was.
    if (header.entry && s.arg_count > 0)
        header.entry->arg_mask = static_cast<uint8_t>(1u << (s.arg_count - 1));
    header.where = where;
    s.arg_count = 0;
    r.pop_scope();
}

// A call of the function numbered `function` within the tree, or null.
const tree *call_of(const tree *node, int32_t function) {
    // Searches depth first and tests a node before its children, so for f(f(x)) the outer call is
    // returned. It follows the tree's own children, not the definitions of names used in it, and
    // so finds direct calls.
    if (!node) return nullptr;
    if (node->is(treeops::function) && node->index == function) return node;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (const tree *found = call_of(node->child(i), function)) return found;
    return nullptr;
}

void fdefine(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::fdefine");
    tree_ptr body(std::exchange(v[2].node, nullptr));
    if (v[0].integer <= 0 || !body) Thrower::parse_error(v[0].where, "BAD DEFINITION");
    // A function that calls itself has no definition to put in its place.
    if (const tree *self = call_of(body.get(), v[0].integer)) {
        // The position is copied because self points into the body, which is freed on the next
        // line.
        const textlocator where = self->where;
        body.reset();
        const char *name = v[0].entry && v[0].entry->name.text ? v[0].entry->name.text : "";
        const std::string text = std::string("Recursive Definition of ") + name;
        Thrower::parse_error(where, text.c_str());
    }
    prepare(r, body);
    // Taken between prepare and release for the same reason as in define_tree: the entry must
    // point at the simplified root that the table now owns.
    tree *definition = body.get();
    params::define_param(rdexpr::params_of(r), v[0].integer, r.region, r.layer, body.release());
    if (v[0].entry) v[0].entry->definition = definition;
    end_function(r, v[0], v[2].where);
}

void sdefine(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::sdefine");
    if (v[0].integer <= 0) Thrower::parse_error(v[0].where, "BAD DEFINITION");
    if (params::define_string_param(rdexpr::params_of(r), v[0].integer, r.region, r.layer,
                                    v[2].string))
        Thrower::parse_error(v[0].where, "Name has already been defined");
    // The kind tells a function with a string body from one with an expression. The entry's
    // definition stays null, as deffunc left it.
    if (v[0].entry) v[0].entry->kind = idkind::String;
    end_function(r, v[0], v[2].where);
}

// ---- STAGED lists ----

// A staged error limit at or below 0 would stand for none given in its stage, as a plain one
// would: refused at the value.
void check_staged_limit(parse_pde &r, const idrec *entry, const tree *node,
                        const textlocator &where) {
    // Applies to the selectors staged in the SELECT section; staged names in the definitions may
    // take zero or negative values.
    if (r.section != sections::select || !entry || !node) return;
    tree_ptr copy = trees::copy_tree(node);
    double value = 0;
    bool constant = false;
    // The evaluation may replace the tree it is given, so it works on a copy whose owner follows
    // the change. A value that is not constant passes; a constant 0 or -0.001 is refused.
    rewrite_owned(copy, [&](tree *&slot) { constant = rdexpr::if_constant(r, slot, &value); });
    if (!constant || value > 0) return;
    const std::string text =
        std::string(entry->name.text ? entry->name.text : "") + " must be positive";
    Thrower::parse_error(where, text.c_str());
}

void stage1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::stage1");
    tree_ptr held(std::exchange(v[4].node, nullptr));
    problem_fields f = rdexpr::fields_of(r);
    if (*f.timedep) Thrower::parse_error(v[2].where, "Time Dependent Problems Cannot Be Staged.");
    if (r.section != sections::select && r.section != sections::definitions)
        Thrower::parse_error(v[2].where, "This Construct is not allowed here.");
    idrec *lookedup = lookup(r, v[0]);
    if (lookedup->kind != idkind::Null)
        Thrower::parse_error(v[0].where, "Name has already been defined");
    if (r.section == sections::select) {
        // Of the selectors, just these three error limits may change from stage to stage.
        const char *name = lookedup->name.text ? lookedup->name.text : "";
        if (std::strcmp(name, "ERRLIM") != 0 && std::strcmp(name, "XERRLIM") != 0 &&
            std::strcmp(name, "TERRLIM") != 0)
            Thrower::parse_error(v[0].where, "This Selector cannot be staged");
    }
    if (!held) Thrower::parse_error(v[4].where, "Expression expected");
    check_staged_limit(r, lookedup, held.get(), v[4].where);
    insert_inner(r, lookedup, v[0].where);
    paramtable &table = rdexpr::params_of(r);
    idrec *entry = v[0].entry;
    int32_t p = table.new_param(entry);
    tree *first = held.get();
    // The entry keeps the index and tree of the first value. Later values get records of their own
    // under the same entry without changing it.
    entry->define(idkind::StagedParameter, p, 0, 0, first);
    params::define_param(table, p, 0, 0, held.release());
    declared_state &s = declared_of(r);
    // A borrowed pointer to the table's tree. stage3 reads it as the value from which a BY/TO list
    // starts.
    s.staged_last = first;
    s.staged_count = 1;
}

void stage_value(parse_pde &r, parsevalue &list, tree *node) {
    if (!list.entry) {
        // Without an entry there is no record to own the tree, so it is freed here.
        trees::destroy_tree(node);
        return;
    }
    paramtable &table = rdexpr::params_of(r);
    int32_t p = table.new_param(list.entry);
    params::define_param(table, p, 0, 0, node);
    declared_state &s = declared_of(r);
    s.staged_last = node;
    ++s.staged_count;
}

void stage2(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::stage2");
    // Checked while the parser's value still holds the tree; it is taken out after the check has
    // passed.
    check_staged_limit(r, v[0].entry, v[2].node, v[2].where);
    tree *node = v[2].node;
    v[2].node = nullptr;
    stage_value(r, v[0], node);
}

// The same as stage2 for a value that follows directly, in the second place instead of the third.
void stage2a(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::stage2a");
    check_staged_limit(r, v[0].entry, v[1].node, v[1].where);
    tree *node = v[1].node;
    v[1].node = nullptr;
    stage_value(r, v[0], node);
}

void stage3(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::stage3");
    double step = rdexpr::constize(r, v[2]);
    double end = rdexpr::constize(r, v[4]);
    if (!v[0].entry) return;
    declared_state &s = declared_of(r);
    // The table keeps its tree; the constant is taken from a copy.
    tree *last = trees::copy_tree(s.staged_last).release();
    double value = 0;
    bool constant = rdexpr::if_constant(r, last, &value);
    trees::destroy_tree(last);
    if (!constant) Thrower::parse_error(v[0].where, "A Constant value is required");
    // A zero step would never reach the end and an infinite limit would never be passed, so such a
    // list adds no values.
    if (step == 0 || !std::isfinite(step) || !std::isfinite(end)) return;
    // The number of steps is checked before the first record is made, so a refused list adds
    // nothing.
    if (std::fabs((end - value) / step) > max_generated)
        Thrower::parse_error(v[4].where, "Too Many List Values");
    for (;;) {
        value += step;
        // The tenth of a step absorbs rounding: from 0 BY 0.1 TO 0.3 the third sum is slightly
        // above 0.3 but below 0.31, so it is kept. The end itself is not added when the steps miss
        // it: after 1, BY 2 TO 4 gives 3 and stops at 5. A step pointing away from the end adds
        // nothing.
        if (step > 0 ? !(value <= end + step / 10) : !(value >= end + step / 10)) break;
        stage_value(r, v[0], new tree(value, v[4].where));
    }
}

void stage_close(parse_pde &r, const textlocator &where) {
    declared_state &s = declared_of(r);
    int32_t stages = *rdexpr::fields_of(r).stage_count;
    // A stage count of 0 sets no minimum. Otherwise the list must have at least that many values,
    // and extra ones are accepted.
    if (stages > 0 && s.staged_count < stages)
        Thrower::parse_error(where, "Not Enough STAGE Values.");
    // Zero means that no list has been closed yet. Lists of 5, 3 and 4 values leave 5, then 3,
    // then 3.
    if (s.shortest_staged == 0 || s.shortest_staged > s.staged_count)
        s.shortest_staged = s.staged_count;
    // A STAGES selector read later is checked against it.
    if (r.problem) r.problem->select.staged_shortest = s.shortest_staged;
    // The tree belongs to the table, so the pointer is dropped without freeing it. The count is
    // left alone because stage1 sets it to 1 for the next list.
    s.staged_last = nullptr;
}

void stagex(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::stagex");
    stage_close(r, v[1].where);
}

// Differs from stagex in where the closing symbol stands, and so in the position given with an
// error.
void stagex1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::stagex1");
    stage_close(r, v[2].where);
}

} // namespace

// The handlers are local to this file and are reached through this table. A new action needs its
// pair here; the count below follows from the array's size.
const pde_handlerrec rddefs_handlers[] = {
    {act_rdexpr_titlestring, titlestring}, {act_rdexpr_startdef, startdef},
    {act_rdexpr_declare, declare},         {act_rdexpr_define, define},
    {act_rdexpr_namestring, namestring},   {act_rdexpr_namepoint, namepoint},
    {act_chained_define, chained_define},  {act_function_redefine, function_redefine},
    {act_rdexpr_deffunc, deffunc},         {act_rdexpr_defarg1, defarg1},
    {act_rdexpr_defarg2, defarg2},         {act_rdexpr_lastarg, lastarg},
    {act_rdexpr_fdefine, fdefine},         {act_rdexpr_sdefine, sdefine},
    {act_rdexpr_stage1, stage1},           {act_rdexpr_stage2, stage2},
    {act_rdexpr_stage2a, stage2a},         {act_rdexpr_stage3, stage3},
    {act_rdexpr_stagex, stagex},           {act_rdexpr_stagex1, stagex1},
};
const int32_t rddefs_handler_count =
    static_cast<int32_t>(sizeof(rddefs_handlers) / sizeof(rddefs_handlers[0]));
