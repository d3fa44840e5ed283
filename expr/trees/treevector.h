#pragma once
#include <cstdint>

class tree;

// A 1-based list of trees. Storing a tree does not copy it; the list destroys its trees only
// when released with the destroy flag (or replaced, or overwritten by take and copy).
// Slots beyond the count keep what they hold until overwritten.
class treevector {
public:
    int32_t count = 0;
    int32_t capacity = 0;   // usable slots; 0 means no storage
    tree **items = nullptr; // capacity + 1 slots, slot 0 unused

    treevector() = default;
    treevector(treevector &&other) noexcept { move_from(other); }
    treevector &operator=(treevector &&other) noexcept;
    treevector(const treevector &) = delete;
    treevector &operator=(const treevector &) = delete;
    // Frees the storage, never the trees: who destroys them is the owner's decision.
    ~treevector() { release(false); }

    tree *&operator[](int32_t i) { return items[i]; }
    tree *operator[](int32_t i) const { return items[i]; }

    void create(int32_t n, int32_t c);
    void resize(int32_t n, int32_t c);
    int32_t push(tree *node);
    void replace(int32_t index, tree *node);
    void release(bool destroy);
    void take(treevector &other);
    void copy(const treevector &other);

private:
    void move_from(treevector &other) noexcept;
};

// A 1-based list of treevectors: matrix rows, Jacobians per region and variable.
class treevector2 {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    treevector *items = nullptr;

    treevector2() = default;
    treevector2(treevector2 &&other) noexcept { move_from(other); }
    treevector2 &operator=(treevector2 &&other) noexcept;
    treevector2(const treevector2 &) = delete;
    treevector2 &operator=(const treevector2 &) = delete;
    ~treevector2() { release(false); }

    treevector &operator[](int32_t i) { return items[i]; }
    const treevector &operator[](int32_t i) const { return items[i]; }

    void create(int32_t n, int32_t c);
    void resize(int32_t n, int32_t c);
    void release(bool destroy);
    void take(treevector2 &other);
    void copy(const treevector2 &other);

private:
    void move_from(treevector2 &other) noexcept;
};

// A 1-based list of treevector2s: expanded matrices per compartment.
class treevector3 {
public:
    int32_t count = 0;
    int32_t capacity = 0;
    treevector2 *items = nullptr;

    treevector3() = default;
    treevector3(const treevector3 &) = delete;
    treevector3 &operator=(const treevector3 &) = delete;
    ~treevector3() { release(false); }

    treevector2 &operator[](int32_t i) { return items[i]; }
    const treevector2 &operator[](int32_t i) const { return items[i]; }

    void resize(int32_t n, int32_t c);
    void release(bool destroy);
};
