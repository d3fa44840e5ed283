#pragma once
#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/nvector.h"
#include "expr/fakeproblem.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "exprtest.h"
#include "infix.h"

namespace bctest {

using exprtest::piece;

class BcFixture : public ::testing::Test {
protected:
    // Field variable u (1) and global variable v (2), three compartments of which the third
    // is excluded, all variables in one equation set.
    exprtest::fake_problem fake;
    std::unique_ptr<formulas> f;
    std::vector<std::unique_ptr<idrec>> names;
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
        names_of_variables[1].assign("u");
        names_of_variables[2].assign("v");
        f->facts.variable_names = variable_names;
        f->facts.size_variables(4);
    }

    void TearDown() override {
        f.reset();
        set_infix_params({});
    }

    // Parameters in index order; upper-case names in parsed text refer to them.
    void declare(std::initializer_list<const char *> list) {
        for (const char *name : list) {
            names.push_back(std::make_unique<idrec>(bstring(name)));
            idrec *entry = names.back().get();
            const int32_t index = f->params.new_param(entry);
            entry->define(idkind::Parameter, index, 0, 0, nullptr);
        }
        std::vector<const char *> all;
        for (auto &n : names)
            all.push_back(n->name.text);
        set_infix_params(all);
    }
    int32_t index_of(const char *name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i]->name.compare_text(name) == 0) return int32_t(i) + 1;
        return 0;
    }
    void define(const char *name, const char *text, int32_t r = 0) {
        params::define_param(f->params, index_of(name), r, 0, exprtest::placed(parse(text)));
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
