// The domain as the formulation reads it (domain_view): compartments and boundary pieces.
#include "domain/records/domain.h"

#include <cstdio>

#include "baselib/containers/nvector.h"
#include "expr/formulation/formulas.h"
#include "problem/pderec.h"

namespace {

// The problem's BC table, or null while the record has no formulation.
const bcvector *problem_bcs(const pderec *problem) {
    // Both links are tested, so a domain without a problem and a problem without a formulation
    // both give null, which the three bcindex queries below turn into 0. The result points into
    // the live formulation and nothing is copied.
    return problem && problem->formulation ? &problem->formulation->bcs : nullptr;
}

} // namespace

int32_t domain::compartment_count() {
    return regions.count;
}

bool domain::compartment(int32_t k, compartment_info &info) {
    // The null test on the slot must come before regions[k] is bound to a reference. On false,
    // info is left as the caller passed it.
    if (k < 1 || k > regions.count || !regions.items[k]) return false;
    const regionrec &r = regions[k];
    info.kind = r.kind;
    info.skip = false;
    info.base_region = r.base;
    info.layer = r.layer;
    return true;
}

void domain::region_title(int32_t k, char *text, int32_t size) {
    if (!text || size <= 0) return;
    text[0] = 0;
    if (k < 1 || k > regions.count || !regions.items[k]) return;
    // The size was checked to be positive, so the cast to size_t cannot wrap. The extra arguments
    // pick the other overload, which fills the buffer already emptied above.
    region_title(text, size_t(size), k);
}

int32_t domain::find_region(const dpoint3 &point) {
    // Regions are looked up in plan, so the height is dropped: (2, 3, 7) is searched as (2, 3).
    return find_region(dpoint{point.x, point.y});
}

int32_t domain::edge_count() {
    return edge_list.count;
}

int32_t domain::face_count() {
    return faces.nfaces;
}

int32_t domain::joint_count() {
    return joints.count;
}

int32_t domain::edge_bcindex(int32_t k, int32_t v) {
    const bcvector *bcs = problem_bcs(problem);
    // The number is checked before the record is touched. A missing BC table, a number out of
    // range and a dead edge all give 0.
    if (!bcs || k < 1 || k > edge_list.count || !edge_list[k].is_live()) return 0;
    // The third argument selects the overload that reads the table; without it the method would
    // call itself.
    return edge_bcindex(k, v, *bcs);
}

int32_t domain::face_bcindex(int32_t k, int32_t v) {
    const bcvector *bcs = problem_bcs(problem);
    // has(k) must come first, since it guards the access to the face's live mark.
    if (!bcs || !faces.has(k) || !faces[k].live) return 0;
    return face_bcindex(k, v, *bcs);
}

int32_t domain::joint_bcindex(int32_t k, int32_t v) {
    const bcvector *bcs = problem_bcs(problem);
    if (!bcs || k < 1 || k > joints.count || !joints[k].live) return 0;
    return joint_bcindex(k, v, *bcs);
}

void domain::edge_compartments(int32_t k, nvector &list) {
    if (k < 1 || k > edge_list.count) return;
    const lvector &touching = edge_list[k].regions;
    // Regions are added behind whatever the list already holds, so a caller wanting only this
    // edge's regions passes an empty list. The cast keeps 16 bits, so region numbers must not
    // exceed 65535.
    for (int32_t i = 1; i <= touching.length(); ++i)
        list.append(uint16_t(touching[i]));
}

void domain::face_sides(int32_t k, int32_t &left, int32_t &right) {
    // Both sides are cleared first, so an absent face reads as 0, 0. Unlike face_bcindex, a dead
    // face still reports its stored regions.
    left = right = 0;
    if (!faces.has(k)) return;
    left = faces[k].regions[0];
    right = faces[k].regions[1];
}

void domain::joint_edges(int32_t k, nvector &list) {
    if (k < 1 || k > joints.count) return;
    const lvector &met = joints[k].edge_list;
    for (int32_t i = 1; i <= met.length(); ++i)
        list.append(uint16_t(met[i]));
}

dpoint3 domain::joint_point(int32_t k) {
    // The default point stands for a bad number and can't be told from a real joint there, so
    // callers should keep k within 1..joint_count().
    if (k < 1 || k > joints.count) return dpoint3{};
    return joints[k].position;
}

void domain::joint_compartments(int32_t k, nvector &list) {
    // Only a node point of a layered domain knows the regions it lies in; any other joint's
    // region list names the plan's regions, or nothing, and its point is searched.
    if (k < 1 || k > joints.count || joints[k].kind != jointkind::fixpoint3) return;
    const lvector &held = joints[k].region_list;
    for (int32_t i = 1; i <= held.length(); ++i)
        list.append(uint16_t(held[i]));
}

bool domain::near_point(int32_t k, const dpoint3 &point) {
    if (k < 1 || k > joints.count) return false;
    return joints[k].near_point(point, bounds.axisgridlock);
}

int32_t domain::joint_node(int32_t k) {
    // The node table may be missing or shorter than the joint list; both cases give 0.
    if (!joint_nodes || k < 1 || k > joint_nodes->length()) return 0;
    return (*joint_nodes)[k];
}
