#pragma once
#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baselib/runtime/threadcontext.h"
#include "run/tasklist.h"

namespace run_test {

// The process's application object, made on first use so that queued events can be posted
// and processed.
inline QCoreApplication &application() {
    static int argc = 1;
    static char name[] = "run_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app =
        QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

// Catches what the calling thread writes to its log stream (where messages go without a
// GUI), from start() to stop().
class log_capture {
public:
    void start() { begin(&ThreadContext::log); }
    // The same for the debug stream.
    void start_debug() { begin(&ThreadContext::debug); }
    void stop() {
        if (!file_) return;
        current_context()->*stream_ = saved_;
        fclose(file_);
        file_ = nullptr;
    }
    ~log_capture() { stop(); }
    std::string text() const {
        fflush(file_);
        std::string out;
        rewind(file_);
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file_)) > 0)
            out.append(buffer, n);
        return out;
    }

private:
    void begin(FILE *ThreadContext::*stream) {
        stream_ = stream;
        file_ = tmpfile();
        saved_ = current_context()->*stream_;
        current_context()->*stream_ = file_;
    }
    FILE *ThreadContext::*stream_ = &ThreadContext::log;
    FILE *file_ = nullptr;
    FILE *saved_ = nullptr;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class temp_folder {
public:
    temp_folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tervane_run_XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~temp_folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;
    std::string path;
};

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Whether a temporary of the file at the path is left beside it: "<path>.<process>-<n>.part".
inline bool temporary_left(const std::string &path) {
    const std::filesystem::path file(path);
    const std::string prefix = file.filename().string() + ".";
    std::error_code ignored;
    for (const auto &entry : std::filesystem::directory_iterator(file.parent_path(), ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".part") == 0)
            return true;
    }
    return false;
}

// Stands in for the GUI's task dispatcher while it lives: a task whose code the test gave an
// operation runs it; any other does nothing. Every code that reaches it is recorded.
class task_stand_in : public task_dispatcher {
public:
    using operation = std::function<int32_t(const taskrec &)>;
    task_stand_in() { task_list.attach(this); }
    ~task_stand_in() override { task_list.attach(nullptr); }
    task_stand_in(const task_stand_in &) = delete;
    task_stand_in &operator=(const task_stand_in &) = delete;

    // The operation of a code; an empty one takes it out.
    void serve(int32_t code, operation op) { operations_[code] = std::move(op); }
    int32_t run(const taskrec &task) override {
        asked.push_back(task.code);
        auto found = operations_.find(task.code);
        return found == operations_.end() || !found->second ? 0 : found->second(task);
    }
    std::vector<int32_t> asked;

private:
    std::map<int32_t, operation> operations_;
};

} // namespace run_test
