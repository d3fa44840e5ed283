// What the formulation of a 1D or 2D problem reads of its domain: the boundary edges and
// joints with the regions beside them, and the regions as the compartments its terms are
// built for.

#include "domain/records/domain.h"
#include "expr/formulation/formulas.h"

int32_t domain::edge_count() const {
    return edge_list.count;
}

int32_t domain::joint_count() const {
    return joints.count;
}

void domain::edge_compartments(int32_t edge, nvector &list) const {
    list.resize(0, list.capacity());
    if (edge < 1 || edge > edge_list.count) return;
    for (int32_t r : edge_list[edge].regions)
        if (r > 0) list.append(uint16_t(r));
}

void domain::joint_edges(int32_t joint, nvector &list) const {
    list.resize(0, list.capacity());
    if (joint < 1 || joint > joints.count) return;
    for (int32_t e : joints[joint].edge_list)
        list.append(uint16_t(e));
}

dpoint3 domain::joint_point(int32_t joint) const {
    if (joint < 1 || joint > joints.count) return {};
    return joints[joint].position;
}

bool domain::near_point(int32_t joint, const dpoint3 &p) const {
    if (joint < 1 || joint > joints.count) return false;
    return joints[joint].near_point(p, bounds.axisgridlock);
}

int32_t domain::compartment_count() const {
    return regions.count;
}

bool domain::compartment(int32_t region, compartment_info &info) const {
    if (region < 1 || region > regions.count) return false;
    const regionrec &r = regions[region];
    info.kind = r.kind;
    info.skip = false;
    info.base_region = r.base;
    info.layer = r.layer;
    return true;
}
