#include <thread>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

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
        return show(treemods::copy_params(context, tree_ptr(placed(parse(text)))).get());
    }
    // The message of the script error, which frees the tree the rewrite took and every copy
    // of a definition made for it.
    std::string expand_error(const char *text) {
        modifier context(pde(), 0, 0);
        const uint64_t before = bytes_now();
        tree_ptr t(placed(parse(text)));
        testing::internal::CaptureStdout();
        rt_exception e = caught([&] { t = treemods::copy_params(context, std::move(t)); });
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(t, nullptr) << text;
        EXPECT_EQ(bytes_now(), before) << text;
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
    tree_ptr t = treemods::copy_params(context, tree_ptr(leaf));
    EXPECT_EQ(t->where.line, 12); // the copy stands where the reference stood
    EXPECT_EQ(treemods::copy_params(context, nullptr), nullptr);
}

TEST_F(Rewrite, StagedParametersFollowTheStage) {
    declare({"S1", "S2", "S3", "S4"});
    define("S2", "2");
    define("S4", "4");
    tree_ptr leaf(new tree(treeops::stageparam, int16_t(index_of("S2"))));
    problem.stage = 3;
    {
        modifier context(pde(), 0, 0);
        tree_ptr t = treemods::copy_params(context, trees::copy_tree(leaf.get()));
        EXPECT_EQ(show(t.get()), "4");
    }
    problem.stage = 0;
    modifier context(pde(), 0, 0);
    tree_ptr t = treemods::copy_params(context, trees::copy_tree(leaf.get()));
    EXPECT_EQ(show(t.get()), "2");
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
        tree_ptr node(compose(treeops::arrayix, tree_ptr(index)));
        node->index = a;
        return treemods::copy_params(context, std::move(node));
    };
    EXPECT_EQ(show(element(num(2)).get()), "(u+1)");
    // a non-constant index, or one past the end, stays a selection
    EXPECT_TRUE(element(parse("x"))->is(treeops::arrayix));
    EXPECT_TRUE(element(num(3))->is(treeops::arrayix));
    tree_ptr matrix(compose(treeops::matrixix, tree_ptr(num(2)), tree_ptr(num(2))));
    matrix->index = m;
    matrix = treemods::copy_params(context, std::move(matrix));
    EXPECT_EQ(show(matrix.get()), "y");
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
    EXPECT_EQ(expand_error("sin(Q) + P*x"), "Recursive Definition of Q");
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
    tree_ptr t = treemods::intercept_params(context, tree_ptr(parse("P + x")), list, 2);
    EXPECT_EQ(context.icount, 0);
    EXPECT_EQ(show(t.get()), "(((#2047.1*y)+#2047.2)+#2047.1)");
    EXPECT_EQ(t->child(2)->index, placeholder_base + 1);
    tree_ptr first(parse("a+1")), second(parse("v"));
    t = treemods::arg_substitute(context, std::move(t), first.get(), second.get());
    // substituted, then simplified: a coordinate factor distributes over the sum
    EXPECT_EQ(show(t.get()), "((((a*y)+y)+v)+(a+1))");

    // a placeholder of a slot beyond the two arguments: the tree is freed with the error
    const uint64_t before = bytes_now();
    tree *bad =
        compose(treeops::addop, tree_ptr(new tree(treeops::fargop, int16_t(placeholder_base + 1))),
                tree_ptr(new tree(treeops::fargop, int16_t(placeholder_base + 3))))
            .release();
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] {
        treemods::arg_substitute(context, tree_ptr(placed(bad)), first.get(), second.get());
    });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "Illegal argument index");
    EXPECT_EQ(bytes_now(), before);
    EXPECT_EQ(treemods::intercept_params(context, nullptr, list, 2), nullptr);
}

TEST_F(Rewrite, SearchesFollowDefinitionsAndRecords) {
    declare({"P", "Q"});
    define("P", "2*u_x");
    define("Q", "a");
    problem.fits[2] = parse("v + 1");
    modifier context(pde(), 0, 0);
    tree_ptr t(parse("Q + P"));
    tree *found = treemods::find_op(context, t.get(), treeops::varble);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, table.param_tree(index_of("P"), 0)->child(2));
    EXPECT_EQ(treemods::find_opix(context, t.get(), treeops::varble, 2), nullptr);
    EXPECT_NE(treemods::find_opix(context, t.get(), treeops::varble, 1), nullptr);

    tree_ptr r(compose(treeops::addop, tree_ptr(new tree(treeops::fitfun, int16_t(2))),
                       tree_ptr(parse("P"))));
    EXPECT_EQ(show(treemods::find_op(context, r.get(), treeops::varble)), "v");
    nvector list;
    treemods::find_fits(context, list, r.get());
    ASSERT_EQ(list.length(), 1);
    EXPECT_EQ(list[1], 2);
    list.release();
}

TEST_F(Rewrite, RecordsThatUseEachOtherEndTheSearch) {
    problem.fits[1] = new tree(treeops::fitfun, int16_t(2));
    problem.fits[2] =
        compose(treeops::mulop, tree_ptr(new tree(treeops::fitfun, int16_t(1))), tree_ptr(num(2)))
            .release();
    modifier context(pde(), 0, 0);
    tree_ptr t(new tree(treeops::fitfun, int16_t(1)));
    EXPECT_EQ(treemods::find_op(context, t.get(), treeops::varble), nullptr);
    nvector list;
    treemods::find_fits(context, list, t.get());
    EXPECT_EQ(list.length(), 2);
    list.release();
}

TEST_F(Rewrite, ExpansionStateIsPerThread) {
    declare({"F"});
    define("F", "#F1 * #F1");
    std::string other;
    std::thread worker([&] {
        modifier context(pde(), 0, 0);
        other = show(treemods::copy_params(context, tree_ptr(parse("F(y)"))).get());
    });
    worker.join();
    EXPECT_EQ(other, "(y*y)");
    EXPECT_EQ(expand("F(x)"), "(x*x)");
}

// A run stopped while a build holds a modifier (a pause that may not go on, in a silent run)
// leaves the stop pending; the modifier is then destroyed by the build's own exit or by the
// unwinding of its error. Its destruction must leave the stop for the next traced call: an
// exception out of a destructor ended the program ("terminate called after throwing").
TEST_F(Rewrite, DestroyingAModifierLeavesAPendingStopWaiting) {
    TBtable *table = current_context()->trace;
    ASSERT_NE(table, nullptr);
    {
        modifier context(pde(), 0, 0);
        expand("a + 1");
        table->pending = 1;
    }
    EXPECT_EQ(table->pending, 1);
    EXPECT_EQ(table->holding, 0);
    rt_exception e = caught([] { traced trace("test::after"); });
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(table->pending, 0);
}

} // namespace
