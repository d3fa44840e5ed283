// The evaluator's reads of the parameter table: definitions, staged parameters, named points,
// array and matrix elements, and tables.
#include <climits>
#include <cmath>
#include <cstdio>

#include "baselib/functions/dlintab.h"
#include "baselib/functions/dnurbsurf.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/trees/idrec.h"
#include "expr/records/paramtable.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/tree.h"

namespace {

// The negated comparison also catches NaN, for which v > 0 is false, so the result is INT32_MIN.
// As a subscript that lies below 1 and ends in the range error instead of an undefined cast.
int32_t truncated(double v) {
    if (!(v >= double(INT32_MIN))) return v > 0 ? INT32_MAX : INT32_MIN;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Array and matrix definitions are locked (their constant elements prepared) by the
// formulation; when an evaluation meets one not yet prepared, the preparation writes into the
// shared table, so it runs under one lock for the process.
Mutex preparation_lock;

} // namespace

tree *evaluator::definition_tree(int32_t number, int32_t region) {
    if (!params) Thrower::internal_error("Missing FPARAM definition");
    return params->param_tree(number, region);
}

// A number outside the table counts as not staged, so param_value leaves it alone. When this is
// true and data->stage is above 0, param_value adds stage - 1: parameter 7 at stage 3 reads
// definition 9.
bool evaluator::staged(int32_t number) {
    if (!params || number < 1 || number > params->count) return false;
    return (*params)[number].kind() == idkind::StagedParameter;
}

int32_t evaluator::point_number(int32_t number) {
    if (!params || number < 1 || number > params->count) return 0;
    return (*params)[number].point_number;
}

// Null covers a number outside the table, a record of another kind and a definition whose top
// operator is not pointval, so one test serves the caller.
tree *evaluator::point_definition(int32_t number) {
    if (!params || number < 1 || number > params->count) return nullptr;
    const paramrec &record = (*params)[number];
    if (record.kind() != idkind::PointParameter) return nullptr;
    tree *definition = record.definition;
    return definition && definition->is(treeops::pointval) ? definition : nullptr;
}

// Keeps the array or matrix on the stack of those being read while the scope lives. Finding its id
// already there means an element's expression leads back to its own definition, which would
// recurse without end. The error comes before the append, so a failed constructor, whose
// destructor does not run, leaves the stack as it was.
evaluator::elements_scope::elements_scope(evaluator &owner, tree *node) : e(owner) {
    const int32_t id = node->index;
    for (int32_t i = e.element_ids.length(); i >= 1; --i) {
        if (e.element_ids[i] != id) continue;
        const paramrec *record = e.params ? e.params->record(id) : nullptr;
        const char *name = record ? record->name_text() : nullptr;
        char text[300];
        snprintf(text, sizeof text, "Recursive Definition of %s", name ? name : "");
        Thrower::reader_error(node, text);
    }
    e.element_ids.append(id);
}

evaluator::elements_scope::~elements_scope() {
    e.element_ids.resize(e.element_ids.length() - 1, e.element_ids.capacity());
}

double evaluator::array_element(tree *node, double index) {
    if (!params) illegal_operator(node);
    paramrec &record = *params->record(node->index);
    int32_t region = current ? current->region : 0;
    const treevector *list = &record.array_elements;
    if (region > 0 && record.array_by_compartment.count > 0) {
        // The count is tested again under the lock, so a thread that waited while another prepared
        // this region does not prepare it a second time.
        if (record.array_by_compartment.count < region && formulation) {
            MutexLock lock(&preparation_lock, "evaluator::array_element");
            if (record.array_by_compartment.count < region)
                formulas_lock_array(formulation, node->index, region);
        }
        // If the count still falls short of the region, the record's general list stays in use.
        if (region <= record.array_by_compartment.count)
            list = &record.array_by_compartment[region];
    } else if (list->count == 0 && formulation) {
        MutexLock lock(&preparation_lock, "evaluator::array_element");
        if (list->count == 0) formulas_lock_array(formulation, node->index, 0);
    }
    // An empty list reads as 0 whatever the index. matrix_element has no such case: there an empty
    // matrix ends in the range error.
    if (list->count == 0) return 0;
    int32_t i = truncated(index);
    if (i < 1 || i > list->count) Thrower::reader_error(node, "Index out of range");
    // Only the element's own expression runs inside the scope. The index was evaluated before the
    // call, so a subscript that itself reads this array is not taken for recursion.
    elements_scope reading(*this, node);
    return eval_scalar((*list)[i]);
}

double evaluator::matrix_element(tree *node, double row, double column) {
    if (!params) illegal_operator(node);
    paramrec &record = *params->record(node->index);
    int32_t region = current ? current->region : 0;
    const treevector2 *rows = &record.matrix_elements;
    if (region > 0 && record.matrix_by_compartment.count > 0) {
        if (record.matrix_by_compartment.count < region && formulation) {
            MutexLock lock(&preparation_lock, "evaluator::matrix_element");
            if (record.matrix_by_compartment.count < region)
                formulas_lock_matrix(formulation, node->index, region);
        }
        if (region <= record.matrix_by_compartment.count)
            rows = &record.matrix_by_compartment[region];
    } else if (rows->count == 0 && formulation) {
        MutexLock lock(&preparation_lock, "evaluator::matrix_element");
        if (rows->count == 0) formulas_lock_matrix(formulation, node->index, 0);
    }
    int32_t i = truncated(row);
    int32_t j = truncated(column);
    // The row is tested first because the column limit is that row's own length. Subscripts are
    // truncated toward zero: 2.9 selects 2, while 0.9 becomes 0 and is refused.
    if (i < 1 || i > rows->count || j < 1 || j > (*rows)[i].count)
        Thrower::reader_error(node, "Index out of range");
    elements_scope reading(*this, node);
    return eval_scalar((*rows)[i][j]);
}

// ---- tables --------------------------------------------------------------------------------

double evaluator::table_argument(int32_t selector) {
    // The selector says where an axis takes its argument: 1 to 3 a coordinate, 4 the time, 5 to 99
    // a variable, 100 and up a definition. Selector 7 is variable 3; selector 112 is definition
    // 12.
    if (selector == 0) return 0;
    if (selector <= 3) {
        if (!point) return 0;
        return selector == 1 ? point->global.x : selector == 2 ? point->global.y : point->global.z;
    }
    if (selector == 4) return time;
    if (selector < 100) {
        int32_t v = selector - 4;
        if (!solution || v > solution->count() || !point) return 0;
        if (data && data->is_global(v)) return (*solution)[v].length() >= 1 ? (*solution)[v][1] : 0;
        return point->interpolate((*solution)[v]);
    }
    return eval_scalar(definition_tree(selector - 100, current ? current->region : 0));
}

double evaluator::table_value(tree *node) {
    tablerec *record = params ? params->table_list.at(node->index) : nullptr;
    tableview view;
    if (!record || !record->lookup_view(view)) illegal_operator(node);
    double args[3];
    // An argument may be a whole expression to evaluate, so the arguments are computed before the
    // table's lock is taken.
    for (int32_t k = 0; k < 3; ++k)
        args[k] = table_argument(record->axes[k]);
    int32_t d1 = node->slot(1);
    int32_t d2 = node->slot(2);
    // The tables keep search hints that every lookup updates.
    MutexLock lock(view.lock, "evaluator::table_value");
    if (view.spline) {
        if (view.dimension == 1) {
            if (!view.curve) illegal_operator(node);
            return view.curve->interp(args[0], d1 == 0 ? 0 : d2 == 0 ? 1 : 2);
        }
        if (view.dimension == 2) {
            if (!view.surface) illegal_operator(node);
            dpoint p{args[0], args[1]};
            if (d1 == 0 && d2 == 0) return view.surface->interp(p);
            // Counts how often each direction occurs in the two slots; the tensor is read at those
            // counts plus one. Slots 1 and 2 give nx = ny = 1, order 1 and entry (2, 2); slots 1
            // and 1 give nx = 2, order 2 and entry (3, 1).
            int32_t nx = (d1 == 1) + (d2 == 1);
            int32_t ny = (d1 == 2) + (d2 == 2);
            int32_t order = nx > ny ? nx : ny;
            dnurbsurf::interp8(*view.surface, surface_tensor, p, view.surface->coef, order);
            return surface_tensor(nx + 1, ny + 1, 1);
        }
        Thrower::reader_error(node, "3D Spline not implemented");
    }
    if (!view.linear) illegal_operator(node);
    if (d1 == 0) return view.linear->value(args[0], args[1], args[2]);
    if (d2 == 0) return view.linear->derivative(args[0], args[1], args[2], d1);
    if (d1 == d2) return view.linear->curvature(args[0], args[1], args[2], d1);
    return 0;
}
