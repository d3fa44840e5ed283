/*
 * Checks how array and matrix references, and operators applied to them, expand into lists of
 * element trees. The fixture fills a parameter table with small named arrays and matrices, and
 * helpers run one expansion and return either the elements as text or the error message. Expected
 * values are therefore strings in the notation of show, with blanks between elements and " | "
 * between rows.
 */
#include <string>

#include "expr/records/expandarr.h"
#include "expr/problemfixture.h"

using namespace exprtest;

namespace {

class ArrayExpansion : public problem_fixture {
protected:
    bstring label{"M"};

    void SetUp() override {
        problem_fixture::SetUp();
        declare({"A", "B", "M", "N", "R", "S", "J"});
        rows("A", {{"x", "y"}});
        rows("B", {{"1", "2", "3"}});
        rows("M", {{"1", "x"}, {"y", "4"}});
        rows("N", {{"u", "v"}, {"w", "2"}});
        rows("R", {{"1", "2", "3"}, {"4", "5", "6"}});
        rows("S", {{"1", "2"}});
        rows("J", {{"1", "2"}, {"3"}}); // ragged: no reader makes it
        // A and B are arrays: their single row becomes the element list.
        for (const char *n : {"A", "B"}) {
            paramrec &p = table[index_of(n)];
            p.array_elements.take(p.matrix_elements[1]);
            p.matrix_elements.release(true);
        }
    }
    // Builds a matrix from element texts. The containers count from 1, hence the increments before
    // each store; each row is created with its own length, which is what lets J be ragged.
    void rows(const char *name, std::initializer_list<std::initializer_list<const char *>> r) {
        paramrec &p = table[index_of(name)];
        p.matrix_elements.create(int32_t(r.size()), int32_t(r.size()));
        int32_t i = 0;
        for (auto &row : r) {
            treevector &out = p.matrix_elements[++i];
            out.create(int32_t(row.size()), int32_t(row.size()));
            int32_t j = 0;
            for (const char *e : row)
                out[++j] = parse(e);
        }
    }
    tree *aref(const char *name) { return new tree(treeops::arrayref, int16_t(index_of(name))); }
    tree *mref(const char *name) { return new tree(treeops::matrixref, int16_t(index_of(name))); }

    std::string shown(const treevector &list) {
        std::string s;
        for (int32_t i = 1; i <= list.count; ++i)
            s += (i > 1 ? " " : "") + show(list[i]);
        return s;
    }
    std::string shown(const treevector2 &rows) {
        std::string s;
        for (int32_t i = 1; i <= rows.count; ++i)
            s += (i > 1 ? " | " : "") + shown(rows[i]);
        return s;
    }
    // Expands in a context of compartment 0 and returns the elements as text. The text has to be
    // taken before release(true), which frees the element trees.
    std::string array_of(tree *t) {
        modifier context(pde(), 0, 0);
        treevector out;
        EXPECT_EQ(treemods::expand_array(context, out, t), Array);
        std::string s = shown(out);
        out.release(true);
        return s;
    }
    std::string matrix_of(tree *t) {
        modifier context(pde(), 0, 0);
        treevector2 out;
        EXPECT_EQ(treemods::expand_matrix(context, out, t), Matrix);
        std::string s = shown(out);
        out.release(true);
        return s;
    }
    // Returns the message of the error the expansion raises. A null message becomes an empty
    // string, so comparing with "" asks only whether there was a message.
    std::string matrix_error(tree *t) {
        modifier context(pde(), 0, 0);
        treevector2 out;
        rt_exception e = caught([&] { treemods::expand_matrix(context, out, placed(t)); });
        out.release(true);
        return e.message ? e.message : "";
    }
    std::string array_error(tree *t) {
        modifier context(pde(), 0, 0);
        treevector out;
        rt_exception e = caught([&] { treemods::expand_array(context, out, placed(t)); });
        out.release(true);
        return e.message ? e.message : "";
    }
};

// Operators apply to matching elements, multiplication included: M*N gives 1*u and x*v in its
// first row, not sums of products. A scalar operand is repeated for each element on the side where
// it was written.
TEST_F(ArrayExpansion, MatricesElementByElement) {
    EXPECT_EQ(matrix_of(un(treeops::transposop, mref("M"))), "1 y | x 4");
    EXPECT_EQ(matrix_of(un(treeops::transposop, mref("R"))), "1 4 | 2 5 | 3 6");
    EXPECT_EQ(matrix_of(bin(treeops::mulop, num(2), mref("M"))), "(2*1) (2*x) | (2*y) (2*4)");
    EXPECT_EQ(matrix_of(bin(treeops::divop, mref("M"), num(2))), "(1/2) (x/2) | (y/2) (4/2)");
    EXPECT_EQ(matrix_of(bin(treeops::mulop, mref("M"), mref("N"))), "(1*u) (x*v) | (y*w) (4*2)");
    // Longer right rows lend only as many elements as the left rows hold.
    EXPECT_EQ(matrix_of(bin(treeops::addop, mref("M"), mref("R"))), "(1+1) (x+2) | (y+4) (4+5)");
    EXPECT_EQ(matrix_of(un(treeops::negateop, mref("M"))), "-(1) -(x) | -(y) -(4)");
}

TEST_F(ArrayExpansion, MatrixTimesArrayIsASumPerRow) {
    // Each row of R is multiplied into B and summed, with every new product placed to the left of
    // the sum so far. Row 1 gives 1*1, then 2*2 in front of it, then 3*3.
    EXPECT_EQ(array_of(bin(treeops::mulmulop, mref("R"), aref("B"))),
              "((3*3)+((2*2)+(1*1))) ((6*3)+((5*2)+(4*1)))");
    EXPECT_EQ(array_of(bin(treeops::addop, aref("A"), num(1))), "(x+1) (y+1)");
    EXPECT_EQ(array_of(bin(treeops::subop, num(1), aref("A"))), "(1-x) (1-y)");
    EXPECT_EQ(array_of(bin(treeops::mulop, aref("A"), aref("A"))), "(x*x) (y*y)");
    EXPECT_EQ(array_of(un(treeops::sinop, aref("A"))), "sin(x) sin(y)");
}

TEST_F(ArrayExpansion, MisfitsAreScriptErrors) {
    const std::string illegal = "Operator";
    EXPECT_EQ(matrix_error(bin(treeops::divop, num(2), mref("M"))),
              "Operator cannot be expanded by element");
    EXPECT_NE(matrix_error(bin(treeops::mulmulop, mref("M"), mref("N"))), "");
    EXPECT_EQ(matrix_error(bin(treeops::addop, mref("M"), mref("S"))), "MATRIX Length Mismatch");
    // The order of operands counts: M+R works with 2 rows on the left and 3 on the right, while
    // R+M lacks a right row for its third.
    EXPECT_EQ(matrix_error(bin(treeops::addop, mref("R"), mref("M"))), "MATRIX Length Mismatch");
    EXPECT_EQ(matrix_error(un(treeops::transposop, mref("J"))).empty(), false);
    EXPECT_EQ(array_error(bin(treeops::addop, aref("A"), aref("B"))), "ARRAY Length Mismatch");
    EXPECT_EQ(array_error(bin(treeops::mulmulop, mref("M"), aref("B"))),
              "MATRIX/ARRAY Length Mismatch");
    // A plain coordinate is neither an array nor built from one, so it cannot be expanded.
    EXPECT_NE(array_error(parse("x")), "");
}

TEST_F(ArrayExpansion, NullAndCompartmentLists) {
    modifier context(pde(), 2, 0);
    treevector out;
    EXPECT_EQ(treemods::expand_array(context, out, nullptr), BADVALUE);
    EXPECT_EQ(out.count, 0);
    paramrec &a = table[index_of("A")];
    // The context is for compartment 2, and a list stored for that compartment takes the place of
    // the shared elements: the result is z, not x y.
    a.array_by_compartment.create(2, 2);
    a.array_by_compartment[2].create(1, 1);
    a.array_by_compartment[2][1] = parse("z");
    EXPECT_EQ(treemods::expand_array(context, out, aref("A")), Array);
    EXPECT_EQ(shown(out), "z");
    out.release(true);
    a.array_by_compartment.release(true);
}

} // namespace
