// The layered 3D domain: the EXTRUSION section's surfaces and layers, the SURFACE and LAYER
// tags of the BOUNDARIES section with their VOID, MERGE and ALIGN_MESH statements, and the
// surface functions PLANE, SPHERE and CYLINDER that expressions may use.

#include <cmath>
#include <cstdio>

#include "baselib/geometry/dplane.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstringvector.h"
#include "domain/records/layereddomain.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "problem/pderec.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

tree *take(parsevalue &value) {
    tree *node = value.node;
    value.node = nullptr;
    return node;
}

// ---- the EXTRUSION section ----

void addlayer(parse_pde &r, const bstring &name) {
    rdomain::domain_of(r).layer_names.append_string(name);
}

// Appends a surface: its definition (taken), name and place. Two surfaces with no LAYER
// between them have an unnamed layer there.
void addsheet(parse_pde &r, tree *definition, const bstring &name, const textlocator &where) {
    domainspec &d = rdomain::domain_of(r);
    if (d.layer_names.length < d.sheet_names.length) addlayer(r, bstring());
    d.surface_trees.push(definition);
    d.sheet_names.append_string(name);
    d.surface_places.append(where);
    // A staged surface moves with each stage: the domain is built again.
    rdomain::mark_staged(r, definition);
}

// The definition z - f of the surface z = f, from the value's expression (taken).
tree *surface_definition(parse_pde &r, parsevalue &value) {
    tree *f = take(value);
    if (!f) Thrower::parse_error(value.where, "Expression expected");
    tree *z = rdomain::coord_leaf(r, 3, value.where);
    tree *definition = compose(treeops::subop, tree_ptr(z), tree_ptr(f)).release();
    definition->where = value.where;
    return definition;
}

void empty_rows(lvector2 &lists) {
    lists.Release(true);
}

// The section header, with the periodicity of its bottom and top surfaces.
void extrux(parse_pde &r, parsevalue &header, int8_t periodic) {
    traced trace("rdomain3::extrux");
    rdexpr::build_coords(r);
    if (*rdexpr::fields_of(r).dimension != 3)
        Thrower::parse_error(header.where, "Illegal in 2D Geometry");
    // An extrusion starts its sheets afresh.
    domainspec &d = rdomain::domain_of(r);
    d.surface_trees.release(true);
    d.surface_places.release();
    d.sheet_names.release(true);
    d.layer_names.release(true);
    d.dimension = 3;
    d.periodic_extrusion = periodic;
    for (lvector2 *lists : {&d.void_lists, &d.align_lists, &d.merge_lists})
        empty_rows(*lists);
}

void extrusion(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::extrusion");
    extrux(r, v[0], 0);
}

// PERIODIC EXTRUSION and its antiperiodic form: the section stands where EXTRUSION does.
void pextrusion(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::pextrusion");
    v[0].where = v[1].where;
    extrux(r, v[0], 1);
}

void apextrusion(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::apextrusion");
    v[0].where = v[1].where;
    extrux(r, v[0], -1);
}

// The short form: EXTRUSION z = f1, f2 'layer' f3 ... Every surface is placed at the header.
void namedz0(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::namedz0");
    addsheet(r, surface_definition(r, v[3]), bstring(), v[0].where);
}

void nextlayer(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::nextlayer");
    addsheet(r, surface_definition(r, v[1]), bstring(), v[0].where);
}

// A string between two surfaces names the layer between them.
void labelayer(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::labelayer");
    addlayer(r, v[1].string);
    addsheet(r, surface_definition(r, v[2]), bstring(), v[1].where);
    v[1].string.release();
}

// The long form: SURFACE [name] z = f, with LAYER name between two of them.
void zsurface(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::zsurface");
    addsheet(r, surface_definition(r, v[3]), bstring(), v[0].where);
}

void named_zsurface(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::named_zsurface");
    addsheet(r, surface_definition(r, v[4]), v[1].string, v[0].where);
    v[1].string.release();
}

void named_layer(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::named_layer");
    addlayer(r, v[1].string);
    v[1].string.release();
}

// The section's end: a list per layer for its void, aligned and merged regions, and the
// periodic record of a periodic extrusion, which maps z to z + f(top) - f(bottom).
void endextrud(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::endextrud");
    domainspec &d = rdomain::domain_of(r);
    const int32_t surfaces = d.surface_trees.count;
    for (lvector2 *lists : {&d.void_lists, &d.align_lists, &d.merge_lists})
        if (lists->count() < surfaces) lists->Resize(surfaces, surfaces);
    if (d.periodic_extrusion == 0 || surfaces < 1) return;
    const textlocator &where = v[0].where;
    modifier &context = *r.tree_modifier;
    tree *shift = compose(treeops::subop, trees::copy_tree(d.surface_trees[surfaces]),
                          trees::copy_tree(d.surface_trees[1]))
                      .release();
    uint8_t changed = 0;
    shift = treesimp::simplify(context, tree_ptr(shift), &changed).release();
    auto *map = new tree(treeops::vector, where);
    map->child(1) = rdomain::coord_leaf(r, 1, where);
    map->child(2) = rdomain::coord_leaf(r, 2, where);
    map->child(3) =
        compose(treeops::subop, tree_ptr(rdomain::coord_leaf(r, 3, where)), tree_ptr(shift))
            .release();
    map->arity = 3;
    const int32_t n = d.periodic_records.one_more();
    periodrec &p = d.periodic_records[n];
    p.kind = periodkind::top_to_bottom;
    p.factor = d.periodic_extrusion;
    p.map = map;
    const int32_t variables = declared_of(r).variables.count;
    p.vmaps.resize(variables, variables);
}

// ---- SURFACE and LAYER tags in BOUNDARIES ----

// SURFACE n: conditions and mesh controls that follow go to surface n.
void select_surface(parse_pde &r, int32_t n, const textlocator &where) {
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    if (n < 1 || n > d.surface_trees.count || n > w.surface_count)
        Thrower::parse_error(where, "Bad Layer Number");
    w.surface = n;
    r.layer = 0;
    w.precedence = w.loop <= 0 ? 1 : 2;
    if (r.region >= 1 && r.region <= d.region_surfaces.count) d.region_surfaces[r.region].set(n);
}

// LAYER n: conditions and statements that follow go to layer n.
void select_layer(parse_pde &r, int32_t n, const textlocator &where) {
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    if (n < 1 || n >= d.surface_trees.count || n >= w.surface_count)
        Thrower::parse_error(where, "Bad Layer Number");
    r.layer = n;
    w.surface = 0;
    w.precedence = 1;
    if (r.region >= 1 && r.region <= d.region_layers.count) d.region_layers[r.region].set(n);
    // A hole drawn without LIMITED goes through every layer whatever its tags say, and the
    // conditions of surfaces inside it have no face to hold them: a user who tags one layer
    // means a pit, so the log says how to write one. The tag still directs the conditions of
    // the hole's walls.
    if (!w.limited && w.loop <= 0 && r.region >= 1 && r.region <= d.regions.count &&
        d.regions[r.region].kind == excludereg && r.problem) {
        char text[300];
        std::snprintf(text, sizeof text,
                      "Line %d Col %d: a LAYER tag does not limit an EXCLUDE: the hole goes "
                      "through every layer; write LIMITED EXCLUDE for a hole in the layers its "
                      "LAYER tags name",
                      where.line, where.column);
        r.problem->log_elapsed(text, "\n");
    }
}

// The first entry named so, ignoring case; unnamed entries answer to no name.
int32_t find_name(const bstringvector &names, const bstring &name) {
    if (!name.text || !name.text[0]) return 0;
    for (int32_t i = 1; i <= names.length; ++i)
        if (names.data[i].text && names.data[i].compare_nocase(name) == 0) return i;
    return 0;
}

void surfacetag(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::surfacetag");
    select_surface(r, v[1].integer, v[1].where);
}

void surfacename(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::surfacename");
    const int32_t n = find_name(rdomain::domain_of(r).sheet_names, v[1].string);
    if (n == 0) Thrower::parse_error(v[1].where, "Unknown Surface Name");
    select_surface(r, n, v[1].where);
    v[1].string.release();
}

void layertag(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::layertag");
    select_layer(r, v[1].integer, v[1].where);
}

void layername(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::layername");
    const int32_t n = find_name(rdomain::domain_of(r).layer_names, v[1].string);
    if (n == 0) Thrower::parse_error(v[1].where, "Unknown Layer Name");
    select_layer(r, n, v[1].where);
    v[1].string.release();
}

// The layer's list, made when the layer tables are shorter.
lvector &layer_list(lvector2 &lists, int32_t layer) {
    if (lists.count() < layer) lists.Resize(layer, layer);
    return lists[layer];
}

void voidlayer(parse_pde &r, parsevalue *) {
    traced trace("rdomain3::voidlayer");
    if (r.layer < 1) return;
    layer_list(rdomain::domain_of(r).void_lists, r.layer).append(r.region);
}

void mergelayer(parse_pde &r, parsevalue *) {
    traced trace("rdomain::mergelayer");
    if (r.layer < 1 || r.region < 1) return;
    domainspec &d = rdomain::domain_of(r);
    layer_list(d.merge_lists, r.layer).append(r.region);
    layer_list(d.void_lists, r.layer).append(r.region);
    d.merged = 1;
}

// ALIGN_MESH stands where definitions do; in a layer block of a region it aligns the
// region's mesh across the layer.
void alignmesh(parse_pde &r, parsevalue *v) {
    traced trace("rdomain3::alignmesh");
    if (r.layer >= 1 && r.section == sections::boundaries)
        layer_list(rdomain::domain_of(r).align_lists, r.layer).append(r.region);
    v[0].integer = 4;
}

// name = LAYERED ( e, e ... ): accepted, with no effect.
void laydefine1(parse_pde &, parsevalue *v) {
    traced trace("rdomain3::laydefine1");
    trees::destroy_tree(v[4].node);
}

void laydefine2(parse_pde &, parsevalue *v) {
    traced trace("rdomain3::laydefine2");
    trees::destroy_tree(v[2].node);
}

// ---- surface functions: trees of z(x, y) ----

tree *number(double value, const textlocator &where) {
    return new tree(value, where);
}

tree *binary(treeops op, tree *a, tree *b, const textlocator &where) {
    tree *node = compose(op, tree_ptr(a), tree_ptr(b)).release();
    node->where = where;
    return node;
}

tree *unary(treeops op, tree *a, const textlocator &where) {
    tree *node = compose(op, tree_ptr(a)).release();
    node->where = where;
    return node;
}

// PLANE ( P1, P2, P3 ): the plane through the points, as a height over x and y.
void plane_surface(parse_pde &r, parsevalue *v) {
    const textlocator where = v[0].where;
    const dpoint3 p1{v[2].x, v[2].y, v[2].z}, p2{v[4].x, v[4].y, v[4].z},
        p3{v[6].x, v[6].y, v[6].z};
    dplane plane;
    plane.set(p1, p2, p3);
    const dpoint3 &n = plane.N;
    if (!plane.valid || n.z == 0)
        Thrower::parse_error(where, "PLANE Declaration is Invalid.\nPlane is vertical or "
                                    "points are co-linear.");
    tree *x = rdomain::coord_leaf(r, 1, where), *y = rdomain::coord_leaf(r, 2, where);
    tree *tilt_x = binary(treeops::mulop, x, number(-n.x / n.z, where), where);
    tree *tilt_y = binary(treeops::mulop, y, number(-n.y / n.z, where), where);
    tree *height = binary(treeops::addop, number(plane.D0 / n.z, where), tilt_x, where);
    v[0].node = binary(treeops::addop, height, tilt_y, where);
    v[0].where = v[7].where;
}

// The radius argument as a constant; a zero radius makes no surface.
double radius_of(parse_pde &r, parsevalue &value, const char *zero_message) {
    const textlocator where = value.where;
    const double radius = rdexpr::constize(r, value);
    if (radius == 0) Thrower::parse_error(where, zero_message);
    return radius;
}

// Pz + sqrt(max(r*r - d2, 0)): the upper half of a round surface at squared horizontal
// distance d2 (taken) from its axis.
tree *upper_half(double pz, double radius, tree *d2, const textlocator &where) {
    tree *inside = binary(treeops::subop, number(radius * radius, where), d2, where);
    tree *clipped = binary(treeops::maxop, inside, number(0, where), where);
    return binary(treeops::addop, number(pz, where), unary(treeops::sqrt, clipped, where), where);
}

tree *squared_offset(parse_pde &r, int32_t axis, double centre, const textlocator &where) {
    tree *offset =
        binary(treeops::subop, rdomain::coord_leaf(r, axis, where), number(centre, where), where);
    return unary(treeops::square, offset, where);
}

// SPHERE ( P, r ): the upper half of the sphere.
void sphere_surface(parse_pde &r, parsevalue *v) {
    const textlocator where = v[0].where;
    const double radius = radius_of(r, v[3], "SPHERE declaration is Invalid.\nRadius is zero.");
    const parsevalue &p = v[2];
    tree *d2 = binary(treeops::addop, squared_offset(r, 1, p.x, where),
                      squared_offset(r, 2, p.y, where), where);
    v[0].node = upper_half(p.z, radius, d2, where);
    v[0].where = v[4].where;
}

// CYLINDER ( P1, P2, r ): the upper half of the cylinder about the horizontal axis P1-P2.
void cylinder_surface(parse_pde &r, parsevalue *v) {
    const textlocator where = v[0].where;
    const double radius = radius_of(r, v[5], "CYLINDER declaration is Invalid.\nRadius is zero.");
    const parsevalue &p1 = v[2], &p2 = v[4];
    if (p2.z != p1.z)
        Thrower::parse_error(where, "CYLINDER declaration is Invalid.\nZ-tilt is not allowed.");
    const double ax = p2.x - p1.x, ay = p2.y - p1.y;
    const double length = std::sqrt(ax * ax + ay * ay);
    // An axis of no length points nowhere.
    if (!(length > 0))
        Thrower::parse_error(where, "CYLINDER declaration is Invalid.\nAxis points coincide.");
    const double m = ax / length, t = ay / length;
    const double u = -(p1.x * m + p1.y * t);
    const double qx = p1.x + u * m, qy = p1.y + u * t;
    // d2 = (1 - m m)(X - Qx)^2 + (1 - t t)(Y - Qy)^2 + (-2 m t)(X - Qx)(Y - Qy)
    auto offset = [&](int32_t axis, double centre) {
        return binary(treeops::subop, rdomain::coord_leaf(r, axis, where), number(centre, where),
                      where);
    };
    tree *along_x = binary(treeops::mulop, number(1 - m * m, where),
                           unary(treeops::square, offset(1, qx), where), where);
    tree *along_y = binary(treeops::mulop, number(1 - t * t, where),
                           unary(treeops::square, offset(2, qy), where), where);
    tree *cross = binary(treeops::mulop, number(-2 * m * t, where),
                         binary(treeops::mulop, offset(1, qx), offset(2, qy), where), where);
    tree *d2 =
        binary(treeops::addop, binary(treeops::addop, along_x, along_y, where), cross, where);
    v[0].node = upper_half(p1.z, radius, d2, where);
    v[0].where = v[6].where;
}

} // namespace

const pde_handlerrec rdomain3_handlers[] = {
    {act_rdomain3_extrusion, extrusion},     {act_rdomain3_pextrusion, pextrusion},
    {act_rdomain3_apextrusion, apextrusion}, {act_rdomain3_namedz0, namedz0},
    {act_rdomain3_nextlayer, nextlayer},     {act_rdomain3_labelayer, labelayer},
    {act_rdomain3_zsurface, zsurface},       {act_rdomain3_named_zsurface, named_zsurface},
    {act_rdomain3_named_layer, named_layer}, {act_rdomain3_endextrud, endextrud},
    {act_rdomain3_surfacetag, surfacetag},   {act_rdomain3_surfacename, surfacename},
    {act_rdomain3_layertag, layertag},       {act_rdomain3_layername, layername},
    {act_rdomain3_voidlayer, voidlayer},     {act_rdomain_mergelayer, mergelayer},
    {act_rdomain3_alignmesh, alignmesh},     {act_rdomain3_laydefine1, laydefine1},
    {act_rdomain3_laydefine2, laydefine2},   {act_plane_surface, plane_surface},
    {act_sphere_surface, sphere_surface},    {act_cylinder_surface, cylinder_surface},
};
const int32_t rdomain3_handler_count = sizeof(rdomain3_handlers) / sizeof(rdomain3_handlers[0]);
