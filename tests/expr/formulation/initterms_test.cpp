#include <string>

#include <gtest/gtest.h>

#include "expr/bcterms_fixture.h"

using namespace bctest;

namespace {

class InitTerms : public BcFixture {};

// Each variable's initial value resolved per included compartment: regional definitions
// apply where they are made, a variable without an initial value starts at zero, and a global
// variable is resolved like a field.
TEST_F(InitTerms, InitialValuesPerCompartment) {
    declare({"K", "UNUSED"});
    define("K", "2");
    define("K", "x*10", 2);
    define("UNUSED", "1");
    eqnvector::set_initial(f->initials, 1, exprtest::placed(parse("K + dx(x*x)")));
    const std::string text = analysis();

    ASSERT_EQ(f->initials.count, 2);
    ASSERT_NE(f->initials[2], nullptr);
    EXPECT_TRUE(f->initials[2]->is(treeops::realzero));
    ASSERT_EQ(f->initial_terms.count, 2);
    struct row {
        int32_t v, r;
        const char *tree;
    } rows[] = {
        {1, 1, "(2+(2*x))"}, {1, 2, "((x*10)+(2*x))"},
        {1, 3, "null"}, // excluded
        {2, 1, "0"},         {2, 2, "0"},
        {2, 3, "null"},
    };
    for (const row &r : rows) {
        ASSERT_EQ(f->initial_terms[r.v].count, 3);
        EXPECT_EQ(show(f->initial_terms[r.v][r.r]), r.tree) << r.v << "," << r.r;
    }
    // K counts as used, UNUSED does not
    const std::string tail = text.substr(text.find("==UNUSED=="));
    EXPECT_TRUE(has(tail, "UNUSED")) << tail;
    EXPECT_FALSE(has(tail, " K")) << tail;
}

// A basis function in an initial value stands for the node's own value: 1, its derivatives
// 0. A time derivative becomes the variable's rate.
TEST_F(InitTerms, BasisFunctionsAndRatesBecomeNodalQuantities) {
    eqnvector::set_initial(f->initials, 1, exprtest::placed(parse("3*beta + beta_x + dt(u)")));
    eqnvector::set_initial(f->initials, 2, exprtest::placed(parse("v*2")));
    analysis();
    EXPECT_EQ(show(f->initial_terms[1][1]), "(3+dt(u))");
    EXPECT_EQ(show(f->initial_terms[2][1]), "(v*2)");

    // A second analysis with fewer compartments rebuilds the lists at their new size.
    fake.domain.compartments = 1;
    analysis();
    EXPECT_EQ(f->initial_terms[1].count, 1);
    EXPECT_EQ(show(f->initial_terms[1][1]), "(3+dt(u))");
}

// Initial values that read other variables are evaluated again once those hold theirs: a
// variable's round comes after the rounds of what it reads. One that reads itself, or
// variables that read each other, take no later round for it.
TEST_F(InitTerms, AnInitialValueComesAfterThoseItReads) {
    struct row {
        const char *u, *v;
        int32_t u_round, v_round;
    } rows[] = {
        {"v*2", "1", 1, 0},   {"1", "dx(u) + x", 0, 1}, {"v", "u", 0, 0},
        {"u + 1", "u", 0, 1}, {"x", "y", 0, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.u) + " / " + r.v);
        eqnvector::set_initial(f->initials, 1, exprtest::placed(parse(r.u)));
        eqnvector::set_initial(f->initials, 2, exprtest::placed(parse(r.v)));
        analysis();
        EXPECT_EQ(f->facts.variable(1).initial_round, r.u_round);
        EXPECT_EQ(f->facts.variable(2).initial_round, r.v_round);
    }
}

} // namespace
