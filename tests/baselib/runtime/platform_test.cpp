/*
 * Checks the platform functions against the real system: signal names, errno, folders, key presses
 * on standard input, signal handling and the opening of documents. Much of what they read belongs
 * to the whole process, such as HOME, the umask, the current folder and descriptor 0. The helper
 * classes change such state in their constructors and put it back in their destructors, so the
 * order in which they leave scope matters. The path functions are also given buffers that are too
 * small, where the result must be empty or false instead of a shortened path.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "baselib/text/bstring.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/tbtable.h"

namespace {

TEST(Platform, SignalNamesGoBySymbol) {
    // SIGFPE has a text of its own and SIGSEGV and SIGBUS share one. The rest, and 0, which is no
    // signal, fall back to the unknown text.
    struct {
        int signal;
        const char *name;
    } cases[] = {{SIGFPE, "Floating-Point Error"},
                 {SIGSEGV, "Memory Protection Fault"},
                 {SIGBUS, "Memory Protection Fault"},
                 {SIGABRT, "Unknown Signal"},
                 {SIGILL, "Unknown Signal"},
                 {SIGSYS, "Unknown Signal"},
                 {0, "Unknown Signal"}};
    for (const auto &c : cases)
        EXPECT_STREQ(platform::signal_name(c.signal), c.name) << c.signal;
}

TEST(Platform, ErrorNumberAndText) {
    // Set directly, so no failing system call is needed.
    errno = ENOENT;
    EXPECT_EQ(platform::get_errno(), ENOENT);
    EXPECT_STREQ(platform::error_text(), strerror(ENOENT));
}

// Sets HOME for the life of the object and puts the old value back.
class home_as {
public:
    explicit home_as(const char *value) {
        // The value is copied, because the pointer from getenv may not survive the setenv below.
        if (const char *old = getenv("HOME")) saved_ = old;
        if (value)
            setenv("HOME", value, 1);
        else
            unsetenv("HOME");
    }
    // The optional tells a variable that was unset from one that was empty, so each comes back as
    // it was.
    ~home_as() {
        if (saved_)
            setenv("HOME", saved_->c_str(), 1);
        else
            unsetenv("HOME");
    }

private:
    std::optional<std::string> saved_;
};

TEST(Platform, HomeFolderEndsInOneSlash) {
    // The size counts the terminating zero: "/Users/u/" has 9 characters, so a size of 10 is just
    // enough and 9 gives an empty result.
    struct {
        const char *home;
        int32_t size;
        const char *folder;
    } cases[] = {
        {nullptr, 64, ""},
        {"", 64, ""},
        {"/Users/u", 64, "/Users/u/"},
        {"/Users/u/", 64, "/Users/u/"},
        {"/", 64, "/"},
        {"/Users/u", 10, "/Users/u/"},
        {"/Users/u", 9, ""}, // no room for the "/": no cut path either
        {"/Users/u", 4, ""},
    };
    for (const auto &c : cases) {
        home_as home(c.home);
        char buffer[64];
        // Filled with x, so that a call that wrote nothing would not pass for an empty result.
        memset(buffer, 'x', sizeof buffer);
        platform::get_home(buffer, c.size);
        EXPECT_STREQ(buffer, c.folder) << (c.home ? c.home : "(unset)") << " " << c.size;
    }
}

class temporary_folder {
public:
    // mkdtemp replaces the six X in place. On failure the path is made empty, which the tests
    // check and the destructor takes as nothing to remove.
    temporary_folder() {
        strcpy(path, "/tmp/platform_XXXXXX");
        if (!mkdtemp(path)) path[0] = '\0';
    }
    ~temporary_folder() {
        // With an error code remove_all reports a failure there instead of throwing file system
        // errors out of the destructor.
        std::error_code ignored;
        if (path[0]) std::filesystem::remove_all(path, ignored);
    }
    char path[64];
};

TEST(Platform, UserFolderIsMadeOnceWithItsMode) {
    temporary_folder home_dir;
    ASSERT_TRUE(home_dir.path[0]);
    home_as home(home_dir.path);
    // A fixed mask makes the mode predictable whatever the caller's setting: 0777 without 022 is
    // 0755.
    mode_t old_mask = umask(022);
    char buffer[256];
    platform::make_user_folder(buffer, "tervane6user", sizeof buffer);
    std::string expected = std::string(home_dir.path) + "/tervane6user/";
    EXPECT_EQ(std::string(buffer), expected);
    struct stat info;
    ASSERT_EQ(stat(buffer, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0755u);

    // An existing folder keeps what it holds.
    std::string kept = expected + "tervane6.ini";
    FILE *f = fopen(kept.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    platform::make_user_folder(buffer, "tervane6user", sizeof buffer);
    EXPECT_EQ(std::string(buffer), expected);
    EXPECT_TRUE(platform::file_exists(kept.c_str()));

    // A path that does not fit is not cut short into some other folder.
    platform::make_user_folder(buffer, "tervane6user", static_cast<int32_t>(expected.size()));
    // The size passed is the length of the path without its terminating zero, one byte too few.
    EXPECT_STREQ(buffer, "");
    umask(old_mask);
}

TEST(Platform, FileExistsOnlyForFiles) {
    temporary_folder dir;
    ASSERT_TRUE(dir.path[0]);
    std::string file = std::string(dir.path) + "/a.pde";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_TRUE(platform::file_exists(file.c_str()));
    // The folder exists, so this shows that existence alone is not enough.
    EXPECT_FALSE(platform::file_exists(dir.path));
    EXPECT_FALSE(platform::file_exists((file + "x").c_str()));
    EXPECT_FALSE(platform::file_exists(nullptr));
}

TEST(Platform, CurrentFolderFollowsAChange) {
    // The current folder belongs to the process, so it is remembered here and set back further
    // down.
    char original[4096];
    platform::get_cwd(original, sizeof original);
    ASSERT_GT(strlen(original), 0u);
    EXPECT_EQ(original[strlen(original) - 1], '/');

    temporary_folder dir;
    ASSERT_TRUE(dir.path[0]);
    ASSERT_TRUE(platform::change_folder(dir.path));
    char now[4096];
    platform::get_cwd(now, sizeof now);
    char resolved[4096];
    // The system gives the current folder with links resolved, and /tmp may itself be a link, so
    // the expected path is resolved as well.
    ASSERT_NE(realpath(dir.path, resolved), nullptr);
    EXPECT_EQ(std::string(now), std::string(resolved) + "/");
    EXPECT_FALSE(platform::change_folder((std::string(dir.path) + "/missing").c_str()));
    // Goes back before dir is destroyed, so that the folder being removed is not the current one.
    ASSERT_TRUE(platform::change_folder(original));
    platform::get_cwd(now, 4);
    EXPECT_STREQ(now, ""); // too small for the path: nothing rather than a piece of it
}

TEST(Platform, BundleFolderHoldsTheRunningProgram) {
    char folder[4096];
    ASSERT_TRUE(platform::get_bundle_folder(folder, sizeof folder));
    ASSERT_GT(strlen(folder), 0u);
    EXPECT_EQ(folder[strlen(folder) - 1], '/');
    char program[4096];
    // readlink adds no terminating zero, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    ASSERT_GT(n, 0);
    program[n] = '\0';
    // The folder followed by the program's file name must give back the full path, which also
    // shows that it ends in a single slash.
    EXPECT_EQ(std::string(folder) + (strrchr(program, '/') + 1), std::string(program));
    EXPECT_FALSE(platform::get_bundle_folder(folder, 2));
}

// Puts a descriptor in place of standard input for the life of the object.
class stdin_from {
public:
    // dup keeps the real input open under another number while dup2 replaces descriptor 0.
    // clearerr drops an end-of-file mark left in the stream by earlier reads.
    explicit stdin_from(int fd) {
        saved_ = dup(STDIN_FILENO);
        dup2(fd, STDIN_FILENO);
        clearerr(stdin);
    }
    // The stream is emptied while descriptor 0 is still the test's own, since characters left in
    // its buffer would otherwise be read later as real input.
    ~stdin_from() {
        drain();
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        clearerr(stdin);
    }
    // Empties what the stream holds, without waiting for more.
    static void drain() {
        int flags = fcntl(STDIN_FILENO, F_GETFL);
        // Without this getc would wait on an open pipe that has no data. With it an empty input
        // ends the loop as EOF, and clearerr below removes the error mark this leaves.
        fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK);
        while (getc(stdin) != EOF) {
        }
        fcntl(STDIN_FILENO, F_SETFL, flags);
        clearerr(stdin);
    }

private:
    int saved_;
};

TEST(Platform, KeyPressedOnAPipe) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    {
        stdin_from input(ends[0]);
        // Compared after the call, so a key_pressed that left the descriptor non-blocking would be
        // caught.
        int flags = fcntl(STDIN_FILENO, F_GETFL);
        EXPECT_FALSE(platform::key_pressed()); // nothing typed yet: no waiting either
        EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL), flags);
        ASSERT_EQ(write(ends[1], "q", 1), 1);
        EXPECT_TRUE(platform::key_pressed());
        EXPECT_TRUE(platform::key_pressed()); // the character stays until it is read
        EXPECT_EQ(getchar(), 'q');
        EXPECT_FALSE(platform::key_pressed());
        // With the last write end closed, the pipe reports end of input, which must not count as a
        // key.
        close(ends[1]);
        EXPECT_FALSE(platform::key_pressed()); // end of input
    }
    // Closed after the block, because input still drains descriptor 0, a copy of this end, as it
    // goes.
    close(ends[0]);
}

TEST(Platform, KeyPressedOnATerminalNeedsNoLine) {
    // A pseudo-terminal lets the test act as the keyboard: what is written to master arrives as
    // typing on terminal. O_NOCTTY keeps it from becoming the controlling terminal of the test
    // program.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0) close(master);
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    {
        stdin_from input(terminal);
        // Seeing a key without a finished line takes a change of terminal mode, so the local flags
        // and VMIN are compared to show that the old mode is back.
        struct termios before, after;
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &before), 0);
        EXPECT_FALSE(platform::key_pressed());
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        // A single key, with no end of line, is seen at once.
        ASSERT_EQ(write(master, "q", 1), 1);
        bool seen = false;
        // The key may take a moment to arrive, so it is looked for up to 200 times, 1 ms apart.
        for (int i = 0; i < 200 && !seen; ++i) {
            seen = platform::key_pressed();
            if (!seen) usleep(1000);
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(getchar(), 'q');
        ASSERT_EQ(tcgetattr(STDIN_FILENO, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
    }
    close(terminal);
    close(master);
}

// The traced object puts this function's name on the call chain, which the report is expected to
// print.
void __attribute__((noinline)) unguarded_fault() {
    traced trace("platform_test::unguarded_fault");
    raise(SIGSEGV);
}

// A thread that set no recovery point reports where it was and dies of the signal.
TEST(PlatformDeathTest, ASignalWithoutRecoveryPointEndsTheProcess) {
    // In this style the child starts the test program afresh instead of going on from a fork,
    // which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handlers are set inside the statement, so just the child gets them. KilledBySignal
    // requires death by SIGSEGV itself; an ordinary exit after the report would fail.
    EXPECT_EXIT(
        {
            platform::set_signals();
            unguarded_fault();
        },
        testing::KilledBySignal(SIGSEGV),
        "Memory Protection Fault\n-----Called from platform_test::unguarded_fault\n");
}

TEST(Platform, DocumentKindGoesByTheExtensionAtTheEnd) {
    // Kind 1 is a .pde file and kind 2 one of .pg3 to .pg6, in upper or lower case. The last
    // extension decides, so "a.pg6.pde" is 1 and "x.pde.bak" is 0, and a name without the dot,
    // such as "xpde", does not count.
    struct {
        const char *path;
        int32_t kind;
    } cases[] = {
        {"A.PDE", 1},
        {"/u/heat.pde", 1},
        {".pde", 1},
        {"run.pg5", 2},
        {"run.PG6", 2},
        {"run.pg4", 2},
        {"run.Pg3", 2},
        {"notes.txt", 0},
        {"x.pde.bak", 0},
        {"run.pg7", 0},
        {"run.pg", 0},
        {"pde", 0},
        {"", 0},
        {"a.pg6.pde", 1},
        {"/u/old.pde.d/run.pde", 1},
        {"/u/p.pg6/x.pg3", 2},
        {"xpde", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::document_kind(bstring(c.path)), c.kind) << c.path;
}

// What the shell was asked to open.
std::vector<std::pair<std::string, int32_t>> opened_jobs;

struct job_recorder : platform::document_opener {
    void create_job(const bstring &path, int32_t kind) override {
        // The text is copied into a std::string, so the record does not depend on the life of
        // path.
        opened_jobs.emplace_back(path.text, kind);
    }
};

TEST(Platform, OpenDocumentsHandsScriptsAndPlotsToTheShell) {
    temporary_folder dir;
    ASSERT_TRUE(dir.path[0]);
    std::string base = dir.path;
    for (const char *name : {"A.PDE", "run.pg5", "notes.txt", "x.pde.bak"}) {
        FILE *f = fopen((base + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    // A folder with a script's extension, to show that the name alone does not open a job.
    mkdir((base + "/folder.pde").c_str(), 0755);
    std::string files[] = {base + "/A.PDE",     base + "/notes.txt",  base + "/run.pg5",
                           base + "/x.pde.bak", base + "/folder.pde", base + "/missing.pde",
                           base + "/A.PDE"};
    const char *paths[7];
    for (int i = 0; i < 7; ++i)
        paths[i] = files[i].c_str();

    opened_jobs.clear();
    job_recorder shell;
    platform::install_open_handler();
    // The first five paths all exist. The text file, the .bak file and the folder are passed over
    // without an error, which leaves A.PDE and run.pg5.
    EXPECT_EQ(platform::open_documents(shell, paths, 5), 0);
    using job = std::pair<std::string, int32_t>;
    EXPECT_EQ(opened_jobs, (std::vector<job>{{files[0], 1}, {files[2], 2}}));

    // A file that cannot be read ends the list; what came before it stays open.
    opened_jobs.clear();
    // Starts at run.pg5, which is opened. The missing file in fourth place gives ENOENT, and the
    // A.PDE after it is not reached.
    EXPECT_EQ(platform::open_documents(shell, paths + 2, 5), ENOENT);
    EXPECT_EQ(opened_jobs, (std::vector<job>{{files[2], 2}}));
}

TEST(Platform, NoFaultIsInjectedAtThresholdZero) {
    platform::set_signals(); // an injected fault here would end the test program
    for (int i = 0; i < 1000; ++i)
        platform::inject_fault(0);
}

} // namespace
