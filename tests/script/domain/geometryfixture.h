#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdvars.h"
#include "script/readerfixture.h"

// Scripts read for a real problem record, whose domain the geometry statements build. The
// end of a script passes its values up unless a test asks for its checks (real_ends).
namespace geometrytest {

class geometry : public scripttest::script_reader {
protected:
    std::unique_ptr<scripttest::script_problem> problem;

    void SetUp() override {
        script_reader::SetUp();
        problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
    }
    void TearDown() override {
        reader.reset();
        problem.reset();
        script_reader::TearDown();
    }

    // Parses the text with END after it for a fresh record, as each run of a page does.
    void parse(const std::string &text) {
        reader.reset();
        problem = std::make_unique<scripttest::script_problem>(folder.path() + "/");
        parse_here(text);
    }
    // The same for the record as it is.
    void parse_here(const std::string &text) {
        read_anew("g.pde", text + "\nEND\n", &problem->record);
    }
    rt_exception error_of(const std::string &text) {
        return raised([&] { parse(text); });
    }

    pderec &record() { return problem->record; }
    domainspec &dom() { return *problem->record.domain3; }
    domain_work &work() { return domain_work_of(*reader); }

    // The joint's place as "x,y".
    std::string at(int32_t joint) {
        const dpoint3 &p = dom().joints[joint].position;
        char text[64];
        std::snprintf(text, sizeof text, "%g,%g", p.x, p.y);
        return text;
    }
    // The signed edges of a loop, and each edge as "first-second".
    std::vector<int32_t> loop_edges(int32_t loop) {
        const lvector &list = dom().loops[loop].edge_list;
        return std::vector<int32_t>(list.begin(), list.end());
    }
    std::string ends(int32_t edge) {
        const edgerec &e = dom().edge_list[edge];
        return std::to_string(e.first) + "-" + std::to_string(e.second);
    }
    idrec *entry(const char *name) {
        bstring text(name);
        return static_cast<idrec *>(reader->scopes->find(text, text.hash()));
    }
    // The reader's own END, with its final checks, for the rest of the test.
    void real_ends() {
        for (int32_t code : {act_rdomain_end_key, act_rdomain_end_key1, act_rdomain_eof_end})
            set_pde_handler(code, (*saved)[code]);
    }
};

// A tree as "operator(children)", constants as numbers and named leaves by their names.
inline std::string shape(const tree *node) {
    if (!node) return "_";
    if (node->is(treeops::realzero)) return "0";
    if (node->is(treeops::realval)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", node->value);
        return text;
    }
    if (node->name && node->arity == 0) return node->name->text;
    std::string out = treeop_name(node->op);
    if (node->arity == 0) return out;
    out += "(";
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        out += (i > 1 ? "," : "") + shape(node->child(i));
    return out + ")";
}

// "message" at line:column, for comparing a script error in one step.
inline std::string report(const rt_exception &e) {
    std::string text = e.message ? e.message : "(none)";
    if (e.location)
        text += " @" + std::to_string(e.location->line) + ":" + std::to_string(e.location->column);
    return text;
}

} // namespace geometrytest
