#pragma once
#include <QCoreApplication>
#include <cstdio>
#include <string>

#include "baselib/runtime/threadcontext.h"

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
    void start() {
        file_ = tmpfile();
        saved_ = current_context()->log;
        current_context()->log = file_;
    }
    void stop() {
        if (!file_) return;
        current_context()->log = saved_;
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
    FILE *file_ = nullptr;
    FILE *saved_ = nullptr;
};

} // namespace run_test
