/*
 * Checks the text listing of expression trees. Most cases build a small tree by hand, pass its
 * root to listing() and compare the whole string, so padding, line breaks and the closing rule
 * count as much as the labels. The last case calls derivative_suffix directly, with a problem
 * bound through the thread context, to see where the names in a label come from. Trees held by
 * tree_ptr free themselves; those kept as raw pointers in a table are destroyed by the loop that
 * lists them.
 */
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/trvntls.h"
#include "expr/exprtest.h"
#include "expr/fakeproblem.h"

using namespace exprtest;

namespace {

const std::string rule = "----------------------------------------\n";

// The expected digits come from print_number itself, so this case pins the frame around a number
// and its width of nine, not the number format. A null tree still gives a line and the rule.
TEST(TreePrint, ConstantAndCaption) {
    tree_ptr t(num(2.5));
    std::string body = written([&](FILE *f) { print_number(f, 2.5, 7, 9); });
    EXPECT_EQ(body.size(), 9u);
    EXPECT_EQ(listing(t.get()), "|" + body + "\n" + rule);
    EXPECT_EQ(listing(t.get(), "Parse_Error"), "Parse_Error\n|" + body + "\n" + rule);
    EXPECT_EQ(listing(nullptr), "|     NULL\n" + rule);
}

// A node fills a bar and nine characters, and its last operand continues on the same line. Earlier
// operands follow on their own lines, indented by ten characters for each level above them.
TEST(TreePrint, SecondOperandFirstThenTheFirstBelow) {
    names n;
    tree_ptr t(bin(treeops::addop, var(n.a, 1), var(n.b, 2)));
    EXPECT_EQ(listing(t.get()), "|       + |      b  \n"
                                "          |      a  \n" +
                                    rule);
    tree_ptr three(new tree(treeops::ifthen, int16_t(0)));
    three.get()->child(1) = var(n.a, 1);
    three.get()->child(2) = var(n.b, 2);
    // The condition of an IF is child 3, so it prints first. Its own first operand u sits two
    // levels deep, behind twenty blanks, before children 2 and 1 follow at ten.
    three.get()->child(3) = bin(treeops::gtrop, var(n.u, 3), new tree(treeops::realzero, 0));
    EXPECT_EQ(listing(three.get()), "|  ifthen |       > |    ZERO \n"
                                    "                    |      u  \n"
                                    "          |      b  \n"
                                    "          |      a  \n" +
                                        rule);
}

// Labels longer than nine characters are not cut: they run past the cell, as JELEM_XVar2 does.
// Where a number follows #, it is the index or a small word of the node. Several rows set slots
// after construction because the constructor takes only the operator, the index and a name.
TEST(TreePrint, LeafLabels) {
    names n;
    struct row {
        tree *node;
        const char *text;
    } rows[] = {
        {[&] {
             tree *u = var(n.u, 1);
             u->slot(1) = 1;
             return u;
         }(),
         "|    u.X  "},
        {new tree(treeops::vardot, 1, n.u), "|   uDOT  "},
        {new tree(treeops::jump, 1, n.u), "| u.JUMP  "},
        {[&] {
             tree *u = var(n.u, 1);
             u->set_small_word(1, 2);
             return u;
         }(),
         "|    u#2  "},
        {new tree(treeops::varble, 1), "| (null)  "},
        {new tree(treeops::eigvec, 1, n.u), "|     %u  "},
        {new tree(treeops::febasis, 3), "|  BETA#3 "},
        {new tree(treeops::subref, 12), "|  REF#12 "},
        {new tree(treeops::subref, 0), "|      REF"},
        {new tree(treeops::fargop, int16_t(3 * 16 + 2)), "|Arg#3,2  "},
        {new tree(treeops::fargop, int16_t(2047 * 16 + 1)), "|TabArg,1  "},
        {new tree(treeops::deltat, 0), "|   deltat"},
        {new tree(treeops::deltat, 2), "|   deltat#2"},
        {new tree(treeops::undef, 0), "|UNDEFINED"},
        {new tree(treeops::complex0, 0), "|CPX(0,0) "},
        {new tree(treeops::unormop, 0), "|UNORMAL  "},
        {new tree(treeops::voljac, 0), "|  voljac "},
        {new tree(treeops::fitfun, 4), "|fitfun#4 "},
        {[&] {
             tree *x = new tree(treeops::xferval, 2);
             x->set_small_word(1, 5);
             return x;
         }(),
         "|  XFER#2 ,5"},
        {[&] {
             tree *m = new tree(treeops::minspot, 1);
             m->slot(1) = 2;
             return m;
         }(),
         "|   GMIN_Y#1"},
        {[&] {
             tree *j = new tree(treeops::jelem, 0);
             j->slot(1) = 1;
             j->slot(4) = 2;
             return j;
         }(),
         "|JELEM_XVar2"},
    };
    // The table holds raw pointers, so each node is destroyed here once its listing has been
    // compared.
    for (row &r : rows) {
        EXPECT_EQ(listing(r.node), std::string(r.text) + "\n" + rule) << r.text;
        trees::destroy_tree(r.node);
    }
}

TEST(TreePrint, OperatorTexts) {
    names n;
    tree_ptr d(un(treeops::deriv, var(n.u, 1)));
    // Slots 1 and 2 hold the directions of the derivative: 1 and 2 print as X and Y after the D.
    d.get()->slot(1) = 1;
    d.get()->slot(2) = 2;
    EXPECT_EQ(listing(d.get()), "|      DXY|      u  \n" + rule);
    tree_ptr s(un(treeops::sinop, var(n.u, 1)));
    EXPECT_EQ(listing(s.get()), "|   sinop |      u  \n" + rule);
    tree_ptr p(un(treeops::intpower, var(n.u, 1)));
    p.get()->index = 3;
    EXPECT_EQ(listing(p.get()), "|   POW#3 |      u  \n" + rule);
    tree_ptr x(new tree(treeops::addop, int16_t(0)));
    x.get()->op = 185;
    EXPECT_EQ(listing(x.get()), "|ILLEGAL OP 185\n" + rule);
    // The valid opcode goes back before tree_ptr destroys the node, so that destruction meets an
    // operator it knows.
    x.get()->op = opcode(treeops::addop);
}

TEST(TreePrint, NamesFromTheBoundProblem) {
    exprtest::fake_problem problem;
    problem.coordinates = {"", "R", ""};
    problem.variables = {"", "", "temp"};
    trvnTLS record;
    record.problem = &problem;
    ThreadContext *context = current_context();
    trvnTLS *saved = context->tls;
    // The context only points at this local record, so the old pointer must return before the
    // function ends. The checks in between are EXPECTs, which do not leave the function when they
    // fail.
    context->tls = &record;
    bstring out;
    // Direction 1 is given twice and reads R from the bound problem each time; variable 2 reads
    // temp.
    trees::derivative_suffix(out, "D", 1, 2, 1, 2);
    EXPECT_STREQ(out.text, "DRRtemp");
    // Directions of 0 add nothing. Variable 3 lies past the end of the three names, so its label
    // is made from its number.
    trees::derivative_suffix(out, "D", 0, 0, 0, 3);
    EXPECT_STREQ(out.text, "DVar3");
    context->tls = saved;
    trees::derivative_suffix(out, ".", 4, 3, 0, 0);
    EXPECT_STREQ(out.text, ".TZ");
}

} // namespace
