/*
 * Holds a problem's parameters in a table numbered from 1, with trees for the whole problem and
 * for regions, layers and compartments, and works out which parameter rests on which. define_param
 * files the trees as defined; param_dependencies then lists direct dependencies, extends them to
 * indirect ones, spreads the regional flag and builds the order of evaluation.
 * define_expanded_param files the expanded trees, which param_tree prefers, while element_tree
 * reads only the defined ones. The table owns its records and the records own their trees. After
 * definitions change, param_dependencies must run again before depends or order is relied on.
 */
#include "expr/records/paramtable.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"
#include "expr/trees/treeprint.h"

namespace {

constexpr const char *undefined_param = "UNDEFINED PARAM";

// A negative count wraps when converted, so adding it lowers the total by that amount.
void count_bytes(int64_t bytes) {
    current_context()->bytes_in_use += static_cast<uint64_t>(bytes);
}

// Regional lists grow to the next multiple of 16 above the count they need.
void grow_by_sixteen(treevector &list, int32_t needed) {
    // A list is not shortened here: a smaller request leaves it as it is.
    if (needed <= list.count) return;
    // The new capacity lies strictly above the request: 15 gives 16, while 16 already gives 32.
    if (needed > list.capacity)
        list.resize(needed, (needed / 16 + 1) * 16);
    else
        list.resize(needed, list.capacity);
}

// The same rule for a list of rows.
void grow_by_sixteen(treevector2 &rows, int32_t needed) {
    if (needed <= rows.count) return;
    if (needed > rows.capacity)
        rows.resize(needed, (needed / 16 + 1) * 16);
    else
        rows.resize(needed, rows.capacity);
}

// Rows of regions within a layer and the per-compartment trees grow in steps of 8.
void grow_by_eight(treevector &list, int32_t needed) {
    if (needed <= list.count) return;
    int32_t capacity = list.capacity;
    // Steps on from the present capacity: a list with none that needs 20 slots goes through 8 and
    // 16 to 24.
    while (capacity < needed)
        capacity += 8;
    list.resize(needed, capacity);
}

// Stores a tree at slot i, destroying the one there; true when one was there.
bool store(treevector &list, int32_t i, tree *node) {
    // Slot i must exist already, so callers grow the list first. node must not be the tree in the
    // slot, which is destroyed before the new one is stored.
    bool replaced = list[i] != nullptr;
    trees::destroy_tree(list[i]);
    list[i] = node;
    return replaced;
}

// An axis code above 100 names parameter code - 100. The axes are searched from the last to the
// first, so codes 103, 0, 105 give 5; without such a code the answer is 0.
int32_t table_parameter(const tablerec *record) {
    if (!record) return 0;
    for (int i = 2; i >= 0; --i)
        if (record->axes[i] > 100) return record->axes[i] - 100;
    return 0;
}

void release_all(treevector &list) {
    list.release(true);
}

} // namespace

tablerec::~tablerec() = default;

// Numbers start at 1 and the array has one slot more than its capacity. The table takes the record
// over, and destruct deletes it.
int32_t tables::add(tablerec *record) {
    if (count_ == capacity_) {
        int32_t grown = capacity_ + 8;
        auto **items = new tablerec *[grown + 1]();
        for (int32_t i = 1; i <= count_; ++i)
            items[i] = items_[i];
        delete[] items_;
        items_ = items;
        capacity_ = grown;
    }
    items_[++count_] = record;
    return count_;
}

// A number outside the table gives null, which the tracing functions accept as a table without
// parameters.
tablerec *tables::at(int32_t i) const {
    if (i < 1 || i > count_) return nullptr;
    return items_[i];
}

void tables::destruct() {
    for (int32_t i = 1; i <= count_; ++i)
        delete items_[i];
    delete[] items_;
    // The reset makes a second destruct harmless and lets the table be filled again.
    items_ = nullptr;
    count_ = capacity_ = 0;
}

// Frees the trees in their various lists but not name, which the record only points at.
paramrec::~paramrec() {
    trees::destroy_tree(definition);
    trees::destroy_tree(expanded);
    release_all(by_region);
    release_all(by_layer);
    by_layer_region.release(true);
    release_all(by_compartment);
    release_all(array_elements);
    array_by_compartment.release(true);
    matrix_elements.release(true);
    matrix_by_compartment.release(true);
    release_all(script_elements);
    script_rows.release(true);
    depends.release();
}

const char *paramrec::name_text() const {
    if (!name || !name->name.text) return "";
    return name->name.text;
}

int32_t paramrec::kind() const {
    // A record without a name has the kind Null, so it is handled as neither array nor matrix.
    return name ? name->kind : idkind::Null;
}

// The range check that most lookups by number go through; slot 0 is refused like a number above
// count.
paramrec *paramtable::record(int32_t index) const {
    if (index < 1 || index > count) Thrower::internal_error(undefined_param);
    return items[index];
}

int32_t paramtable::new_param(idrec *name) {
    if (count == capacity) {
        // Growth is by 32 slots plus the unused slot 0, so the first array has 33 pointers.
        const int32_t grown = capacity + 32;
        auto **slots = new paramrec *[grown + 1]();
        count_bytes(int64_t(grown + 1) * int64_t(sizeof(paramrec *)));
        if (items) {
            // The records themselves stay in place, so references to them survive the growth.
            for (int32_t i = 1; i <= count; ++i)
                slots[i] = items[i];
            count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(paramrec *)));
            delete[] items;
        }
        items = slots;
        capacity = grown;
    }
    auto *record = new paramrec;
    count_bytes(sizeof(paramrec));
    record->name = name;
    items[++count] = record;
    return count;
}

// The whole-problem tree is the expanded one when there is one, else the definition. For k above 0
// the compartment's tree comes first. Once by_compartment reaches k, an empty slot there means the
// whole-problem tree; by_region is looked at only while by_compartment is shorter than k.
tree *paramtable::param_tree(int32_t index, int32_t k) const {
    const paramrec *p = record(index);
    tree *global = p->expanded ? p->expanded : p->definition;
    if (k <= 0) return global;
    if (p->by_compartment.count >= k) return p->by_compartment[k] ? p->by_compartment[k] : global;
    if (p->by_region.count >= k) return p->by_region[k] ? p->by_region[k] : global;
    return global;
}

// The most specific definition wins: region within layer, then layer, then region, then the global
// one. With trees for region 2 and for layer 3 but none for the pair, asking for region 2 in layer
// 3 returns the layer's tree.
tree *paramtable::element_tree(int32_t index, int32_t r, int32_t l) const {
    const paramrec *p = record(index);
    tree *result = p->definition;
    // A parameter may be regional only because something it depends on is. It has no trees of its
    // own by region then, and the lookups below end at the definition.
    if (!p->regional) return result;
    if (r > 0 && r <= p->by_region.count && p->by_region[r]) result = p->by_region[r];
    if (l > 0 && l <= p->by_layer.count && p->by_layer[l]) result = p->by_layer[l];
    if (r > 0 && l > 0 && l <= p->by_layer_region.count && p->by_layer_region[l].count >= r &&
        p->by_layer_region[l][r])
        return p->by_layer_region[l][r];
    return result;
}

void paramtable::destruct() {
    for (int32_t i = 1; i <= count; ++i) {
        delete items[i];
        count_bytes(-int64_t(sizeof(paramrec)));
    }
    if (items) {
        // The same capacity + 1 pointers that new_param counted are taken off.
        count_bytes(-int64_t(capacity + 1) * int64_t(sizeof(paramrec *)));
        delete[] items;
    }
    items = nullptr;
    count = capacity = 0;
    used.release();
    order.release();
    table_list.destruct();
}

namespace params {

// Takes ownership of the tree. The result tells whether a tree for the same region or layer was
// replaced; replacing the global definition returns false.
bool define_param(paramtable &table, int32_t index, int32_t r, int32_t l, tree *definition) {
    paramrec *p = table.record(index);
    if (r <= 0 && l <= 0) {
        trees::destroy_tree(p->definition);
        p->definition = definition;
        return false;
    }
    // From here on the definition belongs to a region, a layer or both, and the flag makes
    // element_tree look beyond the global tree.
    p->regional = 1;
    if (r > 0 && l > 0) {
        p->layered = 1;
        grow_by_sixteen(p->by_layer_region, l);
        // The row is taken only after the outer list has grown, since growing may move the rows.
        treevector &row = p->by_layer_region[l];
        grow_by_eight(row, r);
        return store(row, r, definition);
    }
    if (r > 0) {
        grow_by_sixteen(p->by_region, r);
        return store(p->by_region, r, definition);
    }
    p->layered = 1;
    grow_by_sixteen(p->by_layer, l);
    return store(p->by_layer, l, definition);
}

bool define_string_param(paramtable &table, int32_t index, int32_t r, int32_t l, bstring &text) {
    // Storing a null tree clears the slot and checks the index before the text is touched.
    bool replaced = define_param(table, index, r, l, nullptr);
    // The record has one text, whatever region or layer was given, so the latest definition's text
    // is the one kept.
    table.record(index)->text.move(text);
    return replaced;
}

// Files a tree for the whole problem when k is 0 or less, else for compartment k. A null tree is
// allowed there and makes param_tree fall back to the whole-problem tree.
void define_expanded_param(paramtable &table, int32_t index, int32_t k, tree *expanded) {
    paramrec *p = table.record(index);
    if (k <= 0) {
        trees::destroy_tree(p->expanded);
        p->expanded = expanded;
        return;
    }
    grow_by_eight(p->by_compartment, k);
    store(p->by_compartment, k, expanded);
}

namespace {

// Rows and columns of an array (columns 1) or matrix value; rows -1 when unknown before the
// run.
struct shape {
    // Zero rows stand for a value that is no array, or whose shape cannot be told from the trees.
    int32_t rows = 0;
    int32_t columns = 0;
};

// Definitions rest on definitions read before them; the bound only stops a table that is not
// yet whole.
constexpr int32_t max_shape_depth = 256;

shape tree_shape(const paramtable &table, const tree *node, int32_t depth);

shape record_shape(const paramtable &table, int32_t index, int32_t depth) {
    // A bad number or a chain of references that runs too deep ends the search with an empty
    // shape.
    if (index < 1 || index > table.count || depth > max_shape_depth) return {};
    const paramrec &p = *table.items[index];
    // Stored elements come before the definition, since they give the size directly. A matrix
    // takes its column count from its first row.
    if (p.kind() == idkind::MatrixName && p.matrix_elements.count > 0)
        return {p.matrix_elements.count, p.matrix_elements[1].count};
    if (p.kind() == idkind::ArrayName && p.array_elements.count > 0)
        return {p.array_elements.count, 1};
    // The elements should be written out but none are stored, and no definition can give their
    // number.
    if (p.explicit_elements) return {};
    return tree_shape(table, p.definition, depth + 1);
}

// Follows the operators down to the arrays and matrices they rest on. depth grows only in
// record_shape, when the search passes from one parameter to another, and not with the height of a
// tree. Binary operators are told apart by the value classes of their operands, so those must be
// set beforehand.
shape tree_shape(const paramtable &table, const tree *node, int32_t depth) {
    if (!node) return {};
    switch (node->group) {
    case leafop:
        if (node->is(treeops::arrayref) || node->is(treeops::matrixref))
            return record_shape(table, node->index, depth);
        return {};
    case unop: {
        const shape s = tree_shape(table, node->child(1), depth);
        // Rows and columns change places: 2 by 3 becomes 3 by 2.
        if (node->is(treeops::transposop)) return {s.columns, s.rows};
        return s;
    }
    case binop: {
        const tree *left = node->child(1), *right = node->child(2);
        const uint8_t lc = left ? left->value_class : uint8_t(Scalar);
        const uint8_t rc = right ? right->value_class : uint8_t(Scalar);
        // A matrix applied to an array gives one element per matrix row: 4 by 3 with 3 elements
        // gives 4.
        if (lc == Matrix && rc == Array) return {tree_shape(table, left, depth).rows, 1};
        // A matrix product takes its rows from the left and its columns from the right: 2 by 3
        // times 3 by 4 is 2 by 4.
        if (lc == Matrix && rc == Matrix && node->is(treeops::mulmulop))
            return {tree_shape(table, left, depth).rows, tree_shape(table, right, depth).columns};
        // Otherwise an array or matrix on the left gives the shape. With a scalar there, as in
        // 2*A, the right operand gives it.
        if (lc == Array || lc == Matrix) return tree_shape(table, left, depth);
        return tree_shape(table, right, depth);
    }
    case weirdop: {
        if (!node->is(treeops::ifthen)) return {};
        const shape then = tree_shape(table, node->child(1), depth);
        const shape otherwise = tree_shape(table, node->child(2), depth);
        // The branch taken is known only during the run, so branches of unequal size leave the
        // shape open.
        if (then.rows != otherwise.rows || then.columns != otherwise.columns) return {-1, -1};
        return then;
    }
    default:
        return {};
    }
}

} // namespace

// The number of elements of an array or rows of a matrix: 0 if it cannot be found, -1 if it
// depends on a condition with branches of different shape.
int32_t element_count(const paramtable &table, int32_t index) {
    return record_shape(table, index, 0).rows;
}

// Adds the parameters the tree names and, from their depends lists, what those rest on. It does
// not walk their definitions, so the lists must already be closed by param_dependencies.
void trace_params(const paramtable &table, const tree *node, nvector &list) {
    if (!node) return;
    int32_t found = 0;
    if ((node->is(treeops::param) || node->is(treeops::stageparam)) && node->index > 0)
        found = node->index;
    else if (node->is(treeops::tableval))
        found = table_parameter(table.table_list.at(node->index));
    if (found > 0 && found <= table.count) {
        list.insert_sorted(static_cast<uint16_t>(found));
        // This list already holds the indirect dependencies, which is why one merge is enough.
        list.merge_sorted(table.items[found]->depends);
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        trace_params(table, node->child(i), list);
}

// Collects only what the tree names directly, array and matrix references included;
// close_dependencies adds the rest. A reference to self is not listed but noted in the table with
// its place, and a later one overwrites an earlier one.
void trace_params(paramtable &table, const tree *node, nvector &list, int32_t place, int32_t self) {
    if (!node) return;
    switch (node->code()) {
    case treeops::arrayref:
    case treeops::matrixref:
    case treeops::param:
    case treeops::stageparam:
    case treeops::arrayix:
    case treeops::matrixix:
        if (node->index == self) {
            table.recursion_region = place;
            table.recursion_param = self;
        } else if (node->index > 0) {
            list.insert_sorted(static_cast<uint16_t>(node->index));
        }
        break;
    case treeops::tableval:
        // Here each axis that names a parameter is listed, not just one: codes 103 and 105 add
        // parameters 3 and 5.
        if (const tablerec *t = table.table_list.at(node->index))
            for (uint16_t code : t->axes)
                if (code > 100) list.insert_sorted(static_cast<uint16_t>(code - 100));
        break;
    default:
        break;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        trace_params(table, node->child(i), list, place, self);
}

namespace {

// Gathers the direct dependencies of parameter i from the trees it is defined by. The place handed
// on is the region number for trees by region, the layer number for trees by layer, and 0
// elsewhere.
void trace_definitions(paramtable &table, int32_t i) {
    paramrec &p = table[i];
    nvector &list = p.depends;
    // An explicit array or matrix whose elements have been expanded in place depends on what
    // the script's elements name.
    switch (p.kind()) {
    case idkind::ArrayName: {
        trace_params(table, p.definition, list, 0, i);
        // Expanded elements may no longer name the parameters that were copied into them, so the
        // script's elements are read when they were set apart.
        const treevector &elements =
            p.script_elements.count > 0 ? p.script_elements : p.array_elements;
        for (int32_t e = 1; e <= elements.count; ++e)
            trace_params(table, elements[e], list, 0, i);
        return;
    }
    case idkind::MatrixName: {
        trace_params(table, p.definition, list, 0, i);
        const treevector2 &rows = p.script_rows.count > 0 ? p.script_rows : p.matrix_elements;
        for (int32_t row = 1; row <= rows.count; ++row)
            for (int32_t e = 1; e <= rows[row].count; ++e)
                trace_params(table, rows[row][e], list, 0, i);
        return;
    }
    default:
        break;
    }
    if (!p.definition) return;
    trace_params(table, p.definition, list, 0, i);
    if (!p.regional) return;
    for (int32_t r = 1; r <= p.by_region.count; ++r)
        trace_params(table, p.by_region[r], list, r, i);
    for (int32_t l = 1; l <= p.by_layer.count; ++l)
        trace_params(table, p.by_layer[l], list, l, i);
    // Where both region and layer apply, the layer is the place reported.
    for (int32_t l = 1; l <= p.by_layer_region.count; ++l)
        for (int32_t r = 1; r <= p.by_layer_region[l].count; ++r)
            trace_params(table, p.by_layer_region[l][r], list, l, i);
}

// Closes every parameter's list over the dependencies of what it lists: a walk from each
// parameter over the direct dependencies, visiting each parameter once, so that a chain of
// N definitions costs N walks of at most N steps. A parameter reaches itself, and is listed
// in its own list, only when it lies on a cycle.
void close_dependencies(paramtable &table) {
    const int32_t n = table.count;
    // The direct links are copied out first because the loop below overwrites the lists. If 3
    // names 2 and 2 names 1, the list of 3 becomes 1, 2.
    std::vector<std::vector<int32_t>> direct(size_t(n) + 1);
    for (int32_t k = 1; k <= n; ++k) {
        const nvector &list = table[k].depends;
        for (int32_t j = 1; j <= list.length(); ++j)
            if (list[j] >= 1 && list[j] <= n) direct[size_t(k)].push_back(list[j]);
    }
    std::vector<uint8_t> seen(size_t(n) + 1, 0);
    std::vector<int32_t> pending, closed;
    for (int32_t k = 1; k <= n; ++k) {
        nvector &list = table[k].depends;
        pending = direct[size_t(k)];
        int32_t reached = 0;
        while (!pending.empty()) {
            const int32_t d = pending.back();
            pending.pop_back();
            // A parameter can be waiting twice when two others name it before its turn comes.
            if (seen[size_t(d)]) continue;
            seen[size_t(d)] = 1;
            ++reached;
            for (int32_t further : direct[size_t(d)])
                if (!seen[size_t(further)]) pending.push_back(further);
        }
        // In ascending order, with the entries that name no parameter where they stood.
        closed.clear();
        int32_t j = 1;
        for (; j <= list.length() && list[j] < 1; ++j)
            closed.push_back(list[j]);
        // Writing the reached numbers by counting upwards gives ascending order without a sort,
        // and the scan stops when the last one is written.
        for (int32_t d = 1; d <= n && reached > 0; ++d) {
            if (!seen[size_t(d)]) continue;
            // Clearing the mark here leaves seen empty for the next parameter without a pass over
            // the whole vector.
            seen[size_t(d)] = 0;
            --reached;
            closed.push_back(d);
        }
        for (; j <= list.length(); ++j)
            if (list[j] > n) closed.push_back(list[j]);
        const int32_t length = int32_t(closed.size());
        list.resize(length, length);
        for (int32_t i = 1; i <= length; ++i)
            list[i] = static_cast<uint16_t>(closed[size_t(i - 1)]);
    }
}

// Appends parameter index to the order after the parameters it depends on. state marks each
// parameter 1 while its dependencies are being ordered and 2 once it is in the order; one met
// again at 1 lies on a cycle with the one that met it, which the cycle's own lists report.
void order_after_dependencies(paramtable &table, int32_t index, std::vector<uint8_t> &state) {
    // Both marks end the call: 2 because the work is done, 1 because going on would recurse round
    // a cycle without end.
    if (state[size_t(index)] != 0) return;
    state[size_t(index)] = 1;
    const nvector &list = table[index].depends;
    for (int32_t j = 1; j <= list.length(); ++j) {
        const int32_t d = list[j];
        // A parameter in its own list lies on a cycle. The first one found is kept for the report,
        // and the parameter stays out of the order.
        if (d == index) {
            if (table.recursion_param == 0) table.recursion_param = index;
            return;
        }
        if (d < 1 || d > table.count) continue;
        // A parameter already ordered has had all of its dependencies ordered: walking it
        // again would only repeat that, at a cost that doubles with every level of a chain.
        order_after_dependencies(table, d, state);
    }
    state[size_t(index)] = 2;
    table.order.append(static_cast<uint16_t>(index));
}

} // namespace

// Rebuilds the lists, the regional flags and the order from the present definitions. The steps
// depend on each other: direct dependencies first, then their closure, which the flags and the
// order both read. The result is 0 when no recursion was found.
int32_t param_dependencies(paramtable &table) {
    table.recursion_region = 0;
    table.recursion_param = 0;
    for (int32_t i = 1; i <= table.count; ++i) {
        // The lists are emptied first because tracing only adds to them; a dependency since
        // removed would otherwise remain.
        table[i].depends.resize(0, -1);
        trace_definitions(table, i);
    }
    close_dependencies(table);
    // A parameter that rests on a regional one varies by region too. The lists are closed by now,
    // so one pass also catches indirect cases: if 3 rests on 2 and 2 on a regional 1, both become
    // regional.
    for (int32_t i = 1; i <= table.count; ++i) {
        const nvector &list = table[i].depends;
        for (int32_t j = 1; j <= list.length(); ++j)
            if (list[j] >= 1 && list[j] <= table.count && table[list[j]].regional)
                table[i].regional = 1;
    }
    table.order.resize(0, table.count);
    std::vector<uint8_t> state(size_t(table.count) + 1, 0);
    for (int32_t k = 1; k <= table.count; ++k)
        order_after_dependencies(table, k, state);
    // Place and parameter share one number: place 2 and parameter 5 give 2 * 65536 + 5 = 131077.
    return table.recursion_region * 65536 + table.recursion_param;
}

// Adds one parameter to an existing order, preceded by those of its dependencies that are not yet
// in it. It relies on closed depends lists and on an index within 1..count, since the index
// subscripts state directly.
void porder(paramtable &table, int32_t index, int32_t) {
    std::vector<uint8_t> state(size_t(table.count) + 1, 0);
    // What is already in the order counts as done and is not appended again.
    for (int32_t j = 1; j <= table.order.length(); ++j)
        if (table.order[j] >= 1 && table.order[j] <= table.count) state[table.order[j]] = 2;
    order_after_dependencies(table, index, state);
}

void print_pname(const paramtable &table, FILE *stream, int32_t index, int32_t &counter) {
    const char *name = table.record(index)->name_text();
    const int32_t length = static_cast<int32_t>(strlen(name));
    // Pads the name to 15 characters, with at least one blank after a longer one: a name of 3
    // letters is followed by 12 blanks.
    fprintf(stream, " %s%*s", name, std::max(1, 15 - length), "");
    // The counter runs from 0 to 4, which puts five names on a line; the caller keeps it between
    // calls.
    if (counter == 4) {
        fprintf(stream, "\n");
        counter = 0;
        return;
    }
    ++counter;
}

void print_param(const paramtable &table, FILE *stream, int32_t index) {
    const paramrec &p = *table.record(index);
    const char *name = p.name_text();
    char caption[200];
    snprintf(caption, sizeof caption, "(GLOBAL) %d %s", index, name);
    // Arrays and matrices are listed by size only, a matrix by its number of rows; other
    // parameters have their definition printed.
    if (p.kind() == idkind::ArrayName)
        fprintf(stream, "%s ARRAY[%d]\n", caption, p.array_elements.count);
    else if (p.kind() == idkind::MatrixName)
        fprintf(stream, "%s MATRIX[%d]\n", caption, p.matrix_elements.count);
    else
        trees::print_tree(p.definition, stream, caption);
    for (int32_t r = 1; r <= p.by_region.count; ++r) {
        if (!p.by_region[r]) continue;
        snprintf(caption, sizeof caption, "(REGION %d) %d %s", r, index, name);
        trees::print_tree(p.by_region[r], stream, caption);
    }
    for (int32_t l = 1; l <= p.by_layer.count; ++l) {
        if (!p.by_layer[l]) continue;
        snprintf(caption, sizeof caption, "(LAYER %d) %d %s", l, index, name);
        trees::print_tree(p.by_layer[l], stream, caption);
    }
    for (int32_t l = 1; l <= p.by_layer_region.count; ++l)
        for (int32_t r = 1; r <= p.by_layer_region[l].count; ++r) {
            if (!p.by_layer_region[l][r]) continue;
            snprintf(caption, sizeof caption, "(LAYER %d REGION %d) %d %s", l, r, index, name);
            trees::print_tree(p.by_layer_region[l][r], stream, caption);
        }
    // The dependencies go to the context's debug stream, not to the stream passed in, and are left
    // out when there is none.
    FILE *debug = current_context()->debug;
    if (p.depends.length() == 0 || !debug) return;
    fprintf(debug, "DEPENDS ON:     ");
    int32_t counter = 0;
    for (int32_t j = 1; j <= p.depends.length(); ++j)
        print_pname(table, debug, p.depends[j], counter);
    // Ends a line that was not filled; after a full one print_pname has already ended it and set
    // the counter to 0.
    if (counter != 0) fprintf(debug, "\n");
    fprintf(debug, "\n");
}

void print_params(const paramtable &table, FILE *stream) {
    for (int32_t i = 1; i <= table.count; ++i)
        print_param(table, stream, i);
}

namespace {

// The trees of the expanded listing and summary: per compartment for a regional parameter,
// the global tree otherwise.
template <typename F> void each_expanded(const paramtable &table, F visit) {
    for (int32_t i = 1; i <= table.count; ++i) {
        const paramrec &p = *table.items[i];
        // The whole-problem tree is handed on even when null, so visit has to cope with that.
        if (!p.regional) {
            visit(p, 0, table.param_tree(i, 0));
            continue;
        }
        // An empty compartment slot yields the whole-problem tree. A regional parameter without
        // compartment trees is not visited at all.
        for (int32_t k = 1; k <= p.by_compartment.count; ++k)
            if (tree *t = table.param_tree(i, k)) visit(p, k, t);
    }
}

} // namespace

void print_expanded_params(const paramtable &table, FILE *stream) {
    each_expanded(table, [&](const paramrec &p, int32_t k, tree *t) {
        char caption[200];
        // Compartment 0 stands for the whole problem.
        if (k > 0)
            snprintf(caption, sizeof caption, "(COMPARTMENT %d) %s", k, p.name_text());
        else
            snprintf(caption, sizeof caption, "(GLOBAL) %s", p.name_text());
        trees::print_tree(t, stream, caption);
    });
}

void summarize_expanded_params(const paramtable &table, FILE *stream) {
    fprintf(stream, "\nSUMMARIZE %d PARAMETERS (NO COMMON SUBEXPRESSION ELIMINATION)\n",
            table.count);
    fprintf(stream, "   Param         Compartment       Complexity     Memory\n");
    fprintf(stream, "%s\n", std::string(62, '-').c_str());
    each_expanded(table, [&](const paramrec &p, int32_t k, tree *t) {
        // The node count serves as the complexity, and the memory column reckons 48 per node: 10
        // nodes show as 480.
        const int32_t nodes = trees::node_count(t);
        fprintf(stream, "%15s %6d %20d %10d\n", p.name_text(), k, nodes, nodes * 48);
    });
}

} // namespace params
