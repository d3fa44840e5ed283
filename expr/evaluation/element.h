#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"

class dvector;

// One cell of a mesh as the evaluator and the assembly see it: its basis, its nodes with
// their global numbers and positions, its region and cell number. The assembly loads a cell
// (coremesh::cell_element) before anything is evaluated on it; cell 0 means none is loaded.
//
// The basis functions are built here for the linear line, triangle and tetrahedron; the
// higher-order bases have table entries but no functions yet.
class element {
public:
    static constexpr int32_t max_nodes = 20;

    uint8_t basis = 0;     // basis selector
    int32_t nodes = 0;     // node count of the basis
    int32_t dimension = 0; // 1 line, 2 triangle, 3 tetrahedron
    int32_t region = 0;    // compartment of the cell
    int32_t cell = 0;      // 0: no cell loaded
    // The measure of the cell: the sum of the weights of the last cell quadrature, or what
    // measure() last computed.
    double sarea = 0;

    // Global node number and position of each node, 1-based; the vertices come first.
    int32_t node_numbers[max_nodes + 1] = {};
    dpoint3 coords[max_nodes + 1] = {};

    // Node count, dimension and basis from the tables; clears region and cell.
    void set_basis(uint8_t selector);
    // The position of a local (barycentric) point, from the vertices.
    dpoint3 global_point(const double local[4]) const;
    // The length (1D), the area (2D, never negative) or the signed volume (3D, positive when
    // vertex 4 lies on the side into which face 4's normal points) of the straight cell
    // through the vertices; stored in sarea. Any other dimension gives 0 and leaves sarea.
    double measure();
};

// An evaluation point inside an element: its local and global coordinates, the Jacobian of
// the cell there, and the basis values and derivatives at the point, each computed on demand
// and marked valid until the point moves.
class locator {
public:
    static constexpr int32_t max_nodes = element::max_nodes;

    element *elem = nullptr;
    int32_t face = 0;          // 1..dimension+1 when the point lies on that face, else 0
    int32_t node_position = 0; // the cell node at which a point condition is evaluated
    int32_t alt_nodes = 0;     // node count of the alternate basis, 0 when none
    uint8_t values_valid = 0;
    uint8_t gradients_valid = 0;
    uint8_t normal_valid = 0;
    uint8_t tangent_valid = 0;
    double local[4] = {0, 0, 0, 0};
    dpoint3 global;
    // jacobian[i][k]: derivative of global coordinate i (x, y, z) by local coordinate k + 1.
    double jacobian[3][3] = {};
    double det = 0;
    // inverse[k][i]: derivative of local coordinate k + 1 by global coordinate i.
    double inverse[3][3] = {};
    // abs(det) on a line, det/2 on a triangle, det/6 on a tetrahedron.
    double measure_factor = 0;
    double weight = 0; // integration weight
    dpoint3 scaled_normal;
    dpoint3 unit_normal;
    dpoint3 unit_tangent;
    double values[max_nodes + 1] = {};
    double local_derivatives[3][max_nodes + 1] = {};
    double gradients[3][max_nodes + 1] = {}; // x, y, z
    double alt_values[max_nodes + 1] = {};
    double alt_gradients[3][max_nodes + 1] = {};
    double upwinded[max_nodes + 1] = {};
    locator *neighbour = nullptr; // the same point seen from across a contact face

    // Binds the locator to an element; clears its face, node position and valid flags.
    void set_element(element &e);
    // Sets the local point, its global position and the Jacobian with its determinant,
    // inverse and measure factor; clears the valid flags.
    void set_local(const double point[4]);
    // The local coordinates of a global point in the bound cell, with the Jacobian computed
    // at the cell's centre; the global point becomes p. Nothing is reported: a point outside
    // the cell simply has a coordinate below 0. Straight cells only for now.
    void locate_point(const dpoint3 &p);
    // The length, area or volume of the bound cell by its basis: a line's length; with mode 2
    // a linear triangle's signed area in the x-y plane, otherwise its area in space; a linear
    // tetrahedron's signed volume. With mode 2 also a tri6 triangle's signed area in the x-y
    // plane, its sides curved through their middle nodes.
    double cell_area(int32_t mode);
    // Basis values and local derivatives at the point.
    void eval_basis();
    // Global first derivatives of the basis functions.
    void eval_gradients();
    // Values and global derivatives of another basis into the alternate arrays.
    void eval_basis_as(uint8_t selector);
    // Second derivatives of all basis functions along d1 and d2 into out (node count long).
    void basis_derivative(dvector &out, int32_t d1, int32_t d2);
    // Sum of the basis values times the nodal values at the element's nodes.
    double interpolate(const dvector &nodal);
    // The interpolated value (no direction), the first derivative along d1, or the second
    // along d1 and d2; a third direction gives 0 below cubic bases.
    double derivative(int32_t d1, int32_t d2, int32_t d3, const dvector &nodal);
    // The outward unit normal of the current face; false (normal cleared) without a face.
    bool face_normal();
    // The unit tangent of the current side in 2D; false where it is undefined.
    bool edge_tangent();
};

// A vector of locators, 1-based, that only grows its storage.
class locvector {
public:
    locvector() = default;
    ~locvector() { destruct(); }
    locvector(const locvector &) = delete;
    locvector &operator=(const locvector &) = delete;

    // New locators are default-constructed; the old ones keep their contents.
    void resize(int32_t n);
    void destruct();
    int32_t length() const { return count_; }
    locator &operator[](int32_t i) { return items_[i - 1]; }

private:
    locator *items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};
