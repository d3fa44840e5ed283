// The consistency check of coremesh and its fault reports. A fault is reported where it is
// found: an "EEK!" line and a full grid report in the thread's debug file, then the
// tangled-mesh message through the mesh's fault_quit hook, after which the rest of the check
// passes silently.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/coremesh.h"
#include "mesh/model/closenodes.h"
#include "mesh/model/worklists.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

FILE *debug_file() {
    return current_context()->debug;
}

void print_chain(FILE *file) {
    TBtable *table = current_context()->trace;
    if (table && file) table->print_chain(file, 10);
}

// Steps 1 to 5 of every report: the message twice around a full grid report. The first
// reporters refresh the traceback text; the others write the trace chain and flush the file,
// being the faults that often end a run. False when reports are off.
bool write_fault(coremesh &m, const char *message, const char *title, bool chain) {
    if (!m.report_faults) return false;
    FILE *debug = debug_file();
    if (debug) fprintf(debug, "EEK! %s\n", message);
    if (chain) {
        print_chain(debug);
    } else if (TBtable *table = current_context()->trace) {
        table->traceback();
    }
    if (debug) {
        m.print(debug, title, 0);
        fprintf(debug, "EEK! %s\n", message);
        if (chain) fflush(debug);
    }
    return true;
}

dpoint3 node_place(const coremesh &m, int32_t node) {
    return node >= 1 && node <= m.NODES ? m.POS[node] : dpoint3();
}

// The mean position of the cell's vertices.
dpoint3 cell_place(const coremesh &m, int32_t cell) {
    dpoint3 sum;
    int32_t vertices = m.dimension + 1;
    if (cell < 1 || cell > m.NCELLS) return sum;
    for (int32_t k = 1; k <= vertices && k <= m.NODIX.cols(); ++k) {
        dpoint3 p = node_place(m, m.NODIX(cell, k));
        sum.x += p.x;
        sum.y += p.y;
        sum.z += p.z;
    }
    return dpoint3{sum.x / vertices, sum.y / vertices, sum.z / vertices};
}

} // namespace

// ---- the reporters ----------------------------------------------------------------------------

void coremesh::mesh_tangled(const char *message, const dpoint3 &point) {
    char text[ThreadContext::scratch_size];
    if (dimension == 3)
        snprintf(text, sizeof text, "%s\nMesh is tangled near (%g,%g,%g)!", message, point.x,
                 point.y, point.z);
    else
        snprintf(text, sizeof text, "%s\nMesh is tangled near (%g,%g)!", message, point.x, point.y);
    FILE *debug = debug_file();
    if (debug) fprintf(debug, "%s\n", text);
    print_chain(debug);
    fault_quit(text);
    report_faults = 0;
}

void coremesh::eek_unbalanced(int32_t cell, int32_t a, int32_t b) {
    char text[128];
    snprintf(text, sizeof text, "Cell %d Node (%d,%d) Segment is Unbalanced!", cell, a, b);
    if (write_fault(*this, text, "SKEWED NODE", false)) mesh_tangled(text, node_place(*this, a));
}

void coremesh::eek_duplicate_node(int32_t a, int32_t b) {
    char text[128];
    snprintf(text, sizeof text, "Node %d Duplicates Node %d!", a, b);
    if (write_fault(*this, text, "DUPLICATE NODE", false)) mesh_tangled(text, node_place(*this, a));
}

// In 3D the cell is shown in the debug view first: the user then sees two questions.
void coremesh::eek_inverted(int32_t cell) {
    char text[128];
    snprintf(text, sizeof text, "Cell %d Is Inverted!", cell);
    if (!write_fault(*this, text, "BAD AREA", false)) return;
    if (dimension == 3) debug_cell(cell, text);
    mesh_tangled(text, cell_place(*this, cell));
}

void coremesh::eek_listed_twice(int32_t node, int32_t cell) {
    char text[128];
    snprintf(text, sizeof text, "Node %d Cell %d Listed Twice!\n", node, cell);
    if (write_fault(*this, text, "DUPLICATE NODECELL", true))
        mesh_tangled(text, node_place(*this, node));
}

void coremesh::eek_nodecell(int32_t node, int32_t cell) {
    char text[128];
    snprintf(text, sizeof text, "Node %d Cell %d Nonreciprocal!\n", node, cell);
    if (write_fault(*this, text, "BAD NODECELL", true)) mesh_tangled(text, node_place(*this, node));
}

// A missing node has no place to name: the report ends with the grid report.
void coremesh::eek_vertex(int32_t cell, int32_t node) {
    char text[128];
    snprintf(text, sizeof text, "Cell %d Vertex %d Nonreciprocal!", cell, node);
    if (!write_fault(*this, text, "BAD NODIX", true)) return;
    if (node >= 1 && node <= NODES) mesh_tangled(text, POS[node]);
}

void coremesh::eek_nabor(int32_t cell, int32_t n) {
    char text[128];
    snprintf(text, sizeof text, "Cell %d Nabor %d Nonreciprocal!", cell, n);
    if (write_fault(*this, text, "BAD NABOR", true)) mesh_tangled(text, cell_place(*this, cell));
}

// A warning, not a fault: boundary conditions may land on the wrong sides, but the mesh
// itself holds together, so reporting stays on and the run may go on.
void coremesh::bdid_report(const lvector &cells) {
    if (!report_faults) return;
    char text[160];
    snprintf(text, sizeof text,
             "%d Cells have Inconsistent Boundary Identifiers!\nBoundary Conditions may be "
             "mis-applied.",
             cells.length());
    FILE *debug = debug_file();
    if (debug) {
        fprintf(debug, "%s\n", text);
        print_chain(debug);
        lvector nodes;
        for (int32_t c : cells) {
            print_cell(debug, c);
            if (c < 1 || c > NCELLS) continue;
            for (int32_t k = 1; k <= NODIX.cols(); ++k) {
                int32_t n = NODIX(c, k);
                if (n >= 1 && n <= NODES) nodes.enlist(n);
            }
        }
        for (int32_t n : nodes)
            print_node(debug, n);
    }
    warning_quit(text);
}

// ---- the check --------------------------------------------------------------------------------

namespace {

// The node chain of edge e of a higher-order cell, from end to end; null for a selector
// without chains.
const int32_t *edge_chain(int32_t selector, int32_t e) {
    switch (selector) {
    case basisfun::tri6:
        return basisfun::tri6_sides[e];
    case basisfun::tri9:
        return basisfun::tri9_sides[e];
    case basisfun::tet10:
        return basisfun::tet10_edges[e];
    case basisfun::tet20:
        return basisfun::tet20_edges[e];
    default:
        return nullptr;
    }
}

} // namespace

void coremesh::check_mesh(uint8_t selector, int32_t flags) {
    traced trace("coremesh::check_mesh");
    // Reports on; the widths the selector fixes.
    report_faults = 1;
    int32_t b = basisfun::checked(selector);
    int32_t sides = std::min(dimension + 1, NABOR.cols());
    int32_t npc = std::min<int32_t>(basisfun::basis_nodes[b], NODIX.cols());
    int32_t nps = basisfun::basis_side_nodes[b];
    auto in_cells = [this](int32_t c) { return c >= 1 && c <= NCELLS; };

    // Neighbour reciprocity, and with flag 1 the nodes two neighbours share.
    for (int32_t c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        for (int32_t k = 1; k <= sides; ++k) {
            int32_t n = NABOR(c, k);
            if (n == 0) continue;
            int32_t d = n > 0 ? n : -n;
            int32_t back = n > 0 ? c : -c;
            bool good = false;
            if (in_cells(d) && cell_live(d)) {
                for (int32_t j = 1; j <= sides; ++j) {
                    if (NABOR(d, j) != back) continue;
                    good = true;
                    if (n < 0 || !(flags & meshcheck::shared_nodes)) continue;
                    int32_t shared = 0;
                    for (int32_t i = 1; i <= npc; ++i)
                        for (int32_t l = 1; l <= npc; ++l)
                            if (NODIX(c, i) == NODIX(d, l)) ++shared;
                    if (shared != nps) eek_nabor(c, n);
                }
            }
            if (!good) eek_nabor(c, n);
        }
    }

    // Vertex reciprocity: every node of a live cell lists it.
    for (int32_t c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        for (int32_t k = 1; k <= npc; ++k) {
            int32_t m = NODIX(c, k);
            if (m == 0) {
                eek_vertex(c, 0);
            } else if (m > NODES) {
                eek_vertex(c, m);
            } else if (m > 0 && node_live(m) && !NODECELLS[m].find(c)) {
                eek_vertex(c, m);
            }
        }
    }

    // The node lists: live cells that hold the node, each once.
    for (int32_t m = 1; m <= NODES; ++m) {
        if (!node_live(m)) continue;
        const lvector &list = NODECELLS[m];
        for (int32_t p = 1; p <= list.length(); ++p) {
            int32_t e = list[p];
            if (!in_cells(e) || !cell_live(e)) {
                eek_nodecell(m, e);
                continue;
            }
            for (int32_t q = 1; q < p; ++q)
                if (list[q] == e) eek_listed_twice(m, e);
            bool held = false;
            for (int32_t k = 1; k <= npc && !held; ++k)
                held = NODIX(e, k) == m;
            if (!held) eek_nodecell(m, e);
        }
    }

    // Boundary ids against neighbours and regions; inverted cells.
    lvector &inconsistent = work_lists[worklists::check_cells];
    if (inconsistent.length() != 0) inconsistent.resize(0, -1);
    element measured;
    measured.set_basis(basis);
    for (int32_t c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        if (flags & meshcheck::boundary_ids) {
            for (int32_t k = 1; k <= sides && k <= BDID.cols(); ++k) {
                int32_t id = BDID(c, k);
                int32_t d = NABOR(c, k);
                if (id != 0) {
                    // Both sides of an interior boundary carry its id.
                    int32_t j = in_cells(d) ? nabor_index(d, c) : 0;
                    if (d < 1 || (j != 0 && j <= BDID.cols() && BDID(d, j) == id)) continue;
                    inconsistent.enlist(c);
                    if (in_cells(d)) inconsistent.enlist(d);
                    continue;
                }
                // A side without an id lies inside one region; a periodic link compares the
                // region of the cell it leads to.
                int32_t other = d < 0 ? -d : d;
                if (d == 0 || !in_cells(other) || CELLREG[other] != CELLREG[c])
                    inconsistent.enlist(c);
            }
        }
        if (flags & meshcheck::inverted) {
            load_cell(measured, c);
            double size = measured.measure();
            if (!(size > 0) && !std::isnan(size)) eek_inverted(c);
        }
    }

    if (inconsistent.length() > 0) bdid_report(inconsistent);

    // Neighbours against the node lists.
    if ((flags & meshcheck::list_nabors) && dimension == 2) {
        for (int32_t c = 1; c <= NCELLS; ++c) {
            if (!cell_live(c)) continue;
            for (int32_t k = 1; k <= 3; ++k) {
                int32_t p = NODIX(c, rot[k][2]), q = NODIX(c, rot[k][3]);
                int32_t e = common_cell(p, q);
                if (e == c) e = last_common_cell(p, q);
                if (e == c) {
                    if (NABOR(c, k) >= 1) eek_nabor(c, k);
                    continue;
                }
                if (e < 1 || NABOR(c, k) != e || !nabor_index(e, c)) eek_nabor(c, k);
            }
        }
    }
    if ((flags & meshcheck::list_nabors) && dimension == 3) {
        lvector &shared = work_lists[worklists::check_shared];
        for (int32_t c = 1; c <= NCELLS; ++c) {
            if (!cell_live(c)) continue;
            for (int32_t k = 1; k <= 4; ++k) {
                const int32_t *f = basisfun::tet_faces[k];
                int32_t found =
                    common_cells3(shared, NODIX(c, f[1]), NODIX(c, f[2]), NODIX(c, f[3]));
                bool good;
                if (found == 2) {
                    int32_t o = shared[1] == c ? shared[2] : shared[1];
                    good = NABOR(c, k) == (nabor_index(o, c) ? o : -o);
                } else {
                    good = NABOR(c, k) < 1;
                }
                if (!good) eek_nabor(c, k);
            }
        }
    }

    // Duplicate nodes, reported even after an earlier fault.
    if (flags & meshcheck::duplicate_nodes) {
        report_faults = 1;
        int32_t i = 0, j = 0;
        if (first_close_pair(*this, 1e-6 * bounds.min.distance(bounds.max), i, j))
            eek_duplicate_node(i, j);
    }

    // Higher-order nodes evenly spaced along every edge.
    int32_t order = basisfun::basis_order[b];
    if ((flags & meshcheck::node_placement) && dimension > 1 && (order == 2 || order == 3) &&
        basisfun::basis_nodes[b] <= NODIX.cols() && edge_chain(b, 1)) {
        int32_t edge_count = dimension == 2 ? 3 : 6;
        FILE *debug = debug_file();
        for (int32_t c = 1; c <= NCELLS; ++c) {
            if (!cell_live(c)) continue;
            for (int32_t e = 1; e <= edge_count; ++e) {
                const int32_t *chain = edge_chain(b, e);
                double part[4] = {0, 0, 0, 0};
                double whole = 0;
                for (int32_t j = 1; j <= order; ++j) {
                    part[j] = node_place(*this, NODIX(c, chain[j]))
                                  .distance(node_place(*this, NODIX(c, chain[j + 1])));
                    whole += part[j];
                }
                for (int32_t j = 1; j <= order; ++j) {
                    double fraction = part[j] / whole;
                    if (!(std::fabs(fraction - 1.0 / order) > 0.001)) continue;
                    int32_t a = NODIX(c, chain[j]), z = NODIX(c, chain[j + 1]);
                    if (debug)
                        fprintf(debug, "CELL %d EDGE %d PART %d NODES (%d,%d) DIST %g FRAC %g\n", c,
                                e, j, a, z, part[j], fraction);
                    eek_unbalanced(c, a, z);
                }
            }
        }
    }
}
