/*
 * Translates font weights between the 0 to 99 scale and Qt's 100 to 900 scale by taking the
 * nearest entry of one table.
 */
#include "gui/guifont.h"

#include <cstdlib>

namespace {
struct weight_pair {
    int legacy, weight;
};
const weight_pair weights[] = {{0, 100},  {12, 200}, {25, 300}, {50, 400}, {57, 500},
                               {63, 600}, {75, 700}, {81, 800}, {87, 900}};
} // namespace

void set_legacy_weight(QFont &font, int weight) {
    // The strict comparison keeps the earlier entry on a tie: 6 lies midway between 0 and 12 and
    // gives 100.
    const weight_pair *best = &weights[0];
    for (const weight_pair &w : weights)
        if (std::abs(w.legacy - weight) < std::abs(best->legacy - weight)) best = &w;
    font.setWeight(static_cast<QFont::Weight>(best->weight));
}

int legacy_weight(const QFont &font) {
    const weight_pair *best = &weights[0];
    for (const weight_pair &w : weights)
        if (std::abs(w.weight - font.weight()) < std::abs(best->weight - font.weight())) best = &w;
    return best->legacy;
}
