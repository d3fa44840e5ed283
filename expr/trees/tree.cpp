/*
 * Builds, copies, retags and frees the nodes of expression trees, and turns operator and class
 * codes into printable names. Each constructor goes through trees::new_node, which takes a node's
 * group and arity from the operator table; that arity then decides how many child slots copying,
 * searching and destruction follow. The destructor does not touch children, so freeing a whole
 * tree is the work of trees::destroy_tree, while trees::delete_node drops a single node. Name
 * strings are borrowed, not owned, and a copied tree shares them with its source.
 */
#include "expr/trees/tree.h"

#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "expr/trees/treeprint.h"

// A row's position is its operator's code, so rows and the treeops enumeration must change
// together: undef is row 0, realzero row 1, realval row 2. The first column is the arity and the
// second the group that nodes copy; the third is 1 only for two-operand operators whose operands
// can be swapped, such as addop but not subop. A row too few would still compile and leave null
// names at the end. The lastop row also answers for codes outside the table.
const treeoprec treeop_table[treeop_count] = {
    {0, leafop, 0, 0, "undef", "Undefined"},
    {0, leafop, 0, 0, "realzero", "Real Zero"},
    {0, leafop, 0, 0, "realval", "Real Value"},
    {0, leafop, 0, 0, "xcoord", "X coord"},
    {0, leafop, 0, 0, "ycoord", "Y coord"},
    {0, leafop, 0, 0, "zcoord", "Z coord"},
    {0, leafop, 0, 0, "tcoord", "Time coord"},
    {0, leafop, 0, 0, "varble", "Variable"},
    {0, leafop, 0, 0, "vardot", "dt(variable)"},
    {0, leafop, 0, 0, "jump", "jump(variable)"},
    {0, leafop, 0, 0, "jump1", "jump1"},
    {0, leafop, 0, 0, "varrayref", "Array Variable Ref"},
    {0, leafop, 0, 0, "arrayref", "Array Reference"},
    {0, leafop, 0, 0, "matrixref", "Matrix Reference"},
    {0, leafop, 0, 0, "eigvec", "Eigenvector"},
    {0, leafop, 0, 0, "param", "Parameter"},
    {0, leafop, 0, 0, "stageparam", "Staged Param"},
    {0, leafop, 0, 0, "stageval", "Staged Value"},
    {0, leafop, 0, 0, "fargop", "Function arg"},
    {0, leafop, 0, 0, "voljac", "Vol Jacobian"},
    {0, leafop, 0, 0, "%lambda", "Eigenvalue"},
    {0, leafop, 0, 0, "%lambdar", "Real Eigenvalue"},
    {0, leafop, 0, 0, "%lambdai", "Imag Eigenvalue"},
    {0, leafop, 0, 0, "mode", "Mode"},
    {0, leafop, 0, 0, "febasis", "FEM basis"},
    {0, leafop, 0, 0, "treestring", "String Ref"},
    {0, leafop, 0, 0, "tableval", "Table Value"},
    {0, leafop, 0, 0, "xferval", "Transfer Value"},
    {0, leafop, 0, 1, "fitfun", "Fit()"},
    {0, leafop, 0, 1, "resolfun", "Resolve()"},
    {0, leafop, 0, 1, "SAVE", "Save()"},
    {0, leafop, 0, 1, "LUMP", "Lump()"},
    {0, leafop, 0, 0, "partfun", "Parts()"},
    {0, leafop, 0, 1, "globalmin", "GlobalMin"},
    {0, leafop, 0, 1, "globalmax", "GlobalMax"},
    {0, leafop, 0, 1, "timemin", "TimeMin"},
    {0, leafop, 0, 1, "timemax", "TimeMax"},
    {0, leafop, 0, 1, "areaint", "Area Integral"},
    {0, leafop, 0, 1, "volint", "Volume Integral"},
    {0, leafop, 0, 1, "surfint", "Surface Integral"},
    {0, leafop, 0, 1, "bdryint", "Boundary Integal"},
    {0, leafop, 0, 1, "timeint", "Time Integral"},
    {0, leafop, 0, 1, "minspot", "MIN Location"},
    {0, leafop, 0, 1, "maxspot", "MAX Location"},
    {0, leafop, 0, 1, "jelem", "Jacobian Element"},
    {0, leafop, 0, 0, "deltat", "Deltat"},
    {0, leafop, 0, 0, "dotwate", "DotWate"},
    {0, leafop, 0, 1, "valop", "VAL"},
    {0, leafop, 0, 0, "sumvar", "Sum Variable"},
    {0, leafop, 0, 0, "cellsize", "Feature Size"},
    {0, leafop, 0, 1, "error", "Nodal Error"},
    {0, leafop, 0, 1, "unormx", "Unormal.x"},
    {0, leafop, 0, 1, "unormy", "Unormal.y"},
    {0, leafop, 0, 1, "unormz", "Unormal.z"},
    {1, unop, 0, 0, "negateop", "Negate"},
    {1, unop, 0, 0, "intpower", "int Power"},
    {1, unop, 0, 0, "square", "Square"},
    {1, unop, 0, 0, "sqrt", "Sqrt"},
    {1, unop, 0, 0, "abs", "Abs"},
    {1, unop, 0, 0, "acosop", "Acos"},
    {1, unop, 0, 0, "asinop", "Asin"},
    {1, unop, 0, 0, "atanop", "Atan"},
    {1, unop, 0, 0, "besjop", "Bessel J"},
    {1, unop, 0, 0, "besyop", "Bessel Y"},
    {1, unop, 0, 0, "besiop", "Bessel I"},
    {1, unop, 0, 0, "beskop", "Bessel K"},
    {1, unop, 0, 0, "cosop", "Cos"},
    {1, unop, 0, 0, "coshop", "Cosh"},
    {1, unop, 0, 0, "erfcop", "Erfc"},
    {1, unop, 0, 0, "erfop", "Erf"},
    {1, unop, 0, 0, "expop", "Exp"},
    {1, unop, 0, 0, "log10op", "Log10"},
    {1, unop, 0, 0, "logop", "Ln"},
    {1, unop, 0, 0, "recipop", "Reciprocal"},
    {1, unop, 0, 0, "signop", "Sign"},
    {1, unop, 0, 0, "sinop", "Sin"},
    {1, unop, 0, 0, "sinhop", "Sinh"},
    {1, unop, 0, 0, "tanop", "Tan"},
    {1, unop, 0, 0, "tanhop", "Tanh"},
    {1, unop, 0, 0, "ustepf", "Ustep"},
    {1, unop, 0, 0, "upfactor", "Upwind Factor"},
    {1, unop, 0, 0, "lognot", "Logical NOT"},
    {1, unop, 0, 0, "passive", "Passive"},
    {1, unop, 0, 0, "gamma", "Gamma"},
    {1, unop, 0, 0, "eifun", "Expint"},
    {1, unop, 0, 0, "expint", "Expint"},
    {1, unop, 0, 0, "randomf", "Random"},
    {1, unop, 0, 0, "arrayix", "Array Index"},
    {1, unop, 0, 0, "fuzzop", "Fuzz"},
    {1, unop, 0, 0, "bxposop", "Xboundary"},
    {1, unop, 0, 0, "byposop", "Yboundary"},
    {1, unop, 0, 0, "bzposop", "Zboundary"},
    {1, unop, 0, 0, "transposop", "Transpose"},
    {1, unop, 0, 0, "invertop", "Inverse"},
    {2, binop, 1, 0, "addop", "Add"},
    {2, binop, 0, 0, "subop", "Subtract"},
    {2, binop, 1, 0, "mulop", "Multiply"},
    {2, binop, 0, 0, "divop", "Divide"},
    {2, binop, 0, 0, "modop", "Mod"},
    {2, binop, 0, 0, "powerop", "Power"},
    {2, binop, 0, 0, "muladdop", "Dot Product"},
    {2, binop, 0, 0, "mulmulop", "Matrix Multiply"},
    {2, binop, 0, 0, "divdivop", "Matrix Inverse"},
    {2, binop, 0, 0, "atan2op", "Atan2"},
    {2, binop, 1, 0, "minop", "MIN"},
    {2, binop, 1, 0, "maxop", "MAX"},
    {2, binop, 0, 0, "urampf", "Uramp"},
    {2, binop, 0, 0, "upulsef", "Upulse"},
    {2, binop, 0, 0, "ltnop", "Less"},
    {2, binop, 0, 0, "leqop", "Less"},
    {2, binop, 1, 0, "equop", "Equal"},
    {2, binop, 1, 0, "neqop", "Not Equal"},
    {2, binop, 0, 0, "geqop", "Greater"},
    {2, binop, 0, 0, "gtrop", "Greater"},
    {2, binop, 1, 0, "logor", "Or"},
    {2, binop, 1, 0, "logand", "And"},
    {2, binop, 0, 0, "gammai", "Gamma"},
    {2, binop, 0, 0, "matrixix", "Matrix Index"},
    {1, integrop, 0, 0, "integral", "Integral"},
    {1, integrop, 0, 0, "bintegral", "Bintegral"},
    {1, derivop, 0, 0, "deriv", "Derivative"},
    {1, derivop, 0, 0, "vdiv", "Divergence"},
    {1, derivop, 0, 0, "grad", "Gradient"},
    {1, derivop, 0, 0, "vcurl", "Curl"},
    {1, derivop, 0, 0, "del2", "Del2"},
    {0, complexop, 0, 0, "complex0", "Complex Zero"},
    {2, complexop, 0, 0, "complexval", "Complex Value"},
    {1, complexop, 0, 0, "realpart", "Real()"},
    {1, complexop, 0, 0, "imagpart", "Imag()"},
    {1, complexop, 0, 0, "cexpf", "Cexp()"},
    {2, complexop, 0, 0, "cexpf2", "Cexp2()"},
    {1, complexop, 0, 0, "cargf", "Carg()"},
    {2, complexop, 0, 0, "cargf2", "Carg2()"},
    {1, complexop, 0, 0, "conjg", "Conj()"},
    {1, complexop, 0, 0, "clogf", "Clog()"},
    {2, complexop, 0, 0, "clog2", "Clog2()"},
    {1, complexop, 0, 0, "cabsf", "Cabs()"},
    {2, complexop, 0, 0, "cabs2", "Cabs2()"},
    {1, complexop, 0, 0, "csqrtf", "Csqrt()"},
    {2, complexop, 0, 0, "csqrtf2", "Csqrt2()"},
    {0, vectorop, 0, 0, "nullvector", "NULL Vector"},
    {3, vectorop, 0, 0, "vector", "Vector"},
    {2, vectorop, 1, 0, "vdot", "Dot"},
    {2, vectorop, 0, 0, "vcross", "Cross"},
    {1, vectorop, 0, 0, "vlength", "Length()"},
    {1, vectorop, 0, 0, "vlength2", "Length2()"},
    {1, vectorop, 0, 0, "vxcomp", "Xcomp()"},
    {1, vectorop, 0, 0, "vycomp", "Ycomp()"},
    {1, vectorop, 0, 0, "vzcomp", "Zcomp()"},
    {1, vectorop, 0, 0, "vncomp", "Normal()"},
    {1, vectorop, 0, 0, "vtcomp", "Tangential()"},
    {1, vectorop, 0, 0, "txxcomp", "XXcomp()"},
    {1, vectorop, 0, 0, "txycomp", "XYcomp()"},
    {1, vectorop, 0, 0, "txzcomp", "XZcomp()"},
    {1, vectorop, 0, 0, "tyxcomp", "YXcomp()"},
    {1, vectorop, 0, 0, "tyycomp", "YYcomp()"},
    {1, vectorop, 0, 0, "tyzcomp", "YZcomp()"},
    {1, vectorop, 0, 0, "tzxcomp", "ZXcomp()"},
    {1, vectorop, 0, 0, "tzycomp", "ZYcomp()"},
    {1, vectorop, 0, 0, "tzzcomp", "ZZcomp()"},
    {0, vectorop, 0, 0, "unormop", "Unit Normal()"},
    {3, vectorop, 0, 0, "tensor", "Tensor"},
    {3, weirdop, 0, 0, "ifthen", "If"},
    {3, weirdop, 0, 0, "swageif", "Swage"},
    {3, weirdop, 0, 0, "rampif", "Ramp"},
    {3, weirdop, 0, 0, "pointvec", "Point Vector"},
    {3, weirdop, 0, 0, "pointval", "Point Coord"},
    {1, weirdop, 0, 0, "nodexyz", "Node Coord"},
    {1, weirdop, 0, 0, "function", "Function Call"},
    {2, weirdop, 0, 0, "argchain", "Argument Chain"},
    {3, weirdop, 0, 0, "sumop", "Sum()"},
    {2, weirdop, 0, 0, "evalop", "Eval()"},
    {1, weirdop, 0, 0, "subdef", "CSE Define"},
    {0, weirdop, 0, 0, "subref", "CSE Reference"},
    {2, weirdop, 0, 0, "kkkrhs", "Segregate RHS"},
    {2, weirdop, 0, 0, "kkktime", "Segregate Time"},
    {3, weirdop, 0, 0, "kkkord", "Segregate Order"},
    {3, weirdop, 0, 0, "kkkxyz", "Segregate Coord"},
    {0, weirdop, 0, 0, "cubicf", "Spline surf func"},
    {0, weirdop, 0, 0, "cubicg", "Spline surf grad"},
    {0, weirdop, 0, 0, "lastop", "Illegal op"},
};

namespace {

// A position in these lists is the class code itself, so entries cannot be reordered or dropped
// without changing what a code prints as, and the BAD entry has to stay last.
constexpr const char *group_names[] = {"leafop",    "unop",     "binop",   "integrop", "derivop",
                                       "complexop", "vectorop", "weirdop", "BADGROUP"};
// Code 0 here is a real class, Scalar, while in the order, time and rhs lists it means that no
// class has been set. A new node, with all four codes at 0, therefore reads as an unclassified
// scalar.
constexpr const char *value_names[] = {"Scalar", "Vector", "Complex", "Array",
                                       "Matrix", "Tensor", "Deleted", "BADVALUE"};
constexpr const char *order_names[] = {"NoORDERclass", "Order0", "Order1",
                                       "Order2",       "Order3", "BADORDER"};
constexpr const char *time_names[] = {"NoTIMEclass", "Spacex", "Timex", "BADTIME"};
constexpr const char *rhs_names[] = {"NoRHSclass", "Constex", "Coordex",
                                     "Varex",      "Lamdex",  "BADRHS"};

// The last name of a vocabulary stands for every larger code.
template <int N> const char *vocabulary_name(const char *const (&names)[N], int32_t code) {
    // Negative codes get the last name too. With the eight value names, -1, 7 and 20 all give
    // BADVALUE, so a damaged node can still be printed.
    if (code < 0 || code >= N) return names[N - 1];
    return names[code];
}

// The coordinate leaves name themselves; these names live as long as the process.
bstring *axis_name(int axis) {
    // Built once, on the first call, and never freed, because nodes keep the bare pointer. The
    // axis must be 1 to 4; it is not checked, and 4 gives T.
    static bstring names[4] = {bstring("X"), bstring("Y"), bstring("Z"), bstring("T")};
    return &names[axis - 1];
}

// The bytes are booked on the context that is current at the time of the call. new_node adds and
// the destructor subtracts the same amount, so the total balances only if new_node runs exactly
// once for each node.
void count_node() {
    current_context()->bytes_in_use += tree::counted_bytes;
}

void uncount_node() {
    current_context()->bytes_in_use -= tree::counted_bytes;
}

} // namespace

// Takes any code: negative ones and those above lastop get the "Illegal op" row, so callers can
// read the result without a test of their own. The reference points into the constant table and
// stays valid.
const treeoprec &treeop_record(int32_t code) {
    if (code < 0 || code > opcode(treeops::lastop)) code = opcode(treeops::lastop);
    return treeop_table[code];
}

const char *treeop_name(int32_t code) {
    return treeop_record(code).name;
}

const char *treeop_description(int32_t code) {
    return treeop_record(code).description;
}

const char *group_name(int32_t group) {
    return vocabulary_name(group_names, group);
}

const char *value_class_name(int32_t value) {
    return vocabulary_name(value_names, value);
}

const char *order_class_name(int32_t order) {
    return vocabulary_name(order_names, order);
}

const char *time_class_name(int32_t time) {
    return vocabulary_name(time_names, time);
}

const char *rhs_class_name(int32_t rhs) {
    return vocabulary_name(rhs_names, rhs);
}

// new_node leaves the location alone, which is why the constructors clear it themselves, and those
// that are given a location store it afterwards.
tree::tree(treeops code, int16_t index_value) {
    where = textlocator{};
    trees::new_node(this, opcode(code), index_value);
}

tree::tree(treeops code, int16_t index_value, bstring &name_ref) {
    where = textlocator{};
    trees::new_node(this, opcode(code), index_value);
    // Must follow new_node, which resets the name to null. Only the address is kept, so the string
    // has to outlive this node and every copy made of it.
    name = &name_ref;
}

tree::tree(treeops code, bstring &name_ref) {
    where = textlocator{};
    trees::new_node(this, opcode(code), 0);
    name = &name_ref;
}

tree::tree(treeops code, const textlocator &location) {
    where = textlocator{};
    trees::new_node(this, opcode(code), 0);
    where = location;
}

// The argument type picks the meaning: tree(2.0) is the constant 2, while tree(2) selects the axis
// constructor and becomes the y coordinate.
tree::tree(double v) {
    where = textlocator{};
    trees::new_node(this, opcode(treeops::realval), 0);
    value = v;
}

tree::tree(double v, const textlocator &location) {
    where = textlocator{};
    trees::new_node(this, opcode(treeops::realval), 0);
    value = v;
    where = location;
}

// The vector node gets three constant children of its own, one for each component, which
// destroy_tree frees along with it since the vector operator has arity 3.
tree::tree(double x, double y, double z) {
    where = textlocator{};
    trees::new_node(this, opcode(treeops::vector), 0);
    children[0] = new tree(x);
    children[1] = new tree(y);
    children[2] = new tree(z);
}

// Axes count from 1, so the table is read at axis - 1: axis 2 gives ycoord with the name Y, and
// axis 4 gives tcoord with T. Values outside 1 to 4 would read past the tables.
tree::tree(int axis) {
    static constexpr treeops coordinates[4] = {treeops::xcoord, treeops::ycoord, treeops::zcoord,
                                               treeops::tcoord};
    where = textlocator{};
    trees::new_node(this, opcode(coordinates[axis - 1]), 0);
    name = axis_name(axis);
}

// Only takes the node off the byte count. Children still attached are neither freed nor counted
// off here; destroy_tree deals with them before it deletes their parent.
tree::~tree() {
    uncount_node();
}

// An integer argument is converted to double here, so compose(2) is the constant 2 and not an
// axis.
tree_ptr compose(double v) {
    return tree_ptr(new tree(v));
}

// The code should be one of arity 1: the table's arity, not the number of children passed, decides
// which slots are later copied and freed. Class codes stay 0 and the location stays empty;
// unary_node is the variant that takes them from the child.
tree_ptr compose(treeops code, tree_ptr child1) {
    tree_ptr node(new tree(code, int16_t(0)));
    node->children[0] = child1.release();
    return node;
}

tree_ptr compose(treeops code, tree_ptr child1, tree_ptr child2) {
    // The node is allocated before either child is released, so if the allocation throws, both
    // children are still held by their tree_ptr arguments and are freed.
    tree_ptr node(new tree(code, int16_t(0)));
    node->children[0] = child1.release();
    node->children[1] = child2.release();
    return node;
}

namespace trees {

// Meant for fresh storage only. On a node already in use it would drop the child pointers without
// freeing them and count the node a second time; set_op is the way to change the operator of a
// live node.
void new_node(tree *node, int32_t code, int16_t index) {
    // A code above the table is stored as lastop, which destroy_tree later treats as illegal and
    // does not free.
    if (code > opcode(treeops::lastop)) code = opcode(treeops::lastop);
    node->op = code;
    const treeoprec &record = treeop_record(code);
    node->group = record.group;
    node->arity = record.arity;
    node->index = index;
    node->rhs_class = node->time_class = node->order_class = node->value_class = 0;
    for (uint8_t &s : node->deriv)
        s = 0;
    node->name = nullptr;
    node->children[0] = node->children[1] = node->children[2] = nullptr;
    count_node();
}

// Changes operator, group and arity and nothing else: children, index, name and class codes stay.
// When the arity shrinks, the caller must first take care of the surplus children. Turning an
// addop into a negateop, for example, lowers the arity from 2 to 1, and destroy_tree no longer
// reaches the second child.
void set_op(tree *node, int32_t code) {
    node->op = code;
    const treeoprec &record = treeop_record(code);
    node->group = record.group;
    node->arity = record.arity;
}

void set_op(tree *node, treeops code) {
    set_op(node, opcode(code));
}

// Wraps a tree in one more operator and lets the new node inherit the child's four class codes and
// its script location, so errors raised on the wrapper point to the same place. An operator that
// changes the class, say from vector to scalar, needs its value class set by the caller.
tree_ptr unary_node(tree_ptr child, treeops code) {
    tree_ptr node(new tree(code, int16_t(0)));
    node->children[0] = child.release();
    const tree *first = node->children[0];
    // A null child gives a node with an empty slot, class codes 0 and no location.
    if (!first) return node;
    node->rhs_class = first->rhs_class;
    node->time_class = first->time_class;
    node->order_class = first->order_class;
    node->value_class = first->value_class;
    node->where = first->where;
    return node;
}

// Deep copy: the result shares no node with the source, only the name strings. Null gives null.
tree_ptr copy_tree(const tree *node) {
    if (!node) return nullptr;
    tree_ptr copy = clone_node(node);
    copy->name = node->name;
    // The raw words go over first and the child copies second, so that each occupied child slot
    // within the arity ends up holding its own copy and not the source's pointer.
    for (int i = 0; i < 3; ++i)
        copy->words[i] = node->words[i];
    for (int i = 1; i <= node->arity && i <= 3; ++i) {
        if (node->child(i)) copy->child(i) = copy_tree(node->child(i)).release();
    }
    return copy;
}

// Stops at the first function argument found. It looks at this tree alone: a parameter leaf has
// arity 0, so arguments used inside that parameter's definition are not seen.
bool reads_argument(const tree *node) {
    if (!node) return false;
    if (node->is(treeops::fargop)) return true;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (reads_argument(node->child(i))) return true;
    return false;
}

// Copies one node's operator, classes, index, derivative marks and location. Name, children and
// words are left as the constructor set them; copy_tree fills them in, so a clone used on its own
// needs them from the caller.
tree_ptr clone_node(const tree *node) {
    tree_ptr copy(new tree(node->code(), int16_t(0)));
    // Operator, group and arity are taken from the node and not from the table, so a node whose
    // fields differ from its table row is reproduced as it stands.
    copy->op = node->op;
    copy->group = node->group;
    copy->arity = node->arity;
    copy->rhs_class = node->rhs_class;
    copy->time_class = node->time_class;
    copy->order_class = node->order_class;
    copy->value_class = node->value_class;
    copy->index = node->index;
    for (int i = 0; i < 4; ++i)
        copy->deriv[i] = node->deriv[i];
    copy->where = node->where;
    return copy;
}

// Frees this node alone; its children live on, so the caller must already hold them elsewhere. The
// null result lets a caller clear its pointer in the same statement.
tree *delete_node(tree *node) {
    if (!node) return nullptr;
    node->arity = 0;
    delete node;
    return nullptr;
}

// Frees children before their parent and sets the caller's pointer to null. After an illegal code
// the pointer keeps its value, since the node still exists.
void destroy_tree(tree *&node) {
    if (!node) return;
    // The unsigned comparison catches both ends in one test: -1 becomes 4294967295, which is above
    // lastop. lastop itself counts as illegal too.
    if (static_cast<uint32_t>(node->op) >= static_cast<uint32_t>(opcode(treeops::lastop))) {
        // A node with a code outside the table is not ours to interpret: keep it (and leak)
        // rather than free storage whose layout we cannot trust.
        printf("DESTRUCT TREE %p ILLEGAL OP=%d\n", static_cast<void *>(node), node->op);
        TBtable *trace = current_context()->trace;
        if (trace) trace->print_traceback(stdout);
        fflush(stdout);
        return;
    }
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        destroy_tree(node->child(i));
    delete node;
    node = nullptr;
}

// Names the operator by its description, so an unexpected tanop reads "ILLEGAL OPERATOR (Tan)"; a
// null node reads as "Illegal op". The text is written to the debug stream and flushed before the
// error is raised, so it is on record however the error is handled.
void illegal_operator(tree *node) {
    char text[160];
    snprintf(text, sizeof text, "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (%s)",
             treeop_description(node ? node->op : opcode(treeops::lastop)));
    FILE *debug = current_context()->debug;
    if (debug) {
        fprintf(debug, "%s\n", text);
        fflush(debug);
    }
    Thrower::reader_error(node, text);
}

} // namespace trees

namespace treetrace {

void find_location(tree *) {}

} // namespace treetrace

void print_error_tree(tree *node, FILE *stream, const char *caption) {
    trees::print_tree(node, stream, caption);
}

// The result points into the node, so it must be used or copied before the node is freed. Null
// means there is no node to locate.
const textlocator *error_location(tree *node) {
    if (!node) return nullptr;
    treetrace::find_location(node);
    return &node->where;
}

// The pointer comes by value, so the null that destroy_tree writes back reaches only this local
// copy. Being noexcept, an exception escaping from the destruction would end the program.
void tree_release::operator()(tree *node) const noexcept {
    trees::destroy_tree(node);
}
