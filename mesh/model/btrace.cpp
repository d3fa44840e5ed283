/*
 * Collects the cell pairs of one boundary side in the left arrays, then shelves them on the right
 * so the left can be filled for the other side. The counts alone say which entries are valid; an
 * add beyond the room ends in mismatch, which prints both sides before raising the error.
 */
#include "mesh/model/btrace.h"

#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

void btrace::clear() {
    *this = btrace();
}

void btrace::start(int32_t a, int32_t a_side, int32_t b, int32_t b_side) {
    // Only the count is reset, so a leg set earlier stays in force.
    left_count = 0;
    add(a, a_side, b, b_side);
}

// A list past its room would be written beyond its arrays; more entries than a split can
// make along one boundary mean the two sides no longer correspond.
void btrace::add(int32_t a, int32_t a_side, int32_t b, int32_t b_side) {
    // With a capacity of 4, counts 0 to 3 pass and the fifth add stops here before anything is
    // written.
    if (left_count < 0 || left_count >= capacity) mismatch();
    left_a[left_count] = a;
    left_a_side[left_count] = a_side;
    left_b[left_count] = b;
    left_b_side[left_count] = b_side;
    left_count += 1;
}

void btrace::set_legs(int32_t first, int32_t second) {
    left_leg[0] = first;
    left_leg[1] = second;
}

// Overwrites whatever the right side held; left_leg is copied but not cleared.
void btrace::flip() {
    right_count = left_count;
    right_leg[0] = left_leg[0];
    right_leg[1] = left_leg[1];
    for (int32_t i = 0; i < capacity; ++i) {
        right_a[i] = left_a[i];
        right_b[i] = left_b[i];
        right_a_side[i] = left_a_side[i];
        right_b_side[i] = left_b_side[i];
    }
    left_count = 0;
}

void btrace::print(FILE *file, const char *title) const {
    if (!file) return;
    fprintf(file, "%s LEFT LEG (%d,%d) RIGHT LEG (%d,%d)\n", title, left_leg[0], left_leg[1],
            right_leg[0], right_leg[1]);
    auto entries = [file](const char *heading, int32_t count, const int32_t *a, const int32_t *sa,
                          const int32_t *b, const int32_t *sb) {
        if (count <= 0) return;
        fprintf(file, "%s\n", heading);
        // The second bound keeps reads inside the arrays even when a corrupt count is what led
        // mismatch here.
        for (int32_t i = 0; i < count && i < capacity; ++i)
            fprintf(file, " A(%d,%d) B(%d,%d)\n", a[i], sa[i], b[i], sb[i]);
    };
    entries("LEFT CELLS", left_count, left_a, left_a_side, left_b, left_b_side);
    entries("RIGHT CELLS", right_count, right_a, right_a_side, right_b, right_b_side);
}

void btrace::mismatch() const {
    print(current_context()->debug, "BAD BTRACE");
    Thrower::internal_error("Special Boundaries don't Match");
}
