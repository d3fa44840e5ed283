#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/text/bstring.h"

// One export file while it is written; every export writer goes through it. A file written
// whole goes to a temporary name beside its own ("<name>.part") and replaces the file only
// when every write, the flush and the close succeeded; a file appended to is extended in place
// and cut back to its old length when anything fails. Either way an export that fails leaves
// the file as it was before, never a cut one that looks whole.
class export_file {
public:
    export_file() = default;
    // An unfinished file is abandoned.
    ~export_file();
    export_file(const export_file &) = delete;
    export_file &operator=(const export_file &) = delete;

    // Opens the file at the path, for appending or to be written whole; false when it cannot
    // be opened (nothing is left behind then).
    bool open(const char *path, bool append);
    // The stream while the file is open; null otherwise.
    FILE *stream() const { return stream_; }
    const bstring &path() const { return path_; }
    // Makes what was written so far the file's content: flushed, moved over the old file when
    // written whole, and from then on extended in place. A later failure cuts the file back to
    // this point. For a file that must be whole at every step (netCDF) while it stays open.
    bool commit();
    // Flushes and closes the file and, when written whole, moves it over the old one. True
    // when everything was written; false leaves the old file (or none) in place.
    bool finish();
    // Closes the file and drops what was written: the old file stays as it was.
    void abandon();
    // The errno of the first failure since the file was opened (0 for none): what the user is
    // told besides the file's name (a full disk, a folder not writable, a quota met).
    int error() const { return error_; }

private:
    FILE *open_stream(const char *path, const char *mode);
    bool failed(int error);
    void restore();

    FILE *stream_ = nullptr;
    bstring path_;
    bstring part_; // the temporary name of a file written whole
    bool append_ = false;
    bool existed_ = false; // an appended file was there before
    long old_length_ = 0;  // its length then
    int error_ = 0;        // the errno of the first failure
};

namespace exporter {
// For tests: the export files opened on this thread from now on fail their writes once
// `bytes` bytes have been written to them, as on a full disk; a negative count ends this.
void inject_write_failure(int64_t bytes);
} // namespace exporter
