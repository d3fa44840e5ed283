// The boundary-condition tables of the mesh and the prescribed values they give the solution.
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/records/bcrec.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/solution/solutionrec.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

compmesh &mesh_of(pderec &p) {
    if (!p.mesh) Thrower::internal_error("Boundary Conditions Without A Mesh");
    return *p.mesh;
}

const bcvector &conditions_of(const pderec &p) {
    if (!p.formulation) Thrower::internal_error("Boundary Conditions Without A Formulation");
    return p.formulation->bcs;
}

bool value_kind(int32_t kind) {
    return kind == bckind::value || kind == bckind::point_value || kind == bckind::fixed ||
           kind == bckind::velocity || kind == bckind::point_velocity;
}

bool velocity_kind(int32_t kind) {
    return kind == bckind::velocity || kind == bckind::point_velocity;
}

// What the tables read of the joint, edge or face that a boundary node lies on.
struct boundary_item {
    bool exists = false;
    int32_t image = 0;  // its periodic image, 0 for none
    int32_t record = 0; // its periodic record, 0 for none
};

boundary_item item_of(const domain *d, int32_t kind, int32_t index) {
    if (!d) return {};
    switch (kind) {
    case meshbits::joint:
        if (index < 1 || index > d->joints.count) return {};
        return {true, d->joints[index].pimage, d->joints[index].periodic};
    case meshbits::edge:
        if (index < 1 || index > d->edge_list.count) return {};
        return {true, d->edge_list[index].pimage, d->edge_list[index].periodic};
    case meshbits::face:
        if (!d->faces.has(index)) return {};
        return {true, d->faces[index].pimage, d->faces[index].periodic};
    default:
        return {};
    }
}

// The condition of a boundary node for the variable, as the mesh decides it where a jump meets
// a value condition.
int32_t node_condition(compmesh &m, int32_t node, int32_t variable, const bcvector &bcs) {
    const int32_t index = m.KINDEX[node];
    switch (m.NODEKIND[node]) {
    case meshbits::joint:
        return m.node_joint_bc(node, index, variable, bcs);
    case meshbits::edge:
        return m.node_edge_bc(node, index, variable, bcs);
    case meshbits::face:
        return m.owner_domain && m.owner_domain->faces.has(index)
                   ? m.owner_domain->face_bcindex(index, variable, bcs)
                   : 0;
    default:
        Thrower::internal_error("BC on interior node");
    }
}

// Whether the node lies on a declared periodic item, which has an image of its own.
bool declared_node(const compmesh &m, const domain *d, int32_t node) {
    return node >= 1 && node <= m.NODES && item_of(d, m.NODEKIND[node], m.KINDEX[node]).image > 0;
}

// The rows of a periodic node are carried to its image. Where images chain (the corners of a
// plate periodic in x and in y: one corner goes to a second, which goes on to a third), a
// node's rows must reach its image before the image's rows move on: the nodes are ordered by
// the length of their chain, longest first. A chain that comes back to its start would carry
// the rows round without end.
void order_periodic_chains(const compmesh &m, const bctables &t, lvector &nodes) {
    const int32_t n = nodes.length();
    if (n < 2) return;
    std::unordered_map<int32_t, int32_t> listed;
    for (int32_t k = 1; k <= n; ++k)
        listed[nodes[k]] = k;
    std::vector<int32_t> depth(n + 1, 0);
    bool chained = false;
    auto image = [&](int32_t node) { return t.periodic_image(node, m.image_of(node)); };
    for (int32_t k = 1; k <= n; ++k) {
        int32_t steps = 0;
        for (int32_t q = image(nodes[k]); listed.count(q) != 0; q = image(q)) {
            // The pair of a node and its image, each naming the other, is no chain.
            if (q == nodes[k] && steps == 1) break;
            if (++steps > n) Thrower::internal_error("Periodic images run in a circle");
        }
        depth[k] = steps;
        chained = chained || steps > 0;
    }
    if (!chained) return;
    std::vector<int32_t> order(n);
    for (int32_t k = 0; k < n; ++k)
        order[k] = k + 1;
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return depth[a] > depth[b]; });
    lvector sorted;
    sorted.create(n, n);
    for (int32_t k = 0; k < n; ++k)
        sorted[k + 1] = nodes[order[k]];
    for (int32_t k = 1; k <= n; ++k)
        nodes[k] = sorted[k];
}

void empty(lvector &list) {
    list.resize(0, -1);
}

void empty_lists(lvector2 &lists, int32_t count) {
    lists.Resize(count, -1);
    for (lvector &list : lists)
        empty(list);
}

// Whether the constraint's integrals reach the cell: its volume integrals cover the cell's
// region, or its surface integrals do and the cell has a face on one of its boundaries.
bool in_constraint(const constraintrec &k, const coremesh &m, int32_t cell) {
    const int32_t region = m.CELLREG[cell];
    if (k.fit_sets[0].test(region)) return true;
    if (!k.fit_sets[1].test(region)) return false;
    for (int32_t f = 1; f <= m.dimension + 1; ++f) {
        const int32_t b = m.BDID(cell, f);
        if (b > 0 && (k.fit_sets[2].test(b) || k.fit_sets[3].test(b))) return true;
    }
    return false;
}

} // namespace

void operate::add_node_cells(lvector &cells, const lvector &node_cells) {
    for (int32_t c : node_cells) {
        // The set stays ascending: the cell goes before the first larger one, unless present.
        int32_t low = 1, high = cells.length() + 1;
        while (low < high) {
            const int32_t middle = (low + high) / 2;
            if (cells[middle] < c)
                low = middle + 1;
            else
                high = middle;
        }
        if (low <= cells.length() && cells[low] == c) continue;
        cells.insert_at(low, c);
    }
}

void operate::tabulate_bcs(pderec *problem) {
    traced trace("operate::tabulate_bcs");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    const bcvector &bcs = conditions_of(p);
    bctables &t = system_of(p).tables;
    const domain *d = m.owner_domain;
    const int32_t fields = p.field_vars;
    const int32_t variables = fields + p.global_vars;

    for (lvector2 *lists : {&t.value_nodes, &t.value_bcs, &t.load_nodes, &t.load_bcs,
                            &t.normal_nodes, &t.normal_bcs, &t.jump_nodes})
        empty_lists(*lists, variables);
    for (lvector *list : {&t.natural_cells, &t.jump_cells, &t.implicit_cells, &t.periodic_nodes})
        empty(*list);
    t.split_images.clear();

    bvector jumps;
    jumps.create(fields, fields);
    for (int32_t i = 1; i <= m.NODES; ++i) {
        const int32_t kind = m.NODEKIND[i];
        if (kind == meshbits::interior || !m.node_live(i)) continue;
        const int32_t image = m.image_of(i);
        // A node split at a jump names its twin in IMAGE: its periodic image is looked up.
        const bool split = (m.NODEFLAGS[i] & meshbits::jump_pair) != 0;
        const int32_t across = split ? m.periodic_image(i) : image;
        if (m.imaging && across > 0 && item_of(d, kind, m.KINDEX[i]).image > 0) {
            t.periodic_nodes.append(i);
            if (split) t.split_images[i] = across;
            // An image leads back, but at the corners of two maps: a corner (in 3D the column
            // over it) may go on to the image of its image, and the last corner of the chain
            // is the image of two.
            if (!split && m.image_of(image) != i && !m.chained_image(i))
                Thrower::internal_error("IMAGE NODES NOT RECIPROCAL");
        }
        bool any_jump = false;
        jumps.fill(0);
        for (int32_t j = 1; j <= fields; ++j) {
            const int32_t c = node_condition(m, i, j, bcs);
            if (c <= 0) continue;
            const bcrec &bc = bcs[c];
            if (value_kind(bc.kind)) {
                t.value_nodes[j].append(i);
                t.value_bcs[j].append(c);
                if (bc.coupled) add_node_cells(t.implicit_cells, m.NODECELLS[i]);
            } else if (bc.kind == bckind::normal || bc.kind == bckind::tangential) {
                // Joints (and 3D edges) have no single normal to carry the condition.
                if (kind == meshbits::joint || (m.dimension == 3 && kind == meshbits::edge))
                    continue;
                t.normal_nodes[j].append(i);
                t.normal_bcs[j].append(c);
            } else if (bc.kind == bckind::point_load) {
                t.load_nodes[j].append(i);
                t.load_bcs[j].append(c);
            } else if (bc.kind == bckind::contact) {
                jumps[j] = 1;
                any_jump = true;
            }
        }
        // Each pair of twins is listed once, by its lower node.
        if (!any_jump || !(i < image)) continue;
        for (int32_t j = 1; j <= fields; ++j)
            if (!jumps[j]) t.jump_nodes[j].append(i);
    }

    order_periodic_chains(m, t, t.periodic_nodes);

    const constrn *constraints = p.formulation ? &p.formulation->constraints : nullptr;
    const int32_t sides = m.dimension + 1;
    // The cell flags are what a redraw of the mesh on the GUI thread reads.
    mesh_change_lock hold(p);
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        m.CELLFLAGS[c] &= static_cast<uint16_t>(~cellflag::tabulated);
        if (!m.cell_live(c)) continue;
        uint16_t flags = 0;
        bool natural = false, jump = false;
        for (int32_t f = 1; f <= sides; ++f) {
            const int32_t b = m.BDID(c, f);
            if (b <= 0) continue;
            flags |= cellflag::boundary;
            for (int32_t j = 1; j <= fields; ++j) {
                const int32_t r = operate_detail::boundary_condition(d, m.dimension, b, j, bcs);
                if (r <= 0) continue;
                const int32_t kind = bcs[r].kind;
                natural = natural || kind == bckind::natural;
                jump = jump || kind == bckind::contact;
            }
        }
        if (natural) {
            t.natural_cells.append(c);
            flags |= cellflag::natural;
        }
        if (jump) {
            t.jump_cells.append(c);
            flags |= cellflag::jump;
        }
        for (int32_t k = 1; constraints && k <= constraints->count; ++k)
            if (in_constraint((*constraints)[k], m, c)) {
                flags |= cellflag::constraint;
                break;
            }
        m.CELLFLAGS[c] |= flags;
    }
}

void operate::set_bvals(pderec *problem, dvector2 &values, double time, int32_t velocity_mode) {
    traced trace("operate::set_bvals");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    const bcvector &bcs = conditions_of(p);
    systemrec &s = system_of(p);
    const bctables &t = s.tables;
    const int32_t fields = p.field_vars;
    if (values.count() < fields) length_error(values.count(), fields, "operate::set_bvals");

    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    element &e = tls->elements[0];
    locator &at = tls->locators[0];
    ev.bind_problem(&p);
    ev.solution = &values;
    ev.time_deriv = p.data ? p.data->deriv_set : nullptr;
    ev.time = time;
    ev.setup(e, at, m);

    const double *w = s.time_weights;
    for (int32_t j = 1; j <= fields && j <= t.value_nodes.count(); ++j) {
        const lvector &nodes = t.value_nodes[j];
        const lvector &indexes = t.value_bcs[j];
        dvector &u = values[j];
        for (int32_t k = 1; k <= nodes.length(); ++k) {
            const int32_t n = nodes[k];
            const bcrec &bc = bcs[indexes[k]];
            // An implicit value is solved for with the system, whose matrix then has rows
            // that are not symmetric.
            if (bc.coupled) {
                p.formulation->facts.symmetric = 0;
                continue;
            }
            if (m.locate_node(at, n, 0) == 0) continue;
            if (n > u.length()) index_error(n, u.length(), "operate::set_bvals");
            const int32_t l = bc.region_index(e.region);
            tree *value_tree = l <= bc.bc_form.count ? bc.bc_form[l] : nullptr;
            if (!value_tree) Thrower::internal_error("BC Value Missing In Region");
            const double g = ev.value(value_tree);
            if (!velocity_kind(bc.kind) || velocity_mode < 0 || velocity_mode > 3) {
                u[n] = g;
                continue;
            }
            // A velocity fixes U' = w0 U(n+1) + w1 U(n) + w2 U(n-1) + w3 U(n-2): solved for
            // U(n+1) with as many earlier levels as the mode says.
            if (velocity_mode == 0) continue;
            double rest = g;
            for (int32_t level = 1; level <= velocity_mode; ++level) {
                const dvector2 *history = p.data ? p.data->history[level - 1] : nullptr;
                if (!history || history->count() < j || (*history)[j].length() < n)
                    Thrower::internal_error("Velocity Condition Without Solution History");
                rest -= w[level] * (*history)[j][n];
            }
            u[n] = rest / w[0];
        }
    }

    if (t.periodic_nodes.length() == 0) return;
    const domain *d = m.owner_domain;
    std::vector<char> held;
    for (int32_t j = 1; j <= fields; ++j) {
        dvector &u = values[j];
        // A node whose value a condition holds keeps it: its partner follows it instead of
        // the two meeting halfway, which moved the held value off its condition.
        held.assign(static_cast<size_t>(m.NODES) + 1, 0);
        if (j <= t.value_nodes.count()) {
            const lvector &nodes = t.value_nodes[j];
            const lvector &indexes = t.value_bcs[j];
            for (int32_t k = 1; k <= nodes.length(); ++k)
                if (nodes[k] >= 1 && nodes[k] <= m.NODES && !bcs[indexes[k]].coupled)
                    held[static_cast<size_t>(nodes[k])] = 1;
        }
        for (int32_t a : t.periodic_nodes) {
            const int32_t b = t.periodic_image(a, m.image_of(a));
            if (b == 0 || b == a) continue;
            const int32_t kind = m.NODEKIND[a];
            if (kind != meshbits::joint && kind != meshbits::edge && kind != meshbits::face)
                Thrower::internal_error("Periodic Interior Node");
            const int32_t record = item_of(d, kind, m.KINDEX[a]).record;
            const double factor = d && record >= 1 && record <= d->periodic_records.count
                                      ? d->periodic_records[record].factor
                                      : 1.0;
            if (a > u.length() || b > u.length())
                index_error(a > b ? a : b, u.length(), "operate::set_bvals");
            const bool a_held = held[static_cast<size_t>(a)] != 0;
            const bool b_held = held[static_cast<size_t>(b)] != 0;
            if (a_held && b_held) continue;
            if (b_held) {
                u[a] = factor * u[b];
                continue;
            }
            if (!a_held) u[a] = (factor * u[b] + u[a]) * 0.5;
            u[b] = factor * u[a];
        }
        // Along a chain of images (longest first) a later pair moves a value an earlier pair
        // set: going back, each node of a chain takes its image's final value.
        for (int32_t k = t.periodic_nodes.length(); k >= 1; --k) {
            const int32_t a = t.periodic_nodes[k];
            const int32_t b = t.periodic_image(a, m.image_of(a));
            if (b <= 0 || b == a || !declared_node(m, d, b)) continue;
            const int32_t record = item_of(d, m.NODEKIND[a], m.KINDEX[a]).record;
            const double factor = d && record >= 1 && record <= d->periodic_records.count
                                      ? d->periodic_records[record].factor
                                      : 1.0;
            if (factor != 0) u[a] = u[b] / factor;
        }
    }
}
