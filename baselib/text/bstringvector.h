#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/text/bstring.h"

// A growable 1-based vector of strings: data holds capacity + 1 strings, entries 1 to length
// are in use and entry 0 is never used. The array (not the texts) is counted in the
// creating thread's bytes in use.
class bstringvector {
public:
    bstring *data = nullptr;
    int32_t length = 0;
    int32_t capacity = 0;

    bstringvector() = default;
    bstringvector(const bstringvector &) = delete;
    bstringvector &operator=(const bstringvector &) = delete;
    bstringvector(bstringvector &&other) noexcept
        : data(other.data), length(other.length), capacity(other.capacity) {
        other.data = nullptr;
        other.length = 0;
        other.capacity = 0;
    }
    bstringvector &operator=(bstringvector &&other) {
        if (this != &other) move(other);
        return *this;
    }
    // Untraced, unlike release: a destructor must not take a pending exception.
    ~bstringvector() { free_array(true); }

    void create(int32_t length, int32_t capacity);
    void resize(int32_t length, int32_t capacity);
    // With free_texts false the strings' texts are left to whoever else owns them.
    void release(bool free_texts);
    // Releases its own array first.
    void move(bstringvector &other);
    void copy(const bstringvector &other);

    int32_t append(const char *source);
    int32_t append_string(const bstring &source);
    int32_t remove(int32_t index);
    int32_t find(const bstring &key) const;
    int32_t find_exact(const bstring &key) const;
    int32_t add_unique(const bstring &key);
    void insert_sorted(const bstring &key);
    int32_t remove_string(const bstring &key);
    void blank(const bstring &key);
    void fill(const bstring &source);
    void swap(int32_t i, int32_t j);
    void sort();

    void list(FILE *stream, const char *title) const;
    void dump(FILE *stream, const char *prefix, const char *suffix) const;

private:
    void free_array(bool free_texts);
    int32_t grow_by_one();
};
