#pragma once
// Problems for the Jacobian: the residual problems of residualfixture.h with their Jacobian
// trees made as the formulation makes them (the derivatives of the residual trees), and the
// central differences of the residual to hold the assembled matrix against.
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "expr/formulation/formbuild.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/modifier.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treesurgery.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate_detail.h"
#include "fem/assembly/residualfixture.h"

namespace jactest {

using namespace restest;

inline tree *sub(tree *a, tree *b) {
    return compose(treeops::subop, tree_ptr(a), tree_ptr(b)).release();
}

// The derivative of the tree by the nodal values of variable v, made as the formulation makes
// it: classified, differentiated, simplified and classified by value.
inline tree *derivative(pderec &pd, int32_t region, const tree *t, int32_t v) {
    modifier context(&pd, region, 0);
    context.formulation = pd.formulation;
    tree *copy = trees::copy_tree(t).release();
    treeclas::classify_rhs(context, copy);
    tree *j = treedif::differ(context, tree_ptr(copy), -v).release();
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, j, &changed);
    treeclas::classify_value(context, j, 0);
    return j;
}

// Every Jacobian tree of the problem's equations and conditions, by every variable block.
inline void derive_jacobians(residual_problem &f) {
    pderec &pd = f.pd;
    const int32_t V = pd.field_vars + pd.global_vars;
    formulas &form = f.form();
    for (int32_t e = 1; e <= form.equations.count; ++e) {
        equationrec &eq = form.equations[e];
        const int32_t regions = eq.galerkin.count;
        eq.volume_jacobians.resize(regions, regions);
        eq.time_jacobians.resize(eq.time_galerkin.count, eq.time_galerkin.count);
        for (int32_t r = 1; r <= regions; ++r) {
            treevector &row = eq.volume_jacobians[r];
            row.resize(V, V);
            for (int32_t v = 1; v <= V; ++v)
                row[v] = eq.galerkin[r] ? derivative(pd, r, eq.galerkin[r], v) : nullptr;
        }
        for (int32_t r = 1; r <= eq.time_galerkin.count; ++r) {
            treevector &row = eq.time_jacobians[r];
            row.resize(V, V);
            for (int32_t v = 1; v <= V; ++v)
                row[v] = eq.time_galerkin[r] ? derivative(pd, r, eq.time_galerkin[r], v) : nullptr;
        }
    }
    // On a moving mesh, the derivatives by the node positions, as the formulation makes them.
    const formdata &facts = form.facts;
    for (int32_t e = 1; facts.moving && e <= form.equations.count; ++e) {
        if (e < facts.variable_slots && facts.variables[e].mesh_coordinate) continue;
        equationrec &eq = form.equations[e];
        for (auto [residuals, rows] : {std::pair{&eq.galerkin, &eq.mesh_jacobians},
                                       std::pair{&eq.time_galerkin, &eq.mesh_time_jacobians}}) {
            rows->resize(residuals->count, residuals->count);
            for (int32_t r = 1; r <= residuals->count; ++r) {
                treevector &row = (*rows)[r];
                row.resize(V, V);
                modifier context(&pd, r, 0);
                context.formulation = pd.formulation;
                for (int32_t axis = 1; axis <= 2; ++axis)
                    if (const int32_t v = facts.motion[axis - 1]; v > 0 && (*residuals)[r])
                        row[v] =
                            formbuild::mesh_jacobian(context, (*residuals)[r], axis, pd.field_vars);
            }
        }
    }
    const int32_t regions = f.dom().regions.count > 0 ? f.dom().regions.count : 1;
    for (int32_t g = 1; g <= form.globals.count; ++g) {
        constraintrec &record = form.globals[g];
        record.region_jacobians.resize(regions, regions);
        for (int32_t r = 1; r <= regions; ++r) {
            treevector &row = record.region_jacobians[r];
            row.resize(V, V);
            for (int32_t v = 1; v <= V; ++v)
                row[v] = record.spatial_residual ? derivative(pd, r, record.spatial_residual, v)
                                                 : nullptr;
        }
        const int32_t G = pd.global_vars;
        record.time_jacobians.resize(G, G);
        for (int32_t k = 1; k <= G; ++k)
            record.time_jacobians[k] =
                record.time_residual ? derivative(pd, 0, record.time_residual, pd.field_vars + k)
                                     : nullptr;
    }
    bcvector &list = f.bcs();
    for (int32_t b = 1; b <= list.count; ++b) {
        bcrec &bc = list[b];
        const int32_t n = bc.residual.count;
        bc.jacobians.resize(n, n);
        for (int32_t l = 1; l <= n; ++l) {
            treevector &row = bc.jacobians[l];
            row.resize(V, V);
            const int32_t region = bc.regions.length() >= l ? bc.regions[l] : 1;
            for (int32_t v = 1; v <= V; ++v)
                row[v] = bc.residual[l] ? derivative(pd, region, bc.residual[l], v) : nullptr;
        }
    }
}

// An assembled matrix without its scaling, dense.
inline std::vector<std::vector<double>> unscaled(systemrec &s, const SparseMx &M) {
    const int32_t n = M.count;
    std::vector<std::vector<double>> a(size_t(n) + 1, std::vector<double>(size_t(n) + 1, 0.0));
    for (int32_t i = 1; i <= n; ++i) {
        const ldvector &row = M.row[i];
        for (int32_t k = 1; k <= row.length(); ++k) {
            const int32_t j = row.index(k);
            a[size_t(i)][size_t(j)] = row.value(k) / (s.lscale[i] * s.rscale[j]);
        }
    }
    return a;
}

// Which node and variable block each unknown belongs to.
struct owners {
    std::vector<int32_t> block, node;
    explicit owners(const systemrec &s) {
        block.assign(size_t(s.total_unknowns) + 1, 0);
        node.assign(size_t(s.total_unknowns) + 1, 0);
        for (int32_t v = 1; v <= s.equation_map.count(); ++v)
            for (int32_t k = 1; k <= s.equation_map[v].length(); ++k) {
                const int32_t i = s.equation_map[v][k];
                if (i < 1 || i > s.total_unknowns) continue;
                block[size_t(i)] = v;
                node[size_t(i)] = k;
            }
    }
};

struct fd_report {
    double worst = 0;            // largest |difference| relative to the largest matrix entry
    int32_t columns = 0;         // directions checked
    int32_t compared = 0;        // rows compared per direction
    double time_largest = 0;     // the largest entry of the time Jacobian that took part
    int32_t row = 0, column = 0; // where the worst difference lies
    double difference = 0, product = 0;
};

// Holds the assembled matrix against central differences of the residual: along each free
// unknown (a periodic image together with the nodes that follow it, under the map's factor),
// over the rows that hold a residual's derivative (not the fixed rows of explicit values nor
// the rows of nodes that follow an image, whose form is checked apart). Combined: where the
// space and time Jacobians share the derivatives of the two residuals between them (a moving
// mesh), their sum is held against the differences of the sum of the residuals.
inline fd_report central_differences(residual_problem &f, bool combined = false) {
    systemrec &s = f.sys();
    compmesh &m = f.mesh();
    const int32_t n = s.total_unknowns;
    const int32_t fields = f.pd.field_vars;
    const std::vector<std::vector<double>> A = unscaled(s, s.jacobian);
    const bool timed = f.pd.timedep != 0;
    const std::vector<std::vector<double>> Tm =
        timed ? unscaled(s, s.time_jacobian) : std::vector<std::vector<double>>();
    const owners own(s);

    std::set<int32_t> fixed_rows, follower_rows;
    for (int32_t v = 1; v <= fields && v <= s.tables.value_nodes.count(); ++v)
        for (int32_t j = 1; j <= s.tables.value_nodes[v].length(); ++j) {
            const bcrec &bc = f.bcs()[s.tables.value_bcs[v][j]];
            const int32_t i = f.unknown(v, s.tables.value_nodes[v][j]);
            if (i > 0 && !bc.coupled) fixed_rows.insert(i);
        }
    // follow[j] lists the unknowns whose values follow unknown j, with their factors: the
    // nodes of a periodic image, the lower twin of a pair across a jump boundary for a
    // variable that does not jump. A periodic follower's row is checked apart; a twin's row
    // holds the difference of the twins and is checked here.
    std::map<int32_t, std::vector<std::pair<int32_t, double>>> follow;
    std::set<int32_t> followers;
    for (int32_t p : s.tables.periodic_nodes) {
        const int32_t q = m.image_of(p);
        if (q <= 0 || q == p) continue;
        const double factor = operate_detail::periodic_factor(m, p);
        for (int32_t v = 1; v <= fields; ++v) {
            const int32_t i = f.unknown(v, p), k = f.unknown(v, q);
            if (i == 0 || k == 0) continue;
            follow[k].push_back({i, factor});
            followers.insert(i);
            follower_rows.insert(i);
        }
    }
    for (int32_t v = 1; v <= fields && v <= s.tables.jump_nodes.count(); ++v)
        for (int32_t n : s.tables.jump_nodes[v]) {
            const int32_t i = f.unknown(v, n), k = f.unknown(v, m.image_of(n));
            if (i == 0 || k == 0) continue;
            follow[k].push_back({i, 1.0});
            followers.insert(i);
        }

    // With mesh Jacobians the nodes follow the mesh-motion variables; the rows of the motion
    // equations themselves carry no derivative by the positions and are not compared.
    const formdata &facts = f.form().facts;
    const bool nodes_follow = f.pd.select.moving && f.pd.select.movejac;
    auto mesh_axis = [&](int32_t v) -> int32_t {
        if (!nodes_follow || v < 1 || v >= facts.variable_slots) return 0;
        return facts.variables[v].mesh_coordinate;
    };
    std::set<int32_t> motion_rows;
    for (int32_t i = 1; i <= n; ++i)
        if (mesh_axis(own.block[size_t(i)]) > 0) motion_rows.insert(i);

    fd_report report;
    double largest = 1e-300;
    for (int32_t i = 1; i <= n; ++i)
        for (int32_t j = 1; j <= n; ++j)
            largest = std::fmax(largest, std::fabs(A[size_t(i)][size_t(j)]));

    const double h = 1e-6;
    std::vector<double> up(size_t(n) + 1), down(size_t(n) + 1);
    std::vector<double> time_up(size_t(n) + 1), time_down(size_t(n) + 1);
    for (int32_t j = 1; j <= n; ++j) {
        if (fixed_rows.count(j) || followers.count(j)) continue;
        const int32_t v = own.block[size_t(j)], node = own.node[size_t(j)];
        if (v < 1 || v > f.values.count()) continue;
        // The direction: this unknown and the nodes that follow it; in a time-dependent
        // problem the rates move with the values (their weight, dotwate, is 1).
        struct step {
            int32_t block, node;
            double factor;
        };
        std::vector<step> moved{{v, node, 1.0}};
        std::vector<std::pair<int32_t, double>> columns{{j, 1.0}};
        for (auto [i, factor] : follow[j]) {
            moved.push_back({own.block[size_t(i)], own.node[size_t(i)], factor});
            columns.push_back({i, factor});
        }
        auto shift = [&](double by) {
            for (const step &k : moved) {
                f.values[k.block][k.node] += by * k.factor;
                if (timed) f.rates[k.block][k.node] += by * k.factor;
                // The nodes go where the mesh-motion variables put them.
                if (const int32_t axis = mesh_axis(k.block); axis == 1)
                    m.POS[k.node].x += by * k.factor;
                else if (axis == 2)
                    m.POS[k.node].y += by * k.factor;
            }
        };
        shift(h);
        operate::operate(&f.pd, 0, 0);
        for (int32_t i = 1; i <= n; ++i) {
            up[size_t(i)] = f.R()[i];
            if (timed) time_up[size_t(i)] = f.T()[i];
        }
        shift(-2 * h);
        operate::operate(&f.pd, 0, 0);
        for (int32_t i = 1; i <= n; ++i) {
            down[size_t(i)] = f.R()[i];
            if (timed) time_down[size_t(i)] = f.T()[i];
        }
        shift(h);
        ++report.columns;
        report.compared = 0;
        for (int32_t i = 1; i <= n; ++i) {
            if (fixed_rows.count(i) || follower_rows.count(i) || motion_rows.count(i)) continue;
            ++report.compared;
            double product = 0;
            for (auto [c, factor] : columns)
                product += A[size_t(i)][size_t(c)] * factor;
            double difference = (up[size_t(i)] - down[size_t(i)]) / (2 * h);
            if (combined) {
                for (auto [c, factor] : columns)
                    product += Tm[size_t(i)][size_t(c)] * factor;
                difference += (time_up[size_t(i)] - time_down[size_t(i)]) / (2 * h);
            }
            if (std::fabs(difference - product) / largest > report.worst) {
                report.worst = std::fabs(difference - product) / largest;
                report.row = i;
                report.column = j;
                report.difference = difference;
                report.product = product;
            }
            if (!timed) continue;
            for (auto [c, factor] : columns)
                report.time_largest =
                    std::fmax(report.time_largest, std::fabs(Tm[size_t(i)][size_t(c)] * factor));
            if (combined) continue;
            double time_product = 0;
            for (auto [c, factor] : columns)
                time_product += Tm[size_t(i)][size_t(c)] * factor;
            const double time_difference = (time_up[size_t(i)] - time_down[size_t(i)]) / (2 * h);
            report.worst =
                std::fmax(report.worst, std::fabs(time_difference - time_product) / largest);
        }
    }
    operate::operate(&f.pd, 0, 0);
    return report;
}

} // namespace jactest
