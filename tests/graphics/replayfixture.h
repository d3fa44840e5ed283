#pragma once
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "graphics/drawlist.h"
#include "graphics/palette.h"

// What the tests of the replays share: a GUI application on the offscreen platform, built
// palettes, lists built item by item, files, and the thread's debug lines.
namespace replayfixture {

// One application object for the whole test program, made by the first test that paints and
// deleted after the last test, so that what it holds of the platform's font library is
// given back before the leak check.
inline void ensure_gui() {
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "graphics_tests";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

class gui_teardown : public ::testing::Environment {
public:
    void TearDown() override { delete QGuiApplication::instance(); }
};
inline ::testing::Environment *const gui_environment =
    ::testing::AddGlobalTestEnvironment(new gui_teardown);

inline void ensure_palettes() {
    if (default_palette().spectrum_count == 0) build_palettes();
}

// A list whose picture holds the items the builder writes.
inline std::unique_ptr<drawlist> make_list(const std::function<void(drawlist &)> &build) {
    auto list = std::make_unique<drawlist>();
    build(*list);
    list->swap();
    return list;
}

inline bool file_exists(const std::string &path) {
    return access(path.c_str(), F_OK) == 0;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the body writes to the thread's debug stream.
template <class Body> std::string debug_lines(Body body) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    ThreadContext *context = current_context();
    FILE *saved = context->debug;
    context->debug = stream;
    try {
        body();
    } catch (...) {
        context->debug = saved;
        fclose(stream);
        free(text);
        throw;
    }
    context->debug = saved;
    fclose(stream);
    std::string out(text, size);
    free(text);
    return out;
}

} // namespace replayfixture
