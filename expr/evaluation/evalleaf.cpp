// The leaves of expression trees: coordinates, time, solution fields, globals, FITs and
// transfer values at the evaluator's current point.
#include <climits>
#include <cmath>
#include <cstdio>

#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/coremesh.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/fitservices.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"

namespace {

// Formats up to three numbers into a fixed buffer, which snprintf cuts off at 199 characters, and
// reports the text against the tree node. It does not return, so val_value can end with it instead
// of a value.
[[noreturn]] void raise(tree *at, const char *format, double v1, double v2 = 0, double v3 = 0) {
    char text[200];
    snprintf(text, sizeof text, format, v1, v2, v3);
    Thrower::reader_error(at, text);
}

// Variables are numbered from 1. A null set or a number outside 1 to count() gives a null pointer,
// which the callers turn into the value 0 instead of an error.
const dvector *variable_vector(const dvector2 *set, int32_t v) {
    if (!set || v < 1 || v > set->count()) return nullptr;
    return &(*set)[v];
}

} // namespace

// An EVAL or VAL computes its expression with an evaluator of its own, at its point: the
// index of a SUM around the call has no value there, and the SUM goes inside the call.
void evaluator::sum_index_apart(tree *node) {
    const char *name = node->name && node->name->text ? node->name->text : "i";
    char text[300];
    snprintf(text, sizeof text,
             "The SUM index %s cannot be read inside %s,\nwhich takes its expression apart "
             "from the SUM around it:\nwrite the SUM inside the %s, %s(SUM(%s, ...), ...)",
             name, apart_for, apart_for, apart_for, name);
    tree_trap(node, text);
}

// The leaves that read a field need a cell to interpolate in.
void evaluator::check_location(tree *node) {
    // With a nonzero cell and a point there is nothing to check. Otherwise the switch decides: the
    // leaves listed are the ones that later use point or current without a null test, so a new
    // leaf that does the same must be added here.
    if (current && current->cell != 0 && point) return;
    switch (node->code()) {
    case treeops::varble:
    case treeops::vardot:
        // A global variable is read without interpolation, and variable_value returns it before it
        // touches current or point, so it needs no location.
        if (data && data->is_global(node->index)) return;
        break;
    case treeops::jump:
    case treeops::eigvec:
    case treeops::febasis:
    case treeops::fitfun:
    case treeops::SAVE:
    case treeops::LUMP:
    case treeops::jelem:
    case treeops::cellsize:
    case treeops::error:
    case treeops::unormx:
    case treeops::unormy:
    case treeops::unormz:
        break;
    // Constants, coordinates, time and the rest pass without a location; the coordinates then read
    // as 0 if there is no point.
    default:
        return;
    }
    tree_trap(node,
              "A Scalar Evaluation has encountered\na Field value with no Location Specified");
}

double evaluator::eval_leaf(tree *node) {
    // Leaf codes lie below negateop. Anything from there upward is an operator and is turned away
    // before the location check looks at it.
    if (node->op >= opcode(treeops::negateop)) illegal_operator(node);
    check_location(node);
    switch (node->code()) {
    case treeops::realzero:
        return 0;
    case treeops::realval:
        return node->value;
    case treeops::xcoord:
        return point ? point->global.x : 0;
    case treeops::ycoord:
        return point ? point->global.y : 0;
    case treeops::zcoord:
        return point ? point->global.z : 0;
    case treeops::tcoord:
        return time;
    case treeops::varble:
        return variable_value(node, solution, true);
    case treeops::vardot:
        return variable_value(node, time_deriv, false);
    case treeops::jump:
        return jump_value(node);
    case treeops::jump1:
        return 1;
    case treeops::eigvec: {
        // The mode number picks the eigenvector set. No mode is the user's error, while a mode
        // above the computed count reads as 0.
        int32_t m = data ? data->mode : 0;
        if (m <= 0)
            Thrower::reader_error(node, "the Evaluator has referenced an Eigenfunction\nbut no "
                                        "mode number has been specified.");
        if (m > data->eigenvector_count || !data->eigenvectors) return 0;
        const dvector *nodal = variable_vector(data->eigenvectors[m], node->index);
        if (!nodal) return 0;
        return point->derivative(node->slot(1), node->slot(2), node->slot(3), *nodal);
    }
    case treeops::param:
        // The parameter's definition is itself a tree, chosen by region (0 without a current cell)
        // and evaluated by this same evaluator at the current point.
        return eval_scalar(definition_tree(node->index, current ? current->region : 0));
    case treeops::stageparam: {
        int32_t number = node->index;
        // Staged definitions have consecutive numbers and the index names the first. With index
        // 10, stage 3 evaluates definition 12; a stage below 1 stays at 10.
        if (data && data->stage >= 1) number += data->stage - 1;
        return eval_scalar(definition_tree(number, current ? current->region : 0));
    }
    case treeops::stageval:
        return data ? data->stage : 0;
    case treeops::fargop:
        return argument_value(node);
    case treeops::sumvar: {
        // Running SUM indices are kept in sum_indices, counted from 1. A reference beyond its
        // length has no enclosing SUM here; when apart_for is set the more helpful message is
        // raised first.
        int32_t n = node->index;
        if (n < 1 || n > sum_indices.length()) {
            if (apart_for) sum_index_apart(node);
            char text[64];
            snprintf(text, sizeof text, "Invalid FIT Reference(%d).", n);
            tree_trap(node, text);
        }
        return sum_indices[n];
    }
    case treeops::voljac:
        return point ? point->det : 0;
    case treeops::lambda: {
        int32_t m = data ? data->mode : 0;
        return m >= 1 && m <= data->eigenvalues.length() ? data->eigenvalues[m] : 0;
    }
    case treeops::mode:
        return data ? data->mode : 0;
    case treeops::febasis: {
        // The vector is borrowed from the evaluator's stack of work vectors and must be given back
        // by the decrement below. The norm is still read from it after that, so no other work
        // vector may be taken in between.
        dvector &values = work_vector();
        basis_values(values, node);
        --work_vector_top;
        return std::sqrt(values.selfdot_serial());
    }
    case treeops::treestring:
        Thrower::internal_error("TREESTRING?");
    case treeops::tableval:
        return table_value(node);
    case treeops::xferval:
        return treeval::eval_xfer(*this, node);
    case treeops::fitfun:
    case treeops::SAVE:
    case treeops::jelem:
    case treeops::LUMP:
        return fit_value(node);
    case treeops::globalmin:
    case treeops::globalmax:
    case treeops::timemin:
    case treeops::timemax:
    case treeops::volint:
    case treeops::surfint:
    case treeops::bdryint:
    case treeops::timeint:
        return global_value(node);
    case treeops::minspot:
    case treeops::maxspot:
        return spot_value(node);
    case treeops::valop:
        return val_value(node);
    case treeops::deltat:
        if (!data) return 0;
        // Index 0 is the current step; 1 to 3 are the differences between neighbouring stored
        // times. With time_levels 5, 4, 2, index 1 gives 1 and index 2 gives 2.
        switch (node->index) {
        case 0:
            return data->timestep;
        case 1:
        case 2:
        case 3:
            return data->time_levels[node->index - 1] - data->time_levels[node->index];
        default:
            return 0;
        }
    case treeops::dotwate:
        return data ? data->dotwate : 0;
    case treeops::cellsize:
        if (!data || !data->mesh) return 0;
        // SCALE holds one value per node. Until it covers every node of the mesh it cannot be
        // interpolated, and the size reads as 0.
        if (data->mesh->SCALE.length() < data->mesh->NODES) return 0;
        return point->interpolate(data->mesh->SCALE);
    case treeops::error: {
        // The errors are stored per cell, not per node, so the value is looked up by cell number
        // without interpolation. A cell beyond the end of the list reads as 0.
        if (!data || current->cell > data->cell_error.length()) return 0;
        return data->cell_error[current->cell];
    }
    case treeops::unormx:
    case treeops::unormy:
    case treeops::unormz:
        return normal_component(node);
    default:
        illegal_operator(node);
    }
}

// A global variable has one value and no field; a field is interpolated, or differentiated
// along the node's derivative slots, at the point.
double evaluator::variable_value(tree *node, const dvector2 *set, bool time_levels) {
    int32_t v = node->index;
    if (data && data->is_global(v)) {
        const dvector *values = variable_vector(set, v);
        return values && values->length() >= 1 ? (*values)[1] : 0;
    }
    // A variable not active in the current region is 0 strictly inside the cell. On a face or at a
    // node, where face or node_position is nonzero, its nodal values are still used.
    if (data && !data->active_in(v, current->region) && point->face == 0 &&
        point->node_position == 0)
        return 0;
    if (time_levels) {
        // The small word selects the time level: 0 keeps the set passed in, and 1 to 4 take
        // history[0] to history[3]. A value of 2 therefore reads history[1].
        int32_t s = node->small_word(1);
        if (s < 0 || s > 4) return 0;
        if (s > 0) set = data ? data->history[s - 1] : nullptr;
    }
    const dvector *nodal = variable_vector(set, v);
    if (!nodal) return 0;
    return point->derivative(node->slot(1), node->slot(2), node->slot(3), *nodal);
}

// The jump is the value on this side minus the value on the neighbour's side, both taken from the
// same nodal vector. With 5 here and 3 across it is 2, and seen from the other side it is -2.
double evaluator::jump_value(tree *node) {
    const dvector *nodal = variable_vector(solution, node->index);
    if (!nodal) return 0;
    double here = point->derivative(node->slot(1), node->slot(2), node->slot(3), *nodal);
    locator *other = point->neighbour;
    // The neighbour locator counts only when it has been placed on a face, since a face of 0 gives
    // no matching point to subtract. Otherwise the state is logged, if a debug file is open, and
    // the error follows.
    if (other && other->face != 0)
        return here - other->derivative(node->slot(1), node->slot(2), node->slot(3), *nodal);
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "Missing Neighbor Pointer In JUMPVAR.\n");
        fprintf(debug, "JUMPVAR(%d,%d) NEARSIDE U=%g  LOC %p NABORLOCP %p", current->cell,
                point->face, here, static_cast<void *>(point), static_cast<void *>(other));
        if (other) fprintf(debug, " naborloc.on_side=%d", other->face);
        fprintf(debug, "\n");
    }
    Thrower::reader_error(node,
                          "Can't find JUMP Neighbor\nDid you mean to use a CONTACT boundary?");
}

double evaluator::fit_value(tree *node) {
    int32_t k = node->index;
    // The order of the tests matters: the range of k is proved before global_valid[k] is read. A
    // stale fit is refused here, not recomputed, so it must be made valid before this leaf is
    // reached.
    bool valid = data && k >= 1 && k <= data->global_valid.length() && data->global_valid[k] &&
                 k <= data->fit_values.count();
    if (!valid) {
        char text[64];
        snprintf(text, sizeof text, "Invalid FIT Reference(%d).", k);
        tree_trap(node, text);
    }
    const dvector &values = data->fit_values[k];
    if (node->is(treeops::LUMP)) {
        // A LUMP value is constant over its cell, so a request with a derivative in slot 1 is 0.
        // Otherwise the entry is picked by cell number.
        if (node->slot(1)) return 0;
        return current->cell <= values.length() ? values[current->cell] : 0;
    }
    return point->derivative(node->slot(1), node->slot(2), node->slot(3), values);
}

// Whether record k must be computed before it is read: stale, or computed afresh at every
// use (it reads the arguments of a function call). Such a record may come back computed for
// this evaluator alone (own_fit).
static bool renew_record(const problemdata &data, int32_t k) {
    // A list too short to contain k counts as not set. With k = 5 and a global_valid of length 4,
    // the record is therefore taken as stale and renewed.
    auto on = [k](const bvector &v) { return k >= 1 && k <= v.length() && v[k] != 0; };
    return on(data.global_always) || on(data.global_argdep) || !on(data.global_valid);
}

double evaluator::global_value(tree *node) {
    int32_t k = node->index;
    if (!data || k < 1 || k > data->global_values.length())
        tree_trap(node, "Invalid GLOBAL Reference.");
    if (renew_record(*data, k) && problem) {
        // The index is cleared first so that a result left from an earlier call cannot pass for
        // this one. After validate_fit, an index equal to k means the value is in own_fit;
        // otherwise it is read from the shared table. Without a problem nothing is renewed and the
        // stored value is used.
        own_fit.index = 0;
        problem->fitting().validate_fit(k, *this);
        if (own_fit.index == k) return own_fit.value;
    }
    return data->global_values[k];
}

// Slot 1 chooses what is returned about the place of an extreme: 1 to 3 are x, y and z, and 4 is
// its time. Record numbers up to global_count refer to global records; larger ones fall through to
// the first joint of the domain.
double evaluator::spot_value(tree *node) {
    int32_t k = node->index;
    int32_t c = node->slot(1);
    if (!data) return 0;
    if (k <= data->global_count) {
        bool own = false;
        if (k >= 1 && renew_record(*data, k) && problem) {
            own_fit.index = 0;
            problem->fitting().validate_fit(k, *this);
            own = own_fit.index == k;
        }
        // The bounds are tested after the renewal and just before the lists are read. They apply
        // even when own_fit supplies the answer.
        if (k < 1 || k > data->global_where.length() || k > data->global_aux.length())
            tree_trap(node, "Invalid GLOBAL Reference.");
        const dpoint3 &at = own ? own_fit.where : data->global_where[k];
        switch (c) {
        case 1:
            return at.x;
        case 2:
            return at.y;
        case 3:
            return at.z;
        case 4:
            return own ? own_fit.time : data->global_aux[k];
        default:
            Thrower::internal_error("Illegal");
        }
    }
    // Here k is above global_count, so no record exists. The first joint's coordinates stand in,
    // with 0 for the time or when there is no domain.
    if (!data->has_domain) return 0;
    switch (c) {
    case 1:
        return data->first_joint.x;
    case 2:
        return data->first_joint.y;
    case 3:
        return data->first_joint.z;
    default:
        return 0;
    }
}

double evaluator::val_value(tree *node) {
    int32_t k = node->index;
    if (!data || k < 1 || k > data->global_values.length())
        tree_trap(node, "Invalid GLOBAL Reference.");
    bool own = false;
    if (renew_record(*data, k) && problem) {
        own_fit.index = 0;
        problem->fitting().validate_fit(k, *this);
        own = own_fit.index == k;
    }
    // A result that is not this evaluator's own must be marked valid in the shared list by now.
    // This also catches a stale record that could not be renewed because there is no problem.
    if (!own && !(k <= data->global_valid.length() && data->global_valid[k]))
        tree_trap(node, "Invalid GLOBAL Reference.");
    // With slots 1 and 4 both zero the plain value is wanted. Any other combination asks
    // fit_derivative, which gets slot 4 and delivers the result in the first entry of a vector; a
    // null or empty vector ends in the error with the point's coordinates.
    if (!node->slot(1) && !node->slot(4)) return own ? own_fit.value : data->global_values[k];
    const dvector *values = problem ? problem->fitting().fit_derivative(k, node->slot(4)) : nullptr;
    if (values && values->length() >= 1) return (*values)[1];
    dpoint3 at = point ? point->global : dpoint3();
    raise(node, "VAL undefined at (%g,%g,%g)", at.x, at.y, at.z);
}

double evaluator::normal_component(tree *node) {
    // The normal is worked out on demand: face_normal is called when none is valid yet, and a
    // false result means the point has no face to take it from.
    if (!point->normal_valid && !point->face_normal())
        tree_trap(node, "NORMAL must be Evaluated on a Boundary.");
    switch (node->code()) {
    case treeops::unormx:
        return point->unit_normal.x;
    case treeops::unormy:
        return point->unit_normal.y;
    default:
        return point->unit_normal.z;
    }
}

// Gives coordinate k (1 to 3) of a place named in one of two ways: by a point number in small word
// 2, looked up in the mesh, or by a list of coordinate expressions under the first child. If the
// number cannot be resolved, the list is tried.
double evaluator::node_coordinate(tree *node) {
    int32_t k = node->index;
    if (k < 1 || k > 3) return 0;
    int32_t number = node->small_word(2);
    if (number > 0 && data && data->mesh) {
        int32_t at = point_number(number);
        if (at > 0 && at <= data->mesh->points.length()) {
            const dpoint3 &p = data->mesh->points[at];
            return k == 1 ? p.x : k == 2 ? p.y : p.z;
        }
    }
    tree *where = node->child(1);
    // The list must have at least k entries. Asking for k = 3 of a two-entry list gives 0.
    if (!where || where->group == leafop || where->arity < k) return 0;
    return eval_scalar(where->child(k));
}

// ---- transfer values ------------------------------------------------------------------------

namespace treeval {

// Reads an item of a transferred data set at the caller's point. The set lives on its own mesh, so
// the point's global position has to be found there again before interpolating.
double eval_xfer(evaluator &caller, tree *node) {
    problemdata *data = caller.data;
    int32_t set = node->index;
    int32_t item = node->small_word(1);
    if (!data || set < 1 || set > data->xfer_count || !data->xfers[set])
        caller.tree_trap(node, "Invalid FIT Reference(0).");
    xfer &x = *data->xfers[set];
    if (item < 1 || item > x.values.count()) caller.illegal_operator(node);
    const dvector &values = x.values[item];
    bool field = item <= x.field.length() && x.field[item];
    // An item that is not a field has a single value in its first entry, returned without the lock
    // or a mesh search.
    if (!field) return values.length() >= 1 ? values[1] : 0;

    // The locator, element and finder belong to the transfer set and are overwritten by each
    // lookup, so the lock must be held from here until the value has been interpolated.
    MutexLock lock(&x.lock, "treeval::eval_xfer");
    if (!x.mesh) caller.illegal_operator(node);
    // The element, its basis, the global position and the finder's mesh must all be set before
    // find_cell, which works from them.
    x.loc.set_element(x.elem);
    x.elem.set_basis(x.mesh->basis);
    x.loc.global = caller.point ? caller.point->global : dpoint3();
    x.mesh->finder.mesh.store(x.mesh, std::memory_order_relaxed);
    int32_t found = finder::find_cell(x.mesh->finder, x.loc, 0.001);
    // A positive result is a cell, and x.loc now stands in it, ready to interpolate. Zero first
    // goes to pause_quit; a negative result goes straight to the report that the point is outside.
    if (found > 0) return x.loc.derivative(node->slot(1), node->slot(2), node->slot(3), values);
    if (found == 0 && caller.problem) caller.problem->pause_quit("No FIND_CELL", true);
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "XFER %d, ITEM %d, basis %d, tag=(%d,%d,%d,%d)", set, item, x.mesh->basis,
                node->slot(1), node->slot(2), node->slot(3), node->slot(4));
        fprintf(debug, " AC=(%g,%g,%g,%g)", x.loc.local[0], x.loc.local[1], x.loc.local[2],
                x.loc.local[3]);
        fprintf(debug, " GC=(%g,%g,%g)\n", x.loc.global.x, x.loc.global.y, x.loc.global.z);
    }
    const dpoint3 &p = x.loc.global;
    char text[160];
    snprintf(text, sizeof text, "Evaluation Point (%g, %g, %g)\n is Outside TRANSFER Mesh", p.x,
             p.y, p.z);
    Thrower::reader_error(node, text);
}

} // namespace treeval
