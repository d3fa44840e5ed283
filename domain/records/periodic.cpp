/*
 * Keeps a domain's list of periodic records: it grows the pointer array, appends, copies, frees
 * and lists. Records are made through new_record, which adds their size to the thread's byte
 * total, and destruct takes the same amounts off again. A copy starts from an emptied list, sizes
 * the array and then fills each slot with a new record that has its own trees.
 */
#include "domain/records/periodic.h"

#include <algorithm>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeprint.h"

// ---- periodrec ----

periodrec::periodrec() {
    // Copied records keep these identities until the transforms are derived again.
    warp_to.set_identity();
    warp_from.set_identity();
}

periodrec::~periodrec() {
    trees::destroy_tree(map);
    vmaps.release(true);
}

// ---- periodic ----

namespace {

periodrec *new_record() {
    periodrec *r = new periodrec();
    current_context()->bytes_in_use += sizeof(periodrec);
    return r;
}

// The entries of the source list mapped to their new numbers, unmapped ones dropped.
void map_edges(nvector &out, const nvector &source, const nvector &edge_map) {
    out.resize(0, source.length());
    for (uint16_t e : source) {
        // With an edge map of 3, 0, 1 the source edges 1, 2, 3, 4 become 3, 1: edge 2 maps to 0
        // and edge 4 lies beyond the map.
        uint16_t mapped = e >= 1 && e <= edge_map.length() ? edge_map[e] : 0;
        if (mapped != 0) out.append(mapped);
    }
}

} // namespace

void periodic::resize(int32_t n, int32_t c) {
    traced trace("periodic::resize");
    c = std::max(n, c);
    if (c > capacity) {
        periodrec **array = new periodrec *[c + 1]();
        ThreadContext *context = current_context();
        context->bytes_in_use += uint64_t(c + 1) * sizeof(periodrec *);
        if (items) {
            // Only pointers move, so references to records survive growth. The slots past the old
            // capacity are null from the array's initialisation.
            for (int32_t i = 0; i <= capacity; ++i)
                array[i] = items[i];
            delete[] items;
            context->bytes_in_use -= uint64_t(capacity + 1) * sizeof(periodrec *);
        }
        items = array;
        capacity = c;
    }
    count = n;
}

int32_t periodic::one_more() {
    traced trace("periodic::one_more");
    int32_t n = count + 1;
    // From empty the capacity runs 4, 8, 13; the added 4 is what gets it off zero.
    if (capacity < n) resize(n, capacity * 6 / 5 + 4);
    count = n;
    items[n] = new_record();
    return n;
}

void periodic::destruct() {
    if (capacity <= 0) return;
    ThreadContext *context = current_context();
    for (int32_t i = 1; i <= count; ++i) {
        // Slots that resize added and the caller did not fill are null and were never counted in
        // the byte total.
        if (!items[i]) continue;
        delete items[i];
        items[i] = nullptr;
        context->bytes_in_use -= sizeof(periodrec);
    }
    delete[] items;
    // This needs the old capacity, so it comes before the reset below.
    context->bytes_in_use -= uint64_t(capacity + 1) * sizeof(periodrec *);
    items = nullptr;
    count = capacity = 0;
}

void periodic::copy(const periodic &source, bool clear, const nvector &edge_map) {
    traced trace("periodic::copy");
    // Copying a list onto itself would otherwise free the records it is about to read.
    if (&source == this) return;
    destruct();
    resize(source.count, source.capacity);
    for (int32_t i = 1; i <= source.count; ++i) {
        const periodrec &s = source[i];
        periodrec &r = *(items[i] = new_record());
        r.kind = s.kind;
        r.factor = s.factor;
        // The record takes over ownership of the copied tree and destroys it in its destructor.
        r.map = trees::copy_tree(s.map).release();
        r.vmaps.copy(s.vmaps);
        // The edge and face lists of a new record are already empty, so there is nothing to clear.
        if (clear) continue;
        if (edge_map.length() > 0) {
            map_edges(r.to_edges, s.to_edges, edge_map);
            map_edges(r.from_edges, s.from_edges, edge_map);
        } else {
            r.to_edges.assign(s.to_edges);
            r.from_edges.assign(s.from_edges);
        }
        r.from_faces.assign(s.from_faces);
        r.to_faces.assign(s.to_faces);
    }
}

void periodic::print(FILE *file, const char *title) const {
    traced trace("periodic::print");
    if (!file) return;
    fprintf(file, "\n        %s\n", title ? title : "");
    for (int32_t i = 1; i <= count; ++i) {
        const periodrec &r = *items[i];
        fprintf(file, "PERIODIC %d \n", i);
        r.from_edges.print_line(file, "FromEdge", 10, 7);
        r.to_edges.print_line(file, "ToEdge", 10, 7);
        r.from_faces.print_line(file, "FromFace", 10, 7);
        r.to_faces.print_line(file, "ToFace", 10, 7);
        trees::print_tree(r.map, file, "PMAP");
        for (int32_t j = 1; j <= r.vmaps.count; ++j) {
            fprintf(file, "VAR %d ", j);
            trees::print_tree(r.vmaps[j], file, "VMAP");
        }
        r.warp_from.print(file, "WARP FROM");
        r.warp_to.print(file, "WARP TO");
    }
}
