// Runs whose files cannot be written: every output on a full disk, a run log that cannot take
// the run, a script that cannot be read. Each failed run ends with 1 and says why: the file's
// name and the system's reason, in the run log, or on standard error where the log itself is
// what failed, never a developer's traceback. The full disks are small file systems of their
// own (mounting one needs the rights to do so; without them those cases are skipped) or the
// full device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "program_fixture.h"

namespace {

using run_test::read_file;
using run_test::write_file;

bool holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The program run silently on the script as run_program does, with its standard error
// written to the file `errors`; the exit code, -1 when it did not end by itself in time.
int run_capturing_errors(const std::string &home, const std::string &script,
                         const std::string &errors) {
    run_test::launch how;
    how.errors = errors.c_str();
    const pid_t pid = run_test::start_program(home, {"-S", script}, how);
    if (pid < 0) return -1;
    const auto begin = std::chrono::steady_clock::now();
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() - begin > run_test::hang_limit) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file system of `bytes` bytes of its own at the folder (made for it), unmounted at the end;
// `mounted` is false where this process may not mount one.
struct small_disk {
    std::string path;
    bool mounted = false;
    small_disk(const std::string &folder, int bytes) : path(folder) {
        std::filesystem::create_directory(path);
        const std::string size = "size=" + std::to_string(bytes);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~small_disk() {
        if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
    // Takes every byte the disk has left.
    void fill() const {
        const int fd = open((path + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        const std::vector<char> block(4096, 'x');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        // The last partial page too.
        while (write(fd, block.data(), 1) > 0) {
        }
        close(fd);
    }
    small_disk(const small_disk &) = delete;
    small_disk &operator=(const small_disk &) = delete;
};

// A steady run with an export of every kind, each to its own file in the folder "disk": a
// picture in two formats and the printout of a contour plot, a summary page, and the TABLE,
// TRANSFER, VTK, VTKLIN, TecPlot and netCDF exports. The solution is u = x + y.
const char *every_export =
    "TITLE 'Every export'\nSELECT ngrid = 3\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) = 0\n"
    "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = x + y\n"
    "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
    "PLOTS\n  CONTOUR(u) PNG(200) EPS PRINT FILE 'disk/contour.txt'\n"
    "  TABLE(u) FILE 'disk/table.tbl'\n  TRANSFER(u) FILE 'disk/transfer.dat'\n"
    "  VTK(u) FILE 'disk/mesh.vtk'\n  VTKLIN(u) FILE 'disk/linear.vtk'\n"
    "  TECPLOT(u) FILE 'disk/tecplot.dat'\n  CDF(u) FILE 'disk/grid.cdf'\n"
    "  SUMMARY PRINT FILE 'disk/summary.txt'\n    REPORT(val(u, 1, 1)) AS 'corner'\nEND\n";

// The files the run above writes.
const std::vector<std::string> every_export_file = {
    "contour.txt", "contour.txt.eps", "contour.txt.png", "grid.cdf",    "linear.vtk",
    "mesh.vtk",    "summary.txt",     "table.tbl",       "tecplot.dat", "transfer.dat"};

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every export of a run to a full disk fails whole (the disk keeps no file cut short, no
// temporary one) and the run's log names each file with the system's reason; the run goes on
// to its end, which is a failure (exit 1), and its log holds no traceback. The same script
// with room on the disk writes every one of those files. The files are named as the script
// names them.
TEST(FullDisk, EveryExportNamesItsFileAndTheReason) {
    run_test::temp_folder home;
    write_file(home.path + "/job.pde", every_export);
    std::filesystem::create_directory(home.path + "/disk");
    ASSERT_EQ(run_test::run_program(home.path, {"-S", "job.pde"}, run_test::hang_limit), 0)
        << read_file(home.path + "/job.log");
    EXPECT_EQ(names_in(home.path + "/disk"), every_export_file);
    std::filesystem::remove_all(home.path + "/disk");

    small_disk disk(home.path + "/disk", 64 * 1024);
    if (!disk.mounted) GTEST_SKIP() << "no small file system can be mounted here";
    disk.fill();
    const std::string errors = home.path + "/errors";
    EXPECT_EQ(run_capturing_errors(home.path, "job.pde", errors), 1);
    const std::string log = read_file(home.path + "/job.log");
    for (const std::string &name : every_export_file)
        EXPECT_TRUE(holds(log, "Export not written: disk/" + name + ": No space left on device\n"))
            << name << "\n"
            << log;
    EXPECT_FALSE(holds(log, "Called from")) << log;
    EXPECT_TRUE(holds(log, "--DONE--")) << log;
    EXPECT_EQ(names_in(disk.path), std::vector<std::string>{"filler"});
    // The log took everything: nothing had to go to standard error.
    EXPECT_EQ(read_file(errors), "");
}

// Stored plots on a full disk end the run with the file's own name (not its temporary one)
// and the reason, without a traceback; the disk keeps nothing of them. The log and the debug
// file are on a disk with room.
TEST(FullDisk, StoredPlotsNameTheirFileAndTheReason) {
    run_test::temp_folder home;
    small_disk disk(home.path + "/disk", 64 * 1024);
    if (!disk.mounted) GTEST_SKIP() << "no small file system can be mounted here";
    write_file(disk.path + "/job.pde",
               "TITLE 'Stored plots'\nSELECT ngrid = 3\nVARIABLES\n  u\nEQUATIONS\n"
               "  div(grad(u)) = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
               "    VALUE(u) = x + y\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
               "PLOTS\n  CONTOUR(u)\n  SURFACE(u)\n  VECTOR(grad(u))\n  GRID(x, y)\nEND\n");
    std::filesystem::create_symlink(home.path + "/job.log", disk.path + "/job.log");
    std::filesystem::create_symlink(home.path + "/job.dbg", disk.path + "/job.dbg");
    disk.fill();
    const std::string errors = home.path + "/errors";
    EXPECT_EQ(run_capturing_errors(home.path, disk.path + "/job.pde", errors), 1);
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_TRUE(holds(log, "| Write: " + disk.path + "/job.pg6\nNo space left on device\n")) << log;
    EXPECT_TRUE(
        holds(log, "Export not written: " + disk.path + "/job.pg6: No space left on device\n"))
        << log;
    EXPECT_FALSE(holds(log, "Called from")) << log;
    EXPECT_EQ(names_in(disk.path),
              (std::vector<std::string>{"filler", "job.dbg", "job.log", "job.pde"}));
    EXPECT_EQ(read_file(errors), "");
}

// A run log that cannot be written at all (the full device) fails the run, and standard error
// names the log, the reason and the failure the log could not take.
TEST(FullDisk, ALogThatCannotBeWrittenIsToldOnStandardError) {
    run_test::temp_folder home;
    write_file(home.path + "/job.pde", every_export);
    std::filesystem::create_directory(home.path + "/disk");
    std::filesystem::create_symlink("/dev/full", home.path + "/job.log");
    const std::string errors = home.path + "/errors";
    EXPECT_EQ(run_capturing_errors(home.path, "job.pde", errors), 1);
    const std::string log = home.path + "/job.log";
    EXPECT_EQ(read_file(errors), "Run log not written: " + log +
                                     ": No space left on device\n***** Error: Can't Write Log "
                                     "File\n" +
                                     log + "\nNo space left on device\n");
}

// A time run whose log fills its disk halfway: the run goes on to its end, but its log is cut,
// so it ends with 1, and standard error names the log and the reason. Every other output is
// written whole.
TEST(FullDisk, ALogThatFillsItsDiskFailsTheRunOnStandardError) {
    run_test::temp_folder home;
    small_disk disk(home.path + "/disk", 8 * 1024);
    if (!disk.mounted) GTEST_SKIP() << "no small file system can be mounted here";
    disk.fill();
    write_file(home.path + "/job.pde",
               "TITLE 'Decay'\nSELECT ngrid = 2\nVARIABLES\n  u\nINITIAL VALUES\n  u = 1\n"
               "EQUATIONS\n  dt(u) = div(grad(u))\nBOUNDARIES\n  REGION 1\n    START(0, 0)\n"
               "    VALUE(u) = 0\n    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
               "TIME 0 TO 1 BY 0.001\nSELECT FIXDT\nPLOTS\n  FOR t = 1\n    TABLE(u)\nEND\n");
    // The log gets one page of the disk: the filler gives it up.
    std::filesystem::create_symlink(disk.path + "/job.log", home.path + "/job.log");
    const std::string errors = home.path + "/errors";
    ASSERT_EQ(truncate((disk.path + "/filler").c_str(),
                       off_t(std::filesystem::file_size(disk.path + "/filler") - 4096)),
              0);
    EXPECT_EQ(run_capturing_errors(home.path, "job.pde", errors), 1);
    EXPECT_GE(std::filesystem::file_size(disk.path + "/job.log"), 4096u);
    EXPECT_TRUE(std::filesystem::exists(home.path + "/job_01_1.tbl"));
    EXPECT_EQ(read_file(errors),
              "Run log not written: " + home.path + "/job.log: No space left on device\n");
}

// A script that is there but cannot be read (a socket in its place) ends the run with 1 and
// a log that says so, with the system's reason.
TEST(SilentFailure, AScriptThatCannotBeReadSaysWhy) {
    run_test::temp_folder home;
    const std::string script = home.path + "/job.pde";
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(script.size(), sizeof address.sun_path);
    strcpy(address.sun_path, script.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
        << strerror(errno);
    const std::string errors = home.path + "/errors";
    EXPECT_EQ(run_capturing_errors(home.path, "job.pde", errors), 1);
    close(fd);
    const std::string log = read_file(home.path + "/job.log");
    EXPECT_TRUE(holds(log, "***** Can't Open File: " + script + "\nNo such device or address\n"))
        << log;
}

} // namespace
