/*
 * Turns a coordinate-system keyword into the names, scale factors and divergence, volume and
 * integral factors that go with it, held as expression trees in the metric record. get_metric
 * stores the system number, dimension and names; coords then enters the names in the symbol table
 * and builds the factor trees for that number. For curvilinear systems coords ends in
 * curvilinear_factors, which differentiates the scale factors to get the derivatives of the unit
 * base vectors and their divergences. timecoord belongs after coords, which clears the flag that
 * timecoord tests. The record owns the trees, so helpers hand over fresh ones or copy those
 * already stored.
 */
#include "expr/rewriting/metric.h"

#include <cmath>
#include <cstring>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "expr/trees/idrec.h"
#include "expr/trees/idtable.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/rewriting/treesimp.h"

namespace {

// In two dimensions axis is the number of the coordinate that runs along the cylinder's axis: 1
// gives the names Z, R and 2 gives R, Z. A dimension of -1 marks the special form, which
// get_metric handles apart.
struct keyword_form {
    const char *keyword;
    int32_t dimension; // 0: the requested one
    int32_t family;    // 1 Cartesian, 2 cylindrical, 3 spherical, 0 special
    int32_t axis;
};

// Keywords are compared exactly, including case. CYLINDER and its numbered forms mean the same as
// the X forms, with the axis along the first coordinate.
constexpr keyword_form keyword_forms[] = {
    {"CARTESIAN", 0, 1, 0},  {"CARTESIAN1", 1, 1, 0}, {"CARTESIAN2", 2, 1, 0},
    {"CARTESIAN3", 3, 1, 0}, {"CYLINDER", 0, 2, 1},   {"CYLINDER1", 1, 2, 1},
    {"CYLINDER2", 2, 2, 1},  {"XCYLINDER", 0, 2, 1},  {"YCYLINDER", 0, 2, 2},
    {"XCYLINDER2", 2, 2, 1}, {"YCYLINDER2", 2, 2, 2}, {"CYLINDER3", 3, 2, 1},
    {"XCYLINDER3", 3, 2, 1}, {"YCYLINDER3", 3, 2, 2}, {"SPHERE", 0, 3, 0},
    {"SPHERE1", 1, 3, 0},    {"SPHERE2", 2, 3, 0},    {"SPHERE3", 3, 3, 0},
    {"SPECIAL", -1, 0, 0},
};

// Writes entries 1 to 4 whatever the dimension, so the list must already have that length. A
// two-dimensional system still gets a third name.
void set_names(bstringvector &names, const char *n1, const char *n2, const char *n3) {
    names.data[1].assign(n1);
    names.data[2].assign(n2);
    names.data[3].assign(n3);
    names.data[4].assign("T");
}

tree *one() {
    return compose(1.0).release();
}

// A coordinate leaf carrying the coordinate's script name.
tree *coordinate(int axis, bstringvector &names, int name) {
    // axis (1 to 3) selects the operator that reads the coordinate, while name only selects the
    // text shown for it. Both count from 1.
    static constexpr treeops ops[] = {treeops::xcoord, treeops::ycoord, treeops::zcoord};
    return new tree(ops[axis - 1], int16_t(0), names.data[name]);
}

// Takes over both operands, so a caller must not use or free them afterwards.
tree *product(tree *a, tree *b) {
    return compose(treeops::mulop, tree_ptr(a), tree_ptr(b)).release();
}

// The destructor destroys each slot on its own, so every argument must be a separate tree, even
// where several factors are equal.
void set_factors(metricrec &r, tree *h1, tree *h2, tree *h3, tree *div1, tree *div2, tree *div3,
                 tree *volume, tree *integral) {
    r.h1 = h1;
    r.h2 = h2;
    r.h3 = h3;
    r.div1 = div1;
    r.div2 = div2;
    r.div3 = div3;
    r.volume = volume;
    r.integral = integral;
}

// With Cartesian names, a = 1 and b = 0 enters DX, while a = 1 and b = 2 enters DXY. A zero b
// means a first derivative.
void enter_derivative(metricrec &record, SYMtable *table, bstringvector &names, int32_t a,
                      int32_t b) {
    bstring label;
    metrics::dlabel(record, label, "D", a, b, 0, 0, names, nullptr);
    idtable::define_operator(table, label.text, opcode(treeops::deriv), a, b, 1, 0,
                             idkind::DifferentialOp);
}

void enter_coordinate(SYMtable *table, bstringvector &names, int32_t axis) {
    idtable::define_coordinate(table, names.data[axis].text, axis);
}

// d_k h over h_j: a new derivative of a copy of h along k, divided by a copy of h_j.
tree *scaled_derivative(const metricrec &r, int k, const tree *h, int j) {
    tree_ptr d = compose(treeops::deriv, trees::copy_tree(h));
    // The direction of differentiation is a number in the node's slot 1, not a child tree.
    d->slot(1) = static_cast<uint8_t>(k);
    return compose(treeops::divop, std::move(d), trees::copy_tree(r.h(j))).release();
}

tree *negated(tree *t) {
    return compose(treeops::negateop, tree_ptr(t)).release();
}

// Takes over the components given and fills null ones with the constant 0, so the node has three
// children and curvilinear_factors can pick component k by position.
tree *vector_of(tree *a, tree *b, tree *c) {
    tree *v = new tree(treeops::vector, int16_t(0));
    v->child(1) = a ? a : compose(0.0).release();
    v->child(2) = b ? b : compose(0.0).release();
    v->child(3) = c ? c : compose(0.0).release();
    return v;
}

// The measure of a side per unit of its extent in the coordinates: the length of the vector
// of the divergence factors times the components of the side's unit normal, since the flux of
// vector component k through the side is div_k n_k per unit extent.
tree *side_factor(const metricrec &r, int32_t dimension) {
    // Builds sqrt of the sum of (div_k n_k)^2. In SPHERE2 with r = 2 and sin(theta) = 0.5, div1 is
    // 2 and div2 is 1: a side with normal (1,0) gets 2, one with normal (0,1) gets 1.
    static constexpr treeops normals[] = {treeops::unormx, treeops::unormy, treeops::unormz};
    tree_ptr sum;
    for (int32_t k = 1; k <= dimension; ++k) {
        tree_ptr term =
            compose(treeops::square, compose(treeops::mulop, trees::copy_tree(r.div(k)),
                                             tree_ptr(new tree(normals[k - 1], int16_t(0)))));
        // The first term becomes the sum itself, so dimension must be at least 1 or the square
        // root would have no operand.
        sum = sum ? compose(treeops::addop, std::move(sum), std::move(term)) : std::move(term);
    }
    return compose(treeops::sqrt, std::move(sum)).release();
}

} // namespace

metricrec::~metricrec() {
    for (tree **t : {&h1, &h2, &h3, &div1, &div2, &div3, &volume, &integral, &side})
        trees::destroy_tree(*t);
    // the base-vector derivatives belong to the record as much as its factors do
    for (auto &row : dbase)
        for (tree *&t : row)
            trees::destroy_tree(t);
    for (tree *&t : divbase)
        trees::destroy_tree(t);
}

// Returns the record's own tree, not a copy; null for k outside 1 to 3.
tree *metricrec::h(int32_t k) const {
    return k == 1 ? h1 : (k == 2 ? h2 : (k == 3 ? h3 : nullptr));
}

tree *metricrec::div(int32_t k) const {
    return k == 1 ? div1 : (k == 2 ? div2 : (k == 3 ? div3 : nullptr));
}

namespace metrics {

// Example: CYLINDER with a requested dimension of 0 gives dimension 2, system 5 and the names Z,
// R, PHI. An unknown or null keyword sets the dimension to 0 and leaves system, family and names
// as they were.
int32_t get_metric(metricrec &record, const char *keyword, int32_t dimension,
                   bstringvector &names) {
    traced trace("metrics::get_metric");
    if (names.length < 4) names.resize(4, 4);
    const keyword_form *form = nullptr;
    for (const keyword_form &f : keyword_forms)
        if (keyword && strcmp(keyword, f.keyword) == 0) form = &f;
    if (!form) {
        record.dimension = 0;
        return 0;
    }
    if (form->dimension < 0) {
        // SPECIAL: the requested dimension itself, names left as they are
        record.dimension = dimension;
        record.family = 0;
        // Numbers 11 to 13 stand for the special form; coords reports them as an internal error.
        if (dimension >= 1 && dimension <= 3) record.system = 10 + dimension;
        return dimension;
    }
    // A dimension fixed by the keyword wins over the requested one, so SPHERE2 gives 2 even when 3
    // is asked for. For an open form, a request below 1 becomes 2.
    int32_t d = form->dimension > 0 ? form->dimension : (dimension < 1 ? 2 : dimension);
    record.dimension = d;
    record.family = form->family;
    record.axis = form->axis;
    // The system number is what coords switches on: 1 to 3 Cartesian by dimension, 4 to 7
    // cylindrical, 8 to 10 spherical by dimension. Changing a number here means changing the cases
    // there.
    switch (form->family) {
    case 1:
        if (d >= 1 && d <= 3) record.system = d;
        set_names(names, "X", "Y", "Z");
        break;
    case 2:
        if (d == 1) {
            record.system = 4;
            set_names(names, "R", "PHI", "Z");
        } else if (d == 2 && form->axis == 1) {
            record.system = 5;
            set_names(names, "Z", "R", "PHI");
        } else if (d == 2) {
            record.system = 6;
            set_names(names, "R", "Z", "PHI");
        } else {
            record.system = 7;
            set_names(names, "R", "PHI", "Z");
        }
        break;
    default:
        record.system = d >= 1 && d <= 3 ? 7 + d : record.system;
        set_names(names, "R", "THETA", "PHI");
        break;
    }
    return d;
}

void coords(metricrec &record, SYMtable *table, bstringvector &names) {
    traced trace("metrics::coords");
    // System 0 means that no keyword has set one, so the problem falls back to two-dimensional
    // Cartesian coordinates and their names.
    if (record.system == 0) get_metric(record, "CARTESIAN", 2, names);
    if (record.system >= 11) Thrower::internal_error("USER METRIC UNIMPLEMENTED");
    if (record.system == 7)
        // This system has no scale factors: every residual would silently become zero.
        Thrower::parse_error_unplaced("Three-dimensional cylindrical coordinates are not "
                                      "implemented: use CARTESIAN3");
    const int32_t d = record.dimension;
    enter_coordinate(table, names, 1);
    enter_derivative(record, table, names, 1, 0);
    enter_derivative(record, table, names, 1, 1);
    if (d > 1) {
        enter_coordinate(table, names, 2);
        enter_derivative(record, table, names, 2, 0);
        enter_derivative(record, table, names, 2, 2);
        // Both orders of a mixed derivative are entered, so a script can write DXY or DYX.
        enter_derivative(record, table, names, 1, 2);
        enter_derivative(record, table, names, 2, 1);
    }
    if (d > 2) {
        enter_coordinate(table, names, 3);
        enter_derivative(record, table, names, 3, 0);
        enter_derivative(record, table, names, 3, 3);
        enter_derivative(record, table, names, 1, 3);
        enter_derivative(record, table, names, 3, 1);
        enter_derivative(record, table, names, 2, 3);
        enter_derivative(record, table, names, 3, 2);
    }
    // Lets the next timecoord call enter the time coordinate. Its first derivative is entered here
    // already, under the name in entry 4 at this moment.
    record.time_set = 0;
    enter_derivative(record, table, names, 4, 0);
    record.coords_set = 1;

    switch (record.system) {
    case 1:
    case 2:
    case 3:
        // All eight factors are the constant 1 and the base vectors do not change. The return
        // skips curvilinear_factors, so dbase and divbase are not built for these systems.
        set_factors(record, one(), one(), one(), one(), one(), one(), one(), one());
        for (uint8_t &v : record.basis_varies)
            v = 0;
        return;
    case 4: {
        // The lambda makes a new leaf on each call, because each factor slot needs a tree of its
        // own. In all the curvilinear cases div_k is h1 h2 h3 / h_k; here the product is r, so
        // div1 = r, div2 = 1 and div3 = r.
        auto r = [&] { return coordinate(1, names, 1); };
        set_factors(record, one(), r(), one(), r(), one(), r(), r(), r());
        break;
    }
    case 5:
    case 6: {
        // R is the vertical coordinate of XCYLINDER, the horizontal one of YCYLINDER
        const int axis = record.system == 5 ? 2 : 1;
        const int name = record.system == 5 ? 2 : 1;
        auto r = [&] { return coordinate(axis, names, name); };
        // With h = (1, 1, r) the product is r. The integral carries the record's angle as well,
        // since the third direction is not resolved by the mesh coordinates.
        set_factors(record, one(), one(), r(), r(), r(), one(), r(),
                    product(compose(record.angle).release(), r()));
        break;
    }
    case 8: {
        auto r2 = [&] {
            return compose(treeops::square, tree_ptr(coordinate(1, names, 1))).release();
        };
        // h2 holds the whole r^2 of the two angular directions and h3 stays 1. The divergence of
        // the radial base vector then comes out as 2r / r^2 = 2/r.
        set_factors(record, one(), r2(), one(), r2(), one(), r2(), r2(), r2());
        break;
    }
    default: {
        auto r = [&] { return coordinate(1, names, 1); };
        auto sin_theta = [&] {
            return compose(treeops::sinop, tree_ptr(coordinate(2, names, 2))).release();
        };
        auto r2_sin = [&] {
            return product(compose(treeops::square, tree_ptr(coordinate(1, names, 1))).release(),
                           sin_theta());
        };
        // Coordinate 2 is theta, so h = (1, r, r sin(theta)) and the product is r^2 sin(theta).
        set_factors(record, one(), r(), product(r(), sin_theta()), r2_sin(),
                    product(r(), sin_theta()), r(), r2_sin(), r2_sin());
        trees::destroy_tree(record.side);
        // side_factor copies div1 to div3 from the record, so it has to follow set_factors.
        record.side = side_factor(record, d);
        break;
    }
    }
    // Reads h1 to h3, so the factors must be in place before this call.
    curvilinear_factors(record);
}

// Acts once after each coords call, guarded by time_set. If entry 4 was renamed from T to TAU
// since then, DTAU is entered in addition to the coordinate TAU.
void timecoord(metricrec &record, SYMtable *table, bstringvector &names) {
    traced trace("metrics::timecoord");
    if (record.time_set) return;
    idtable::define_coordinate(table, names.data[4].text, 4);
    if (names.data[4].compare_text("T") != 0) enter_derivative(record, table, names, 4, 0);
    record.time_set = 1;
}

// Joins the prefix with up to three names from the first list and one from the second. A zero a
// ends the label after the prefix, and c counts only when b is nonzero; with X and Y, the prefix D
// and a = 1, b = 2 give DXY.
void dlabel(metricrec &, bstring &result, const char *prefix, int32_t a, int32_t b, int32_t c,
            int32_t d, const bstringvector &names, const bstringvector *second) {
    result.assign(prefix);
    if (a == 0) return;
    result.append_string(names.data[a]);
    if (b != 0) {
        result.append_string(names.data[b]);
        if (c != 0) result.append_string(names.data[c]);
    }
    if (d != 0 && second) result.append_string(second->data[d]);
}

// Fills dbase[i][j], the derivative of unit base vector i along coordinate j in components of the
// base vectors, then divbase and basis_varies from it. An example for spherical coordinates:
// dbase[1][2] is (0, d_1 h2 / h1, 0) = (0, 1, 0), as h2 = r and h1 = 1.
void curvilinear_factors(metricrec &record) {
    traced trace("metrics::curvilinear_factors");
    modifier context(record.problem, 0, 0);
    const tree *h[4] = {nullptr, record.h1, record.h2, record.h3};
    // dh(k, of, over) is the derivative of h[of] along coordinate k, divided by h[over]. It works
    // on copies, so the record's factors stay intact.
    auto dh = [&](int k, int of, int over) { return scaled_derivative(record, k, h[of], over); };
    tree *raw[4][4] = {};
    if (h[1] && h[2] && h[3]) {
        raw[1][1] = vector_of(nullptr, negated(dh(2, 1, 2)), negated(dh(3, 1, 3)));
        raw[1][2] = vector_of(nullptr, dh(1, 2, 1), nullptr);
        raw[1][3] = vector_of(nullptr, nullptr, dh(1, 3, 1));
        raw[2][1] = vector_of(dh(2, 1, 2), nullptr, nullptr);
        raw[2][2] = vector_of(negated(dh(1, 2, 1)), nullptr, negated(dh(3, 2, 3)));
        raw[2][3] = vector_of(nullptr, nullptr, dh(2, 3, 2));
        raw[3][1] = vector_of(dh(3, 1, 3), nullptr, nullptr);
        raw[3][2] = vector_of(nullptr, dh(3, 2, 3), nullptr);
        raw[3][3] = vector_of(negated(dh(1, 3, 1)), negated(dh(2, 3, 2)), nullptr);
    } else {
        // Without all three scale factors the base vectors are taken as constant.
        for (int i = 1; i <= 3; ++i)
            for (int j = 1; j <= 3; ++j)
                raw[i][j] = new tree(treeops::nullvector, int16_t(0));
    }
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
            uint8_t changed = 0;
            // Frees the result of an earlier run before the slot is overwritten; the raw trees
            // hold copies of the scale factors, not parts of dbase.
            trees::destroy_tree(record.dbase[i][j]);
            record.dbase[i][j] =
                treesimp::simplify(context, tree_ptr(raw[i][j]), &changed).release();
        }
    // divbase[i] is the sum over k of component k of dbase[i][k], divided by h_k. For the radial
    // vector in spherical coordinates the terms are 0, 1/r and sin(theta) / (r sin(theta)),
    // together 2/r.
    for (int i = 1; i <= 3; ++i) {
        tree_ptr terms[4];
        for (int k = 1; k <= 3; ++k) {
            const tree *v = record.dbase[i][k];
            // A derivative that was simplified to a null vector has no components to pick, so it
            // counts as 0 in the sum.
            const tree *c = v->is(treeops::vector) && v->arity >= k ? v->child(k) : nullptr;
            tree_ptr component = c ? trees::copy_tree(c) : compose(0.0);
            terms[k] = compose(treeops::divop, std::move(component),
                               h[k] ? trees::copy_tree(h[k]) : compose(1.0));
        }
        uint8_t changed = 0;
        trees::destroy_tree(record.divbase[i]);
        record.divbase[i] = treesimp::simplify(context,
                                               compose(treeops::addop, std::move(terms[1]),
                                                       compose(treeops::addop, std::move(terms[2]),
                                                               std::move(terms[3]))),
                                               &changed)
                                .release();
    }
    // Indexed by coordinate, not by base vector: set when at least one base vector changes along
    // j. vector_of builds ordinary vectors even from zeros, so a zero result depends on simplify
    // having reduced them to null vectors. For XCYLINDER only entry 3 is set, through dbase[2][3]
    // = (0, 0, 1) and dbase[3][3] = (0, -1, 0).
    for (int j = 1; j <= 3; ++j)
        record.basis_varies[j] = !(record.dbase[1][j]->is(treeops::nullvector) &&
                                   record.dbase[2][j]->is(treeops::nullvector) &&
                                   record.dbase[3][j]->is(treeops::nullvector));
}

} // namespace metrics
