#include "plots/exporter/exportfile.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "baselib/text/writestream.h"

namespace {

// Bytes an export file may take before its writes fail; negative: no limit.
thread_local int64_t write_limit = -1;

} // namespace

namespace exporter {
void inject_write_failure(int64_t bytes) {
    write_limit = bytes;
}
} // namespace exporter

export_file::~export_file() {
    abandon();
}

FILE *export_file::open_stream(const char *path, const char *mode) {
    FILE *stream = open_write_stream(path, mode, &error_, write_limit);
    if (!stream) error_ = errno;
    return stream;
}

bool export_file::open(const char *path, bool append) {
    abandon();
    error_ = 0;
    path_.assign(path ? path : "");
    append_ = append;
    if (append) {
        FILE *before = fopen(path_.text, "r");
        existed_ = before != nullptr;
        old_length_ = 0;
        if (before) {
            if (fseek(before, 0, SEEK_END) == 0) old_length_ = ftell(before);
            fclose(before);
            if (old_length_ < 0) {
                error_ = errno;
                return false;
            }
        }
        stream_ = open_stream(path_.text, "a");
        return stream_ != nullptr;
    }
    part_.assign_concat(path_.text, ".part");
    stream_ = open_stream(part_.text, "w");
    return stream_ != nullptr;
}

bool export_file::commit() {
    if (!stream_) return false;
    if (fflush(stream_) != 0 || ferror(stream_)) return false;
    if (!append_) {
        if (rename(part_.text, path_.text) != 0) return failed(errno);
        append_ = true;
        existed_ = true;
    }
    const long position = ftell(stream_);
    if (position < 0 || fseek(stream_, 0, SEEK_END) != 0) return false;
    const long length = ftell(stream_);
    if (length < 0 || fseek(stream_, position, SEEK_SET) != 0) return false;
    old_length_ = length;
    return true;
}

bool export_file::finish() {
    if (!stream_) return false;
    FILE *out = stream_;
    stream_ = nullptr;
    bool ok = fflush(out) == 0 && !ferror(out);
    ok = fclose(out) == 0 && ok;
    if (ok && !append_ && rename(part_.text, path_.text) != 0) ok = failed(errno);
    if (ok) return true;
    restore();
    return false;
}

bool export_file::failed(int error) {
    if (error_ == 0) error_ = error;
    return false;
}

void export_file::abandon() {
    if (!stream_) return;
    FILE *out = stream_;
    stream_ = nullptr;
    fclose(out);
    restore();
}

// What reached the disk goes again: the temporary file, or what was appended. (When even the
// cut fails nothing more can be done; the export's own message follows.)
void export_file::restore() {
    if (!append_) {
        remove(part_.text);
    } else if (!existed_) {
        remove(path_.text);
    } else if (truncate(path_.text, old_length_) != 0) {
        errno = 0;
    }
}
