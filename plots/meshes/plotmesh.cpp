// The plot mesh: its own arrays kept in step with every edit of the base mesh, its copy,
// check and pause, and the integral and boundary drawing over it.
#include "plots/meshes/plotmesh.h"

#include <cmath>
#include <cstdio>

#include "baselib/containers/dvector.h"
#include "baselib/containers/lvector2.h"
#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "graphics/drawing.h"

namespace {

const int32_t (&rot)[4][10] = basisfun::tri_rotation;

// A cell that a split cut from a curved cell keeps the curved geometry where its own side
// nodes, which the split placed through the curved cell's map, lie off the straight cell
// through its vertices: split again with the straight map, it would put its new nodes on
// chords, and a path along a curved boundary would zigzag between the curve and its chords.
void keep_curved(coremesh &m, int32_t cell, int32_t parent) {
    if (m.XBASIS[parent] == m.XBASIS[cell]) return;
    const int32_t vertices = m.dimension + 1;
    const dpoint3 &first = m.POS[m.NODIX(cell, 1)];
    const double size = first.distance(m.POS[m.NODIX(cell, 2)]);
    for (int32_t k = vertices + 1; k <= m.nodes_per_cell; ++k) {
        const double *local = basisfun::node_local(m.basis, k);
        dpoint3 straight;
        for (int32_t i = 1; i <= vertices; ++i) {
            const dpoint3 &v = m.POS[m.NODIX(cell, i)];
            straight.x += local[i - 1] * v.x;
            straight.y += local[i - 1] * v.y;
            straight.z += local[i - 1] * v.z;
        }
        if (straight.distance(m.POS[m.NODIX(cell, k)]) > 1e-9 * size) {
            m.XBASIS[cell] = m.XBASIS[parent];
            return;
        }
    }
}

dpoint xy(const dpoint3 &p) {
    return dpoint{p.x, p.y};
}

} // namespace

plotmesh::plotmesh(uint8_t selector, const domain *source) : coremesh(selector) {
    extra_counted_ = sizeof(plotmesh) - sizeof(coremesh);
    current_context()->bytes_in_use += extra_counted_;
    source_domain = source;
}

plotmesh::~plotmesh() {
    current_context()->bytes_in_use -= extra_counted_;
}

// ---- the base mesh's operations ---------------------------------------------------------------

void plotmesh::print_cell_extra(FILE *file, int32_t cell) {
    int32_t source = cell >= 1 && cell <= SRCCELL.length() ? SRCCELL[cell] : 0;
    fprintf(file, " | %3d", source);
}

int32_t plotmesh::print_node_extra(FILE *file, int32_t node) {
    if (node < 1 || node > SRCPOS.length()) return 0;
    const dpoint3 &p = SRCPOS[node];
    bstring number;
    number.from_double(p.x);
    int32_t written = fprintf(file, "| %10s ", number.text ? number.text : "");
    if (space_dim > 1) {
        number.from_double(p.y);
        written += fprintf(file, "%10s ", number.text ? number.text : "");
    }
    if (space_dim > 2) {
        number.from_double(p.z);
        written += fprintf(file, "%10s ", number.text ? number.text : "");
    }
    return written;
}

void plotmesh::cells_resized(int32_t, int32_t) {
    // The whole capacity at once: appending a cell then only moves the length.
    int32_t had = SRCCELL.length();
    SRCCELL.resize(NCELLS, cell_capacity);
    for (int32_t c = had + 1; c <= NCELLS; ++c)
        SRCCELL[c] = 0;
}

void plotmesh::cell_added() {
    SRCCELL.resize(NCELLS, cell_capacity);
    SRCCELL[NCELLS] = 0;
}

void plotmesh::cell_copied(int32_t to, int32_t from) {
    SRCCELL[to] = SRCCELL[from];
}

void plotmesh::nodes_resized(int32_t, int32_t) {
    int32_t had = SRCPOS.length();
    SRCPOS.resize(NODES, node_capacity);
    for (int32_t n = had + 1; n <= NODES; ++n)
        SRCPOS[n] = POS[n];
}

void plotmesh::node_added() {
    SRCPOS.resize(NODES, node_capacity);
    SRCPOS[NODES] = POS[NODES];
}

void plotmesh::node_moved(int32_t to, int32_t from) {
    SRCPOS[to] = SRCPOS[from];
}

void plotmesh::cells_linearized(const lvector2 &map) {
    const int32_t old_cells = map.count() >= 1 ? map[1].length() : 0;
    for (int32_t r = 1; r <= map.count(); ++r) {
        const lvector &row = map[r];
        for (int32_t c = 1; c <= row.length(); ++c)
            if (row[c] > 0) SRCCELL[row[c]] = SRCCELL[c];
    }
    // The centre node of a cubic triangle is vertex 3 of its fourth sub-cell.
    if (basis != basisfun::tri9 || map.count() < 4) return;
    for (int32_t c = 1; c <= old_cells; ++c) {
        int32_t sub = map[4][c];
        if (sub <= 0) continue;
        int32_t centre = NODIX(sub, 3);
        if (centre >= 1 && centre <= NODES) SRCPOS[centre] = POS[centre];
    }
}

void plotmesh::line_split(int32_t a, int32_t b, locator &) {
    SRCCELL[b] = SRCCELL[a];
    auto take_position = [this](int32_t node) { SRCPOS[node] = POS[node]; };
    switch (basis) {
    case basisfun::lin2:
        take_position(NODIX(a, 2));
        return;
    case basisfun::lin3:
        take_position(NODIX(a, 3));
        take_position(NODIX(b, 3));
        return;
    case basisfun::lin4:
        take_position(NODIX(a, 2));
        take_position(NODIX(a, 3));
        take_position(NODIX(b, 4));
        return;
    default:
        Thrower::internal_error("Illegal basis");
    }
}

void plotmesh::tri_split(int32_t a, const int32_t *q, int32_t d, const int32_t *r, int32_t a2,
                         int32_t d2, locator &, locator &) {
    SRCCELL[a2] = SRCCELL[a];
    keep_curved(*this, a2, a);
    if (d > 0) {
        SRCCELL[d2] = SRCCELL[d];
        keep_curved(*this, d2, d);
    }
    auto take_position = [this](int32_t node) {
        if (node >= 1 && node <= NODES) SRCPOS[node] = POS[node];
    };
    // The new nodes by where the pair split leaves them: the new vertex opposite a's first
    // rotated vertex, and in the higher bases the new side nodes of the four cells.
    switch (basis) {
    case basisfun::tri3:
        take_position(NODIX(a, q[3]));
        return;
    case basisfun::tri6:
        take_position(NODIX(a, q[4]));
        take_position(NODIX(a, q[5]));
        take_position(NODIX(a2, q[4]));
        if (d > 0) take_position(NODIX(d, r[6]));
        return;
    case basisfun::tri9:
        take_position(NODIX(a, q[3]));
        take_position(NODIX(a, q[4]));
        take_position(NODIX(a, q[5]));
        take_position(NODIX(a, q[8]));
        take_position(NODIX(a2, q[7]));
        if (d > 0) {
            take_position(NODIX(d, r[6]));
            take_position(NODIX(d, r[9]));
        }
        return;
    default:
        return;
    }
}

void plotmesh::edge_node_made(int32_t end1, int32_t end2, int32_t node, locator &) {
    SRCPOS[node] = POS[node];
    if (!source_domain) return;
    // A domain edge both ends lie on holds the whole segment, and so does a face they share;
    // ends with neither leave the node what the split made it.
    const int32_t k1 = NODEKIND[end1], i1 = KINDEX[end1];
    const int32_t k2 = NODEKIND[end2], i2 = KINDEX[end2];
    if (const int32_t e = source_domain->common_edge(k1, i1, k2, i2)) {
        NODEKIND[node] = meshbits::edge;
        KINDEX[node] = e;
    } else if (const int32_t f = source_domain->common_face(k1, i1, k2, i2)) {
        NODEKIND[node] = meshbits::face;
        KINDEX[node] = f;
    }
}

void plotmesh::tet_split(int32_t old_cell, const int32_t *, int32_t new_cell, int32_t, int32_t) {
    SRCCELL[new_cell] = SRCCELL[old_cell];
    keep_curved(*this, new_cell, old_cell);
}

void plotmesh::cell_compress(const lvector &) {
    SRCCELL.resize(NCELLS, cell_capacity);
}

void plotmesh::nodes_renumbered(const lvector &) {
    SRCPOS.resize(NODES, node_capacity);
}

void plotmesh::copy_mesh(const coremesh &other) {
    traced trace("plotmesh::copy_mesh");
    if (&other == this) return;
    coremesh::copy_mesh(other);
    SRCPOS.resize(NODES, node_capacity);
    SRCCELL.resize(NCELLS, cell_capacity);
    if (const auto *source = dynamic_cast<const plotmesh *>(&other)) {
        for (int32_t n = 1; n <= NODES; ++n)
            SRCPOS[n] = source->SRCPOS[n];
        for (int32_t c = 1; c <= NCELLS; ++c)
            SRCCELL[c] = source->SRCCELL[c];
        return;
    }
    for (int32_t n = 1; n <= NODES; ++n)
        SRCPOS[n] = POS[n];
    for (int32_t c = 1; c <= NCELLS; ++c)
        SRCCELL[c] = c;
}

void plotmesh::check_mesh(uint8_t selector, int32_t flags) {
    coremesh::check_mesh(selector, flags);
}

void plotmesh::pause_quit(const char *message) {
    Dialog::editcontinue(nullptr, message);
}

// ---- integral and boundary drawing ------------------------------------------------------------

double plotmesh::plot_integrate(const dvector &values) const {
    traced trace("plotmesh::plot_integrate");
    if (dimension != 1 && dimension != 2) return 0;
    if (values.length() < NODES)
        vector_storage::refuse_length(values.length(), NODES, "plotmesh", "plot_integrate");
    double sum = 0;
    for (int32_t c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        const int32_t p1 = NODIX(c, 1), p2 = NODIX(c, 2);
        const dpoint3 &s1 = SRCPOS[p1], &s2 = SRCPOS[p2];
        if (dimension == 1) {
            sum += (values[p1] + values[p2]) * 0.5 * std::fabs(POS[p2].x - POS[p1].x);
            continue;
        }
        const int32_t p3 = NODIX(c, 3);
        const dpoint3 &s3 = SRCPOS[p3];
        const double ux = s2.x - s1.x, uy = s2.y - s1.y, uz = s2.z - s1.z;
        const double vx = s3.x - s1.x, vy = s3.y - s1.y, vz = s3.z - s1.z;
        const double cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
        const double area = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz);
        sum += (values[p1] + values[p2] + values[p3]) * (1.0 / 3.0) * area;
    }
    return sum;
}

void plotmesh::draw_3d_boundary(drawing &picture, uint8_t colour, double z) const {
    traced trace("plotmesh::draw_3d_boundary");
    if (colour == 255 || dimension != 2) return;
    picture.set_color(colour);
    for (int32_t c = 1; c <= NCELLS; ++c) {
        if (!cell_live(c)) continue;
        for (int32_t k = 1; k <= 3; ++k) {
            if (BDID(c, k) <= 0) continue;
            picture.line3_at_z(xy(POS[NODIX(c, rot[k][2])]), xy(POS[NODIX(c, rot[k][3])]), z);
        }
    }
}
