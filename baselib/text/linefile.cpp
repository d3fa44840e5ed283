/*
 * Reads a text file into memory line by line on demand and writes the held lines back. A line is
 * taken from the stream only once current has reached the last held one. Both writers go through
 * write_lines, which starts wherever the stream stands: write_all seeks to the start first, while
 * save_as truncates its target.
 */
#include "baselib/text/linefile.h"

#include "baselib/runtime/tbtable.h"

bool linefile::open(const char *path) {
    traced trace("linefile::open");
    if (file) fclose(file);
    file = path ? fopen(path, "r+") : nullptr;
    if (!file) return false;
    name.assign(path);
    current = 0;
    at_end = false;
    lines.release(true);
    return true;
}

// With three lines held and current at 1, two calls return 2 and 3 from memory and the next one
// reads the file. A read error ends the lines just as end of file does.
int32_t linefile::next_line() {
    traced trace("linefile::next_line");
    if (current < lines.length) return ++current;
    if (at_end) return 0;
    char piece[256];
    if (!file || !fgets(piece, sizeof piece, file)) {
        at_end = true;
        return 0;
    }
    current = lines.append(piece);
    return current;
}

bool linefile::load(const char *path) {
    traced trace("linefile::load");
    if (!open(path)) return false;
    while (next_line() != 0) {
    }
    at_end = true;
    // Back before the first line, so that next_line starts again from memory.
    current = 0;
    return true;
}

bool linefile::rewind() {
    current = 0;
    return file != nullptr;
}

void linefile::reset() {
    traced trace("linefile::reset");
    current = 0;
    at_end = false;
    lines.release(true);
}

int32_t linefile::add_line(const char *text) {
    traced trace("linefile::add_line");
    return lines.append(text);
}

// Writes every held line at the stream's position; false when the system reports an error.
bool linefile::write_lines() {
    for (int32_t i = 1; i <= lines.length; ++i)
        if (lines.data[i].length > 0) fputs(lines.data[i].text, file);
    // Leaves the stream ready for reading again.
    return fflush(file) == 0 && !ferror(file);
}

bool linefile::write_all() {
    traced trace("linefile::write_all");
    if (!file) return false;
    if (fseek(file, 0, SEEK_SET) != 0) return false;
    return write_lines();
}

bool linefile::save_as(const char *path) {
    traced trace("linefile::save_as");
    if (!file || !path) return false;
    // freopen closes the old stream even when it fails, so after a failure the object has no file
    // but keeps its lines.
    file = freopen(path, "w", file);
    if (!file) return false;
    bool written = write_lines();
    file = freopen(path, "r+", file);
    if (!file) return false;
    name.assign(path);
    // A write that failed is not reported as a saved file.
    return written;
}

bool linefile::close() {
    traced trace("linefile::close");
    bool closed_well = true;
    // fclose flushes buffered output, so a late write failure may first show here.
    if (file) closed_well = fclose(file) == 0;
    file = nullptr;
    name.release();
    lines.release(true);
    current = 0;
    return closed_well;
}

linefile::~linefile() {
    pending_hold hold;
    close();
}
