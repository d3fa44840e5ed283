#pragma once
#include <cstdint>

// The per-basis tables, indexed by the basis selector 0-16: 1 "lin2", 2 "lin3", 3 "lin4",
// 4 "tri3", 5 "tri6", 6 "tri9", 7 "tri10", 8 "tet4", 9 "tet10", 10 "tet20", 11-16 the
// error-estimation bases. The mesh, the elements and the evaluator read them.
namespace basisfun {
constexpr int32_t selector_count = 17;
enum : uint8_t {
    no_basis = 0,
    lin2 = 1,
    lin3 = 2,
    lin4 = 3,
    tri3 = 4,
    tri6 = 5,
    tri9 = 6,
    tri10 = 7,
    tet4 = 8,
    tet10 = 9,
    tet20 = 10
};

extern const char basis_names[selector_count][10];
extern const uint8_t basis_dim[selector_count];
extern const uint8_t basis_nodes[selector_count];
extern const uint8_t basis_order[selector_count];
// The linear selector of the same cell shape: 1 line, 4 triangle, 8 tetrahedron.
extern const uint8_t basis_linear[selector_count];

// The selector for a dimension (0-3) and an order (0-3); 0 for order or dimension 0.
uint8_t basis_for_order(int32_t dimension, int32_t order);
// A selector outside 0-16 counts as 0.
inline int32_t checked(int32_t selector) {
    return selector >= 0 && selector < selector_count ? selector : 0;
}
} // namespace basisfun
