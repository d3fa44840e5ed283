#pragma once
#include <memory>
#include <vector>

#include "expr/trees/idrec.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/formulation/problemhooks.h"
#include "exprtest.h"
#include "infix.h"

namespace exprtest {

// What the tests make the problem record answer; the hooks read it through the pointer that
// stands for the run's record.
struct fake_problem {
    int32_t dimension = 2;
    int32_t stage = 0;
    bool voljac = false;
    paramtable *params = nullptr;
    tree *fits[8] = {};
    bool fit_args[8] = {};
    metricrec *metric = nullptr;
};

inline fake_problem &fake(pderec *p) {
    return *reinterpret_cast<fake_problem *>(p);
}

// A parameter table with named parameters and a problem whose hooks answer from it.
class problem_fixture : public ::testing::Test {
protected:
    fake_problem problem;
    paramtable table;
    std::vector<std::unique_ptr<idrec>> names;

    void SetUp() override {
        problem.params = &table;
        problem_hooks hooks;
        hooks.params = [](pderec *p) { return fake(p).params; };
        hooks.dimension = [](pderec *p) { return fake(p).dimension; };
        hooks.stage = [](pderec *p) { return fake(p).stage; };
        hooks.voljac_varies = [](pderec *p) { return fake(p).voljac; };
        hooks.find_fit_tree = [](pderec *p, int32_t record, int32_t, int32_t) {
            return record >= 1 && record < 8 ? fake(p).fits[record] : nullptr;
        };
        hooks.fit_uses_args = [](pderec *p, int32_t record) {
            return record >= 1 && record < 8 && fake(p).fit_args[record];
        };
        hooks.metric = [](pderec *p) { return fake(p).metric; };
        set_problem_hooks(hooks);
    }
    void TearDown() override {
        set_problem_hooks(problem_hooks{});
        set_infix_params({});
        for (tree *&t : problem.fits)
            trees::destroy_tree(t);
        table.destruct();
    }

    pderec *pde() { return reinterpret_cast<pderec *>(&problem); }

    // Parameters in index order; upper-case names in parsed text refer to them.
    void declare(std::initializer_list<const char *> list, int32_t kind = idkind::Parameter) {
        for (const char *name : list) {
            names.push_back(std::make_unique<idrec>(bstring(name)));
            idrec *entry = names.back().get();
            int32_t index = table.new_param(entry);
            entry->define(kind, index, 0, 0, nullptr);
        }
        std::vector<const char *> all;
        for (auto &n : names)
            all.push_back(n->name.text);
        set_infix_params(all);
    }
    // The parameters a, b, c, p, q of the infix notation (indices 1-5), left undefined so
    // that they stay as they are: declared before any other name.
    void declare_letters() { declare({"a", "b", "c", "p", "q"}); }
    int32_t index_of(const char *name) const {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i]->name.compare_text(name) == 0) return int32_t(i) + 1;
        return 0;
    }
    // Stores a definition at region r of layer l; true when it replaced one.
    bool define(const char *name, const char *text, int32_t r = 0, int32_t l = 0) {
        return params::define_param(table, index_of(name), r, l, placed(parse(text)));
    }
};

} // namespace exprtest
