#pragma once
#include <cstdint>
#include <cstdio>

#include "baselib/text/bstring.h"

// One export file while it is written; every export writer goes through it. The file is
// written to a temporary name beside its own ("<name>.<process>-<n>.part", of this run alone)
// and replaces the file only when every write, the flush and the close succeeded; a file
// appended to is first copied there and then extended. So an export that fails, or a run
// killed at any write, leaves the file as it was before (for a merged file: the tables it
// held), never a cut one that looks whole. Temporaries of killed runs are removed by the next
// run that writes in their folder.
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
    // Makes what was written so far the file's content: flushed, moved over the old file, and
    // from then on extended in place. A later failure cuts the file back to
    // this point. For a file that must be whole at every step (netCDF) while it stays open.
    bool commit();
    // Flushes and closes the file and, unless committed, moves it over the old one. True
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
    bool install();
    void drop_temporary();

    FILE *stream_ = nullptr;
    bstring path_;
    bstring part_;          // the temporary name until the first commit
    bool append_ = false;   // opened to append: the old file is copied first
    bool in_place_ = false; // committed: extended in place from then on
    long committed_length_ = 0;
    int error_ = 0; // the errno of the first failure
};

namespace exporter {
// For tests: the export files opened on this thread from now on fail their writes once
// `bytes` bytes have been written to them, as on a full disk; a negative count ends this.
void inject_write_failure(int64_t bytes);
// Removes the older copies kept for the next append to merged files (see export_file): the
// run that appended to them has ended. The next append copies the file whole again.
void drop_append_shadows();
// The temporary name of a file written by this run: beside it, with the process id and a
// number of its own ("<path>.<process>-<n>.part"), so that no other run writes into it.
void temporary_name(bstring &part, const char *path);
// Removes the temporaries that runs now gone left beside the file at the path (once per
// folder and process).
void sweep_temporaries(const char *path);
} // namespace exporter
