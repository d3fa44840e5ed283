/*
 * Tests the operator table and the life cycle of expression tree nodes. The table tests look
 * operators up by code and compare names, arities, groups and flags with listed values, including
 * codes outside the table. The node tests build small trees by constructor or helper, then copy,
 * clone, change or free them. They share the thread's byte count: a test notes bytes_now() first,
 * expects 48 bytes for each live node, and expects the first figure again once its trees are
 * freed. Tests that provoke an error capture stdout around the call, so the printed text stays out
 * of the test log.
 */
#include <cmath>
#include <cstring>

#include "expr/exprtest.h"

using namespace exprtest;

namespace {

// The rows sample each group from leafop to weirdop, and the loop after them checks that group
// numbers do not fall as codes rise. A new operator therefore has to be placed inside its group's
// run of codes, not simply appended.
TEST(OperatorTable, CodesNamesAndGroupsAsListed) {
    struct row {
        treeops op;
        const char *name, *description;
        int arity, group;
    } rows[] = {
        {treeops::undef, "undef", "Undefined", 0, leafop},
        {treeops::lambda, "%lambda", "Eigenvalue", 0, leafop},
        {treeops::bdryint, "bdryint", "Boundary Integal", 0, leafop},
        {treeops::unormz, "unormz", "Unormal.z", 0, leafop},
        {treeops::negateop, "negateop", "Negate", 1, unop},
        {treeops::logop, "logop", "Ln", 1, unop},
        {treeops::invertop, "invertop", "Inverse", 1, unop},
        {treeops::addop, "addop", "Add", 2, binop},
        {treeops::leqop, "leqop", "Less", 2, binop},
        {treeops::matrixix, "matrixix", "Matrix Index", 2, binop},
        {treeops::bintegral, "bintegral", "Bintegral", 1, integrop},
        {treeops::del2, "del2", "Del2", 1, derivop},
        {treeops::complex0, "complex0", "Complex Zero", 0, complexop},
        {treeops::complexval, "complexval", "Complex Value", 2, complexop},
        {treeops::csqrtf2, "csqrtf2", "Csqrt2()", 2, complexop},
        {treeops::nullvector, "nullvector", "NULL Vector", 0, vectorop},
        {treeops::vector, "vector", "Vector", 3, vectorop},
        {treeops::tzzcomp, "tzzcomp", "ZZcomp()", 1, vectorop},
        {treeops::tensor, "tensor", "Tensor", 3, vectorop},
        {treeops::ifthen, "ifthen", "If", 3, weirdop},
        {treeops::nodexyz, "nodexyz", "Node Coord", 1, weirdop},
        {treeops::subref, "subref", "CSE Reference", 0, weirdop},
        {treeops::kkkxyz, "kkkxyz", "Segregate Coord", 3, weirdop},
        {treeops::lastop, "lastop", "Illegal op", 0, weirdop},
    };
    for (const row &r : rows) {
        const treeoprec &rec = treeop_record(opcode(r.op));
        EXPECT_STREQ(rec.name, r.name);
        EXPECT_STREQ(rec.description, r.description) << r.name;
        EXPECT_EQ(rec.arity, r.arity) << r.name;
        EXPECT_EQ(rec.group, r.group) << r.name;
    }
    // Every group is one contiguous run of codes, in group order.
    for (int code = 1; code < treeop_count; ++code)
        EXPECT_GE(treeop_table[code].group, treeop_table[code - 1].group) << code;
    // A code past the end and a negative one both give the lastop entry, so a lookup with a bad
    // code still returns a printable string.
    EXPECT_STREQ(treeop_name(250), "lastop");
    EXPECT_STREQ(treeop_description(-3), "Illegal op");
}

TEST(OperatorTable, CommutativeAndSecondFlags) {
    const treeops commutative[] = {treeops::addop, treeops::mulop,  treeops::minop,
                                   treeops::maxop, treeops::equop,  treeops::neqop,
                                   treeops::logor, treeops::logand, treeops::vdot};
    // The total and the list work together: nine flags are set in the whole table and the nine
    // listed operators each have one, so no other operator can be commutative. Making another
    // operator commutative means changing both the list and the 9.
    int count = 0;
    for (int code = 0; code < treeop_count; ++code)
        count += treeop_table[code].commutative;
    EXPECT_EQ(count, 9);
    for (treeops op : commutative)
        EXPECT_EQ(treeop_record(opcode(op)).commutative, 1);
    for (int code = 0; code < treeop_count; ++code) {
        // These ranges are raw code numbers, 4 + 12 + 1 + 4 = 21 flagged codes in all. Inserting
        // an operator before code 53 shifts the codes after it, and the ranges must move with
        // them.
        bool flagged = (code >= 28 && code <= 31) || (code >= 33 && code <= 44) || code == 47 ||
                       (code >= 50 && code <= 53);
        EXPECT_EQ(treeop_table[code].flag2, flagged ? 1 : 0) << code;
    }
}

TEST(OperatorTable, ClassVocabularies) {
    // Group 7 is the last valid one, so 8 tests the first value past the end and 200 one far
    // outside. The other vocabularies are checked in the same way, with a valid name and then a
    // number that yields their BAD... string.
    EXPECT_STREQ(group_name(7), "weirdop");
    EXPECT_STREQ(group_name(8), "BADGROUP");
    EXPECT_STREQ(group_name(200), "BADGROUP");
    EXPECT_STREQ(value_class_name(Tensor), "Tensor");
    EXPECT_STREQ(value_class_name(9), "BADVALUE");
    EXPECT_STREQ(order_class_name(Order3), "Order3");
    EXPECT_STREQ(order_class_name(6), "BADORDER");
    EXPECT_STREQ(time_class_name(Timex), "Timex");
    EXPECT_STREQ(time_class_name(4), "BADTIME");
    EXPECT_STREQ(rhs_class_name(Lamdex), "Lamdex");
    EXPECT_STREQ(rhs_class_name(5), "BADRHS");
}

TEST(TreeNode, ConstructorsSetWhatTheyAreGiven) {
    names n;
    textlocator at;
    at.line = 7;
    at.column = 3;
    at.file = reinterpret_cast<textfile *>(&n); // any non-null file marks a location
    // The argument type picks the constructor: a double makes a realval node, while the plain int
    // used further down makes a coordinate node. Writing 0 instead of 0.0 here would not test the
    // same thing.
    tree zero(0.0);
    EXPECT_TRUE(zero.is(treeops::realval));
    EXPECT_EQ(zero.value, 0.0);
    EXPECT_EQ(zero.arity, 0);
    tree placed(2.5, at);
    EXPECT_EQ(placed.value, 2.5);
    EXPECT_EQ(placed.where.line, 7);
    tree op(treeops::mulop, at);
    EXPECT_EQ(op.group, binop);
    EXPECT_EQ(op.arity, 2);
    EXPECT_EQ(op.where.column, 3);
    EXPECT_EQ(op.index, 0);
    tree named(treeops::param, n.p);
    EXPECT_EQ(named.name, &n.p);
    // A constructor that gets no locator leaves the file null, which marks the node as having no
    // place in a script.
    EXPECT_EQ(named.where.file, nullptr);
    // The subtraction is done in int before the cast, giving 4464, which fits int16_t. The index
    // is a signed 16-bit value, as the -1 below also shows.
    tree wide(treeops::varble, int16_t(70000 - 65536));
    EXPECT_EQ(wide.index, 4464);
    tree minus(treeops::varble, int16_t(-1), n.u);
    EXPECT_EQ(minus.index, -1);
    EXPECT_EQ(minus.name, &n.u);
    // Axes count from 1 while the coordinate codes follow xcoord, hence the -1. Axis 3 gives
    // xcoord + 2 and the name "Z".
    for (int axis = 1; axis <= 4; ++axis) {
        tree c(axis);
        EXPECT_EQ(c.op, opcode(treeops::xcoord) + axis - 1);
        EXPECT_STREQ(c.name->text, std::string(1, "XYZT"[axis - 1]).c_str());
    }
    EXPECT_EQ(minus.rhs_class + minus.time_class + minus.order_class + minus.value_class, 0);
}

TEST(TreeNode, NewNodeClampsTheCode) {
    tree node(treeops::addop, int16_t(0));
    uint64_t before = bytes_now();
    trees::new_node(&node, 250, 5);
    EXPECT_EQ(bytes_now(), before + 48); // new_node counts; the destructor uncounts once
    // Without this the count would stay 48 too high after the test, because the node was counted
    // by its constructor and again by new_node but is destroyed once.
    current_context()->bytes_in_use -= 48;
    // Code 250 is replaced by lastop, and group and arity come from that entry. The index 5 is
    // kept as given.
    EXPECT_TRUE(node.is(treeops::lastop));
    EXPECT_EQ(node.group, weirdop);
    EXPECT_EQ(node.arity, 0);
    EXPECT_EQ(node.index, 5);
}

TEST(TreeNode, VectorOfThreeValues) {
    uint64_t before = bytes_now();
    tree *v = new tree(1.0, 2.0, 3.0);
    // The three-value constructor allocates a realval child for each number, so one new makes four
    // counted nodes.
    EXPECT_EQ(bytes_now(), before + 4 * 48);
    EXPECT_TRUE(v->is(treeops::vector));
    EXPECT_EQ(v->child(3)->value, 3.0);
    trees::destroy_tree(v);
    // destroy_tree takes the pointer by reference and sets it to null after freeing the tree.
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(bytes_now(), before);
}

TEST(TreeNode, CreateCopyFreeKeepTheCountBalanced) {
    names n;
    uint64_t before = bytes_now();
    // (u + 2.5) * sin(p), with a CSE reference to the sum
    tree *sum = bin(treeops::addop, var(n.u, 1), num(2.5));
    tree *root = bin(treeops::mulop, sum, un(treeops::sinop, par(n.p, 3)));
    // A subref has arity 0 in the table although its first child slot is filled. Code that walks
    // children by arity does not descend into the sum, which has its real owner in the product.
    tree *ref = new tree(treeops::subref, int16_t(0));
    ref->child(1) = sum;
    tree *whole = bin(treeops::addop, root, ref);
    // The sum has 3 nodes, the product adds itself, the sine and the parameter for 6, and the
    // reference and the outer sum bring it to 8.
    EXPECT_EQ(bytes_now(), before + 8 * 48);

    tree *copy = trees::copy_tree(whole).release();
    EXPECT_EQ(bytes_now(), before + 16 * 48);
    EXPECT_EQ(copy->child(2)->child(1), sum); // the reference is copied, not its target
    EXPECT_EQ(copy->child(1)->child(1)->child(2)->value, 2.5);
    EXPECT_EQ(copy->child(1)->child(1)->child(1)->name, &n.u);
    EXPECT_NE(copy->child(1), root);

    trees::destroy_tree(whole);
    EXPECT_EQ(bytes_now(), before + 8 * 48);
    // By now the sum that the copied reference points to is already freed. Destroying the copy
    // works only because the reference's target is not followed.
    trees::destroy_tree(copy);
    EXPECT_EQ(bytes_now(), before);
    EXPECT_EQ(trees::copy_tree(nullptr), nullptr);
}

TEST(TreeNode, SetOpUnaryCloneAndDelete) {
    names n;
    uint64_t before = bytes_now();
    tree *u = var(n.u, 2);
    u->value_class = Vector;
    u->order_class = Order1;
    u->where.line = 9;
    // unary_node takes ownership of the child and copies its classes and its location to the new
    // node. With a null child, as below, the value class stays 0.
    tree *neg = trees::unary_node(tree_ptr(u), treeops::negateop).release();
    EXPECT_EQ(neg->child(1), u);
    EXPECT_EQ(neg->value_class, Vector);
    EXPECT_EQ(neg->order_class, Order1);
    EXPECT_EQ(neg->where.line, 9);
    tree *bare = trees::unary_node(nullptr, treeops::sqrt).release();
    EXPECT_EQ(bare->value_class, 0);
    trees::destroy_tree(bare);

    // set_op changes the code and the group in place, and the child stays attached.
    trees::set_op(neg, treeops::vxcomp);
    EXPECT_EQ(neg->group, vectorop);
    EXPECT_EQ(neg->child(1), u);

    u->slot(1) = 1;
    u->slot(4) = 2;
    // A clone carries index, slots and classes but not the name, unlike copy_tree, which keeps the
    // name pointer.
    tree *clone = trees::clone_node(u).release();
    EXPECT_EQ(clone->index, 2);
    EXPECT_EQ(clone->slot(1), 1);
    EXPECT_EQ(clone->slot(4), 2);
    EXPECT_EQ(clone->value_class, Vector);
    EXPECT_EQ(clone->name, nullptr);
    EXPECT_EQ(trees::delete_node(clone), nullptr);

    // delete_node frees the node alone: its child survives
    tree *child = neg->child(1);
    trees::delete_node(neg);
    // The 48 bytes left are those of u. Its pointer had to be read from neg before neg was
    // deleted.
    EXPECT_EQ(bytes_now(), before + 48);
    trees::destroy_tree(child);
    EXPECT_EQ(bytes_now(), before);
}

TEST(TreeNode, ComposeBuildsOperatorNodes) {
    uint64_t before = bytes_now();
    // compose takes over its operands, so the nested calls pass ownership upwards and release()
    // hands the finished tree for 4/exp(1) to the test, which must destroy it.
    tree *t =
        compose(treeops::divop, compose(4.0), compose(treeops::expop, compose(1.0))).release();
    EXPECT_EQ(t->arity, 2);
    EXPECT_EQ(t->child(2)->child(1)->value, 1.0);
    EXPECT_EQ(t->where.file, nullptr);
    trees::destroy_tree(t);
    EXPECT_EQ(bytes_now(), before);
}

TEST(TreeNode, DestroyKeepsANodeWithAnIllegalCode) {
    tree *odd = new tree(treeops::addop, int16_t(0));
    // Writing the field directly bypasses the clamping that new_node applies, which is how a node
    // can hold a code outside the table.
    odd->op = 200;
    tree *kept = odd;
    testing::internal::CaptureStdout();
    trees::destroy_tree(odd);
    std::string out = testing::internal::GetCapturedStdout();
    // The pointer is neither freed nor set to null, so the node can still be repaired and released
    // below.
    EXPECT_EQ(odd, kept);
    EXPECT_NE(out.find("ILLEGAL OP=200"), std::string::npos);
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with the text.
    EXPECT_EQ(out.rfind("DESTRUCT TREE ", 0), 0u);
    // A legal leaf code lets the second destroy_tree free the node, and arity 0 means it has no
    // children to visit.
    odd->op = opcode(treeops::realval);
    odd->arity = 0;
    trees::destroy_tree(odd);
}

TEST(TreeNode, IllegalOperatorIsAScriptErrorAtTheNode) {
    tree *node = new tree(treeops::cubicf, int16_t(0));
    node->where.file = reinterpret_cast<textfile *>(node);
    node->where.line = 4;
    node->where.column = 12;
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { trees::illegal_operator(node); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_STREQ(e.message,
                 "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Spline surf func)");
    // This has to be an ASSERT, since the next lines dereference the location.
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 4);
    EXPECT_EQ(e.location->column, 12);
    // unplaced: an internal error
    node->where = textlocator{};
    testing::internal::CaptureStdout();
    rt_exception f = caught([&] { trees::illegal_operator(node); });
    testing::internal::GetCapturedStdout();
    // Clearing the location is the only change since the first call, and it alone turns rt_script
    // into rt_error. The node survives both errors, so the test frees it itself.
    EXPECT_EQ(f.kind, rt_error);
    trees::destroy_tree(node);
}

} // namespace
