/*
 * Moves, empties and frees the values of a parse stack, and reallocates the stack itself. A tree
 * has one owner at a time: move_from takes it over, release destroys it and reset merely forgets
 * the pointer. clear_values therefore releases before it resets; the other order would lose the
 * trees.
 */
#include "script/parsevector.h"

#include <algorithm>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/trees/tree.h"

void parsevalue::move_from(parsevalue &other) {
    symbol = other.symbol;
    character = other.character;
    dimension = other.dimension;
    where = other.where;
    entry = other.entry;
    node = other.node;
    other.node = nullptr;
    string.move(other.string);
    number = other.number;
    integer = other.integer;
    x = other.x;
    y = other.y;
    z = other.z;
    list = std::move(other.list);
    rows = std::move(other.rows);
}

void parsevalue::reset() {
    symbol = 0;
    character = 0;
    dimension = 0;
    where = textlocator{};
    entry = nullptr;
    node = nullptr;
    // Actions hand a string on by moving it, which leaves this one empty; a string that
    // no action took is freed here instead of being lost.
    string.release();
    number = 0;
    integer = 0;
    x = y = z = 0;
    list.release(false);
    rows.release(false);
}

void parsevalue::release() {
    trees::destroy_tree(node);
    string.release();
    list.release(true);
    rows.release(true);
}

void parsevector::resize(int32_t new_length, int32_t new_capacity) {
    traced trace("parsevector::resize");
    int32_t size = std::max(new_length, new_capacity);
    // Values run from 0 to capacity, hence the extra slot: resize(10, 50) allocates 51.
    auto *grown = new parsevalue[static_cast<size_t>(size) + 1];
    current_context()->bytes_in_use += sizeof(parsevalue) * (static_cast<size_t>(size) + 1);
    if (data) {
        for (int32_t i = 0; i <= capacity && i <= size; ++i)
            grown[i].move_from(data[i]);
    }
    // Frees the old array and any values above the new size. It also zeroes capacity and length,
    // so these are set afterwards.
    release();
    data = grown;
    capacity = size;
    length = new_length;
}

void parsevector::release() {
    if (!data) return;
    for (int32_t i = 0; i <= capacity; ++i)
        data[i].release();
    delete[] data;
    // Must match what resize added, so capacity is read before it is cleared.
    current_context()->bytes_in_use -= sizeof(parsevalue) * (static_cast<size_t>(capacity) + 1);
    data = nullptr;
    capacity = 0;
    length = 0;
}

void parsevector::clear_values() {
    for (int32_t i = 0; data && i <= capacity; ++i) {
        data[i].release();
        data[i].reset();
    }
}
