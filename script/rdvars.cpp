/*
 * Builds the list of a script's variables and the names, counts and flags that go with it. A
 * declaration first makes one numbered variable through newvar; later actions set its threshold or
 * turn its name into a group, whose first component takes over the number while the others get new
 * ones. Names are checked against the open scopes before they are entered, and the coordinates are
 * built early so that they take part in that check. The results go to the problem record or,
 * without one, to a state of the reader's own; fields_of hides the difference.
 */
#include "script/rdvars.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/symtab.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "problem/pderec.h"
#include "expr/trees/tree.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"

// ---- the variable list ----

int32_t variablevector::new_variable(idrec *entry, const textlocator &where, bool global) {
    // Numbers start at 1 and slot 0 is unused, so the returned number is also the new count.
    int32_t i = count + 1;
    if (i > capacity) {
        // Adds 32 places, plus one for slot 0: the first growth allocates 33 pointers for the
        // numbers 1 to 32. The parentheses set them to null.
        auto **grown = new variablerec *[static_cast<size_t>(capacity) + 33]();
        for (int32_t k = 0; k <= capacity && items; ++k)
            grown[k] = items[k];
        delete[] items;
        items = grown;
        capacity += 32;
        // Counts the 32 new places without slot 0. release subtracts capacity times the pointer
        // size, which gives the same sum.
        current_context()->bytes_in_use += 32 * sizeof(variablerec *);
    }
    auto *record = new variablerec;
    current_context()->bytes_in_use += sizeof(variablerec);
    // The name is copied, but the entry itself is only pointed to. A null entry leaves the name
    // empty.
    if (entry) record->name.copy(entry->name);
    record->entry = entry;
    record->where = where;
    record->global = global ? 1 : 0;
    items[i] = record;
    count = i;
    return i;
}

// Takes back from the memory count what new_variable added, and leaves an empty list that can be
// filled again.
void variablevector::release() {
    for (int32_t i = 1; i <= count && items; ++i) {
        if (items[i]) current_context()->bytes_in_use -= sizeof(variablerec);
        delete items[i];
    }
    if (items)
        current_context()->bytes_in_use -= static_cast<uint64_t>(capacity) * sizeof(variablerec *);
    delete[] items;
    items = nullptr;
    count = capacity = 0;
}

// ---- the declared state ----

declared_state &declared_of(parse_pde &r) {
    // Made on first use. The pointers in `own` are set to the state's own fields, which lets
    // fields_of hand out either these or the problem's in the same form.
    if (!r.declared) {
        auto *s = new declared_state;
        s->own_metric.problem = r.problem;
        s->own.dimension = &s->own_dimension;
        s->own.field_vars = &s->own_field;
        s->own.global_vars = &s->own_global;
        s->own.stage_count = &s->own_stages;
        s->own.timedep = &s->own_timedep;
        s->own.title = &s->own_title;
        s->own.var_names = &s->own_var_names;
        s->own.coord_names = &s->own_coord_names;
        s->own.metric = &s->own_metric;
        r.declared = s;
    }
    // The part below runs on every call, not only on the first. r.declared is set by now, so
    // params_of can use it without calling back here.
    declared_state &s = *r.declared;
    // Definitions made here must be seen by the simplifier and the evaluator of constants.
    paramtable &table = rdexpr::params_of(r);
    if (!r.tree_modifier->params) r.tree_modifier->params = &table;
    // A run's evaluator reaches the table through the problem record; the reader's own
    // evaluator only through this.
    if (!r.problem) {
        // An evaluator that already has a parameter table keeps it.
        evaluator &e = r.constant_evaluator();
        if (!e.params) e.params = &table;
    }
    return s;
}

void release_declared_state(parse_pde &r) {
    // A tabulation that ended in an error leaves its points.
    if (r.declared)
        for (treevector &points : r.declared->tab_points)
            points.release(true);
    // Must come after the loop above, which still reaches the points through the state.
    delete r.declared;
    r.declared = nullptr;
}

namespace rdexpr {

problem_fields fields_of(parse_pde &r) {
    // Gives pointers, not copies, so what a caller writes lands in the problem record or in the
    // reader's own state, whichever holds the field.
    declared_state &s = declared_of(r);
    problem_fields f;
    if (pderec *p = r.problem) {
        f.dimension = &p->dimension;
        f.field_vars = &p->field_vars;
        f.global_vars = &p->global_vars;
        f.stage_count = &p->stage_count;
        f.timedep = &p->timedep;
        f.title = &p->further_text; // the script's TITLE
        f.var_names = &p->var_names;
        f.coord_names = &p->coord_names;
        f.metric = p->metric;
    }
    // With a problem record only the metric can still be null here, since the other pointers are
    // addresses of its members. Without one, each of them comes from the reader's own state.
    if (!f.dimension) f.dimension = s.own.dimension;
    if (!f.field_vars) f.field_vars = s.own.field_vars;
    if (!f.global_vars) f.global_vars = s.own.global_vars;
    if (!f.stage_count) f.stage_count = s.own.stage_count;
    if (!f.timedep) f.timedep = s.own.timedep;
    if (!f.title) f.title = s.own.title;
    if (!f.var_names) f.var_names = s.own.var_names;
    if (!f.coord_names) f.coord_names = s.own.coord_names;
    if (!f.metric) f.metric = s.own.metric;
    return f;
}

void check_point_axes(parse_pde &r, const parsevalue &point) {
    // While the dimension is still below 1 any point passes. After that a point may have fewer
    // coordinates than the geometry but not more: a 3D point in a 2D problem gives "Geometry is
    // not 3D".
    const problem_fields f = fields_of(r);
    if (f.dimension && *f.dimension >= 1 && point.dimension > *f.dimension)
        Thrower::parse_error(point.where,
                             point.dimension == 2 ? "Geometry is not 2D" : "Geometry is not 3D");
}

paramtable &params_of(parse_pde &r) {
    // The problem's table has precedence. Without it and without a state, declared_of makes the
    // state and calls back here once r.declared is set, so the recursion ends after one step.
    if (r.problem)
        if (paramtable *table = r.problem->parameter_table()) return *table;
    if (!r.declared) return declared_of(r).own_params;
    return r.declared->own_params;
}

// Searches from the innermost scope outwards, down to scope `lowest`, for an entry of the same
// name. A match also replaces the entry in the value, so later steps work on the declared one;
// without a match the value's entry comes back unchanged.
idrec *declared_entry(parse_pde &r, parsevalue &name, int32_t lowest) {
    idrec *entry = name.entry;
    if (!entry) return nullptr;
    displaytable &d = *r.scopes;
    for (int32_t k = d.depth; k >= 1 && k >= lowest; --k)
        if (d.scopes[k])
            if (auto *found = static_cast<idrec *>(d.scopes[k]->find(entry->name, entry->hash))) {
                name.entry = found;
                return found;
            }
    return entry;
}

// Entering the same entry again does nothing; a different entry of that name in this scope is an
// error. Names in other scopes are not looked at.
void enter(SYMtable *scope, idrec *entry, const textlocator &where) {
    SYMnode *found = scope->find(entry->name, entry->hash);
    if (found == entry) return;
    if (found) Thrower::parse_error(where, "Name has already been defined");
    scope->insert(entry);
}

[[noreturn]] void undefined_name(const idrec *entry, const textlocator &where) {
    // One text, so that the report in the log names the name as the message does.
    const std::string text = std::string("Undefined Name: ") +
                             (entry && entry->name.text ? entry->name.text : "") + "\n";
    Thrower::parse_error(where, text.c_str());
}

} // namespace rdexpr

namespace {

// Scope 1 is the outermost one; names entered there outlast the scopes nested inside it.
SYMtable *global_scope(parse_pde &r) {
    displaytable &d = *r.scopes;
    if (d.depth < 1 || !d.scopes[1]) Thrower::internal_error("No global scope");
    return d.scopes[1];
}

SYMtable *inner_scope(parse_pde &r) {
    displaytable &d = *r.scopes;
    if (d.depth < 1 || !d.scopes[d.depth]) Thrower::internal_error("No scope");
    return d.scopes[d.depth];
}

// Sets entry i of a name list (1-based), growing it with empty names.
void set_name(bstringvector &names, int32_t i, const bstring &name) {
    // Fills the gap with empty names: setting name 3 in a list of one appends two, then writes the
    // third.
    while (names.length < i)
        names.append("");
    names.data[i].copy(name);
}

void define_variable(parse_pde &r, idrec *entry, int32_t number) {
    entry->define(idkind::Variable, number, 0, 0, r.zero_definition());
}

variablerec &variable(parse_pde &r, int32_t number) {
    variablerec *v = declared_of(r).variables.at(number);
    if (!v) Thrower::internal_error("No such variable");
    return *v;
}

// The actions that follow a name, such as its threshold, carry no variable number; they mean the
// one added last.
variablerec &current_variable(parse_pde &r) {
    return variable(r, declared_of(r).variables.count);
}

// Only an entry of kind Null is free to be declared. This has to be asked before define_variable,
// which changes the kind.
void require_null(const idrec *entry, const textlocator &where) {
    if (!entry || entry->kind != idkind::Null)
        Thrower::parse_error(where, "Name has already been defined");
}

void startvar(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::startvar");
    // The section counts as read once it has declared a variable.
    if (declared_of(r).variables.count > 0)
        Thrower::parse_error(v[0].where, "This SECTION may not be duplicated");
    r.section = sections::variables;
}

void scalarvar(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::scalarvar");
    // SCALAR VARIABLES has two words; GLOBAL VARIABLES is read the same way.
    if (v[0].symbol == kw_scalar && r.problem && r.problem->thread &&
        r.problem->thread->scalar_notice())
        Thrower::parse_error(v[0].where,
                             "\"SCALAR VARIABLES\"\n have been renamed \"GLOBAL VARIABLES\"\nto "
                             "clarify their function.\nSCALAR will still be accepted for "
                             "compatibility.\n(this warning will not be repeated)");
    if (r.section != sections::variables)
        Thrower::parse_error(v[1].where, "Section Must follow VARIABLES");
    // newvar looks at this section to decide which of the two counts goes up.
    r.section = sections::global_variables;
}

void newvar1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::newvar1");
    // The coordinates and their derivative names are there before the name is checked
    // against them: a variable named like one (DX, DT) would clash with it when they come.
    rdexpr::build_coords(r);
    // The search covers the outer scopes too, so a name that means something further out is
    // refused, not hidden.
    require_null(rdexpr::declared_entry(r, v[0]), v[0].where);
    rdexpr::enter(inner_scope(r), v[0].entry, v[0].where);
    // The entry is in its scope before it gets its number and definition.
    rdexpr::newvar(r, v[0], v[0].where);
    declared_of(r).last_variable = v[0].where;
}

void newvarmin(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::newvarmin");
    // The value's number is all that is needed, so its tree is destroyed here.
    current_variable(r).threshold = v[3].number;
    trees::destroy_tree(v[3].node);
}

void newvarex1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::newvarex1");
    // This form takes an expression, which must reduce to a constant.
    current_variable(r).threshold = rdexpr::constize(r, v[2]);
}

void buggervar(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::buggervar");
    // Set on the variable and on the whole declaration, so later code can ask either.
    current_variable(r).simplex = 1;
    declared_of(r).simplex = 1;
}

void errwtvar(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::errwtvar");
    current_variable(r).error_weight = v[3].number;
    trees::destroy_tree(v[3].node);
}

// Ends in an error each time, so a script with this form is told what to write in its place.
void newvarrg(parse_pde &, parsevalue *v) {
    Thrower::parse_error(v[2].where, "RANGE is no longer supported.\nUse (THRESHOLD=<smallest "
                                     "meaningful variation>).\nor just (<smallest meaningful "
                                     "variation>).\nA threshold is unnecessary in steady "
                                     "state.");
}

void newvarex2(parse_pde &, parsevalue *v) {
    Thrower::parse_error(v[3].where,
                         "This form is no longer supported.\nUse (THRESHOLD=<smallest meaningful "
                         "variation>)\nor just (<smallest meaningful variation>).A threshold "
                         "is unnecessary in steady state.");
}

// A component or element entry takes over the variable its group was given.
void take_over(parse_pde &r, idrec *entry, int32_t number) {
    // Makes no new record, so the counts stay as they are. If U was variable 3 and its first
    // component is A, then A becomes variable 3 and the third name becomes A.
    define_variable(r, entry, number);
    set_name(*rdexpr::fields_of(r).var_names, number, entry->name);
}

// A further component or element: the next variable, with the threshold of the one before.
int32_t follow_on(parse_pde &r, idrec *entry, const textlocator &where) {
    // newvar expects a parsed value, so the entry is wrapped in one. The new variable has the
    // highest number i, and i - 1 is the component before it.
    parsevalue value;
    value.entry = entry;
    int32_t i = rdexpr::newvar(r, value, where);
    variable(r, i).threshold = variable(r, i - 1).threshold;
    return i;
}

// Splits a declared variable into two parts: the group's entry keeps its number but changes its
// kind, the first part takes over that number, and the second gets a new variable.
void complexvar2(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::complexvar2");
    idrec *u = v[0].entry;
    if (!u || u->kind != idkind::Variable)
        Thrower::parse_error(v[0].where, "Name has already been defined");
    idrec *a = rdexpr::declared_entry(r, v[4]), *b = rdexpr::declared_entry(r, v[6]);
    require_null(a, v[4].where);
    require_null(b, v[6].where);
    // Neither name is in a scope yet, so the search above cannot notice that the two are the same.
    if (a->name.compare(b->name) == 0)
        Thrower::parse_error(v[6].where, "Name has already been defined");
    // The first part is defined with this number below; the change of kind leaves it in the entry.
    int32_t n = u->code;
    u->kind = idkind::ComplexVariable;
    SYMtable *global = global_scope(r);
    rdexpr::enter(global, a, v[4].where);
    take_over(r, a, n);
    rdexpr::enter(global, b, v[6].where);
    follow_on(r, b, v[6].where);
}

void vectorvar(parse_pde &r, parsevalue &u, parsevalue *components[3]) {
    idrec *vec = u.entry;
    if (!vec || vec->kind != idkind::Variable)
        Thrower::parse_error(u.where, "Name has already been defined");
    // The coordinate names are there before the components are checked against them.
    rdexpr::build_coords(r);
    // Checks the components before anything is changed, so an error here leaves the group's entry
    // an ordinary variable.
    for (int32_t k = 0; k < 3; ++k) {
        parsevalue *c = components[k];
        if (!c || !c->entry) continue;
        require_null(rdexpr::declared_entry(r, *c), c->where);
        // Compares with the earlier components, since none of them has been entered in a scope
        // yet.
        for (int32_t j = 0; j < k; ++j)
            if (components[j] && components[j]->entry &&
                components[j]->entry->name.compare(c->entry->name) == 0)
                Thrower::parse_error(c->where, "Name has already been defined");
    }
    vec->kind = idkind::VectorVariable;
    SYMtable *global = global_scope(r);
    int32_t n = vec->code;
    bool first = true;
    // The first component present keeps the group's number and later ones are new variables. For a
    // vector that was the fifth and latest variable, the components get 5, 6 and 7.
    for (int32_t k = 0; k < 3; ++k) {
        parsevalue *c = components[k];
        if (!c || !c->entry) continue;
        int32_t number = n;
        rdexpr::enter(global, c->entry, c->where);
        if (first)
            take_over(r, c->entry, n);
        else
            number = follow_on(r, c->entry, c->where);
        first = false;
        // The component bytes hold variable numbers up to 255 only.
        if (number > 255)
            Thrower::parse_error(c->where, "Too many variables: a vector component must be "
                                           "among the first 255");
        vec->components[k + 1] = static_cast<uint8_t>(number);
        // The link goes both ways: the group's entry lists the numbers, and the variable knows its
        // place in the vector, counted from 1.
        variable(r, number).component = k + 1;
    }
}

void vectorvar2(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::vectorvar2");
    // One component ends at v[5] with ")", two have a separator there.
    bool one = v[5].symbol == sym_rparen;
    parsevalue *c[3] = {&v[4], one ? nullptr : &v[6], nullptr};
    vectorvar(r, v[0], c);
}

void vectorvar3(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::vectorvar3");
    parsevalue *c[3] = {&v[4], &v[6], &v[8]};
    vectorvar(r, v[0], c);
}

void newvarry(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::newvarry");
    idrec *u = v[0].entry;
    if (!u || u->kind != idkind::Variable)
        Thrower::parse_error(v[0].where, "Name has already been defined");
    // The length is cut to a whole number: 2.7 gives 2, and zero or less gives no elements. The
    // negated test refuses NaN as well as lengths from 65536 on.
    double length = rdexpr::constize(r, v[4]);
    // Element names and the entry's count are 16 bits wide.
    if (!(length < 65536)) Thrower::parse_error(v[4].where, "ARRAY length out of range");
    int32_t n = length > 0 ? static_cast<int32_t>(length) : 0;
    u->kind = idkind::VariableArray;
    u->count = static_cast<uint16_t>(n);
    // The number of the array's own variable, which the first element takes over.
    int32_t m = u->code;
    SYMtable *global = global_scope(r);
    // For U with length 3 the elements are U_1, U_2 and U_3. They are made here, not read from the
    // script, so each name is looked up in the global scope before it is entered.
    for (int32_t i = 1; i <= n; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "_%d", i);
        bstring name;
        name.assign_concat(u->name.text, text);
        if (global->find(name, name.hash()))
            Thrower::parse_error(v[0].where, "Name has already been defined");
        auto *element = new idrec(name);
        global->insert(element);
        if (i == 1) {
            take_over(r, element, m);
            // The first element carries the length too, as the array's own entry does.
            element->count = static_cast<uint16_t>(n);
        } else {
            follow_on(r, element, v[0].where);
        }
    }
}

// Makes sure that the coordinates are built, since newmover accepts only an entry that is already
// a coordinate.
void movewarning(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::movewarning");
    rdexpr::build_coords(r);
}

void newmover(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::newmover");
    // Only the spatial coordinates 1 to 3 can move; time has code 4 and is refused.
    idrec *x = v[4].entry;
    if (!x || x->kind != idkind::Coordinate || x->code < 1 || x->code > 3)
        Thrower::parse_error(v[4].where, "Coordinate Name Required");
    declared_state &s = declared_of(r);
    int32_t current = s.variables.count;
    // Stored in both directions: the variable names its coordinate, and coordinate_vars finds the
    // variable by the coordinate's code. The number fits 16 bits because newvar stops at 32767.
    variable(r, current).moving_coordinate = x->code;
    variable(r, current).move_where = v[2].where;
    s.coordinate_vars[x->code] = static_cast<int16_t>(current);
    s.moving = 1;
    // The midside nodes of a moving mesh leave the middles of straight sides: every cell is
    // mapped through all of its nodes.
    if (r.problem) r.problem->select.mesh.curveall = 1;
}

// The end of the section has nothing to finish; each declaration is complete when its own actions
// have run.
void endvar(parse_pde &, parsevalue *) {}

} // namespace

namespace rdexpr {

// The one place where variables are numbered and counted. The list, the entry's definition, the
// name list and the field or global count change together here, so a variable must not be added in
// any other way.
int32_t newvar(parse_pde &r, parsevalue &value, const textlocator &where) {
    declared_state &s = declared_of(r);
    problem_fields f = fields_of(r);
    bool global = r.section == sections::global_variables;
    // Variable numbers are 16 bits wide in the name entries.
    if (s.variables.count >= 32767) Thrower::parse_error(where, "Too many variables");
    // Fields and globals share one sequence of numbers; only the counts below tell them apart.
    int32_t i = s.variables.new_variable(value.entry, where, global);
    define_variable(r, value.entry, i);
    set_name(*f.var_names, i, value.entry->name);
    if (global)
        ++*f.global_vars;
    else
        ++*f.field_vars;
    return i;
}

// May be called from any action that needs coordinate names: the part that enters them is skipped
// once coords_set is on.
void build_coords(parse_pde &r) {
    traced trace("rdexpr::build_coords");
    declared_state &s = declared_of(r);
    problem_fields f = fields_of(r);
    if (!f.metric->coords_set) {
        metrics::coords(*f.metric, global_scope(r), *f.coord_names);
        *f.dimension = f.metric->dimension;
        if (r.problem && r.problem->domain3)
            r.problem->domain3->dimension = static_cast<uint8_t>(f.metric->dimension);
        // A TIME range must follow the coordinates it runs in: one read before is not kept.
        s.range_complete = 0;
    }
    // A stage count that is already set stays. Otherwise the shortest staged list decides, so that
    // no stage runs past the end of a list.
    if (*f.stage_count == 0 && s.shortest_staged > 0) {
        *f.stage_count = s.shortest_staged;
        // Constants read from here on (a geometry value, a "$" form) see the stage.
        if (r.problem) r.problem->evaluation_data();
    }
}

void set_coordname(parse_pde &r, uint8_t axis, parsevalue &value) {
    // Axis numbers outside 1 to 7 are ignored.
    if (axis < 1 || axis > 7) return;
    bstringvector &names = *fields_of(r).coord_names;
    // Makes room for the seven names at once, so each axis can be set in any order.
    while (names.length < 7)
        names.append("");
    // A quoted name is turned to upper case and moved out of the value; a plain one is copied from
    // its entry as it stands. A value with neither leaves the axis name unchanged.
    if (value.symbol == sym_string) {
        value.string.upper();
        names.data[axis].move(value.string);
    } else if (value.entry) {
        names.data[axis].copy(value.entry->name);
    }
}

idrec *indexed_var(parse_pde &r, parsevalue &name, parsevalue &index) {
    // Null tells the caller that the name is not a variable array; the value is then untouched and
    // the index not evaluated.
    idrec *e = name.entry;
    if (!e || e->kind != idkind::VariableArray) return nullptr;
    double k = constize(r, index);
    char text[40];
    // The index is cut towards zero, so 2.9 asks for element 2. NaN or a size of 1e9 and more
    // becomes 0 before the conversion could overflow, and newvarry makes no element 0.
    std::snprintf(text, sizeof text, "_%d", std::fabs(k) < 1e9 ? static_cast<int32_t>(k) : 0);
    bstring element;
    element.assign_concat(e->name.text, text);
    auto *found = static_cast<idrec *>(global_scope(r)->find(element, element.hash()));
    if (!found) Thrower::parse_error(name.where, "Undefined Name");
    // The value now stands for the element, so what follows treats it like a plain variable name.
    name.entry = found;
    return found;
}

void set_timedep(parse_pde &r, const textlocator &where) {
    declared_state &s = declared_of(r);
    problem_fields f = fields_of(r);
    // Tested before the early return, so stages are refused even when the problem is already time
    // dependent.
    if (*f.stage_count > 0 || s.shortest_staged > 0)
        Thrower::parse_error(where, "Staged Problems Cannot Be Time Dependent.");
    if (*f.timedep) return;
    // The name of the time coordinate is the fourth in the list, which must be filled first.
    build_coords(r);
    bstringvector &names = *f.coord_names;
    bstring time;
    if (names.length >= 4) time.copy(names.data[4]);
    // Has to come before timecoord below: an entry found now was defined by something else under
    // the name of time.
    if (global_scope(r)->find(time, time.hash())) {
        char text[160];
        std::snprintf(text, sizeof text, "Duplicate use of time variable %s",
                      time.text ? time.text : "");
        Thrower::parse_error(where, text);
    }
    *f.timedep = 1;
    // Runs once, since the flag set just above makes later calls return early.
    metrics::timecoord(*f.metric, global_scope(r), names);
}

} // namespace rdexpr

// Pairs the section's grammar actions with their functions. Both RANGE forms lead to newvarrg and
// so to the same message.
const pde_handlerrec rdvars_handlers[] = {
    {act_rdexpr_startvar, startvar},       {act_rdexpr_scalarvar, scalarvar},
    {act_rdexpr_newvar1, newvar1},         {act_rdexpr_newvarmin, newvarmin},
    {act_rdexpr_newvarex1, newvarex1},     {act_rdexpr_buggervar, buggervar},
    {act_rdexpr_errwtvar, errwtvar},       {act_rdexpr_newvarrg1, newvarrg},
    {act_rdexpr_newvarrg2, newvarrg},      {act_rdexpr_newvarex2, newvarex2},
    {act_rdexpr_complexvar2, complexvar2}, {act_rdexpr_vectorvar2, vectorvar2},
    {act_rdexpr_vectorvar3, vectorvar3},   {act_rdexpr_newvarry, newvarry},
    {act_rdexpr_movewarning, movewarning}, {act_rdexpr_newmover, newmover},
    {act_rdexpr_endvar, endvar},
};
const int32_t rdvars_handler_count =
    static_cast<int32_t>(sizeof(rdvars_handlers) / sizeof(rdvars_handlers[0]));
