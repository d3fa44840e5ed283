// The structure of the global system: node graphs, the node variable table, the equation map
// and the empty pattern of the system matrix.
#include "fem/structure/loading.h"

#include <unordered_set>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "baselib/containers/lvector.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "fem/assembly/operate.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

// Row block sizes and the node variable table hold bytes.
constexpr int32_t max_node_unknowns = 255;

// The elapsed-time display is refreshed once per this many rows.
constexpr int32_t rows_per_refresh = 4096;

compmesh &mesh_of(pderec &p) {
    if (!p.mesh) Thrower::internal_error("Matrix Structure Without A Mesh");
    return *p.mesh;
}

// The nodes of a cell that the basis couples: its first basis_nodes, within the mesh's rows.
int32_t coupled_nodes(const coremesh &m, int32_t basis) {
    int32_t n = basis >= 1 && basis < basisfun::selector_count ? basisfun::basis_nodes[basis]
                                                               : m.nodes_per_cell;
    return std::min(n, m.NODIX.cols());
}

// Builds graph rows one at a time with one reusable work list: a node's column is taken once
// per row, found by the row's stamp on the node, so a row costs the entries of its cells and
// the sort of its few columns.
class row_builder {
public:
    explicit row_builder(int32_t nodes) {
        stamp_.create(nodes, nodes);
        stamp_.fill(0);
        columns_.create(0, 100);
    }
    // Starts row id (ids grow from 1, so no stamp needs clearing).
    void begin(int32_t id) {
        id_ = id;
        columns_.resize(0, -1);
    }
    void add(int32_t node, int32_t column) {
        if (stamp_[node] == id_) return;
        stamp_[node] = id_;
        columns_.append(column);
    }
    // The columns, ascending, appended to a list of all the rows' columns.
    void store(std::vector<int32_t> &all) {
        std::sort(columns_.begin(), columns_.end());
        all.insert(all.end(), columns_.begin(), columns_.end());
    }
    // The columns, ascending, with value 0.
    void store(ldvector &row) {
        std::sort(columns_.begin(), columns_.end());
        const int32_t n = columns_.length();
        row.resize(n, n);
        for (int32_t k = 1; k <= n; ++k) {
            row.index(k) = columns_[k];
            row.value(k) = 0.0;
        }
    }

private:
    lvector stamp_;
    lvector columns_;
    int32_t id_ = 0;
};

void refresh_elapsed(pderec &p, int32_t row) {
    if (row % rows_per_refresh == 0) p.show_elapsed_time(p.lines.elapsed);
}

// The periodic couplings of the whole-mesh graph: each periodic node's rows are carried to its
// image, so the image couples with the node's neighbours and their images.
void couple_periodics(pderec &p, compmesh &m, SparseMx &graph, int32_t per_cell) {
    if (!p.linear) return;
    const bctables &t = p.linear->tables;
    const lvector &periodic = t.periodic_nodes;
    auto image_of = [&](int32_t n) { return t.periodic_image(n, m.image_of(n)); };
    std::unordered_set<int32_t> listed(periodic.begin(), periodic.end());
    for (int32_t d : periodic) {
        const int32_t first = image_of(d);
        if (first == 0) {
            if (FILE *debug = current_context()->debug) m.print(debug, "BAD IMAGES", 0);
            Thrower::internal_error("BAD PERIODIC IMAGE TABLE");
        }
        // Where images chain (a corner periodic in two directions), the rows travel on to the
        // end of the chain, which couples with the node's neighbours too.
        int32_t steps = 0;
        for (int32_t e = first; e > 0; e = listed.count(e) ? image_of(e) : 0) {
            if (e == d || ++steps > periodic.length()) break;
            for (int32_t c : m.NODECELLS[d]) {
                if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
                for (int32_t k = 1; k <= per_cell; ++k) {
                    const int32_t f = m.NODIX(c, k);
                    if (f < 1) continue;
                    graph.store(e, f, 0.0);
                    graph.store(f, e, 0.0);
                    // A node split at a jump has a twin as well as a periodic image.
                    for (const int32_t image : {m.image_of(f), image_of(f)}) {
                        if (image <= 0) continue;
                        graph.store(e, image, 0.0);
                        graph.store(image, e, 0.0);
                    }
                }
            }
        }
    }
}

// Whether variable v exists in a live cell around node n.
bool present_at(const pderec &p, const coremesh &m, int32_t n, int32_t v) {
    for (int32_t c : m.NODECELLS[n]) {
        if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
        if (!p.data || p.data->active_in(v, m.CELLREG[c])) return true;
    }
    return false;
}

bool in_current_set(const pderec &p, int32_t v) {
    for (int32_t k = 1; k <= p.eqset_vars.length(); ++k)
        if (p.eqset_vars[k] == v) return true;
    return false;
}

// The byte tables cannot hold what the script asks for: a script error that says so.
[[noreturn]] void too_many_unknowns(int32_t count, int32_t node) {
    char text[160];
    snprintf(text, sizeof text, "%d Unknowns At Node %d Exceed The Limit Of %d", count, node,
             max_node_unknowns);
    Thrower::parse_error_unplaced(text);
}

[[noreturn]] void variable_beyond_table(int32_t variable, int32_t node) {
    char text[160];
    snprintf(text, sizeof text, "Variable %d At Node %d Exceeds The Limit Of %d Variables",
             variable, node, max_node_unknowns);
    Thrower::parse_error_unplaced(text);
}

// The widest reach below or above the diagonal among the node rows and columns of the system
// matrix that the node graph gives in its present row order (order: position to node, empty
// for the identity), each node's unknowns numbered together.
// The band of the node rows, the graph's rows and columns numbered through newpos when it is
// given (the graph then in input numbering, as it would be renumbered by order and newpos).
int64_t node_row_band(const SparseMx &graph, const lvector &order, const bvector &counts,
                      const lvector *newpos = nullptr) {
    const int32_t n = graph.count;
    auto node_at = [&](int32_t position) {
        return order.length() == 0 ? position : order[position];
    };
    std::vector<int64_t> offset(static_cast<size_t>(n) + 2, 0);
    for (int32_t i = 1; i <= n; ++i)
        offset[size_t(i) + 1] = offset[size_t(i)] + counts[node_at(i)];
    int64_t band = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const int64_t ki = counts[node_at(i)];
        if (ki == 0) continue;
        const ldvector &r = graph.row[newpos ? node_at(i) : i];
        for (int32_t q = 1; q <= r.length(); ++q) {
            const int32_t c = newpos ? (*newpos)[r.index(q)] : r.index(q);
            const int64_t kc = counts[node_at(c)];
            if (kc == 0) continue;
            const int64_t lower = offset[size_t(i)] + ki - (offset[size_t(c)] + 1);
            const int64_t upper = offset[size_t(c)] + kc - (offset[size_t(i)] + 1);
            band = std::max({band, lower, upper});
        }
    }
    return band;
}

void empty(lvector &list) {
    list.resize(0, -1);
}

// The nodes of a 1D mesh in the order of the line: cell by cell along x, each cell's lower end,
// its inner nodes from that end, then its upper end; nodes in no live cell follow in mesh order.
// The mesh numbers its vertices before the nodes within its cells, and the sweeps of neighbour
// means leave such a chain jumbled over a wide band; numbered along the line, the chain's
// factor fills nothing and is exact (see coupling::build_precon).
void line_order(const compmesh &m, int32_t nodes, int32_t per_cell, lvector &order,
                lvector &newpos) {
    std::vector<int32_t> cells;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) cells.push_back(c);
    auto middle = [&m](int32_t c) { return m.POS[m.NODIX(c, 1)].x + m.POS[m.NODIX(c, 2)].x; };
    std::stable_sort(cells.begin(), cells.end(),
                     [&](int32_t a, int32_t b) { return middle(a) < middle(b); });
    order.resize(nodes, nodes);
    newpos.resize(nodes, nodes);
    newpos.fill(0);
    int32_t placed = 0;
    auto place = [&](int32_t node) {
        if (node < 1 || node > nodes || newpos[node] != 0) return;
        newpos[node] = ++placed;
        order[placed] = node;
    };
    for (int32_t c : cells) {
        const bool reversed = m.POS[m.NODIX(c, 2)].x < m.POS[m.NODIX(c, 1)].x;
        place(m.NODIX(c, reversed ? 2 : 1));
        for (int32_t j = 3; j <= per_cell; ++j)
            place(m.NODIX(c, reversed ? per_cell + 3 - j : j));
        place(m.NODIX(c, reversed ? 1 : 2));
    }
    for (int32_t n = 1; n <= nodes; ++n)
        place(n);
}

} // namespace

void loading::map_matrix(pderec *problem, int32_t status_kind) {
    traced trace("loading::map_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    systemrec &s = system_of(p);
    // The assembly's cell classes, entry map and compacted rows belong to the old structure.
    s.classes_for_cells = -1;
    s.compacted_entries = -1;
    s.entries_for_cells = -1;
    const int32_t nodes = m.NODES;
    const int32_t fields = p.field_vars, globals = p.global_vars, constraints = p.constraints;
    const int32_t basis = p.solution_basis ? p.solution_basis : m.basis;

    // The field variables of the current set, ascending.
    lvector active;
    active.create(0, fields > 0 ? fields : 1);
    for (int32_t v = 1; v <= fields; ++v)
        if (in_current_set(p, v)) active.append(v);

    s.node_vars.Create(nodes, fields > 0 ? fields : 1, 0);
    s.node_vars.Fill(0);
    s.node_counts.resize(nodes, nodes);
    s.node_counts.fill(0);
    int32_t node_unknowns = 0;
    for (int32_t n = 1; n <= nodes; ++n) {
        int32_t count = 0;
        for (int32_t v : active)
            if (present_at(p, m, n, v)) {
                ++count;
                if (count > max_node_unknowns) continue;
                if (v > max_node_unknowns) variable_beyond_table(v, n);
                s.node_vars(n, count) = static_cast<uint8_t>(v);
            }
        if (count > max_node_unknowns) too_many_unknowns(count, n);
        s.node_counts[n] = static_cast<uint8_t>(count);
        node_unknowns += count;
    }
    const int32_t blocks = fields + globals + (constraints > 0 ? 1 : 0);
    s.block_sizes.resize(blocks, blocks);
    for (int32_t v = 1; v <= fields; ++v)
        s.block_sizes[v] = nodes;
    for (int32_t g = 1; g <= globals; ++g)
        s.block_sizes[fields + g] = 1;
    if (constraints > 0) s.block_sizes[blocks] = constraints;
    int32_t active_globals = 0;
    for (int32_t g = 1; g <= globals; ++g)
        if (in_current_set(p, fields + g)) ++active_globals;
    s.node_unknowns = node_unknowns;
    s.solved_unknowns = node_unknowns + active_globals;
    s.total_unknowns = s.solved_unknowns + constraints;

    operate::tabulate_bcs(problem);
    link_matrix(problem, s.node_graph, nodes, basis);
    p.do_status(status_kind);
    empty(s.reorder);
    empty(s.reorder_inverse);
    const bool symmetric = p.formulation && p.formulation->facts.symmetric;
    const bool reorder = (p.select.reorder && symmetric && !p.timedep) || p.select.bandmin;
    // The graph stays in mesh numbering for the run: the renumbering is found without moving
    // its rows, and the expansion reads the graph through it.
    if (reorder && nodes > 0) {
        const int64_t before = node_row_band(s.node_graph, s.reorder, s.node_counts);
        s.node_graph.owner = problem; // its sweeps poll the run's interrupt
        s.node_graph.bandwidth_order(s.reorder_inverse, s.reorder, p.select.dense != 0);
        // The reordering is a heuristic: where it would widen the band of the node rows (a
        // mesh already numbered well), the mesh order stays.
        int64_t band = node_row_band(s.node_graph, s.reorder, s.node_counts, &s.reorder_inverse);
        if (band > before) {
            empty(s.reorder);
            empty(s.reorder_inverse);
            band = before;
        }
        // A line is better numbered along itself, where that band is no wider.
        if (m.dimension == 1) {
            lvector order, newpos;
            line_order(m, nodes, coupled_nodes(m, basis), order, newpos);
            const int64_t along = node_row_band(s.node_graph, order, s.node_counts, &newpos);
            if (along <= band) {
                s.reorder.assign(order);
                s.reorder_inverse.assign(newpos);
            }
        }
    }
    lvector2 &map = s.equation_map;
    map.Resize(fields, -1);
    for (int32_t v = 1; v <= fields; ++v) {
        map[v].resize(nodes, nodes);
        map[v].fill(0);
    }
    const int32_t extra = s.total_unknowns - node_unknowns;
    s.jacobian.expand_node_graph(map, s.row_blocks, s.node_graph, s.reorder, s.node_vars,
                                 s.node_counts, extra, &s.reorder_inverse);
    map.Resize(blocks, -1);
    for (int32_t b = fields + 1; b <= blocks; ++b) {
        map[b].resize(s.block_sizes[b], s.block_sizes[b]);
        map[b].fill(0);
    }
    p.do_status(status_kind);

    // Global rows are dense; their columns come after every node column.
    SparseMx &a = s.jacobian;
    const int32_t total = s.total_unknowns, solved = s.solved_unknowns;
    lvector global_rows;
    global_rows.create(0, globals > 0 ? globals : 1);
    int32_t last = node_unknowns;
    for (int32_t g = 1; g <= globals; ++g) {
        if (!in_current_set(p, fields + g)) continue;
        map[fields + g][1] = ++last;
        global_rows.append(last);
    }
    for (int32_t e : global_rows) {
        ldvector &r = a.row[e];
        r.resize(total, total);
        for (int32_t j = 1; j <= total; ++j) {
            r.index(j) = j;
            r.value(j) = 0.0;
        }
    }
    // Constraint rows couple with every solved unknown and their own multiplier.
    for (int32_t k = 1; k <= constraints; ++k) {
        const int32_t e = solved + k;
        map[blocks][k] = e;
        ldvector &r = a.row[e];
        r.resize(solved + 1, solved + 1);
        for (int32_t j = 1; j <= solved; ++j) {
            r.index(j) = j;
            r.value(j) = 0.0;
        }
        r.index(solved + 1) = e;
        r.value(solved + 1) = 0.0;
    }
    // The node rows take the global and constraint columns, ascending after their own.
    for (int32_t i = 1; i <= node_unknowns; ++i) {
        ldvector &r = a.row[i];
        for (int32_t e : global_rows)
            r.append(e, 0.0);
        for (int32_t k = 1; k <= constraints; ++k)
            r.append(solved + k, 0.0);
    }
}

void loading::link_matrix(pderec *problem, SparseMx &graph, int32_t node_count, int32_t basis) {
    traced trace("loading::link_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    if (node_count > m.NODES) length_error(m.NODES, node_count, "loading::link_matrix");
    const int32_t per_cell = coupled_nodes(m, basis);
    // The rows are gathered into one list and laid out in one block: a graph row by row
    // would cost an allocation per node.
    // The list is reserved at a bound (each cell's nodes counted at every node of the cell),
    // so that it is never moved while it grows; what it leaves untouched costs no memory.
    std::vector<int32_t> starts, columns;
    starts.reserve(static_cast<size_t>(node_count) + 1);
    starts.push_back(0);
    size_t bound = 0;
    for (int32_t n = 1; n <= node_count; ++n) {
        bound += 1;
        if (n <= m.NODECELLS.count())
            bound += static_cast<size_t>(m.NODECELLS[n].length()) * static_cast<size_t>(per_cell);
    }
    columns.reserve(bound);
    row_builder rows(m.NODES);
    for (int32_t n = 1; n <= node_count; ++n) {
        rows.begin(n);
        rows.add(n, n);
        if (m.node_live(n))
            for (int32_t c : m.NODECELLS[n]) {
                if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
                for (int32_t k = 1; k <= per_cell; ++k) {
                    const int32_t f = m.NODIX(c, k);
                    if (f >= 1 && f <= node_count) rows.add(f, f);
                }
            }
        rows.store(columns);
        starts.push_back(static_cast<int32_t>(columns.size()));
        refresh_elapsed(p, n);
    }
    graph.set_pattern(node_count, starts, columns);
    couple_periodics(p, m, graph, per_cell);
}

void loading::link_matrix(pderec *problem, SparseMx &graph, lvector &local_to_node,
                          lvector &node_to_local, int32_t selector, int32_t basis) {
    traced trace("loading::link_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    const int32_t nodes = m.NODES;
    const int32_t per_cell = coupled_nodes(m, basis);
    node_to_local.resize(nodes, nodes);
    node_to_local.fill(0);
    local_to_node.resize(0, nodes);
    if (selector == 0) {
        for (int32_t n = 1; n <= nodes; ++n) {
            node_to_local[n] = n;
            local_to_node.append(n);
        }
    } else {
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_select(c, selector)) continue;
            for (int32_t k = 1; k <= per_cell; ++k) {
                const int32_t f = m.NODIX(c, k);
                if (f < 1 || f > nodes || node_to_local[f] != 0) continue;
                node_to_local[f] = local_to_node.append(f);
            }
        }
    }
    const int32_t locals = local_to_node.length();
    graph.resize(locals, locals);
    row_builder rows(nodes);
    for (int32_t j = 1; j <= locals; ++j) {
        const int32_t n = local_to_node[j];
        rows.begin(j);
        rows.add(n, j);
        for (int32_t c : m.NODECELLS[n]) {
            if (c < 1 || c > m.NCELLS || !m.cell_select(c, selector)) continue;
            for (int32_t k = 1; k <= per_cell; ++k) {
                const int32_t f = m.NODIX(c, k);
                if (f >= 1 && f <= nodes && node_to_local[f] != 0) rows.add(f, node_to_local[f]);
            }
        }
        rows.store(graph.row[j]);
        refresh_elapsed(p, j);
    }
}
