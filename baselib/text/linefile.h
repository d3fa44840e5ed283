#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"

// A text file held in memory as its lines, read lazily and written back whole. Each line
// keeps its newline when it had one.
class linefile {
public:
    FILE *file = nullptr;
    int32_t current = 0; // index of the current line from 1; 0 before the first
    bool at_end = false; // the file has no more lines to read
    bstring name;
    bstringvector lines;

    linefile() = default;
    linefile(const linefile &) = delete;
    linefile &operator=(const linefile &) = delete;
    ~linefile();

    bool open(const char *path);
    // The index of the next line, reading it from the file when it is not held yet; 0 at
    // the end. A line longer than 255 characters arrives in pieces of 255.
    int32_t next_line();
    bool load(const char *path);
    bool rewind();
    void reset();
    int32_t add_line(const char *text);
    // Writes the held lines over the start of the file (it is not shortened).
    bool write_all();
    bool save_as(const char *path);
    bool close();

private:
    bool write_lines();
};
