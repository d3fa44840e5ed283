#pragma once
#include <cstdint>
#include <cstdio>

// The periodic trace of a mesh: the cells made while cells along a periodic or jump boundary
// are split, so that the cells made on the two sides of the boundary can be linked to each
// other afterwards. Each entry is an old cell A and the cell B split off it, with the side (a
// face in 3D) of each that lies on the boundary; the leg is the split edge's two end nodes
// (3D). A split fills the left list; flip moves it to the right before the image side is split.
struct btrace {
    static constexpr int32_t capacity = 4;

    int32_t left_count = 0;
    int32_t right_count = 0;
    int32_t left_leg[2] = {0, 0};
    int32_t right_leg[2] = {0, 0};
    int32_t left_a[capacity] = {};
    int32_t left_b[capacity] = {};
    int32_t right_a[capacity] = {};
    int32_t right_b[capacity] = {};
    int32_t left_a_side[capacity] = {};
    int32_t left_b_side[capacity] = {};
    int32_t right_a_side[capacity] = {};
    int32_t right_b_side[capacity] = {};

    // Empties both lists and both legs.
    void clear();
    // The left list becomes the one entry.
    void start(int32_t a, int32_t a_side, int32_t b, int32_t b_side);
    // Appends a left entry; a fifth entry is the mismatch error.
    void add(int32_t a, int32_t a_side, int32_t b, int32_t b_side);
    void set_legs(int32_t first, int32_t second);
    // The left list and leg move to the right side; the left list is left empty.
    void flip();
    // "<title> LEFT LEG (p,q) RIGHT LEG (p,q)", then each non-empty list under its heading,
    // one " A(cell,side) B(cell,side)" line per entry.
    void print(FILE *file, const char *title) const;
    // Prints the trace as "BAD BTRACE" to the thread's debug file and raises the internal
    // error "Special Boundaries don't Match".
    [[noreturn]] void mismatch() const;
};

// A mesh that keeps a periodic trace of its splits: the computational mesh, whose split hooks
// fill it and whose periodic-split hooks read it. The splits find it by asking the mesh for
// this class; a mesh without it keeps no trace.
class btrace_owner {
public:
    btrace trace;
    virtual ~btrace_owner() = default;
};
