/*
 * Fills and frees name tables that map script names to what they stand for. The built-in
 * vocabulary is a constant array whose rows define_operators passes one by one to define_operator,
 * while define_builtin adds named constants. Each define operation hashes the name, looks it up,
 * and only then inserts an entry and fills it in through idrec::define. Entries only borrow their
 * definitions: the constant trees belong to a separate array in the idtable, which is released
 * after the entries that point into it.
 */
#include "expr/trees/idtable.h"

#include <cstdlib>
#include <new>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"

namespace {

// Indexed by the idkind number, so the order has to follow that enumeration. The extra last
// element, at index 22, serves numbers out of range.
const char *const kind_names[idkind::count + 1] = {
    "NULL",
    "Literal",
    "Coordinate",
    "Variable",
    "Parameter",
    "StagedParameter",
    "FunctionParameter",
    "Function Argument",
    "String",
    "Function",
    "DifferentialOp",
    "DifferentialFunc",
    "ArrayName",
    "RepeatVariable",
    "SumVariable",
    "PointParameter",
    "ComplexParameter",
    "StringParameter",
    "MatrixName",
    "VariableArray",
    "ComplexVariable",
    "VectorVariable",
    "Illegal",
};

// Argument masks, where bit k-1 allows k arguments. two_to_four is 2 + 4 + 8 = 14, and one_three
// is 1 + 4 = 5, which accepts one or three arguments but not two.
constexpr uint8_t one = 1, two = 2, one_two = 3, two_to_four = 14, one_to_three = 7,
                  one_to_four = 15, four = 8, one_three = 5;
constexpr uint8_t fn = idkind::Function, dop = idkind::DifferentialOp;

// Narrows the operator to the type of builtinrec::code, since a braced row does not accept a
// silent narrowing.
int16_t op(treeops code) {
    return static_cast<int16_t>(code);
}

} // namespace

// Both -1 and 22 give "Illegal". The text is static, so callers must not free it.
const char *idkind_name(int32_t kind) {
    if (kind < 0 || kind >= idkind::count) return kind_names[idkind::count];
    return kind_names[kind];
}

// watch_list points to the reader's list pointer, not to the array, so the array's address is read
// only now and stays right if the list was moved as it grew. The list pointer itself must still
// exist when the entry dies.
idrec::~idrec() {
    if (watch_list) (*watch_list)[watch_slot] = nullptr;
}

// Only these five fields are written. The argument mask, vector flag, count, components and watch
// fields keep their values when an existing entry is redefined, and the previous definition is
// dropped without being freed.
void idrec::define(int32_t new_kind, int32_t new_code, int32_t attr1, int32_t attr2,
                   void *new_definition) {
    kind = new_kind;
    code = static_cast<uint16_t>(new_code);
    attribute1 = static_cast<uint8_t>(attr1);
    attribute2 = static_cast<uint8_t>(attr2);
    definition = new_definition;
}

// The vocabulary of functions of the script language. The order is the order of entry; the
// codes are the operators the expression actions build.
const builtinrec builtin_names[] = {
    {"DEL2", op(treeops::del2), 0, one, 0, dop},
    {"DIV", op(treeops::vdiv), 0, one_to_three, 1, dop},
    {"GRAD", op(treeops::grad), 0, one, 0, dop},
    {"CURL", op(treeops::vcurl), 0, one_to_three, 1, dop},
    {"ABS", op(treeops::abs), 0, one, 0, fn},
    {"ARCCOS", op(treeops::acosop), 0, one, 0, fn},
    {"ARCSIN", op(treeops::asinop), 0, one, 0, fn},
    {"ARCTAN", op(treeops::atanop), 0, one, 0, fn},
    {"COS", op(treeops::cosop), 0, one, 0, fn},
    {"EXP", op(treeops::expop), 0, one, 0, fn},
    {"FIT", op(treeops::fitfun), 0, one_two, 0, fn},
    {"LN", op(treeops::logop), 0, one, 0, fn},
    {"SIN", op(treeops::sinop), 0, one, 0, fn},
    {"SQRT", op(treeops::sqrt), 0, one, 0, fn},
    {"TAN", op(treeops::tanop), 0, one, 0, fn},
    {"GLOBALMIN", op(treeops::globalmin), 0, one, 0, fn},
    {"GLOBALMAX", op(treeops::globalmax), 0, one, 0, fn},
    {"TIME_MIN", op(treeops::timemin), 0, one, 0, fn},
    {"TIMEMIN", op(treeops::timemin), 0, one, 0, fn},
    {"TIMEMIN_T", op(treeops::minspot), 4, one, 0, fn},
    {"TIME_MAX", op(treeops::timemax), 0, one, 0, fn},
    {"TIMEMAX", op(treeops::timemax), 0, one, 0, fn},
    {"TIMEMAX_T", op(treeops::maxspot), 4, one, 0, fn},
    {"GLOBALMIN_X", op(treeops::minspot), 1, one, 0, fn},
    {"GLOBALMAX_X", op(treeops::maxspot), 1, one, 0, fn},
    {"GLOBALMIN_Y", op(treeops::minspot), 2, one, 0, fn},
    {"GLOBALMAX_Y", op(treeops::maxspot), 2, one, 0, fn},
    {"GLOBALMIN_Z", op(treeops::minspot), 3, one, 0, fn},
    {"GLOBALMAX_Z", op(treeops::maxspot), 3, one, 0, fn},
    {"NORMAL", op(treeops::vncomp), 0, one_to_three, 1, fn},
    {"TANGENTIAL", op(treeops::vtcomp), 0, one_to_three, 1, fn},
    {"XCOMP", op(treeops::vxcomp), 0, one_to_three, 1, fn},
    {"YCOMP", op(treeops::vycomp), 0, one_to_three, 1, fn},
    {"ZCOMP", op(treeops::vzcomp), 0, one_to_three, 1, fn},
    {"XXCOMP", op(treeops::txxcomp), 0, one_to_three, 1, fn},
    {"XYCOMP", op(treeops::txycomp), 0, one_to_three, 1, fn},
    {"XZCOMP", op(treeops::txzcomp), 0, one_to_three, 1, fn},
    {"YXCOMP", op(treeops::tyxcomp), 0, one_to_three, 1, fn},
    {"YYCOMP", op(treeops::tyycomp), 0, one_to_three, 1, fn},
    {"YZCOMP", op(treeops::tyzcomp), 0, one_to_three, 1, fn},
    {"ZXCOMP", op(treeops::tzxcomp), 0, one_to_three, 1, fn},
    {"ZYCOMP", op(treeops::tzycomp), 0, one_to_three, 1, fn},
    {"ZZCOMP", op(treeops::tzzcomp), 0, one_to_three, 1, fn},
    {"INTEGRAL", op(treeops::volint), 0, one_to_three, 0, fn},
    {"VINTEGRAL", op(treeops::volint), 0, one_to_three, 0, fn},
    {"VOL_INTEGRAL", op(treeops::volint), 0, one_to_three, 0, fn},
    {"SINTEGRAL", op(treeops::surfint), 0, one_to_four, 0, fn},
    {"SURF_INTEGRAL", op(treeops::surfint), 0, one_to_four, 0, fn},
    {"BINTEGRAL", op(treeops::bdryint), 0, one_to_three, 0, fn},
    {"LINE_INTEGRAL", op(treeops::bdryint), 0, one_to_three, 0, fn},
    {"AINTEGRAL", op(treeops::areaint), 0, one_to_three, 0, fn},
    {"AREA_INTEGRAL", op(treeops::areaint), 0, one_to_three, 0, fn},
    {"TINTEGRAL", op(treeops::timeint), 0, one_to_three, 0, fn},
    {"TIME_INTEGRAL", op(treeops::timeint), 0, one_to_three, 0, fn},
    {"MAGNITUDE", op(treeops::vlength), 0, one_to_three, 1, fn},
    {"BESSJ", op(treeops::besjop), 0, two, 0, fn},
    {"BESSY", op(treeops::besyop), 0, two, 0, fn},
    {"BESSI", op(treeops::besiop), 0, two, 0, fn},
    {"BESSK", op(treeops::beskop), 0, two, 0, fn},
    {"COSH", op(treeops::coshop), 0, one, 0, fn},
    {"ERF", op(treeops::erfop), 0, one, 0, fn},
    {"ERFC", op(treeops::erfcop), 0, one, 0, fn},
    {"LOG10", op(treeops::log10op), 0, one, 0, fn},
    {"MAX", op(treeops::maxop), 0, two_to_four, 0, fn},
    {"MIN", op(treeops::minop), 0, two_to_four, 0, fn},
    {"MOD", op(treeops::modop), 0, two, 0, fn},
    {"SIGN", op(treeops::signop), 0, one, 0, fn},
    {"SINH", op(treeops::sinhop), 0, one, 0, fn},
    {"TANH", op(treeops::tanhop), 0, one, 0, fn},
    {"UPULSE", op(treeops::upulsef), 0, two, 0, fn},
    {"URAMP", op(treeops::urampf), 0, two, 0, fn},
    {"USTEP", op(treeops::ustepf), 0, one, 0, fn},
    {"DOT", op(treeops::vdot), 0, two, 0, fn},
    {"CROSS", op(treeops::vcross), 0, two, 0, fn},
    {"ATAN2", op(treeops::atan2op), 0, two, 0, fn},
    {"UPWIND", op(treeops::upfactor), 0, one, 1, fn},
    {"DIFF", op(treeops::deriv), 0, two, 0, fn},
    {"JACOBIAN", op(treeops::jelem), 0, two, 0, fn},
    {"SAVE", op(treeops::SAVE), 0, one, 0, fn},
    {"LUMP", op(treeops::LUMP), 0, one, 0, fn},
    {"PARTS", op(treeops::partfun), 0, one, 0, fn},
    {"GAMMAF", op(treeops::gamma), 0, one_two, 0, fn},
    {"EXPINT", op(treeops::expint), 0, one_two, 0, fn},
    {"PASSIVE", op(treeops::passive), 0, one, 0, fn},
    {"RANDOM", op(treeops::randomf), 0, one, 0, fn},
    {"SWAGE", op(treeops::swageif), 0, four, 0, fn},
    {"RAMP", op(treeops::rampif), 0, four, 0, fn},
    {"XBOUNDARY", op(treeops::bxposop), 0, one_to_three, 0, fn},
    {"YBOUNDARY", op(treeops::byposop), 0, one_to_three, 0, fn},
    {"ZBOUNDARY", op(treeops::bzposop), 0, one_three, 0, fn},
    {"REAL", op(treeops::realpart), 0, one, 0, fn},
    {"IMAG", op(treeops::imagpart), 0, one, 0, fn},
    {"CARG", op(treeops::cargf), 0, one_two, 0, fn},
    {"CONJ", op(treeops::conjg), 0, one, 0, fn},
    {"CEXP", op(treeops::cexpf), 0, one_two, 0, fn},
    {"CLOG", op(treeops::clogf), 0, one_two, 0, fn},
    {"CABS", op(treeops::cabsf), 0, one_two, 0, fn},
    {"CSQRT", op(treeops::csqrtf), 0, one_two, 0, fn},
    {"TRANSPOSE", op(treeops::transposop), 0, one, 0, fn},
    {"INVERSE", op(treeops::invertop), 0, one, 0, fn},
};
// Taken from the array itself, so a new row needs no other change here.
const int32_t builtin_count =
    static_cast<int32_t>(sizeof(builtin_names) / sizeof(builtin_names[0]));

// The hold comes first so that it covers both steps: a pending stop must not leave a destructor.
// Entries go before the constants, so no entry is left pointing at a freed tree.
idtable::~idtable() {
    pending_hold hold;
    clear();
    free_constants();
}

// The trees are destroyed one by one and the array goes back through free because realloc made it.
// Resetting the pointer and the count makes a second call harmless, as happens when the destructor
// follows clear_all.
void idtable::free_constants() {
    for (int32_t i = 0; i < constant_count_; ++i)
        trees::destroy_tree(constants_[i]);
    std::free(constants_);
    constants_ = nullptr;
    constant_count_ = 0;
}

// Leaves an empty table that can be filled again; define_operators would otherwise stop at its
// first name as a duplicate.
void idtable::clear_all() {
    traced trace("idtable::clear");
    clear();
    free_constants();
}

// The name is hashed as given, with no change of case, so a lower-case spelling does not match an
// upper-case entry. The cast relies on the table holding nothing but idrec entries.
idrec *idtable::find_name(const char *name) const {
    bstring key(name);
    return static_cast<idrec *>(find(key, key.hash()));
}

// Static, so it can fill a plain SYMtable as well. The duplicate test precedes the allocation, so
// the error leaves no entry behind. The table has the entry from the insert on, and the returned
// pointer is only for further use, not for deleting.
idrec *idtable::define_operator(SYMtable *table, const char *name, int32_t code, int32_t attr1,
                                int32_t attr2, int32_t mask, int32_t vector, int32_t kind) {
    traced trace("idtable::define_operator");
    bstring key(name);
    uint32_t hash = key.hash();
    if (table->find(key, hash)) Thrower::internal_error("DUPLICATE OPERATOR NAME");
    auto *entry = new idrec(key, static_cast<int>(hash));
    table->insert(entry);
    // An operator has no definition tree; its code alone says what to build.
    entry->define(kind, code & 0xFF, attr1, attr2, nullptr);
    entry->arg_mask = static_cast<uint8_t>(mask);
    entry->vector_flag = static_cast<uint8_t>(vector);
    return entry;
}

// A name already seen but not declared keeps its idrec, so pointers to that entry now see the
// coordinate. A conflict is reported before anything in the table changes.
idrec *idtable::define_coordinate(SYMtable *table, const char *name, int32_t axis) {
    traced trace("idtable::define_coordinate");
    bstring key(name);
    uint32_t hash = key.hash();
    auto *entry = static_cast<idrec *>(table->find(key, hash));
    if (entry && entry->kind != idkind::Null) {
        // The message is built in the thread's scratch buffer, so it needs no allocation and
        // replaces whatever text was there.
        char *text = current_context()->scratch;
        snprintf(text, ThreadContext::scratch_size,
                 "Coordinate name '%s' Conflicts with use of the name as a %s", name,
                 idkind_name(entry->kind));
        Thrower::parse_error_unplaced(text);
    }
    if (!entry) {
        entry = new idrec(key, static_cast<int>(hash));
        table->insert(entry);
    }
    entry->define(idkind::Coordinate, axis & 0xFF, 0, 0, nullptr);
    return entry;
}

// The tree has one owner, the constants_ array; the entry's definition is a borrowed pointer to
// it.
idrec *idtable::define_builtin(const char *name, double value) {
    traced trace("idtable::define_builtin");
    bstring key(name);
    uint32_t hash = key.hash();
    if (find(key, hash)) Thrower::internal_error("DUPLICATE BUILTIN NAME");
    // Room for the tree is made before the entry exists, so running out of memory here leaves the
    // table as it was. The result goes into a separate pointer because a failed realloc keeps the
    // old block, which constants_ must still reach. The first call grows the array from 0 to 1 and
    // stores at index 0.
    auto *grown = static_cast<tree **>(
        std::realloc(constants_, sizeof(tree *) * static_cast<size_t>(constant_count_ + 1)));
    if (!grown) throw std::bad_alloc();
    constants_ = grown;
    auto *entry = new idrec(key, static_cast<int>(hash));
    insert(entry);
    tree *constant = new tree(value);
    constants_[constant_count_++] = constant;
    entry->define(idkind::Literal, 0, 0, 0, constant);
    return entry;
}

// Names that share an operator code are told apart by the axis, which becomes attribute1:
// GLOBALMIN_Y and TIMEMIN_T both use minspot, with 2 and 4. No row has a second axis, so
// attribute2 is 0. Running this twice without clearing the table ends in the duplicate name error.
void idtable::define_operators() {
    traced trace("idtable::define_operators");
    for (int32_t i = 0; i < builtin_count; ++i) {
        const builtinrec &row = builtin_names[i];
        define_operator(this, row.name, row.code, row.axis, 0, row.mask, row.vector, row.kind);
    }
}

// Shares the table with the operators, so a constant's name must differ from all of theirs,
// whichever of the two is entered first.
void idtable::define_builtins() {
    traced trace("idtable::define_builtins");
    define_builtin("PI", 3.141592653589793);
}
