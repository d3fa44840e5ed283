#include "baselib/runtime/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baselib/text/bstring.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"

namespace {

// The context whose jump buffer the calling thread armed; null while no recovery point is
// set. Thread-local, so that a thread never jumps into another thread's stack, even when a
// context is shared (a thread whose own context was freed at its end falls back on the
// main thread's).
thread_local ThreadContext *armed_context = nullptr;

void write_text(int fd, const char *text) {
    size_t n = strlen(text);
    while (n > 0) {
        ssize_t written = write(fd, text, n);
        if (written <= 0) return;
        text += written;
        n -= static_cast<size_t>(written);
    }
}

// Writes an unsigned number in decimal; async-signal-safe.
void write_number(int fd, uint32_t value) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < 12);
    char text[13];
    for (int i = 0; i < n; ++i)
        text[i] = digits[n - 1 - i];
    text[n] = '\0';
    write_text(fd, text);
}

// The traceback of a table in the usual lines (a recursion's run as one counted line), at
// most eleven, written straight to the descriptor: no formatting function, no buffer but
// the stack's.
void write_traceback(int fd, const TBtable *table) {
    if (!table || table->capacity <= 0) {
        write_text(fd, "*NO TRACEBACK DATA*");
        return;
    }
    int32_t lines = 0, run = 1;
    for (int32_t i = table->top; i < table->capacity && lines <= 10; ++i) {
        if (i + 1 < table->capacity && table->entries[i + 1] == table->entries[i]) {
            ++run;
            continue;
        }
        if (run > 1) {
            write_text(fd, "(");
            write_number(fd, static_cast<uint32_t>(run));
            write_text(fd, ")Called from ");
        } else {
            write_text(fd, "-----Called from ");
        }
        write_text(fd, table->entries[i] ? table->entries[i] : "(null)");
        write_text(fd, "\n");
        run = 1;
        ++lines;
    }
}

// Ends the process by the signal's default action, from inside its handler.
[[noreturn]] void end_by_default(int signal) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    // Blocked until the handler returns; a hardware fault would recur on return anyway.
    raise(signal);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    _exit(128 + signal);
}

// The end of a thread that cannot go on: the signal's name and where the thread was, then
// the signal's default action.
[[noreturn]] void die_of(int signal) {
    ThreadContext *context = existing_context();
    write_text(STDERR_FILENO, platform::signal_name(signal));
    write_text(STDERR_FILENO, "\n");
    write_traceback(STDERR_FILENO, context ? context->trace : nullptr);
    end_by_default(signal);
}

// Runs inside a signal handler, so it calls only async-signal-safe functions: no
// allocation, no lock, no stdio, no formatting. The trace table still holds the failing
// frames after the jump (the jump skips their leaves), so the recovery point formats the
// traceback there.
void deliver(int signal) {
    ThreadContext *armed = armed_context;
    if (armed) {
        armed_context = nullptr; // a fault in the recovery code itself must not loop
        siglongjmp(armed->jump, signal);
    }
    // Nowhere to go back to: report and let the signal end the process as it would have.
    die_of(signal);
}

// The first request to end the program; a second one finds it set and ends the program.
std::atomic<int> termination{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only store a plain word");
int wake_pipe[2] = {-1, -1};

void on_terminate(int signal) {
    int expected = 0;
    if (!termination.compare_exchange_strong(expected, signal)) {
        // Nobody is to wait for the orderly end any more: the default action, at once.
        end_by_default(signal);
    }
    if (wake_pipe[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] ssize_t n = write(wake_pipe[1], &byte, 1);
        errno = saved;
    }
}

// The handlers set_signals installs, by signal number; written before the handler is.
std::atomic<void (*)(int)> fault_handlers[NSIG] = {};

// The signal mask the thread had where the last fault signal interrupted it. A recovery
// point puts it back after the jump, without asking the system for the mask beforehand: a
// system call per chunk costs about as much as a short chunk itself.
thread_local sigset_t interrupted_mask;
thread_local bool interrupted_mask_noted = false;

// Notes the interrupted thread's mask from the context the system hands the handler, then
// runs the handler.
void fault_entry(int signal, siginfo_t *, void *context) {
    if (context) {
        interrupted_mask = static_cast<const ucontext_t *>(context)->uc_sigmask;
        interrupted_mask_noted = true;
    }
    if (void (*handler)(int) = fault_handlers[signal].load(std::memory_order_relaxed))
        handler(signal);
    else
        end_by_default(signal);
}

void install(int signal, void (*handler)(int)) {
    fault_handlers[signal].store(handler, std::memory_order_relaxed);
    struct sigaction action = {};
    action.sa_sigaction = fault_entry;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO;
    sigaction(signal, &action, nullptr);
}

// Copies text into the buffer when it fits with its terminator; otherwise empties it.
bool copy_text(char *buffer, int32_t size, const char *text) {
    if (!buffer || size <= 0) return false;
    size_t n = strlen(text);
    if (n + 1 > static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return false;
    }
    memcpy(buffer, text, n + 1);
    return true;
}

// Appends "/" unless the text is empty or ends in one; empties it when there is no room.
bool end_with_slash(char *buffer, int32_t size) {
    size_t n = strlen(buffer);
    if (n == 0 || buffer[n - 1] == '/') return true;
    if (n + 2 > static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return false;
    }
    buffer[n] = '/';
    buffer[n + 1] = '\0';
    return true;
}

} // namespace

int32_t platform::get_errno() {
    return errno;
}

const char *platform::error_text() {
    return strerror(errno);
}

const char *platform::signal_name(int32_t signal) {
    switch (signal) {
    case SIGFPE:
        return "Floating-Point Error";
    case SIGSEGV:
    case SIGBUS:
        return "Memory Protection Fault";
    default:
        return "Unknown Signal";
    }
}

void platform::set_signals() {
    traced trace("platform::set_signals");
    install(SIGSEGV, on_fault);
    install(SIGBUS, on_fault);
    install(SIGFPE, on_fpe);
    install(SIGABRT, on_abort);
    install(SIGILL, on_illegal);
    install(SIGSYS, on_illegal);
}

void platform::unset_signals() {
    traced trace("platform::unset_signals");
}

void platform::on_fault(int signal) {
    deliver(signal);
}

void platform::on_fpe(int signal) {
    // The flags of the failed operation would otherwise stay raised in the recovered thread.
    feclearexcept(FE_ALL_EXCEPT);
    deliver(signal);
}

// An abort means that the heap or an invariant is broken: nothing may go on, not even the
// thread that would recover from a fault.
void platform::on_abort(int signal) {
    armed_context = nullptr;
    die_of(signal);
}

void platform::on_illegal(int signal) {
    deliver(signal);
}

void platform::set_recovery(ThreadContext *context) {
    armed_context = context;
}

void platform::clear_recovery() {
    armed_context = nullptr;
}

ThreadContext *platform::armed_recovery() {
    return armed_context;
}

void platform::restore_signal_mask(int32_t signal) {
    if (interrupted_mask_noted) {
        pthread_sigmask(SIG_SETMASK, &interrupted_mask, nullptr);
        return;
    }
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
}

void platform::watch_termination(bool interrupt_too) {
    traced trace("platform::watch_termination");
    if (wake_pipe[0] < 0) {
        int ends[2];
        if (pipe(ends) == 0) {
            for (int fd : ends) {
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
                fcntl(fd, F_SETFD, FD_CLOEXEC);
            }
            wake_pipe[1] = ends[1];
            wake_pipe[0] = ends[0];
        }
    }
    // Restarted calls: a read or a wait of another thread is not to fail for the note.
    struct sigaction action = {};
    action.sa_handler = on_terminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    if (interrupt_too) sigaction(SIGINT, &action, nullptr);
}

int32_t platform::termination_signal() {
    return termination.load();
}

int32_t platform::termination_descriptor() {
    return wake_pipe[0];
}

const char *platform::termination_name(int32_t signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal";
    }
}

void platform::clear_termination() {
    termination.store(0);
    char bytes[64];
    if (wake_pipe[0] >= 0)
        while (read(wake_pipe[0], bytes, sizeof bytes) > 0) {
        }
}

void platform::inject_fault(int32_t threshold) {
    int r = rand();
    if ((r & 255) >= threshold) return;
    raise((r & 1) ? SIGSEGV : SIGFPE);
}

void platform::get_cwd(char *buffer, int32_t size) {
    traced trace("platform::get_cwd");
    if (!buffer || size <= 0) return;
    if (!getcwd(buffer, static_cast<size_t>(size))) {
        buffer[0] = '\0';
        return;
    }
    end_with_slash(buffer, size);
}

bool platform::get_bundle_folder(char *buffer, int32_t size) {
    traced trace("platform::get_bundle_folder");
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = '\0';
    char *last = strrchr(path, '/');
    if (!last) return false;
    last[1] = '\0'; // the program's own name goes; the folder keeps its "/"
    return copy_text(buffer, size, path);
}

void platform::get_home(char *buffer, int32_t size) {
    traced trace("platform::get_home");
    const char *home = getenv("HOME");
    if (!copy_text(buffer, size, home ? home : "")) return;
    end_with_slash(buffer, size);
}

void platform::make_user_folder(char *buffer, const char *name, int32_t size) {
    traced trace("platform::make_user_folder");
    get_home(buffer, size);
    if (!buffer || size <= 0) return;
    size_t home = strlen(buffer), n = strlen(name);
    if (home + n + 2 > static_cast<size_t>(size)) {
        buffer[0] = '\0'; // a cut path would name some other folder
        return;
    }
    memcpy(buffer + home, name, n + 1);
    mkdir(buffer, 0755); // an existing folder stays as it is
    end_with_slash(buffer, size);
}

bool platform::change_folder(const char *path) {
    traced trace("platform::change_folder");
    return path && chdir(path) == 0;
}

bool platform::file_exists(const char *path) {
    traced trace("platform::file_exists");
    struct stat info;
    if (!path || stat(path, &info) != 0) return false;
    return !S_ISDIR(info.st_mode);
}

int64_t platform::memory_room() {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    int64_t room = pages > 0 && page > 0 ? int64_t(pages) * int64_t(page) : 0;
    // What the process holds already: its whole address space and its data, in pages.
    int64_t held_space = 0, held_data = 0;
    if (FILE *statm = fopen("/proc/self/statm", "r")) {
        long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
        if (fscanf(statm, "%ld %ld %ld %ld %ld %ld", &size, &resident, &shared, &text, &library,
                   &data) == 6 &&
            page > 0) {
            held_space = int64_t(size) * page;
            held_data = int64_t(data) * page;
        }
        fclose(statm);
    }
    auto lower = [&room](int resource, int64_t held) {
        rlimit limit{};
        if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
        const int64_t left = int64_t(limit.rlim_cur) - held;
        if (room == 0 || left < room) room = left > 0 ? left : 1;
    };
    lower(RLIMIT_AS, held_space);
    lower(RLIMIT_DATA, held_data);
    return room;
}

bool platform::key_pressed() {
    traced trace("platform::key_pressed");
    int fd = fileno(stdin);
    struct termios saved;
    bool terminal = tcgetattr(fd, &saved) == 0;
    if (terminal) {
        struct termios raw = saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &raw);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Read through the stream, so that a character it holds already counts and the one
    // read here goes back where the next read finds it.
    int c = getc(stdin);
    clearerr(stdin); // "no character yet" and end of input must not stick to the stream
    if (flags != -1) fcntl(fd, F_SETFL, flags);
    if (terminal) tcsetattr(fd, TCSANOW, &saved);
    if (c == EOF) return false;
    ungetc(c, stdin);
    return true;
}

void platform::noop() {}

int32_t platform::document_kind(const bstring &path) {
    traced trace("platform::document_kind");
    static const struct {
        const char *extension;
        int32_t kind;
    } kinds[] = {{".pde", 1}, {".pg6", 2}, {".pg5", 2}, {".pg4", 2}, {".pg3", 2}};
    constexpr int32_t extension_length = 4;
    if (path.length < extension_length) return 0;
    // The tail alone is compared: a folder or name that holds an extension earlier on
    // ("old.pde.d/run.pde") does not hide the one at the end.
    bstring tail;
    tail.substring(path, path.length - extension_length + 1, extension_length);
    for (const auto &k : kinds)
        if (tail.compare_text_nocase(k.extension) == 0) return k.kind;
    return 0;
}

void platform::install_open_handler() {
    traced trace("platform::install_open_handler");
}

int32_t platform::open_documents(document_opener &opener, const char *const *paths, int32_t count) {
    traced trace("platform::open_documents");
    for (int32_t i = 0; i < count; ++i) {
        struct stat info;
        if (!paths[i] || stat(paths[i], &info) != 0) return paths[i] ? errno : EINVAL;
        if (S_ISDIR(info.st_mode)) continue;
        bstring path(paths[i]);
        int32_t kind = document_kind(path);
        if (kind == 0) continue;
        opener.create_job(path, kind);
    }
    return 0;
}

int32_t console_ready() {
    return 1;
}

void console_nop() {}
