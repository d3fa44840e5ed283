/*
 * Moves bytes between a descriptor and one owned buffer, with state deciding which calls are
 * accepted. On input refill replaces the buffer once used reaches fill; get_char and read draw
 * from it, and the line, number and counted-string readers build on those two. On output write and
 * put_char store into the buffer, spill empties it when full, and write_buffer empties it early
 * for flush, seek and write_at. position and used together give the logical offset, so a step that
 * changes one has to keep the other in line.
 */
#include "baselib/text/bfilio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baselib/runtime/numutil.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// One read, repeated when a signal interrupts it: the byte count, or -1 with errno set.
int64_t read_some(int fd, uint8_t *data, int32_t n) {
    for (;;) {
        ssize_t r = ::read(fd, data, static_cast<size_t>(n));
        if (r >= 0 || errno != EINTR) return r;
    }
}

// Writes all n bytes, going on after partial writes. Returns the bytes placed (fewer than n
// when the system placed nothing), or -1 with errno set. With at >= 0 the bytes go to that
// offset and the descriptor does not move.
int64_t write_fully(int fd, const uint8_t *data, int64_t n, int64_t at = -1) {
    int64_t done = 0;
    while (done < n) {
        size_t rest = static_cast<size_t>(n - done);
        ssize_t w =
            at < 0 ? ::write(fd, data + done, rest) : ::pwrite(fd, data + done, rest, at + done);
        if (w < 0) {
            // A signal that arrives before anything was written changes nothing, so the same rest
            // is tried again.
            if (errno == EINTR) continue;
            return -1;
        }
        // A result of 0 sets no errno and could repeat forever. The short count goes back instead,
        // and closeput, write_buffer and write_at report it as ENOSPC.
        if (w == 0) break;
        done += w;
    }
    return done;
}

} // namespace

bfilio::~bfilio() {
    pending_hold hold;
    if (state == writing) {
        // A destructor cannot pass the failure on; the exception has already been logged.
        try {
            // closeput clears descriptor, buffer and state before it throws, so the steps after
            // this block find nothing to close or free a second time.
            closeput();
        } catch (const rt_exception &) {
        }
    }
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    free_buffer();
    state = closed;
}

void bfilio::state_error() const {
    char text[64];
    snprintf(text, sizeof text, "Illegal file state (%d)", state);
    uncle_error(text);
}

void bfilio::system_error(const char *operation) const {
    // Saved first, because the calls below may change errno before the exception reads it.
    int err = errno;
    char *text = current_context()->scratch;
    snprintf(text, ThreadContext::scratch_size, "%s: %s", operation, name.text ? name.text : "");
    errno = err; // the exception appends the system's text for it
    throw rt_exception(text, rt_system);
}

// Allocates and counts a zeroed buffer; false when there is no memory for it.
bool bfilio::take_buffer(int32_t size) {
    // A size of 0 or less becomes 1, so that refill and write can make progress.
    buffer_size = std::max(size, 1);
    buffer = static_cast<uint8_t *>(calloc(static_cast<size_t>(buffer_size), 1));
    if (!buffer) return false;
    current_context()->bytes_in_use += static_cast<uint64_t>(buffer_size);
    return true;
}

void bfilio::free_buffer() {
    if (!buffer) return;
    current_context()->bytes_in_use -= static_cast<uint64_t>(buffer_size);
    free(buffer);
    buffer = nullptr;
}

bool bfilio::openget(int32_t size, const char *path) {
    traced trace("bfilio::openget");
    // A stream opened twice holds a buffer already.
    if (buffer) uncle_error("Duplicate buffer allocation");
    if (state != closed) state_error();
    name.assign(path);
    // A file that cannot be opened is an ordinary result here, while openput throws for it.
    int fd = ::open(path ? path : "", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        ::close(fd);
        return false;
    }
    if (!take_buffer(size)) {
        ::close(fd);
        uncle_error("Memory allocation failed");
    }
    descriptor = fd;
    file_bytes = status.st_size;
    state = reading;
    swap = false;
    // The first block is read at once, so a read error shows at opening. An empty file still opens
    // in the reading state and turns to input_end only at the first read.
    int64_t n = read_some(fd, buffer, buffer_size);
    if (n < 0) {
        // The cleanup may change errno, so it is kept across it. The stream is closed again before
        // the throw and can be reopened.
        int err = errno;
        ::close(fd);
        descriptor = -1;
        free_buffer();
        state = closed;
        errno = err;
        system_error("Open");
    }
    fill = static_cast<int32_t>(n);
    used = 0;
    position = n;
    return true;
}

bool bfilio::openput(int32_t size, const char *path) {
    traced trace("bfilio::openput");
    // A stream opened twice holds a buffer already.
    if (buffer) uncle_error("Duplicate buffer allocation");
    if (state != closed) state_error();
    name.assign(path);
    int fd = ::open(path ? path : "", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) system_error("Create");
    if (!take_buffer(size)) {
        ::close(fd);
        uncle_error("Memory allocation failed");
    }
    descriptor = fd;
    state = writing;
    swap = false;
    fill = buffer_size;
    used = 0;
    position = 0;
    return true;
}

void bfilio::closeget() {
    traced trace("bfilio::closeget");
    if (state == closed) return;
    if (state != reading && state != input_end) state_error();
    ::close(descriptor);
    descriptor = -1;
    state = closed;
    free_buffer();
}

void bfilio::closeput() {
    traced trace("bfilio::closeput");
    if (state == closed) return;
    if (state != writing && state != stopped) state_error();
    // A stopped stream has already lost bytes: closing it reports that.
    bool placed = state == writing;
    // Used when no system call has set an error: for a stopped stream and for a write that placed
    // only part of the bytes.
    int err = ENOSPC;
    if (placed) {
        int64_t w = write_fully(descriptor, buffer, used);
        placed = w == used;
        if (w < 0) err = errno;
        if (w > 0) position += w;
        used = 0;
    }
    // The descriptor is closed in either case, but its error counts only when the write succeeded,
    // so the first failure is the one reported.
    if (::close(descriptor) != 0 && placed) {
        placed = false;
        err = errno;
    }
    descriptor = -1;
    state = closed;
    // The buffer goes even when the last write failed: a closed stream that kept it could
    // never be opened again.
    free_buffer();
    if (placed) return;
    errno = err;
    system_error("Close");
}

void bfilio::move(bfilio &other) {
    traced trace("bfilio::move");
    if (this == &other) return;
    // The stream's own output is completed first. If that throws, the other stream is still
    // untouched.
    if (state == writing) closeput();
    if (descriptor >= 0) ::close(descriptor);
    free_buffer();
    state = other.state;
    swap = other.swap;
    descriptor = other.descriptor;
    buffer = other.buffer;
    buffer_size = other.buffer_size;
    fill = other.fill;
    used = other.used;
    position = other.position;
    name.move(other.name);
    // The descriptor and buffer now have one owner; without this reset both destructors would
    // close and free them.
    other.state = closed;
    other.swap = false;
    other.descriptor = -1;
    other.buffer = nullptr;
    other.buffer_size = 0;
    other.fill = 0;
    other.used = 0;
    other.position = 0;
}

// Callers come here only when used has reached fill, because the read overwrites the buffer from
// its start.
bool bfilio::refill() {
    int64_t n = read_some(descriptor, buffer, buffer_size);
    if (n < 0) system_error("Read");
    fill = static_cast<int32_t>(n);
    used = 0;
    if (n == 0) {
        state = input_end;
        return false;
    }
    position += n;
    return true;
}

int32_t bfilio::get_char() {
    if (state == reading) {
        // When nothing more comes, refill sets input_end, which makes the single 0 before the 26s.
        // A zero byte in the file looks the same; only state tells them apart.
        if (used < fill || refill()) return buffer[used++];
        return 0;
    }
    if (state == input_end) return 26;
    state_error();
}

// Works right after get_char returned a byte, since used is then at least 1 even after a refill.
// At the end of the input it does nothing.
void bfilio::unget_byte() {
    if (state == reading && used > 0) --used;
}

int32_t bfilio::read(void *destination, int32_t count) {
    traced trace("bfilio::read");
    auto *out = static_cast<uint8_t *>(destination);
    if (count <= 0) return 0;
    if (state == input_end) {
        memset(out, 0, static_cast<size_t>(count));
        return 0;
    }
    if (state != reading) state_error();
    int32_t done = 0;
    while (done < count) {
        if (used == fill && !refill()) break;
        int32_t n = std::min(count - done, fill - used);
        memcpy(out + done, buffer + used, static_cast<size_t>(n));
        used += n;
        done += n;
    }
    // Bytes the input no longer had read as 0.
    if (done < count) memset(out + done, 0, static_cast<size_t>(count - done));
    return done;
}

void bfilio::read_typed(void *value, int32_t size) {
    read(value, size);
    if (swap) reverse_bytes(static_cast<uint8_t *>(value), static_cast<uint16_t>(size));
}

double bfilio::read_double() {
    return read_value<double>();
}
float bfilio::read_float() {
    return read_value<float>();
}
int32_t bfilio::read_int() {
    return read_value<int32_t>();
}
// Going through int16_t keeps the sign: the bits FFFF give -1 here and 65535 in read_ushort.
int32_t bfilio::read_short() {
    return read_value<int16_t>();
}
int32_t bfilio::read_ushort() {
    return read_value<uint16_t>();
}

// Whether c ends a line. After CR a following LF belongs to the same line end; the byte 26
// ends the whole input.
int32_t bfilio::line_end(int32_t c) {
    switch (c) {
    case 0:
    case '\n':
        return 1;
    case 26:
        // Bytes after a 26 are ignored, even those already in the buffer, until a seek goes back.
        state = input_end;
        return 1;
    case '\r':
        // With CR as the last byte, get_char gives 0 and sets input_end, and unget_byte then
        // changes nothing.
        if (get_char() != '\n') unget_byte();
        return 1;
    default:
        return 0;
    }
}

void bfilio::read_line(bstring &s) {
    traced trace("bfilio::read_line");
    // Cleared before the state check, so a read at the end gives an empty line. For a file holding
    // "a" and LF the first call gives "a" with at_end false, the second an empty line with at_end
    // true.
    s.resize(0, 0);
    if (state == input_end) return;
    if (state != reading) state_error();
    for (;;) {
        int32_t c = get_char();
        if (line_end(c)) return;
        s.append_char(static_cast<char>(c));
    }
}

bool bfilio::read_line_capped(bstring &s, int32_t most) {
    traced trace("bfilio::read_line_capped");
    s.resize(0, 0);
    if (state == input_end) return true;
    if (state != reading) state_error();
    bool whole = true;
    for (;;) {
        int32_t c = get_char();
        if (line_end(c)) return whole;
        // A full string does not stop the loop: the line is consumed to its end so that the next
        // call starts on the next line.
        if (s.length < most)
            s.append_char(static_cast<char>(c));
        else
            whole = false;
    }
}

int32_t bfilio::read_line_chars(char *destination, int32_t size) {
    traced trace("bfilio::read_line_chars");
    if (state == input_end) return 0;
    if (state != reading) state_error();
    // No terminator is stored; the returned count marks the end. Beyond size the last place is
    // overwritten: abcdef with size 4 gives abcf and 4.
    int32_t n = 0;
    for (;;) {
        int32_t c = get_char();
        if (line_end(c)) return n;
        if (n < size)
            destination[n++] = static_cast<char>(c);
        else if (size > 0)
            destination[size - 1] = static_cast<char>(c);
    }
}

void bfilio::read_counted_string(bstring &s) {
    traced trace("bfilio::read_counted_string");
    int32_t length = read_ushort();
    s.resize(length, 0);
    read(s.text, length);
}

int32_t bfilio::read_counted(char *destination, int32_t maximum) {
    traced trace("bfilio::read_counted");
    int32_t length = read_ushort();
    // The stored length is returned even when it exceeds what was kept. A length of 300 with
    // maximum 20 keeps 20 bytes and skips 256 and then 24, so the stream stands after the record.
    int32_t kept = std::clamp(length, 0, std::max(maximum, 0));
    read(destination, kept);
    char skipped[256];
    for (int32_t rest = length - kept; rest > 0;) {
        int32_t n = std::min(rest, static_cast<int32_t>(sizeof skipped));
        if (read(skipped, n) < n) break;
        rest -= n;
    }
    return length;
}

int64_t bfilio::file_size() {
    traced trace("bfilio::file_size");
    if (state != reading) state_error();
    struct stat status {};
    if (fstat(descriptor, &status) != 0) system_error("Read");
    return status.st_size;
}

// Empties the buffer and moves the file position back to the first unread byte. The
// descriptor stays after the dropped bytes: a caller that goes on through it moves it by
// the returned count (lseek with SEEK_CUR).
int32_t bfilio::drop_input() {
    traced trace("bfilio::drop_input");
    if (state != reading) state_error();
    // With fill 100, used 30 and position 100 the result is -70 and position becomes 30.
    int32_t unread = fill - used;
    position -= unread;
    fill = 0;
    used = 0;
    return -unread;
}

// Writes the whole buffer once it is full. False when the system placed nothing: the
// stream has stopped.
static bool spill(bfilio &f) {
    int64_t w = write_fully(f.descriptor, f.buffer, f.buffer_size);
    // The state stays writing here, which tells write and put_char to throw from errno; stopped
    // makes them return without a throw.
    if (w < 0) return false;
    f.position += w;
    if (w < f.buffer_size) {
        f.state = bfilio::stopped;
        return false;
    }
    f.used = 0;
    return true;
}

int32_t bfilio::write(const void *source, int32_t count) {
    traced trace("bfilio::write");
    if (state != writing) state_error();
    const auto *in = static_cast<const uint8_t *>(source);
    int32_t taken = 0;
    while (taken < count) {
        // n is 0 when put_char has just filled the buffer; the spill below then makes room before
        // copying goes on.
        int32_t n = std::min(count - taken, buffer_size - used);
        memcpy(buffer + used, in + taken, static_cast<size_t>(n));
        used += n;
        taken += n;
        if (used == buffer_size && !spill(*this)) {
            if (state == writing) system_error("Write");
            return taken;
        }
    }
    return taken;
}

void bfilio::put_char(int32_t c) {
    if (state != writing) state_error();
    if (used == buffer_size && !spill(*this)) {
        if (state == writing) system_error("Write");
        return;
    }
    buffer[used++] = static_cast<uint8_t>(c);
}

// The reversal happens in place. The callers pass the address of their own parameter, so no
// outside value changes.
void bfilio::write_typed(void *value, int32_t size) {
    if (swap) reverse_bytes(static_cast<uint8_t *>(value), static_cast<uint16_t>(size));
    write(value, size);
}

void bfilio::write_double(double value) {
    write_typed(&value, sizeof value);
}

void bfilio::write_float(float value) {
    write_typed(&value, sizeof value);
}

void bfilio::write_int(int32_t value) {
    write_typed(&value, sizeof value);
}

void bfilio::write_short(int16_t value) {
    write_typed(&value, sizeof value);
}

void bfilio::write_ushort(uint16_t value) {
    write_typed(&value, sizeof value);
}

void bfilio::write_string(const bstring &s) {
    traced trace("bfilio::write_string");
    // An empty string does not reach write, so the state is checked here to report a wrong call
    // all the same.
    if (s.length > 0)
        write(s.text, s.length);
    else if (state != writing)
        state_error();
}

void bfilio::write_line(const bstring &s) {
    traced trace("bfilio::write_line");
    write_string(s);
    put_char('\n');
}

void bfilio::write_text_line(const char *text) {
    traced trace("bfilio::write_text_line");
    if (text) write(text, static_cast<int32_t>(strlen(text)));
    put_char('\n');
}

void bfilio::write_counted(const char *text) {
    traced trace("bfilio::write_counted");
    // The count has 16 bits: a longer text is cut so that the record stays readable.
    size_t length = text ? strlen(text) : 0;
    auto count = static_cast<uint16_t>(std::min<size_t>(length, 65535));
    write_ushort(count);
    write(text, count);
}

void bfilio::write_counted_string(const bstring &s) {
    traced trace("bfilio::write_counted_string");
    write_ushort(s.length);
    write(s.text, s.length);
}

// Writes the stored bytes at the descriptor and empties the buffer.
void bfilio::write_buffer(const char *operation) {
    int64_t w = write_fully(descriptor, buffer, used);
    if (w != used) {
        if (w >= 0) errno = ENOSPC;
        system_error(operation);
    }
    position += used;
    used = 0;
}

void bfilio::flush() {
    traced trace("bfilio::flush");
    if (state == closed) return;
    if (state != writing) state_error();
    write_buffer("Write");
    struct stat status {};
    if (fstat(descriptor, &status) == 0) file_bytes = status.st_size;
}

void bfilio::write_at(int64_t offset, const void *source, int32_t count) {
    traced trace("bfilio::write_at");
    if (state != writing) state_error();
    // Bytes still in the buffer would later be written over the block: they go first.
    write_buffer("Write");
    if (count <= 0) return;
    // A write at an offset does not move the descriptor, so position stays correct for the bytes
    // that follow.
    int64_t w = write_fully(descriptor, static_cast<const uint8_t *>(source), count, offset);
    if (w == count) return;
    if (w >= 0) errno = ENOSPC;
    system_error("Write");
}

int32_t bfilio::seek(int64_t offset) {
    traced trace("bfilio::seek");
    switch (state) {
    case writing:
        // The stored bytes belong to the old offset and have to be written before the descriptor
        // moves.
        write_buffer("Seek");
        break;
    case input_end:
        // Only a target before position brings the stream back to reading; otherwise it stays
        // ended.
        if (offset < position) state = reading;
        fill = used = 0;
        break;
    case reading:
        fill = used = 0;
        break;
    default:
        state_error();
    }
    if (lseek(descriptor, offset, SEEK_SET) < 0) system_error("Seek");
    // Set only after lseek succeeded. With the buffer empty, tell now gives offset itself.
    position = offset;
    return static_cast<int32_t>(static_cast<uint32_t>(offset & 0xFFFFFFFF));
}

int64_t bfilio::tell() const {
    // The unread part of the buffer lies before position: 4096 bytes read and 10 used give 4096 -
    // 4086 = 10.
    if (state == reading || state == input_end) return position - (fill - used);
    if (state == writing) return position + used;
    state_error();
}
