/*
 * Sizes the tables that describe the layers, answers questions about them by layer, surface,
 * region or edge, and reports failures met while layers are built. size_rows has to run before
 * rows are filled by index, whereas the queries check the row themselves and answer false or 0
 * outside the table. What the pipeline builds is kept apart from the description, so
 * release_layers can drop the former and leave the latter for another build.
 */
#include "domain/records/layereddomain.h"

#include <cstdio>
#include <cstdlib>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/construction/domainrun.h"

namespace {

// At least `rows` rows; rows beyond keep what they hold.
template <class Table> void at_least_rows(Table &table, int32_t rows) {
    if (table.count < rows) table.Resize(rows, rows);
}

// Serves the tables whose count is a function; the template above serves those where it is a data
// member.
template <class Table> void at_least_sealed_rows(Table &table, int32_t rows) {
    if (table.count() < rows) table.Resize(rows, rows);
}

// Entries 1..n of the row, the new ones 0.
template <class Row> void at_least_entries(Row &row, int32_t n) {
    // The old length must be read before the resize, as it marks where clearing starts: growing a
    // row from 3 to 5 entries zeroes entries 4 and 5 and keeps 1 to 3.
    const int32_t old = row.length();
    if (old >= n) return;
    row.resize(n, n);
    for (int32_t i = old + 1; i <= n; ++i)
        row[i] = 0;
}

} // namespace

domainspec::domainspec(pderec *owner) : domain(owner) {
    traced trace("domainspec::domainspec");
    // Only the part added to the base class is counted here, and the amount is stored so that the
    // destructor takes off exactly what was put on.
    extra_counted_ = sizeof(domainspec) - sizeof(domain);
    current_context()->bytes_in_use += extra_counted_;
}

domainspec::~domainspec() {
    pending_hold hold;
    merged = 0;
    align_all = 0;
    periodic_extrusion = 0;
    release_layers();
    // Both pointers are lent, so they are dropped without freeing what they point to.
    working = nullptr;
    surface_meshes = nullptr;
    surface_trees.release(true);
    current_context()->bytes_in_use -= extra_counted_;
}

void domainspec::size_rows(int32_t rows, int32_t edge_count) {
    traced trace("domainspec::size_rows");
    for (lvector2 *table : {&void_lists, &merge_lists, &align_lists, &region_surface_tags,
                            &sidewall_tags, &surface_tags})
        at_least_sealed_rows(*table, rows);
    for (nvector2 *table : {&layer_spacing, &surface_spacing})
        at_least_sealed_rows(*table, rows);
    for (nvector3 *table : {&layer_region_spacing, &surface_region_spacing, &layer_inactive_lists,
                            &sidewall_spacing, &surface_edge_spacing})
        at_least_sealed_rows(*table, rows);
    at_least_rows(merge_marks, rows);
    // The per-edge sizing needs the outer rows to exist, so it comes after the loops above. Rows
    // that were already there are visited too, because the edge count may have grown since.
    for (int32_t j = 1; j <= rows; ++j) {
        at_least_entries(sidewall_tags[j], edge_count);
        at_least_entries(surface_tags[j], edge_count);
        at_least_sealed_rows(sidewall_spacing[j], edge_count);
        at_least_sealed_rows(surface_edge_spacing[j], edge_count);
    }
}

// The void, merge, align, tag and spacing tables are left alone, and so is the lent working
// pointer.
void domainspec::release_layers() {
    traced trace("domainspec::release_layers");
    for (lvector2 *map : {&sidewall_map, &brick_map, &face_map, &loop_map, &edge_map, &joint_map,
                          &joint_twin, &edge_twin})
        map->Release(true);
    layer_domains.release();
    surface_domains.release();
}

namespace {

// A row outside the table counts as not listed, so callers may ask about layer 0 or a layer above
// the top.
bool listed(const lvector2 &lists, int32_t row, int32_t value) {
    return row >= 1 && row <= lists.count() && lists[row].find(value) != 0;
}

} // namespace

bool domainspec::void_in(int32_t layer, int32_t region) const {
    return listed(void_lists, layer, region);
}

bool domainspec::merged_in(int32_t layer, int32_t region) const {
    return listed(merge_lists, layer, region);
}

bool domainspec::aligned_in(int32_t layer, int32_t region) const {
    return listed(align_lists, layer, region);
}

bool domainspec::sidewall_merged(int32_t layer, int32_t edge) const {
    return layer >= 1 && layer <= merge_marks.count && merge_marks[layer].test(edge) != 0;
}

namespace {

// Out of range gives the same 0 as an entry without a twin, so rows may be shorter than the number
// of records.
int32_t entry_in(const lvector2 &table, int32_t row, int32_t i) {
    if (row < 1 || row > table.count()) return 0;
    const lvector &r = table[row];
    return i >= 1 && i <= r.length() ? r[i] : 0;
}

} // namespace

int32_t domainspec::twin_joint(int32_t s, int32_t j) const {
    return entry_in(joint_twin, s, j);
}

int32_t domainspec::twin_edge(int32_t s, int32_t e) const {
    return entry_in(edge_twin, s, e);
}

bool domainspec::is_twin_edge(int32_t s, int32_t e) const {
    // This searches the row's values, while twin_edge looks up by index. With the row {0, 0, 9},
    // twin_edge(s, 3) is 9, and edge 9 is a twin but edge 3 is not. Zero must be excluded first,
    // or the empty entries would match it.
    return e > 0 && s >= 1 && s <= edge_twin.count() && edge_twin[s].find(e) != 0;
}

void domainspec::include_edge(domain &target, int32_t edge) const {
    // The sign of the edge number is dropped, and 0 or a number beyond the list is ignored.
    const int32_t k = std::abs(edge);
    if (k < 1 || k > edge_list.count) return;
    target.included_edges.enlist(k);
    target.included_joints.enlist(edge_list[k].first);
    target.included_joints.enlist(edge_list[k].second);
}

bool domainspec::check_region_refs(const domain &d, const lvector &list, const char *kind,
                                   int32_t number, const textlocator &where) {
    traced trace("domainspec::check_region_refs");
    // Order matters: with 5 regions and the list {2, 9}, an included region 2 returns true before
    // 9 is looked at; otherwise 9 raises the error. Numbers below 1 are passed over.
    for (int32_t r : list) {
        if (r > d.regions.count) {
            char text[200];
            snprintf(text, sizeof text,
                     "%s %d has referenced an illegal Region number.\nThis may indicate "
                     "improper overlaying of regions.",
                     kind, number);
            // The access to regions[r] below relies on this call not returning.
            Thrower::parse_error(where, text);
        }
        if (r >= 1 && d.regions[r].kind == includereg) return true;
    }
    return false;
}

bool domainspec::live_faces(const domain &d, const lvector &list) {
    // Entries may be signed, so the magnitude is the face number; has() rules out bad numbers and
    // empty slots before the live mark is read.
    for (int32_t f : list)
        if (d.faces.has(std::abs(f)) && d.faces[std::abs(f)].live) return true;
    return false;
}

void domainspec::sidewall_failure(int32_t layer, int32_t surface, int32_t segment) {
    traced trace("domainspec::sidewall_failure");
    char text[200];
    snprintf(text, sizeof text,
             "Failed Tracing Boundary of Sidewall\non Layer %d Surface %d Segment %d\n", layer,
             surface, segment);
    host().pause_quit(text, false);
    Thrower::internal_error(text);
}

void domainspec::align_warning(const domain &surface, int32_t edge, int32_t layer) {
    traced trace("domainspec::align_warning");
    const edgerec &e = surface.edge_list[edge];
    // The message names the last entry of the edge's base list, not its number in the surface
    // domain; 0 stands for an edge without bases.
    const int32_t base = e.bases.length() > 0 ? e.bases[e.bases.length()] : 0;
    const dpoint3 &a = surface.joints[e.first].position;
    const dpoint3 &b = surface.joints[e.second].position;
    char text[300];
    snprintf(text, sizeof text,
             "Can't Align Edge %d in Layer %d\n(%g,%g) to (%g,%g)\nClick 'Domain' to examine "
             "boundaries.",
             base, layer, a.x, a.y, b.x, b.y);
    // The picture is updated before the pause, so that the user sees the marker at the edge's
    // start while reading the message.
    show_sheets(a);
    host().pause_quit(text, true);
}

void domainspec::show_sheets(const dpoint3 &point) {
    traced trace("domainspec::show_sheets");
    // Without a working 3D domain the base domain itself is shown.
    const domain &shown = working ? *working : static_cast<const domain &>(*this);
    host().views().status_domain(shown, "Domain", &point);
}
