#pragma once
#include <memory>
#include <string>
#include <vector>

#include "baselib/containers/nvector.h"
#include "expr/formulation/domainhooks.h"
#include "expr/formulation/fittinghooks.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/formulation/problemhooks.h"
#include "exprtest.h"
#include "infix.h"

namespace bctest {

// A boundary piece of the fake domain: the BC record it carries for each variable and the
// compartments next to it.
struct piece {
    std::vector<int32_t> bc;           // [variable], 0: none
    std::vector<int32_t> compartments; // edges: the adjacent ones; faces: left and right
    std::vector<int32_t> edges;        // joints: the edges that meet it
    int32_t region_of_point = 0;       // joints without edges
};

// The problem record the hooks answer from: field variable u (1) and global variable v (2),
// three compartments of which the third is excluded, all variables in one equation set.
struct fake_run {
    formulas *f = nullptr;
    int32_t fields = 1, globals = 1, compartments = 3;
    std::vector<int32_t> kind{0, 0, 0, 1}; // per compartment; 0 included
    std::vector<bool> skip{false, false, false, false};
    int32_t level = 0;
    bool coded = false;
    std::vector<int32_t> set_of_var{0, 0, 0, 0, 0};
    std::vector<int32_t> nonlinear;
    std::vector<piece> edges, faces, joints; // numbered from 1: slot 0 unused
    int32_t closures = 0, mapped = 0;
    fake_run() : edges(1), faces(1), joints(1) {}
};

inline fake_run &run_of(pderec *p) {
    return *reinterpret_cast<fake_run *>(p);
}

inline int32_t bc_of(const std::vector<piece> &list, int32_t k, int32_t v) {
    if (k < 1 || k >= int32_t(list.size())) return 0;
    const std::vector<int32_t> &bc = list[size_t(k)].bc;
    return v >= 0 && v < int32_t(bc.size()) ? bc[size_t(v)] : 0;
}

class BcFixture : public ::testing::Test {
protected:
    fake_run fake;
    std::unique_ptr<formulas> f;
    std::vector<std::unique_ptr<idrec>> names;
    bstring names_of_variables[3];
    bstring *variable_names[3] = {nullptr, &names_of_variables[1], &names_of_variables[2]};

    pderec *pde() { return reinterpret_cast<pderec *>(&fake); }

    void SetUp() override {
        problem_hooks ph;
        ph.formulation = [](pderec *p) { return run_of(p).f; };
        ph.params = [](pderec *p) { return run_of(p).f ? &run_of(p).f->params : nullptr; };
        ph.global_variable = [](pderec *p, int32_t v) { return v > run_of(p).fields; };
        set_problem_hooks(ph);

        formulation_hooks h;
        h.field_count = [](pderec *p) { return run_of(p).fields; };
        h.global_count = [](pderec *p) { return run_of(p).globals; };
        h.compartment_count = [](pderec *p) { return run_of(p).compartments; };
        h.compartment = [](pderec *p, int32_t k, compartment_info &c) {
            const fake_run &r = run_of(p);
            if (k < 1 || k > r.compartments) return false;
            c.kind = r.kind[size_t(k)];
            c.skip = r.skip[size_t(k)];
            return true;
        };
        h.formulas_level = [](pderec *p) { return run_of(p).level; };
        h.coded = [](pderec *p) { return run_of(p).coded; };
        h.then_count = [](pderec *) { return 1; };
        h.in_set = [](pderec *p, int32_t s, int32_t v) {
            const fake_run &r = run_of(p);
            return v >= 1 && v < int32_t(r.set_of_var.size()) && r.set_of_var[size_t(v)] == s;
        };
        h.mark_nonlinear = [](pderec *p, int32_t v) { run_of(p).nonlinear.push_back(v); };
        set_formulation_hooks(h);

        domain_hooks d;
        d.edge_count = [](pderec *p) { return int32_t(run_of(p).edges.size()) - 1; };
        d.face_count = [](pderec *p) { return int32_t(run_of(p).faces.size()) - 1; };
        d.joint_count = [](pderec *p) { return int32_t(run_of(p).joints.size()) - 1; };
        d.edge_bcindex = [](pderec *p, int32_t k, int32_t v) {
            return bc_of(run_of(p).edges, k, v);
        };
        d.face_bcindex = [](pderec *p, int32_t k, int32_t v) {
            return bc_of(run_of(p).faces, k, v);
        };
        d.joint_bcindex = [](pderec *p, int32_t k, int32_t v) {
            return bc_of(run_of(p).joints, k, v);
        };
        d.edge_compartments = [](pderec *p, int32_t k, nvector &list) {
            for (int32_t c : run_of(p).edges[size_t(k)].compartments)
                list.append(uint16_t(c));
        };
        d.face_sides = [](pderec *p, int32_t k, int32_t &left, int32_t &right) {
            const std::vector<int32_t> &c = run_of(p).faces[size_t(k)].compartments;
            left = c.size() > 0 ? c[0] : 0;
            right = c.size() > 1 ? c[1] : 0;
        };
        d.joint_edges = [](pderec *p, int32_t k, nvector &list) {
            for (int32_t e : run_of(p).joints[size_t(k)].edges)
                list.append(uint16_t(e));
        };
        d.joint_point = [](pderec *, int32_t k) { return dpoint3{double(k), 0, 0}; };
        d.find_region = [](pderec *p, const dpoint3 &at) {
            return run_of(p).joints[size_t(at.x)].region_of_point;
        };
        set_domain_hooks(d);

        fitting_hooks fh;
        fh.fit_closure = [](pderec *p, nvector &) { ++run_of(p).closures; };
        fh.map_constraint_fits = [](constraintrec &record) { ++run_of(record.problem).mapped; };
        set_fitting_hooks(fh);

        f = std::make_unique<formulas>(pde());
        fake.f = f.get();
        names_of_variables[1].assign("u");
        names_of_variables[2].assign("v");
        f->facts.variable_names = variable_names;
        f->facts.size_variables(4);
    }

    void TearDown() override {
        f.reset();
        set_analysis_steps(default_analysis_steps());
        set_formulation_hooks(formulation_hooks{});
        set_problem_hooks(problem_hooks{});
        set_domain_hooks(domain_hooks{});
        set_fitting_hooks(fitting_hooks{});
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
        fake.edges.push_back(e);
    }

    // Runs the analysis with only these builders registered and the debug file captured;
    // the analysis's own builders are back when the test ends.
    std::string analysis() {
        analysis_steps s;
        s.build_bcs = [](formulas &g) { g.build_bcs(); };
        s.summarize_bcs = [](formulas &g) { g.summarize_bcs(); };
        s.build_scalars = [](formulas &g) { g.build_scalars(); };
        s.build_constraints = [](formulas &g) { g.build_constraints(); };
        s.build_init = [](formulas &g) { g.build_init(); };
        set_analysis_steps(s);
        return exprtest::debug_written([&] { f->analyze_eq(pde()); });
    }
};

inline bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

} // namespace bctest
