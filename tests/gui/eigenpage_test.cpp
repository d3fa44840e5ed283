// The eigenvalue page of a run as the desktop shows it: every report of every mode whole inside
// the page, in the pane and full size, in a small window and a large one, and the list's
// titles in type no smaller than the list's.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "gui/pagestack.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/sidepanel.h"
#include "gui_fixture.h"
#include "shownwindow.h"
#include "run/pdethread.h"
#include "run/tasklist.h"

namespace {

// A vibrating membrane with the given number of modes, a page of each and the SUMMARY.
std::string membrane(int32_t modes, const char *summary) {
    return "TITLE 'Vibration modes of a square membrane'\n"
           "SELECT\n  MODES = " +
           std::to_string(modes) +
           "\nVARIABLES\n  u\nEQUATIONS\n  div(grad(u)) + lambda * u = 0\n"
           "BOUNDARIES\n  REGION 1\n    START(0, 0)\n    VALUE(u) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
           "PLOTS\n  CONTOUR(u) PAINTED\n  SUMMARY PRINT\n" +
           summary + "\nEND\n";
}

// A text of a display list with where it starts (frame units) and its type size (lines per
// frame height: the larger, the smaller the type).
struct sized_text {
    std::string text;
    float x = 0, y = 0;
    int32_t size = 0;
};

std::vector<sized_text> texts_of(const drawlist *list) {
    std::vector<uint32_t> words;
    for (const dlblock *b = list ? list->display_head : nullptr; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    auto as_float = [](uint32_t word) {
        float f;
        std::memcpy(&f, &word, sizeof f);
        return f;
    };
    std::vector<sized_text> out;
    float x = 0, y = 0;
    int32_t size = 0;
    for (size_t i = 0; i < words.size();) {
        const uint32_t opcode = words[i] & 0xffff, count = words[i] >> 16;
        const size_t at = i + 1;
        i = at + count;
        if (i > words.size()) break;
        if (opcode == DLmove && count >= 2) {
            x = as_float(words[at]);
            y = as_float(words[at + 1]);
        } else if (opcode == DLtxfont && count >= 1) {
            size = int32_t((words[at] >> 16) & 0xff);
        } else if (opcode == DLprint) {
            std::string text;
            for (size_t k = at; k < i; ++k) {
                char bytes[4];
                std::memcpy(bytes, &words[k], 4);
                for (char c : bytes)
                    if (c) text.push_back(c);
            }
            out.push_back({text, x, y, size});
        }
    }
    return out;
}

// Whether a picture of the page has ink right of 97.5% of its width between the heights (as
// fractions of the page, from the bottom) of the list's rows: the list's texts end at 97%.
bool ink_past_right_edge(const QImage &page, double low, double high) {
    for (int y = int(page.height() * (1 - high)); y < int(page.height() * (1 - low)); ++y)
        for (int x = page.width() * 39 / 40; x < page.width(); ++x)
            if ((page.pixel(x, y) & 0xffffff) != 0xffffff) return true;
    return false;
}

class EigenPage : public ShownWindowTest {
protected:
    // The script run to its end on a page of its own; null when it did not get there.
    jobnode *run(const std::string &script) {
        const std::string path = dir.path().toStdString() + "/membrane.pde";
        std::ofstream(path) << script;
        jobnode *job = pagestack->GUIcreatejob(path.c_str(), RUNJOB, nullptr, false);
        if (!job || !job->runpage || !job->runpage->sidepanel) return nullptr;
        pagestack->runjob(job, false);
        const bool ended = serve_until(
            [&] {
                task_list.task_loop();
                return job->runpage->thread->state.load() == pdeidle &&
                       job->runpage->sidepanel->line_count() > 0;
            },
            run_wait_ms);
        return ended ? job : nullptr;
    }
    // The summary's printed page, the one print file of the run.
    std::string printed() const {
        const QStringList files = QDir(dir.path()).entryList({"membrane.p0*"}, QDir::Files);
        if (files.size() != 1) return {};
        std::ifstream in((dir.path() + "/" + files[0]).toStdString());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// Six modes of four long reports each, at 1000x700 and 1920x1080: every report's label and
// value stand whole in one text of the page, as the printed page has them, no text runs past
// the page's right margin in the pane or full size, and the list's titles are not drawn in
// smaller type than its rows. (The rows ended in "... Mean square of th" at the pane's edge,
// and no window size brought the rest into view.)
TEST_F(EigenPage, LongReportsStayWholeInsideThePage) {
    jobnode *job =
        run(membrane(6, "    REPORT(2 * pi / sqrt(lambda)) AS 'Length of the wave'\n"
                        "    REPORT(sqrt(lambda) / (2 * pi)) AS 'Frequency of the mode'\n"
                        "    REPORT(lambda) AS 'Eigenvalue of the mode'\n"
                        "    REPORT(integral(u^2) / integral(1)) AS "
                        "'Mean square of the shape'\n"));
    ASSERT_NE(job, nullptr);
    PDEPanel *panel = job->runpage->plotpanel;
    PageList *lists = panel->pane(1)->window->shown_lists();
    ASSERT_NE(lists, nullptr);
    const std::vector<sized_text> texts = texts_of(lists->PlotList);
    // The printed page: one line per mode, its reports after "Mode   k: ", two blanks apart.
    const std::string file = printed();
    std::vector<std::string> reports;
    for (size_t at = file.find(" Mode "); at != std::string::npos; at = file.find(" Mode ", at)) {
        const size_t end = file.find('\n', at);
        std::string line = file.substr(at, end - at);
        at = end;
        for (size_t from = line.find(": ") + 2; from < line.size();) {
            const size_t next = line.find("  ", from);
            reports.push_back(line.substr(from, next - from));
            from = next == std::string::npos ? line.size() : next + 2;
        }
    }
    ASSERT_EQ(reports.size(), 24u) << file;
    for (const std::string &report : reports)
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const sized_text &t) {
            return t.text.find(report) != std::string::npos;
        })) << report;
    // The titles, the page's and the list's, against the list's rows.
    const auto title = std::find_if(texts.begin(), texts.end(),
                                    [](const sized_text &t) { return t.text == "EIGENVALUES:"; });
    ASSERT_NE(title, texts.end());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front().text, "Vibration modes of a square membrane");
    double lowest = 1;
    for (const sized_text &t : texts) {
        if (t.y >= title->y || t.y < 0.09) continue;
        EXPECT_GE(t.size, title->size) << t.text;
        EXPECT_GE(t.size, texts.front().size) << t.text;
        lowest = std::min(lowest, double(t.y));
    }
    ASSERT_LT(lowest, title->y);
    // The pictures, from the rows' foot to the list's title.
    for (const QSize screen : {QSize(1000, 700), QSize(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(screen.width()));
        window->resize(screen);
        serve_until([] { return false; }, 300);
        const QImage pane = panel->pane(1)->window->grab().toImage();
        EXPECT_FALSE(ink_past_right_edge(pane, lowest - 0.01, title->y)) << "in the pane";
        panel->explode(1);
        serve_until([] { return false; }, 300);
        ASSERT_TRUE(panel->big && panel->big->isVisible());
        const QImage big = panel->big->window->grab().toImage();
        EXPECT_GT(big.width(), pane.width());
        EXPECT_FALSE(ink_past_right_edge(big, lowest - 0.01, title->y)) << "full size";
        panel->implode(1);
    }
}

// A short report keeps the page as it was: one text per mode, report after the mode's number,
// in the page's type.
TEST_F(EigenPage, AShortReportKeepsOneLinePerMode) {
    jobnode *job = run(membrane(4, "    REPORT(lambda) AS 'lambda'\n"));
    ASSERT_NE(job, nullptr);
    PageList *lists = job->runpage->plotpanel->pane(1)->window->shown_lists();
    ASSERT_NE(lists, nullptr);
    const std::vector<sized_text> texts = texts_of(lists->PlotList);
    ASSERT_FALSE(texts.empty());
    int32_t modes = 0;
    for (const sized_text &t : texts) {
        int mode = 0;
        double lambda = 0;
        if (std::sscanf(t.text.c_str(), "Mode %d: lambda=%lf", &mode, &lambda) != 2) continue;
        ++modes;
        EXPECT_EQ(mode, modes);
        EXPECT_NEAR(t.x, 0.05, 1e-6);
        EXPECT_NEAR(t.y, 0.784 - 0.033 * (mode - 1), 1e-6);
        EXPECT_EQ(t.size, texts.front().size);
    }
    EXPECT_EQ(modes, 4);
}

} // namespace
