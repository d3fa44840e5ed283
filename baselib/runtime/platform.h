#pragma once
#include <cstdint>

struct ThreadContext;
class bstring;

// What the system needs of the operating system: error texts, the signal handlers that turn
// a fault inside a thread into an exception of that thread, the user's and the program's
// folders, a file test, the console key test and fault injection for testing.
namespace platform {

int32_t get_errno();
// The system's text for the current error number; it belongs to the system.
const char *error_text();

// The name a signal carries in its exception: "Floating-Point Error", "Memory Protection
// Fault" or "Unknown Signal".
const char *signal_name(int32_t signal);

// Installs the handlers of memory, bus, arithmetic, abort, illegal-instruction and bad
// system-call signals. They are process-wide; every thread calls this when it starts.
void set_signals();
// Leaves the handlers in place: a fault during shutdown still gets its traceback.
void unset_signals();

// The handlers jump to the faulting thread's recovery point with the signal number; the
// recovery code formats the traceback from the trace table, which still holds the failing
// frames. A thread without a recovery point gets its traceback on standard error and the
// signal's default action. An abort is never recovered (the heap or an invariant is broken):
// it always ends the process that way. The handlers call only async-signal-safe functions.
void on_fault(int signal);
void on_fpe(int signal);
void on_abort(int signal);
void on_illegal(int signal);

// The recovery point of the calling thread. A thread loop calls sigsetjmp(context->jump, ...),
// either saving the signal mask or putting back a mask it keeps itself after a jump (the
// handler runs with its signal blocked); when sigsetjmp returned 0 the loop arms the point
// with set_recovery before running work and
// clears it after the work. A signal jumps back at most once per arming: the handler
// disarms the point before it jumps.
void set_recovery(ThreadContext *context);
void clear_recovery();
// The context whose recovery point is armed on the calling thread, null when none is: work
// that arms a point of its own within puts this one back after.
ThreadContext *armed_recovery();
// After the jump of signal to a recovery point: puts back the signal mask the thread had when
// the signal arrived, which the handler left with more signals blocked (its own at least).
void restore_signal_mask(int32_t signal);

// A request from outside to end the program: SIGTERM (a batch system's or a user's kill) and,
// where asked, SIGINT. The first one is only noted, for the runs to stop between their steps
// as the Stop command stops them; a second one ends the program at once. The handler sets a
// word and writes a byte to a pipe whose read end wakes the GUI thread; nothing else.
void watch_termination(bool interrupt_too);
// The signal that asked the program to end, 0 while none did.
int32_t termination_signal();
// The read end of the wake-up pipe (a byte per request, readable without blocking); -1 before
// watch_termination made it.
int32_t termination_descriptor();
// "SIGTERM", "SIGINT" or "signal"; for the run log.
const char *termination_name(int32_t signal);
// Forgets a request, so that a test can make another.
void clear_termination();

// Raises SIGSEGV or SIGFPE at random, with a chance of threshold in 256; 0 never raises.
void inject_fault(int32_t threshold);

// Folders. Every folder text ends with "/"; size is the buffer's size in characters,
// terminator included. A text that does not fit leaves the buffer empty.
void get_cwd(char *buffer, int32_t size);
// The folder of the running program; false when it cannot be had.
bool get_bundle_folder(char *buffer, int32_t size);
// HOME with a "/" at the end; empty when HOME is unset or empty.
void get_home(char *buffer, int32_t size);
// Creates HOME/name with mode 0755 (an existing folder stays as it is) and gives its path.
void make_user_folder(char *buffer, const char *name, int32_t size);
// Changes the current folder; false when that failed.
bool change_folder(const char *path);
// True when the path exists and is not a folder.
bool file_exists(const char *path);

// The bytes the process may still take: the machine's memory, or less where a limit on the
// process's address space or data is set, less what the process holds under that limit
// already; 0 when none of it can be read.
int64_t memory_room();

// True when a character is waiting on standard input, which is left there for the next read.
// Works on a terminal (without waiting for a line) and on a pipe or file alike.
bool key_pressed();

void noop();

// Whatever opens files from the desktop as job pages: the application shell, which hands
// itself to open_documents.
class document_opener {
public:
    virtual ~document_opener() = default;
    // Creates a job page for the file on the GUI thread: kind 1 a script page, 2 a
    // stored-plot viewer page.
    virtual void create_job(const bstring &path, int32_t kind) = 0;
};

// The job kind of a file by its extension, ignoring case: 1 for a script (".pde"), 2 for a
// stored-plot file (".pg6", ".pg5", ".pg4", ".pg3"), 0 for anything else. Only the end of
// the path counts.
int32_t document_kind(const bstring &path);

// The desktop hands its files to the program on the command line here, so there is no event
// to register for; kept so that start-up reads the same on every platform.
void install_open_handler();

// Opens each file as a job page of its kind through the opener; folders and other files are
// skipped. Stops at the first path that cannot be read and returns its error number; 0 when
// all were read. On the GUI thread only.
int32_t open_documents(document_opener &opener, const char *const *paths, int32_t count);

} // namespace platform

int32_t console_ready();
void console_nop();
