// The plot pages of whole runs on their job pages, as a user sees them: the eigenvalue page of
// an eigenvalue run, the title and the status line of every page, and a run that goes on
// while a box is open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "baselib/runtime/dialog.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "gui/dialoghandler.h"
#include "gui/editpage.h"
#include "gui/mainwindow.h"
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

std::string contents(const std::string &path) {
    std::ostringstream text;
    text << std::ifstream(path, std::ios::binary).rdbuf();
    return text.str();
}

// A text of a display list with where it stands (frame units) and its justification.
struct placed_text {
    std::string text;
    float x = 0, y = 0, cx = 0, cy = 0;
};

std::vector<placed_text> texts_of(const drawlist *list) {
    std::vector<uint32_t> words;
    for (const dlblock *b = list ? list->display_head : nullptr; b; b = b->next)
        words.insert(words.end(), b->words, b->words + b->windex);
    auto as_float = [](uint32_t word) {
        float f;
        std::memcpy(&f, &word, sizeof f);
        return f;
    };
    std::vector<placed_text> out;
    float x = 0, y = 0, cx = 0, cy = 0;
    for (size_t i = 0; i < words.size();) {
        const uint32_t opcode = words[i] & 0xffff, count = words[i] >> 16;
        const size_t at = i + 1;
        i = at + count;
        if (i > words.size()) break;
        if (opcode == DLmove && count >= 2) {
            x = as_float(words[at]);
            y = as_float(words[at + 1]);
        } else if (opcode == DLtxcenter && count >= 2) {
            cx = as_float(words[at]);
            cy = as_float(words[at + 1]);
        } else if (opcode == DLprint) {
            std::string text;
            for (size_t k = at; k < i; ++k) {
                char bytes[4];
                std::memcpy(bytes, &words[k], 4);
                for (char c : bytes)
                    if (c) text.push_back(c);
            }
            out.push_back({text, x, y, cx, cy});
        }
    }
    return out;
}

// The rightmost column with ink in the lowest tenth of a page's picture (its status line and
// the line under it); -1 when there is none.
int rightmost_ink_at_foot(const QImage &image) {
    int right = -1;
    for (int y = image.height() * 9 / 10; y < image.height(); ++y)
        for (int x = image.width() - 1; x > right; --x)
            if ((image.pixel(x, y) & 0xffffff) != 0xffffff) {
                right = x;
                break;
            }
    return right;
}

class RunPages : public ShownWindowTest {
protected:
    std::string path(const char *name) const { return dir.path().toStdString() + "/" + name; }
    // The example copied under the given name, on a page of its own, not yet run.
    jobnode *page_of(const char *example, const char *name) {
        std::ofstream(path(name)) << contents(std::string(TERVANE_EXAMPLES) + "/" + example);
        jobnode *job = pagestack->GUIcreatejob(path(name).c_str(), RUNJOB, nullptr, false);
        return job && job->runpage && job->runpage->sidepanel ? job : nullptr;
    }
    static bool ended(jobnode *job) {
        return job->runpage->thread->state.load() == pdeidle &&
               job->runpage->sidepanel->line_count() > 0;
    }
    // Runs the page's script to its end, serving the GUI meanwhile.
    static bool run_to_end(jobnode *job) {
        pagestack->runjob(job, false);
        return serve_until(
            [&] {
                task_list.task_loop();
                return ended(job);
            },
            120000);
    }
};

// The eigenvalue run shows its list of eigenvalues in the first pane, titled "Eigenvalues",
// and the modes after it; the list holds the eigenvalues of the square membrane,
// (m^2 + n^2) pi^2. (The page lacked the list: the modes took the first four panes' places on
// screen and a blank pane titled "Debug" the fifth.)
TEST_F(RunPages, TheEigenvalueRunShowsItsListInTheFirstPane) {
    jobnode *job = page_of("modes.pde", "modes.pde");
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(run_to_end(job));
    serve_until([] { return false; }, 200);
    PDEPanel *panel = job->runpage->plotpanel;
    ASSERT_EQ(panel->pane_count.load(), 5);
    const char *const titles[] = {"Eigenvalues", "u #1", "u #2", "u #3", "u #4"};
    for (int32_t b = 1; b <= 5; ++b) {
        PlotPane *pane = panel->pane(b);
        EXPECT_EQ(pane->title().toStdString(), titles[b - 1]) << "pane " << b;
        EXPECT_TRUE(pane->isVisible()) << "pane " << b;
    }
    // The list's lines, "Mode   k: value", on the pane's page.
    PageList *pages = panel->pane(1)->window->shown_lists();
    ASSERT_NE(pages, nullptr);
    std::vector<double> eigenvalues;
    bool headed = false;
    for (const placed_text &t : texts_of(pages->PlotList)) {
        if (t.text == "Eigenvalues:") headed = true;
        int mode = 0;
        double value = 0;
        if (std::sscanf(t.text.c_str(), "Mode %d: %lf", &mode, &value) == 2) {
            EXPECT_EQ(mode, int(eigenvalues.size()) + 1) << t.text;
            eigenvalues.push_back(value);
        }
    }
    EXPECT_TRUE(headed);
    // The same values as the run's eigenvalue list, "   k:  value" lines, to the page's eight
    // digits, and the exact ones to the accuracy of the run's mesh.
    std::istringstream list(contents(path("modes.eig")));
    std::vector<double> listed;
    for (std::string line; std::getline(list, line);) {
        int mode = 0;
        double value = 0;
        if (std::sscanf(line.c_str(), " %d: %lf", &mode, &value) == 2) listed.push_back(value);
    }
    const double pi2 = std::numbers::pi * std::numbers::pi;
    const double exact[] = {2 * pi2, 5 * pi2, 5 * pi2, 8 * pi2};
    ASSERT_EQ(eigenvalues.size(), 4u);
    ASSERT_EQ(listed.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(eigenvalues[k], listed[k], 1e-7 * listed[k]) << "mode " << k + 1;
        EXPECT_NEAR(eigenvalues[k], exact[k], 5e-4 * exact[k]) << "mode " << k + 1;
    }
}

// Every plot page carries the script's title at its top left, above the plot's frame, and
// keeps its whole status line inside its picture however long the script's name: in the
// pane, full size and exported. (The pages showed the file's name and the date there, and the
// line ran off the page's edge before its error.)
TEST_F(RunPages, PlotPagesCarryTheTitleAndTheirWholeStatusLine) {
    const char *name = "decay_of_a_heat_mode_in_the_unit_square.pde";
    jobnode *job = page_of("decay.pde", name);
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(run_to_end(job));
    serve_until([] { return false; }, 200);
    PDEPanel *panel = job->runpage->plotpanel;
    ASSERT_GE(panel->pane_count.load(), 3);
    const std::string title = "Decay of a heat mode, with automatic time steps";
    // The status line's error: the run's last value, as the log has it.
    const std::string log = contents(path("decay_of_a_heat_mode_in_the_unit_square.log"));
    int32_t checked = 0;
    for (int32_t b = 1; b <= panel->pane_count.load(); ++b) {
        PlotPane *pane = panel->pane(b);
        if (!pane->isVisible()) continue;
        SCOPED_TRACE(pane->title().toStdString());
        PageList *pages = pane->window->shown_lists();
        ASSERT_NE(pages, nullptr);
        const std::vector<placed_text> texts = texts_of(pages->PlotList);
        ASSERT_FALSE(texts.empty());
        // The title, written first, at the top left and standing on its line.
        EXPECT_EQ(texts[0].text, title);
        EXPECT_NEAR(texts[0].x, 0.02, 1e-6);
        EXPECT_NEAR(texts[0].y, 0.95, 1e-6);
        EXPECT_EQ(texts[0].cy, 0);
        // The status line names the run and ends with its error.
        const placed_text *status = nullptr;
        for (const placed_text &t : texts)
            if (t.text.rfind("decay_of_a_", 0) == 0) status = &t;
        ASSERT_NE(status, nullptr);
        const size_t error = status->text.find(" RMS Err=");
        ASSERT_NE(error, std::string::npos) << status->text;
        EXPECT_GT(status->text.size(), error + 9) << status->text;
        EXPECT_NE(status->text.find("  Cycle="), std::string::npos) << status->text;
        // The pictures: the pane's own, full size, and a bitmap export.
        const QImage small = pane->window->grab().toImage();
        EXPECT_LT(rightmost_ink_at_foot(small), small.width() * 99 / 100) << "in the pane";
        panel->explode(b);
        serve_until([] { return false; }, 200);
        ASSERT_TRUE(panel->big && panel->big->isVisible());
        const QImage big = panel->big->window->grab().toImage();
        EXPECT_GT(big.width(), small.width());
        EXPECT_LT(rightmost_ink_at_foot(big), big.width() * 99 / 100) << "full size";
        panel->implode(b);
        const std::string exported = path("export") + std::to_string(b);
        pane->window->exportplot(exported.c_str(), 1, 1000, 1);
        const QImage file(QString::fromStdString(exported + ".png"));
        ASSERT_EQ(file.width(), 1000);
        EXPECT_LT(rightmost_ink_at_foot(file), file.width() * 99 / 100) << "exported";
        ++checked;
    }
    EXPECT_GE(checked, 3);
    EXPECT_FALSE(log.empty());
}

// A time run goes on to its end while the Help box is open: the box runs the toolkit's own
// event loop, in which the run's GUI work is served. (The run stood still, mid-line in its
// log, until the box was closed.) Its answer is the centre's temperature at t = 0.1,
// exp(-0.2 pi^2) = 0.13891113, to the accuracy of the run's steps.
TEST_F(RunPages, ATimeRunGoesOnUnderTheHelpBox) {
    static jobnode *job = nullptr;
    static bool ended_under_box = false;
    job = page_of("decay.pde", "decay.pde");
    ASSERT_NE(job, nullptr);
    ended_under_box = false;
    // The box stands open, as a user reading it leaves it, until the run has ended or a
    // minute has passed.
    dialog_autoanswer = [](int32_t, const DialogRequest &request) -> int32_t {
        QMessageBox box(QMessageBox::Warning, QString::fromLatin1(request.caption),
                        QString::fromLatin1(request.text));
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!ended(job)) return;
            ended_under_box = true;
            box.accept();
        });
        poll.start(20);
        QTimer::singleShot(60000, &box, &QMessageBox::reject);
        box.exec();
        return 0;
    };
    pagestack->runjob(job, false);
    window->helpbutton();
    dialog_autoanswer = answer_yes;
    EXPECT_TRUE(ended_under_box);
    ASSERT_TRUE(serve_until(
        [&] {
            task_list.task_loop();
            return ended(job);
        },
        120000));
    const std::string summary = contents(path("decay_1.p02"));
    const size_t at = summary.find("centre= ");
    ASSERT_NE(at, std::string::npos) << summary;
    const double centre = std::atof(summary.c_str() + at + 8);
    EXPECT_NEAR(centre, std::exp(-0.2 * std::numbers::pi * std::numbers::pi), 0.01 * 0.1389)
        << summary;
}

// The mesh pane writes the script's title above its frame, clear of the frame's top line
// and its ticks, in the small pane beside the side panel. (It hung from the page's top across
// the ticks and the line.)
TEST_F(RunPages, TheMeshPaneWritesTheTitleClearOfItsFrame) {
    std::ofstream(path("square.pde"))
        << "TITLE 'Heat flow in a square plate'\nVARIABLES\n  u\nEQUATIONS\n"
           "  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = 0\n"
           "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\nEND\n";
    jobnode *job = pagestack->GUIcreatejob(path("square.pde").c_str(), RUNJOB, nullptr, false);
    ASSERT_TRUE(job && job->runpage);
    ASSERT_TRUE(run_to_end(job));
    serve_until([] { return false; }, 200);
    PlotPane *mesh = job->runpage->plotpanel->pane(0);
    ASSERT_NE(mesh, nullptr);
    const QImage image = mesh->window->grab().toImage();
    ASSERT_GT(image.height(), 100);
    // The frame and its ticks are blue; the title's type is black.
    auto blue = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.blue() > 150 && c.red() < 120 && c.green() < 120;
    };
    auto type = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return std::max({c.red(), c.green(), c.blue()}) < 170;
    };
    // The frame's top line: the upper half's row with the most blue; its columns.
    int frame_row = -1, most = 0, left = image.width(), right = -1;
    for (int y = 0; y < image.height() / 2; ++y) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x)
            count += blue(x, y) ? 1 : 0;
        if (count > most) {
            most = count;
            frame_row = y;
        }
    }
    ASSERT_GT(most, image.width() / 3);
    for (int x = 0; x < image.width(); ++x)
        if (blue(x, frame_row)) {
            left = std::min(left, x);
            right = std::max(right, x);
        }
    // The ticks' top: the first row with blue over the frame.
    int ticks_top = frame_row;
    for (int y = frame_row; y >= 0; --y)
        for (int x = left; x <= right; ++x)
            if (blue(x, y)) ticks_top = y;
    // The title's type over the frame: there is some, and none among the ticks.
    int title_rows = 0, among_ticks = 0;
    for (int y = 0; y < frame_row; ++y) {
        bool row = false;
        for (int x = left; x <= right; ++x) {
            if (!type(x, y) || blue(x, y)) continue;
            row = true;
            if (y >= ticks_top) ++among_ticks;
        }
        title_rows += row ? 1 : 0;
    }
    EXPECT_GE(title_rows, 2);
    EXPECT_EQ(among_ticks, 0) << "ticks from row " << ticks_top << ", frame at " << frame_row;
}

// A staged run closed with File > Close while it runs, the question answered Yes: its log says
// that the run was closed before its end and in which stage, then ends as every log does. (It
// ended as a finished run's log does, with nothing of the close.)
TEST_F(RunPages, ARunClosedMidWaySaysInItsLogInWhichStage) {
    // The staged example on a finer mesh, so that its stages take a while.
    std::string script = contents(std::string(TERVANE_EXAMPLES) + "/stages.pde");
    const std::string stages = "  STAGES = 3\n";
    ASSERT_NE(script.find(stages), std::string::npos);
    script.replace(script.find(stages), stages.size(), stages + "  NGRID = 60\n");
    std::ofstream(path("stages.pde")) << script;
    jobnode *job = pagestack->GUIcreatejob(path("stages.pde").c_str(), RUNJOB, nullptr, false);
    ASSERT_TRUE(job && job->runpage);
    pagestack->runjob(job, false);
    ASSERT_TRUE(serve_until(
        [&] {
            task_list.task_loop();
            return contents(path("stages.log")).find("END STAGE 1\n") != std::string::npos;
        },
        120000));
    pagestack->closefile(job);
    ASSERT_TRUE(serve_until(
        [&] {
            task_list.task_loop();
            return pagestack->job_count() == 0;
        },
        120000));
    const std::string log = contents(path("stages.log"));
    EXPECT_TRUE(std::regex_search(
        log,
        std::regex("\\| \\*\\*\\*\\*\\* Run closed before its end, [a-z ]+, in stage [23] of 3\n"
                   " \\+[0-9:]+\\| END [^\n]*\n$")))
        << log;
    EXPECT_EQ(log.find("--DONE--"), std::string::npos) << log;
}

// A syntax error on a late line of a long script: the box heads the message with the place
// the run log gives it, and the editor shows the error's line in the middle of its window,
// or as near to it as the end of the text lets it come. (The box lacked the place, and a late
// line stood at the window's bottom edge, where it was easily missed.)
TEST_F(RunPages, ASyntaxErrorShowsItsPlaceInTheBoxAndItsLineMidEditor) {
    static std::vector<std::string> boxes;
    dialog_autoanswer = [](int32_t, const DialogRequest &request) -> int32_t {
        boxes.push_back(std::string(request.caption ? request.caption : "") + "|" +
                        (request.text ? request.text : ""));
        return 1;
    };
    struct error_case {
        int line, lines; // the error's line and the script's length
        bool middle;     // false: near the end of the text, only in view
    };
    const error_case cases[] = {{78, 160, true}, {30, 160, true}, {150, 160, false}};
    for (const error_case &c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + " of " + std::to_string(c.lines));
        std::string script = "TITLE 'A long script'\nVARIABLES\n  u\nDEFINITIONS\n";
        for (int i = 5; i <= c.lines - 6; ++i)
            script += i == c.line ? "  bad = 2 * * 3\n"
                                  : "  k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
        script += "EQUATIONS\n  div(grad(u)) + 4 = 0\nBOUNDARIES\n  REGION 1\n"
                  "    START(0, 0) VALUE(u) = 0 LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                  "END\n";
        std::ofstream(path("long.pde")) << script;
        boxes.clear();
        jobnode *job = pagestack->GUIcreatejob(path("long.pde").c_str(), RUNJOB, nullptr, false);
        ASSERT_TRUE(job && job->runpage);
        pagestack->runjob(job, false);
        ASSERT_TRUE(serve_until(
            [&] {
                task_list.task_loop();
                return !boxes.empty();
            },
            run_wait_ms));
        serve_until([] { return false; }, 300);
        // The box: the log's report of the error, word for word, without its stars.
        ASSERT_EQ(boxes.size(), 1u);
        const std::string head = "Error|Line " + std::to_string(c.line) + " Col ";
        EXPECT_EQ(boxes[0].rfind(head, 0), 0u) << boxes[0];
        const std::string shown = boxes[0].substr(6);
        EXPECT_NE(shown.find(":\nTervane grammar does not allow"), std::string::npos) << shown;
        const std::string log = contents(path("long.log"));
        EXPECT_NE(log.find("***** " + shown + "\n"), std::string::npos) << shown << "\n" << log;
        // The editor, in front, with the cursor on the error's line.
        TextWindow *text = job->editpage->text;
        ASSERT_TRUE(text->isVisible());
        EXPECT_EQ(text->textCursor().blockNumber() + 1, c.line);
        const QRect at = text->cursorRect();
        const int height = text->viewport()->height();
        ASSERT_GT(height, 20 * at.height()) << "the window shows too few lines for the test";
        if (c.middle) {
            EXPECT_GT(at.center().y(), height * 2 / 5) << at.center().y() << " of " << height;
            EXPECT_LT(at.center().y(), height * 3 / 5) << at.center().y() << " of " << height;
        } else {
            EXPECT_GE(at.top(), 0);
            EXPECT_LE(at.bottom(), height - at.height());
        }
        pagestack->GUIclosejob(job);
    }
    dialog_autoanswer = answer_yes;
}

// A steady run whose Newton loop stops above its tolerance ends as any other does, but its
// pages carry the mark "UNCONVERGED" at the end of their status line, and the side panel
// shows it beside the run's "--DONE--", in view; converged, the same script (its exact answer
// u = x + y, 1 at the centre) shows neither. (The unconverged run's pages looked like a
// result, and its side panel read "--DONE--" alone, as a converged run's does, though the
// run had failed.)
TEST_F(RunPages, AnUnconvergedRunSaysSoOnItsPagesAndInItsSidePanel) {
    const struct {
        const char *name;
        const char *select;
        bool unconverged;
    } cases[] = {{"unconverged", "  NEWTON = 1\n", true}, {"converged", "", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path((std::string(c.name) + ".pde").c_str());
        std::ofstream(file) << "TITLE 'marked'\nSELECT\n  REGRID = OFF\n"
                            << c.select
                            << "VARIABLES\n  u\nEQUATIONS\n  div((1 + u^2)*grad(u)) = 4*u\n"
                               "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = x + y\n"
                               "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                               "PLOTS\n  CONTOUR(u) REPORT(val(u, 0.5, 0.5)) AS 'centre'\nEND\n";
        jobnode *job = pagestack->GUIcreatejob(file.c_str(), RUNJOB, nullptr, false);
        ASSERT_TRUE(job && job->runpage && job->runpage->sidepanel);
        ASSERT_TRUE(run_to_end(job));
        serve_until([] { return false; }, 200);
        PageList *pages = job->runpage->plotpanel->pane(1)->window->shown_lists();
        ASSERT_NE(pages, nullptr);
        const std::vector<placed_text> texts = texts_of(pages->PlotList);
        const placed_text *status = nullptr, *reports = nullptr;
        for (const placed_text &t : texts) {
            if (t.text.rfind(std::string(c.name) + ":", 0) == 0) status = &t;
            if (t.text.rfind("centre=", 0) == 0) reports = &t;
        }
        ASSERT_NE(status, nullptr);
        const std::string mark = "  UNCONVERGED";
        EXPECT_EQ(status->text.size() > mark.size() &&
                      status->text.substr(status->text.size() - mark.size()) == mark,
                  c.unconverged)
            << status->text;
        ASSERT_NE(reports, nullptr);
        if (!c.unconverged) {
            EXPECT_NEAR(std::stod(reports->text.substr(7)), 1, 1e-6);
        }

        SidePanel *side = job->runpage->sidepanel;
        const int32_t last = side->line_count();
        ASSERT_GT(last, 0);
        EXPECT_EQ(side->label(last), "--DONE--");
        EXPECT_EQ(side->value(last), c.unconverged ? "UNCONVERGED" : "");
        // Painted in the column, clear of its label.
        side->grab();
        const SidePanel::painted_texts &drawn = side->painted();
        ASSERT_EQ(drawn.values.size(), size_t(last));
        const QRect label = drawn.labels.back(), value = drawn.values.back();
        const QRect column(side->left, 0, side->content_width, side->height());
        EXPECT_TRUE(column.contains(label)) << label.right();
        EXPECT_GT(label.width(), 0);
        EXPECT_EQ(value.width() > 0, c.unconverged);
        if (c.unconverged) {
            EXPECT_TRUE(column.contains(value)) << value.left() << ".." << value.right();
            EXPECT_LT(label.right(), value.left());
        }
    }
}

// At 1000 by 700 the panes' titles do not fit: each is cut short with "..." inside its own
// box, the panes of an eigenvalue run keep their mode numbers, so that no two read alike, and
// each pane holds its whole title as its tooltip. (They were cut without a mark, ran into each
// other, and four panes read "Transverse displaceme".)
TEST_F(RunPages, PaneTitlesThatDoNotFitAreElidedAndTellThePanesApart) {
    window->resize(1000, 700);
    const std::string name = "Transverse displacement of the square membrane";
    std::string script = contents(std::string(TERVANE_EXAMPLES) + "/modes.pde");
    script.replace(script.find("CONTOUR(u) PAINTED"), 18,
                   "CONTOUR(u) PAINTED AS '" + name +
                       "'\n  ELEVATION(u) FROM (0, 0.5) TO (1, 0.5)"
                       " AS 'Bending stress Sx (Pa) along the middle'");
    std::ofstream(path("modes.pde")) << script;
    jobnode *job = pagestack->GUIcreatejob(path("modes.pde").c_str(), RUNJOB, nullptr, false);
    ASSERT_TRUE(job && job->runpage);
    ASSERT_TRUE(run_to_end(job));
    serve_until([] { return false; }, 200);
    PDEPanel *panel = job->runpage->plotpanel;
    std::set<std::string> shown;
    int32_t elided = 0, visible = 0;
    for (int32_t b = 1; b <= panel->pane_count.load(); ++b) {
        PlotPane *pane = panel->pane(b);
        if (!pane->isVisible()) continue;
        ++visible;
        const std::string title = pane->title().toStdString();
        const std::string full = pane->full_title().toStdString();
        SCOPED_TRACE(full);
        EXPECT_LE(QFontMetrics(pane->font()).horizontalAdvance(pane->title()), pane->width());
        EXPECT_TRUE(shown.insert(title).second) << title;
        const size_t mode = full.rfind(" #");
        if (title == full) {
            EXPECT_TRUE(pane->toolTip().isEmpty());
            continue;
        }
        ++elided;
        EXPECT_EQ(pane->toolTip().toStdString(), full);
        const size_t mark = title.find("...");
        ASSERT_NE(mark, std::string::npos) << title;
        EXPECT_EQ(full.rfind(title.substr(0, mark), 0), 0u) << title;
        if (mode != std::string::npos) {
            EXPECT_EQ(title.substr(mark + 3), full.substr(mode));
        }
    }
    EXPECT_EQ(visible, 9); // the eigenvalue list and two plots of four modes
    EXPECT_GE(elided, 8);
}

} // namespace
