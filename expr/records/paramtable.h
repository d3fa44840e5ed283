#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/containers/nvector.h"
#include "baselib/text/bstring.h"
#include "expr/trees/treevector.h"

class idrec;
class tree;
class dlintab;
class dNurbCurve;
class dNurbSurf;
class Mutex;

// The parts of a TABLE record that a lookup reads; the record owns them.
struct tableview {
    uint8_t spline = 0;
    int32_t dimension = 0; // 1-3
    dlintab *linear = nullptr;
    dNurbCurve *curve = nullptr;
    dNurbSurf *surface = nullptr;
    Mutex *lock = nullptr; // taken around lookups: the tables keep search hints
};

// One TABLE record of a script, as far as the definitions need it: the three axis codes of
// its arguments (0 none, 1-3 the coordinates, 4-100 variables, above 100 parameter code-100).
// The script reader derives the full record from it.
struct tablerec {
    uint16_t axes[3] = {0, 0, 0};
    tablerec() = default;
    virtual ~tablerec();
    tablerec(const tablerec &) = delete;
    tablerec &operator=(const tablerec &) = delete;
    // The parts a lookup reads; false when the record has none.
    virtual bool lookup_view(tableview &view) const = 0;
};

// The TABLE records of a script, numbered from 1; the list owns them.
class tables {
public:
    tables() = default;
    ~tables() { destruct(); }
    tables(const tables &) = delete;
    tables &operator=(const tables &) = delete;

    // Takes the record; returns its number.
    int32_t add(tablerec *record);
    int32_t count() const { return count_; }
    // The record numbered i, or null outside 1..count.
    tablerec *at(int32_t i) const;
    void destruct();

private:
    tablerec **items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

// One named definition with its regional, layered and per-compartment variants. A record
// owns every tree it holds.
class paramrec {
public:
    bstring text;               // value of a string parameter
    tree *definition = nullptr; // global definition as read
    tree *expanded = nullptr;   // global expanded definition stored by the formulation
    uint8_t regional = 0;       // some region or layer variant exists, here or in a dependency
    uint8_t layered = 0;        // a layer or region-in-layer variant exists
    uint8_t spare = 0;
    uint8_t explicit_elements = 0;   // the script lists the elements one by one
    uint8_t locked = 0;              // the own element list (or rows) has been expanded
    uint8_t constant_elements = 0;   // every element must evaluate to a constant
    int32_t locked_compartments = 0; // compartments whose element lists have been prepared
    int32_t node_tag = 0;            // a POINT parameter's mesh node
    int32_t point_number = 0;        // the mesh's named point it names (0: none)
    nvector depends;                 // ascending, closed under dependency
    idrec *name = nullptr;
    treevector by_region;
    treevector by_layer;
    treevector2 by_layer_region; // row: layer, slot: region
    treevector by_compartment;
    treevector array_elements;
    treevector2 array_by_compartment;
    treevector2 matrix_elements;
    treevector3 matrix_by_compartment;
    // The script's own element trees of an explicit array or matrix that is not regional,
    // moved here when its elements are first expanded in place, so that every locking pass
    // (each stage of a run) expands them afresh.
    treevector script_elements;
    treevector2 script_rows;

    paramrec() = default;
    ~paramrec();
    paramrec(const paramrec &) = delete;
    paramrec &operator=(const paramrec &) = delete;

    const char *name_text() const;
    int32_t kind() const;
};

// The DEFINITIONS of a problem, numbered 1..count, with their dependency order.
class paramtable {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    int32_t recursion_region = 0;
    int32_t recursion_param = 0;
    paramrec **items = nullptr;
    tables table_list;
    nvector order;
    nvector used;

    paramtable() = default;
    ~paramtable() { destruct(); }
    paramtable(const paramtable &) = delete;
    paramtable &operator=(const paramtable &) = delete;

    paramrec &operator[](int32_t i) { return *items[i]; }

    // A new, empty record for the name; returns its index.
    int32_t new_param(idrec *name);
    // The tree that holds for parameter index in compartment k (0: global); not a copy.
    tree *param_tree(int32_t index, int32_t k) const;
    // The definition the script gives at region r of layer l; not a copy.
    tree *element_tree(int32_t index, int32_t r, int32_t l) const;
    void destruct();

    paramrec *record(int32_t index) const; // "UNDEFINED PARAM" outside 1..count
};

namespace params {
// Stores a definition read at region r of layer l (0 outside such sections); the table takes
// the tree. True when a regional definition of that same place was replaced.
bool define_param(paramtable &table, int32_t index, int32_t r, int32_t l, tree *definition);
bool define_string_param(paramtable &table, int32_t index, int32_t r, int32_t l, bstring &text);
void define_expanded_param(paramtable &table, int32_t index, int32_t k, tree *expanded);
// The number of elements of the array that parameter index names, or the number of rows of
// the matrix, whether the script lists them or an expression computes them (C = A + 1,
// P = M ** W): read from the shapes of the definition's operands, before any is evaluated.
// 0 for a name with neither; -1 when the count depends on a condition whose branches differ.
int32_t element_count(const paramtable &table, int32_t index);
// Adds every parameter the tree uses, with what those depend on, to the sorted list.
void trace_params(const paramtable &table, const tree *node, nvector &list);
// The dependency form: records a self-reference at place a instead of listing it.
void trace_params(paramtable &table, const tree *node, nvector &list, int32_t place, int32_t self);
// Fills every record's dependency list and the table's order; returns
// region * 65536 + parameter of a self-dependent parameter, 0 when there is none.
int32_t param_dependencies(paramtable &table);
void porder(paramtable &table, int32_t index, int32_t depth);
void print_pname(const paramtable &table, FILE *stream, int32_t index, int32_t &counter);
void print_param(const paramtable &table, FILE *stream, int32_t index);
void print_params(const paramtable &table, FILE *stream);
void print_expanded_params(const paramtable &table, FILE *stream);
void summarize_expanded_params(const paramtable &table, FILE *stream);
} // namespace params
