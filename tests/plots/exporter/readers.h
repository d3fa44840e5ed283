#pragma once
#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

// The outside readers the export tests check the files with. A reader that is missing fails
// the test that needs it, naming it (scripts/deps.sh installs them).
namespace readertest {

// What the command writes to its standard output, and its exit status.
struct command_output {
    std::string text;
    int status = -1;
};

inline command_output run(const std::string &command) {
    command_output out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.text.append(buffer.data(), n);
    out.status = pclose(pipe);
    return out;
}

// The system's python3, where the packages put their modules (a python3 earlier on the path
// may be another one).
inline std::string python3() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// Whether the reader is there; a test that needs it fails naming it when it is not.
inline bool have_ncdump() {
    const bool there = run("command -v ncdump >/dev/null 2>&1 && echo yes").text == "yes\n";
    EXPECT_TRUE(there) << "the reader ncdump (package netcdf-bin) is missing";
    return there;
}
inline bool have_python_module(const char *module, const char *package) {
    const bool there =
        run(python3() + " -c 'import " + module + "' >/dev/null 2>&1 && echo yes").text == "yes\n";
    EXPECT_TRUE(there) << "the reader python3 " << module << " (package " << package
                       << ") is missing";
    return there;
}

// Runs a python3 program with the file as its argument.
inline command_output python(const std::string &program, const std::string &path) {
    const std::string name = "/tmp/tervane_reader_" + std::to_string(getpid()) + ".py";
    FILE *script = fopen(name.c_str(), "w");
    if (!script) return {};
    fputs(program.c_str(), script);
    fclose(script);
    command_output out = run(python3() + " " + name + " '" + path + "' 2>&1");
    unlink(name.c_str());
    return out;
}

} // namespace readertest
