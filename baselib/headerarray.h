#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "baselib/tbtable.h"
#include "baselib/threadcontext.h"

// A 1-based array of container headers: count elements in use, capacity cells after slot 0,
// and one allocation of capacity + 1 headers counted in the byte total of the thread that
// allocates or frees it. The elements' own storage is counted by the element type. Growth
// moves headers, never the elements' data, and the array never shrinks: elements beyond a
// smaller count keep their storage and come back when the count grows again.
//
// Element requirements: constructed empty; destroyed by freeing its storage without raising;
// move assignment takes the other's header whole and leaves the other empty; length(),
// capacity() (above 0 exactly when it holds storage), create, resize, release and assign.
//
// Traits give the traced names: static constexpr const char *create_name, *release_name.
template <class Element, class Traits> class header_array {
public:
    using element_type = Element;

    int32_t count = 0;
    int32_t capacity = 0;
    Element *items = nullptr; // cells 0..capacity; slot 0 stays an empty element

    header_array() = default;
    header_array(const header_array &) = delete;
    header_array &operator=(const header_array &) = delete;
    // Frees every element and the cells without raising: a destructor may run while an
    // exception passes.
    ~header_array() { drop_items(); }

    Element &operator[](int32_t i) { return items[i]; }
    const Element &operator[](int32_t i) const { return items[i]; }

    // Gives the array capacity + 1 empty cells (none when the capacity is below 1). An array
    // still held is freed first rather than lost.
    void Create(int32_t new_count, int32_t new_capacity) {
        traced trace(Traits::create_name);
        drop_items();
        new_capacity = std::max(new_capacity, new_count);
        if (new_capacity >= 1) items = take_slots(new_capacity);
        capacity = new_capacity;
        count = new_count;
    }

    // With the flag set the elements are released in ascending order first, so that an
    // element's own refusal stops the release there; their storage is freed either way.
    void Release(bool release_elements) {
        traced trace(Traits::release_name);
        if (capacity > 0 && release_elements) {
            for (int32_t i = 1; i <= capacity; ++i)
                if (items[i].capacity() > 0) items[i].release();
        }
        drop_items();
    }

    void Resize(int32_t new_count, int32_t new_capacity) {
        new_capacity = std::max(new_capacity, new_count);
        if (capacity <= 0) {
            Create(new_count, new_capacity);
            return;
        }
        if (capacity < new_capacity) {
            Element *grown = take_slots(new_capacity);
            for (int32_t i = 0; i <= capacity; ++i)
                grown[i] = static_cast<Element &&>(items[i]);
            give_slots(items, capacity);
            items = grown;
            capacity = new_capacity;
        }
        count = new_count;
    }

    // Copies element by element with the element's assign; elements beyond the other's count
    // keep their storage and values.
    void Assign(const header_array &other) {
        if (&other == this) return;
        if (capacity < other.count) Resize(other.count, other.capacity);
        for (int32_t i = 1; i <= other.count; ++i)
            items[i].assign(other.items[i]);
        count = other.count;
    }

    // The other's shape with every value zero.
    void CreateLike(const header_array &other) {
        Create(other.count, other.capacity);
        for (int32_t i = 1; i <= capacity; ++i)
            items[i].create(other.items[i].length(), other.items[i].capacity());
    }

protected:
    // Resize (count, -1), then elements 1..count resized to (length, -1); with only_differing
    // set, only those whose length differs. Elements keep what they hold.
    void resize_elements(int32_t new_count, int32_t length, bool only_differing) {
        Resize(new_count, -1);
        for (int32_t i = 1; i <= count; ++i)
            if (!only_differing || items[i].length() != length) items[i].resize(length, -1);
    }

    // Optionally the line "name(count)", then every element with its own print under the
    // label "name[i]", cut to the buffer when the name is too long for it.
    template <class... Layout>
    void print_elements(FILE *file, const char *name, bool heading, Layout... layout) const {
        if (!name) name = "";
        if (heading) fprintf(file, "%s(%d)\n", name, count);
        char label[256];
        for (int32_t i = 1; i <= count; ++i) {
            snprintf(label, sizeof label, "%s[%d]", name, i);
            items[i].print(file, label, layout...);
        }
    }

private:
    static Element *take_slots(int32_t slots_after_zero) {
        Element *cells = new Element[slots_after_zero + 1];
        current_context()->bytes_in_use +=
            static_cast<uint64_t>(slots_after_zero + 1) * sizeof(Element);
        return cells;
    }
    static void give_slots(Element *cells, int32_t slots_after_zero) {
        delete[] cells; // element destructors run from the top slot down
        current_context()->bytes_in_use -=
            static_cast<uint64_t>(slots_after_zero + 1) * sizeof(Element);
    }
    void drop_items() {
        if (capacity > 0 && items) give_slots(items, capacity);
        items = nullptr;
        capacity = 0;
        count = 0;
    }
};
