/*
 * Implements 1-based lists of trees, nested up to three levels, whose storage is counted in the
 * calling thread's byte total. Storage and trees are handled apart: release frees the storage, and
 * its flag, passed down through the levels, decides whether the trees go too. Move assignment
 * drops the old tree pointers without destroying them, while take and copy destroy the old trees
 * first.
 */
#include "expr/trees/treevector.h"

#include <algorithm>
#include <utility>

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/tree.h"

namespace {

constexpr const char *already_allocated = "NEW TREEVECTOR ALREADY ALLOCATED";

// Arrays of slots, counted in the calling thread's byte total like every container.
template <class T> T *new_slots(int32_t capacity) {
    // One slot more than the capacity, so that 1 to capacity are valid: capacity 10 of 8-byte
    // pointers counts 88 bytes. free_slots must get the same capacity, or the total drifts. The
    // slots start out null or as empty lists.
    current_context()->bytes_in_use += (static_cast<uint64_t>(capacity) + 1) * sizeof(T);
    return new T[capacity + 1]();
}

template <class T> void free_slots(T *items, int32_t capacity) {
    current_context()->bytes_in_use -= (static_cast<uint64_t>(capacity) + 1) * sizeof(T);
    delete[] items;
}

// Grows a nested list's storage, moving the element headers into the new slots.
template <class T> void grow(T *&items, int32_t &capacity, int32_t wanted) {
    T *grown = new_slots<T>(wanted);
    if (items) {
        // Moves every slot up to the capacity, not just to the count, as later ones may still hold
        // storage. Moved-from lists are empty, so deleting the old array frees none of it.
        for (int32_t i = 1; i <= capacity; ++i)
            grown[i] = std::move(items[i]);
        free_slots(items, capacity);
    }
    items = grown;
    capacity = wanted;
}

} // namespace

treevector &treevector::operator=(treevector &&other) noexcept {
    if (this != &other) {
        release(false);
        move_from(other);
    }
    return *this;
}

// Overwrites the fields without freeing them, so the list must be empty or released beforehand.
// The other list ends up empty.
void treevector::move_from(treevector &other) noexcept {
    count = std::exchange(other.count, 0);
    capacity = std::exchange(other.capacity, 0);
    items = std::exchange(other.items, nullptr);
}

// Needs a list without storage; call release first to reuse one. create(0, 0) still allocates slot
// 0.
void treevector::create(int32_t n, int32_t c) {
    if (items) Thrower::internal_error(already_allocated);
    capacity = std::max(c, n);
    items = new_slots<tree *>(capacity);
    count = n;
}

// Never shrinks the storage. A smaller n only lowers the count: trees beyond it are not destroyed,
// and release(true) no longer reaches them.
void treevector::resize(int32_t n, int32_t c) {
    const int32_t wanted = std::max(c, n);
    if (capacity < wanted) {
        tree **grown = new_slots<tree *>(wanted);
        if (items) {
            for (int32_t i = 1; i <= capacity; ++i)
                grown[i] = items[i];
            free_slots(items, capacity);
        }
        items = grown;
        capacity = wanted;
    }
    count = n;
}

int32_t treevector::push(tree *node) {
    // Grows by 10 slots at a time; passing the current count keeps it unchanged until the new tree
    // is in its slot.
    if (count + 1 > capacity) resize(count, capacity + 10);
    items[++count] = node;
    return count;
}

// An index outside 1 to count does nothing, and node stays with the caller. The old tree is freed
// first, so node must not be that tree or a part of it.
void treevector::replace(int32_t index, tree *node) {
    if (index < 1 || index > count) return;
    trees::destroy_tree(items[index]);
    items[index] = node;
}

void treevector::release(bool destroy) {
    if (items) {
        if (destroy)
            for (int32_t i = 1; i <= count; ++i)
                trees::destroy_tree(items[i]);
        free_slots(items, capacity);
        items = nullptr;
    }
    count = 0;
    capacity = 0;
}

void treevector::take(treevector &other) {
    if (&other == this) return;
    release(true);
    move_from(other);
}

// The old trees are destroyed before the copying starts, so the other list must not share trees
// with this one.
void treevector::copy(const treevector &other) {
    if (&other == this) return;
    release(true);
    create(other.count, other.count);
    for (int32_t i = 1; i <= other.count; ++i)
        items[i] = trees::copy_tree(other.items[i]).release();
}

treevector2 &treevector2::operator=(treevector2 &&other) noexcept {
    if (this != &other) {
        release(false);
        move_from(other);
    }
    return *this;
}

void treevector2::move_from(treevector2 &other) noexcept {
    count = std::exchange(other.count, 0);
    capacity = std::exchange(other.capacity, 0);
    items = std::exchange(other.items, nullptr);
}

void treevector2::create(int32_t n, int32_t c) {
    if (items) Thrower::internal_error(already_allocated);
    capacity = std::max(c, n);
    items = new_slots<treevector>(capacity);
    count = n;
}

void treevector2::resize(int32_t n, int32_t c) {
    const int32_t wanted = std::max(c, n);
    if (capacity < wanted) grow(items, capacity, wanted);
    count = n;
}

// The flag reaches only the lists within the count; storage beyond it is freed, but not its trees.
void treevector2::release(bool destroy) {
    if (items) {
        for (int32_t i = 1; i <= count; ++i)
            items[i].release(destroy);
        free_slots(items, capacity); // the element destructors free what lies beyond count
        items = nullptr;
    }
    count = 0;
    capacity = 0;
}

void treevector2::take(treevector2 &other) {
    if (&other == this) return;
    release(true);
    move_from(other);
}

void treevector2::copy(const treevector2 &other) {
    if (&other == this) return;
    release(true);
    create(other.count, other.count);
    // The new elements are empty, so the release inside each copy has nothing to destroy.
    for (int32_t i = 1; i <= other.count; ++i)
        items[i].copy(other.items[i]);
}

void treevector3::resize(int32_t n, int32_t c) {
    const int32_t wanted = std::max(c, n);
    if (capacity < wanted) grow(items, capacity, wanted);
    count = n;
}

// Hands the flag down through treevector2 to the single trees, then frees this level's array. The
// list can be resized again afterwards.
void treevector3::release(bool destroy) {
    if (items) {
        for (int32_t i = 1; i <= count; ++i)
            items[i].release(destroy);
        free_slots(items, capacity);
        items = nullptr;
    }
    count = 0;
    capacity = 0;
}
