/*
 * Builds a stdio stream over a file descriptor with glibc's fopencookie, so that a system error is
 * caught where it happens. The record made at the opening travels as the cookie through the write,
 * seek and close hooks, and the close hook frees it. Only the first error number is kept for the
 * caller; later ones reach errno alone.
 */
#include "baselib/text/writestream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

struct write_target {
    int fd;
    int *first_error;
    int64_t room; // negative: no limit

    void failed(int error) {
        if (first_error && *first_error == 0) *first_error = error;
        errno = error;
    }
};

ssize_t write_bytes(void *cookie, const char *data, size_t size) {
    auto *target = static_cast<write_target *>(cookie);
    // The request is judged whole: with room 10, one of 12 bytes writes nothing and the room stays
    // 10.
    if (target->room >= 0 && int64_t(size) > target->room) {
        target->failed(ENOSPC);
        return -1;
    }
    size_t done = 0;
    // write may take only part of the bytes, so the rest is offered again.
    while (done < size) {
        const ssize_t n = ::write(target->fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that took nothing without an error cannot go on either.
            target->failed(n < 0 ? errno : ENOSPC);
            return -1;
        }
        done += size_t(n);
    }
    if (target->room >= 0) target->room -= int64_t(done);
    return ssize_t(done);
}

int seek_to(void *cookie, off64_t *offset, int whence) {
    auto *target = static_cast<write_target *>(cookie);
    const off64_t at = lseek64(target->fd, *offset, whence);
    if (at < 0) {
        target->failed(errno);
        return -1;
    }
    *offset = at;
    return 0;
}

int close_target(void *cookie) {
    auto *target = static_cast<write_target *>(cookie);
    // On Linux an interrupted close has still released the descriptor, so it counts as done and is
    // not repeated.
    int result = ::close(target->fd);
    // Some file systems (network ones, quotas) report a failed write only at the close.
    if (result != 0 && errno != EINTR)
        target->failed(errno);
    else
        result = 0;
    delete target;
    return result;
}

} // namespace

FILE *open_write_stream(const char *path, const char *mode, int *first_error, int64_t room) {
    const bool append = mode && mode[0] == 'a';
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path ? path : "", flags, 0666);
    if (fd < 0) return nullptr;
    if (append && lseek64(fd, 0, SEEK_END) < 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return nullptr;
    }
    auto *target = new write_target{fd, first_error, room};
    const cookie_io_functions_t functions{nullptr, write_bytes, seek_to, close_target};
    FILE *stream = fopencookie(target, "w", functions);
    if (stream) return stream;
    // Without a stream no close hook will run, so both resources are released here.
    const int error = errno;
    ::close(fd);
    delete target;
    errno = error;
    return nullptr;
}

std::string system_reason(int error) {
    if (error == 0) return {};
    char text[256];
    // The GNU form returns its text, which may or may not be the buffer.
    return strerror_r(error, text, sizeof text);
}
