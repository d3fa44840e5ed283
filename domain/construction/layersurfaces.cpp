// The surface and layer domains of a layered domain: each surface and each layer gets a 2D
// domain of its own, cut from the base domain and analysed like a 2D problem's; surface
// domains carry the surface's height per region and give their joints heights.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainbuild.h"
#include "domain/construction/domainrun.h"
#include "domain/records/layereddomain.h"
#include "expr/evaluation/evaluator.h"
#include "expr/formulation/formulas.h"
#include "expr/records/bcrec.h"
#include "expr/records/paramtable.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treesurgery.h"
#include "graphics/drawing.h"
#include "problem/pderec.h"

namespace {

// The problem's definitions, or null for a domain of no problem.
paramtable *problem_params(pderec *problem) {
    return problem && problem->formulation ? &problem->formulation->params : nullptr;
}

// The number of the table record in the problem's list; 0 when it is none of them.
int32_t table_number(const paramtable *params, const tablerec *table) {
    if (!params || !table) return 0;
    for (int32_t i = 1; i <= params->table_list.count(); ++i)
        if (params->table_list.at(i) == table) return i;
    return 0;
}

// The two tags combined; either may be 0.
int32_t merge_tag(const domainbuild &build, int32_t a, int32_t b) {
    if (a == 0) return b;
    if (b == 0 || a == b) return a;
    if (!build.bcs) return a;
    return bcs::merge_tags(*build.bcs, a, b);
}

void add_controls(nvector &to, const nvector &from) {
    for (uint16_t k : from)
        to.enlist(k);
}

const nvector *row_of(const nvector3 &table, int32_t row, int32_t entry) {
    if (row < 1 || row > table.count()) return nullptr;
    const nvector2 &rows = table[row];
    if (entry < 1 || entry > rows.count()) return nullptr;
    return &rows[entry];
}

const nvector *row_of(const nvector2 &table, int32_t row) {
    return row >= 1 && row <= table.count() ? &table[row] : nullptr;
}

int32_t entry_of(const lvector2 &table, int32_t row, int32_t entry) {
    if (row < 1 || row > table.count()) return 0;
    const lvector &r = table[row];
    return entry >= 1 && entry <= r.length() ? r[entry] : 0;
}

// Whether surface s has material beside it over base region b in some layer: in a layer the
// region is not in, whatever lies under it there counts as material.
bool has_material_beside(const domainspec &spec, int32_t s, int32_t b) {
    const int32_t sheets = spec.surface_count();
    for (int32_t a : {s - 1, s}) {
        if (a < 1 || a >= sheets) continue;
        const bool in_layer = b <= spec.region_layers.count && spec.region_layers[b].test(a);
        if (!in_layer) return true;
        if (spec.regions[b].kind != excludereg && !spec.void_in(a, b)) return true;
    }
    return false;
}

// Whether region b's own definitions give surface s its height there.
bool defines_surface(const domainspec &spec, const paramtable *params, int32_t s, int32_t b) {
    if (!params || s < 1 || s > spec.surface_count()) return false;
    nvector used;
    params::trace_params(*params, spec.surface_trees[s], used);
    for (uint16_t p : used)
        if (p >= 1 && p <= params->count &&
            params->element_tree(p, b, 0) != params->element_tree(p, 0, 0))
            return true;
    return false;
}

void surface_label(const domainspec &spec, int32_t s, char (&text)[120]) {
    const domain &d = spec.surface_domain(s);
    if (d.surface_name.length > 0 && d.surface_name.text)
        snprintf(text, sizeof text, "'%s'", d.surface_name.text);
    else
        snprintf(text, sizeof text, "%d", s);
}

void region_label(const domainspec &spec, const regionrec &r, char (&text)[120]) {
    const int32_t b = r.base;
    if (b >= 1 && b <= spec.region_names.length && spec.region_names.data[b].length > 0)
        snprintf(text, sizeof text, "'%s'", spec.region_names.data[b].text);
    else
        snprintf(text, sizeof text, "%d", r.display_number());
}

// A surface whose regions give it different heights at a joint of their outlines would
// need a vertical wall there, which no layer holds: the run stops before anything is
// meshed, at the block of the region whose own definitions make the step. Where the layer
// below is merged in one of them, the surface steps by the merge, which is meshed; a region
// with no material on either side of the surface has no face there, and its height matters
// only where the joint took it.
void refuse_steps(domainspec &spec, domainbuild &build) {
    evaluator &ev = build.evaluate();
    const double tolerance = spec.bounds.axisgridlock.z;
    const paramtable *params = problem_params(spec.problem);
    for (int32_t s = 1; s <= spec.surface_domains.count; ++s) {
        const domain &d = spec.surface_domain(s);
        for (int32_t j = 1; j <= d.joints.count; ++j) {
            const jointrec &joint = d.joints[j];
            if (!joint.live || joint.merged_region != 0) continue;
            const dpoint3 &p = joint.position;
            // The joint stands at the height of the first region of its list; the faces of
            // every region with material beside the surface meet there.
            const int32_t first = joint.region_list.length() > 0 ? joint.region_list[1] : 0;
            if (first < 1 || first > d.regions.count) continue;
            const double first_z = p.z;
            for (int32_t r : joint.region_list) {
                if (r < 1 || r > d.regions.count || d.regions[r].kind != includereg) continue;
                if (!has_material_beside(spec, s, d.regions[r].base)) continue;
                const double z = domainspec::height_at(d, r, p.x, p.y, ev);
                if (!(std::fabs(z - first_z) > tolerance)) continue;
                const regionrec &a = d.regions[first], &b = d.regions[r];
                // The region that defines the surface for itself; of two alike, the later.
                const bool a_defines = defines_surface(spec, params, s, a.base);
                const bool b_defines = defines_surface(spec, params, s, b.base);
                bool at_a = a.base > b.base;
                if (a_defines != b_defines) at_a = a_defines;
                const regionrec &stepping = at_a ? a : b, &other = at_a ? b : a;
                const double stepping_z = at_a ? first_z : z, other_z = at_a ? z : first_z;
                const regionrec &lower = stepping_z < other_z ? stepping : other;
                char surface[120], name_other[120], name_stepping[120], name_lower[120];
                char reason[1024];
                surface_label(spec, s, surface);
                region_label(spec, other, name_other);
                region_label(spec, stepping, name_stepping);
                region_label(spec, lower, name_lower);
                snprintf(reason, sizeof reason,
                         "\nSurface %s steps at (%g,%g), from z = %g over Region %s to z = %g over "
                         "Region %s: a surface cannot step. Give each height a surface of its "
                         "own and end the layer between them over Region %s, by LAYER 'name' "
                         "MERGE or LAYER 'name' VOID in that region",
                         surface, p.x, p.y, other_z, name_other, stepping_z, name_stepping,
                         name_lower);
                if (stepping.where.file)
                    Thrower::parse_error(stepping.where, "Mesh Generation Failed", reason);
                if (joint.where.file)
                    Thrower::parse_error(joint.where, "Mesh Generation Failed", reason);
                Thrower::parse_error_unplaced("Mesh Generation Failed", reason);
            }
        }
    }
}

// STAGE as the number of the stage the surface is made for. The mesh evaluates surfaces also
// with evaluators of its own, which know no stage, and they must find the surface where the
// others do; a surface that names the stage is made again in each stage.
void fix_stage(tree *node, int32_t stage) {
    if (!node) return;
    if (node->is(treeops::stageval)) {
        trees::make_constant(node, stage);
        return;
    }
    for (int32_t i = 1; i <= node->arity; ++i)
        fix_stage(node->child(i), stage);
}

} // namespace

void domainspec::sheet_funs(domainbuild &) {
    traced trace("domainspec::sheet_funs");
    modifier context(problem, 0, 0);
    paramtable *params = problem_params(problem);
    const int32_t regions_count = regions.count, sheets = surface_count();
    // A surface domain and a layer domain for each sheet.
    for (int32_t s = 1; s <= sheets; ++s) {
        domain &d = surface_domain(surface_domains.new_domain(problem));
        domain &l = layer_domain(layer_domains.new_domain(problem));
        for (domain *made : {&d, &l}) {
            made->short_copy(*this);
            made->dimension = 2;
            made->views = views;
        }
        // The surface functions of each region, none yet.
        for (treevector &list : d.surface_functions) {
            list.create(regions_count, regions_count);
            for (int32_t k = 1; k <= regions_count; ++k)
                list[k] = nullptr;
        }
        d.table_flags.resize(regions_count, regions_count);
        d.table_flags.fill(0);
        d.surface_number = s;
        d.surface_definition = trees::copy_tree(surface_trees[s]).release();
        fix_stage(d.surface_definition, context.stage());
        if (s <= sheet_names.length) d.surface_name.copy(sheet_names.data[s]);
        if (s < sheets && s <= layer_names.length) d.layer_above.copy(layer_names.data[s]);
        if (s <= surface_places.length) d.surface_location = surface_places.data[s];
        // The parameters the sheet's surface uses.
        if (params) {
            nvector used;
            params::trace_params(*params, surface_trees[s], used);
            for (uint16_t p : used) {
                params->used.enlist(p);
                if (p >= 1 && p <= params->count && params->items[p]->layered)
                    Thrower::parse_error(d.surface_location,
                                         "Layer-dependent surface definition is illegal");
            }
        }
        // Where layers below are merged in the region, the surface lies on the lowest
        // surface whose layer below has thickness there.
        int32_t tables = 0;
        for (int32_t k = 1; k <= regions_count; ++k) {
            int32_t from = s;
            while (from >= 2 && merged_in(from - 1, k))
                --from;
            const tree *definition = surface_trees[from];
            if (!definition) continue;
            context.reinitialize(problem, k, 0);
            uint8_t changed = 0;
            tree_ptr expanded = treemods::copy_params(context, trees::copy_tree(definition));
            fix_stage(expanded.get(), context.stage());
            tree *f = treesimp::simplify(context, std::move(expanded), &changed).release();
            treeclas::classify_value(context, f, 0);
            if (tablerec *table = treemods::find_table(context, f)) {
                ++tables;
                d.table_flags[k] = 1;
                d.surface_entry = uint8_t(table_number(params, table));
            }
            tree *g = treedif::gradient3(context, f).release();
            treeclas::classify_value(context, g, 0);
            tree *h = treedif::hessian3(context, g).release();
            treeclas::classify_value(context, h, 0);
            d.surface_functions[0][k] = f;
            d.surface_functions[1][k] = g;
            d.surface_functions[2][k] = h;
        }
        // A sheet given by tables in every region is a table surface.
        if (regions_count > 0 && tables == regions_count) d.surface_table = table_surface;
    }
}

void domainspec::domain_inclusions(int32_t s) {
    traced trace("domainspec::domain_inclusions");
    domain &d = surface_domain(s);
    domain *l = s >= 2 ? &layer_domain(s - 1) : nullptr;
    d.dimension = 2;
    for (domain *t : {&d, l}) {
        if (!t) continue;
        t->included_loops.resize(0, t->included_loops.capacity());
        t->included_edges.resize(0, t->included_edges.capacity());
        t->included_joints.resize(0, t->included_joints.capacity());
    }
    auto include = [&](domain &t, int32_t i) {
        const int32_t n = t.regions.copy_region(regions[i]);
        t.regions[n].base = i;
        for (int32_t loop : regions[i].loops) {
            const int32_t k = std::abs(loop);
            if (k < 1 || k > loops.count) continue;
            t.included_loops.enlist(k);
            for (int32_t e : loops[k].edge_list)
                include_edge(t, e);
        }
        return n;
    };
    // The regions in the layer below, in the layer above, or on the sheet. A hole kept to
    // some layers (LIMITED EXCLUDE) is a hole of the sheet only where it goes through every
    // layer beside it; elsewhere the sheet is the floor or the roof of the hole and has a face
    // there, over the material of the other layer. That face is a region of the sheet drawn
    // after all others, so that it covers whatever region lies under the hole.
    const int32_t sheets = surface_count();
    std::vector<int32_t> from; // the base region of each region of the sheet, by its number
    std::vector<int32_t> floors;
    from.push_back(0);
    for (int32_t i = 1; i <= regions.count; ++i) {
        const bool has_bits = i <= region_layers.count;
        const bool below = l && has_bits && region_layers[i].test(s - 1);
        const bool above = has_bits && region_layers[i].test(s);
        const bool on = i <= region_surfaces.count && region_surfaces[i].test(s);
        if (!below && !above && !on) continue;
        if (regions[i].kind == excludereg && !((s == 1 || below) && (s == sheets || above))) {
            floors.push_back(i);
        } else {
            include(d, i);
            from.push_back(i);
        }
        if (below) include(*l, i);
    }
    for (int32_t i : floors) {
        d.regions[include(d, i)].kind = includereg;
        from.push_back(i);
    }
    // The height functions follow their regions to their numbers on the sheet.
    for (treevector &list : d.surface_functions) {
        std::vector<tree *> by_base(size_t(list.count) + 1, nullptr);
        for (int32_t k = 1; k <= list.count; ++k) {
            by_base[size_t(k)] = list[k];
            list[k] = nullptr;
        }
        for (int32_t n = 1; n < int32_t(from.size()); ++n) {
            const int32_t i = from[size_t(n)];
            if (n > list.count || i > list.count) continue;
            list[n] = by_base[size_t(i)];
            by_base[size_t(i)] = nullptr;
        }
        for (tree *&unused : by_base)
            trees::destroy_tree(unused);
    }
    // Fixed points belong to every sheet and layer.
    for (int32_t j = 1; j <= joints.count; ++j) {
        if (joints[j].kind != jointkind::fixpoint) continue;
        d.included_joints.enlist(j);
        if (l) l->included_joints.enlist(j);
    }
}

void domainspec::mix_domains(int32_t) {
    // The joints of neighbouring surfaces are related by position where they are needed;
    // nothing is mixed here.
}

void domainspec::domain_copy(domain &target, int32_t layer, int32_t surface, domainbuild &build) {
    traced trace("domainspec::domain_copy");
    // The maps are 32-bit: a base domain may hold any number of records.
    lvector joint_to, edge_to, loop_to;
    joint_to.resize(joints.count, joints.count);
    edge_to.resize(edge_list.count, edge_list.count);
    loop_to.resize(loops.count, loops.count);
    joint_to.fill(0);
    edge_to.fill(0);
    loop_to.fill(0);
    lvector included;
    // Copy the included joints, edges and loops, and keep their new numbers.
    included.assign(target.included_joints);
    included.sort();
    for (int32_t i : included) {
        if (i < 1 || i > joints.count) continue;
        const int32_t n = target.joints.copy_joint(joints[i]);
        target.joints[n].base = i;
        joint_to[i] = n;
    }
    included.assign(target.included_edges);
    included.sort();
    const int32_t row = layer > 0 ? layer : surface;
    for (int32_t i : included) {
        if (i < 1 || i > edge_list.count) continue;
        const int32_t n = target.edge_list.copy_edge(edge_list[i]);
        edgerec &e = target.edge_list[n];
        e.first = joint_to[edge_list[i].first];
        e.second = joint_to[edge_list[i].second];
        e.regions.resize(0, e.regions.capacity());
        e.left_region = e.right_region = 0;
        const nvector *general = row_of(layer > 0 ? layer_spacing : surface_spacing, row);
        const nvector *own = row_of(layer > 0 ? sidewall_spacing : surface_edge_spacing, row, i);
        if (general) add_controls(e.spaces, *general);
        if (own) add_controls(e.spaces, *own);
        e.bctag =
            merge_tag(build, e.bctag, entry_of(layer > 0 ? sidewall_tags : surface_tags, row, i));
        if (layer > 0) e.layer = layer;
        if (surface > 0) e.sheet = surface;
        edge_to[i] = n;
    }
    included.assign(target.included_loops);
    included.sort();
    for (int32_t j : included) {
        if (j < 1 || j > loops.count) continue;
        const int32_t n = target.loops.copy_loop(loops[j]);
        looprec &copy = target.loops[n];
        copy.base = j;
        copy.surface = surface;
        for (int32_t &entry : copy.edge_list) {
            const int32_t k = std::abs(entry);
            if (k < 1 || k > edge_list.count || edge_to[k] == 0) continue;
            entry = entry > 0 ? edge_to[k] : -edge_to[k];
            target.edge_list[edge_to[k]].bloops.enlist(j);
        }
        loop_to[j] = n;
    }
    // Renumber the regions' loops.
    for (int32_t r = 1; r <= target.regions.count; ++r)
        for (int32_t &loop : target.regions[r].loops) {
            const int32_t k = std::abs(loop);
            if (k >= 1 && k <= loops.count) loop = loop > 0 ? loop_to[k] : -loop_to[k];
        }
    // The periodic lists hold 16-bit edge numbers.
    nvector edge_numbers;
    edge_numbers.resize(edge_list.count, edge_list.count);
    for (int32_t i = 1; i <= edge_list.count; ++i)
        edge_numbers[i] = edge_to[i] <= 65535 ? uint16_t(edge_to[i]) : 0;
    target.periodic_records.copy(periodic_records, false, edge_numbers);
    for (int32_t j = 1; j <= target.joints.count; ++j) {
        jointrec &joint = target.joints[j];
        const int32_t image = joint.pimage;
        joint.pimage = image >= 1 && image <= joints.count ? joint_to[image] : 0;
    }
    for (int32_t e = 1; e <= target.edge_list.count; ++e) {
        edgerec &edge = target.edge_list[e];
        const int32_t image = edge.pimage;
        edge.pimage = image >= 1 && image <= edge_list.count ? edge_to[image] : 0;
    }
    target.bounds = bounds;
    target.exclude_list.assign(exclude_list);
}

void domainspec::show_dbdomain(const domain &shown, const char *kind, int32_t number,
                               const bstring &name, bool pause, const domainbuild &build) {
    traced trace("domainspec::show_dbdomain");
    char title[300];
    if (name.length > 0)
        snprintf(title, sizeof title, "%s %d '%s' Domain", kind, number, name.text);
    else
        snprintf(title, sizeof title, "%s %d Domain", kind, number);
    domainrun &run = host();
    if (fdrawing *picture = run.domain_picture()) {
        const dbox &box = shown.bounds.BOX;
        rangeinfo range;
        range.xmin = box.min.x;
        range.ymin = box.min.y;
        range.xmax = box.max.x;
        range.ymax = box.max.y;
        picture->explode();
        run.views().set_axes(*picture, range, 0, true, build.axis_labels[0], build.axis_labels[1]);
        run.views().show_domain(shown, *picture, range, -1, 0);
        picture->put_text(title);
        picture->swap();
    }
    if (pause) run.pause_quit(title, true);
}

double domainspec::height_at(const domain &d, int32_t region, double x, double y, evaluator &ev) {
    const treevector &functions = d.surface_functions[0];
    if (region < 1 || region > functions.count || !functions[region]) return 0;
    // 0 - v, not -v: a surface at height 0 reports 0, not -0.
    return 0.0 - ev.value_at_point3(functions[region], {x, y, 0});
}

void domainspec::domain_surface(int32_t s, domainbuild &build) {
    traced trace("domainspec::domain_surface");
    domain &d = surface_domain(s);
    const bool shown = build.domain_review != 0;
    d.dimension = 2;
    // The layer below the sheet first.
    if (s >= 2) {
        domain &l = layer_domain(s - 1);
        l.dimension = 2;
        domain_copy(l, s - 1, 0, build);
        const bstring &name = s - 1 <= layer_names.length ? layer_names.data[s - 1] : bstring();
        if (shown) show_dbdomain(l, "Raw Layer", s - 1, name, false, build);
        l.domain_analysis2(build);
        l.periodic_edges();
        if (shown) show_dbdomain(l, "Layer", s - 1, name, true, build);
    }
    domain_copy(d, 0, s, build);
    if (shown) show_dbdomain(d, "Raw Surface", s, d.surface_name, false, build);
    d.domain_analysis2(build);
    d.periodic_edges();
    if (shown) show_dbdomain(d, "Surface", s, d.surface_name, true, build);
    // Lift each joint to the sheet's height, taken in a merged region below where there is one.
    evaluator &ev = build.evaluate();
    const bool below_merged =
        s >= 2 && s - 1 <= merge_lists.count() && merge_lists[s - 1].length() > 0;
    for (int32_t j = 1; j <= d.joints.count; ++j) {
        jointrec &joint = d.joints[j];
        joint.surface = s;
        joint.merged_region = 0;
        if (!joint.live || joint.region_list.length() == 0) continue;
        int32_t region = joint.region_list[1];
        if (below_merged)
            for (int32_t r : joint.region_list)
                if (r >= 1 && r <= d.regions.count && merged_in(s - 1, d.regions[r].base)) {
                    region = r;
                    joint.merged_region = r;
                }
        joint.position.z = height_at(d, region, joint.position.x, joint.position.y, ev);
        check_bounds(bounds, joint.position);
    }
    // Align or merge regions with the sheet below where asked.
    if (s < 2) return;
    const bool aligned_below = s - 1 <= align_lists.count() && align_lists[s - 1].length() > 0;
    if (!align_all && !aligned_below && !below_merged) return;
    const domain &previous = surface_domain(s - 1), &l = layer_domain(s - 1);
    d.aligned_regions.resize(0, d.aligned_regions.capacity());
    d.merged_regions.resize(0, d.merged_regions.capacity());
    for (int32_t i = 1; i <= d.regions.count; ++i) {
        const regionrec &r = d.regions[i];
        if (r.kind != includereg) continue;
        if (match_region(previous.regions, r) == 0 || match_region(l.regions, r) == 0) continue;
        if (align_all || aligned_in(s - 1, r.base)) d.aligned_regions.append(i);
        if (merged_in(s - 1, r.base)) d.merged_regions.append(i);
    }
}

void domainspec::sheet_continuity(domainbuild &build) {
    traced trace("domainspec::sheet_continuity");
    evaluator &ev = build.evaluate();
    const double tolerance = bounds.axisgridlock.z;
    for (int32_t s = 1; s <= surface_domains.count; ++s) {
        const domain &d = surface_domain(s);
        for (int32_t j = 1; j <= d.joints.count; ++j) {
            const jointrec &joint = d.joints[j];
            if (!joint.live || joint.merged_region != 0) continue;
            const dpoint3 &p = joint.position;
            for (int32_t r : joint.region_list) {
                const double z = height_at(d, r, p.x, p.y, ev);
                const double error = std::fabs(z - p.z);
                if (!(error > tolerance)) continue;
                char text[300];
                snprintf(text, sizeof text,
                         "Surface %d is discontinuous at (%g,%g,%g)\nJoint Z=%g Region %d Z=%g, "
                         "Err=%g",
                         s, p.x, p.y, p.z, p.z, r, z, error);
                show_sheets(p);
                if (FILE *debug = Thrower::debug_stream()) fprintf(debug, "%s\n", text);
                host().pause_quit(text, true);
            }
        }
    }
}

int32_t domainspec::match_joint(const jointvec &list, const jointrec &joint) const {
    const double fuzz = bounds.fuzz;
    for (int32_t i = 1; i <= list.count; ++i) {
        const dpoint3 &p = list[i].position;
        const double dx = p.x - joint.position.x, dy = p.y - joint.position.y;
        if (std::sqrt(dx * dx + dy * dy) < fuzz) return i;
    }
    return 0;
}

int32_t domainspec::match_edge(const domain &x, const edgerec &e, const jointvec &y_joints) const {
    for (int32_t i = 1; i <= x.edge_list.count; ++i) {
        const edgerec &f = x.edge_list[i];
        if (match_joint(y_joints, x.joints[f.first]) == e.first &&
            match_joint(y_joints, x.joints[f.second]) == e.second)
            return i;
    }
    return 0;
}

int32_t domainspec::match_region(const regionvec &list, const regionrec &region) {
    for (int32_t i = 1; i <= list.count; ++i)
        if (list[i].base == region.base) return i;
    return 0;
}

bool domainspec::same_edge(const domain &a, int32_t a1, int32_t a2, const domain &b, int32_t b1,
                           int32_t b2) {
    auto find = [](const domain &d, int32_t from, int32_t to) -> const edgerec * {
        for (int32_t i = 1; i <= d.edge_list.count; ++i)
            if (d.edge_list[i].first == from && d.edge_list[i].second == to) return &d.edge_list[i];
        return nullptr;
    };
    const edgerec *ea = find(a, a1, a2), *eb = find(b, b1, b2);
    return ea && eb && ea->match_below > 0 && ea->match_below == eb->match_below;
}

void domainspec::build_layers(domain &target, domainbuild &build) {
    traced trace("domainspec::build_layers");
    release_layers();
    if (build.align_all) align_all = 1;
    working = &target;
    target.short_copy(*this);
    target.views = views;
    target.region_names.copy(region_names);
    target.layer_names.copy(layer_names);
    target.sheet_names.copy(sheet_names);
    target.global_spacing = global_spacing;
    sheet_funs(build);
    const int32_t sheets = surface_domains.count;
    for (int32_t s = 1; s <= sheets; ++s)
        domain_inclusions(s);
    // Mix each sheet's domain with its neighbours, upward and then downward.
    for (int32_t s = 1; s < sheets; ++s)
        mix_domains(s);
    for (int32_t s = sheets - 1; s >= 1; --s)
        mix_domains(s);
    for (int32_t s = 1; s <= sheets; ++s)
        domain_surface(s, build);
    adjust_bounds(bounds);
    refuse_steps(*this, build);
    sheet_continuity(build);
    build_3d_domain(build);
}
