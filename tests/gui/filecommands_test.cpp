/*
 * Runs the main window's file commands against a temporary folder, with a fake chooser giving the
 * answers a user would give, and checks the boxes asked, the files on disk and the jobs that open
 * or close. The fixture makes a window, hands its page stack the chooser and closes the jobs left
 * over at the end. A test queues its answers first and then clicks or triggers an action, since
 * the dialogs are answered while the command runs. Work from other threads, and closes that finish
 * later, go through the task queue, so those tests run task_loop inside serve_until. The script
 * error tests add a run job to the same fixture.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>
#include <atomic>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "baselib/runtime/bthread.h"
#include "baselib/text/textfile.h"
#include "gui/about.h"
#include "gui/dialoghandler.h"
#include "gui/editpage.h"
#include "gui/filechooser.h"
#include "gui/mainwindow.h"
#include "gui/pagestack.h"
#include "gui/pdepage.h"
#include "gui/plotwindows/rotatewindow.h"
#include "gui/proxydlg.h"
#include "gui/viewpage.h"
#include "gui_fixture.h"
#include "run/cmdline.h"
#include "run/configrec.h"
#include "run/control.h"
#include "run/identity.h"
#include "run/pdethread.h"
#include "run/shell.h"
#include "run/tasklist.h"
#include "viewfixture.h"

namespace {

// Compared byte for byte with the file New Script writes and with the text in the editor, so a
// blank or a line changed on either side alone fails several tests here.
const char *const template_text =
    "{ Fill in the following sections (removing comment marks ! if necessary),\n"
    "  and delete those that are unused.}\n"
    "TITLE 'New Problem'     { the problem identification }\n"
    "COORDINATES cartesian2  { coordinate system, 1D,2D,3D, etc }\n"
    "VARIABLES        { system variables }\n"
    "  u              { choose your own names }\n"
    "! SELECT         { method controls }\n"
    "! DEFINITIONS    { parameter definitions }\n"
    "! INITIAL VALUES\n"
    "EQUATIONS        { PDE's, one for each variable }\n"
    "  div(grad(u))=0 { one possibility }\n"
    "! CONSTRAINTS    { Integral constraints }\n"
    "BOUNDARIES       { The domain definition }\n"
    "  REGION 1       { For each material region }\n"
    "    START(0,0)   { Walk the domain boundary }\n"
    "    LINE TO (1,0) TO (1,1) TO (0,1) TO CLOSE\n"
    "! TIME 0 TO 1    { if time dependent }\n"
    "MONITORS         { show progress }\n"
    "PLOTS            { save result displays }\n"
    "  CONTOUR(u)\n"
    "END\n";

const char *const script_text = "TITLE 'plate'\nVARIABLES\n  u\nDEFINITIONS\n  k = 1\n"
                                "EQUATIONS\n  div(k*grad(u)) = 0\nEND\n";

// Stands in for the user at the file dialogs and the boxes of the file commands.
struct fake_chooser : FileChooser {
    // Used up from the front, one name for each dialog. A dialog that finds the queue empty
    // behaves as if the user had cancelled it, so a test cancels by queueing nothing.
    std::deque<QString> answers; // the names the file dialogs return, in turn
    bool ok = true;              // the answer to every OK/Cancel box
    QString chosen_filter;       // when set, the filter the user picks in the open dialog
    // What the latest dialog was given, overwritten by the next one. The object name and the
    // caption come only from the save dialog, shown_filter only from the open dialog, so a value
    // can be left over from an earlier dialog of the other sort.
    QString start, filter, object_name, caption, shown_filter;
    std::vector<std::string> boxes; // "caption|text" of every box
    // Counts cancelled dialogs too, since it goes up before the queue is looked at.
    int dialogs = 0;

    // Both file dialogs take their answer here. The null string for an empty queue stands for
    // Cancel.
    QString next() {
        ++dialogs;
        if (answers.empty()) return QString();
        QString name = answers.front();
        answers.pop_front();
        return name;
    }
    // Asks nothing about a name that is already there: the overwrite question is left to the
    // command, which puts it through warn_ok_cancel, where the tests can see it.
    QString save_name(QWidget *, const QString &from, const QString &kinds, const QString &object,
                      const QString &title) override {
        start = from;
        filter = kinds;
        object_name = object;
        caption = title;
        return next();
    }
    // The selected filter goes in and out. What the command offered is copied to shown_filter
    // before chosen_filter replaces it; the other way round, a test would read back its own
    // choice. With no chosen_filter the offered one is handed back as it came.
    QString open_name(const QString &from, const QString &kinds, QString &selected) override {
        start = from;
        filter = kinds;
        shown_filter = selected;
        if (!chosen_filter.isEmpty()) selected = chosen_filter;
        return next();
    }
    // The box is recorded whatever the answer, so a test can check both that the question came up
    // and what a refusal leads to.
    bool warn_ok_cancel(QWidget *, const char *title, const char *text) override {
        boxes.push_back(std::string(title) + "|" + text);
        return ok;
    }
    void critical(QWidget *, const char *title, const char *text) override {
        boxes.push_back(std::string(title) + "|" + text);
    }
    // The number questions asked; each is answered with number_answer when it is set, else
    // with the offered value as the box shows it (rounded to its decimals), or cancelled.
    struct number_asked {
        // The strings are copies, so the record does not depend on how long the caller keeps its
        // title and label.
        std::string caption, label;
        double initial, low, high;
        int decimals;
    };
    std::vector<number_asked> numbers;
    std::optional<double> number_answer;
    bool cancel_numbers = false;
    // The question is recorded before a cancel is looked at, so a cancelled one still counts in
    // numbers; *answer is then left as the caller had it. The offered value passes through its
    // decimals as text: 2e-4 with 4 decimals gives "0.0002" and comes back whole, with 3 it would
    // come back as 0.
    bool ask_number(QWidget *, const char *title, const char *label, double initial, double low,
                    double high, int decimals, double *answer) override {
        numbers.push_back({title, label, initial, low, high, decimals});
        if (cancel_numbers) return false;
        *answer =
            number_answer ? *number_answer : QString::number(initial, 'f', decimals).toDouble();
        return true;
    }
};

// Clicks a button of the question that is about to open (the editor's question whether to
// save is not modal).
void answer_question(const char *button) {
    // Has to be called before the command that opens the question, as the timer fires from the
    // events served while the question is up. It looks once, after 50 ms, at the visible AsyncDlg
    // windows and does not try again. The button is found by its object name, which must match in
    // case as well.
    QTimer::singleShot(50, [button] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<AsyncDlg *>(w); d && d->isVisible())
                if (auto *b = d->findChild<QPushButton *>(button)) b->click();
    });
}

// The marker keeps a file that is not there apart from an empty one, and shows up as such in the
// message of a failed comparison.
std::string read_file(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll().toStdString();
}

// Replaces what the file held. A failed ASSERT leaves only this helper: the failure is recorded,
// but the test that called it goes on.
void write_file(const QString &path, const char *text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A main window whose file commands ask the fake chooser; the dialog service's boxes are
// answered Yes and collected.
class FileCommandTest : public ::testing::Test {
protected:
    // Static because answer is a static function with no fixture at hand. It therefore outlives a
    // single test, and SetUp empties it.
    static inline std::vector<std::string> messages;
    // Notes the box as "caption|text", the same form fake_chooser uses for its boxes, with an
    // empty part for a null pointer.
    static int32_t answer(int32_t, const DialogRequest &request) {
        messages.push_back(std::string(request.caption ? request.caption : "") + "|" +
                           (request.text ? request.text : ""));
        return 1;
    }
    // The page stack is fetched and given the chooser only after the window is made, and before a
    // command can open a real dialog. The version strings are set to fixed values, so they do not
    // change from one build to the next.
    void SetUp() override {
        build_palettes();
        set_version_strings("12:00:00", "Jan  1 2026");
        messages.clear();
        dialog_autoanswer = answer;
        ASSERT_TRUE(dir.isValid());
        window = new MainWindow();
        window->resize(900, 700);
        stack = pagestack;
        stack->chooser = &chooser;
        // The filter index is a global that the open command carries from one use to the next, so
        // without this a test would start with the filter the previous test left.
        open_filter_index = 0;
    }
    void TearDown() override {
        // Newest first: a batch slave goes before the master that waits for it.
        while (stack->jobs) {
            // New jobs stand at the end of the list, so the walk to the last node finds the
            // newest. The walk starts again from the head for each job, because closing one
            // changes the list.
            jobnode *job = stack->jobs;
            while (job->next)
                job = job->next;
            // Closing a changed editor asks whether to save, and nobody is there to answer at this
            // point. A job may also have no editor page.
            if (job->editpage) job->editpage->set_modified(false);
            stack->GUIclosejob(job);
        }
        // The window goes after its jobs, and the automatic answer is taken away last, so that a
        // box raised while closing is still answered. The folder and the chooser are members and
        // outlive both.
        delete window;
        dialog_autoanswer = nullptr;
    }
    // An empty name gives the folder itself with a slash at its end, which AMissingNameIsRefused
    // makes use of.
    QString path(const char *name) const { return dir.path() + "/" + name; }
    // A click on the tool button of an action of the "Actions" tool bar.
    void click(QAction *action) {
        // A real mouse click works only on a button that is on the tool bar and enabled, which
        // calling the action directly would not show. The ASSERTs leave this helper, not the test.
        QWidget *button = window->action_tools->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A close can finish after the command has returned, once the queue is served. This serves
    // events and the queue together until no job is left, and gives false when the wait runs out.
    bool all_closed() {
        return serve_until([&] {
            task_list.task_loop();
            return stack->job_count() == 0;
        });
    }

    QTemporaryDir dir;
    // The page stack holds a pointer to this member, so it must stay alive until TearDown has
    // deleted the window.
    fake_chooser chooser;
    MainWindow *window = nullptr;
    PageStack *stack = nullptr;
};

// The name "fresh" has no extension, so the file becomes fresh.pde, while the job and its tab go
// by "fresh" alone. The editor must show the very text that is on disk.
TEST_F(FileCommandTest, NewScriptWritesTheTemplateAndOpensARunJob) {
    chooser.answers = {path("fresh")};
    click(window->newfile_action);
    EXPECT_EQ(chooser.object_name, "newfile");
    EXPECT_EQ(chooser.caption, "--- CREATE what New File? ---");
    EXPECT_EQ(chooser.filter, "*.pde");
    EXPECT_EQ(read_file(path("fresh.pde")), template_text);
    ASSERT_EQ(stack->job_count(), 1);
    jobnode *job = stack->jobs;
    EXPECT_EQ(job->kind, RUNJOB);
    EXPECT_STREQ(job->name.text, "fresh");
    EXPECT_EQ(job->editpage->text->toPlainText().toStdString(), template_text);
    EXPECT_TRUE(chooser.boxes.empty());

    // A name holding the extension in the middle gets none added; the dialog starts at the
    // script in front.
    chooser.answers = {path("b.pde.bak")};
    click(window->newfile_action);
    EXPECT_EQ(chooser.start.toStdString(), job->editpage->name.text);
    EXPECT_EQ(read_file(path("b.pde.bak")), template_text);
    EXPECT_FALSE(QFile::exists(path("b.pde.bak.pde")));

    // Cancelling the dialog does nothing.
    click(window->newfile_action);
    // Two names were queued in this test, so the third click found the queue empty and the count
    // stays at the two jobs made before.
    EXPECT_EQ(stack->job_count(), 2);
}

// The same name is given twice, first with Cancel and then with OK. After Cancel the old text must
// stand and no job may open; only OK lets the template replace it.
TEST_F(FileCommandTest, AnExistingNameAsksAndCancelChangesNothing) {
    write_file(path("old.pde"), "keep\n");
    chooser.ok = false;
    chooser.answers = {path("old.pde")};
    click(window->newfile_action);
    EXPECT_EQ(chooser.boxes,
              (std::vector<std::string>{"Warning|Selected File Exists.  Overwrite?"}));
    EXPECT_EQ(read_file(path("old.pde")), "keep\n");
    EXPECT_EQ(stack->job_count(), 0);

    chooser.ok = true;
    chooser.answers = {path("old.pde")};
    click(window->newfile_action);
    EXPECT_EQ(read_file(path("old.pde")), template_text);
    EXPECT_EQ(stack->job_count(), 1);
}

// A template that cannot be written whole (a full disk, a folder that is not there) opens
// no job and says so.
TEST_F(FileCommandTest, ANewScriptThatCannotBeWrittenWholeSaysSo) {
    // Opening /dev/full for writing succeeds and the writes to it fail, as on a full disk. The
    // second name fails earlier, because its folder does not exist and the file cannot be opened
    // at all.
    ASSERT_EQ(symlink("/dev/full", path("full.pde").toLatin1().constData()), 0);
    for (const QString &name : {path("full.pde"), path("nowhere/x.pde")}) {
        chooser.boxes.clear();
        chooser.answers = {name};
        stack->newfile();
        ASSERT_FALSE(chooser.boxes.empty()) << name.toStdString();
        // Only the last box is compared: the link full.pde is already there, so the overwrite
        // question may come before the error.
        EXPECT_EQ(chooser.boxes.back(), "Error|File Creation Failed.");
        EXPECT_EQ(stack->job_count(), 0);
    }
}

// The ending of the name picks the kind of job, whatever its case: model.PDE runs as a script. Run
// and view jobs drop the ending from their name, while an edit job keeps it, as in "notes.txt".
TEST_F(FileCommandTest, OpenStartsTheJobOfTheFilesKind) {
    write_file(path("model.PDE"), script_text);
    write_file(path("notes.txt"), "hello\n");
    storedfile::write(path("graph.pg4").toStdString(), viewtest::stored_file(1, 1));
    // One circle of radius 0.5 about (1, 2) on layer A, enough for the conversion to have a
    // boundary to write.
    write_file(path("drawing.dxf"), "0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n8\nA\n10\n1\n20\n2\n"
                                    "30\n0\n40\n0.5\n0\nENDSEC\n0\nEOF\n");
    struct opened {
        const char *file;
        int32_t kind;
        const char *name;
    };
    const opened cases[] = {
        {"model.PDE", RUNJOB, "model"},
        {"graph.pg4", VIEWJOB, "graph"},
        {"notes.txt", EDITJOB, "notes.txt"},
        {"drawing.dxf", RUNJOB, "drawing"},
    };
    for (const opened &c : cases) {
        chooser.answers = {path(c.file)};
        click(window->openfile_action);
        // An opened job comes to the front, so the current job is the one this case opened and not
        // one left from the case before.
        ASSERT_NE(stack->currentjob(), nullptr) << c.file;
        jobnode *job = stack->currentjob();
        EXPECT_EQ(job->kind, c.kind) << c.file;
        EXPECT_STREQ(job->name.text, c.name) << c.file;
        EXPECT_EQ(stack->tabs->tabText(stack->tabs->currentIndex()).toStdString(), c.name);
    }
    EXPECT_EQ(stack->job_count(), 4);
    // The drawing became a script beside it, which the run job holds.
    std::string converted = read_file(path("drawing.pde"));
    EXPECT_NE(converted.find("BOUNDARIES"), std::string::npos);
    EXPECT_EQ(stack->currentjob()->editpage->text->toPlainText().toStdString(), converted);
    // The folder of the chosen file is remembered with a slash at its end, so a bare name can be
    // put right after it.
    EXPECT_EQ(preferences.folder.text, (dir.path() + "/").toStdString());
    EXPECT_TRUE(chooser.boxes.empty());
}

// A plate 2 by 1 drawn in four lines on the layer PLATE (the LAYER table's first layer stands
// for layer 0), the last ending at (gap, gap) instead of at the first one's start: the
// drawing's size is 2, its merge distance 2e-4.
std::string plate_drawing(double gap) {
    std::string text = "0\nSECTION\n2\nTABLES\n0\nTABLE\n2\nLAYER\n70\n2\n0\nLAYER\n2\n0\n70\n0\n"
                       "0\nLAYER\n2\nPLATE\n70\n0\n0\nENDTAB\n0\nENDSEC\n"
                       "0\nSECTION\n2\nENTITIES\n";
    // The last end lies gap * sqrt(2) from the first start at (0, 0): about 1.4e-5 for a gap of
    // 1e-5, which is within 2e-4, and about 4.2e-4 for 3e-4, which is beyond 2e-4 but within 5e-4.
    const double ends[][4] = {{0, 0, 2, 0}, {2, 0, 2, 1}, {2, 1, 0, 1}, {0, 1, gap, gap}};
    // std::to_string writes six decimals, so 1e-5 becomes "0.000010". A gap below 5e-7 would be
    // written as 0 and the drawing would be closed from the start.
    for (const auto &e : ends)
        text += "0\nLINE\n8\nPLATE\n10\n" + std::to_string(e[0]) + "\n20\n" + std::to_string(e[1]) +
                "\n11\n" + std::to_string(e[2]) + "\n21\n" + std::to_string(e[3]) + "\n";
    return text + "0\nENDSEC\n0\nEOF\n";
}

// Importing a drawing asks for the merge distance, offering the drawing's own with a digit
// that is not 0; the answer links the ends no farther apart than it, and a path the links
// close is written closed. A drawing named with -D on the command line is converted without
// the question, with the drawing's own distance.
TEST_F(FileCommandTest, ImportAsksTheMergeDistanceAndItsAnswerClosesTheGap) {
    struct import_case {
        const char *what;
        double gap;
        std::optional<double> answer; // none: the offered distance
        bool cancel, command_line, closed;
    };
    // Each distance is chosen to fall clearly on one side of the gap. Cancelling leaves the path
    // open at 3e-4, where the drawing's own 2e-4 would not reach either; the answer 1e-6 shows
    // that a smaller distance than the offered one is used as given.
    const import_case cases[] = {
        {"a gap of 1e-5, the offered distance", 1e-5, {}, false, false, true},
        {"a gap of 3e-4, a larger distance", 3e-4, 5e-4, false, false, true},
        {"a gap of 3e-4, the question cancelled", 3e-4, {}, true, false, false},
        {"a gap of 1e-5, a smaller distance", 1e-5, 1e-6, false, false, false},
        {"a gap of 1e-5, named with -D", 1e-5, {}, false, true, true},
    };
    for (const import_case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path("plate.dxf"), plate_drawing(c.gap).c_str());
        // Without this, a case that wrote nothing would be judged by the script of the case
        // before.
        QFile::remove(path("plate.pde"));
        chooser.numbers.clear();
        chooser.number_answer = c.answer;
        chooser.cancel_numbers = c.cancel;
        // A global switch, on only for the one import and put back right after it, so the next
        // case and the next test are asked again.
        cmdline::dxf = c.command_line ? 1 : 0;
        chooser.answers = {path("plate.dxf")};
        window->importdxf_action->trigger();
        cmdline::dxf = 0;
        const std::string script = read_file(path("plate.pde"));
        // One path either way, closed or left open at the gap.
        EXPECT_EQ(script.find("line to close") != std::string::npos, c.closed) << script;
        ASSERT_NE(script.find("start("), std::string::npos) << script;
        // The first and the last "start(" are the same one, so the script holds a single path. A
        // gap must leave that path open, not break it in two.
        EXPECT_EQ(script.find("start("), script.rfind("start(")) << script;
        ASSERT_EQ(chooser.numbers.size(), c.command_line ? 0u : 1u);
        // No question was asked in this case, so there is no front element to look at.
        if (c.command_line) continue;
        const fake_chooser::number_asked &asked = chooser.numbers.front();
        EXPECT_EQ(asked.caption, "Tervane DXF Import");
        EXPECT_EQ(asked.label, "Enter a minimum separation for merging points:");
        EXPECT_DOUBLE_EQ(asked.initial, 2e-4);
        // The limits are the offered distance divided and multiplied by 100: 2e-4 gives 2e-6 and
        // 0.02.
        EXPECT_DOUBLE_EQ(asked.low, 2e-6);
        EXPECT_DOUBLE_EQ(asked.high, 0.02);
        // Holds for 4 decimals only: 3 would show "0.000" and 5 would show "0.00020". The user
        // must see a digit other than 0, or accepting the offer would merge nothing.
        EXPECT_EQ(QString::number(asked.initial, 'f', asked.decimals), "0.0002");
    }
    EXPECT_TRUE(chooser.boxes.empty());
}

// Follows one remembered filter through a chain of dialogs, so the order of the steps matters:
// each expectation depends on what the step before left behind. The steps that queue no name are
// cancelled dialogs.
TEST_F(FileCommandTest, TheNextOpenStartsWithTheLastFilterUntilViewFileOrImport) {
    storedfile::write(path("graph.pg6").toStdString(), viewtest::stored_file(1, 1));
    write_file(path("notes.txt"), "hello\n");
    const QString scripts = "Scripts(*.pde)", graphics = "Graphics(*.pg6 *.pg5 *.pg4 *.pg3)";
    EXPECT_EQ(chooser.dialogs, 0);

    chooser.chosen_filter = graphics;
    chooser.answers = {path("graph.pg6")};
    click(window->openfile_action);
    EXPECT_EQ(chooser.shown_filter, scripts);
    EXPECT_EQ(chooser.filter, "Scripts(*.pde);;Graphics(*.pg6 *.pg5 *.pg4 *.pg3);;DXF(*.dxf);;"
                              "All Files(*.*)");
    // Counts the places in the filter string from 0: Scripts 0, Graphics 1, DXF 2, All Files 3.
    EXPECT_EQ(open_filter_index, 1);

    chooser.chosen_filter.clear();
    click(window->openfile_action); // cancelled: the filter stays
    EXPECT_EQ(chooser.shown_filter, graphics);

    window->viewfile_action->trigger(); // starts with Graphics, leaves Scripts behind
    EXPECT_EQ(chooser.shown_filter, graphics);
    click(window->openfile_action);
    EXPECT_EQ(chooser.shown_filter, scripts);

    chooser.chosen_filter = "All Files(*.*)";
    chooser.answers = {path("notes.txt")};
    click(window->openfile_action);
    EXPECT_EQ(open_filter_index, 3);
    // chosen_filter is still set here, so the fake hands "All Files" back from the import dialog.
    // The next open must start with Scripts all the same.
    window->importdxf_action->trigger();
    EXPECT_EQ(chooser.shown_filter, "DXF(*.dxf)");
    chooser.chosen_filter.clear();
    click(window->openfile_action);
    EXPECT_EQ(chooser.shown_filter, scripts);

    // The open dialog starts in the folder of the stored plots in front.
    stack->showjob(stack->jobs);
    click(window->openfile_action);
    // The head of the list is the oldest job, the graph opened first in this test, so the folder
    // expected is the one its file lies in.
    EXPECT_EQ(chooser.start, dir.path() + "/");
}

TEST_F(FileCommandTest, AMissingNameIsRefused) {
    chooser.answers = {path("absent.pde")};
    click(window->openfile_action);
    EXPECT_EQ(chooser.boxes, (std::vector<std::string>{"Warning|File Does Not Exist."}));
    EXPECT_EQ(stack->job_count(), 0);
    // Existence is all that is checked: a folder passes as well as a file.
    EXPECT_TRUE(checkfileexists(path("").toLatin1().constData())); // the folder exists
}

// The first name lies in a folder that does not exist, so the write fails, and both the job's name
// and the editor's path must stay as they were. The second succeeds, and the new file takes over
// the editor while the old one keeps its text.
TEST_F(FileCommandTest, SaveAsOfAnEditJobShowsTheBareNameAndAFailureKeepsTheJob) {
    write_file(path("notes.txt"), "hello\n");
    jobnode *job =
        stack->GUIcreatejob(path("notes.txt").toLatin1().constData(), EDITJOB, nullptr, false);
    job->editpage->text->setPlainText("changed");
    chooser.answers = {path("nowhere/renamed.txt")};
    click(window->saveas_action);
    EXPECT_EQ(chooser.boxes, (std::vector<std::string>{
                                 "Error|Tervane was not able to write the script file.\nPlease "
                                 "save the script to a different name or location."}));
    EXPECT_STREQ(job->name.text, "notes.txt");
    EXPECT_EQ(job->editpage->name.text, path("notes.txt").toStdString());

    chooser.answers = {path("renamed.txt")};
    click(window->saveas_action);
    EXPECT_STREQ(job->name.text, "renamed");
    EXPECT_EQ(stack->tabs->tabText(stack->tabs->index_of(job->tab)), "renamed");
    EXPECT_EQ(read_file(path("renamed.txt")), "changed");
    EXPECT_EQ(read_file(path("notes.txt")), "hello\n");
    EXPECT_EQ(chooser.filter, "All Files(*.*)");
    EXPECT_FALSE(job->editpage->modified());
}

// Saving a run job under a new name opens a second job for the copy instead of renaming the first.
// The old job is closed through the queue, and only when its thread is idle, so the test has to
// wait for the count to come down to 1.
TEST_F(FileCommandTest, SaveAsOfARunJobOpensTheNewScriptAndClosesAnIdleOne) {
    write_file(path("plate.pde"), script_text);
    jobnode *job =
        stack->GUIcreatejob(path("plate.pde").toLatin1().constData(), RUNJOB, nullptr, false);
    chooser.answers = {path("copy")};
    stack->saveasfile(job);
    EXPECT_EQ(chooser.filter, "Scripts(*.pde)");
    EXPECT_EQ(read_file(path("copy.pde")), script_text);
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return stack->job_count() == 1;
    }));
    EXPECT_STREQ(stack->jobs->name.text, "copy");

    // While the thread runs both jobs stay.
    jobnode *running = stack->jobs;
    // Set by hand to make the thread look busy; no solver is started. It is put back to idle at
    // the end, before TearDown closes the job.
    running->runpage->thread->state = pdegridded;
    chooser.answers = {path("third")};
    stack->saveasfile(running);
    // A few rounds of the queue give a close that was posted by mistake the chance to happen.
    // Without them the count of 2 would prove nothing.
    for (int i = 0; i < 5; ++i)
        task_list.task_loop();
    EXPECT_EQ(stack->job_count(), 2);
    running->runpage->thread->state = pdeidle;
}

TEST_F(FileCommandTest, SaveWritesTheEditorOfTheJobInFront) {
    write_file(path("plate.pde"), script_text);
    jobnode *job =
        stack->GUIcreatejob(path("plate.pde").toLatin1().constData(), RUNJOB, nullptr, false);
    job->editpage->text->setPlainText("TITLE 'saved'");
    click(window->savefile_action);
    EXPECT_EQ(read_file(path("plate.pde")), "TITLE 'saved'");
    EXPECT_FALSE(job->editpage->modified());
}

// A reader on a solver thread asks for an open editor of its file to be saved: the GUI
// thread saves it, and the reader goes on only once it has.
TEST_F(FileCommandTest, ASolverThreadsSaveRequestWaitsForTheGuiThread) {
    write_file(path("plate.pde"), script_text);
    jobnode *job =
        stack->GUIcreatejob(path("plate.pde").toLatin1().constData(), RUNJOB, nullptr, false);
    job->editpage->text->setPlainText("TITLE 'included'\n");
    job->editpage->set_modified(true);
    // A copy, taken on the GUI thread, so the reader does not touch the editor page from its own
    // thread.
    std::string name = job->editpage->name.text;
    std::atomic<bool> done{false};
    struct reader : BThread {
        reader(const std::string &n, std::atomic<bool> &d)
            : BThread(stdout, stdout), name(n), done(d) {}
        std::string name;
        std::atomic<bool> &done;
        // The flag is set only after save_modified has returned, so done tells whether the reader
        // was still held up in the call.
        void xrun() override {
            shell::save_modified(name.c_str());
            done = true;
        }
    } thread(name, done);
    thread.start();
    // Events are served, the queue is not: the request waits there.
    ASSERT_TRUE(serve_until([] { return task_list.count.load() > 0; }));
    EXPECT_FALSE(done.load());
    EXPECT_TRUE(job->editpage->modified());
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return done.load();
    }));
    // The thread holds a reference to done, so it has to end before this function's variables go
    // away.
    thread.wait();
    EXPECT_FALSE(job->editpage->modified());
    EXPECT_EQ(read_file(path("plate.pde")), "TITLE 'included'\n");
}

TEST_F(FileCommandTest, CloseOfAnEditJobAsksAndCancelKeepsIt) {
    write_file(path("notes.txt"), "hello\n");
    jobnode *job =
        stack->GUIcreatejob(path("notes.txt").toLatin1().constData(), EDITJOB, nullptr, false);
    job->editpage->text->setPlainText("changed");
    job->editpage->set_modified(true);
    // Set up before the close is triggered, since the question opens inside that call. Cancel
    // keeps the job, and "No" then closes it without writing, so the file still reads "hello".
    answer_question("CancelButton");
    window->close_action->trigger();
    EXPECT_EQ(stack->job_count(), 1);
    answer_question("Nobutton");
    window->close_action->trigger();
    EXPECT_EQ(stack->job_count(), 0);
    EXPECT_EQ(read_file(path("notes.txt")), "hello\n");
}

TEST_F(FileCommandTest, TheTabPopupClosesTheJobOfTheTabItWasOpenedOn) {
    write_file(path("a.txt"), "a\n");
    write_file(path("b.txt"), "b\n");
    jobnode *first =
        stack->GUIcreatejob(path("a.txt").toLatin1().constData(), EDITJOB, nullptr, false);
    jobnode *second =
        stack->GUIcreatejob(path("b.txt").toLatin1().constData(), EDITJOB, nullptr, false);
    EXPECT_EQ(stack->currentjob(), second);
    // The popup's tab is deliberately not the one in front. Closing the current job by mistake
    // would leave the first one, and the last check would fail.
    stack->popup_tab = first->tab;
    stack->closetab();
    ASSERT_EQ(stack->job_count(), 1);
    EXPECT_EQ(stack->jobs, second);
}

TEST_F(FileCommandTest, CloseOfAViewJobEndsItsThreadAndFreesTheJob) {
    storedfile::write(path("graph.pg6").toStdString(), viewtest::stored_file(2, 1));
    chooser.answers = {path("graph.pg6")};
    window->viewfile_action->trigger();
    ASSERT_EQ(stack->job_count(), 1);
    ASSERT_EQ(stack->jobs->kind, VIEWJOB);
    window->close_action->trigger();
    // The job is not counted on to be gone when the close action returns: its thread has to end
    // first, so the count is awaited.
    EXPECT_TRUE(all_closed());
}

// ---- script errors ---------------------------------------------------------------------------

class ScriptErrorTest : public FileCommandTest {
protected:
    // The base comes first, as the folder and the page stack used below are made there.
    void SetUp() override {
        FileCommandTest::SetUp();
        write_file(path("plate.pde"), script_text);
        job = stack->GUIcreatejob(path("plate.pde").toLatin1().constData(), RUNJOB, nullptr, false);
    }
    // The span marked as the error's: red, its text white; the cursor itself selects nothing,
    // so that the editor's own selection colours do not cover the red.
    std::string selected() const {
        // An ASSERT cannot be used in a function that returns a value, so a wrong number of marks
        // is returned as text, such as "<0 marks>", and fails the caller's comparison. An empty
        // result still means one mark, with nothing inside it.
        const QList<QTextEdit::ExtraSelection> marks = job->editpage->text->extraSelections();
        EXPECT_FALSE(job->editpage->text->textCursor().hasSelection());
        if (marks.size() != 1) return "<" + std::to_string(marks.size()) + " marks>";
        EXPECT_EQ(marks[0].format.background().color(), QColor(Qt::red));
        EXPECT_EQ(marks[0].format.foreground().color(), QColor(Qt::white));
        return marks[0].cursor.selectedText().toStdString();
    }
    // Block numbers count from 0 and places in a script from 1. Both helpers read the text cursor,
    // not the mark.
    int line() const { return job->editpage->text->textCursor().block().blockNumber() + 1; }
    int column() const { return job->editpage->text->textCursor().positionInBlock() + 1; }
    jobnode *job = nullptr;
};

TEST_F(ScriptErrorTest, APlaceOutsideTheTextSelectsTheNearestPlace) {
    struct place {
        int32_t line, column;
        int at_line, at_column; // where the cursor lands, 1-based
        const char *selection;
    };
    const place cases[] = {
        {5, 1, 4, 12, "DEFINITIONS"}, // column 1: the end of the previous line
        {5, 6, 5, 6, "="},            // in the line, after no name: the character before
        {5, 90, 5, 8, "1"},           // beyond the line's end: its end
        {40, 3, 8, 4, "END"},         // beyond the last line: the end of the text
        {0, 0, 1, 1, ""},             // before the first line: its start
        {-3, 4, 1, 4, "TIT"},
        // A name after a bracket or an operator is marked alone, without what stands before
        // it.
        {7, 13, 7, 13, "grad"},
        {7, 15, 7, 15, "u"},
    };
    for (const place &c : cases) {
        textlocator where;
        where.line = c.line;
        where.column = c.column;
        // Each case is compared with the whole list of boxes, so the box of the case before has to
        // go.
        messages.clear();
        job->runpage->GUIcatch_parserror(&where, "bad name");
        // The box heads the message with the place the reader gave, as the run log does; a
        // place without a line has none.
        const std::string head = c.line > 0 ? "Line " + std::to_string(c.line) + " Col " +
                                                  std::to_string(c.column) + ":\n"
                                            : "";
        EXPECT_EQ(messages, (std::vector<std::string>{"Error|" + head + "bad name"}));
        EXPECT_EQ(line(), c.at_line) << c.line << ":" << c.column;
        EXPECT_EQ(column(), c.at_column) << c.line << ":" << c.column;
        EXPECT_EQ(selected(), c.selection) << c.line << ":" << c.column;
    }
}

TEST_F(ScriptErrorTest, AnErrorInAnIncludedFileOpensThatFileAndSelectsThePlace) {
    write_file(path("extra.inc"), "k = 2\nm = bad_name + 1\n");
    textfile included;
    included.name.assign(path("extra.inc").toLatin1().constData());
    textlocator where{&included, 13, 2};
    job->runpage->GUIcatch_parserror(&where, "unknown name");
    ASSERT_EQ(stack->job_count(), 2);
    jobnode *opened = stack->currentjob();
    ASSERT_NE(opened, job);
    EXPECT_EQ(opened->kind, EDITJOB);
    QTextCursor cursor = opened->editpage->text->textCursor();
    EXPECT_EQ(cursor.block().blockNumber(), 1);
    ASSERT_EQ(opened->editpage->text->extraSelections().size(), 1);
    EXPECT_EQ(opened->editpage->text->extraSelections()[0].cursor.selectedText().toStdString(),
              "bad_name");
    // A second error there brings the open job to the front instead of opening another,
    // also when the reader names the file from the current folder.
    stack->showjob(job);
    const QString current = QDir::currentPath();
    // The current folder belongs to the whole process, so it is changed only around the one call
    // and restored before the checks.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    included.name.assign("extra.inc");
    job->runpage->GUIcatch_parserror(&where, "unknown name");
    QDir::setCurrent(current);
    EXPECT_EQ(stack->job_count(), 2);
    EXPECT_EQ(stack->currentjob(), opened);
}

// ---- closing, the rotation window, batch slaves ---------------------------------------------

TEST_F(ScriptErrorTest, ClosingWithTheRotationOpenCancelsItAndStillAsks) {
    // The rotation is put up by hand, as if the user had opened it. It must be cancelled even
    // though the close itself is then refused, and the changed text must stay unsaved in the
    // editor.
    job->runpage->rotation->showing = 1;
    job->runpage->rotation->show();
    job->editpage->text->setPlainText("changed");
    job->editpage->set_modified(true);
    answer_question("CancelButton");
    EXPECT_FALSE(job->runpage->askclose());
    EXPECT_EQ(job->runpage->rotation->showing, 0);
    EXPECT_TRUE(job->editpage->modified());
    EXPECT_EQ(read_file(path("plate.pde")), script_text);
    // A running solver is asked about too.
    job->editpage->set_modified(false);
    // With the editor unmodified, the only question left is about the solver. It goes through the
    // dialog service, which the fixture answers Yes, so askclose returns true here.
    job->runpage->rotation->showing = 1;
    job->runpage->thread->state = pdesolved;
    messages.clear();
    EXPECT_TRUE(job->runpage->askclose());
    EXPECT_EQ(messages, (std::vector<std::string>{"Tervane|Do you want to interrupt\n plate?"}));
    job->runpage->thread->state = pdeidle;
}

TEST_F(ScriptErrorTest, ARunCancelsTheRotation) {
    job->runpage->rotation->showing = 1;
    job->runpage->rotation->show();
    stack->runjob(job, false);
    EXPECT_EQ(job->runpage->rotation->showing, 0);
    EXPECT_TRUE(job->runpage->rotation->isHidden());
}

// A thread of its own asks for three slaves while the GUI thread serves events and the queue. Each
// slave must take its master and its closing delay from the calling script's thread.
TEST_F(FileCommandTest, BatchSlavesStartInTurnWhileTheGuiThreadServesEvents) {
    write_file(path("master.pde"), script_text);
    jobnode *master_job =
        stack->GUIcreatejob(path("master.pde").toLatin1().constData(), RUNJOB, nullptr, false);
    PDEThread *master = master_job->runpage->thread;
    // An arbitrary value for the slaves to take over, so that a slave which does not copy its
    // master's delay is noticed.
    master->close_delay = 7;
    std::vector<std::string> items;
    for (const char *item : {"one.pde", "two.pde", "three.pde"}) {
        write_file(path(item), "TITLE 'item'\n");
        items.push_back(path(item).toStdString());
    }
    std::atomic<int> started{0};
    struct batch : BThread {
        batch(const std::vector<std::string> &i, PDEThread *m, std::atomic<int> &s)
            : BThread(stdout, stdout), items(i), master(m), started(s) {}
        std::vector<std::string> items;
        PDEThread *master;
        std::atomic<int> &started;
        void xrun() override {
            for (const std::string &item : items) {
                // The count goes up only when the call has returned, so three means that all the
                // requests have been dealt with.
                shell::batchslave(item.c_str(), master);
                ++started;
            }
        }
    } thread(items, master, started);
    int ticks = 0;
    QTimer timer;
    // The ticks show that timers still fire while the slaves are started, which they would not if
    // the GUI thread were blocked.
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(1);
    // The job list is walked on every pass of the wait, so the same slave is met many times; the
    // set keeps one entry for each thread.
    std::set<PDEThread *> slaves;
    thread.start();
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        for (jobnode *job = stack->jobs; job; job = job->next)
            if (job->runpage && job->runpage->batch_slave) {
                PDEThread *slave = job->runpage->thread;
                EXPECT_EQ(slave->master, master);
                EXPECT_EQ(slave->close_delay, 7);
                EXPECT_TRUE(job->mode & MODE_PLOT);
                slaves.insert(slave);
            }
        return started.load() == 3;
    }));
    thread.wait();
    EXPECT_EQ(slaves.size(), 3u);
    EXPECT_GT(ticks, 0);
}

// ---- the window's own commands ----------------------------------------------------------------

TEST_F(FileCommandTest, CtrlAAndDeleteStayTheEditorsWhileItHasTheFocusInAShownWindow) {
    write_file(path("notes.txt"), "hello world\n");
    jobnode *job =
        stack->GUIcreatejob(path("notes.txt").toLatin1().constData(), EDITJOB, nullptr, false);
    window->show();
    window->activateWindow();
    // Keyboard focus is only given inside an active window, so the focus awaited below would not
    // arrive without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    TextWindow *text = job->editpage->text;
    text->setFocus();
    ASSERT_TRUE(serve_until([&] { return text->hasFocus(); }));
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(chooser.dialogs, 0); // not Save As
    // A text cursor returns a line break as the paragraph separator U+2029, not as "\n". The whole
    // text is selected, its last break included.
    EXPECT_EQ(text->textCursor().selectedText().toStdString(), "hello world\u2029");
    QTest::keyClick(text, Qt::Key_Delete);
    EXPECT_EQ(text->toPlainText().toStdString(), "");
    // Without the editor's focus the keys are the window's commands.
    window->setFocus();
    text->clearFocus();
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    // The dialog finds no queued name and counts as cancelled, so the key reaches Save As without
    // writing a file.
    EXPECT_EQ(chooser.dialogs, 1);
}

TEST_F(FileCommandTest, TheProxyDialogIsAnEmptyModalWindow) {
    int32_t saved = preferences.window[2];
    bool seen = false;
    // Set up before proxybutton is called, since a modal dialog does not let that call return
    // until it is closed. What the handler sees is kept in seen and checked afterwards.
    viewtest::answer_modal([&seen](QWidget *modal) {
        auto *dialog = qobject_cast<ProxyDlg *>(modal);
        if (!dialog) return false;
        seen = dialog->isModal() && dialog->findChildren<QWidget *>().isEmpty() &&
               dialog->parentWidget() == mainwindow;
        dialog->close();
        return true;
    });
    aboutbox = new About(window, "About", 480, 200);
    aboutbox->show();
    window->proxybutton();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(aboutbox->isVisible());
    EXPECT_EQ(preferences.window[2], saved);
    // aboutbox is a global, so it is cleared after the delete to keep a dangling pointer from
    // later tests.
    delete aboutbox;
    aboutbox = nullptr;
}

TEST_F(FileCommandTest, AFatalMessageOffTheGuiThreadGoesThroughTheDialogService) {
    struct failing : BThread {
        failing() : BThread(stdout, stdout) {}
        // Called on the thread itself. The wait below serves events but not the task queue, so the
        // message must get through without task_loop.
        void xrun() override { gui_fatal_hook("heap gone"); }
    } thread;
    thread.start();
    ASSERT_TRUE(serve_until([&] { return thread.isFinished(); }));
    EXPECT_EQ(messages, (std::vector<std::string>{"Fatal|heap gone"}));
}

TEST_F(FileCommandTest, FileCommandsFromOtherThreadsRunOnTheGuiThread) {
    write_file(path("notes.txt"), "hello\n");
    chooser.answers = {path("notes.txt")};
    std::atomic<bool> done{false};
    struct asker : BThread {
        explicit asker(std::atomic<bool> &d) : BThread(stdout, stdout), done(d) {}
        std::atomic<bool> &done;
        void xrun() override {
            // The 3 picks the last filter of the open dialog, "All Files". The job is checked
            // right after the wait, which relies on post returning only when the command has been
            // carried out.
            task_list.post(task_openfile, nullptr, 3);
            done = true;
        }
    } thread(done);
    thread.start();
    ASSERT_TRUE(serve_until([&] {
        task_list.task_loop();
        return done.load();
    }));
    thread.wait();
    EXPECT_EQ(chooser.shown_filter, "All Files(*.*)");
    ASSERT_EQ(stack->job_count(), 1);
    EXPECT_EQ(stack->jobs->kind, EDITJOB);
}

TEST(NewFileTemplateTest, AFailedWriteIsReported) {
    FILE *full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // Without a buffer the error shows at the write itself. With one, a text this short could sit
    // in memory and the failure come only when the file is closed, after build_newfile has
    // returned.
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(control::build_newfile(full));
    fclose(full);
}

} // namespace
