#pragma once
#include "baselib/containers/containervector.h"
#include "baselib/containers/lvector.h"

struct lvectorv_traits : vector_slots<lvector> {
    static constexpr const char *name = "lvectorv";
    static constexpr const char *create_name = "lvectorv::create";
    static constexpr unsigned ops = vector_ops::positional;
};
extern template class basic_vector<lvectorv_traits>;
extern template class container_vector<lvectorv_traits>;

// A vector of pointers to lvectors, also used as a list of them: the spatial bins gather the
// lists of the boxes around a point in one. Equality is identity of the pointer, and sorted
// lists are in ascending address order.
class lvectorv : public container_vector<lvectorv_traits> {
public:
    using T = lvector *;

    void release(bool delete_containers);

    int32_t find(T p) const;
    // p's index, appending p when absent; a null p is refused ("ENLIST 0").
    int32_t enlist(T p);
    void enlist_all(const lvectorv &other);
    // Empties the vector, then enlists every element of a that b holds; the new length.
    int32_t intersect(const lvectorv &a, const lvectorv &b);
    void insert_sorted(T p);
    void merge_sorted(const lvectorv &other);
    void remove(T p);
    void remove_unordered(T p);
    void keep_from(int32_t index);
    void remove_zeros();

    // The block, line and hexadecimal line prints of the vector family, one pointer value
    // in each field of the given width.
    void print(FILE *file, const char *label, int32_t width, int32_t per_row) const;
    void print_line(FILE *file, const char *label, int32_t width, int32_t per_row) const;
    void print_line_hex(FILE *file, const char *label, int32_t width, int32_t per_row) const;
};
