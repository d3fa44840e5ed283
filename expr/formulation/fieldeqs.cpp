// The field equations of a problem in the form the assembly integrates: per equation and
// compartment the source, the volume (Galerkin) residual, the surface residual from
// integration by parts, the time residual, and their derivatives by every variable.

#include <cstdio>
#include <utility>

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

using formbuild::is_zero;
using formbuild::simplified;
using formbuild::size_list;
using formbuild::size_rows;
using formbuild::store;

// Gives a new constant 0 node that the caller owns. The builders use it wherever a split or a
// simplification leaves nothing, so that later passes have a node to work on.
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

// Reads the level straight from the problem record, with 0 standing for no problem. Here
// lagrangianize uses it, while the other builders ask listing_level().
int32_t raw_formulas_level(const problem_view *problem) {
    return problem ? problem->formulas_level() : 0;
}

} // namespace

void formulas::share_subtrees(tree *node) {
    // Works in place on the finished tree and does nothing unless facts.cse is set. Callers that
    // report a base complexity take node_count before this call, since the count afterwards is the
    // one the summary prints as CSE.
    if (!facts.cse || !node) return;
    trees::cse_share(node, node);
    trees::cse_define(node, facts.cse_table);
}

// ---- the driver ---------------------------------------------------------------------------

void formulas::build_equations() {
    // For each equation and each included compartment, a private copy of the equation is split
    // twice: first into terms with unknowns and a source, then into time and space terms. The
    // source is stored here, the time terms go to build_timedep and the space terms to
    // field_equation. Rows, lists and variables are all indexed from 1.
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
    // The per-variable facts must have their slots before the loop takes references to them and
    // sets their flags.
    facts.size_variables(V);
    Progress *progress = problem ? problem->progress() : nullptr;
    if (progress) progress->start("Analyze Equations", E * M, true);

    // One context serves all equations here. It starts with compartment 0 and gets its real
    // compartment at the top of the inner loop, before any pass runs on the equation.
    modifier context(problem, 0, 0);
    context.formulation = this;
    context.params = &params;
    const int32_t dimension = context.dimension();

    // The variable that moves the mesh along each of the three axes, in axis order. An entry of 0
    // means the mesh does not move along that axis, which is how convert_dt reads the same
    // numbers.
    nvector motion;
    for (int32_t k = 0; k < 3; ++k)
        motion.append(uint16_t(facts.motion[k]));

    for (int32_t e = 1; e <= E && e <= equations.count; ++e) {
        equationrec &eq = equations[e];
        variable_facts &var = facts.variable(e);
        // Both flags start from the global settings and are only ever cleared afterwards:
        // field_equation drops them as soon as one compartment shows a first- or second-order
        // term. They must therefore be set once per equation, outside the compartment loop.
        var.point_equation = facts.pointeqs;
        var.point_error = facts.pointerrs;
        if (level > 0 && debug) {
            const char *name = problem ? problem->variable_name(e) : nullptr;
            fprintf(debug,
                    "\n===============================\n     EQUATION %d  %s\n"
                    "===============================\n",
                    e, name ? name : "");
        }
        // The correction for mesh motion applies when the mesh moves, the problem is not already
        // stated in Lagrangian form, and the equation's own variable is not one of the mesh
        // coordinates.
        const bool lagrange_mode = facts.moving && !facts.lagrangian && var.mesh_coordinate == 0;

        for (treevector *list : {&eq.lhs, &eq.source, &eq.galerkin, &eq.surface})
            size_list(*list, M);
        // Only the outer level is sized here, one row per compartment. The inner lists, one entry
        // per variable, are sized by field_equation for the compartments it visits, so a skipped
        // compartment keeps rows without entries.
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

        // The equation's own dependency list is emptied before tracing, while params.used is left
        // as it is and gathers the parameters of all equations.
        eq.param_deps.resize(0, eq.param_deps.capacity());
        params::trace_params(params, eq.equation, eq.param_deps);
        params::trace_params(params, eq.equation, params.used);

        for (int32_t r = 1; r <= M; ++r) {
            // Counted before the compartment can be skipped, because the total was announced as E
            // * M: 3 equations over 4 compartments make 12 steps, whether or not some compartments
            // are excluded.
            if (progress) progress->increment(1);
            compartment_info info;
            if (!included(r, &info) || info.skip) continue;
            context.compartment = r;

            // The equation as it holds in this compartment.
            tree_ptr m(trees::copy_tree(eq.equation));
            // The copy is made anew for every compartment because the passes below rewrite it and
            // their result can depend on context.compartment. An equation that was never given
            // becomes the constant 0.
            if (!m.get()) m.reset(zero_tree());
            treeclas::classify_value(context, m.get(), Scalar);
            // The factor multiplies the whole equation before anything is split off, so the
            // source, the residuals and all the Jacobians derived from them carry it without
            // further work.
            if (facts.volume_factor)
                m = simplified(context, compose(treeops::mulop, std::move(m),
                                                trees::copy_tree(facts.volume_factor)));
            m = treemods::copy_params(context, std::move(m));
            treemods::motion_convert(context, m.get(), motion, facts.variable_names);
            m = simplified(context, std::move(m));
            m = treemods::complex_branch(context, std::move(m));
            treeclas::classify_value(context, m.get(), Scalar);
            treemods::find_fits(context, facts.equation_fits, m.get());
            set_nonlin_fits(e, context, m.get());
            // This class is needed further down: when the split returns no kkkrhs node, it alone
            // tells whether the undivided tree holds unknowns. It must be taken again whenever the
            // tree is rewritten before the split, as in the eigenvalue case.
            uint8_t rhs = treeclas::classify_rhs(context, m.get());
            // The split below sends a term to the eigenvalue side whole when lambda is
            // anywhere in it: (lambda + 30)*u would put 30*u there too.
            if (problem && problem->eigen_problem()) {
                m = treemods::separate_eigenvalue(context, std::move(m));
                treeclas::classify_value(context, m.get(), Scalar);
                rhs = treeclas::classify_rhs(context, m.get());
            }
            m = simplified(context, treemods::segregate_rhs(context, std::move(m)));
            if (!m.get()) m.reset(zero_tree());

            // Terms with unknowns, and the source of the rest.
            tree_ptr spatial, source;
            // Child 1 holds the terms with unknowns and child 2 the rest. Both are detached before
            // m is freed, or they would be freed with it. The rest changes sign as it moves to the
            // other side of the equation: a split into u and -3 leaves u as the spatial part and 3
            // as the source.
            if (m.get()->is(treeops::kkkrhs)) {
                spatial.reset(m.get()->child(1));
                tree *rest = m.get()->child(2);
                m.get()->child(1) = m.get()->child(2) = nullptr;
                source.reset(rest ? compose(treeops::negateop, tree_ptr(rest)).release()
                                  : zero_tree());
                if (!spatial.get()) spatial.reset(zero_tree());
                m.reset();
            } else if (rhs == Varex) {
                spatial.reset(m.release());
                source.reset(zero_tree());
            } else {
                // Nothing in the equation depends on an unknown. That is an error where the script
                // states the equation for this compartment; elsewhere the compartment simply gets
                // a zero source and a zero spatial part.
                if (facts.stated_explicitly(e, r)) {
                    char title[200] = "";
                    if (problem) problem->domain_facts().region_title(r, title, sizeof title);
                    char text[300];
                    // The title takes at most 199 characters and the words before it 21, so the
                    // message fits the 300-character buffer.
                    snprintf(text, sizeof text, "Equation is Empty in %s", title);
                    equation_error(eq, text);
                }
                spatial.reset(zero_tree());
                source.reset(zero_tree());
            }

            // Vector operators are written out in components first, so that the differentiation
            // pass meets plain derivatives.
            treemods::expand_vecops_in_place(context, source);
            treeclas::classify_rhs(context, source.get());
            treedif::differ_tree_in_place(context, source);
            if (problem && problem->eigen_problem()) trees::lambda_constants(source.get());
            source = simplified(context, std::move(source));
            treeclas::classify_value(context, source.get(), Scalar);
            // Counted before sharing and before the integral node goes on top, so the base
            // complexity of a source leaves that node out. The counts of the Galerkin residual are
            // taken with its integral already in the tree.
            eq.source_base[r] = trees::node_count(source.get());
            share_subtrees(source.get());
            store(eq.source, r, trees::unary_node(std::move(source), treeops::integral).release());
            if (level > 0) dbeqn(e, r, 0, eq.source[r], "SOURCE");

            // Time terms apart from the spatial ones.
            spatial = simplified(context, std::move(spatial));
            treemods::expand_vecops_in_place(context, spatial);
            treemods::motion_convert(context, spatial.get(), motion, facts.variable_names);
            spatial = simplified(context, std::move(spatial));
            treeclas::classify_rhs(context, spatial.get());
            spatial = simplified(context, std::move(spatial));
            spatial = treemods::dimensionalize(context, std::move(spatial), dimension);
            // Kept for the same reason as rhs above: segregate_time returns a kkktime node only
            // when it finds both kinds of terms, and an undivided tree has to be told apart by its
            // class.
            const uint8_t time = treeclas::classify_time(context, spatial.get(), false);
            spatial = simplified(context, treemods::segregate_time(context, std::move(spatial)));
            if (!spatial.get()) spatial.reset(zero_tree());

            // Child 1 is the time part and child 2 the spatial part, both detached before their
            // parent is freed. The order of the calls matters: lagrangianize fills eq.lagrange,
            // build_timedep reads it and fills passon, and field_equation below uses both.
            if (spatial.get()->is(treeops::kkktime)) {
                tree_ptr time_part(spatial.get()->child(1));
                tree *space = spatial.get()->child(2);
                spatial.get()->child(1) = spatial.get()->child(2) = nullptr;
                spatial.reset();
                spatial.reset(space ? space : zero_tree());
                if (!time_part.get()) time_part.reset(zero_tree());
                if (lagrange_mode) lagrangianize(eq, time_part.get(), e, r);
                build_timedep(eq, time_part.release(), e, r, passon);
            } else if (time == Timex) {
                if (lagrange_mode) lagrangianize(eq, spatial.get(), e, r);
                build_timedep(eq, spatial.release(), e, r, passon);
                spatial.reset(zero_tree());
            } else if (facts.time_dependent) {
                tree *none = zero_tree();
                treeclas::classify_rhs(context, none);
                build_timedep(eq, none, e, r, passon);
            }

            treeclas::classify_time(context, spatial.get(), false);
            // A copy, because field_equation takes ownership of the spatial tree and breaks it up.
            store(eq.lhs, r, trees::copy_tree(spatial.get()).release());
            field_equation(eq, spatial.release(), e, r, passon);
        }
    }
    passon.release(true);

    // Counted after all compartments are done, since any one of them can clear the flag. What
    // remains are the equations for which no visited compartment showed a first- or second-order
    // term.
    int32_t points = 0;
    for (int32_t e = 1; e <= E && e < facts.variable_slots; ++e)
        if (facts.variables[e].point_equation) ++points;
    facts.point_equation_count = points;
}

// ---- spatial residuals ----------------------------------------------------------------------

void formulas::field_equation(equationrec &eq, tree *spatial, int32_t e, int32_t r,
                              treevector &passon) {
    // Takes ownership of the spatial tree, with null standing for 0. The tree is sorted by
    // derivative order, turned into a volume and a surface residual by integration by parts, and
    // differentiated by each variable. The residuals themselves are stored last, because the
    // Jacobians are made from copies of them.
    tree_ptr p(spatial ? spatial : zero_tree());
    const int32_t level = listing_level();
    const int32_t V = variable_count();
    modifier context(problem, r, 0);
    context.formulation = this;
    context.params = &params;

    // A correction from lagrangianize exists for this compartment. It is checked for nonlinearity
    // by itself, because it joins the residual only after the Jacobian loop.
    bool moving = false;
    if (facts.moving && r <= eq.lagrange.count && eq.lagrange[r]) {
        set_nonlin(e, eq.lagrange[r], "field_equation");
        moving = true;
    }

    // Derivative orders.
    p.reset(treemods::pullup(context, p.release()));
    treeclas::classify_rhs(context, p.get());
    treeclas::classify_order(context, p.get());
    p = treemods::segregate_order(context, std::move(p));
    // Read before the simplification, which may hand back another tree or none. The value decides
    // the case below when the split has produced no kkkord node.
    const uint8_t order = p.get()->order_class;
    p = simplified(context, std::move(p));
    if (!p.get()) p.reset(zero_tree());

    tree_ptr parts[3]; // zero, first and second order
    // The split node lists its children from the highest order down, while parts is indexed by
    // order, hence the crossed numbering. The children are detached before the node is freed.
    if (p.get()->is(treeops::kkkord)) {
        parts[2].reset(p.get()->child(1));
        parts[1].reset(p.get()->child(2));
        parts[0].reset(p.get()->child(3));
        p.get()->child(1) = p.get()->child(2) = p.get()->child(3) = nullptr;
        // Without a split node the whole tree has one order and goes into that slot: Order1 -
        // Order0 picks parts[1]. This relies on the three constants being consecutive.
        p.reset();
    } else if (order == Order0 || order == Order1 || order == Order2) {
        parts[order - Order0].reset(p.release());
    } else if (order == Order3) {
        equation_error(eq, "Tervane cannot model third order equations");
    } else {
        equation_error(eq, "Equation analysis failed");
    }
    // The split files third-order terms with the second-order ones; integration by parts
    // would leave second derivatives in the flux, which the elements cannot represent.
    if (parts[2].get() && (treeclas::classify_rhs(context, parts[2].get()),
                           treeclas::classify_order(context, parts[2].get()) == Order3))
        equation_error(eq, "Tervane cannot model third order equations");

    // Weak form: the body integral and the flux of each order.
    tree_ptr body(new tree(treeops::integral, int16_t(0)));
    // One flux holder per derivative order, each with a child for x, y and z. The galerkinize
    // calls below fill them, and add what stays under the volume integral to the shared body.
    tree_ptr flux[3];
    for (tree_ptr &f : flux)
        f.reset(new tree(treeops::kkkxyz, int16_t(0)));
    // Copies of the parts as they were before integration by parts, since galerkinize consumes the
    // originals. They are handed to build_upwind at the end, or freed with this function when
    // upwinding does not apply.
    tree_ptr kept[3];
    for (int k = 0; k < 3; ++k) {
        if (is_zero(parts[k].get())) continue;
        kept[k] = trees::copy_tree(parts[k].get());
        treemods::galerkinize(context, parts[k].release(), body.get(), flux[k].get(),
                              facts.firstparts != 0);
        // A first-order term makes the matrix unsymmetric. The flag belongs to the whole problem,
        // so one such term in one compartment is enough to clear it.
        if (k == 1) facts.symmetric = 0;
        // With a spatial derivative in it, the equation ties neighbouring points together and can
        // no longer be treated point by point.
        if (k >= 1 && e < facts.variable_slots) {
            facts.variables[e].point_equation = 0;
            facts.variables[e].point_error = 0;
        }
    }
    // Terms of order zero have nothing to integrate by parts, so their flux must stay empty. Only
    // flux[1] and flux[2] are combined below, and anything left here would silently drop out of
    // the residual.
    for (int i = 1; i <= 3; ++i)
        if (flux[0].get()->child(i)) Thrower::internal_error("ZERO-ORDER BODY TERMS!");

    body = simplified(context, std::move(body));
    for (int k = 1; k <= 2; ++k)
        flux[k] = simplified(context, std::move(flux[k]));
    // Integration by parts of a divergence with test function w gives: volume integral of w*div(F)
    // = surface integral of w*F.n - volume integral of grad(w).F. The flux is therefore subtracted
    // from the body here, and the same flux enters the surface residual below with a plus sign.
    tree_ptr galerkin =
        compose(treeops::subop, std::move(body),
                tree_ptr(treemods::combine_xyz(context, flux[1].get(), flux[2].get(),
                                               opcode(treeops::integral))));
    galerkin = simplified(context, std::move(galerkin));
    treeclas::classify_rhs(context, galerkin.get());
    treedif::differ_tree_in_place(context, galerkin);
    galerkin = simplified(context, std::move(galerkin));
    tree_ptr surface(
        treemods::combine_xyz(context, flux[1].get(), flux[2].get(), opcode(treeops::bintegral)));
    surface = simplified(context, std::move(surface));
    treeclas::classify_rhs(context, surface.get());
    treedif::differ_tree_in_place(context, surface);
    surface = simplified(context, std::move(surface));
    timenorm::keep_time(context, galerkin);
    timenorm::keep_time(context, surface);
    // The passes above may leave no tree at all; a constant 0 lets the printing, the
    // differentiation and the storing below go on without a special case.
    if (!galerkin.get()) galerkin.reset(zero_tree());
    if (!surface.get()) surface.reset(zero_tree());
    if (level > 0) {
        dbeqn(e, r, 0, galerkin.get(), "GALERKIN INTEGRAL");
        dbeqn(e, r, 0, surface.get(), "SURFACE GALERKIN");
    }
    for (tree_ptr &f : flux)
        f.reset();

    // Jacobians by every variable of the equation's set.
    size_list(eq.volume_jacobians[r], V);
    size_list(eq.surface_jacobians[r], V);
    size_counts(eq.volume_jacobian_base[r], V);
    size_counts(eq.surface_jacobian_base[r], V);
    // The differentiation below works on copies of these two trees, so their classes are brought
    // up to date once, ahead of the loop.
    treeclas::classify_rhs(context, galerkin.get());
    treeclas::classify_rhs(context, surface.get());
    for (int32_t v = 1; v <= V; ++v) {
        // A variable outside the equation's set gets a null entry with a count of 0, which differs
        // from the constant 0 tree of a variable that is in the set but does not occur.
        if (!common_eqset(e, v)) {
            store(eq.volume_jacobians[r], v, nullptr);
            store(eq.surface_jacobians[r], v, nullptr);
            eq.volume_jacobian_base[r][v] = 0;
            eq.surface_jacobian_base[r][v] = 0;
            continue;
        }
        // Variable v is passed as -v to select a derivative by that variable. A copy is
        // differentiated because the residual is needed again for the next variable and is stored
        // after the loop.
        tree_ptr j(treedif::differ(context, trees::copy_tree(galerkin.get()), -v));
        if (level > 1) dbeqn(e, r, v, j.get(), "RAW VOLUME JACOBIAN");
        // The part of the time Jacobian that build_timedep found to be spatial. It moves into j
        // and its entry is cleared, so it is neither freed twice nor added again for the next
        // compartment.
        if (v <= passon.count && passon[v]) {
            tree_ptr passed(passon[v]);
            passon[v] = nullptr;
            j = compose(treeops::addop, std::move(j), std::move(passed));
        }
        j = simplified(context, std::move(j));
        if (level > 0) dbeqn(e, r, v, j.get(), "VOLUME JACOBIAN");
        // The residual differentiated above does not yet contain the mesh motion correction, which
        // is subtracted after the loop. Its derivative is subtracted here instead, so that
        // Jacobian and residual agree.
        if (moving && r <= eq.lagrange_jacobians.count && v <= eq.lagrange_jacobians[r].count &&
            eq.lagrange_jacobians[r][v])
            j = simplified(context, compose(treeops::subop, std::move(j),
                                            trees::copy_tree(eq.lagrange_jacobians[r][v])));
        // An unknown left in the derivative means the equation is nonlinear: u^2 gives 2*u and is
        // reported, while 3*u gives 3 and is not.
        if (treeclas::classify_rhs(context, j.get()) == Varex)
            set_nonlin(e, j.get(), "VOLUME JACOBIAN");
        treeclas::classify_value(context, j.get(), Scalar);
        eq.volume_jacobian_base[r][v] = trees::node_count(j.get());
        share_subtrees(j.get());
        store(eq.volume_jacobians[r], v, j.release());
        if (level > 1) dbeqn(e, r, v, eq.volume_jacobians[r][v], "CSE VOLUME JACOBIAN");

        // The surface residual takes no part in the mesh motion correction or the passed-on time
        // terms, so its Jacobian is the plain derivative.
        tree_ptr k(
            simplified(context, treedif::differ(context, trees::copy_tree(surface.get()), -v)));
        if (treeclas::classify_rhs(context, k.get()) == Varex)
            set_nonlin(e, k.get(), "SURFACE JACOBIAN");
        treeclas::classify_value(context, k.get(), Scalar);
        eq.surface_jacobian_base[r][v] = trees::node_count(k.get());
        share_subtrees(k.get());
        store(eq.surface_jacobians[r], v, k.release());
        if (level > 0) dbeqn(e, r, v, eq.surface_jacobians[r][v], "SURFACE JACOBIAN");
    }

    // Must follow the Jacobian loop, where the derivative of this term was already subtracted;
    // done earlier, it would be counted twice. The mesh Jacobians are then taken from the complete
    // residual, before shared subtrees are marked in it.
    if (moving)
        galerkin = simplified(context, compose(treeops::subop, std::move(galerkin),
                                               trees::copy_tree(eq.lagrange[r])));
    mesh_jacobians(eq.mesh_jacobians, galerkin.get(), e, r);
    treeclas::classify_value(context, galerkin.get(), Scalar);
    eq.galerkin_base[r] = trees::node_count(galerkin.get());
    share_subtrees(galerkin.get());
    store(eq.galerkin, r, galerkin.release());
    if (level > 1) dbeqn(e, r, 0, eq.galerkin[r], "CSE GALERKIN INTEGRAL");
    treeclas::classify_value(context, surface.get(), Scalar);
    eq.surface_base[r] = trees::node_count(surface.get());
    share_subtrees(surface.get());
    store(eq.surface, r, surface.release());
    if (level > 1) dbeqn(e, r, 0, eq.surface[r], "CSE SURFACE GALERKIN");

    if (e < facts.variable_slots) facts.variables[e].upwind_done = 0;
    // Upwinding is built on a fixed mesh only. The release calls give the kept parts to
    // build_upwind.
    if (facts.upwind && !facts.moving)
        build_upwind(eq, kept[0].release(), kept[1].release(), kept[2].release(), eq.second, e, r);
}

// ---- time residuals -------------------------------------------------------------------------

void formulas::build_timedep(equationrec &eq, tree *time_part, int32_t e, int32_t r,
                             treevector &passon) {
    // Takes ownership of the time terms, with null standing for 0. The derivative of the time
    // residual by a variable can hold both time and spatial terms: the first kind makes the time
    // Jacobian, the second is left in passon for field_equation. Call it before field_equation for
    // the same equation and compartment.
    tree_ptr t(time_part ? time_part : zero_tree());
    const int32_t level = listing_level();
    const int32_t E = field_count();
    const int32_t V = variable_count();
    const int32_t M = compartment_count();
    modifier context(problem, r, 0);
    context.formulation = this;
    context.params = &params;
    // True only if lagrangianize has already stored its correction for this compartment, so it has
    // to run first.
    const bool pass_on =
        facts.moving && !facts.lagrangian && r <= eq.lagrange.count && eq.lagrange[r] != nullptr;

    // Sized on the first compartment that gets here. Later compartments find the count at M and
    // leave the earlier results in place.
    if (eq.time_galerkin.count < M) size_list(eq.time_galerkin, M);
    t.reset(treemods::pullup(context, t.release()));
    treeclas::classify_rhs(context, t.get());
    treeclas::classify_order(context, t.get());
    treedif::differ_tree_in_place(context, t);
    t = simplified(context, std::move(t));
    tree_ptr h = trees::unary_node(std::move(t), treeops::integral);

    if (eq.time_jacobians.count < M) size_rows(eq.time_jacobians, M);
    size_list(eq.time_jacobians[r], V);
    treeclas::classify_rhs(context, h.get());
    treedif::differ_tree_in_place(context, h);
    h = simplified(context, std::move(h));
    if (level > 0) dbeqn(e, r, 0, h.get(), "TIME GALERKIN");
    treeclas::classify_rhs(context, h.get());

    // Runs over the field variables up to E, although the row has room for all V variables.
    for (int32_t v = 1; v <= E; ++v) {
        if (!common_eqset(e, v)) {
            store(eq.time_jacobians[r], v, nullptr);
            continue;
        }
        tree_ptr j(simplified(context, treedif::differ(context, trees::copy_tree(h.get()), -v)));
        // Copied before keep_time cuts j down, since both halves come from the same derivative. If
        // no time terms are left, j becomes the constant 0; if no spatial terms are left, space
        // becomes null.
        tree_ptr space(trees::copy_tree(j.get()));
        if (!timenorm::keep_time(context, j)) {
            j.reset();
            j.reset(zero_tree());
        }
        if (timenorm::keep_space(context, space))
            space = simplified(context, std::move(space));
        else
            space.reset();
        if (pass_on) {
            if (space.get() && level > 0) {
                if (FILE *debug = current_context()->debug) {
                    char caption[100];
                    snprintf(caption, sizeof caption, "PASS ON TO SPATIAL JACOBIAN[%d][%d]", e, v);
                    trees::print_tree(space.get(), debug, caption);
                }
            }
            // A null space is passed on as an empty entry, which field_equation skips.
            store(passon, v, space.release());
            // Entries exist here for the mesh coordinates only, as lagrangianize puts the
            // derivatives by all other variables into lagrange_jacobians. The correction is
            // subtracted, just as it is in the spatial residual.
            if (r <= eq.lagrange_time_jacobians.count && v <= eq.lagrange_time_jacobians[r].count &&
                eq.lagrange_time_jacobians[r][v])
                j = compose(treeops::subop, std::move(j),
                            trees::copy_tree(eq.lagrange_time_jacobians[r][v]));
        }
        j = simplified(context, std::move(j));
        if (level > 0) dbeqn(e, r, v, j.get(), "TIME JACOBIAN");
        if (treeclas::classify_rhs(context, j.get()) == Varex)
            set_nonlin(e, j.get(), "TIME JACOBIAN");
        treeclas::classify_value(context, j.get(), Scalar);
        share_subtrees(j.get());
        store(eq.time_jacobians[r], v, j.release());
        if (level > 1) dbeqn(e, r, v, eq.time_jacobians[r][v], "CSE TIME JACOBIAN");
    }

    // The residual stays whole through the loop because the spatial halves are derived from it.
    // Only now is it reduced to its time terms, and the mesh Jacobians are taken from that reduced
    // form.
    timenorm::keep_time(context, h);
    if (!h.get()) h.reset(zero_tree());
    h = simplified(context, std::move(h));
    mesh_jacobians(eq.mesh_time_jacobians, h.get(), e, r);
    treeclas::classify_value(context, h.get(), Scalar);
    share_subtrees(h.get());
    store(eq.time_galerkin, r, h.release());
    if (level > 1) dbeqn(e, r, 0, eq.time_galerkin[r], "CSE TIME GALERKIN");
}

// ---- moving meshes --------------------------------------------------------------------------

void formulas::lagrangianize(equationrec &eq, const tree *time_part, int32_t e, int32_t r) {
    // At a node that moves with velocity c, the rate of u is dt(u) + c.grad(u), so dt(u) equals
    // the nodal rate minus c.grad(u). This builds the c.grad(u) terms as a separate integral in
    // eq.lagrange, which field_equation subtracts. It works on a copy, since build_timedep still
    // needs the time terms.
    const int32_t level = raw_formulas_level(problem);
    const int32_t V = variable_count();
    modifier context(problem, r, 0);
    context.formulation = this;
    context.params = &params;
    // The correction brings in first derivatives, so the matrix cannot be taken as symmetric.
    facts.symmetric = 0;

    tree_ptr w(find_time_derivatives(context, trees::copy_tree(time_part).release()));
    treemods::expand_vecops_in_place(context, w);
    treeclas::classify_rhs(context, w.get());
    w = simplified(context, std::move(w));
    tree_ptr q = treemods::floatdt(context, trees::copy_tree(w.get()), e, w.get());
    q = simplified(context, trees::unary_node(std::move(q), treeops::integral));
    treeclas::classify_rhs(context, q.get());
    if (r > eq.lagrange.count) return;
    treedif::differ_tree_in_place(context, q);
    store(eq.lagrange, r, q.release());
    // The list owns the tree from here on; this pointer only reads it for the derivatives below.
    tree *lagrange = eq.lagrange[r];
    treeclas::classify_rhs(context, lagrange);

    if (r > eq.lagrange_jacobians.count || r > eq.lagrange_time_jacobians.count) return;
    size_list(eq.lagrange_jacobians[r], V);
    size_list(eq.lagrange_time_jacobians[r], V);
    // Mesh coordinates enter the correction through their rates, the vardot nodes made by
    // convert_dt, so derivatives by them belong to the time Jacobian. Derivatives by the other
    // variables go to the spatial one, and for a given v just one of the two lists receives an
    // entry.
    for (int32_t v = 1; v <= V; ++v) {
        const bool motion = v < facts.variable_slots && facts.variables[v].mesh_coordinate > 0;
        tree_ptr copy(trees::copy_tree(lagrange));
        if (motion) {
            timenorm::plain(context, copy);
            treeclas::classify_rhs(context, copy.get());
            store(eq.lagrange_time_jacobians[r], v,
                  simplified(context, treedif::differ(context, std::move(copy), -v)).release());
            if (level > 0)
                dbeqn(e, r, v, eq.lagrange_time_jacobians[r][v], "LAGRANGE TIME JACOBIAN");
        } else {
            store(eq.lagrange_jacobians[r], v,
                  simplified(context, treedif::differ(context, std::move(copy), -v)).release());
            if (level > 0) dbeqn(e, r, v, eq.lagrange_jacobians[r][v], "LAGRANGE SPATIAL JACOBIAN");
        }
    }
}

void formulas::mesh_jacobians(treevector2 &rows, const tree *residual, int32_t e, int32_t r) {
    // Stores how the residual changes when the mesh nodes move, in the columns of the variables
    // that move them. There is nothing to do on a fixed mesh, and the equations of the mesh
    // coordinates themselves are left out.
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
    // With dimension 2 and motion holding 3, 4, 0, axis 1 fills entry 3 and axis 2 fills entry 4.
    // An axis that does not move has variable 0 and is passed over, leaving its column empty.
    for (int32_t axis = 1; axis <= 3 && axis <= dimension; ++axis) {
        const int32_t v = facts.motion[axis - 1];
        if (v < 1 || v > V) continue;
        tree_ptr j(formbuild::mesh_jacobian(context, residual, axis, field_count()));
        if (!j) continue;
        if (treeclas::classify_rhs(context, j.get()) == Varex)
            set_nonlin(e, j.get(), "MESH JACOBIAN");
        store(rows[r], v, j.release());
        if (listing_level() > 0) dbeqn(e, r, v, rows[r][v], "MESH JACOBIAN");
    }
}

tree *formulas::find_time_derivatives(modifier &context, tree *node) {
    // Returns the node that takes the place of the given one, which may have been destroyed, so
    // the caller has to store the result. Axis 4 of a derivative node is time, after the three
    // space axes. A converted derivative is not searched further.
    if (!node) return node;
    if (node->is(treeops::deriv) && node->slot(1) == 4) return convert_dt(context, node);
    if (node->group == leafop) return node;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        node->child(i) = find_time_derivatives(context, node->child(i));
    return node;
}

tree *formulas::convert_dt(modifier &context, tree *node) {
    // Replaces the time derivative of an expression by mesh velocity . grad(expression). It
    // consumes the node and returns a new tree that the caller owns.
    const int32_t dimension = context.dimension();
    tree *velocity = new tree(treeops::vector, node->where);
    velocity->arity = 3;
    for (int k = 0; k < 3; ++k) {
        // The first component is built in any case; those beyond the problem's dimension stay
        // null. In 1D the vector still has arity 3, with children 2 and 3 empty.
        if (k > 0 && k >= dimension) continue;
        const int32_t v = facts.motion[k];
        tree *component;
        // Along an axis without a motion variable the mesh stands still, so its velocity is the
        // constant 0; otherwise it is the rate of that variable.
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
    tree_ptr gradient = trees::unary_node(trees::copy_tree(node->child(1)), treeops::grad);
    tree_ptr dot = compose(treeops::vdot, tree_ptr(velocity), std::move(gradient));
    dot->where = node->where;
    // Freed last, because its child and its place in the script are read above.
    trees::destroy_tree(node);
    return dot.release();
}

// ---- summary --------------------------------------------------------------------------------

void formulas::summarize_equations() {
    // Prints to the debug stream and does nothing without one. It reads what build_equations
    // stored, so it is of use only after that has run.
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

    // Both helpers answer for an index past the end of a list, with 0 or null, so a list that was
    // never filled to this size still prints a line.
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
                // The memory column is the node count after sharing times 48, so 10 nodes print as
                // 480.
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
            // Tree rows and count rows are separate containers, so both must reach compartment r
            // before either is indexed with it.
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
        // Handed to print_pname for every parameter of the equation; the closing line break is
        // written only if it ends above 0.
        int32_t counter = 0;
        for (int32_t i = 1; i <= eq.param_deps.length(); ++i)
            params::print_pname(params, f, eq.param_deps[i], counter);
        if (counter > 0) fprintf(f, "\n");
    }
}
