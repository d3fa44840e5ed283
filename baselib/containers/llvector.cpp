/*
 * Searches and edits a list of integer pairs by linear scans from position 1. Only insert_sorted
 * needs ascending first values; after enlist or append_all the list may need sort before it is
 * called again.
 */
#include "baselib/containers/llvector.h"

int32_t llvector::enlist(int32_t first, int32_t second) {
    int32_t found = find(first, second);
    // Positions start at 1, so 0 can only mean that the pair is absent.
    return found ? found : append(first, second);
}

void llvector::insert_sorted(int32_t first, int32_t second) {
    for (int32_t i = 1; i <= length_; ++i) {
        if (keys_[i] == first) return;
        // With first values 1 and 4, the pair (3, 8) goes in at position 2, while (4, 9) has
        // already been dropped above.
        if (first < keys_[i]) {
            insert_at(i, first, second);
            return;
        }
    }
    append(first, second);
}

int32_t llvector::append_all(const llvector &other) {
    // Reading by position stays valid when the other is this list and grows while appending.
    for (int32_t i = 1, n = other.length_; i <= n; ++i)
        append(other.keys_[i], other.values_[i]);
    return length_;
}

int32_t llvector::find(int32_t first, int32_t second) const {
    for (int32_t i = 1; i <= length_; ++i)
        if (keys_[i] == first && values_[i] == second) return i;
    return 0;
}

int32_t llvector::find_second(int32_t second) const {
    for (int32_t i = 1; i <= length_; ++i)
        if (values_[i] == second) return i;
    return 0;
}

void llvector::remove(int32_t first, int32_t second) {
    remove_at(find(first, second));
}

void llvector::print(FILE *file, const char *label, int32_t width, int32_t per_row) const {
    print_rows(file, label, per_row, [&](FILE *f, int32_t i) {
        fprintf(f, " (%*d)%*d", width, keys_[i], width, values_[i]);
    });
}
