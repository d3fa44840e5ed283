// The field equations of a problem in the form the assembly integrates: per equation and
// compartment the source, the volume (Galerkin) residual, the surface residual from
// integration by parts, the time residual, and their derivatives by every variable.

#include <cstdio>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/formulation/domainview.h"
#include "expr/trees/problemview.h"
#include "expr/formulation/formbuild.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/rewriting/segregate.h"
#include "expr/rewriting/timenorm.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecompare.h"
#include "expr/rewriting/treedif.h"
#include "expr/trees/treeprint.h"
#include "expr/rewriting/treerewrite.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/rewriting/vecops.h"
#include "expr/rewriting/weakform.h"

namespace {

using formbuild::held;
using formbuild::is_zero;
using formbuild::simplified;
using formbuild::size_list;
using formbuild::size_rows;
using formbuild::store;

tree *zero_tree() {
    return new tree(0.0);
}

void size_counts(lvector &list, int32_t n) {
    list.resize(n, n);
}

void size_count_rows(lvector2 &rows, int32_t n) {
    rows.Resize(n, n);
}

// A script error at the equation as the script states it; a record the script never gave an
// equation has no place to point at.
[[noreturn]] void equation_error(const equationrec &eq, const char *text) {
    if (eq.equation) Thrower::reader_error(eq.equation, text);
    Thrower::parse_error_unplaced(text);
}

int32_t raw_formulas_level(const problem_view *problem) {
    return problem ? problem->formulas_level() : 0;
}

} // namespace

void formulas::share_subtrees(tree *node) {
    if (!facts.cse || !node) return;
    trees::cse_share(node, node);
    trees::cse_define(node, facts.cse_table);
}

// ---- the driver ---------------------------------------------------------------------------

void formulas::build_equations() {
    const int32_t level = listing_level();
    const int32_t E = field_count();
    const int32_t V = variable_count();
    const int32_t M = compartment_count();
    if (level > 0) banner("EQUATIONS");
    FILE *debug = current_context()->debug;

    // Jacobian terms the time part passes on to the spatial part; freed however the build ends.
    struct passon_list : treevector {
        ~passon_list() { release(true); }
    } passon;
    passon.create(V, V);
    facts.size_variables(V);
    Progress *progress = problem ? problem->progress() : nullptr;
    if (progress) progress->start("Analyze Equations", E * M, true);

    modifier context(problem, 0, 0);
    context.formulation = this;
    context.params = &params;
    const int32_t dimension = context.dimension();

    nvector motion;
    for (int32_t k = 0; k < 3; ++k)
        motion.append(uint16_t(facts.motion[k]));

    for (int32_t e = 1; e <= E && e <= equations.count; ++e) {
        equationrec &eq = equations[e];
        variable_facts &var = facts.variable(e);
        var.point_equation = facts.pointeqs;
        var.point_error = facts.pointerrs;
        if (level > 0 && debug) {
            const char *name = problem ? problem->variable_name(e) : nullptr;
            fprintf(debug,
                    "\n===============================\n     EQUATION %d  %s\n"
                    "===============================\n",
                    e, name ? name : "");
        }
        const bool lagrange_mode = facts.moving && !facts.lagrangian && var.mesh_coordinate == 0;

        for (treevector *list : {&eq.lhs, &eq.source, &eq.galerkin, &eq.surface})
            size_list(*list, M);
        size_rows(eq.volume_jacobians, M);
        size_rows(eq.surface_jacobians, M);
        for (lvector *list : {&eq.source_base, &eq.galerkin_base, &eq.surface_base})
            size_counts(*list, M);
        size_count_rows(eq.volume_jacobian_base, M);
        size_count_rows(eq.surface_jacobian_base, M);
        if (facts.moving) {
            size_list(eq.lagrange, M);
            size_rows(eq.lagrange_jacobians, M);
            size_rows(eq.lagrange_time_jacobians, M);
        }

        eq.param_deps.resize(0, eq.param_deps.capacity());
        params::trace_params(params, eq.equation, eq.param_deps);
        params::trace_params(params, eq.equation, params.used);

        for (int32_t r = 1; r <= M; ++r) {
            if (progress) progress->increment(1);
            compartment_info info;
            if (!included(r, &info) || info.skip) continue;
            context.compartment = r;

            // The equation as it holds in this compartment.
            held m(trees::copy_tree(eq.equation));
            if (!m.t) m.t = zero_tree();
            treeclas::classify_value(context, m.t, Scalar);
            if (facts.volume_factor)
                m.t = simplified(context, compose(treeops::mulop, m.release(),
                                                  trees::copy_tree(facts.volume_factor)));
            m.t = treemods::copy_params(context, m.release());
            treemods::motion_convert(context, m.t, motion, facts.variable_names);
            m.t = simplified(context, m.release());
            m.t = treemods::complex_branch(context, m.release());
            treeclas::classify_value(context, m.t, Scalar);
            treemods::find_fits(context, facts.equation_fits, m.t);
            const uint8_t rhs = treeclas::classify_rhs(context, m.t);
            m.t = simplified(context, treemods::segregate_rhs(context, m.release()));
            if (!m.t) m.t = zero_tree();

            // Terms with unknowns, and the source of the rest.
            held spatial, source;
            if (m.t->is(treeops::kkkrhs)) {
                spatial.t = m.t->child(1);
                tree *rest = m.t->child(2);
                m.t->child(1) = m.t->child(2) = nullptr;
                source.t = rest ? compose(treeops::negateop, rest) : zero_tree();
                if (!spatial.t) spatial.t = zero_tree();
                trees::destroy_tree(m.t);
            } else if (rhs == Varex) {
                spatial.t = m.release();
                source.t = zero_tree();
            } else {
                if (facts.stated_explicitly(e, r)) {
                    char title[200] = "";
                    if (problem) problem->domain_facts().region_title(r, title, sizeof title);
                    char text[300];
                    snprintf(text, sizeof text, "Equation is Empty in %s", title);
                    equation_error(eq, text);
                }
                spatial.t = zero_tree();
                source.t = zero_tree();
            }

            treemods::expand_vecops_in_place(context, source.t);
            treeclas::classify_rhs(context, source.t);
            treedif::differ_tree_in_place(context, source.t);
            if (problem && problem->eigen_problem()) trees::lambda_constants(source.t);
            source.t = simplified(context, source.release());
            treeclas::classify_value(context, source.t, Scalar);
            eq.source_base[r] = trees::node_count(source.t);
            share_subtrees(source.t);
            store(eq.source, r, trees::unary_node(source.release(), treeops::integral));
            if (level > 0) dbeqn(e, r, 0, eq.source[r], "SOURCE");

            // Time terms apart from the spatial ones.
            spatial.t = simplified(context, spatial.release());
            treemods::expand_vecops_in_place(context, spatial.t);
            treemods::motion_convert(context, spatial.t, motion, facts.variable_names);
            spatial.t = simplified(context, spatial.release());
            treeclas::classify_rhs(context, spatial.t);
            spatial.t = simplified(context, spatial.release());
            spatial.t = treemods::dimensionalize(context, spatial.release(), dimension);
            const uint8_t time = treeclas::classify_time(context, spatial.t, false);
            spatial.t = simplified(context, treemods::segregate_time(context, spatial.release()));
            if (!spatial.t) spatial.t = zero_tree();

            if (spatial.t->is(treeops::kkktime)) {
                held time_part(spatial.t->child(1));
                tree *space = spatial.t->child(2);
                spatial.t->child(1) = spatial.t->child(2) = nullptr;
                trees::destroy_tree(spatial.t);
                spatial.t = space ? space : zero_tree();
                if (!time_part.t) time_part.t = zero_tree();
                if (lagrange_mode) lagrangianize(eq, time_part.t, e, r);
                build_timedep(eq, time_part.release(), e, r, passon);
            } else if (time == Timex) {
                if (lagrange_mode) lagrangianize(eq, spatial.t, e, r);
                build_timedep(eq, spatial.release(), e, r, passon);
                spatial.t = zero_tree();
            } else if (facts.time_dependent) {
                tree *none = zero_tree();
                treeclas::classify_rhs(context, none);
                build_timedep(eq, none, e, r, passon);
            }

            treeclas::classify_time(context, spatial.t, false);
            store(eq.lhs, r, trees::copy_tree(spatial.t));
            field_equation(eq, spatial.release(), e, r, passon);
        }
    }
    passon.release(true);

    int32_t points = 0;
    for (int32_t e = 1; e <= E && e < facts.variable_slots; ++e)
        if (facts.variables[e].point_equation) ++points;
    facts.point_equation_count = points;
}

// ---- spatial residuals ----------------------------------------------------------------------

void formulas::field_equation(equationrec &eq, tree *spatial, int32_t e, int32_t r,
                              treevector &passon) {
    held p(spatial ? spatial : zero_tree());
    const int32_t level = listing_level();
    const int32_t V = variable_count();
    modifier context(problem, r, 0);
    context.formulation = this;
    context.params = &params;

    bool moving = false;
    if (facts.moving && r <= eq.lagrange.count && eq.lagrange[r]) {
        set_nonlin(e, eq.lagrange[r], "field_equation");
        moving = true;
    }

    // Derivative orders.
    p.t = treemods::pullup(context, p.release());
    treeclas::classify_rhs(context, p.t);
    treeclas::classify_order(context, p.t);
    p.t = treemods::segregate_order(context, p.release());
    const uint8_t order = p.t->order_class;
    p.t = simplified(context, p.release());
    if (!p.t) p.t = zero_tree();

    held parts[3]; // zero, first and second order
    if (p.t->is(treeops::kkkord)) {
        parts[2].t = p.t->child(1);
        parts[1].t = p.t->child(2);
        parts[0].t = p.t->child(3);
        p.t->child(1) = p.t->child(2) = p.t->child(3) = nullptr;
        trees::destroy_tree(p.t);
    } else if (order == Order0 || order == Order1 || order == Order2) {
        parts[order - Order0].t = p.release();
    } else if (order == Order3) {
        equation_error(eq, "Tervane cannot model third order equations");
    } else {
        equation_error(eq, "Equation analysis failed");
    }
    // The split files third-order terms with the second-order ones; integration by parts
    // would leave second derivatives in the flux, which the elements cannot represent.
    if (parts[2].t && (treeclas::classify_rhs(context, parts[2].t),
                       treeclas::classify_order(context, parts[2].t) == Order3))
        equation_error(eq, "Tervane cannot model third order equations");

    // Weak form: the body integral and the flux of each order.
    held body(new tree(treeops::integral, int16_t(0)));
    held flux[3];
    for (held &f : flux)
        f.t = new tree(treeops::kkkxyz, int16_t(0));
    held kept[3];
    for (int k = 0; k < 3; ++k) {
        if (is_zero(parts[k].t)) continue;
        kept[k].t = trees::copy_tree(parts[k].t);
        treemods::galerkinize(context, parts[k].release(), body.t, flux[k].t,
                              facts.firstparts != 0);
        if (k == 1) facts.symmetric = 0;
        if (k >= 1 && e < facts.variable_slots) {
            facts.variables[e].point_equation = 0;
            facts.variables[e].point_error = 0;
        }
    }
    for (int i = 1; i <= 3; ++i)
        if (flux[0].t->child(i)) Thrower::internal_error("ZERO-ORDER BODY TERMS!");

    body.t = simplified(context, body.release());
    for (int k = 1; k <= 2; ++k)
        flux[k].t = simplified(context, flux[k].release());
    held galerkin(
        compose(treeops::subop, body.release(),
                treemods::combine_xyz(context, flux[1].t, flux[2].t, opcode(treeops::integral))));
    galerkin.t = simplified(context, galerkin.release());
    treeclas::classify_rhs(context, galerkin.t);
    treedif::differ_tree_in_place(context, galerkin.t);
    galerkin.t = simplified(context, galerkin.release());
    held surface(treemods::combine_xyz(context, flux[1].t, flux[2].t, opcode(treeops::bintegral)));
    surface.t = simplified(context, surface.release());
    treeclas::classify_rhs(context, surface.t);
    treedif::differ_tree_in_place(context, surface.t);
    surface.t = simplified(context, surface.release());
    timenorm::keep_time(context, galerkin.t);
    timenorm::keep_time(context, surface.t);
    if (!galerkin.t) galerkin.t = zero_tree();
    if (!surface.t) surface.t = zero_tree();
    if (level > 0) {
        dbeqn(e, r, 0, galerkin.t, "GALERKIN INTEGRAL");
        dbeqn(e, r, 0, surface.t, "SURFACE GALERKIN");
    }
    for (held &f : flux)
        trees::destroy_tree(f.t);

    // Jacobians by every variable of the equation's set.
    size_list(eq.volume_jacobians[r], V);
    size_list(eq.surface_jacobians[r], V);
    size_counts(eq.volume_jacobian_base[r], V);
    size_counts(eq.surface_jacobian_base[r], V);
    treeclas::classify_rhs(context, galerkin.t);
    treeclas::classify_rhs(context, surface.t);
    for (int32_t v = 1; v <= V; ++v) {
        if (!common_eqset(e, v)) {
            store(eq.volume_jacobians[r], v, nullptr);
            store(eq.surface_jacobians[r], v, nullptr);
            eq.volume_jacobian_base[r][v] = 0;
            eq.surface_jacobian_base[r][v] = 0;
            continue;
        }
        held j(treedif::differ(context, trees::copy_tree(galerkin.t), -v));
        if (level > 1) dbeqn(e, r, v, j.t, "RAW VOLUME JACOBIAN");
        if (v <= passon.count && passon[v]) {
            j.t = compose(treeops::addop, j.release(), passon[v]);
            passon[v] = nullptr;
        }
        j.t = simplified(context, j.release());
        if (level > 0) dbeqn(e, r, v, j.t, "VOLUME JACOBIAN");
        if (moving && r <= eq.lagrange_jacobians.count && v <= eq.lagrange_jacobians[r].count &&
            eq.lagrange_jacobians[r][v])
            j.t = simplified(context, compose(treeops::subop, j.release(),
                                              trees::copy_tree(eq.lagrange_jacobians[r][v])));
        if (treeclas::classify_rhs(context, j.t) == Varex) set_nonlin(e, j.t, "VOLUME JACOBIAN");
        treeclas::classify_value(context, j.t, Scalar);
        eq.volume_jacobian_base[r][v] = trees::node_count(j.t);
        share_subtrees(j.t);
        store(eq.volume_jacobians[r], v, j.release());
        if (level > 1) dbeqn(e, r, v, eq.volume_jacobians[r][v], "CSE VOLUME JACOBIAN");

        held k(simplified(context, treedif::differ(context, trees::copy_tree(surface.t), -v)));
        if (treeclas::classify_rhs(context, k.t) == Varex) set_nonlin(e, k.t, "SURFACE JACOBIAN");
        treeclas::classify_value(context, k.t, Scalar);
        eq.surface_jacobian_base[r][v] = trees::node_count(k.t);
        share_subtrees(k.t);
        store(eq.surface_jacobians[r], v, k.release());
        if (level > 0) dbeqn(e, r, v, eq.surface_jacobians[r][v], "SURFACE JACOBIAN");
    }

    if (moving)
        galerkin.t = simplified(
            context, compose(treeops::subop, galerkin.release(), trees::copy_tree(eq.lagrange[r])));
    mesh_jacobians(eq.mesh_jacobians, galerkin.t, e, r);
    treeclas::classify_value(context, galerkin.t, Scalar);
    eq.galerkin_base[r] = trees::node_count(galerkin.t);
    share_subtrees(galerkin.t);
    store(eq.galerkin, r, galerkin.release());
    if (level > 1) dbeqn(e, r, 0, eq.galerkin[r], "CSE GALERKIN INTEGRAL");
    treeclas::classify_value(context, surface.t, Scalar);
    eq.surface_base[r] = trees::node_count(surface.t);
    share_subtrees(surface.t);
    store(eq.surface, r, surface.release());
    if (level > 1) dbeqn(e, r, 0, eq.surface[r], "CSE SURFACE GALERKIN");

    if (e < facts.variable_slots) facts.variables[e].upwind_done = 0;
    if (facts.upwind && !facts.moving)
        build_upwind(eq, kept[0].release(), kept[1].release(), kept[2].release(), eq.second, e, r);
}

// ---- time residuals -------------------------------------------------------------------------

void formulas::build_timedep(equationrec &eq, tree *time_part, int32_t e, int32_t r,
                             treevector &passon) {
    held t(time_part ? time_part : zero_tree());
    const int32_t level = listing_level();
    const int32_t E = field_count();
    const int32_t V = variable_count();
    const int32_t M = compartment_count();
    modifier context(problem, r, 0);
    context.formulation = this;
    context.params = &params;
    const bool pass_on =
        facts.moving && !facts.lagrangian && r <= eq.lagrange.count && eq.lagrange[r] != nullptr;

    if (eq.time_galerkin.count < M) size_list(eq.time_galerkin, M);
    t.t = treemods::pullup(context, t.release());
    treeclas::classify_rhs(context, t.t);
    treeclas::classify_order(context, t.t);
    treedif::differ_tree_in_place(context, t.t);
    t.t = simplified(context, t.release());
    held h(trees::unary_node(t.release(), treeops::integral));

    if (eq.time_jacobians.count < M) size_rows(eq.time_jacobians, M);
    size_list(eq.time_jacobians[r], V);
    treeclas::classify_rhs(context, h.t);
    treedif::differ_tree_in_place(context, h.t);
    h.t = simplified(context, h.release());
    if (level > 0) dbeqn(e, r, 0, h.t, "TIME GALERKIN");
    treeclas::classify_rhs(context, h.t);

    for (int32_t v = 1; v <= E; ++v) {
        if (!common_eqset(e, v)) {
            store(eq.time_jacobians[r], v, nullptr);
            continue;
        }
        held j(simplified(context, treedif::differ(context, trees::copy_tree(h.t), -v)));
        held space(trees::copy_tree(j.t));
        if (!timenorm::keep_time(context, j.t)) {
            trees::destroy_tree(j.t);
            j.t = zero_tree();
        }
        if (timenorm::keep_space(context, space.t))
            space.t = simplified(context, space.release());
        else
            trees::destroy_tree(space.t);
        if (pass_on) {
            if (space.t && level > 0) {
                if (FILE *debug = current_context()->debug) {
                    char caption[100];
                    snprintf(caption, sizeof caption, "PASS ON TO SPATIAL JACOBIAN[%d][%d]", e, v);
                    trees::print_tree(space.t, debug, caption);
                }
            }
            store(passon, v, space.release());
            if (r <= eq.lagrange_time_jacobians.count && v <= eq.lagrange_time_jacobians[r].count &&
                eq.lagrange_time_jacobians[r][v])
                j.t = compose(treeops::subop, j.release(),
                              trees::copy_tree(eq.lagrange_time_jacobians[r][v]));
        }
        j.t = simplified(context, j.release());
        if (level > 0) dbeqn(e, r, v, j.t, "TIME JACOBIAN");
        if (treeclas::classify_rhs(context, j.t) == Varex) set_nonlin(e, j.t, "TIME JACOBIAN");
        treeclas::classify_value(context, j.t, Scalar);
        share_subtrees(j.t);
        store(eq.time_jacobians[r], v, j.release());
        if (level > 1) dbeqn(e, r, v, eq.time_jacobians[r][v], "CSE TIME JACOBIAN");
    }

    timenorm::keep_time(context, h.t);
    if (!h.t) h.t = zero_tree();
    h.t = simplified(context, h.release());
    mesh_jacobians(eq.mesh_time_jacobians, h.t, e, r);
    treeclas::classify_value(context, h.t, Scalar);
    share_subtrees(h.t);
    store(eq.time_galerkin, r, h.release());
    if (level > 1) dbeqn(e, r, 0, eq.time_galerkin[r], "CSE TIME GALERKIN");
}

// ---- moving meshes --------------------------------------------------------------------------

void formulas::lagrangianize(equationrec &eq, const tree *time_part, int32_t e, int32_t r) {
    const int32_t level = raw_formulas_level(problem);
    const int32_t V = variable_count();
    modifier context(problem, r, 0);
    context.formulation = this;
    context.params = &params;
    facts.symmetric = 0;

    held w(find_time_derivatives(context, trees::copy_tree(time_part)));
    treemods::expand_vecops_in_place(context, w.t);
    treeclas::classify_rhs(context, w.t);
    w.t = simplified(context, w.release());
    held q(treemods::floatdt(context, trees::copy_tree(w.t), e, w.t));
    q.t = simplified(context, trees::unary_node(q.release(), treeops::integral));
    treeclas::classify_rhs(context, q.t);
    if (r > eq.lagrange.count) return;
    treedif::differ_tree_in_place(context, q.t);
    store(eq.lagrange, r, q.release());
    tree *lagrange = eq.lagrange[r];
    treeclas::classify_rhs(context, lagrange);

    if (r > eq.lagrange_jacobians.count || r > eq.lagrange_time_jacobians.count) return;
    size_list(eq.lagrange_jacobians[r], V);
    size_list(eq.lagrange_time_jacobians[r], V);
    for (int32_t v = 1; v <= V; ++v) {
        const bool motion = v < facts.variable_slots && facts.variables[v].mesh_coordinate > 0;
        held copy(trees::copy_tree(lagrange));
        if (motion) {
            timenorm::plain(context, copy.t);
            treeclas::classify_rhs(context, copy.t);
            store(eq.lagrange_time_jacobians[r], v,
                  simplified(context, treedif::differ(context, copy.release(), -v)));
            if (level > 0)
                dbeqn(e, r, v, eq.lagrange_time_jacobians[r][v], "LAGRANGE TIME JACOBIAN");
        } else {
            store(eq.lagrange_jacobians[r], v,
                  simplified(context, treedif::differ(context, copy.release(), -v)));
            if (level > 0) dbeqn(e, r, v, eq.lagrange_jacobians[r][v], "LAGRANGE SPATIAL JACOBIAN");
        }
    }
}

void formulas::mesh_jacobians(treevector2 &rows, const tree *residual, int32_t e, int32_t r) {
    if (!facts.moving || !residual) return;
    if (e < facts.variable_slots && facts.variables[e].mesh_coordinate > 0) return;
    const int32_t V = variable_count();
    const int32_t M = compartment_count();
    modifier context(problem, r, 0);
    context.formulation = this;
    context.params = &params;
    const int32_t dimension = context.dimension();
    if (rows.count < M) size_rows(rows, M);
    if (r > rows.count) return;
    size_list(rows[r], V);
    for (int32_t axis = 1; axis <= 3 && axis <= dimension; ++axis) {
        const int32_t v = facts.motion[axis - 1];
        if (v < 1 || v > V) continue;
        held j(formbuild::mesh_jacobian(context, residual, axis, field_count()));
        if (!j.t) continue;
        if (treeclas::classify_rhs(context, j.t) == Varex) set_nonlin(e, j.t, "MESH JACOBIAN");
        store(rows[r], v, j.release());
        if (listing_level() > 0) dbeqn(e, r, v, rows[r][v], "MESH JACOBIAN");
    }
}

tree *formulas::find_time_derivatives(modifier &context, tree *node) {
    if (!node) return node;
    if (node->is(treeops::deriv) && node->slot(1) == 4) return convert_dt(context, node);
    if (node->group == leafop) return node;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        node->child(i) = find_time_derivatives(context, node->child(i));
    return node;
}

tree *formulas::convert_dt(modifier &context, tree *node) {
    const int32_t dimension = context.dimension();
    tree *velocity = new tree(treeops::vector, node->where);
    velocity->arity = 3;
    for (int k = 0; k < 3; ++k) {
        if (k > 0 && k >= dimension) continue;
        const int32_t v = facts.motion[k];
        tree *component;
        if (v == 0) {
            component = new tree(0.0, node->where);
        } else {
            bstring *name = facts.variable_names ? facts.variable_names[v] : nullptr;
            component = name ? new tree(treeops::vardot, int16_t(v), *name)
                             : new tree(treeops::vardot, int16_t(v));
            component->where = node->where;
        }
        velocity->child(k + 1) = component;
    }
    tree *gradient = trees::unary_node(trees::copy_tree(node->child(1)), treeops::grad);
    tree *dot = compose(treeops::vdot, velocity, gradient);
    dot->where = node->where;
    trees::destroy_tree(node);
    return dot;
}

// ---- summary --------------------------------------------------------------------------------

void formulas::summarize_equations() {
    FILE *f = current_context()->debug;
    if (!f) return;
    const int32_t E = field_count();
    const int32_t V = variable_count();
    const int32_t M = compartment_count();
    fprintf(f, "\nSUMMARIZE EQUATIONS\n\n");
    fprintf(f, "                                                    BASE         CSE\n");
    fprintf(f,
            " EQUATION  COMPARTMENT              FUNCTION     COMPLEXITY  COMPLEXITY    MEMORY\n");
    for (int i = 0; i < 82; ++i)
        fputc('-', f);
    fputc('\n', f);

    auto base_of = [](const lvector &list, int32_t i) { return i <= list.length() ? list[i] : 0; };
    auto tree_of = [](const treevector &list, int32_t i) -> const tree * {
        return i <= list.count ? list[i] : nullptr;
    };
    for (int32_t e = 1; e <= E && e <= equations.count; ++e) {
        const equationrec &eq = equations[e];
        for (int32_t r = 1; r <= M; ++r) {
            compartment_info info;
            if (!included(r, &info) || info.skip) continue;
            auto line = [&](const char *format, int32_t base, const tree *node) {
                const int32_t count = trees::node_count(node);
                fprintf(f, format, e, r, base, count, count * 48);
            };
            auto var_line = [&](const char *format, int32_t v, int32_t base, const tree *node) {
                const int32_t count = trees::node_count(node);
                fprintf(f, format, e, r, v, base, count, count * 48);
            };
            line("%6d %10d                     Source %10d %12d %12d\n", base_of(eq.source_base, r),
                 tree_of(eq.source, r));
            line("%6d %10d                   Galerkin %10d %12d %12d\n",
                 base_of(eq.galerkin_base, r), tree_of(eq.galerkin, r));
            const bool rows =
                r <= eq.volume_jacobians.count && r <= eq.volume_jacobian_base.count();
            for (int32_t v = 1; v <= V; ++v)
                var_line("%6d %10d       Var %2d      Jacobian %10d %12d %12d\n", v,
                         rows ? base_of(eq.volume_jacobian_base[r], v) : 0,
                         rows ? tree_of(eq.volume_jacobians[r], v) : nullptr);
            line("%6d %10d              Surf Galerkin %10d %12d %12d\n",
                 base_of(eq.surface_base, r), tree_of(eq.surface, r));
            const bool srows =
                r <= eq.surface_jacobians.count && r <= eq.surface_jacobian_base.count();
            for (int32_t v = 1; v <= V; ++v)
                var_line("%6d %10d       Var %2d Surf Jacobian %10d %12d %12d\n", v,
                         srows ? base_of(eq.surface_jacobian_base[r], v) : 0,
                         srows ? tree_of(eq.surface_jacobians[r], v) : nullptr);
        }
    }
    for (int32_t e = 1; e <= E && e <= equations.count; ++e) {
        const equationrec &eq = equations[e];
        fprintf(f, "\nEQUATION %d PARAMETER DEPENDENCIES:\n", e);
        int32_t counter = 0;
        for (int32_t i = 1; i <= eq.param_deps.length(); ++i)
            params::print_pname(params, f, eq.param_deps[i], counter);
        if (counter > 0) fprintf(f, "\n");
    }
}
