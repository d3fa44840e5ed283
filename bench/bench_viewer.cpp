#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QWidget>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "baselib/text/bfilio.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/palette.h"
#include "graphics/storedplot.h"
#include "gui/dialoghandler.h"
#include "gui/guistart.h"
#include "gui/viewpage.h"
#include "gui/viewthread.h"
#include "run/tasklist.h"

namespace {

constexpr int32_t positions = 4;

// A stored-plot file of the given number of groups, four plots each, written once per size.
std::string stored_file(int32_t groups) {
    static std::map<int32_t, std::string> written;
    auto found = written.find(groups);
    if (found != written.end()) return found->second;
    std::string path =
        QDir::tempPath().toStdString() + "/bench_viewer_" + std::to_string(groups) + ".pg6";
    bfilio out;
    if (!out.openput(1 << 16, path.c_str())) return path;
    auto counted = [&](const char *text) {
        std::string s = text;
        out.write_ushort(uint16_t(s.size()));
        out.write(s.data(), int32_t(s.size()));
    };
    counted("Tervane 6.36s");
    counted("bench");
    for (int32_t word : {positions, 0, 1, 0, 0})
        out.write_ushort(uint16_t(word));
    for (int32_t g = 1; g <= groups; ++g) {
        out.write_int(1000 + g);
        out.write_int(2000 + g);
        out.write_double(1e-3);
        out.write_double(0.01 * g);
        out.write_int(g);
        out.write_int(g);
        out.write_ushort(0);
        out.write_ushort(0);
        out.write_ushort(positions);
        out.write_ushort(0);
        for (int32_t b = 1; b <= positions; ++b) {
            storedplotrec plot;
            plot.position = b;
            plot.plot_number = b;
            plot.frame = g;
            plot.caption.assign("u");
            storedplot::write_plot(out, plot);
            PageList lists;
            // A contour plot's worth of items in the plot list.
            for (int32_t i = 0; i < 200; ++i) {
                lists.PlotList->put_move(0.001f * i, 0.5f);
                lists.PlotList->put_draw(0.5f, 0.001f * i);
            }
            lists.LabelList->put_text("u");
            lists.swap();
            lists.write_stored(out, b);
        }
        out.write_ushort(0);
    }
    out.closeput();
    written[groups] = path;
    return path;
}

// A view page in a page area, reading a file; deleted with its thread.
struct viewer {
    QWidget area;
    ViewPage *page;
    explicit viewer(const std::string &path) {
        area.resize(1000, 760);
        page = new ViewPage(nullptr, path.c_str(), &area);
        page->resize(1000, 760);
        run(ViewThread::cmd_open);
    }
    ~viewer() { delete page; }
    // Gives a command and serves the GUI thread until the viewer has done it.
    void run(int32_t command) {
        ViewThread *thread = page->thread;
        int32_t done = thread->commands_done.load() + 1;
        thread->command(command);
        while (thread->commands_done.load() < done) {
            task_list.task_loop();
            QCoreApplication::processEvents();
        }
        task_list.task_loop();
    }
};

} // namespace

// Opening a file reads it to its end, loading every plot into the panes without repainting,
// then shows the first group.
static void BM_ViewerReadsToTheEnd(benchmark::State &state) {
    std::string path = stored_file(int32_t(state.range(0)));
    for (auto _ : state) {
        viewer view(path);
        benchmark::DoNotOptimize(view.page->thread->group_count.load());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ViewerReadsToTheEnd)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same file read plainly on one thread: every group checked and its lists loaded and
// published, nothing shown. The viewer's overhead is the difference.
static void BM_PlainRead(benchmark::State &state) {
    std::string path = stored_file(int32_t(state.range(0)));
    for (auto _ : state) {
        bfilio in;
        if (!in.openget(ViewThread::buffer_size, path.c_str())) break;
        storedheaderrec header;
        storedplot::read_header(in, header);
        storedgrouprec group;
        int32_t groups = 0;
        PageList lists;
        while (storedplot::read_group(in, header, group)) {
            for (int32_t k = 0; k < group.plots; ++k) {
                storedplotrec plot;
                storedplot::read_plot(in, plot);
                lists.read_stored(in, plot.position);
                lists.swap();
            }
            if (!storedplot::read_group_end(in)) break;
            ++groups;
        }
        in.closeget();
        benchmark::DoNotOptimize(groups);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Choosing a random group of the time list: the index seeks straight to it, so the time of
// a step does not grow with the file.
static void BM_StepToRandomGroup(benchmark::State &state) {
    int32_t groups = int32_t(state.range(0));
    viewer view(stored_file(groups));
    std::mt19937 random(7);
    for (auto _ : state) {
        view.page->thread->chosen_group.store(int32_t(random() % uint32_t(groups)));
        view.run(ViewThread::cmd_select);
    }
}
BENCHMARK(BM_StepToRandomGroup)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    build_palettes();
    install_shell();
    // Nobody answers messages here.
    dialog_autoanswer = [](int32_t, const DialogRequest &) { return int32_t(1); };
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int32_t groups : {1000, 10000})
        std::remove(stored_file(groups).c_str());
    return 0;
}
