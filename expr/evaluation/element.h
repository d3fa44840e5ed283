#pragma once
#include <cstdint>

#include "baselib/geometry/dpoint.h"
#include "expr/evaluation/basisfun.h"

class dvector;
class dpointvector;
class quadrature;

// One cell of a mesh as the evaluator and the assembly see it: the basis that interpolates
// the solution on it, the basis that describes its geometry, its nodes with their global
// numbers and positions, its neighbours, region and cell number. The mesh loads a cell
// (coremesh::cell_element) before anything is evaluated on it; cell 0 means none is loaded.
//
// The geometry basis comes with each cell: the linear basis of the cell's shape for a
// straight-sided cell (a constant Jacobian), or a higher-order basis whose nodes bend the
// sides (curved = 1; mapped isoparametrically).
class element {
public:
    static constexpr int32_t max_nodes = basisfun::max_nodes;
    static constexpr int32_t row_length = basisfun::row_length;

    uint8_t curved = 0;    // the geometry basis has order above 1
    uint8_t basis = 0;     // interpolation basis selector
    uint8_t xbasis = 0;    // geometry basis selector of the loaded cell
    uint8_t linear = 0;    // the linear selector of the same shape: lin2, tri3 or tet4
    int32_t nodes = 1;     // node count of the basis
    int32_t xnodes = 1;    // node count of the geometry basis
    int32_t dimension = 0; // 1 line, 2 triangle, 3 tetrahedron; 0 for no basis
    int32_t region = 0;    // compartment of the cell
    int32_t cell = 0;      // 0: no cell loaded
    double centre[4] = {}; // the reference cell's centre
    // The neighbour across each side 1..dimension + 1 (the mesh's NABOR row).
    int32_t nabors[5] = {};
    // The measure of the cell: the sum of the weights of the last cell quadrature, or what
    // measure() last computed.
    double sarea = 0;

    // Global node number and position of each node, 1-based, in the basis's node order.
    int32_t node_numbers[max_nodes + 1] = {};
    dpoint3 coords[max_nodes + 1] = {};

    // Scratch of the locators bound to the element: the geometry basis's values and local
    // derivatives at the point last positioned.
    double values[row_length] = {};
    double derivs[3][row_length] = {};
    // The linear basis of the shape at the centre.
    double linear_values[5] = {};
    double linear_derivs[3][5] = {};

    element() { set_basis(0); }
    explicit element(uint8_t selector) { set_basis(selector); }

    // Both bases become the selector (a selector outside 0-16 counts as 0): node counts,
    // dimension, curved, linear, centre and the linear basis there; region, cell and sarea
    // are cleared. Node numbers and positions stay.
    void set_basis(uint8_t selector);
    // The geometry basis of the loaded cell. A selector whose nodes are not the first nodes of
    // the interpolation basis (another shape, or nodes elsewhere) cannot describe the cell:
    // the linear basis of the shape takes its place.
    void set_xbasis(uint8_t selector);
    // The position of a local (barycentric) point under the geometry map.
    dpoint3 global_point(const double local[4]) const;
    // The position on a curved cell where the geometry basis has the given values.
    dpoint3 curved_point(const double *geometry_values) const;
    // The length (1D), the area (2D, never negative) or the signed volume (3D, positive when
    // vertex 4 lies on the side into which face 4's normal (p2 - p1) x (p3 - p1) points) of
    // the straight cell through the vertices; stored in sarea. Any other dimension gives 0
    // and leaves sarea. The exact measure of a curved cell is locator::cell_area.
    double measure();
};

// An evaluation point inside an element: its local and global coordinates, the Jacobian of
// the geometry map there with its inverse and volume factor, and the basis values and
// derivatives at the point, each computed on demand and marked valid until the point moves.
// A locator writes into its element's scratch: both belong to one thread.
class locator {
public:
    static constexpr int32_t max_nodes = element::max_nodes;
    static constexpr int32_t row_length = element::row_length;

    element *elem = nullptr;
    int32_t face = 0;          // side 1..dimension + 1 being worked on (opposite that node), else 0
    int32_t edge = 0;          // edge 1-6 of a tetrahedron being worked on, else 0
    int32_t node_position = 0; // the cell node at which a value condition is evaluated
    int32_t alt_nodes = 0;     // node count of the basis last given to eval_basis_as
    uint8_t values_valid = 0;
    uint8_t gradients_valid = 0;
    uint8_t normal_valid = 0;
    uint8_t tangent_valid = 0;
    // The normal is a path's (turned from its tangent, or its plane's), given by the line-plot
    // builder after set_normal_xyz; any other normal, and a move of the point, clear it.
    uint8_t path_normal = 0;
    // Set by a caller that searched for a boundary side; face_normal reports it when no face
    // is set.
    uint8_t face_set = 0;
    double local[4] = {0, 0, 0, 0};
    dpoint3 global;
    // jac[i][k]: derivative of global coordinate i (x, y, z) by local coordinate k + 1;
    // column dimension is minus the sum of the others (the dependent coordinate).
    double jac[3][4] = {};
    // |J| on a line, the determinant on a triangle, minus the determinant on a tetrahedron
    // (so that a cell of positive element::measure has a positive one).
    double det = 0;
    // ginv[k][i]: derivative of local coordinate k + 1 by global coordinate i; row
    // dimension is minus the sum of the others. The exact inverse for either orientation.
    double ginv[4][3] = {};
    // The cell's measure per unit of quadrature weight: |J| on a line, det/2 on a triangle,
    // det/6 on a tetrahedron (signed).
    double measure_factor = 0;
    double weight = 0; // integration weight
    dpoint3 scaled_normal;
    dpoint3 unit_normal;
    dpoint3 unit_tangent;
    double values[row_length] = {};
    double local_derivatives[3][row_length] = {};
    double gradients[3][row_length] = {}; // x, y, z
    double alt_values[row_length] = {};
    double alt_gradients[3][row_length] = {};
    double upwinded[row_length] = {};
    locator *neighbour = nullptr; // the same point seen from across a jump boundary

    locator() = default;
    explicit locator(element &e) { set_element(e); }

    // Binds the locator to an element (again after its basis changes); clears face, edge,
    // node position and the valid flags.
    void set_element(element &e);
    // Sets the local point, its global position and the Jacobian; clears the valid flags.
    void set_local(const double point[4]);
    // Sets the local point and takes the global one as given (a node's own position).
    void set_point(const double point[4], const dpoint3 &p);
    // The Jacobian, its determinant, inverse and volume factor at the local point; an element
    // of no dimension is the internal error "ILLEGAL JACOBIAN". A degenerate cell uses the
    // factor 1 in place of 1/0, so that everything stays finite.
    void jacobian();
    // The local coordinates of a global point in the bound cell, which becomes the point.
    // Straight cells are inverted directly (triangles rounded through single precision, so
    // that points on a side or at a corner get exact zeros), curved ones by Newton's method
    // from the centre. Nothing is reported: a point outside the cell simply has a coordinate
    // below 0 (and a point far from a curved cell stops where the iteration gave up).
    void locate_point(const dpoint3 &p);
    void locate_xy(double x, double y);
    // The length, area or volume of the bound cell by its geometry basis: a line's length;
    // with mode 2 a straight triangle's signed area in the x-y plane, otherwise its area in
    // space; a straight tetrahedron's signed volume; a curved cell's by its quadrature rule
    // (the locator stays at the last point).
    double cell_area(int32_t mode);

    // Basis values and local derivatives at the point.
    void eval_basis();
    // Global first derivatives of the basis functions.
    void eval_gradients();
    // Values and global derivatives of another basis into the alternate arrays.
    void eval_basis_as(uint8_t selector);
    // out[1..count] = the x, y or z derivatives of functions with the given local derivatives
    // (zeros where the cell has no such direction).
    void basis_dx(dvector &out, int32_t count, const double (*derivs)[row_length]);
    void basis_dy(dvector &out, int32_t count, const double (*derivs)[row_length]);
    void basis_dz(dvector &out, int32_t count, const double (*derivs)[row_length]);
    // out[1..count] = the second derivatives of the functions of a selector at the point.
    void basis_dxx(dvector &out, int32_t count, uint8_t selector);
    void basis_dxy(dvector &out, int32_t count, uint8_t selector);
    void basis_dxz(dvector &out, int32_t count, uint8_t selector);
    void basis_dyy(dvector &out, int32_t count, uint8_t selector);
    void basis_dyz(dvector &out, int32_t count, uint8_t selector);
    void basis_dzz(dvector &out, int32_t count, uint8_t selector);
    // The element basis's value (type 0, kind 0), first derivative along type (kind 0) or
    // second along type and kind (1 x, 2 y, 3 z) for every function. Any other pair is the
    // internal error "BAD BASIS SELECTOR".
    void basis_derivative(dvector &out, int32_t type, int32_t kind);

    // The field with element-local values f[1..nodes] at the point.
    double interpolate_local(const dvector &f);
    // The field with nodal values f[node] at the point.
    double interpolate(const dvector &nodal);
    dpoint interpolate_vector(const dpointvector &nodal);
    // Derivatives of a nodal field at the point; 0 along a direction the cell lacks. On a
    // curved cell the second derivatives take in the curvature of the geometry map.
    double value_dx(const dvector &nodal);
    double value_dy(const dvector &nodal);
    double value_dz(const dvector &nodal);
    double value_dxx(const dvector &nodal);
    double value_dxy(const dvector &nodal);
    double value_dxz(const dvector &nodal);
    double value_dyy(const dvector &nodal);
    double value_dyz(const dvector &nodal);
    double value_dzz(const dvector &nodal);
    // The value (type 0, kind 0), the first derivative along type (kind 0), or the second
    // along type and kind; "Bad Derivative selector (%d,%d)" for any other pair. The third
    // flag asks for a third derivative: 0 below cubic bases, which have none worth taking;
    // on a cubic basis the run halts with "Third derivatives are not implemented".
    double derivative(int32_t type, int32_t kind, int32_t third, const dvector &nodal);

    // The outward unit normal of the current face; without a face the normal is cleared and
    // valid only when face_set says a side was found.
    bool face_normal();
    // The unit tangent of the current side (in 2D, the outward normal turned a quarter
    // counter-clockwise) or of the current edge of a tetrahedron; false where there is none.
    bool edge_tangent();
    void set_normal(const dpoint3 &v);
    void set_normal_xyz(double x, double y, double z);
    void set_tangent(const dpoint3 &v);

    // The quadrature rule of each basis selector 1-10, used to integrate the measure of a
    // curved cell. The rules are built once, on first use or by init_quadratures.
    static void init_quadratures();
    static const quadrature &basis_quadrature(int32_t selector);

private:
    void clear_flags() {
        values_valid = gradients_valid = normal_valid = tangent_valid = 0;
        path_normal = 0;
    }
    void curved_jacobian(double J[3][3]);
    void geometry_columns(double J[3][3]) const;
    // jac, det, measure_factor and ginv from the independent columns J.
    void inverse_1d(const double J[3][3]);
    void inverse_2d(const double J[3][3]);
    void inverse_3d(const double J[3][3]);
    void locate_curved(const dpoint3 &p);
    void locate_curved_line(double x);
    // The sum of nodal[node] times weights[j] over the element's nodes.
    double nodal_sum(const double *weights, const dvector &nodal) const;
    double second_derivative(int32_t u, int32_t v, const dvector &nodal);
    void basis_second(dvector &out, int32_t count, uint8_t selector, int32_t u, int32_t v);
    void basis_gradient(dvector &out, int32_t count, const double (*derivs)[row_length],
                        int32_t axis);
};

// A 1-based vector of locators. Every slot up to the capacity owns a locator of its own that
// never moves, so locators may point at each other (neighbour) across resizes.
class locvector {
public:
    locvector() = default;
    ~locvector() { destruct(); }
    locvector(const locvector &) = delete;
    locvector &operator=(const locvector &) = delete;

    // The capacity becomes at least the length; slots beyond the old capacity get new
    // locators, and the existing ones keep their state.
    void resize(int32_t length, int32_t capacity);
    void resize(int32_t length) { resize(length, length); }
    void destruct();
    int32_t length() const { return length_; }
    int32_t capacity() const { return capacity_; }
    locator &operator[](int32_t i) { return *items_[i]; }

private:
    locator **items_ = nullptr; // capacity + 1 entries; entry 0 unused
    int32_t length_ = 0;
    int32_t capacity_ = 0;
};
