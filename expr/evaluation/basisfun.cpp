#include "expr/evaluation/basisfun.h"

namespace basisfun {

const char basis_names[selector_count][10] = {
    "no_basis", "lin2",  "lin3",   "lin4",   "tri3",   "tri6",    "tri9",    "tri10",  "tet4",
    "tet10",    "tet20", "linerr", "trierr", "teterr", "linerr2", "trierr3", "teterr4"};
const uint8_t basis_dim[selector_count] = {0, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 1, 2, 3, 1, 2, 3};
const uint8_t basis_nodes[selector_count] = {1, 2, 3, 4, 3, 6, 9, 10, 4, 10, 20, 1, 1, 1, 2, 3, 4};
const uint8_t basis_order[selector_count] = {0, 1, 2, 3, 1, 2, 3, 3, 1, 2, 3, 0, 0, 0, 0, 0, 0};
const uint8_t basis_linear[selector_count] = {0, 1, 1, 1, 4, 4, 4, 4, 8, 8, 8, 1, 4, 8, 1, 4, 8};

uint8_t basis_for_order(int32_t dimension, int32_t order) {
    static const uint8_t table[4][4] = {
        {0, 0, 0, 0}, {0, lin2, lin3, lin4}, {0, tri3, tri6, tri9}, {0, tet4, tet10, tet20}};
    if (dimension < 0 || dimension > 3 || order < 0 || order > 3) return 0;
    return table[dimension][order];
}

} // namespace basisfun
