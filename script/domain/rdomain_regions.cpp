// The BOUNDARIES section: its head, region blocks, INACTIVE lists, mesh spacing and end.

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/layereddomain.h"
#include "expr/records/paramtable.h"
#include "expr/trees/idrec.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "problem/pderec.h"
#include "script/domain/rdomain.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"
#include "script/rdvars.h"

namespace {

// Sizes the tables the later handlers index by surface row and variable number, so the surfaces
// and variables must be known before it runs. It also resets the region, layer, surface and loop
// marks by which those handlers tell where a statement stands.
void boundstart(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::boundstart");
    domain_work &w = domain_work_of(r);
    rdexpr::build_coords(r);
    domainspec &d = rdomain::domain_of(r);
    // - 3.
    if (d.surface_trees.count == 0) d.surface_trees.push(new tree(0.0));
    // At least 1 here, since a domain without surfaces has just been given one at height 0; code
    // that works on row 1 therefore needs no special case for plane domains.
    const int32_t rows = d.surface_trees.count;
    w.surface_count = rows;
    // Layers lie between neighbouring surfaces, so n surfaces make n - 1 layers: a single one
    // would leave nothing to extrude.
    if (d.dimension == 3 && rows <= 1)
        Thrower::parse_error(v[0].where,
                             "3D Requires at least two surfaces\nin the EXTRUSION section");
    const int32_t variables = declared_of(r).variables.count;
    w.variable_count = variables;
    for (nvector2 *list :
         {&w.path_bcs, &w.region_surface_bcs, &w.global_surface_bcs, &w.path_surface_bcs})
        rdomain::zero_rows(*list, rows, variables);
    w.point_bcs.resize(variables, variables);
    w.point_bcs.fill(0);
    w.point_bc_count = 0;
    w.point_load_where = textlocator{};
    w.merge_work.resize(variables, variables);
    w.merge_work.fill(0);
    w.merge_layers.resize(0, 0);
    for (lvector *list : {&w.layer_path_spacing, &w.surface_path_spacing}) {
        list->resize(rows, rows);
        list->fill(0);
    }
    d.size_rows(rows, d.edge_list.count);
    // Region 0 means that no block is open yet: spacing() then files expressions by layer or
    // surface or as the global one, and make_inactive() enters nothing in the lists.
    r.region = 0;
    r.layer = 0;
    w.surface = 0;
    w.loop = 0;
    w.path_spacing = 0;
    r.tree_modifier->compartment = 0;
    r.section = sections::boundaries;
}

// Takes the conditions now held in the region's surface rows as the global ones, row by row. Both
// lists have surface_count rows from boundstart, which must have run first.
void globalize(parse_pde &r, parsevalue *) {
    traced trace("rdomain::globalize");
    domain_work &w = domain_work_of(r);
    for (int32_t i = 1; i <= w.surface_count; ++i)
        w.global_surface_bcs[i].assign(w.region_surface_bcs[i]);
}

// Opens the next region and leaves its number in the keyword's value, the place where tagregion
// and nameregion look for the region they act on.
void start_block(parse_pde &r, parsevalue &keyword, int32_t kind, bool limited) {
    const int32_t n = rdomain::nextregion(r, kind, keyword.where);
    if (limited) {
        // Such a region exists only in the layers and surfaces its tags name.
        domainspec &d = rdomain::domain_of(r);
        d.region_layers[n].create(0, 0);
        d.region_surfaces[n].create(0, 0);
        domain_work_of(r).limited = 1;
    }
    keyword.integer = n;
}

void startregion(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::startregion");
    start_block(r, v[0], includereg, false);
}

void startfeature(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::startfeature");
    start_block(r, v[0], featurereg, false);
}

void startexclude(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::startexclude");
    start_block(r, v[0], excludereg, false);
}

void limitregion(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::limitregion");
    start_block(r, v[0], includereg, true);
}

void limitfeature(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::limitfeature");
    start_block(r, v[0], featurereg, true);
}

void limitexclude(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::limitexclude");
    start_block(r, v[0], excludereg, true);
}

// The number in v[0] indexes the regions unchecked, so it must be one that start_block has left
// there.
void tagregion(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::tagregion");
    rdomain::domain_of(r).regions[v[0].integer].tag = v[1].integer;
}

void nameregion(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::nameregion");
    domainspec &d = rdomain::domain_of(r);
    const int32_t n = v[0].integer;
    // Names are found by region number, so unnamed regions before this one need empty entries. If
    // region 3 is the first to be named, three empty names are appended and the third is then
    // filled.
    while (d.region_names.length < n)
        d.region_names.append("");
    // The copy has to come first, because the move after it takes the text out of the parse value.
    d.region_names.data[n].copy(v[1].string);
    d.regions[n].name.move(v[1].string);
}

// INACTIVE ( names ): the variables named are not solved in the current region (or in the
// current layer of it).
void make_inactive(parse_pde &r, const parsevalue &name) {
    const int32_t first = rdomain::varnum(r, name);
    const idrec *e = name.entry;
    std::vector<int32_t> numbers;
    // One name can stand for several variable numbers. An array takes consecutive ones: with first
    // = 4 and a count of 3, the numbers are 4, 5 and 6. A complex variable takes two in a row.
    switch (e->kind) {
    case idkind::VariableArray:
        for (int32_t i = 0; i < e->count; ++i)
            numbers.push_back(first + i);
        break;
    case idkind::ComplexVariable:
        numbers = {first, first + 1};
        break;
    // The components carry their own numbers, which need not be consecutive; a slot of 0 or less
    // holds no variable and is skipped.
    case idkind::VectorVariable:
        for (int32_t k = 1; k <= 3; ++k)
            if (e->components[k] > 0) numbers.push_back(e->components[k]);
        break;
    default:
        numbers.push_back(first);
        break;
    }
    if (r.problem) r.problem->inactive_vars = 1;
    const int32_t region = r.region;
    domainspec &d = rdomain::domain_of(r);
    // A layer block of the section head belongs to no region.
    if (region < 1 || region > d.regions.count) return;
    for (const int32_t n : numbers) {
        // The lists hold 16-bit numbers: a larger one would wrap in the cast below and switch off
        // some other variable.
        if (n < 1 || n > 65535) continue;
        // Within a layer just that layer's list is changed. The region's active flags stay as they
        // are, because the variable may still be solved in the region's other layers.
        if (r.layer > 0) {
            // The row for this layer must exist before it is indexed.
            d.size_rows(r.layer, d.edge_list.count);
            nvector2 &lists = d.layer_inactive_lists[r.layer];
            if (lists.count() < region) lists.Resize(region, region);
            lists[region].enlist(static_cast<uint16_t>(n));
            continue;
        }
        // The flag and the list record the same fact and have to be kept in step; a number past
        // the end of the flags goes into the list alone.
        bvector &active = d.regions[region].active;
        if (n <= active.length()) active[n] = 0;
        d.inactive_lists[region].enlist(static_cast<uint16_t>(n));
    }
}

void inactive_first(parse_pde &r, parsevalue *v) {
    make_inactive(r, v[2]);
}

void inactive_next(parse_pde &r, parsevalue *v) {
    make_inactive(r, v[1]);
}

void inactive_next_sep(parse_pde &r, parsevalue *v) {
    make_inactive(r, v[2]);
}

void enlist_spacing(nvector &list, int32_t k) {
    list.enlist(static_cast<uint16_t>(k));
}

// A mesh-spacing expression (taken) applies where it is written.
void spacing(parse_pde &r, tree *node, const textlocator &where) {
    // The expression is stored once, and its index k is then filed in the one place that fits:
    // outside any region, on a path, in a region's layer or surface, or in the region as a whole.
    // A layer takes precedence over a surface throughout.
    treevector &list = rdomain::spacings_of(r);
    // The lists that name the expressions hold 16-bit indexes.
    if (list.count >= 65535) {
        // The caller has already taken the tree out of the parse value, so nothing else would free
        // it once the error is raised.
        trees::destroy_tree(node);
        Thrower::parse_error(where, "Too many MESH_SPACING statements");
    }
    const int32_t k = list.push(node);
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    const int32_t layer = r.layer, surface = w.surface, region = r.region;
    // Enough rows for whichever index is used below: with 3 surfaces and surface 5 current, 5 rows
    // are asked for.
    const int32_t rows = std::max({w.surface_count, layer, surface, 1});
    if (layer > 0 || surface > 0) d.size_rows(rows, d.edge_list.count);
    // Layers and surfaces gather their expressions in lists, while the global spacing is a single
    // value, so a later statement replaces an earlier one.
    if (region < 1 || region > d.regions.count) {
        if (layer > 0)
            enlist_spacing(d.layer_spacing[layer], k);
        else if (surface > 0)
            enlist_spacing(d.surface_spacing[surface], k);
        else
            d.global_spacing = k;
        return;
    }
    // While a path is current, each place has one slot and the last expression written for it
    // holds. A node point sets the loop to 0, so a spacing after it is not taken for a path's.
    if (w.loop > 0) {
        if (layer > 0 && layer <= w.layer_path_spacing.length())
            w.layer_path_spacing[layer] = k;
        else if (surface > 0 && surface <= w.surface_path_spacing.length())
            w.surface_path_spacing[surface] = k;
        else
            w.path_spacing = k;
        return;
    }
    if (layer > 0 || surface > 0) {
        nvector2 &lists =
            layer > 0 ? d.layer_region_spacing[layer] : d.surface_region_spacing[surface];
        // Rows are indexed by region number and grow when a region first needs one.
        if (lists.count() < region) lists.Resize(region, region);
        enlist_spacing(lists[region], k);
        return;
    }
    enlist_spacing(d.regions[region].spaces, k);
}

// Takes the tree out of the parse value before passing it on, so that it has one owner.
void meshspace(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::meshspace");
    tree *node = v[2].node;
    v[2].node = nullptr;
    if (!node) Thrower::parse_error(v[2].where, "Expression expected");
    spacing(r, node, v[2].where);
}

// A density is stored as the spacing that is its reciprocal: a density of 4 becomes a spacing of
// 1/4, or 0.25.
void meshdens(parse_pde &r, parsevalue *v) {
    traced trace("rdomain::meshdens");
    tree *node = v[2].node;
    v[2].node = nullptr;
    if (!node) Thrower::parse_error(v[2].where, "Expression expected");
    spacing(r, trees::unary_node(tree_ptr(node), treeops::recipop).release(), v[2].where);
}

// Enters the finished path in its region's outline; after a node point the loop is 0 and there is
// none to enter. Conditions written after the last point have no segment keyword following to
// apply them, so they are applied here.
void moreloop(parse_pde &r, parsevalue *) {
    traced trace("rdomain::moreloop");
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    if (w.loop > 0 && r.region >= 1 && r.region <= d.regions.count)
        d.regions[r.region].loops.enlist(w.loop);
    rdomain::apply_pointbcs(r, w.joint);
}

// Whether the parameter has a definition of its own or a default for the place.
bool defined_at(parse_pde &r, int32_t p, int32_t region, int32_t layer) {
    // Layer 0 asks for the region as a whole. A tree that is just the undef mark counts as no
    // definition, the same as a null one.
    const tree *t = rdexpr::params_of(r).element_tree(p, region, layer);
    return t && !t->is(treeops::undef);
}

// An outline drawn without TO CLOSE leaves its region open: region search cannot tell its
// inside, so the region would vanish from the domain or leave the mesher a broken front. A
// closed outline meets every joint an even number of times, whatever the number of paths it
// is drawn in.
void check_closed(parse_pde &r, int32_t region) {
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    const regionrec &rec = d.regions[region];
    // A FEATURE may be an open line, and in one dimension there is no outline to close, so neither
    // is checked.
    if (d.dimension < 2 || (rec.kind != includereg && rec.kind != excludereg)) return;
    // Joints are numbered from 1, hence the extra element.
    std::vector<int32_t> meetings(d.joints.count + 1, 0);
    // Joints in the order they are first met, so that the error names the first broken one along
    // the outline.
    std::vector<int32_t> order;
    for (int32_t loop : rec.loops) {
        if (loop < 1 || loop > d.loops.count) continue;
        for (int32_t signed_edge : d.loops[loop].edge_list) {
            // The sign does not matter here, since both ends of the edge are counted either way.
            const int32_t e = std::abs(signed_edge);
            if (e < 1 || e > d.edge_list.count) continue;
            // A triangle with edges 1-2, 2-3 and 3-1 meets each joint twice. Without the last
            // edge, joints 1 and 3 are met once each, and joint 1 is reported.
            for (int32_t j : {d.edge_list[e].first, d.edge_list[e].second}) {
                if (j < 1 || j > d.joints.count) continue;
                if (meetings[j]++ == 0) order.push_back(j);
            }
        }
    }
    for (int32_t j : order) {
        if (meetings[j] % 2 == 0) continue;
        const dpoint3 &at = d.joints[j].position;
        char text[300];
        std::snprintf(text, sizeof text,
                      "Region %d Boundary is broken at (%g,%g,%g)\nIts outline does not close: "
                      "end the path with TO CLOSE",
                      rec.display_number(), at.x, at.y, at.z);
        Thrower::parse_error(w.region_where, text);
    }
}

// Closes a block: the outline is checked, the surface conditions are reduced to one tag per
// surface, and for a REGION each parameter listed as undefined must have a value wherever the
// region exists. Errors are placed at region_where, not at the end of the block.
void endregion(parse_pde &r, parsevalue *) {
    traced trace("rdomain::endregion");
    domain_work &w = domain_work_of(r);
    domainspec &d = rdomain::domain_of(r);
    const int32_t region = r.region;
    if (region < 1 || region > d.regions.count) return;
    check_closed(r, region);
    const int32_t rows = w.surface_count;
    for (int32_t i = 1; i <= rows; ++i)
        d.region_surface_tags[i][region] =
            bcs::find_tag(rdomain::bcs_of(r), w.region_surface_bcs[i]);
    // FEATURE and EXCLUDE blocks are let off the search for missing definitions.
    if (d.regions[region].kind != includereg) return;
    paramtable &params = rdexpr::params_of(r);
    for (int32_t p : declared_of(r).undefined) {
        if (p < 1 || p > params.count) continue;
        const char *name = params[p].name_text();
        char text[512];
        if (d.dimension != 3) {
            if (defined_at(r, p, region, 0)) continue;
            std::snprintf(text, sizeof text,
                          "%s is undefined in region %d\nProvide a definition in that region,"
                          "or declare a default value in Definitions",
                          name, region);
            Thrower::parse_error(w.region_where, text);
        }
        // Layers run from 1 to rows - 1: three surfaces give layers 1 and 2.
        for (int32_t layer = 1; layer < rows; ++layer) {
            // A layer needs no definition where the region is absent from it, or is listed there
            // as void or merged.
            if (!d.region_layers[region].test(layer)) continue;
            if (d.void_lists[layer].find(region) || d.merge_lists[layer].find(region)) continue;
            if (defined_at(r, p, region, layer)) continue;
            char label[400];
            d.region_label(label, sizeof label, region, layer);
            std::snprintf(text, sizeof text,
                          "%s is undefined in %s\nProvide a definition in that "
                          "region/layer,or declare a default value in Definitions",
                          name, label);
            Thrower::parse_error(w.region_where, text);
        }
    }
}

// Clears the loop first, so that a later spacing is not taken for the last path's. The tolerance
// and the region boxes depend on the finished geometry and so come after the fillets.
void endbdry(parse_pde &r, parsevalue *) {
    traced trace("rdomain::endbdry");
    domainspec &d = rdomain::domain_of(r);
    domain_work_of(r).loop = 0;
    d.filletize();
    d.joints.set_tolerance(d.bounds);
    // The region boxes, which ON REGION reads.
    d.bound_regions();
}

} // namespace

// Ties each grammar action to its handler; a handler missing from this table is not reached
// through it.
const pde_handlerrec rdomain_region_handlers[] = {
    {act_rdomain_boundstart, boundstart},       {act_rdomain_globalize, globalize},
    {act_rdomain_startregion, startregion},     {act_rdomain_startfeature, startfeature},
    {act_rdomain_startexclude, startexclude},   {act_rdomain_limitregion, limitregion},
    {act_rdomain_limitfeature, limitfeature},   {act_rdomain_limitexclude, limitexclude},
    {act_rdomain_tagregion, tagregion},         {act_rdomain_nameregion, nameregion},
    {act_inactive_first, inactive_first},       {act_inactive_next, inactive_next},
    {act_inactive_next_sep, inactive_next_sep}, {act_rdomain_meshspace, meshspace},
    {act_rdomain_meshdens, meshdens},           {act_rdomain_moreloop, moreloop},
    {act_rdomain_endregion, endregion},         {act_rdomain_endbdry, endbdry},
};
// Computed from the table, so a new row needs no change here.
const int32_t rdomain_region_handler_count =
    sizeof(rdomain_region_handlers) / sizeof(rdomain_region_handlers[0]);
