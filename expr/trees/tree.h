#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/text/textlocator.h"
#include "expr/trees/treeptr.h"

class bstring;

// The operator codes of expression nodes. The reader, the formulation, the evaluator and the
// messages all name operators by these codes, so the order is fixed.
enum class treeops : int32_t {
    // leaves
    undef = 0,
    realzero = 1,
    realval = 2,
    xcoord = 3,
    ycoord = 4,
    zcoord = 5,
    tcoord = 6,
    varble = 7,
    vardot = 8,
    jump = 9,
    jump1 = 10,
    varrayref = 11,
    arrayref = 12,
    matrixref = 13,
    eigvec = 14,
    param = 15,
    stageparam = 16,
    stageval = 17,
    fargop = 18,
    voljac = 19,
    lambda = 20, // listed as "%lambda"
    lambdar = 21,
    lambdai = 22,
    mode = 23,
    febasis = 24,
    treestring = 25,
    tableval = 26,
    xferval = 27,
    fitfun = 28,
    resolfun = 29,
    SAVE = 30,
    LUMP = 31,
    partfun = 32,
    globalmin = 33,
    globalmax = 34,
    timemin = 35,
    timemax = 36,
    areaint = 37,
    volint = 38,
    surfint = 39,
    bdryint = 40,
    timeint = 41,
    minspot = 42,
    maxspot = 43,
    jelem = 44,
    deltat = 45,
    dotwate = 46,
    valop = 47,
    sumvar = 48,
    cellsize = 49,
    error = 50,
    unormx = 51,
    unormy = 52,
    unormz = 53,
    // unary
    negateop = 54,
    intpower = 55,
    square = 56,
    sqrt = 57,
    abs = 58,
    acosop = 59,
    asinop = 60,
    atanop = 61,
    besjop = 62,
    besyop = 63,
    besiop = 64,
    beskop = 65,
    cosop = 66,
    coshop = 67,
    erfcop = 68,
    erfop = 69,
    expop = 70,
    log10op = 71,
    logop = 72,
    recipop = 73,
    signop = 74,
    sinop = 75,
    sinhop = 76,
    tanop = 77,
    tanhop = 78,
    ustepf = 79,
    upfactor = 80,
    lognot = 81,
    passive = 82,
    gamma = 83,
    eifun = 84,
    expint = 85,
    randomf = 86,
    arrayix = 87,
    fuzzop = 88,
    bxposop = 89,
    byposop = 90,
    bzposop = 91,
    transposop = 92,
    invertop = 93,
    // binary
    addop = 94,
    subop = 95,
    mulop = 96,
    divop = 97,
    modop = 98,
    powerop = 99,
    muladdop = 100,
    mulmulop = 101,
    divdivop = 102,
    atan2op = 103,
    minop = 104,
    maxop = 105,
    urampf = 106,
    upulsef = 107,
    ltnop = 108,
    leqop = 109,
    equop = 110,
    neqop = 111,
    geqop = 112,
    gtrop = 113,
    logor = 114,
    logand = 115,
    gammai = 116,
    matrixix = 117,
    // integrals
    integral = 118,
    bintegral = 119,
    // derivatives
    deriv = 120,
    vdiv = 121,
    grad = 122,
    vcurl = 123,
    del2 = 124,
    // complex
    complex0 = 125,
    complexval = 126,
    realpart = 127,
    imagpart = 128,
    cexpf = 129,
    cexpf2 = 130,
    cargf = 131,
    cargf2 = 132,
    conjg = 133,
    clogf = 134,
    clog2 = 135,
    cabsf = 136,
    cabs2 = 137,
    csqrtf = 138,
    csqrtf2 = 139,
    // vectors and tensors
    nullvector = 140,
    vector = 141,
    vdot = 142,
    vcross = 143,
    vlength = 144,
    vlength2 = 145,
    vxcomp = 146,
    vycomp = 147,
    vzcomp = 148,
    vncomp = 149,
    vtcomp = 150,
    txxcomp = 151,
    txycomp = 152,
    txzcomp = 153,
    tyxcomp = 154,
    tyycomp = 155,
    tyzcomp = 156,
    tzxcomp = 157,
    tzycomp = 158,
    tzzcomp = 159,
    unormop = 160,
    tensor = 161,
    // the rest
    ifthen = 162,
    swageif = 163,
    rampif = 164,
    pointvec = 165,
    pointval = 166,
    nodexyz = 167,
    function = 168,
    argchain = 169,
    sumop = 170,
    evalop = 171,
    subdef = 172,
    subref = 173,
    kkkrhs = 174,
    kkktime = 175,
    kkkord = 176,
    kkkxyz = 177,
    cubicf = 178,
    cubicg = 179,
    lastop = 180, // never valid: out-of-range codes are clamped here
};
constexpr int32_t treeop_count = 181;

constexpr int32_t opcode(treeops op) {
    return static_cast<int32_t>(op);
}

// Operator groups.
enum treegroup : uint8_t {
    leafop = 0,
    unop = 1,
    binop = 2,
    integrop = 3,
    derivop = 4,
    complexop = 5,
    vectorop = 6,
    weirdop = 7,
};

// The four classes a node carries; 0 in each means "not classified yet".
enum valueclass : uint8_t {
    Scalar = 0,
    Vector = 1,
    Complex = 2,
    Array = 3,
    Matrix = 4,
    Tensor = 5,
    Deleted = 6,
    BADVALUE = 7,
};
enum orderclass : uint8_t {
    NoORDERclass = 0,
    Order0 = 1,
    Order1 = 2,
    Order2 = 3,
    Order3 = 4,
    BADORDER = 5,
};
enum timeclass : uint8_t {
    NoTIMEclass = 0,
    Spacex = 1,
    Timex = 2,
    BADTIME = 3,
};
enum rhsclass : uint8_t {
    NoRHSclass = 0,
    Constex = 1,
    Coordex = 2,
    Varex = 3,
    Lamdex = 4,
    BADRHS = 5,
};

// One record of the operator table. The name is what debug listings show, the description
// what messages show.
struct treeoprec {
    uint8_t arity;
    uint8_t group;
    uint8_t commutative; // the two operands may be swapped
    uint8_t flag2;       // kept with the table; nothing reads it
    char name[16];
    char description[33];
};
extern const treeoprec treeop_table[treeop_count];

// Table lookups clamp the code into the table, so any stored code can be named.
const treeoprec &treeop_record(int32_t code);
const char *treeop_name(int32_t code);
const char *treeop_description(int32_t code);
const char *group_name(int32_t group);
const char *value_class_name(int32_t value);
const char *order_class_name(int32_t order);
const char *time_class_name(int32_t time);
const char *rhs_class_name(int32_t rhs);

// An expression node. It owns children 1..arity; names, CSE targets and strings are owned
// elsewhere. Every node counts 48 bytes in its creating thread's byte total.
class tree {
public:
    static constexpr uint64_t counted_bytes = 48;

    int32_t op;
    uint8_t group;
    uint8_t arity;
    uint8_t rhs_class;
    uint8_t time_class;
    uint8_t order_class;
    uint8_t value_class;
    int32_t index;
    uint8_t deriv[4]; // slots 1-3: directions 1=x 2=y 3=z 4=t; slot 4: a variable number
    textlocator where;
    bstring *name;
    // A constant keeps its value here; some leaves keep a non-owned reference or a small
    // number in the child slots. Only slots 1..arity are owned children.
    union {
        tree *children[3];
        double value;
        intptr_t words[3];
    };

    tree(treeops code, int16_t index_value);
    tree(treeops code, int16_t index_value, bstring &name_ref);
    tree(treeops code, bstring &name_ref);
    tree(treeops code, const textlocator &location);
    explicit tree(double v);
    tree(double v, const textlocator &location);
    tree(double x, double y, double z);
    explicit tree(int axis);
    ~tree();
    tree(const tree &) = delete;
    tree &operator=(const tree &) = delete;

    treeops code() const { return static_cast<treeops>(op); }
    bool is(treeops code) const { return op == opcode(code); }
    tree *&child(int i) { return children[i - 1]; }
    tree *child(int i) const { return children[i - 1]; }
    // The derivative slots counted from 1, as the rules name them.
    uint8_t &slot(int i) { return deriv[i - 1]; }
    uint8_t slot(int i) const { return deriv[i - 1]; }
    // The time-level selector of variable leaves and the item number of transfer values.
    int32_t small_word(int i) const { return static_cast<int32_t>(words[i - 1]); }
    void set_small_word(int i, int32_t v) { words[i - 1] = v; }
    bool is_constant() const {
        return op == opcode(treeops::realzero) || op == opcode(treeops::realval);
    }
};
// Node builders: the new node is handed over, and it owns the children it is given.
tree_ptr compose(double v);
tree_ptr compose(treeops code, tree_ptr child1);
tree_ptr compose(treeops code, tree_ptr child1, tree_ptr child2);

namespace trees {
// The initialiser behind every constructor: clamps the code, copies group and arity from the
// table, sign-extends the index and clears classes, slots, name and children. Counts the node.
void new_node(tree *node, int32_t code, int16_t index);
// Changes the operator; group and arity follow the table, the children stay as they are.
void set_op(tree *node, treeops code);
void set_op(tree *node, int32_t code);
// A new node over child (which it takes), with the child's classes and location.
tree_ptr unary_node(tree_ptr child, treeops code);
// A copy of the whole tree (names and strings shared), handed over.
tree_ptr copy_tree(const tree *node);
// Same operator, index, classes, slots and location; no name and no children.
tree_ptr clone_node(const tree *node);
// Whether the tree reads an argument of a user function anywhere in it.
bool reads_argument(const tree *node);
// Frees one node without its children; returns null.
tree *delete_node(tree *node);
// Frees a node and everything it owns and clears the caller's pointer.
void destroy_tree(tree *&node);
[[noreturn]] void illegal_operator(tree *node);
} // namespace trees

namespace treetrace {
// Would let an unplaced node borrow a location from the tree-location stack; nothing pushes
// onto that stack, so the node stays as it is.
void find_location(tree *node);
} // namespace treetrace

// What the error raisers (Thrower::reader_error) read of a node: its tree listing under a
// caption, and its script location after find_location.
void print_error_tree(tree *node, FILE *stream, const char *caption);
const textlocator *error_location(tree *node);
