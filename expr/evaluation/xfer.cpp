/*
 * Manages the growable array of transfer sets, held as pointers in slots 1 to count with slot 0
 * left empty. Appending grows the array through resize, and release deletes the sets before the
 * array that points to them.
 */
#include <algorithm>
#include <cstdlib>
#include <new>

#include "baselib/runtime/tbtable.h"
#include "expr/evaluation/problemdata.h"

xfer::xfer() {
    loc.set_element(elem);
}

// The geometry record goes before the mesh: the mesh lends it the list of its joint nodes.
xfer::~xfer() {
    domain_part.reset();
    mesh_part.reset();
    source.reset();
}

transfer::~transfer() {
    pending_hold hold;
    release();
}

void transfer::resize(int32_t new_count, int32_t new_capacity) {
    traced trace("transfer::resize");
    int32_t room = std::min(std::max(new_count, new_capacity), max_count);
    new_count = std::max(std::min(new_count, room), 0);
    // One pointer more than room, because slot 0 is unused; zeroed, so the slots past the copied
    // sets are null.
    auto *grown = static_cast<xfer **>(std::calloc(static_cast<size_t>(room) + 1, sizeof(xfer *)));
    if (!grown) throw std::bad_alloc();
    // Sets beyond the new count would be lost: they go now.
    for (int32_t i = new_count + 1; i <= count; ++i)
        delete items[i];
    for (int32_t i = 1; i <= new_count && i <= count; ++i)
        grown[i] = items[i];
    std::free(items);
    items = grown;
    capacity = static_cast<uint16_t>(room);
    count = static_cast<uint16_t>(new_count);
}

xfer *transfer::append() {
    if (count >= max_count) return nullptr;
    // A full array with capacity 16 asks for 24, cut to max_count where that is smaller.
    if (count >= capacity) resize(count, capacity + 8);
    auto *set = new xfer;
    items[count + 1] = set;
    ++count;
    set->index = count;
    return set;
}

void transfer::release() {
    traced trace("transfer::release");
    for (int32_t i = 1; i <= count; ++i)
        delete items[i];
    std::free(items);
    items = nullptr;
    count = 0;
    capacity = 0;
}
