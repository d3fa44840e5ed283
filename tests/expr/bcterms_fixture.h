#pragma once
#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/nvector.h"
#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "exprtest.h"
#include "paramnames.h"
#include "infix.h"

namespace bctest {

using exprtest::piece;

class BcFixture : public ::testing::Test, protected exprtest::param_names {
protected:
    // Field variable u (1) and global variable v (2), three compartments of which the third
    // is excluded, all variables in one equation set.
    exprtest::fake_problem fake;
    std::unique_ptr<formulas> f;
    bstring names_of_variables[3];
    bstring *variable_names[3] = {nullptr, &names_of_variables[1], &names_of_variables[2]};

    problem_view *pde() { return &fake; }

    void SetUp() override {
        fake.fields = 1;
        fake.globals = 1;
        fake.global_flags = {false, false, true, true, true};
        fake.domain.compartments = 3;
        fake.domain.kind = {0, 0, 0, 1};
        fake.thens = 1;
        fake.set_of_var = {0, 0, 0, 0, 0};
        f = std::make_unique<formulas>(pde());
        fake.formulation = f.get();
        use_params(f->params);
        names_of_variables[1].assign("u");
        names_of_variables[2].assign("v");
        f->facts.variable_names = variable_names;
        f->facts.size_variables(4);
    }

    void TearDown() override {
        f.reset();
        set_infix_params({});
    }

    // A new condition of the kind on u; returns its record number.
    int32_t condition(int32_t kind, const char *formula, int32_t variable = 1) {
        const int32_t b = bcs::new_bc(f->bcs);
        bcs::set_bc(f->bcs, b, exprtest::placed(parse(formula)), kind, variable, 0);
        return b;
    }
    // A boundary edge that carries condition b for the variable, next to the compartments.
    void edge(int32_t b, std::vector<int32_t> compartments, int32_t variable = 1) {
        piece e;
        e.bc.assign(size_t(variable) + 1, 0);
        e.bc[size_t(variable)] = b;
        e.compartments = std::move(compartments);
        fake.domain.edges.push_back(e);
    }

    // Runs the analysis with only these builders and the debug file captured.
    std::string analysis() {
        exprtest::chosen_steps steps;
        steps.bcs = steps.scalars = steps.constraints = steps.init = true;
        return exprtest::debug_written([&] { f->analyze_eq(pde(), steps); });
    }
};

inline bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace bctest
