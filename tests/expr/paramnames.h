#pragma once
#include <initializer_list>
#include <memory>
#include <vector>

#include "expr/records/paramtable.h"
#include "expr/trees/idrec.h"
#include "exprtest.h"
#include "infix.h"

namespace exprtest {

// Named definitions of a fixture's parameter table, in index order; upper-case names in
// parsed text refer to them. The names outlive the table when the fixture derives from this
// (bases go after members).
class param_names {
public:
    ~param_names() { set_infix_params({}); }

protected:
    std::vector<std::unique_ptr<idrec>> names;

    // The table the names are declared in; lent.
    void use_params(paramtable &params) { table_ = &params; }

    void declare(std::initializer_list<const char *> list, int32_t kind = idkind::Parameter) {
        for (const char *name : list) {
            names.push_back(std::make_unique<idrec>(bstring(name)));
            idrec *entry = names.back().get();
            const int32_t index = table_->new_param(entry);
            entry->define(kind, index, 0, 0, nullptr);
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
    // Stores a definition at region r of layer l; true when it replaced one.
    bool define(const char *name, const char *text, int32_t r = 0, int32_t l = 0) {
        return define(index_of(name), text, r, l);
    }
    bool define(int32_t index, const char *text, int32_t r = 0, int32_t l = 0) {
        return params::define_param(*table_, index, r, l, placed(parse(text)));
    }

private:
    paramtable *table_ = nullptr;
};

} // namespace exprtest
