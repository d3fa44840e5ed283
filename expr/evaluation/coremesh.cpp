#include "expr/evaluation/coremesh.h"

#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/element.h"

coremesh::coremesh(uint8_t selector) {
    if (selector != 0) set_basis(selector);
}

coremesh::~coremesh() = default;

void coremesh::set_basis(uint8_t selector) {
    int32_t s = basisfun::checked(selector);
    basis = static_cast<uint8_t>(s);
    nodes_per_cell = basisfun::basis_nodes[s];
    dimension = basisfun::basis_dim[s];
}

void coremesh::cell_element(element &e, int32_t cell, uint8_t selector,
                            const dpoint3vector &positions) const {
    if (e.basis != selector) e.set_basis(selector);
    e.cell = cell;
    e.region = cell <= CELLREG.length() ? CELLREG[cell] : 0;
    for (int32_t j = 1; j <= e.nodes; ++j) {
        int32_t node = j <= NODIX.cols() ? NODIX(cell, j) : 0;
        e.node_numbers[j] = node;
        e.coords[j] = node >= 1 && node <= positions.length() ? positions[node] : dpoint3();
    }
}

int32_t coremesh::face_boundary(int32_t cell, int32_t f) const {
    if (cell < 1 || cell > BDID.rows() || f < 1 || f > BDID.cols()) return 0;
    return BDID(cell, f);
}

namespace finder {

// Every cell in turn: the point's barycentric coordinates in the cell, accepted when none
// lies below -tolerance.
int32_t find_cell(finderec &record, locator &at, double tolerance) {
    coremesh *mesh = record.mesh.load(std::memory_order_relaxed);
    if (!mesh || mesh->NCELLS < 1 || !at.elem) return 0;
    element &e = *at.elem;
    dpoint3 p = at.global;
    for (int32_t cell = 1; cell <= mesh->NCELLS; ++cell) {
        mesh->cell_element(e, cell, mesh->basis, mesh->POS);
        int32_t d = e.dimension;
        double probe[4] = {0, 0, 0, 0};
        probe[d] = 1; // the last vertex: only the Jacobian is wanted
        at.set_local(probe);
        if (at.det == 0) continue;
        const dpoint3 &last = e.coords[d + 1];
        double dx[3] = {p.x - last.x, p.y - last.y, p.z - last.z};
        double local[4] = {0, 0, 0, 0};
        double rest = 1;
        for (int32_t k = 0; k < d; ++k) {
            for (int32_t i = 0; i < d; ++i)
                local[k] += at.inverse[k][i] * dx[i];
            rest -= local[k];
        }
        local[d] = rest;
        bool inside = true;
        for (int32_t k = 0; k <= d; ++k)
            inside = inside && local[k] >= -tolerance;
        if (!inside) continue;
        at.set_local(local);
        at.global = p;
        return cell;
    }
    e.cell = 0;
    e.region = 0;
    at.global = p;
    return outside;
}

} // namespace finder
