#pragma once
#include <memory>
#include <vector>

#include "expr/trees/idrec.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/fakeproblem.h"
#include "exprtest.h"
#include "infix.h"

namespace exprtest {

// A parameter table with named parameters and a stand-in problem that answers from it.
class problem_fixture : public ::testing::Test {
protected:
    fake_problem problem;
    paramtable table;
    std::vector<std::unique_ptr<idrec>> names;

    void SetUp() override { problem.params = &table; }
    void TearDown() override {
        set_infix_params({});
        for (tree *&t : problem.fits)
            trees::destroy_tree(t);
        table.destruct();
    }

    problem_view *pde() { return &problem; }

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
