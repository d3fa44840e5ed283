#include <thread>

#include "expr/problemfixture.h"

using namespace exprtest;

namespace {

class Rewrite : public problem_fixture {
protected:
    void SetUp() override {
        problem_fixture::SetUp();
        declare_letters();
    }
    // copy_params of a parsed expression, shown.
    std::string expand(const char *text, int32_t compartment = 0) {
        modifier context(pde(), compartment, 0);
        tree *t = treemods::copy_params(context, placed(parse(text)));
        std::string out = show(t);
        trees::destroy_tree(t);
        return out;
    }
    std::string expand_error(const char *text) {
        modifier context(pde(), 0, 0);
        tree *t = placed(parse(text));
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { t = treemods::copy_params(context, t); });
        testing::internal::GetCapturedStdout();
        trees::destroy_tree(t);
        EXPECT_EQ(e.kind, rt_script) << text;
        return e.message ? e.message : "";
    }
};

TEST_F(Rewrite, ParametersBecomeCopiesOfTheirDefinitions) {
    declare({"P", "Q"});
    define("P", "a + 1");
    define("Q", "P*x");
    define("P", "7", 2, 0);
    uint64_t before = bytes_now();
    EXPECT_EQ(expand("Q*2"), "(((a+1)*x)*2)");
    EXPECT_EQ(expand("Q*2", 2), "((7*x)*2)"); // compartment 2 sees the REGION 2 definition
    EXPECT_EQ(expand("b"), "b");              // no definition: the reference stays
    EXPECT_EQ(bytes_now(), before);

    modifier context(pde(), 0, 0);
    tree *leaf = parse("P");
    leaf->where.line = 12;
    tree *t = treemods::copy_params(context, leaf);
    EXPECT_EQ(t->where.line, 12); // the copy stands where the reference stood
    EXPECT_EQ(treemods::copy_params(context, nullptr), nullptr);
    trees::destroy_tree(t);
}

TEST_F(Rewrite, StagedParametersFollowTheStage) {
    declare({"S1", "S2", "S3", "S4"});
    define("S2", "2");
    define("S4", "4");
    owned leaf(new tree(treeops::stageparam, int16_t(index_of("S2"))));
    problem.stage = 3;
    {
        modifier context(pde(), 0, 0);
        tree *t = treemods::copy_params(context, trees::copy_tree(leaf.t));
        EXPECT_EQ(show(t), "4");
        trees::destroy_tree(t);
    }
    problem.stage = 0;
    modifier context(pde(), 0, 0);
    tree *t = treemods::copy_params(context, trees::copy_tree(leaf.t));
    EXPECT_EQ(show(t), "2");
    trees::destroy_tree(t);
}

TEST_F(Rewrite, ArrayAndMatrixElementsWithConstantIndices) {
    declare({"A", "M"});
    const int32_t a = index_of("A"), m = index_of("M");
    table[a].array_elements.push(parse("x*2"));
    table[a].array_elements.push(parse("u + 1"));
    table[m].matrix_elements.create(2, 0);
    table[m].matrix_elements[2].push(parse("c"));
    table[m].matrix_elements[2].push(parse("y"));

    modifier context(pde(), 0, 0);
    auto element = [&](tree *index) {
        tree *node = compose(treeops::arrayix, index);
        node->index = a;
        return treemods::copy_params(context, node);
    };
    tree *second = element(num(2));
    EXPECT_EQ(show(second), "(u+1)");
    tree *open = element(parse("x"));
    EXPECT_TRUE(open->is(treeops::arrayix)); // a non-constant index stays a selection
    tree *outside = element(num(3));
    EXPECT_TRUE(outside->is(treeops::arrayix));
    tree *matrix = compose(treeops::matrixix, num(2), num(2));
    matrix->index = m;
    matrix = treemods::copy_params(context, matrix);
    EXPECT_EQ(show(matrix), "y");
    for (tree *t : {second, open, outside, matrix})
        trees::destroy_tree(t);
}

TEST_F(Rewrite, UserFunctionsTakeTheirArguments) {
    declare({"F", "G", "H"});
    define("F", "#F1 * #F2");
    define("G", "F(#G1, 3) + 1");
    define("H", "#H1 + #H2 + #H3 + #H4 + #H5");
    uint64_t before = bytes_now();
    EXPECT_EQ(expand("F(x, 2)"), "(x*2)");
    EXPECT_EQ(expand("G(u)"), "((u*3)+1)");
    EXPECT_EQ(expand("F(F(x, 2), y)"), "((x*2)*y)");
    EXPECT_EQ(expand_error("H(a, b, c, x, y)"), "A user function takes at most 4 arguments");
    EXPECT_EQ(bytes_now(), before);
}

TEST_F(Rewrite, AFunctionWhoseRecordsUseItsArgumentsStaysACall) {
    declare({"F"});
    // the body holds an integral record (3) that uses the function's argument
    tree *body = new tree(treeops::volint, int16_t(3));
    params::define_param(table, index_of("F"), 0, 0, body);
    problem.fits[3] = parse("#F1 * 2");
    problem.fit_args[3] = true;
    EXPECT_EQ(expand("F(x)"), "function(argchain(x,0))");
    problem.fit_args[3] = false;
    EXPECT_EQ(expand("F(x)"), "volint");
}

TEST_F(Rewrite, RecursionIsAScriptErrorNotAStackOverflow) {
    declare({"P", "Q", "F"});
    define("P", "Q + 1");
    define("Q", "P*2");
    define("F", "F(#F1) + 1");
    EXPECT_EQ(expand_error("a + P"), "Recursive Definition of P");
    EXPECT_EQ(expand_error("F(x)"), "Recursive Definition of F");
    // the expansion levels and guards are unwound after the error
    define("Q", "5");
    EXPECT_EQ(expand("P"), "(5+1)");
}

TEST_F(Rewrite, DeepButFiniteNesting) {
    std::vector<std::string> nameset;
    for (int k = 1; k <= 12; ++k)
        nameset.push_back("F" + std::string(1, char('A' + k - 1)));
    for (const std::string &n : nameset)
        declare({n.c_str()});
    // FA(z) = FB(z) + 1, ..., FL(z) = z: eleven calls nested in each other's bodies
    for (int k = 0; k < 11; ++k) {
        std::string body = nameset[k + 1] + "(#" + nameset[k] + "1) + 1";
        define(nameset[k].c_str(), body.c_str());
    }
    define(nameset[11].c_str(), ("#" + nameset[11] + "1").c_str());
    EXPECT_EQ(expand_error("FA(x)"), "User function calls nested more than 10 deep");
    EXPECT_EQ(expand("FC(x)").substr(0, 4), "((((");
}

TEST_F(Rewrite, InterceptThenSubstitute) {
    declare({"P"});
    define("P", "x*y + u");
    idrec xname(bstring("X")), uname(bstring("U"));
    xname.define(idkind::Coordinate, 1, 0, 0, nullptr);
    uname.define(idkind::Variable, 1, 0, 0, nullptr);
    idrec *list[3] = {nullptr, &xname, &uname};
    modifier context(pde(), 0, 0);
    tree *t = treemods::intercept_params(context, parse("P + x"), list, 2);
    EXPECT_EQ(context.icount, 0);
    EXPECT_EQ(show(t), "(((#2047.1*y)+#2047.2)+#2047.1)");
    EXPECT_EQ(t->child(2)->index, placeholder_base + 1);
    owned first(parse("a+1")), second(parse("v"));
    t = treemods::arg_substitute(context, t, first.t, second.t);
    // substituted, then simplified: a coordinate factor distributes over the sum
    EXPECT_EQ(show(t), "((((a*y)+y)+v)+(a+1))");
    trees::destroy_tree(t);

    tree *bad = placed(new tree(treeops::fargop, int16_t(placeholder_base + 3)));
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] { treemods::arg_substitute(context, bad, first.t, second.t); });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal argument index");
    trees::destroy_tree(bad);
    EXPECT_EQ(treemods::intercept_params(context, nullptr, list, 2), nullptr);
}

TEST_F(Rewrite, SearchesFollowDefinitionsAndRecords) {
    declare({"P", "Q"});
    define("P", "2*u_x");
    define("Q", "a");
    problem.fits[2] = parse("v + 1");
    modifier context(pde(), 0, 0);
    owned t(parse("Q + P"));
    tree *found = treemods::find_op(context, t.t, treeops::varble);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, table.param_tree(index_of("P"), 0)->child(2));
    EXPECT_EQ(treemods::find_opix(context, t.t, treeops::varble, 2), nullptr);
    EXPECT_NE(treemods::find_opix(context, t.t, treeops::varble, 1), nullptr);

    owned r(compose(treeops::addop, new tree(treeops::fitfun, int16_t(2)), parse("P")));
    EXPECT_EQ(show(treemods::find_op(context, r.t, treeops::varble)), "v");
    nvector list;
    treemods::find_fits(context, list, r.t);
    ASSERT_EQ(list.length(), 1);
    EXPECT_EQ(list[1], 2);
    list.release();
}

TEST_F(Rewrite, RecordsThatUseEachOtherEndTheSearch) {
    problem.fits[1] = new tree(treeops::fitfun, int16_t(2));
    problem.fits[2] = compose(treeops::mulop, new tree(treeops::fitfun, int16_t(1)), num(2));
    modifier context(pde(), 0, 0);
    owned t(new tree(treeops::fitfun, int16_t(1)));
    EXPECT_EQ(treemods::find_op(context, t.t, treeops::varble), nullptr);
    nvector list;
    treemods::find_fits(context, list, t.t);
    EXPECT_EQ(list.length(), 2);
    list.release();
}

TEST_F(Rewrite, ExpansionStateIsPerThread) {
    declare({"F"});
    define("F", "#F1 * #F1");
    std::string other;
    std::thread worker([&] {
        modifier context(pde(), 0, 0);
        tree *t = treemods::copy_params(context, parse("F(y)"));
        other = show(t);
        trees::destroy_tree(t);
    });
    worker.join();
    EXPECT_EQ(other, "(y*y)");
    EXPECT_EQ(expand("F(x)"), "(x*x)");
}

} // namespace
