// The selectors of integral and boundary-position records: region, layer, boundary and feature
// names (or numbers) turned into the sets of regions and boundary edges over which the record
// is evaluated.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "domain/records/layereddomain.h"
#include "domain/records/facevec.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "expr/records/constrn.h"
#include "expr/records/fitrec.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "fem/fitting/fitsolver.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

// The name at a selector position; null beyond the list or for an empty name.
const char *name_at(const fitrec &record, int32_t position) {
    if (position < 1 || position > record.names.length) return nullptr;
    const char *text = record.names.data[position].text;
    return text && *text ? text : nullptr;
}

void mark(fitrec &record, int32_t position) {
    if (position >= 1 && position <= 3) record.used[position] = 1;
}

// A selector that names nothing is shown where it was written; a record made without the
// places of its selectors, at its integrand.
[[noreturn]] void selector_error(const fitrec &record, int32_t position, const char *format,
                                 const char *name) {
    char text[400];
    std::snprintf(text, sizeof text, format, name);
    const bool placed = position >= 1 && position <= 3 && record.selector_where[position].file;
    Thrower::parse_error(placed ? record.selector_where[position] : record.where, text);
}

// A selector number beyond the count of what it numbers is refused as the name lookup would
// refuse an unknown name.
void check_number(const fitrec &record, int32_t position, int32_t number, int32_t count,
                  const char *format) {
    if (number < 0 || number > count) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", number);
        selector_error(record, position, format, digits);
    }
}

// The region a selector number names: the number written after REGION, the way a plot's ON
// REGION reads it (regions drawn without one go by their place in the drawing). A number that
// names no region, or a hole or a feature, is refused as its name would be.
int32_t numbered_region(const fitrec &record, int32_t position, const domain &d, int32_t number) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", number);
    const int32_t r = d.find_region_tag(number);
    if (r < 1 || r > d.regions.count)
        selector_error(record, position, "Can't Find Region %s", digits);
    if (d.regions[r].kind != includereg)
        selector_error(record, position, "%s Does not Enclose a REGION", digits);
    return r;
}

bool holds(const lvector &list, int32_t value) {
    for (int32_t i = 1; i <= list.length(); ++i)
        if (list[i] == value) return true;
    return false;
}

bool holds_any(const lvector &list, const lvector &values) {
    for (int32_t i = 1; i <= values.length(); ++i)
        if (holds(list, values[i])) return true;
    return false;
}

// The loop and every other loop of the domain that carries its name: a boundary drawn as
// several paths under one name is all of them. An unnamed loop stands alone.
lvector loops_named_as(const domain &d, int32_t loop) {
    lvector out;
    out.create(0, 4);
    if (loop < 1 || loop > d.loops.count) return out;
    out.append(loop);
    const bstring &name = d.loops[loop].name;
    if (name.length == 0) return out;
    for (int32_t i = 1; i <= d.loops.count; ++i)
        if (i != loop && d.loops[i].name.length > 0 && d.loops[i].name.compare_nocase(name) == 0)
            out.append(i);
    return out;
}

// The regions a region selector stands for: a name is every region written under it, a number
// the one region it names; nothing for 0.
lvector chosen_regions(const domain &d, int32_t region, bool named) {
    if (named) return d.regions_named_as(region);
    lvector out;
    out.create(0, 1);
    if (region > 0) out.append(region);
    return out;
}

bool is_all(const char *name) {
    return strcasecmp(name, "ALL") == 0;
}

// The members of from that the set has room for (the record's sets may be sized by another
// domain).
void add_set(bitvector &set, const bitvector &from) {
    for (int32_t i = 1; i <= from.length() && i <= set.length(); ++i)
        if (from.test(i)) set.set(i);
}

void size_set(bitvector &set, int32_t count) {
    set.resize(count, count);
    set.clear_all();
}

// Selector names and numbers are those of the problem's domain; the sets index the records of
// the mesh's domain. In 1D and 2D the two number regions and loops alike. A 3D mesh lies on
// the working domain the layers were built into, which numbers its records its own way: a
// region record per region and layer, carrying its base region and layer; surface faces
// carrying the base region they cover as their source (their cover is the surface domain's
// number); side walls carrying the base loops of their edge; loops copied surface by surface.
// This map reads the mesh domain's records in the problem domain's numbers.
struct domain_numbers {
    const domain &named; // where names are looked up
    const domain &mesh;  // whose records the sets index
    bool layered;        // a 3D domain

    // The base region of mesh region r, 0 for none.
    int32_t region(int32_t r) const {
        if (r < 1 || r > mesh.regions.count) return 0;
        return layered ? mesh.regions[r].base : r;
    }
    int32_t layer(int32_t r) const {
        return r >= 1 && r <= mesh.regions.count ? mesh.regions[r].layer : 0;
    }
    // The base region a surface face covers.
    int32_t covered(const facerec &f) const { return layered && f.source > 0 ? f.source : f.cover; }
    // The first loop of a feature region of the problem's domain, 0 for none.
    int32_t feature_loop(int32_t feature) const {
        if (feature < 1 || feature > named.regions.count) return 0;
        const lvector &loops = named.regions[feature].loops;
        return loops.length() > 0 ? std::abs(loops[1]) : 0;
    }
    // The counts a selector number is checked against.
    int32_t layers() const {
        int32_t n = named.layer_names.length;
        for (int32_t r = 1; r <= mesh.regions.count; ++r)
            n = std::max(n, mesh.regions[r].layer);
        return n;
    }
    int32_t surfaces() const {
        int32_t n = named.sheet_names.length;
        for (int32_t i = 1; i <= mesh.faces.nfaces; ++i)
            if (mesh.faces.has(i) && mesh.faces[i].kind == facekind::surface)
                n = std::max(n, mesh.faces[i].level);
        return n;
    }
};

} // namespace

// ---- name lookups ------------------------------------------------------------------------------

const domain &fitsolver::lookup_domain() {
    if (problem.domain3) return *problem.domain3;
    return mesh_domain();
}

const domain &fitsolver::mesh_domain() {
    if (problem.mesh && problem.mesh->owner_domain) return *problem.mesh->owner_domain;
    if (problem.domain3) return *problem.domain3;
    Thrower::internal_error("FIT Without A Domain");
}

bool fitsolver::has_domain() const {
    return problem.domain3 || (problem.mesh && problem.mesh->owner_domain);
}

int32_t fitsolver::check_fit_region(fitrec &record, int32_t position, bool required) {
    const char *name = name_at(record, position);
    if (!name || is_all(name)) return 0;
    const domain &d = lookup_domain();
    const int32_t r = d.find_region_name(bstring(name));
    if (r >= 1 && r <= d.regions.count) {
        mark(record, position);
        if (d.regions[r].kind != includereg)
            selector_error(record, position, "%s Does not Enclose a REGION", name);
        return r;
    }
    if (required) selector_error(record, position, "Can't Find Region %s", name);
    return 0;
}

int32_t fitsolver::check_fit_feature(fitrec &record, int32_t position, bool required) {
    const char *name = name_at(record, position);
    if (!name || is_all(name)) return 0;
    const domain &d = lookup_domain();
    const int32_t r = d.find_region_name(bstring(name));
    if (r >= 1 && r <= d.regions.count) {
        mark(record, position);
        if (d.regions[r].kind == featurereg) return r;
        if (required) selector_error(record, position, "%s Does not Label a BOUNDARY", name);
        return 0;
    }
    // A feature is required only where the name was first looked up as a boundary path and
    // is neither.
    if (required) selector_error(record, position, "Can't Find Boundary %s", name);
    return 0;
}

int32_t fitsolver::check_fit_layer(fitrec &record, int32_t position, bool required) {
    const char *name = name_at(record, position);
    if (!name || is_all(name)) return 0;
    const int32_t l = lookup_domain().find_layer_name(bstring(name));
    if (l > 0) {
        mark(record, position);
        return l;
    }
    if (required) selector_error(record, position, "Can't Find Layer %s", name);
    return 0;
}

int32_t fitsolver::check_fit_path(fitrec &record, int32_t position, bool required) {
    const char *name = name_at(record, position);
    if (!name) return 0;
    const int32_t b = lookup_domain().loops.find_loop(bstring(name));
    if (b > 0) {
        mark(record, position);
        return b;
    }
    if (required) selector_error(record, position, "Can't Find Boundary %s", name);
    return 0;
}

int32_t fitsolver::check_fit_surface(fitrec &record, int32_t position, bool required) {
    const char *name = name_at(record, position);
    if (!name) return 0;
    const int32_t s = lookup_domain().find_sheet_name(bstring(name));
    if (s > 0) return s;
    if (required) selector_error(record, position, "Can't Find Surface %s", name);
    return 0;
}

int32_t fitsolver::check_fit_upper(fitrec &record, int32_t position) {
    const char *name = name_at(record, position);
    if (!name) return 0;
    const int32_t side = strcasecmp(name, "UPPER") == 0   ? 2
                         : strcasecmp(name, "LOWER") == 0 ? 1
                                                          : 0;
    if (side) mark(record, position);
    return side;
}

// An empty evaluation set asks whether to go on, unless the problem integrates blindly; Abort
// (and the silent run's answer) is a script error at the expression.
void fitsolver::empty_set_question(fitrec &record, const char *format) {
    if (problem.select.blindintegrals) return;
    char text[200];
    std::snprintf(text, sizeof text, format, treeop_description(record.kind));
    std::atomic<DialogRequest *> pending{nullptr};
    if (Dialog::asyncask(&pending, "Error", text, "Continue", "Abort", nullptr) == 1) return;
    Thrower::reader_error(record.expr, text);
}

// ---- the mappings --------------------------------------------------------------------------

void fitsolver::map_fit_regions(fitrec &record, int32_t) {
    traced trace("fitsolver::map_fit_regions");
    // Without a domain the sets stay unrestricted.
    if (!has_domain()) return;
    const domain &md = mesh_domain();
    const int32_t count = md.regions.count;
    size_set(record.regions, count);
    const int32_t dimension = problem.dimension;
    const domain_numbers numbers{lookup_domain(), md, dimension == 3};
    for (uint8_t &u : record.used)
        u = 0;
    int32_t b = record.sel1;
    bool named = false;
    if (b != 0) {
        b = numbered_region(record, 1, lookup_domain(), b);
    } else {
        b = check_fit_region(record, 1, dimension < 3);
        named = b > 0;
    }
    const lvector chosen = chosen_regions(lookup_domain(), b, named);
    if (dimension < 3) {
        for (int32_t i = 1; i <= count; ++i)
            if (b == 0 || holds(chosen, i)) record.regions.set(i);
    } else {
        int32_t layer = record.sel2;
        if (layer != 0)
            check_number(record, 2, layer, numbers.layers(), "Can't Find Layer %s");
        else
            // Only a layer stands after the region: any other name there (a surface's, a
            // misspelt one) would be passed over and the whole region integrated.
            layer = check_fit_layer(record, 2, true);
        if (layer == 0 && b == 0) layer = check_fit_layer(record, 1, true);
        for (int32_t i = 1; i <= count; ++i)
            if ((b == 0 || holds(chosen, numbers.region(i))) &&
                (layer == 0 || numbers.layer(i) == layer))
                record.regions.set(i);
    }
    // A name where the integral takes none (after the region in 1D and 2D) selects nothing.
    const int32_t numbered[4] = {0, record.sel1, record.sel2, 0};
    for (int32_t k = 1; k <= 3; ++k) {
        const char *name = name_at(record, k);
        if (name && !numbered[k] && !record.used[k] && !is_all(name))
            selector_error(record, k, "The Selector %s is Undefined", name);
    }
    if (record.regions.count() == 0)
        empty_set_question(record, "No Evaluation Regions Found for %s");
}

namespace {

// The sides of one loop into the record's sets: the edges, those beside the given regions only
// when regions are given, else with the regions beside them.
void select_loop_edges(fitrec &record, const domain &md, const lvector &loop,
                       const lvector &regions) {
    const bool given = regions.length() > 0;
    for (int32_t i = 1; i <= loop.length(); ++i) {
        const int32_t k = loop[i] < 0 ? -loop[i] : loop[i];
        if (k < 1 || k > md.edge_list.count) continue;
        const edgerec &e = md.edge_list[k];
        if (given) {
            if (!holds_any(e.regions, regions)) continue;
            record.edges.set(k);
            continue;
        }
        record.edges.set(k);
        if (e.left_region != 0) {
            if (e.left_region > 0) record.regions.set(e.left_region);
            if (e.left_region == e.right_region) record.inneredges.set(k);
        } else if (e.right_region >= 1) {
            record.regions.set(e.right_region);
        }
    }
}

// The boundary of paths on a line: the points where the paths marked in `paths` end, with the
// region of the piece each ends (of the given regions only, when regions are given). A point
// inside a path, a path point or where another region starts, lies inside it; an excluded
// stretch cuts a path, which then ends on both sides of it, and an exclusion over an end
// moves that end to where the line now stops. The edges marked 2 are an excluded stretch's
// own path, cut from the line but still ending where the hole does.
void select_line_ends(fitrec &record, const domain &md, const lvector &regions,
                      const std::vector<uint8_t> &paths) {
    auto counted = [&](int32_t k) {
        const edgerec &e = md.edge_list[k];
        if (paths[size_t(k)] == 2) return true;
        return e.is_live() && e.regions.length() > 0 && paths[size_t(k)] != 0;
    };
    auto joint_of = [&](int32_t j) { return j >= 1 && j <= md.joints.count; };
    std::vector<int32_t> pieces(size_t(md.joints.count) + 1, 0);
    for (int32_t k = 1; k <= md.edge_list.count; ++k) {
        if (!counted(k)) continue;
        for (int32_t j : {md.edge_list[k].first, md.edge_list[k].second})
            if (joint_of(j)) ++pieces[size_t(j)];
    }
    const bool given = regions.length() > 0;
    for (int32_t k = 1; k <= md.edge_list.count; ++k) {
        const edgerec &e = md.edge_list[k];
        if (!counted(k)) continue;
        // A cut edge has no region: an end of it is a point of the line through the regions
        // of the pieces that still meet there (none where the hole runs past the line's end).
        const bool cut = e.regions.length() == 0;
        if (!cut && given && !holds_any(e.regions, regions)) continue;
        for (int32_t j : {e.first, e.second}) {
            if (!joint_of(j) || pieces[size_t(j)] != 1) continue;
            const lvector &beside = md.joints[j].region_list;
            if (cut && (beside.length() == 0 || (given && !holds_any(beside, regions)))) continue;
            record.edges.set(j);
            if (given) continue;
            if (!cut && e.left_region > 0) record.regions.set(e.left_region);
            if (cut)
                for (int32_t r : beside)
                    if (r >= 1 && r <= md.regions.count) record.regions.set(r);
        }
    }
}

} // namespace

void fitsolver::map_fit_boundaries(fitrec &record, int32_t) {
    traced trace("fitsolver::map_fit_boundaries");
    // Without a domain the sets stay unrestricted.
    if (!has_domain()) return;
    const domain &md = mesh_domain();
    const domain &d = lookup_domain();
    size_set(record.regions, md.regions.count);
    size_set(record.edges, md.edge_list.count);
    size_set(record.inneredges, md.edge_list.count);
    // The loop: numbered, named (with every other loop of its name), or the first loop of a
    // named feature; else loop 1.
    int32_t b = record.sel1;
    bool named = false;
    if (b != 0) {
        check_number(record, 1, b, md.loops.count, "Can't Find Boundary %s");
    } else {
        b = check_fit_path(record, 1, false);
        named = b > 0;
        if (b == 0) {
            const int32_t feature = check_fit_feature(record, 1, true);
            b = 1;
            if (feature >= 1 && feature <= d.regions.count &&
                d.regions[feature].loops.length() > 0 && d.regions[feature].loops[1] != 0)
                b = d.regions[feature].loops[1];
        }
    }
    // A region named after the boundary that none bears would leave the integral over the
    // whole boundary, as if not written.
    int32_t region = record.sel2;
    bool region_named = false;
    if (region != 0) {
        region = numbered_region(record, 2, d, region);
    } else {
        region = check_fit_region(record, 2, true);
        region_named = region > 0;
    }
    const lvector regions = chosen_regions(d, region, region_named);
    for (int32_t r = 1; r <= regions.length(); ++r)
        record.regions.set(regions[r]);
    if (b < 1 || b > md.loops.count) return;
    lvector loops;
    if (named) {
        loops = loops_named_as(d, b);
    } else {
        loops.create(0, 1);
        loops.append(b);
    }
    // A line's boundary is its end points: the cells of a 1D mesh name joints at their ends.
    // Without a boundary named, the first path's, as in 2D: where it ends, not every point of
    // it.
    if (problem.dimension == 1) {
        size_set(record.edges, md.joints.count);
        // The path of an EXCLUDE is the hole's: its own ends bound it, though its edges carry
        // no line.
        auto excluded = [&](int32_t loop) {
            for (int32_t r = 1; r <= md.regions.count; ++r)
                if (md.regions[r].kind == excludereg)
                    for (int32_t l : md.regions[r].loops)
                        if (std::abs(l) == loop) return true;
            return false;
        };
        std::vector<uint8_t> paths(size_t(md.edge_list.count) + 1, 0);
        for (int32_t l = 1; l <= loops.length(); ++l)
            if (loops[l] <= md.loops.count) {
                const uint8_t mark = excluded(loops[l]) ? 2 : 1;
                for (int32_t k : md.loops[loops[l]].edge_list)
                    if (std::abs(k) <= md.edge_list.count) paths[size_t(std::abs(k))] = mark;
            }
        select_line_ends(record, md, regions, paths);
        return;
    }
    for (int32_t l = 1; l <= loops.length(); ++l)
        if (loops[l] <= md.loops.count)
            select_loop_edges(record, md, md.loops[loops[l]].edge_list, regions);
}

void fitsolver::map_fit_faces(fitrec &record, int32_t) {
    traced trace("fitsolver::map_fit_faces");
    // Without a domain the sets stay unrestricted.
    if (!has_domain()) return;
    const domain &md = mesh_domain();
    const domain &d = lookup_domain();
    const domain_numbers numbers{d, md, true};
    const int32_t region_count = md.regions.count;
    size_set(record.regions, region_count);
    size_set(record.faces, md.faces.nfaces);
    for (uint8_t &u : record.used)
        u = 0;
    int32_t S = record.sel1, B = 0, R = 0, L = 0, U = 0;
    bool region_named = false;
    lvector named; // B and every other loop of its name
    if (S != 0) {
        check_number(record, 1, S, numbers.surfaces(), "Can't Find Surface %s");
    } else if ((S = check_fit_surface(record, 1, false)) > 0) {
        mark(record, 1);
    }
    if (S > 0) {
        R = record.sel2;
        if (R != 0) {
            R = numbered_region(record, 2, d, R);
        } else {
            R = check_fit_region(record, 2, false);
            region_named = R > 0;
        }
        if (R > 0) {
            L = check_fit_layer(record, 3, false);
            if (L == 0) U = check_fit_upper(record, 3);
        } else {
            L = check_fit_layer(record, 2, false);
            if (L == 0) U = check_fit_upper(record, 2);
        }
    } else {
        B = check_fit_path(record, 1, false);
        if (B == 0) B = numbers.feature_loop(check_fit_feature(record, 1, false));
        if (B > 0) {
            named = loops_named_as(d, B);
            // After a wall a number is a layer's, and a layer's name is followed by the
            // region's; a region's name may come first, as after a surface, and the layer's
            // after it.
            if (record.sel2 != 0) {
                check_number(record, 2, record.sel2, numbers.layers(), "Can't Find Layer %s");
                L = record.sel2;
                R = check_fit_region(record, 3, false);
                region_named = R > 0;
            } else if ((L = check_fit_layer(record, 2, false)) > 0) {
                R = check_fit_region(record, 3, false);
                region_named = R > 0;
            } else if ((R = check_fit_region(record, 2, false)) > 0) {
                region_named = true;
                L = check_fit_layer(record, 3, false);
            }
        } else {
            R = check_fit_region(record, 1, false);
            region_named = R > 0;
            L = record.sel2;
            if (L != 0)
                check_number(record, 2, L, numbers.layers(), "Can't Find Layer %s");
            else
                L = check_fit_layer(record, 2, false);
        }
    }
    // R and every other region of its name.
    const lvector regions = chosen_regions(d, R, region_named);
    auto chosen = [&](int32_t base) { return holds(regions, base); };
    auto usable = [&](int32_t r) { return r >= 1 && r <= region_count; };
    auto solid = [&](int32_t r) { return usable(r) && !md.regions[r].is_void; };
    auto base_of = [&](int32_t r) { return numbers.region(r); };
    auto choose = [&](int32_t r) {
        if (usable(r)) record.regions.set(r);
    };
    for (int32_t i = 1; i <= md.faces.nfaces; ++i) {
        if (!md.faces.has(i)) continue;
        const facerec &f = md.faces[i];
        const int32_t r1 = f.regions[0], r2 = f.regions[1];
        if (S > 0) {
            if (f.kind != facekind::surface || f.level != S) continue;
            if (R != 0 && !chosen(numbers.covered(f))) continue;
            record.faces.set(i);
            if (L != 0) {
                if (S == L)
                    choose(r2);
                else if (S == L + 1)
                    choose(r1);
            } else if (!solid(r1) || !solid(r2)) {
                choose(!solid(r2) ? r1 : r2);
            } else {
                choose(U == 1 ? (r1 > 0 ? r1 : r2) : r2);
            }
        } else if (B > 0) {
            if (f.kind != facekind::sidewall || !holds_any(f.bloops, named)) continue;
            if (L != 0 && f.level != L) continue;
            // With a region named, only the parts of the wall beside it count.
            const bool beside1 = r1 > 0 && chosen(base_of(r1));
            const bool beside2 = r2 > 0 && chosen(base_of(r2));
            if (R > 0 && !beside1 && !beside2) continue;
            record.faces.set(i);
            if (R > 0 && beside2) {
                choose(r2);
            } else if (R > 0 && beside1) {
                choose(r1);
            } else if (usable(r1) && md.regions[r1].is_void) {
                choose(r2);
            } else if (usable(r2) && md.regions[r2].is_void) {
                choose(r1);
            } else {
                choose(r1 > r2 ? r1 : r2);
            }
        } else if (R == 0) {
            if (!solid(r2)) {
                record.faces.set(i);
                choose(r1);
            } else if (!solid(r1)) {
                record.faces.set(i);
                choose(r2);
            }
        } else {
            auto matches = [&](int32_t r) {
                return r > 0 && chosen(base_of(r)) && (L == 0 || numbers.layer(r) == L);
            };
            const bool m1 = matches(r1), m2 = matches(r2);
            if (m1 == m2) continue;
            record.faces.set(i);
            choose(m1 ? r1 : r2);
        }
    }
    // Every selector named must have been used.
    for (int32_t k = 1; k <= 3; ++k) {
        const char *name = name_at(record, k);
        if (name && !record.used[k])
            selector_error(record, k, "The Selector %s is Undefined", name);
    }
    if (record.faces.count() == 0) empty_set_question(record, "No Evaluation Faces Found for %s");
    if (record.regions.count() == 0)
        empty_set_question(record, "No Evaluation Regions Found for %s");
}

// ---- constraints -----------------------------------------------------------------------------

void fitsolver::map_constraint_fits(constraintrec &record) {
    traced trace("fitsolver::map_constraint_fits");
    // Without a domain the sets stay unrestricted.
    if (!has_domain()) return;
    // The sets are read against the mesh's cells: the mesh domain's records index them.
    const domain &d = mesh_domain();
    const int32_t regions = d.regions.count;
    size_set(record.fit_sets[0], regions);
    size_set(record.fit_sets[1], regions);
    size_set(record.fit_sets[2], d.faces.nfaces);
    // A line's boundary integrals select the joints at its ends.
    size_set(record.fit_sets[3], problem.dimension == 1 ? d.joints.count : d.edge_list.count);
    find_integrals(record, record.expression, 0);
}

// The sets of the integral records the tree reads, through parameter definitions (the
// current stage's for a staged parameter); a time integral ends the search along its branch.
void fitsolver::find_integrals(constraintrec &record, tree *node, int32_t depth) {
    if (!node || depth > 200 || !problem.formulation) return;
    fitting &fits = problem.formulation->fits;
    auto record_of = [&](tree *leaf) -> fitrec * {
        return leaf->index >= 1 && leaf->index <= fits.count ? &fits[leaf->index] : nullptr;
    };
    switch (node->code()) {
    case treeops::volint:
        if (fitrec *r = record_of(node)) add_set(record.fit_sets[0], r->regions);
        return;
    case treeops::surfint:
    case treeops::bdryint:
        if (fitrec *r = record_of(node)) {
            add_set(record.fit_sets[1], r->regions);
            add_set(record.fit_sets[2], r->faces);
            add_set(record.fit_sets[3], r->edges);
        }
        return;
    case treeops::timeint:
        return;
    case treeops::param:
    case treeops::stageparam: {
        int32_t number = node->index;
        const int32_t stage = problem.data ? problem.data->stage : 0;
        if (node->is(treeops::stageparam) && stage >= 1) number += stage - 1;
        const paramtable &params = problem.formulation->params;
        if (number >= 1 && number <= params.count)
            find_integrals(record, params.param_tree(number, 0), depth + 1);
        return;
    }
    default:
        break;
    }
    for (int32_t i = 1; i <= node->arity && i <= 3; ++i)
        find_integrals(record, node->child(i), depth + 1);
}
