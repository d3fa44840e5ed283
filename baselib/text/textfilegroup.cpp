#include "baselib/text/textfilegroup.h"

#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"

namespace {
constexpr int32_t script_max_lines = 65536;
}

// Whether the file is being read already: the current one or one that will be returned to.
bool textfilegroup::on_include_chain(int32_t index) const {
    if (index == current) return true;
    for (int32_t level = 0; level < depth; ++level)
        if (include_stack[level] == index) return true;
    return false;
}

// A script error at the include directive, which is where the current file stands.
void textfilegroup::include_error(const char *what, const char *name) {
    std::string text = std::string(what) + "\n" + (name ? name : "");
    if (!current_file) Thrower::parse_error_unplaced(text.c_str());
    textlocator where;
    current_file->locate(where);
    Thrower::parse_error(where, text.c_str());
}

bool textfilegroup::nest_file(const char *name, const bstringvector *lines) {
    traced trace("textfilegroup::nest_file");
    bstring key(name);
    int32_t found = 0;
    for (int32_t i = 1; i <= count; ++i)
        if (files[i]->name.compare(key) == 0) found = i;
    // Without these checks a file that includes itself would be read forever, and many
    // inclusions would run past the tables. Together they also bound the nesting: no file
    // is twice on the chain of inclusions, so it is never deeper than the file count.
    if (found && on_include_chain(found)) include_error("Recursive Include File", name);
    if (!found && count >= max_files) include_error("Too Many Include Files", name);

    if (found) {
        include_stack[depth++] = current;
        current = found;
        current_file = files[found];
        current_file->rewind();
        return true;
    }
    // The include stack is left as it was when the file cannot be read, whether the reading
    // answers false or raises an error (a folder opens but cannot be read): a reader that
    // tries another path for the same directive must not leave a level behind for each
    // failed try, nor the file record.
    auto *file = new textfile();
    current_context()->bytes_in_use += sizeof(textfile);
    if (count > 0) file->name_in_errors();
    bool filled = false;
    try {
        if (lines) {
            file->set_lines(name, *lines);
            filled = true;
        } else {
            filled = file->load_file(name, script_max_lines);
        }
    } catch (...) {
        delete file;
        current_context()->bytes_in_use -= sizeof(textfile);
        throw;
    }
    if (!filled) {
        delete file;
        current_context()->bytes_in_use -= sizeof(textfile);
        return false;
    }
    include_stack[depth++] = current;
    files[++count] = file;
    current = count;
    current_file = file;
    return true;
}

bool textfilegroup::pop_file() {
    traced trace("textfilegroup::pop_file");
    if (depth <= 0) return false;
    --depth;
    if (depth == 0) return false;
    current = include_stack[depth];
    current_file = files[current];
    return true;
}

void textfilegroup::reset(FILE *listing) {
    traced trace("textfilegroup::reset");
    if (count == 0) {
        // Nothing to read: the reader meets the end of the text at once.
        depth = 0;
        current = 0;
        current_file = nullptr;
        return;
    }
    files[1]->set_listing(listing);
    for (int32_t i = 1; i <= count; ++i)
        files[i]->rewind();
    include_stack[0] = 0;
    depth = 1;
    current = 1;
    current_file = files[1];
}

void textfilegroup::destruct() {
    traced trace("textfilegroup::destruct");
    for (int32_t i = count; i >= 1; --i) {
        delete files[i];
        files[i] = nullptr;
        current_context()->bytes_in_use -= sizeof(textfile);
    }
    count = 0;
    depth = 0;
    current = 0;
    current_file = nullptr;
}

textfilegroup::~textfilegroup() {
    pending_hold hold;
    destruct();
}
