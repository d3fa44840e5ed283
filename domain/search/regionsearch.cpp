// Which region of a 2D domain holds a point, by the parity of a horizontal ray's crossings
// with the region's loops; region boxes, joint region lists and lookups by name and tag.
// Everything but the two fills only reads the domain, so any thread may search a finished
// domain.

#include <cstdlib>

#include "baselib/runtime/tbtable.h"
#include "domain/records/domain.h"

int8_t domain::test_region(const dpoint &p, int32_t region) const {
    const regionrec &r = regions[region];
    if (p.x < r.box.min.x || p.x > r.box.max.x || p.y < r.box.min.y || p.y > r.box.max.y) return -1;
    // A joint on the ray counts once where the outline crosses there and twice or not at
    // all where it only touches: the edges' own answers see to it.
    int32_t crossings = 0;
    for (int32_t loop : r.loops) {
        for (int32_t signed_edge : loops[std::abs(loop)].edge_list) {
            int8_t k = edges::cross_yline(edge_list[std::abs(signed_edge)], joints, p);
            if (k == 0) return 0;
            if (k > 0) ++crossings;
        }
    }
    return crossings % 2 == 1 ? 1 : -1;
}

int8_t domain::exclude_point(const dpoint &p) const {
    for (int32_t r : exclude_list) {
        int8_t k = test_region(p, r);
        if (k >= 0) return k;
    }
    return -1;
}

bool domain::check_region(int32_t region, const dpoint &p) const {
    if (exclude_list.length() > 0 && exclude_point(p) == 1) return false;
    if (regions[region].kind != includereg) return false;
    return test_region(p, region) >= 0;
}

bool domain::check_region(int32_t region, double x, double y) const {
    return check_region(region, dpoint{x, y});
}

int32_t domain::find_region(const dpoint &p) const {
    if (exclude_list.length() > 0 && exclude_point(p) > 0) return 0;
    // Later regions overlie earlier ones: the last that holds the point wins.
    for (int32_t r = regions.count; r >= 1; --r)
        if (regions[r].kind == includereg && test_region(p, r) >= 0) return r;
    return 0;
}

int32_t domain::find_region_1(double x, double y) const {
    return find_region(dpoint{x, y});
}

int32_t domain::find_region(const dpoint &p, double dx, double dy) const {
    const dpoint tries[5] = {p, {p.x + dx, p.y}, {p.x, p.y + dy}, {p.x - dx, p.y}, {p.x, p.y - dy}};
    for (const dpoint &q : tries) {
        int32_t r = find_region(q);
        if (r != 0) return r;
    }
    return 0;
}

void domain::bound_regions() {
    traced trace("domain::bound_regions");
    for (int32_t r = 1; r <= regions.count; ++r) {
        dbox &box = regions[r].box;
        box.min = {1e300, 1e300, 1e300};
        box.max = {-1e300, -1e300, -1e300};
        for (int32_t loop : regions[r].loops)
            for (int32_t signed_edge : loops[std::abs(loop)].edge_list)
                box.include_box(edge_list[std::abs(signed_edge)].box);
        const dpoint3 extent{box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
        box.min = {box.min.x - 0.001 * extent.x, box.min.y - 0.001 * extent.y,
                   box.min.z - 0.001 * extent.z};
        box.max = {box.max.x + 0.001 * extent.x, box.max.y + 0.001 * extent.y,
                   box.max.z + 0.001 * extent.z};
    }
}

void domain::find_reglist() {
    traced trace("domain::find_reglist");
    for (int32_t j = 1; j <= joints.count; ++j) {
        jointrec &joint = joints[j];
        for (int32_t e : joint.edge_list)
            for (int32_t r : edge_list[e].regions)
                if (r != 0) joint.region_list.enlist(r);
        if (joint.kind != jointkind::fixpoint) continue;
        int32_t r = find_region(joint.xy());
        if (r != 0) joint.region_list.enlist(r);
    }
}

namespace {

int32_t find_name(const bstringvector &names, const bstring &name, bool skip_empty) {
    for (int32_t i = 1; i <= names.length; ++i) {
        const bstring &entry = names.data[i];
        if (skip_empty && entry.length == 0) continue;
        if (entry.compare(name) == 0) return i;
    }
    return 0;
}

} // namespace

int32_t domain::find_region_name(const bstring &name) const {
    return find_name(region_names, name, false);
}

int32_t domain::find_layer_name(const bstring &name) const {
    return find_name(layer_names, name, true);
}

int32_t domain::find_sheet_name(const bstring &name) const {
    return find_name(sheet_names, name, true);
}

lvector domain::regions_named_as(int32_t region) const {
    lvector out;
    out.create(0, 4);
    if (region < 1 || region > regions.count) return out;
    out.append(region);
    if (region > region_names.length || region_names.data[region].length == 0) return out;
    const bstring &name = region_names.data[region];
    const int32_t kind = regions[region].kind;
    for (int32_t r = 1; r <= regions.count && r <= region_names.length; ++r)
        if (r != region && regions[r].kind == kind && region_names.data[r].compare(name) == 0)
            out.append(r);
    return out;
}

int32_t domain::base_region(int32_t region) const {
    if (region < 1 || region > regions.count || regions[region].base < 1) return region;
    return regions[region].base;
}

int32_t domain::find_region_tag(int32_t value) const {
    // A tag of 0 is no tag: it names no region.
    for (int32_t r = 1; r <= regions.count && value != 0; ++r)
        if (regions[r].tag == value) return r;
    for (int32_t r = 1; r <= regions.count; ++r)
        if (regions[r].base == value) return r;
    if (value >= 1 && value <= regions.count && regions[value].kind == includereg) return value;
    return 0;
}
