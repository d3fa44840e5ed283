#pragma once
// The walk over a worker's cells, the equations held in each and the sides that carry their
// natural conditions, written once for the residual (operate_residual.cpp), the source
// (operate_source.cpp) and the Jacobian (coupling_matrix.cpp), as bcwalks.h is for the rows of
// the conditions. The walk loads and checks each cell, picks the equations, sets their upwind
// weights and finds each natural side with its share; a sink writes what its caller produces
// there: residual entries, source entries or matrix blocks. Where the three differ, a member
// of cell_walk_kind names the difference. Internal to fem/assembly.
#include <cstdint>

#include "baselib/containers/dvector2.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace operate_detail {

// Whether a derivative is absent or the literal zero: nothing to evaluate or add.
inline bool live_zero(const tree *t) {
    return !t || t->is(treeops::realzero);
}

// Where the walks of the residual, the source and the Jacobian differ.
struct cell_walk_kind {
    // Heads the listing of an expression whose evaluation failed.
    const char *caption = "";
    // The residual and the Jacobian integrate the equations marked for the old geometry (a
    // mesh coordinate diffused as div(grad(v))) on the cells as they were, in a second pass;
    // the source takes every equation as it is.
    bool old_geometry_pass = false;
    // Natural conditions on the cells' sides: the source has none, its equations' side terms
    // belonging to the residual alone.
    bool sides = true;
    // One worker shows the elapsed time when the cell's place in the range has these bits
    // clear: the residual and the source every 256 cells, the Jacobian every 4096 places of
    // the class of cells it walks (the solver thread waits meanwhile, so neither shows it often).
    int32_t elapsed_mask = 255;
};

// What a cell walk reads and where it stands: a pass on the calling worker with its first
// evaluator and element bound at the time, and the second where the walk has sides (it reads
// the far side of a split boundary), the variables' facts, and the expression being
// evaluated, which a failure lists.
struct cell_pass : thread_pass {
    evaluator &ev2;
    element &e2;
    const variable_table vars;
    tree *evaluating = nullptr;

    cell_pass(pderec *problem, double time, bool far_side)
        : thread_pass(problem), ev2(tls.evaluators[1]), e2(tls.elements[1]), vars(p) {
        bind_worker(ev, p, time, e, at, m);
        if (far_side) bind_worker(ev2, p, time, e2, tls.locators[1], m);
    }
};

// What a sink does where it has nothing to write; a sink hides the members it needs.
struct cell_sink {
    // Before cell c is loaded.
    void begin_cell(int32_t) {}
    // Whether equation k has anything in the region for this sink; asked before its upwind
    // weights are evaluated.
    bool takes(int32_t, const equationrec &, int32_t) { return true; }
    // The cell integrals of equation k in the region.
    void cell_terms(int32_t, const equationrec &, int32_t) {}
    // The natural condition of equation k on a side of the cell, with the share of its integral
    // that the cell takes (side_share).
    void side_term(int32_t, const bcrec &, int32_t, int32_t, double) {}
    // After the equations of cell c, with its flags.
    void end_cell(int32_t, uint16_t, int32_t) {}
};

// The share of a natural condition's side integral that a cell of the region takes for
// variable k across the side from the cell nabor (NABOR: positive for a cell of the same mesh
// piece, negative across a split, 0 on the outer boundary). An interior boundary is met from
// both sides where the variable lives on both: each takes half. Any weight of a side's
// integral that the residual and the Jacobian must agree on belongs here.
inline double side_share(const pderec &p, const compmesh &m, int32_t k, int32_t nabor) {
    return nabor > 0 && exists_in(p, k, m.CELLREG[nabor]) ? 0.5 : 1.0;
}

// The sides of the loaded cell where equation k has a natural condition: links each side of a
// jump cell to the far side of its split once, then hands the condition to the sink.
// linked_face is the side linked last in this cell.
template <class Sink>
void walk_natural_sides(cell_pass &w, int32_t c, bool jumps, int32_t k, int32_t region,
                        int32_t &linked_face, Sink &sink) {
    compmesh &m = w.m;
    const bcvector &bcs = w.f.bcs;
    for (int32_t side = 1; side <= m.dimension + 1; ++side) {
        const int32_t b = m.BDID(c, side);
        if (b <= 0) continue;
        const int32_t index = boundary_condition(m.owner_domain, m.dimension, b, k, bcs);
        if (index <= 0 || bcs[index].kind != bckind::natural) continue;
        const int32_t nabor = m.NABOR(c, side);
        if (jumps && nabor < 0 && linked_face != side) {
            w.evaluating = nullptr;
            if (link_across(m, w.ev, side, w.ev2, w.e2, -nabor)) linked_face = side;
        }
        sink.side_term(k, bcs[index], side, region, side_share(w.p, m, k, nabor));
        w.evaluating = nullptr;
    }
}

// The cells first..last of the list (the cells themselves without one) for one pool worker:
// each live cell loaded (as it was, in the old-geometry pass) and checked, then every equation
// of the set held in its region with its upwind weights set, its cell terms and its natural
// sides, then the sink's end of the cell. A failed evaluation is recorded under the kind's
// caption and goes on.
template <class Sink>
void walk_cells(cell_pass &w, const cell_walk_kind &kind, const lvector *list, int32_t first,
                int32_t last, int32_t worker, Sink &sink) {
    pderec &p = w.p;
    compmesh &m = w.m;
    const variable_table &vars = w.vars;
    const int32_t passes = kind.old_geometry_pass && vars.any_old_geometry ? 1 : 0;
    const int32_t mask = w.s.progress_mask;
    Progress *progress = p.progress();
    try {
        for (int32_t pass = 0; pass <= passes; ++pass) {
            for (int32_t at = first; at <= last; ++at) {
                const int32_t c = list ? (*list)[at] : at;
                if (((at - first + 1) & mask) == 0) {
                    if (progress) progress->increment(mask + 1);
                    p.test_interrupt();
                }
                if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
                w.evaluating = nullptr;
                sink.begin_cell(c);
                if (pass == 0)
                    m.load_cell(w.e, c);
                else
                    m.oldlocalcell(w.e, c);
                w.ev.cell_quadrature(w.e, w.e.basis);
                check_volume(w.ev, w.e);
                const uint16_t flags = m.CELLFLAGS[c];
                const bool faces = kind.sides && (flags & cellflag::natural) != 0;
                const bool jumps = (flags & cellflag::jump) != 0;
                // A boundary cell's sides also carry the boundary integrals of the global
                // equations and constraints, natural condition or not.
                const bool side_rows =
                    (p.global_vars > 0 || p.constraints > 0) && (flags & cellflag::boundary) != 0;
                if (kind.sides && (faces || side_rows)) {
                    w.ev.face_quadrature(w.e);
                    unlink_sides(w.ev);
                }
                int32_t linked_face = 0;
                const int32_t region = w.e.region;
                for (int32_t k = 1; k <= vars.fields && k <= w.f.equations.count; ++k) {
                    if (!vars.in_set[k] || vars.point_equation[k]) continue;
                    if (kind.old_geometry_pass && vars.old_geometry[k] != pass) continue;
                    if (!exists_in(p, k, region)) continue;
                    const equationrec &eq = w.f.equations[k];
                    if (!sink.takes(k, eq, region)) continue;
                    tree *velocity =
                        vars.upwinded[k] ? tree_at(eq.upwind_velocity, region) : nullptr;
                    if (velocity) {
                        w.evaluating = velocity;
                        w.ev.upwind_weights(tree_at(eq.upwind_diffusion, region), velocity,
                                            entry_or(w.s.equation_signs, k, 0));
                    } else {
                        w.ev.upwind = 0;
                    }
                    sink.cell_terms(k, eq, region);
                    w.evaluating = nullptr;
                    if (faces) walk_natural_sides(w, c, jumps, k, region, linked_face, sink);
                }
                // What the sink adds once a cell (the Jacobian's global and constraint rows)
                // belongs to the cell as it is.
                if (pass == 0) sink.end_cell(c, flags, region);
                // One worker shows the time: the solver thread waits meanwhile.
                if (worker == 1 && (at & kind.elapsed_mask) == 0)
                    p.show_elapsed_time(p.lines.elapsed);
            }
            if (progress) progress->increment((last - first + 1) & mask);
        }
    } catch (const rt_exception &) {
        if (w.evaluating) record_failure(p, w.ev, w.evaluating, kind.caption);
        throw;
    }
}

// The point equations first..last at every live node, each evaluated once, in the node's cell
// of the highest region, with the evaluator pointed at the node: `visit(k, n, row, eq)` for each
// point equation k with an unknown there. `pick(n)` is asked first: a node it refuses is not
// looked for.
template <class Pick, class Visit>
void walk_point_equations(thread_pass &pass, int32_t first, int32_t last, Pick &&pick,
                          Visit &&visit) {
    const variable_table vars(pass.p);
    compmesh &m = pass.m;
    const formulas &f = pass.f;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!pick(n) || !m.node_live(n) || m.locate_node(pass.at, n, 0) == 0) continue;
        pass.ev.point = &pass.at;
        pass.ev.current = &pass.e;
        for (int32_t k = first; k <= last && k <= f.equations.count; ++k) {
            if (!vars.point_equation[k]) continue;
            const int32_t i = unknown(pass.s.equation_map, k, n);
            if (i != 0) visit(k, n, i, f.equations[k]);
        }
    }
}

// Every point equation at every live node, as walk_point_equations above.
template <class Visit> void walk_point_equations(thread_pass &pass, Visit &&visit) {
    walk_point_equations(
        pass, 1, pass.p.field_vars, [](int32_t) { return true; }, visit);
}

} // namespace operate_detail
