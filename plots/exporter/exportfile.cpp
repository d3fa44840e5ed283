#include "plots/exporter/exportfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "baselib/text/writestream.h"

namespace {

// Bytes an export file may take before its writes fail; negative: no limit.
thread_local int64_t write_limit = -1;

// For the tests that kill a run in the middle of an export: with TERVANE_EXPORT_KILL_AT set
// to n, the process kills itself (SIGKILL, which nothing can catch) once its export files have
// taken n bytes, after writing those n. Negative when not asked for.
int64_t kill_at() {
    static const int64_t at = [] {
        const char *text = getenv("TERVANE_EXPORT_KILL_AT");
        return text && *text ? int64_t(strtoll(text, nullptr, 10)) : int64_t(-1);
    }();
    return at;
}
std::atomic<int64_t> written_bytes{0};

// A stream that passes its writes on to the stream below and ends the process at the byte
// asked for.
ssize_t killing_write(void *cookie, const char *data, size_t size) {
    FILE *below = static_cast<FILE *>(cookie);
    const int64_t before = written_bytes.fetch_add(int64_t(size));
    if (before + int64_t(size) >= kill_at()) {
        const int64_t left = std::max<int64_t>(kill_at() - before, 0);
        fwrite(data, 1, size_t(left), below);
        fflush(below);
        raise(SIGKILL);
    }
    return fwrite(data, 1, size, below) == size ? ssize_t(size) : -1;
}

int killing_close(void *cookie) {
    return fclose(static_cast<FILE *>(cookie));
}

FILE *killing_stream(FILE *below) {
    cookie_io_functions_t functions{nullptr, killing_write, nullptr, killing_close};
    FILE *stream = fopencookie(below, "w", functions);
    if (stream) return stream;
    fclose(below);
    return nullptr;
}

// The temporary name of a file written here: beside the file, with this process's id and a
// number of its own, so that no other run, nor another export of this one, writes to it.
void temporary_name(bstring &part, const char *path) {
    static std::atomic<uint32_t> counter{0};
    char tail[48];
    snprintf(tail, sizeof tail, ".%ld-%u.part", long(getpid()), unsigned(counter.fetch_add(1) + 1));
    part.assign_concat(path, tail);
}

// The process id in a temporary's name ("<file>.<pid>-<n>.part"), 0 when the name is none.
long owner_of(const char *name) {
    const size_t length = strlen(name);
    if (length < 5 || strcmp(name + length - 5, ".part") != 0) return 0;
    const char *end = name + length - 5;
    const char *p = end;
    while (p > name && isdigit(static_cast<unsigned char>(p[-1])))
        --p;
    if (p == end || p == name || p[-1] != '-') return 0;
    const char *dash = --p;
    while (p > name && isdigit(static_cast<unsigned char>(p[-1])))
        --p;
    if (p == dash || p == name || p[-1] != '.') return 0;
    return strtol(p, nullptr, 10);
}

// A run killed while it wrote leaves its temporary behind. Once per folder and process, the
// temporaries there whose process is gone are removed.
void sweep_folder_of(const char *path) {
    std::string folder(path);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
    static std::mutex lock;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!swept.insert(folder).second) return;
    }
    DIR *dir = opendir(folder.c_str());
    if (!dir) return;
    while (const dirent *entry = readdir(dir)) {
        const long owner = owner_of(entry->d_name);
        if (owner <= 0 || owner == long(getpid())) continue;
        if (kill(pid_t(owner), 0) == 0 || errno != ESRCH) continue;
        const std::string name =
            (slash == std::string::npos ? std::string() : folder) + entry->d_name;
        remove(name.c_str());
    }
    closedir(dir);
    errno = 0;
}

// A file appended to again and again (a merged table at every step) would be copied whole
// each time. Instead, when an append is installed, the file it replaces is kept under a
// temporary name of its own (a hard link: no copy), one append behind; the next append
// brings it up to date with the bytes it lacks and extends it. Each append then copies only
// the last one, not the whole file.
struct shadow_rec {
    std::string name; // the older file's temporary name
    dev_t device = 0; // the file that was installed over it, as it was then
    ino_t inode = 0;
    off_t length = 0;
    off_t shadow_length = 0;
};
std::mutex shadow_lock;
std::map<std::string, shadow_rec> shadows; // by the file's path; an entry in use is taken out

// The shadow of the file at the path when it is still one append behind the file, taken out
// of the list for the caller; any other is removed.
bool take_shadow(const char *path, shadow_rec &out) {
    std::lock_guard<std::mutex> hold(shadow_lock);
    const auto found = shadows.find(path);
    if (found == shadows.end()) return false;
    out = found->second;
    shadows.erase(found);
    struct stat file {
    }, shadow{};
    if (stat(path, &file) == 0 && stat(out.name.c_str(), &shadow) == 0 &&
        file.st_dev == out.device && file.st_ino == out.inode && file.st_size == out.length &&
        shadow.st_size == out.shadow_length && shadow.st_ino != file.st_ino)
        return true;
    remove(out.name.c_str());
    return false;
}

// Copies the file at `from` (when there is one) to `to`, keeping its permissions: the start
// of a file that is appended to. False when the copy could not be made whole.
bool copy_file(const char *from, const char *to) {
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno == ENOENT;
    struct stat status {};
    const int out = fstat(in, &status) == 0 ? ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                                     status.st_mode & 07777)
                                            : -1;
    bool ok = out >= 0;
    bool kernel_copy = true;
    while (ok) {
        ssize_t moved = -1;
        if (kernel_copy) {
            moved = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (moved < 0 &&
                (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel_copy = false;
                continue;
            }
        } else {
            char buffer[65536];
            moved = read(in, buffer, sizeof buffer);
            for (ssize_t done = 0; moved > 0 && done < moved;) {
                const ssize_t n = write(out, buffer + done, size_t(moved - done));
                if (n <= 0) {
                    moved = -1;
                    break;
                }
                done += n;
            }
        }
        if (moved == 0) break;
        if (moved < 0) ok = false;
    }
    if (out >= 0 && close(out) != 0) ok = false;
    close(in);
    return ok;
}

// Appends to the shadow the bytes of the file past the shadow's length, so that it equals the
// file again. False when that failed.
bool catch_up(const char *path, const shadow_rec &shadow) {
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(shadow.name.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = out >= 0;
    off_t from = shadow.shadow_length, to = shadow.shadow_length;
    while (ok && from < shadow.length) {
        char buffer[65536];
        const ssize_t got = pread(
            in, buffer, size_t(std::min<off_t>(shadow.length - from, off_t(sizeof buffer))), from);
        if (got <= 0) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t n = pwrite(out, buffer + done, size_t(got - done), to);
            if (n <= 0) ok = false;
            done += n;
            to += n;
        }
        from += got;
    }
    if (out >= 0 && close(out) != 0) ok = false;
    close(in);
    return ok;
}

} // namespace

namespace exporter {
void inject_write_failure(int64_t bytes) {
    write_limit = bytes;
}

void temporary_name(bstring &part, const char *path) {
    ::temporary_name(part, path);
}

void sweep_temporaries(const char *path) {
    sweep_folder_of(path);
}

void drop_append_shadows() {
    std::lock_guard<std::mutex> hold(shadow_lock);
    for (const auto &entry : shadows)
        remove(entry.second.name.c_str());
    shadows.clear();
}
} // namespace exporter

export_file::~export_file() {
    abandon();
}

FILE *export_file::open_stream(const char *path, const char *mode) {
    FILE *stream = open_write_stream(path, mode, &error_, write_limit);
    if (stream && kill_at() >= 0) stream = killing_stream(stream);
    if (!stream) failed(errno);
    return stream;
}

bool export_file::open(const char *path, bool append) {
    abandon();
    error_ = 0;
    path_.assign(path ? path : "");
    in_place_ = false;
    sweep_folder_of(path_.text);
    append_ = append;
    shadow_rec shadow;
    if (append && take_shadow(path_.text, shadow) && catch_up(path_.text, shadow)) {
        part_.assign(shadow.name.c_str());
    } else {
        if (append && !shadow.name.empty()) remove(shadow.name.c_str());
        temporary_name(part_, path_.text);
        if (append && !copy_file(path_.text, part_.text)) {
            failed(errno);
            drop_temporary();
            return false;
        }
    }
    stream_ = open_stream(part_.text, append ? "a" : "w");
    if (!stream_) drop_temporary();
    return stream_ != nullptr;
}

bool export_file::commit() {
    if (!stream_) return false;
    if (fflush(stream_) != 0 || ferror(stream_)) return false;
    if (!in_place_) {
        if (rename(part_.text, path_.text) != 0) return failed(errno);
        in_place_ = true;
    }
    const long position = ftell(stream_);
    if (position < 0 || fseek(stream_, 0, SEEK_END) != 0) return false;
    const long length = ftell(stream_);
    if (length < 0 || fseek(stream_, position, SEEK_SET) != 0) return false;
    committed_length_ = length;
    return true;
}

bool export_file::finish() {
    if (!stream_) return false;
    FILE *out = stream_;
    stream_ = nullptr;
    bool ok = fflush(out) == 0 && !ferror(out);
    ok = fclose(out) == 0 && ok;
    if (ok && !in_place_) ok = install();
    if (ok) return true;
    restore();
    return false;
}

// Moves the temporary over the file. An appended file keeps the file it replaces as its
// shadow for the next append.
bool export_file::install() {
    bstring kept;
    if (append_) {
        temporary_name(kept, path_.text);
        if (link(path_.text, kept.text) != 0) kept.assign("");
    }
    if (rename(part_.text, path_.text) != 0) {
        failed(errno);
        if (kept.length > 0) remove(kept.text);
        return false;
    }
    std::lock_guard<std::mutex> hold(shadow_lock);
    // A file written anew has no older copy one append behind.
    const auto older = shadows.find(path_.text);
    if (older != shadows.end()) {
        remove(older->second.name.c_str());
        shadows.erase(older);
    }
    if (kept.length == 0) return true;
    struct stat file {
    }, shadow{};
    if (stat(path_.text, &file) != 0 || stat(kept.text, &shadow) != 0) {
        remove(kept.text);
        return true;
    }
    shadows[path_.text] = {kept.text, file.st_dev, file.st_ino, file.st_size, shadow.st_size};
    return true;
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

// Removes the temporary file of a failed open, keeping the system's reason for the failure.
void export_file::drop_temporary() {
    const int reason = errno;
    remove(part_.text);
    errno = reason;
}

// What reached the disk goes again: the temporary file, or what was added in place since the
// last commit. (When even the cut fails nothing more can be done; the export's own message
// follows.)
void export_file::restore() {
    if (!in_place_) {
        remove(part_.text);
    } else if (truncate(path_.text, committed_length_) != 0) {
        errno = 0;
    }
}
