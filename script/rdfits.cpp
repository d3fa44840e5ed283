#include "script/rdfits.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstringvector.h"
#include "expr/records/fitrec.h"
#include "expr/trees/idrec.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "script/pdegrammar.h"
#include "script/rdequations.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

bool is_code(int32_t code, treeops op) {
    return code == static_cast<int32_t>(op);
}

int32_t dimension_of(parse_pde &r) {
    const problem_fields f = rdexpr::fields_of(r);
    return f.dimension ? *f.dimension : 0;
}

// The integrand times the coordinate system's factor of volume integrals, so that an integral
// in a curvilinear system measures true volume. Without a coordinate system it stays as it is.
// A side integral takes the measure of its sides instead where the system has one.
void apply_factor(parse_pde &r, parsevalue &argument, bool sides) {
    const problem_fields f = rdexpr::fields_of(r);
    const metricrec *metric = f.metric;
    const tree *factor = metric ? (metric->integral ? metric->integral : metric->volume) : nullptr;
    if (sides && metric && metric->side) factor = metric->side;
    if (!factor || !argument.node) return;
    tree *product = trees::unary_node(tree_ptr(argument.node), treeops::mulop).release();
    argument.node = product;
    product->arity = 2;
    product->child(2) = trees::copy_tree(factor).release();
}

void mark_argument_use(parse_pde &r, fitrec &record) {
    if (record.expr && treemods::find_op(*r.tree_modifier, record.expr, treeops::fargop))
        record.argdep = 1;
}

// The steps every integral record goes through: the integrand simplified and classified in
// the value's own slot (a script error leaves it there to be freed with the value), then the
// record found or made, placed at the integrand and marked when it reads a function argument.
template <typename Make>
tree *integral_record(parse_pde &r, parsevalue &argument, int32_t op, const char *trace_name,
                      Make make) {
    traced trace(trace_name);
    modifier &context = *r.tree_modifier;
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, argument.node, &changed);
    treeclas::classify_rhs(context, argument.node);
    treeclas::classify_value(context, argument.node, Scalar);
    tree *integrand = argument.node;
    argument.node = nullptr;
    fitting &fits = rdfits::fits_of(r);
    const int32_t index = make(fits, integrand);
    fitrec &record = fits[index];
    record.where = argument.where;
    mark_argument_use(r, record);
    return rdfits::record_leaf(op, index, argument.where);
}

const char *text_of(const parsevalue *value) {
    return value && value->string.text ? value->string.text : "";
}

} // namespace

namespace rdfits {

fitting &fits_of(parse_pde &r) {
    return equations_of(r).fits;
}

tree *record_leaf(int32_t op, int32_t index, const textlocator &where) {
    auto *leaf = new tree(static_cast<treeops>(op), where);
    leaf->index = index;
    // A boundary position is an operator over one operand, which the evaluator reads before
    // it asks for the position; a zero stands in, the position itself lives in the record.
    if (leaf->arity == 1) leaf->child(1) = new tree(treeops::realzero, where);
    return leaf;
}

int32_t record_by_key(parse_pde &r, tree *node, int32_t key, int32_t kind,
                      const textlocator &where) {
    fitting &fits = fits_of(r);
    const int32_t index = fits.make_fit(node, key, 0.0, kind);
    fits[index].where = where;
    mark_argument_use(r, fits[index]);
    return index;
}

int32_t record_by_trees(parse_pde &r, tree *node, tree *second, int32_t kind,
                        const textlocator &where) {
    fitting &fits = fits_of(r);
    const int32_t index = fits.make_fit(node, second, kind);
    fits[index].where = where;
    mark_argument_use(r, fits[index]);
    return index;
}

tree *named_record(parse_pde &r, parsevalue &argument, int32_t key, const char *name, int32_t op) {
    const bstring one(name);
    return integral_record(r, argument, op, "rdexpr::make_fitint",
                           [&](fitting &f, tree *t) { return f.make_fit(t, key, one, op); });
}

int32_t selector_number(double number) {
    // A region number beyond any domain selects nothing; the cast itself must stay defined.
    if (!(std::fabs(number) < 2147483647.0)) return 0;
    return static_cast<int32_t>(std::trunc(number));
}

tree *integral_call(parse_pde &r, const parsevalue &name, parsevalue &argument,
                    parsevalue *const *qualifiers, const char *pattern,
                    const textlocator &closing) {
    const int32_t code = name.entry->code;
    const int32_t dimension = dimension_of(r);
    const size_t count = std::strlen(pattern);
    const bool four = count == 3;
    int32_t op = code;

    // Which record kind the call makes, whether the integrand takes the volume factor, and
    // the refusals of the argument patterns a function does not have.
    bool factor = false;
    if (is_code(code, treeops::timeint)) {
        // Only the one-argument form makes a time integral; a node of that kind without a
        // record would refer to a record that does not exist.
        if (count != 0) Thrower::parse_error(name.where, "Illegal Function Call");
    } else if (is_code(code, treeops::areaint)) {
        if (count >= 2) Thrower::parse_error(closing, "Wrong Number of Arguments");
        op = static_cast<int32_t>(treeops::volint);
    } else if (is_code(code, treeops::volint)) {
        if (four) Thrower::parse_error(qualifiers[1]->where, "Illegal Function Call");
        factor = true;
    } else if (is_code(code, treeops::surfint)) {
        factor = true;
        if (four && dimension != 3) Thrower::parse_error(argument.where, "Allowed in 3D Only");
        op = static_cast<int32_t>(dimension == 3 ? treeops::surfint : treeops::bdryint);
    } else if (is_code(code, treeops::bdryint)) {
        if (four) Thrower::parse_error(qualifiers[1]->where, "Illegal Function Call");
        if ((count == 0 || std::strcmp(pattern, "c") == 0) && dimension != 2)
            Thrower::parse_error(argument.where, "Allowed in 2D Only");
        if (std::strcmp(pattern, "s") == 0 && dimension == 3)
            Thrower::parse_error(argument.where, "A Surface Name is Required");
        if (std::strcmp(pattern, "cs") == 0)
            Thrower::parse_error(qualifiers[1]->where, "Illegal argument");
    } else {
        Thrower::parse_error(name.where, "Illegal Function Call");
    }

    // Keys from the expression qualifiers, names from the strings, in argument order; an
    // expression qualifier leaves an empty name in its place.
    int32_t keys[2] = {0, 0};
    const char *names[3] = {"", "", ""};
    for (size_t i = 0; i < count; ++i) {
        parsevalue *q = qualifiers[i];
        if (pattern[i] == 'c') {
            // No pattern has a number after its second qualifier.
            if (i < 2) keys[i] = selector_number(q->number);
            trees::destroy_tree(q->node);
        } else {
            names[i] = text_of(q);
        }
    }
    if (factor) apply_factor(r, argument, is_code(code, treeops::surfint));

    if (is_code(code, treeops::timeint)) {
        tree *leaf = named_record(r, argument, 0, "", op);
        std::vector<int32_t> &list = equations_of(r).time_integral_fits;
        bool listed = false;
        for (int32_t i : list)
            listed = listed || i == leaf->index;
        if (!listed) list.push_back(leaf->index);
        return leaf;
    }
    // A selector that names nothing is reported where it was written.
    auto place_selectors = [&](tree *leaf) {
        fitrec &record = rdfits::fits_of(r)[leaf->index];
        for (size_t i = 0; i < 3; ++i)
            record.selector_where[i + 1] = i < count ? qualifiers[i]->where : textlocator{};
        return leaf;
    };
    if (count <= 1) return place_selectors(named_record(r, argument, keys[0], names[0], op));
    bstringvector list;
    for (size_t i = 0; i < count; ++i)
        list.append(names[i]);
    return place_selectors(integral_record(
        r, argument, op, count == 2 ? "rdexpr::make_fitint_1" : "rdexpr::make_fitint_2",
        [&](fitting &f, tree *t) { return f.make_fit(t, keys[0], keys[1], list, op); }));
}

} // namespace rdfits
