// Boundary-condition tags combined along the boundary (a joint takes the conditions of its
// edges and faces, an edge those of its faces), and the edge or faces that boundary items
// share.

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/records/bcrec.h"

namespace {

namespace itemkind {
constexpr int32_t joint = 1, edge = 2, face = 3;
}

// A work row of n entries holding the tag's row (all 0 for no tag).
void start_row(nvector &row, const bcvector &bcs, int32_t tag, int32_t n) {
    row.resize(0, n);
    if (tag != 0) row.assign(bcs.tag(tag));
    while (row.length() < n)
        row.append(0);
}

void combine(nvector &row, const bcvector &bcs, int32_t tag) {
    if (tag != 0) bcs::merge_tag_lists(bcs, row, bcs.tag(tag));
}

// The edges or faces of a boundary item as a list to search: a joint's or an edge's own list,
// or the item itself.
class item_list {
public:
    item_list(const lvector *list, int32_t self) : list_(list), self_(self) {}
    int32_t length() const { return list_ ? list_->length() : (self_ != 0 ? 1 : 0); }
    int32_t operator[](int32_t i) const { return list_ ? (*list_)[i] : self_; }
    bool has(int32_t v) const {
        if (list_) return list_->find(v) != 0;
        return self_ != 0 && v == self_;
    }
    // The first member that the other list also has; 0 for none.
    int32_t first_shared(const item_list &other) const {
        for (int32_t i = 1; i <= length(); ++i)
            if (other.has((*this)[i])) return (*this)[i];
        return 0;
    }

private:
    const lvector *list_;
    int32_t self_;
};

const item_list nothing{nullptr, 0};

} // namespace

void domain::joint_bcs(bcvector &bcs, int32_t variable_count) {
    traced trace("domain::joint_bcs");
    nvector row;
    for (int32_t j = 1; j <= joints.count; ++j) {
        if (!joints.items[j]) Thrower::internal_error("INVALID JOINT ENTRY");
        jointrec &joint = joints[j];
        start_row(row, bcs, joint.bctag, variable_count);
        for (int32_t e : joint.edge_list) {
            if (e < 1 || e > edge_list.count) Thrower::internal_error("INVALID EDGE ENTRY");
            combine(row, bcs, edge_list[e].bctag);
        }
        for (int32_t f : joint.face_list)
            if (faces.has(f)) combine(row, bcs, faces[f].bctag);
        // Conflicts are the edges' to report, when they are merged.
        joint.bctag = bcs::find_tag(bcs, row);
    }
}

void domain::edge_bcs(bcvector &bcs, int32_t variable_count) {
    traced trace("domain::edge_bcs");
    nvector row;
    for (int32_t e = 1; e <= edge_list.count; ++e) {
        if (!edge_list.items[e]) Thrower::internal_error("INVALID EDGE ENTRY");
        edgerec &edge = edge_list[e];
        start_row(row, bcs, edge.bctag, variable_count);
        for (int32_t f : edge.faces)
            if (faces.has(f)) combine(row, bcs, faces[f].bctag);
        edge.bctag = bcs::find_tag(bcs, row);
    }
}

int32_t domain::common_edge(int32_t kind1, int32_t item1, int32_t kind2, int32_t item2) const {
    // Item numbers are 16-bit values.
    const int32_t i1 = uint16_t(item1), i2 = uint16_t(item2);
    auto edges_of = [&](int32_t kind, int32_t item) {
        if (kind == itemkind::joint && item >= 1 && item <= joints.count)
            return item_list{&joints[item].edge_list, 0};
        if (kind == itemkind::edge) return item_list{nullptr, item};
        return nothing;
    };
    if ((kind1 != itemkind::joint && kind1 != itemkind::edge) ||
        (kind2 != itemkind::joint && kind2 != itemkind::edge))
        return 0;
    return edges_of(kind1, i1).first_shared(edges_of(kind2, i2));
}

namespace {

// The faces of a boundary item of the domain; empty for an unknown kind or number.
item_list faces_of(const domain &d, int32_t kind, int32_t item) {
    switch (kind) {
    case itemkind::joint:
        if (item >= 1 && item <= d.joints.count) return {&d.joints[item].face_list, 0};
        return nothing;
    case itemkind::edge:
        if (item >= 1 && item <= d.edge_list.count) return {&d.edge_list[item].faces, 0};
        return nothing;
    case itemkind::face:
        return {nullptr, item};
    default:
        return nothing;
    }
}

} // namespace

int32_t domain::common_face(int32_t kind1, int32_t item1, int32_t kind2, int32_t item2) const {
    return faces_of(*this, kind1, uint16_t(item1))
        .first_shared(faces_of(*this, kind2, uint16_t(item2)));
}

int32_t domain::common_face(int32_t kind1, int32_t item1, int32_t kind2, int32_t item2,
                            int32_t kind3, int32_t item3) {
    if (kind1 == 0 || kind2 == 0 || kind3 == 0) return 0;
    const item_list lists[3] = {faces_of(*this, kind1, uint16_t(item1)),
                                faces_of(*this, kind2, uint16_t(item2)),
                                faces_of(*this, kind3, uint16_t(item3))};
    lvector &work = face_work1;
    work.resize(0, work.capacity());
    for (const item_list &l : lists)
        for (int32_t i = 1; i <= l.length(); ++i)
            if (l[i] != 0) work.enlist(l[i]);
    for (const item_list &l : lists) {
        int32_t kept = 0;
        for (int32_t i = 1; i <= work.length(); ++i)
            if (l.has(work[i])) work[++kept] = work[i];
        work.resize(kept, work.capacity());
    }
    return work.length();
}
