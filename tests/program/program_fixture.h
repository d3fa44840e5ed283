#pragma once
// The program started as a process, the way a user starts it: the fixtures of the tests that
// run whole scripts silently, send the program signals or give it an X server of its own.
// Only the tests of this folder can start the program (they alone know where it is), so that
// the thread-sanitized test run, which leaves this folder's executable out, never meets a
// program of its own that it cannot see whole.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "run/run_fixture.h"

extern char **environ;

namespace run_test {

// In a child just forked: it is killed when the test's process ends, however that ends. A test
// process that dies leaves no program or X server behind holding its output open, which
// would keep the test runner waiting on it until its time limit.
inline void end_with_parent(pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(125);
}

// How long a silent run in a test may take before it counts as hung and is killed. A plain
// build runs the tests' scripts in seconds; the sanitizer builds on a busy machine take many
// times that, and a killed run fails its test for the machine's load, not for the program.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::chrono::seconds hang_limit{600};
#else
inline constexpr std::chrono::seconds hang_limit{180};
#endif

// How a test starts the program, beyond its home folder and its arguments.
struct launch {
    // The display of an X server to draw on; empty: offscreen.
    std::string display;
    // The files that take standard output (dropped when null) and standard error (the test's
    // own when null), named from the home folder.
    const char *output = nullptr;
    const char *errors = nullptr;
    // The most address space the program may take, in bytes (as "ulimit -v" sets it); 0: no
    // limit. A run that would take more fails within it instead of taking the machine's memory.
    uint64_t memory = 0;
    // Changes to its environment: "NAME=value" sets a variable, a bare "NAME" takes it out.
    std::vector<std::string> environment;
};

// Starts the program with the arguments in the home folder, its HOME, as `how` says. The
// child's process id, or -1 when none could be made.
inline pid_t start_program(const std::string &home, std::vector<std::string> args,
                           const launch &how = {}) {
    args.insert(args.begin(), TERVANE_PATH);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool drawn = !how.display.empty();
    std::vector<std::string> env_text = {"HOME=" + home, drawn ? "QT_QPA_PLATFORM=xcb"
                                                               : "QT_QPA_PLATFORM=offscreen"};
    if (drawn) env_text.push_back("DISPLAY=" + how.display);
    for (char **e = environ; *e; ++e)
        if (strncmp(*e, "HOME=", 5) != 0 && strncmp(*e, "QT_QPA_PLATFORM=", 16) != 0 &&
            (!drawn || strncmp(*e, "DISPLAY=", 8) != 0))
            env_text.push_back(*e);
    for (const std::string &change : how.environment) {
        const std::string name = change.substr(0, change.find('='));
        std::erase_if(env_text, [&](const std::string &e) {
            return e.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (change.find('=') != std::string::npos) env_text.push_back(change);
    }
    std::vector<char *> envp;
    for (std::string &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        end_with_parent(parent);
        if (chdir(home.c_str()) != 0) _exit(126);
        if (how.memory > 0) {
            const rlimit space{rlim_t(how.memory), rlim_t(how.memory)};
            if (setrlimit(RLIMIT_AS, &space) != 0) _exit(126);
        }
        const int out = how.output ? open(how.output, O_WRONLY | O_CREAT | O_TRUNC, 0644)
                                   : open("/dev/null", O_WRONLY);
        if (out < 0) _exit(126);
        dup2(out, 1);
        if (how.errors) {
            const int err = open(how.errors, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0) _exit(126);
            dup2(err, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

// Runs the program with the arguments in the home folder (its HOME, offscreen, standard output
// dropped or written to the file named `output` there, its standard error to the file named
// `errors`, its address space within `memory` bytes when that is given) and waits for it; the
// exit code, -1 when it did not end by itself within the limit and was killed. `took`, when
// given, receives the time it ran.
inline int run_program(const std::string &home, std::vector<std::string> args,
                       std::chrono::seconds limit, std::chrono::duration<double> *took = nullptr,
                       const char *output = nullptr, uint64_t memory = 0,
                       const char *errors = nullptr) {
    const auto begin = std::chrono::steady_clock::now();
    launch how;
    how.output = output;
    how.memory = memory;
    how.errors = errors;
    const pid_t pid = start_program(home, std::move(args), how);
    if (pid < 0) return -1;
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() - begin > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (took) *took = std::chrono::steady_clock::now() - begin;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh home holding job.pde, run silently: the fixture of the tests that check a run's answers.
struct job_home {
    temp_folder home;

    // Runs job.pde made of the text; the exit code, -1 when it did not end within the limit
    // (hang_limit, or the one given for a run known to take minutes).
    int run(const std::string &script, std::chrono::seconds limit = hang_limit) {
        write_file(home.path + "/job.pde", script);
        return run_program(home.path, {"-S", "job.pde"}, limit);
    }
    std::string log() const { return read_file(home.path + "/job.log"); }

    // The number of the line "label= number" (or "label: number") in the file the run wrote;
    // NaN when there is none.
    double printed(const std::string &file, const std::string &label) const {
        std::istringstream in(read_file(home.path + "/" + file));
        std::string line;
        while (std::getline(in, line)) {
            const size_t mark = line.find_first_of("=:");
            if (mark == std::string::npos) continue;
            std::string name = line.substr(0, mark);
            name.erase(0, name.find_first_not_of(' '));
            name.erase(name.find_last_not_of(' ') + 1);
            if (name == label) return std::strtod(line.c_str() + mark + 1, nullptr);
        }
        return std::nan("");
    }
};

// How a program sent signals ended: its exit code (-1 when it did not exit) or the signal
// that ended it (0 when none did).
struct ending {
    int code = -1;
    int signal = 0;
    // From the first signal sent to the program's end (0 when none was sent).
    std::chrono::duration<double> after_signal{0};
};

// Runs the program as run_program does and, once `ready` says so (asked every 20 ms), sends
// it the signals one right after the other. A program that does not end within the limit is
// killed and reported as ended by nothing. `display`, when given, is an X server's display
// that the program draws on instead of drawing offscreen.
inline ending run_and_signal(const std::string &home, std::vector<std::string> args,
                             std::chrono::seconds limit, const std::function<bool()> &ready,
                             const std::vector<int> &to_send, const std::string &display = "") {
    const auto begin = std::chrono::steady_clock::now();
    ending out;
    launch how;
    how.display = display;
    const pid_t pid = start_program(home, std::move(args), how);
    if (pid < 0) return out;
    int status = 0;
    bool sent = false;
    std::chrono::steady_clock::time_point sent_at;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        if (std::chrono::steady_clock::now() - begin > limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return out;
        }
        if (!sent && ready()) {
            sent_at = std::chrono::steady_clock::now();
            for (int s : to_send)
                kill(pid, s);
            sent = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (sent) out.after_signal = std::chrono::steady_clock::now() - sent_at;
    if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
    return out;
}
// A private X server on a display it picks itself, for runs that must meet the boxes a user
// meets; its display is empty when the server is missing or did not start.
struct virtual_display {
    pid_t pid = -1;
    std::string display;
    virtual_display() {
        const char *server = "/usr/bin/Xvfb";
        if (access(server, X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0) {
            end_with_parent(parent);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execl(server, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp", "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd wait_for{fds[0], POLLIN, 0};
        while (pid > 0 && poll(&wait_for, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~virtual_display() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    virtual_display(const virtual_display &) = delete;
    virtual_display &operator=(const virtual_display &) = delete;
};

// The numbers of a text, in order (any token that does not read as a number is passed over).
inline std::vector<double> numbers_of(const std::string &text) {
    std::vector<double> values;
    std::istringstream in(text);
    for (std::string token; in >> token;) {
        char *end = nullptr;
        const double v = std::strtod(token.c_str(), &end);
        if (end && *end == 0 && end != token.c_str()) values.push_back(v);
    }
    return values;
}

// The nodes of the first step's line of a run's log: the mesh the initial values left.
inline long first_step_nodes(const std::string &log) {
    const size_t at = log.find(" Nodes=", log.find("| Step "));
    return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + 7, nullptr, 10);
}

} // namespace run_test
