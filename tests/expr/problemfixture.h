#pragma once
#include <memory>
#include <vector>

#include "expr/trees/idrec.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/fakeproblem.h"
#include "exprtest.h"
#include "paramnames.h"
#include "infix.h"

namespace exprtest {

// A parameter table with named parameters and a stand-in problem that answers from it.
class problem_fixture : public ::testing::Test, protected param_names {
protected:
    fake_problem problem;
    paramtable table;

    void SetUp() override {
        problem.params = &table;
        use_params(table);
    }
    void TearDown() override {
        set_infix_params({});
        for (tree *&t : problem.fits)
            trees::destroy_tree(t);
        table.destruct();
    }

    problem_view *pde() { return &problem; }

    // The parameters a, b, c, p, q of the infix notation (indices 1-5), left undefined so
    // that they stay as they are: declared before any other name.
    void declare_letters() { declare({"a", "b", "c", "p", "q"}); }
};

} // namespace exprtest
