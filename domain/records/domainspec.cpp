/*
 * Keeps the layered domain's share of the thread's byte total and grows its row tables to a common
 * size. The constructor adds what this class needs beyond its base, and the destructor takes the
 * same amount off. size_rows brings the outer tables to length first and then the per-edge rows
 * inside them, only ever growing, so it can be called again with larger counts.
 */
#include "domain/records/domainspec.h"

#include "baselib/runtime/tbtable.h"

namespace {

// At least `rows` rows; rows beyond keep what they hold.
template <class Table> void at_least_rows(Table &table, int32_t rows) {
    if (table.count < rows) table.Resize(rows, rows);
}

template <class Table> void at_least_sealed_rows(Table &table, int32_t rows) {
    if (table.count() < rows) table.Resize(rows, rows);
}

// Entries 1..n of the row, the new ones 0.
template <class Row> void at_least_entries(Row &row, int32_t n) {
    // The old length is read before the resize so that only new entries are cleared: growing from
    // 3 to 5 zeroes entries 4 and 5 and keeps 1 to 3.
    const int32_t old = row.length();
    if (old >= n) return;
    row.resize(n, n);
    for (int32_t i = old + 1; i <= n; ++i)
        row[i] = 0;
}

} // namespace

domainspec::domainspec(pderec *owner) : domain(owner) {
    traced trace("domainspec::domainspec");
    // Only the part beyond the base class is counted here. It is stored so that the destructor
    // subtracts exactly what was added.
    extra_counted_ = sizeof(domainspec) - sizeof(domain);
    current_context()->bytes_in_use += extra_counted_;
}

domainspec::~domainspec() {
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
    // The outer tables already have these rows, so indexing by j is valid. Rows past `rows` in a
    // longer table keep their own entry counts.
    for (int32_t j = 1; j <= rows; ++j) {
        at_least_entries(sidewall_tags[j], edge_count);
        at_least_entries(surface_tags[j], edge_count);
        at_least_sealed_rows(sidewall_spacing[j], edge_count);
        at_least_sealed_rows(surface_edge_spacing[j], edge_count);
    }
}
