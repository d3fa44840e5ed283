// The plot pane and its window: the 4:3 drawing area, painting a drawing's lists, exports
// from any thread and their file names, and printing.
#include "gui/plotwindows/plotpane.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>

#include "graphics/drawing.h"
#include "graphics/pagelist.h"
#include "graphics/palette.h"
#include "graphics/plotwindowrec.h"
#include "gui/plotwindows/exdialog.h"
#include "plotfixture.h"

using plottest::run_page;

namespace {

// Answers the next modal window as soon as it is open: the answer returns true once it has
// handled it.
void answer_modal(std::function<bool(QWidget *)> answer) {
    auto *timer = new QTimer;
    auto rounds = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, rounds] {
        QWidget *modal = QApplication::activeModalWidget();
        if ((modal && answer(modal)) || ++*rounds > 500) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

// Names the file in the save dialog.
void answer_file(const QString &path) {
    answer_modal([path](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog) return false;
        // The name typed into the dialog's name box.
        auto *box = dialog->findChild<QLineEdit *>("fileNameEdit");
        if (!box) return false;
        box->setText(path);
        QMetaObject::invokeMethod(dialog, "accept");
        return true;
    });
}

// A red square over the middle of the plot list's frame.
void draw_square(drawing &d) {
    d.select_list(drawing::plot_list);
    d.set_window_xy(0, 0, 1, 1, false);
    d.set_color(d.color_index(palette_color::red));
    rangeinfo box;
    box.xmin = box.ymin = 0.25;
    box.xmax = box.ymax = 0.75;
    d.rect_fill(box);
}

} // namespace

TEST(PlotPane, PlotPanesDrawInA43BoxAtTheirTopTheMeshPaneKeepsItsSquare) {
    EXPECT_EQ(PlotPane::drawing_area(QRect(0, 0, 400, 400), true), QRect(0, 2, 400, 300));
    EXPECT_EQ(PlotPane::drawing_area(QRect(0, 0, 400, 400), false), QRect(0, 2, 400, 398));
    EXPECT_EQ(PlotPane::drawing_area(QRect(5, 20, 800, 302), true), QRect(5, 22, 400, 300));
    EXPECT_EQ(PlotPane::drawing_area(QRect(0, 0, 0, 0), true), QRect(0, 2, 0, 0));

    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(1, false);
    for (int32_t index : {1, 0}) {
        PlotPane *pane = panel->pane(index);
        QRect contents = pane->contents();
        int32_t ox = pane->width() - contents.width(), oy = pane->height() - contents.height();
        pane->resize(400 + ox, 400 + oy);
        pane->show();
        run.settle();
        contents = pane->contents();
        ASSERT_EQ(contents.size(), QSize(400, 400));
        QSize expected = index == 0 ? QSize(400, 398) : QSize(400, 300);
        EXPECT_EQ(pane->window->geometry(),
                  QRect(contents.left(), contents.top() + 2, expected.width(), expected.height()));
        // What drawing threads read of the window.
        EXPECT_DOUBLE_EQ(pane->window->aspect(0), double(expected.width()) / expected.height());
    }
    EXPECT_DOUBLE_EQ(panel->pane(1)->window->aspect(1),
                     400.0 * (0.66f - 0.02f) / (300.0 * (0.95f - 0.097f)));
}

TEST(PlotPane, AWindowAnswersItsAspectsBeforeItsFirstLayout) {
    run_page run;
    run.panel->GUIcreateplotpanel(1, false);
    PlotWindow *window = run.panel->pane(1)->window;
    window->set_area(0, 0, 0, 0);
    EXPECT_DOUBLE_EQ(window->aspect(0), 4.0 / 3.0);
    EXPECT_DOUBLE_EQ(window->aspect(1), 1.0);
    EXPECT_DOUBLE_EQ(window->aspect(2), 0.48);
}

TEST(PlotPane, ExportNamesCarryTheStageOrTheFrame) {
    run_page run;
    run.panel->GUIcreateplotpanel(1, false);
    PlotPane *pane = run.panel->pane(1);
    struct name_case {
        int32_t stage, frame;
        const char *name;
    };
    for (const name_case &c : {name_case{2, 7, "run_02"}, name_case{0, 7, "run_007"},
                               name_case{0, 0, "run"}, name_case{12, 0, "run_12"}}) {
        pane->stage.store(c.stage);
        pane->frame.store(c.frame);
        EXPECT_EQ(pane->set_exportseq("run"), c.name);
    }
    EXPECT_EQ(PlotPane::cut_extension("/a/run.png", ".png"), "/a/run");
    EXPECT_EQ(PlotPane::cut_extension("/a/run", ".png"), "/a/run");
    EXPECT_EQ(PlotPane::cut_extension("/a/run.png.png", ".png"), "/a/run.png");
    EXPECT_EQ(PlotPane::cut_extension("/a/run.eps", ".png"), "/a/run.eps");
    EXPECT_EQ(PlotPane::cut_extension(".png", ".png"), "");
}

TEST(PlotPane, TheChosenFileGetsItsExtensionOnceAndAnExistingOneIsAskedAbout) {
    QTemporaryDir dir;
    run_page run;
    run.panel->GUIcreateplotpanel(1, false);
    PlotPane *pane = run.panel->pane(1);
    pane->stage.store(2);
    std::string chosen, sequence;
    answer_file(dir.path() + "/run.png");
    ASSERT_TRUE(pane->set_exportname(chosen, sequence, ".png"));
    EXPECT_EQ(chosen, (dir.path() + "/run").toStdString());
    EXPECT_EQ(sequence, (dir.path() + "/run_02").toStdString());

    // The file is there: No keeps it.
    QFile existing(dir.path() + "/run_02.png");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    std::atomic<int> asked{0};
    answer_file(dir.path() + "/run");
    answer_modal([&asked](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        if (!box) return false;
        ++asked;
        EXPECT_EQ(box->windowTitle(), "Warning");
        EXPECT_EQ(box->text(), "Selected File Exists.  Overwrite?");
        box->button(QMessageBox::No)->click();
        return true;
    });
    EXPECT_FALSE(pane->set_exportname(chosen, sequence, ".png"));
    EXPECT_EQ(asked.load(), 1);
}

// Serves the GUI thread's events and tasks until the thread has finished.
void serve_until_done(plottest::worker &thread) {
    for (int i = 0; i < 5000 && !thread.wait(1); ++i) {
        QApplication::processEvents();
        task_list.task_loop();
    }
    ASSERT_TRUE(thread.isFinished());
}

TEST(PlotPane, AWorkerExportsThePicturePaintedInItsPane) {
    QTemporaryDir dir;
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(2, false);
    panel->displayall();
    run.settle();
    PlotPane *pane = panel->pane(2);
    fdrawing picture;
    picture.attach(&pane->window->rec, panel);
    std::string path = (dir.path() + "/p").toStdString();
    plottest::worker thread([&] {
        draw_square(picture);
        picture.swap();
        picture.exportplot(path.c_str(), 1, 1000, 1);
    });
    thread.start();
    serve_until_done(thread);
    run.settle();
    EXPECT_TRUE(plottest::painted(pane->window));
    QImage image(dir.path() + "/p.png");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(1000, 750));
    // The square's middle is red, the corner white.
    const palette &colors = default_palette();
    EXPECT_EQ(image.pixel(500, 375) & 0xffffff, colors.entries[colors.red] & 0xffffff);
    EXPECT_EQ(image.pixel(2, 2) & 0xffffff, 0xffffffu);
    picture.reset();
}

TEST(PlotPane, ExportFromThePaneMenuWritesWhatTheDialogChose) {
    QTemporaryDir dir;
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(1, false);
    panel->displayall();
    run.settle();
    PlotPane *pane = panel->pane(1);
    fdrawing picture;
    picture.attach(&pane->window->rec, panel);
    draw_square(picture);
    picture.swap(); // on the GUI thread at once

    export_choices() = export_settings();
    answer_modal([](QWidget *modal) {
        auto *dialog = qobject_cast<ExDialog *>(modal);
        if (!dialog) return false;
        dialog->ExPPM->click();
        dialog->Slider1->setValue(640);
        dialog->buttonOk->click();
        return true;
    });
    answer_file(dir.path() + "/pic");
    plottest::choose_when_shown("Export");
    pane->plotmenu(pane->mapToGlobal(QPoint(10, 10)));
    QImage image(dir.path() + "/pic.ppm");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 480));
    EXPECT_EQ(export_choices().extension, std::string(".ppm"));
    picture.reset();
}

// A pane past its first frame exports to the chosen name with the frame's number: a file of
// the chosen name is not the one written, and only a file that would be written over is asked
// about, in the program's own words. (The file dialog asked whether to replace the chosen
// file and then wrote another beside it.)
TEST(PlotPane, AnExportAsksOnlyAboutTheFileItWrites) {
    QTemporaryDir dir;
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(1, false);
    panel->displayall();
    run.settle();
    PlotPane *pane = panel->pane(1);
    pane->frame.store(1);
    fdrawing picture;
    picture.attach(&pane->window->rec, panel);
    draw_square(picture);
    picture.swap();

    const QString chosen = dir.path() + "/plate 1_01.png";
    const QString written = dir.path() + "/plate 1_01_001.png";
    auto put = [](const QString &path, const char *bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    auto bytes_of = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (const bool written_before : {false, true}) {
        SCOPED_TRACE(written_before ? "the frame's file is there" : "only the chosen file");
        put(chosen, "older picture");
        QFile::remove(written);
        if (written_before) put(written, "older frame");
        export_choices() = export_settings();
        // Every box is answered as a user who wants the picture written: OK, the chosen
        // name, Yes. The questions are kept.
        std::vector<std::string> asked;
        QTimer answers;
        QObject::connect(&answers, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                asked.push_back((box->windowTitle() + "|" + box->text()).toStdString());
                box->button(QMessageBox::Yes)->click();
            } else if (auto *dialog = qobject_cast<ExDialog *>(modal)) {
                dialog->ExPNG->click();
                dialog->buttonOk->click();
            } else if (auto *files = qobject_cast<QFileDialog *>(modal)) {
                if (auto *box = files->findChild<QLineEdit *>("fileNameEdit")) {
                    box->setText(chosen);
                    // Queued: a box the dialog opens itself is answered by the next round.
                    QMetaObject::invokeMethod(files, "accept", Qt::QueuedConnection);
                }
            }
        });
        answers.start(10);
        pane->gexport();
        answers.stop();
        const std::vector<std::string> expected =
            written_before ? std::vector<std::string>{"Warning|Selected File Exists.  Overwrite?"}
                           : std::vector<std::string>{};
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(bytes_of(chosen), QByteArray("older picture"));
        QImage image(written);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(1024, 768));
    }
    picture.reset();
}

// A PDF printer stands for a real one: one landscape page, the picture a 4:3 box.
TEST(PlotPane, PrintingGivesOneLandscapePageWithA43Picture) {
    EXPECT_EQ(PlotPane::print_area(QRect(0, 0, 1100, 800)), QRect(0, 0, 1066, 800));
    EXPECT_EQ(PlotPane::print_area(QRect(10, 20, 800, 800)), QRect(10, 20, 800, 600));
    EXPECT_EQ(PlotPane::print_area(QRect(0, 0, 400, 300)), QRect(0, 0, 400, 300));

    QTemporaryDir dir;
    run_page run;
    PDEPanel *panel = run.panel;
    panel->GUIcreateplotpanel(1, false);
    PlotPane *pane = panel->pane(1);
    fdrawing picture;
    picture.attach(&pane->window->rec, panel);
    draw_square(picture);
    picture.swap();
    QString path = dir.path() + "/page.pdf";
    {
        QPrinter printer(QPrinter::ScreenResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(path);
        printer.setPageOrientation(QPageLayout::Landscape);
        pane->print_page(printer);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray pdf = file.readAll();
    EXPECT_EQ(pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r") + pdf.count("/Type /Page "),
              1);
    // The media box of the page is wider than high.
    int at = pdf.indexOf("/MediaBox [");
    ASSERT_GE(at, 0);
    QList<QByteArray> box = pdf.mid(at + 11, 60).split(']').first().trimmed().split(' ');
    ASSERT_EQ(box.size(), 4);
    EXPECT_GT(box[2].toDouble(), box[3].toDouble());
    picture.reset();
}
