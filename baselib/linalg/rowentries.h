#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

// A row's (column, value) entries put in column order, as the compressed forms of the direct
// factorisations take them: a column held twice counts once, with the sum of its values.
inline void sort_row_entries(std::vector<std::pair<int32_t, double>> &entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto &l, const auto &r) { return l.first < r.first; });
    size_t kept = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        if (kept > 0 && entries[kept - 1].first == entries[k].first)
            entries[kept - 1].second += entries[k].second;
        else
            entries[kept++] = entries[k];
    }
    entries.resize(kept);
}
