#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/text/bstringvector.h"
#include "baselib/text/textfile.h"

// The texts of one script: the script itself (file 1) and its include files, with the
// stack of nested inclusions. A file included again is rewound, not loaded again.
class textfilegroup {
public:
    static constexpr int32_t max_files = 100;
    static constexpr int32_t max_depth = 100;

    int32_t depth = 0;                         // entries on the include stack
    int32_t count = 0;                         // files loaded
    int32_t current = 0;                       // index of the current file
    int32_t include_stack[max_depth + 1] = {}; // the file to return to, per level
    textfile *files[max_files + 1] = {};       // entries 1..count; owned
    textfile *current_file = nullptr;

    textfilegroup() = default;
    textfilegroup(const textfilegroup &) = delete;
    textfilegroup &operator=(const textfilegroup &) = delete;
    ~textfilegroup();

    // Enters a file, from the given lines or else from the disk; false when it cannot be
    // read, and the current file stays. A file that would include itself, directly or
    // through others, and nesting or file counts beyond the tables are script errors.
    bool nest_file(const char *name, const bstringvector *lines);
    // Returns to the including file; false at the end of the outermost one.
    bool pop_file();
    // Rewinds every file and makes file 1 current, listed to the given stream.
    void reset(FILE *listing);
    void destruct();

private:
    bool on_include_chain(int32_t index) const;
    [[noreturn]] void include_error(const char *what, const char *name);
};
