#pragma once
#include <cstdint>
#include <vector>

// A plain heap sort of the indices 1..n by key(index), ascending: the order of equal keys that
// the index sort and the graph renumbering built on it must keep to the last tie. Written
// apart from the library's sort, so that a change of tie order there shows.
template <class Key> std::vector<int32_t> plain_heap_order(int32_t n, Key key) {
    std::vector<int32_t> p(static_cast<size_t>(n) + 1);
    for (int32_t j = 1; j <= n; ++j)
        p[j] = j;
    if (n == 0) return p;
    int32_t l = n / 2 + 1, r = n;
    for (;;) {
        int32_t t;
        if (l > 1) {
            t = p[--l];
        } else {
            t = p[r];
            p[r] = p[1];
            if (--r <= 1) {
                p[1] = t;
                return p;
            }
        }
        int32_t i = l, j = 2 * l;
        while (j <= r) {
            if (j < r && key(p[j]) < key(p[j + 1])) ++j;
            if (!(key(t) < key(p[j]))) break;
            p[i] = p[j];
            i = j;
            j *= 2;
        }
        p[i] = t;
    }
}
