/*
 * Parses a script made of declarations, a unit square and output statements, and turns the
 * resulting record into strings and vectors that a test can compare. plots_of joins the three
 * parts and parses them; plot, mesh, times and their kin then read the record that parse left.
 * form, texts, forms and numbers flatten trees and lists, so that a mismatch prints readably.
 * Records are numbered from 1.
 */
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "domain/records/layereddomain.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/trees/tree.h"
#include "problem/pderec.h"
#include "script/domain/geometryfixture.h"

// Output statements read for a real problem record: the records they make are the record's.
namespace plottest {

using geometrytest::report;

// Leaves as operator[index]:name, constants by value, other nodes with their children.
inline std::string form(const tree *node) {
    if (!node) return "_";
    // A realzero node prints as 0 without its value being read.
    if (node->is(treeops::realval) || node->is(treeops::realzero)) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", node->is(treeops::realzero) ? 0.0 : node->value);
        return text;
    }
    std::string out = treeop_name(node->op);
    if (node->arity == 0) {
        out += "[" + std::to_string(node->index) + "]";
        if (node->name && node->name->text) out += std::string(":") + node->name->text;
        return out;
    }
    out += "(";
    // Three children at most are written, so nodes that differ in a fourth print alike.
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        out += (i > 1 ? "," : "") + form(node->child(i));
    return out + ")";
}

// The list counts from 1, so data[0] is skipped; an entry without text becomes an empty string.
inline std::vector<std::string> texts(const bstringvector &list) {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= list.length; ++i)
        out.push_back(list.data[i].text ? list.data[i].text : "");
    return out;
}

inline std::vector<std::string> forms(const treevector &list) {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= list.count; ++i)
        out.push_back(form(list[i]));
    return out;
}

template <class Vector> std::vector<int32_t> numbers(const Vector &v) {
    return std::vector<int32_t>(v.begin(), v.end());
}

// A unit square, region 1, after the declarations of a script.
constexpr const char *square =
    "BOUNDARIES REGION 1 START(0,0) LINE TO (1,0) TO (1,1) TO (0,1) CLOSE\n";

class plots : public geometrytest::geometry {
protected:
    plotrec &plot(int32_t i) { return record().plot_records[i]; }
    int32_t plot_count() { return record().plot_records.count; }
    plotbase &mesh(int32_t i) { return record().plot_bases[i]; }
    plotbase &mesh_of(const plotrec &p) { return record().plot_bases[p.mesh_index]; }
    plottimerec &times(int32_t i) { return record().plot_times[i]; }
    std::vector<double> time_list(int32_t i) {
        const dvector &t = times(i).times;
        return std::vector<double>(t.begin(), t.end());
    }
    // The script "VARIABLES ... square PLOTS ..." for a fresh record.
    void plots_of(const std::string &declarations, const std::string &statements) {
        parse(declarations + "\n" + square + statements);
    }
    std::string plot_error(const std::string &declarations, const std::string &statements) {
        return report(raised([&] { plots_of(declarations, statements); }));
    }
};

} // namespace plottest
