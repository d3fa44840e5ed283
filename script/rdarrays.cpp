#include <cmath>
#include <cstdio>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/symtab.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdtables.h"
#include "script/rdvars.h"
#include "script/domain/rdomain.h"

namespace {

// A generated list or a declared size longer than this is refused before it exhausts memory.
constexpr double max_elements = 1000000;

[[noreturn]] void length_error(const textlocator &where, const char *format, int32_t a, int32_t b) {
    char text[120];
    std::snprintf(text, sizeof text, format, a, b);
    Thrower::parse_error(where, text);
}

// The numbers the reader makes of an array's sizes, list bounds, indices and constant elements
// are those of the stage being read: one that rests on STAGE or on a staged value has the
// script read again in each stage (as the domain is), where an array defined by an expression
// is made again by the analysis of each stage.
int32_t size_of(parse_pde &r, parsevalue &value) {
    double n = rdomain::stageize(r, value);
    if (!(n < max_elements)) Thrower::parse_error(value.where, "Too Many List Values");
    return n > 0 ? static_cast<int32_t>(n) : 0;
}

void declaration(parse_pde &r, parsevalue *v, const textlocator &keyword, int32_t kind,
                 bool constant) {
    if (r.region != 0) Thrower::parse_error(keyword, "This construct is not allowed here");
    idrec *entry = rdexpr::declared_entry(r, v[0]);
    if (!entry || entry->kind != idkind::Null)
        Thrower::parse_error(v[0].where, "Name has already been defined");
    displaytable &d = *r.scopes;
    if (d.depth < 1 || !d.scopes[d.depth]) Thrower::internal_error("No scope");
    rdexpr::enter(d.scopes[d.depth], entry, v[0].where);
    paramtable &table = rdexpr::params_of(r);
    int32_t p = table.new_param(entry);
    auto *leaf = new tree(treeops::undef, v[0].where);
    entry->define(kind, p, 0, 0, leaf);
    params::define_param(table, p, 0, 0, leaf);
    table[p].constant_elements = constant ? 1 : 0;
    v[0].integer = p;
    declared_state &s = declared_of(r);
    s.declared_rows = 0;
    s.declared_columns = 0;
    s.declared_const = constant ? 1 : 0;
}

void arraydecl(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::arraydecl");
    declaration(r, v, v[2].where, idkind::ArrayName, false);
}

void constarraydecl(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::constarraydecl");
    declaration(r, v, v[3].where, idkind::ArrayName, true);
}

void matrixdecl(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::matrixdecl");
    declaration(r, v, v[2].where, idkind::MatrixName, false);
}

void constmatrixdecl(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::constmatrixdecl");
    declaration(r, v, v[3].where, idkind::MatrixName, true);
}

paramrec &record_of(parse_pde &r, parsevalue &declared) {
    return *rdexpr::params_of(r).record(declared.integer);
}

void arraysize(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::arraysize");
    int32_t n = size_of(r, v[2]);
    paramrec &record = record_of(r, v[0]);
    record.array_elements.release(true);
    record.array_elements.create(n, n);
    record.explicit_elements = 1;
    declared_of(r).declared_rows = n;
}

void matrixsize(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::matrixsize");
    int32_t m = size_of(r, v[2]);
    int32_t c = size_of(r, v[3]);
    if (double(m) * c >= max_elements) Thrower::parse_error(v[3].where, "Too Many List Values");
    paramrec &record = record_of(r, v[0]);
    record.matrix_elements.release(true);
    record.matrix_elements.create(m, m);
    for (int32_t i = 1; i <= m; ++i)
        record.matrix_elements[i].create(c, c);
    record.explicit_elements = 1;
    declared_state &s = declared_of(r);
    s.declared_rows = m;
    s.declared_columns = c;
}

// ---- lists ----

void simplexlist1(parse_pde &, parsevalue *v) {
    v[0].list.release(true);
    v[0].list.push(trees::copy_tree(v[0].node).release());
}

void simplexlist2(parse_pde &, parsevalue *v) {
    traced trace("rdexpr::simplexlist2");
    v[0].list.push(trees::copy_tree(v[2].node).release());
    trees::destroy_tree(v[0].node);
    v[0].node = v[2].node;
    v[2].node = nullptr;
    v[0].where = v[2].where;
}

void simplexlist3(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::simplexlist3");
    double start = rdomain::stageize(r, v[0]);
    double step = rdomain::stageize(r, v[2]);
    double end = rdomain::stageize(r, v[4]);
    // A zero step would divide by zero; like a step away from the limit it makes no list.
    double span = step != 0 ? (end - start) / step + 0.99999 : 0;
    if (!(span >= 1)) Thrower::parse_error(v[4].where, "Empty List");
    if (!(span < max_elements)) Thrower::parse_error(v[4].where, "Too Many List Values");
    int32_t k = static_cast<int32_t>(span);
    for (int32_t j = 1; j < k; ++j) {
        start += step;
        v[0].list.push(new tree(start, v[4].where));
    }
    v[0].list.push(new tree(end, v[4].where));
    // The limit is the last value, for a list that goes on after it.
    v[0].node = new tree(end, v[4].where);
    v[0].where = v[4].where;
}

void simplexgrid1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::simplexgrid1");
    int32_t columns = declared_of(r).declared_columns;
    int32_t length = v[1].list.count;
    if (columns != 0 && columns != length)
        length_error(v[1].where, "Incompatible Row Length (%d : %d)", columns, length);
    trees::destroy_tree(v[1].node);
    v[0].rows.release(true);
    v[0].rows.resize(1, 1);
    v[0].rows[1].take(v[1].list);
    v[0].where = v[1].where;
}

void simplexgrid2(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::simplexgrid2");
    int32_t n = v[0].rows.count;
    int32_t expected = declared_of(r).declared_columns;
    if (expected == 0 && n > 0) expected = v[0].rows[n].count;
    int32_t length = v[3].list.count;
    if (expected != length)
        length_error(v[3].where, "Incompatible Row Length (%d : %d)", expected, length);
    trees::destroy_tree(v[3].node);
    v[0].rows.resize(n + 1, n + 1);
    v[0].rows[n + 1].take(v[3].list);
    v[0].where = v[3].where;
}

// Classifies an element and raises the class of the whole to it: what the array or matrix
// depends on decides whether the definitions made of it are computed once, on numbers, or
// expanded element by element.
void raise_class(parse_pde &r, paramrec &record, tree *element) {
    treeclas::classify_rhs(*r.tree_modifier, element);
    if (record.definition && element->rhs_class > record.definition->rhs_class)
        record.definition->rhs_class = element->rhs_class;
}

// Classifies an element and raises the class of the whole; a CONST element becomes its value.
void settle(parse_pde &r, paramrec &record, tree *&element) {
    if (!element) return;
    raise_class(r, record, element);
    if (declared_of(r).declared_const) {
        // The element stays in its place while it is evaluated, so that an element reading
        // itself is found as the recursion it is instead of reading an empty element as 0.
        const textlocator where = element->where;
        rdomain::mark_staged(r, element);
        double value = 0;
        if (!rdexpr::if_constant(r, element, &value))
            Thrower::parse_error(where, "A Constant value is required");
        tree *expression = element;
        element = new tree(value, where);
        trees::destroy_tree(expression);
    }
}

void array1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::array1");
    int32_t declared = declared_of(r).declared_rows;
    int32_t length = v[2].list.count;
    if (declared != 0 && declared != length)
        length_error(v[2].where, "Incompatible ARRAY Length (%d : %d)", declared, length);
    trees::destroy_tree(v[2].node);
    paramrec &record = record_of(r, v[0]);
    record.explicit_elements = 1;
    record.array_elements.take(v[2].list);
    for (int32_t i = 1; i <= record.array_elements.count; ++i)
        settle(r, record, record.array_elements[i]);
}

void matrix1(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::matrix1");
    int32_t declared = declared_of(r).declared_rows;
    int32_t rows = v[2].rows.count;
    if (declared != 0 && declared != rows)
        length_error(v[2].where, "Incompatible Column Length (%d : %d)", declared, rows);
    paramrec &record = record_of(r, v[0]);
    record.explicit_elements = 1;
    record.matrix_elements.take(v[2].rows);
    for (int32_t i = 1; i <= record.matrix_elements.count; ++i) {
        treevector &row = record.matrix_elements[i];
        for (int32_t k = 1; k <= row.count; ++k)
            settle(r, record, row[k]);
    }
}

// ---- tabulated elements ----

void versus(parse_pde &r) {
    r.scopes->nest();
    start_ranges(r);
    declared_state &s = declared_of(r);
    for (int32_t k = 0; k < 3; ++k) {
        s.tabulated[k] = nullptr;
        s.tab_points[k].release(true);
    }
}

void arrayversus(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::arrayversus");
    versus(r);
}

void matrixversus(parse_pde &r, parsevalue *) {
    traced trace("rdexpr::matrixversus");
    versus(r);
}

// A coordinate range leaves the entry of its argument and its points; the argument stands
// for the name of the same text outside the tabulation's scope.
void take_range(parse_pde &r, int32_t k, parsevalue &range) {
    declared_state &s = declared_of(r);
    idrec *argument = range.entry;
    idrec *name = argument;
    if (argument) {
        displaytable &d = *r.scopes;
        for (int32_t level = d.depth - 1; level >= 1; --level)
            if (d.scopes[level])
                if (auto *found = static_cast<idrec *>(
                        d.scopes[level]->find(argument->name, argument->hash))) {
                    name = found;
                    break;
                }
    }
    s.tabulated[k] = name;
    s.tab_points[k].take(range.list);
    trees::destroy_tree(range.node);
}

void arrayrange(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::arrayrange");
    take_range(r, 1, v[1]);
}

void matrixrange(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::matrixrange");
    take_range(r, 1, v[1]);
    take_range(r, 2, v[3]);
}

// The elements of a tabulated array (columns 0) or matrix: copies of the expression with the
// tabulation arguments, also inside the definitions it uses, replaced by each point.
void fill(parse_pde &r, parsevalue *v, int32_t dimension) {
    declared_state &s = declared_of(r);
    modifier &context = *r.tree_modifier;
    tree *expression = v[2].node;
    v[2].node = nullptr;
    if (!expression) Thrower::parse_error(v[2].where, "Expression expected");
    // The preparation puts each definition's value in: a staged one's for this stage only.
    rdomain::mark_staged(r, expression);
    // The expression is rewritten into the prepared form.
    tree_ptr prepared =
        treemods::intercept_params(context, tree_ptr(expression), s.tabulated, dimension);
    paramrec &record = record_of(r, v[0]);
    treevector &rows = s.tab_points[1];
    treevector &columns = s.tab_points[2];
    if (dimension == 1) {
        record.array_elements.release(true);
        record.array_elements.create(rows.count, rows.count);
    } else {
        if (double(rows.count) * columns.count >= max_elements)
            Thrower::parse_error(v[2].where, "Too Many List Values");
        record.matrix_elements.release(true);
        record.matrix_elements.create(rows.count, rows.count);
    }
    record.explicit_elements = 1;
    for (int32_t i = 1; i <= rows.count; ++i) {
        if (dimension == 1) {
            // Stored first: the record owns the copy while its arguments are replaced
            // (which may give it a new root).
            tree *&element = record.array_elements[i];
            element = trees::copy_tree(prepared.get()).release();
            element = treemods::arg_substitute(context, tree_ptr(std::exchange(element, nullptr)),
                                               rows[i], nullptr)
                          .release();
            settle(r, record, record.array_elements[i]);
            continue;
        }
        treevector &row = record.matrix_elements[i];
        row.create(columns.count, columns.count);
        for (int32_t k = 1; k <= columns.count; ++k) {
            row[k] = treemods::arg_substitute(context, trees::copy_tree(prepared.get()), rows[i],
                                              columns[k])
                         .release();
            settle(r, record, row[k]);
        }
    }
    prepared.reset();
    for (treevector &points : s.tab_points)
        points.release(true);
    r.pop_scope();
}

void arrayfill(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::arrayfill");
    fill(r, v, 1);
}

void matrixfill(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::matrixfill");
    fill(r, v, 2);
}

// ---- single elements ----

int32_t index_of(parse_pde &r, parsevalue &value) {
    double i = rdomain::stageize(r, value);
    return std::fabs(i) < 2e9 ? static_cast<int32_t>(i) : 0;
}

void indexed_define(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::arrayelement");
    idrec *entry = rdexpr::declared_entry(r, v[0]);
    if (!entry || entry->kind != idkind::ArrayName)
        Thrower::parse_error(v[0].where, "Invalid ARRAY Identifier");
    int32_t i = index_of(r, v[2]);
    paramrec &record = *rdexpr::params_of(r).record(entry->code);
    if (i < 1 || i > record.array_elements.count)
        Thrower::parse_error(v[2].where, "Invalid ARRAY Index");
    trees::destroy_tree(record.array_elements[i]);
    record.array_elements[i] = v[5].node;
    v[5].node = nullptr;
    record.explicit_elements = 1;
    // An element set on its own counts as one of a list does; without it an array of numbers
    // set one by one stood for an array of no known class.
    if (record.array_elements[i]) raise_class(r, record, record.array_elements[i]);
}

void mindexed_define(parse_pde &r, parsevalue *v) {
    traced trace("rdexpr::matrixelement");
    idrec *entry = rdexpr::declared_entry(r, v[0]);
    if (!entry || entry->kind != idkind::MatrixName)
        Thrower::parse_error(v[0].where, "Invalid MATRIX Identifier");
    int32_t i = index_of(r, v[2]);
    int32_t j = index_of(r, v[3]);
    paramrec &record = *rdexpr::params_of(r).record(entry->code);
    treevector2 &rows = record.matrix_elements;
    if (i < 1 || i > rows.count || j < 1 || j > rows[i].count)
        Thrower::parse_error(v[0].where, "Invalid MATRIX Index");
    trees::destroy_tree(rows[i][j]);
    rows[i][j] = v[6].node;
    v[6].node = nullptr;
    record.explicit_elements = 1;
    if (rows[i][j]) raise_class(r, record, rows[i][j]);
}

} // namespace

const pde_handlerrec rdarrays_handlers[] = {
    {act_rdexpr_arraydecl, arraydecl},       {act_rdexpr_constarraydecl, constarraydecl},
    {act_rdexpr_matrixdecl, matrixdecl},     {act_rdexpr_constmatrixdecl, constmatrixdecl},
    {act_rdexpr_arraysize, arraysize},       {act_rdexpr_matrixsize, matrixsize},
    {act_simplexlist1, simplexlist1},        {act_rdexpr_simplexlist2, simplexlist2},
    {act_rdexpr_simplexlist3, simplexlist3}, {act_rdexpr_simplexgrid1, simplexgrid1},
    {act_rdexpr_simplexgrid2, simplexgrid2}, {act_rdexpr_array1, array1},
    {act_rdexpr_matrix1, matrix1},           {act_rdexpr_arrayversus, arrayversus},
    {act_rdexpr_matrixversus, matrixversus}, {act_rdexpr_arrayrange, arrayrange},
    {act_rdexpr_matrixrange, matrixrange},   {act_rdexpr_arrayfill, arrayfill},
    {act_rdexpr_matrixfill, matrixfill},     {act_indexed_define, indexed_define},
    {act_mindexed_define, mindexed_define},
};
const int32_t rdarrays_handler_count =
    static_cast<int32_t>(sizeof(rdarrays_handlers) / sizeof(rdarrays_handlers[0]));
