/*
 * Checks the script editor's page against real files: expanding tabs on opening, loading and
 * saving byte for byte, Find, printing, fonts and the context menu. The fixture gives each test a
 * temporary folder, owns the pages it opens and restores the process-wide settings the tests
 * change. Message boxes are collected in a list instead of shown, the save questions are clicked
 * by a timer, and the toolkit's own dialogs are replaced by a scripted object. Write failures are
 * produced by lowering the process's file size limit or by closing a folder to writing.
 */
#include "gui/editpage.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <csignal>
#include <deque>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "gui/dialoghandler.h"
#include "gui/mainwindow.h"
#include "gui_fixture.h"
#include "run/cmdline.h"
#include "run/configrec.h"
#include "run/shell.h"

namespace {

// The boxes of the dialog service, kept instead of shown.
struct shown_box {
    std::string caption, text;
};
std::vector<shown_box> boxes;
// Copies the strings, so the record does not depend on the request after the call. A null caption
// or text is kept as an empty string.
int32_t keep_box(int32_t, const DialogRequest &request) {
    boxes.push_back({request.caption ? request.caption : "", request.text ? request.text : ""});
    return 0;
}

// Answers the asynchronous question the next call asks with one of its buttons, by the
// button's object name ("Yesbutton", "Nobutton", "CancelButton").
void answer_question(const char *button) {
    // Must be called before the question is asked, since the asking call blocks. The timer repeats
    // every 20 ms until a window is visible and then clicks once.
    auto *timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, [timer, button] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<AsyncDlg *>(w); d && d->isVisible()) {
                d->findChild<QPushButton *>(button)->click();
                // The timer is still inside its own signal here, so it is deleted later from the
                // event loop rather than at once.
                timer->deleteLater();
                return;
            }
    });
    timer->start(20);
}

// The toolkit's dialogs answered by the test: texts and fonts from queues, the printer
// pointed at a PDF file.
class scripted_dialogs : public EditorDialogs {
public:
    struct text_answer {
        bool confirmed;
        QString text;
    };
    std::deque<text_answer> texts;
    std::vector<QString> captions, offered;
    bool font_confirmed = true;
    QFont font;
    QString pdf; // empty: the printer set-up is cancelled

    // Notes the caption and the text offered before changing anything. An empty queue acts as a
    // cancelled dialog, and a cancelled dialog leaves the caller's text alone.
    bool ask_text(QWidget *, const QString &caption, const QString &label, QString &text) override {
        EXPECT_EQ(label, "Find What Text:");
        captions.push_back(caption);
        offered.push_back(text);
        text_answer answer = texts.empty() ? text_answer{false, QString()} : texts.front();
        if (!texts.empty()) texts.pop_front();
        if (answer.confirmed) text = answer.text;
        return answer.confirmed;
    }
    bool ask_font(QFont &chosen) override {
        if (font_confirmed) chosen = font;
        return font_confirmed;
    }
    // Sends the output to the file in pdf without showing a dialog; with no file name it reports a
    // cancelled set-up.
    bool ask_printer(QPrinter &printer, QWidget *) override {
        if (pdf.isEmpty()) return false;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    }
};

// Lowers the largest file this process may write while it lives, so that a write fails
// part-way as on a full disk (also for root, whom permissions do not stop).
class file_size_limit {
public:
    explicit file_size_limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default the signal sent for crossing the limit ends the process. Once it is ignored,
        // the write fails with an error the editor can report, so this comes before the limit is
        // lowered.
        previous_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        // Only the soft limit is lowered. The hard limit stays, which lets the destructor raise
        // the soft one again without privileges.
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~file_size_limit() {
        // The limit goes back first, so the signal is still ignored for as long as the low limit
        // holds.
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

class EditPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        boxes.clear();
        dialog_autoanswer = keep_box;
        // The tab width, dump flag, fonts and configuration path are shared by the whole process,
        // so they are saved here and put back in TearDown.
        saved_tab_width = cmdline::tab_width;
        saved_html_dump = cmdline::html_dump;
        saved_font = editorfont();
        saved_record = shell::editorfont();
        saved_config_path.copy(preferences.path);
        // Zero keeps opening a page from expanding tabs. Tests that want expansion set a width
        // themselves; the Latin-1 test needs its tab left alone.
        cmdline::tab_width = 0;
        cmdline::html_dump = 0;
    }
    void TearDown() override {
        for (EditPage *page : pages)
            delete page;
        dialog_autoanswer = nullptr;
        cmdline::tab_width = saved_tab_width;
        cmdline::html_dump = saved_html_dump;
        editorfont() = saved_font;
        shell::editorfont() = saved_record;
        preferences.path.copy(saved_config_path);
    }
    std::string path(const char *name) const { return (dir.path() + "/" + name).toStdString(); }
    // Opening for writing empties an existing file, so loops may reuse one name. The bytes are on
    // disk on return because the QFile closes as it goes out of scope.
    std::string make(const char *name, const QByteArray &bytes) const {
        std::string at = path(name);
        QFile file(QString::fromStdString(at));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return at;
    }
    // The marker tells a file that cannot be read from one that is empty.
    static QByteArray contents(const std::string &at) {
        QFile file(QString::fromStdString(at));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // The fixture owns the page and deletes it in TearDown; a test that deletes one earlier must
    // also take it out of the list.
    EditPage *open(const std::string &at) {
        pages.push_back(new EditPage(nullptr, nullptr, at.c_str(), 0));
        return pages.back();
    }

    QTemporaryDir dir;
    std::vector<EditPage *> pages;
    int32_t saved_tab_width = 0;
    uint8_t saved_html_dump = 0;
    QFont saved_font;
    shellfont saved_record;
    bstring saved_config_path;
};

// ---- tab expansion ------------------------------------------------------------------------

TEST_F(EditPageTest, OpeningAScriptExpandsItsTabsOnDiskLineForLine) {
    std::string at = make("plate.pde", "abc\tX\n\tk = 1\nend");
    cmdline::tab_width = 8;
    EditPage *page = open(at);
    // With width 8, "abc" ends at column 3 and gets five blanks, while the tab at column 0 gets
    // eight. The last line gains the newline it lacked.
    EXPECT_EQ(contents(at), "abc     X\n        k = 1\nend\n");
    EXPECT_EQ(page->text->file_text(), "abc     X\n        k = 1\nend\n");
    EXPECT_FALSE(page->modified());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("plate.xtab"))));
}

TEST_F(EditPageTest, TabsGoToTheNextMultipleOfTheWidthOnLinesOfAnyLength) {
    // 5003 is 625 * 8 + 3, so at width 8 the tab after this line becomes five blanks. The length
    // checks that columns are still counted correctly far into a line.
    const QByteArray long_line(5003, 'x');
    struct {
        QByteArray in;
        int32_t width;
        QByteArray out;
    } cases[] = {
        {"a\tb\tc\n\td\n", 4, "a   b   c\n    d\n"},
        {"ab\t\n\t", 2, "ab  \n  \n"},
        {"\t\t|", 3, "      |\n"},
        {"x\r\t\n", 4, "x\r  \n"},
        {long_line + "\tend\n", 8, long_line + "     end\n"},
        {"\n\n\t\n", 8, "\n\n        \n"},
    };
    // A tab already on a stop moves a full width: "ab" at width 2 gets two blanks. A carriage
    // return takes a column like other bytes, so "x\r" at width 4 also gets two.
    for (const auto &c : cases) {
        std::string at = make("t.pde", c.in);
        EXPECT_TRUE(expand_tabs(at.c_str(), c.width));
        EXPECT_EQ(contents(at), c.out) << c.in.left(20).toStdString();
        // Line numbers must survive, so the count of newlines may grow only by the one that ends
        // an unfinished last line.
        EXPECT_EQ(contents(at).count('\n'), c.in.count('\n') + (c.in.endsWith('\n') ? 0 : 1));
    }
}

// Any bytes: each output line holds the input line's pieces between tabs in order, every
// piece after a tab starting on a multiple of the width after one to width blanks, and no
// tab is left. Without a tab the file is not touched.
TEST_F(EditPageTest, AnyBytesExpandLineForLine) {
    // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
    std::mt19937 random(20261212);
    // Tabs are listed three times to make them frequent. The zero byte and the byte above 127
    // check that the text is not handled as a C string or as plain ASCII.
    const char alphabet[] = {'\t', '\t', '\t', ' ', '\n', '\r', 'a', 'b', '\0', '\xe9', '{'};
    for (int round = 0; round < 300; ++round) {
        QByteArray in;
        const int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i)
            in += alphabet[random() % sizeof alphabet];
        // Widths run from 1 to 12.
        const int32_t width = 1 + static_cast<int32_t>(random() % 12);
        std::string at = make("fuzz.pde", in);
        ASSERT_TRUE(expand_tabs(at.c_str(), width)) << round;
        const QByteArray out = contents(at);
        if (!in.contains('\t')) {
            ASSERT_EQ(out, in) << round;
            continue;
        }
        ASSERT_FALSE(out.contains('\t')) << round;
        QList<QByteArray> in_lines = in.split('\n'), out_lines = out.split('\n');
        // Splitting text that ends in a newline leaves an empty piece after it, which is not a
        // line. The output always ends in one here, the input only sometimes.
        if (in.endsWith('\n')) in_lines.removeLast();
        ASSERT_TRUE(out.endsWith('\n')) << round;
        out_lines.removeLast();
        ASSERT_EQ(out_lines.size(), in_lines.size()) << round;
        for (qsizetype l = 0; l < in_lines.size(); ++l) {
            const QList<QByteArray> pieces = in_lines[l].split('\t');
            const QByteArray &line = out_lines[l];
            ASSERT_TRUE(line.startsWith(pieces[0])) << round;
            qsizetype column = pieces[0].size();
            for (qsizetype p = 1; p < pieces.size(); ++p) {
                // The next stop strictly after the column: with width 8, column 3 goes to 8 and
                // column 8 goes to 16.
                const qsizetype next = (column / width + 1) * width;
                ASSERT_EQ(line.mid(column, next - column), QByteArray(next - column, ' ')) << round;
                ASSERT_EQ(line.mid(next, pieces[p].size()), pieces[p]) << round;
                column = next + pieces[p].size();
            }
            // Nothing may follow the last piece, such as blanks left at the end.
            ASSERT_EQ(line.size(), column) << round;
        }
    }
}

TEST_F(EditPageTest, TheSwitchUZeroExpandsToFourColumns) {
    bstring file;
    // The arguments are writable arrays because argv is an array of char pointers without const,
    // which string literals do not convert to.
    char program[] = "tervane", zero[] = "-U0";
    char *argv[] = {program, zero};
    ccontrol::get_params(file, 2, argv);
    EXPECT_EQ(cmdline::tab_width, 4);
    std::string at = make("four.pde", "\tx\n");
    open(at);
    EXPECT_EQ(contents(at), "    x\n");
}

TEST_F(EditPageTest, TheTemporaryFileDropsOnlyTheFileNamesExtension) {
    // A dot in a folder's name is no extension, nor is the one that starts a hidden file's name,
    // and of several extensions only the last is dropped.
    struct {
        const char *path, *temporary;
    } cases[] = {
        {"/a/b/plate.pde", "/a/b/plate.xtab"},
        {"/a.b/plain", "/a.b/plain.xtab"},
        {"/a/.hidden", "/a/.hidden.xtab"},
        {"s.tar.gz", "s.tar.xtab"},
        {"plain", "plain.xtab"},
        {"./plain", "./plain.xtab"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(xtab_name(c.path), c.temporary) << c.path;
}

TEST_F(EditPageTest, AFailedExpansionLeavesTheFileAsItWasAndStillOpensIt) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("d.x"));
    const QByteArray original = "a\tb\n\tc\n";
    std::string at = make("d.x/plain", original);
    cmdline::tab_width = 8;

    // The temporary name taken by a folder: the file cannot be written beside the script.
    ASSERT_TRUE(QDir(dir.path()).mkdir("d.x/plain.xtab"));
    EditPage *page = open(at);
    EXPECT_EQ(contents(at), original);
    // The page still loads the script with its tabs, and the failed expansion is not reported in a
    // box.
    EXPECT_EQ(page->text->file_text(), QString::fromLatin1(original));
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(QDir(dir.path()).rmdir("d.x/plain.xtab"));

    // The write cut short, as on a full disk: the old file stays and nothing is left over.
    {
        // The original has 7 bytes and its expansion 20, so a limit of 7 lets the write start but
        // not finish.
        file_size_limit limit(static_cast<rlim_t>(original.size()));
        EXPECT_FALSE(expand_tabs(at.c_str(), 8));
    }
    EXPECT_EQ(contents(at), original);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("d.x/plain.xtab"))));

    // A folder that cannot be written (permissions do not stop root).
    if (geteuid() != 0) {
        QFile::setPermissions(QString::fromStdString(path("d.x")),
                              QFile::ReadOwner | QFile::ExeOwner);
        EditPage *locked = open(at);
        EXPECT_EQ(contents(at), original);
        EXPECT_EQ(locked->text->file_text(), QString::fromLatin1(original));
        // The folder is opened again because the expansion at the end of the test has to create a
        // file in it.
        QFile::setPermissions(QString::fromStdString(path("d.x")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Only plain files are rewritten: a device may never end, and a folder has no lines.
    EXPECT_FALSE(expand_tabs("/dev/zero", 8));
    EXPECT_FALSE(expand_tabs(path("d.x").c_str(), 8));

    // Once nothing is in the way, the same path without an extension expands.
    EXPECT_TRUE(expand_tabs(at.c_str(), 8));
    EXPECT_EQ(contents(at), "a       b\n        c\n");
}

TEST_F(EditPageTest, ThroughALinkTheFileItNamesIsExpandedAndTheLinkStays) {
    std::string real = make("real.pde", "\tx\n");
    std::string link = path("link.pde");
    ASSERT_TRUE(QFile::link(QString::fromStdString(real), QString::fromStdString(link)));
    // Renaming a new file over the link's own path would turn the link into a plain file, so the
    // expansion has to work on the file it points to.
    EXPECT_TRUE(expand_tabs(link.c_str(), 2));
    EXPECT_TRUE(QFileInfo(QString::fromStdString(link)).isSymLink());
    EXPECT_EQ(contents(real), "  x\n");
}

TEST_F(EditPageTest, AFileWithoutTabsIsNotRewritten) {
    std::string at = make("still.pde", "no tabs here\n");
    // A time far in the past, so that a rewrite would show as a newer modification time.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1000000000);
    {
        QFile file(QString::fromStdString(at));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    }
    cmdline::tab_width = 8;
    open(at);
    EXPECT_EQ(QFileInfo(QString::fromStdString(at)).lastModified(), stamp);
    EXPECT_EQ(contents(at), "no tabs here\n");
}

// ---- loading and saving -------------------------------------------------------------------

TEST_F(EditPageTest, Latin1FilesComeBackByteForByte) {
    // The length is given because the bytes are not meant as text. 0xa0 is the delicate one:
    // QTextDocument::toPlainText() turns a no-break space into a blank, so saving cannot rely on
    // that call alone.
    const QByteArray bytes("caf\xe9\t\xa0x\n\xff\x01 end\n\n", 16);
    std::string at = make("latin.pde", bytes);
    EditPage *page = open(at);
    EXPECT_EQ(page->text->document()->firstBlock().text().at(3), QChar(0xe9));
    // The text was not edited, so the flag is raised by hand to show that saving clears it.
    page->set_modified(true);
    ASSERT_TRUE(page->save());
    EXPECT_EQ(contents(at), bytes);
    EXPECT_FALSE(page->modified());
    EXPECT_EQ(page->name.text, QFileInfo(QString::fromStdString(at)).absoluteFilePath());
}

TEST_F(EditPageTest, AFileThatCannotBeReadOpensEmptyAndSaysWhy) {
    cmdline::html_dump = 1;
    EditPage *page = open(path("missing.pde"));
    EXPECT_EQ(page->text->toPlainText(), "(Empty)");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Open failed");
    // Searching backwards from position 0 only matches at the start, which makes this a prefix
    // test; the reason that follows is left open.
    EXPECT_EQ(boxes[0].text.rfind("Could not open file for reading: ", 0), 0u);
    EXPECT_EQ(cmdline::html_dump, 1); // kept for the next page that loads
}

// Whatever bytes a script holds (but the carriage return, which the editor reads as the end
// of a line), it is saved back unchanged.
TEST_F(EditPageTest, AnyBytesAreSavedAsTheyWereRead) {
    std::mt19937 random(20261213);
    for (int round = 0; round < 60; ++round) {
        QByteArray bytes;
        const int length = static_cast<int>(random() % 300);
        for (int i = 0; i < length; ++i) {
            char c = static_cast<char>(random() % 256);
            // A carriage return is replaced by a newline, so the other 255 byte values are all
            // possible.
            bytes += c == '\r' ? '\n' : c;
        }
        std::string at = make("bytes.pde", bytes);
        EditPage *page = open(at);
        page->set_modified(true);
        ASSERT_TRUE(page->save()) << round;
        ASSERT_EQ(contents(at), bytes) << round;
        // Deleted in each round so that pages do not pile up, and removed from the list so that
        // TearDown does not delete it twice.
        delete page;
        pages.pop_back();
    }
}

TEST_F(EditPageTest, ADeviceOrPipeIsNotReadAndThePageSaysWhy) {
    // /dev/zero never ends, and a pipe without a writer would block in its open: both would
    // take the program with them.
    const QString pipe = dir.path() + "/pipe.pde";
    // The pipe gets no writer, so an ordinary open for reading would wait here forever.
    ASSERT_EQ(mkfifo(pipe.toLatin1().constData(), 0600), 0);
    cmdline::html_dump = 1;
    for (const std::string &at : {std::string("/dev/zero"), pipe.toStdString()}) {
        boxes.clear();
        EditPage *page = open(at);
        EXPECT_EQ(page->text->toPlainText(), "(Empty)") << at;
        ASSERT_EQ(boxes.size(), 1u) << at;
        EXPECT_EQ(boxes[0].caption, "Open failed");
        EXPECT_EQ(boxes[0].text, "Could not open file for reading: Not a regular file");
    }
    // Neither refused page used up the flag.
    EXPECT_EQ(cmdline::html_dump, 1);
}

TEST_F(EditPageTest, AFailedSaveKeepsTheOldFileAndTheModifiedFlagAndSaysSo) {
    std::string at = make("keep.pde", "old\n");
    EditPage *page = open(at);
    // 200 bytes against the limit of 16 below, so the write begins and then fails.
    page->text->setPlainText(QString(200, 'n'));
    page->set_modified(true);
    {
        file_size_limit limit(16);
        EXPECT_FALSE(page->save());
    }
    EXPECT_EQ(contents(at), "old\n");
    EXPECT_TRUE(page->modified());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text.rfind("Cannot write " + std::string(page->name.text), 0), 0u);
    // The old script is the only file left, so the failed save has cleaned up its partial output.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.pde"});

    boxes.clear();
    // The parent folder does not exist, so this fails on opening, with another message than a
    // write that is cut short.
    std::string nowhere = path("no/such/folder.pde");
    EXPECT_FALSE(page->saveas(nowhere.c_str()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Cannot open " + nowhere + " for writing!");

    // With the limit gone the same page saves to its own file, so neither failure changed its name
    // or lost its text.
    EXPECT_TRUE(page->save());
    EXPECT_EQ(contents(at), QByteArray(200, 'n'));
    EXPECT_FALSE(page->modified());
}

TEST_F(EditPageTest, AWritableScriptInAFolderThatCannotBeWrittenIsStillSaved) {
    // No file can be made beside the script, so it is written in place.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    ASSERT_TRUE(QDir(dir.path()).mkdir("shut"));
    std::string at = make("shut/plate.pde", "old\n");
    const QString folder = QString::fromStdString(path("shut"));
    // The folder refuses new files, but the script in it keeps its own write permission.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    EditPage *page = open(at);
    page->text->setPlainText("new");
    page->set_modified(true);
    // The result is kept and the folder opened again before anything is checked, so the temporary
    // folder can be removed whatever the outcome.
    const bool saved = page->save();
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(saved);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(contents(at), "new");
    EXPECT_FALSE(page->modified());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"plate.pde"});
}

TEST_F(EditPageTest, SaveAsWritesTheOtherFileAndKeepsNameAndFlag) {
    std::string at = make("first.pde", "one\n");
    EditPage *page = open(at);
    page->text->setPlainText("two");
    page->set_modified(true);
    std::string other = path("second.pde");
    // saveas writes a copy: the page still belongs to the first file, whose text on disk is older,
    // and so it stays modified.
    ASSERT_TRUE(page->saveas(other.c_str()));
    EXPECT_EQ(contents(other), "two");
    EXPECT_EQ(contents(at), "one\n");
    EXPECT_TRUE(page->modified());
    EXPECT_STREQ(page->name.text,
                 QFileInfo(QString::fromStdString(at)).absoluteFilePath().toStdString().c_str());
}

TEST_F(EditPageTest, AskToSaveFollowsTheAnswer) {
    struct {
        const char *button; // null: the text is not modified and nothing is asked
        bool cut_writes;
        // The result is false when the user cancels or when the save fails, and in both cases the
        // text stays modified. "No" gives true, drops the flag and leaves the file as it was.
        bool result, still_modified;
        QByteArray on_disk;
    } cases[] = {
        {nullptr, false, true, false, "old\n"},    {"CancelButton", false, false, true, "old\n"},
        {"Nobutton", false, true, false, "old\n"}, {"Yesbutton", false, true, false, "new text"},
        {"Yesbutton", true, false, true, "old\n"},
    };
    for (const auto &c : cases) {
        std::string at = make("ask.pde", "old\n");
        EditPage *page = open(at);
        if (c.button) {
            page->text->setPlainText("new text");
            page->set_modified(true);
            answer_question(c.button);
        }
        bool result;
        if (c.cut_writes) {
            // "new text" needs 8 bytes, so the save after "Yes" fails. The limit ends with this
            // block, before the file is read back and the next round writes its own.
            file_size_limit limit(2);
            result = page->asktosave();
        } else {
            result = page->asktosave();
        }
        EXPECT_EQ(result, c.result) << (c.button ? c.button : "unmodified");
        EXPECT_EQ(page->modified(), c.still_modified) << (c.button ? c.button : "unmodified");
        EXPECT_EQ(contents(at), c.on_disk) << (c.button ? c.button : "unmodified");
    }
}

TEST_F(EditPageTest, OfferToSaveSavesOnYesAndDropsTheFlagEitherWay) {
    for (const char *button : {"Yesbutton", "Nobutton"}) {
        std::string at = make("offer.pde", "old\n");
        EditPage *page = open(at);
        page->text->setPlainText("new");
        page->set_modified(true);
        answer_question(button);
        page->offertosave();
        EXPECT_FALSE(page->modified()) << button;
        // Only "Yesbutton" starts with a Y, so only that round expects the new text on disk.
        EXPECT_EQ(contents(at), button[0] == 'Y' ? "new" : "old\n") << button;
    }
}

// ---- Find ---------------------------------------------------------------------------------

TEST_F(EditPageTest, FindWalksThroughTheMatchesIgnoringCase) {
    std::string at = make("find.pde", "alpha beta\nBeta gamma\nbeta\n");
    EditPage *page = open(at);
    scripted_dialogs answers;
    // The editor is handed a pointer to a local object, which must live through every call that
    // may open a dialog.
    page->text->dialogs = &answers;
    // The last search text is shared between editors, so what an earlier test searched for is
    // cleared.
    lastsearch().clear();

    // An empty text does nothing.
    answers.texts = {{true, ""}};
    page->text->find();
    EXPECT_EQ(page->text->textCursor().position(), 0);
    EXPECT_TRUE(boxes.empty());

    // Three answers for the three matches and a fourth for the search that runs off the end.
    answers.texts = {{true, "BETA"}, {true, "BETA"}, {true, "BETA"}, {true, "BETA"}};
    struct {
        int line, start, end;
    } matches[] = {{0, 6, 10}, {1, 0, 4}, {2, 0, 4}};
    for (const auto &m : matches) {
        page->text->find();
        QTextCursor cursor = page->text->textCursor();
        EXPECT_EQ(cursor.blockNumber(), m.line);
        EXPECT_EQ(cursor.selectionStart() - cursor.block().position(), m.start);
        EXPECT_EQ(cursor.positionInBlock(), m.end); // the next search starts here
        EXPECT_EQ(cursor.selectedText().toLower(), "beta");
    }
    EXPECT_EQ(answers.captions, (std::vector<QString>{"Find from line 0", "Find from line 0",
                                                      "Find from line 0", "Find from line 1"}));
    EXPECT_EQ(answers.offered.back(), "BETA"); // the last search text is offered again
    EXPECT_TRUE(boxes.empty());

    // Off the end.
    page->text->find();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Find");
    EXPECT_EQ(boxes[0].text, "Not found");

    // A cancelled Find forgets the text.
    answers.texts = {{false, "ignored"}};
    page->text->find();
    // The cancelled dialog's own text is not taken over either, and no "Not found" box is added.
    EXPECT_TRUE(lastsearch().isEmpty());
    EXPECT_EQ(boxes.size(), 1u);
}

// ---- printing -----------------------------------------------------------------------------

int pdf_pages(const QString &file) {
    QFile pdf(file);
    if (!pdf.open(QIODevice::ReadOnly)) return -1;
    QByteArray bytes = pdf.readAll();
    // The shorter pattern also matches the page tree's "/Type /Pages", so those are taken off:
    // three pages and one tree give 4 - 1 = 3.
    return static_cast<int>(bytes.count("/Type /Page") - bytes.count("/Type /Pages"));
}

TEST_F(EditPageTest, PrintingALongScriptStartsNewPages) {
    QByteArray lines;
    for (int i = 0; i < 400; ++i)
        lines += "line " + QByteArray::number(i) + "\n";
    std::string short_script = make("short.pde", "TITLE 'short'\nEND\n");
    std::string long_script = make("long.pde", lines);
    scripted_dialogs answers;

    EditPage *one = open(short_script);
    one->text->dialogs = &answers;
    // No file name is set yet, so the scripted set-up reports a cancel and nothing is printed.
    one->text->print(); // cancelled
    answers.pdf = dir.path() + "/short.pdf";
    EXPECT_FALSE(QFile::exists(answers.pdf));
    one->text->print();
    EXPECT_EQ(pdf_pages(answers.pdf), 1);

    EditPage *many = open(long_script);
    answers.pdf = dir.path() + "/long.pdf";
    QPrinter printer(QPrinter::ScreenResolution);
    // Called directly to point this printer at the file, since print_on takes a printer that is
    // already set up and returns the number of pages.
    answers.ask_printer(printer, nullptr);
    int32_t pages = many->text->print_on(printer);
    EXPECT_GT(pages, 2);
    EXPECT_EQ(pdf_pages(answers.pdf), pages);
    // Each full page holds the lines down to the first past the bottom margin.
    QPrinter probe(QPrinter::ScreenResolution);
    const int h = probe.pageLayout().paintRectPixels(probe.resolution()).height();
    // A twentieth of the height is kept free at the top and at the bottom. A height of 1000 and a
    // line spacing of 15 would give (1000 - 50 - 50) / 15 = 60 lines.
    const int per_page = (h - h / 20 - h / 20) / QFontMetrics(editorfont(), &probe).lineSpacing();
    // A page holds one line more than fits, so this divides by per_page + 1 and rounds up: with
    // 60, (400 + 60) / 61 = 7. One page of difference is allowed.
    EXPECT_NEAR(pages, (400 + per_page) / (per_page + 1), 1);
}

// ---- fonts and the context menu -----------------------------------------------------------

TEST_F(EditPageTest, AConfirmedFontChangesThisEditorAtOnceAndEveryLaterOne) {
    std::string config = path("tervane6.ini");
    // Points the preferences at the temporary folder, so the choice is not written to the user's
    // own configuration; TearDown puts the path back.
    preferences.path.assign(config.c_str());
    std::string at = make("font.pde", "x\n");
    EditPage *asking = open(at);
    EditPage *other = open(at);
    const int before = other->text->font().pointSize();

    scripted_dialogs answers;
    answers.font = QFont("Courier", 17);
    // The cancelled choice comes first, while the configuration file does not exist yet, so
    // finding it afterwards shows that this call wrote it.
    answers.font_confirmed = false;
    asking->text->dialogs = &answers;
    asking->text->choosefont();
    EXPECT_EQ(asking->text->font().pointSize(), before);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(config))); // written in every case

    answers.font_confirmed = true;
    asking->text->choosefont();
    EXPECT_EQ(asking->text->font().pointSize(), 17);
    // A page that is already open keeps its font, while the page opened next starts with the new
    // one.
    EXPECT_EQ(other->text->font().pointSize(), before);
    EXPECT_EQ(open(at)->text->font().pointSize(), 17);
    EXPECT_EQ(asking->text->space_width, QFontMetrics(answers.font).horizontalAdvance(' '));
    // The tab stop follows the new font, at four times the width of its blank.
    EXPECT_EQ(asking->text->tabStopDistance(), 4 * asking->text->space_width);
    // The record lists size, weight, italic and the quoted family, in the order getfont gives the
    // three numbers.
    EXPECT_TRUE(contents(config).contains("[EDITFONT] 17 50 0 \"Courier\""))
        << contents(config).toStdString();

    char family[64];
    int32_t size, weight, italic;
    EditPage::getfont(family, sizeof family, size, weight, italic);
    EXPECT_STREQ(family, "Courier");
    EXPECT_EQ(size, 17);
    EXPECT_EQ(italic, 0);

    // The preferences' font goes to later editors only.
    EditPage::setfont("Mono", 12, 75, 1);
    // Unlike choosefont, setfont leaves open editors alone, so the one that chose 17 points keeps
    // it.
    EXPECT_EQ(asking->text->font().pointSize(), 17);
    EditPage *later = open(at);
    EXPECT_EQ(later->text->font().pointSize(), 12);
    EXPECT_TRUE(later->text->font().italic());
    EditPage::getfont(family, sizeof family, size, weight, italic);
    EXPECT_STREQ(family, "Mono");
    EXPECT_EQ(size, 12);
    EXPECT_EQ(weight, 75);
    EXPECT_EQ(italic, 1);
}

TEST_F(EditPageTest, ARightClickPopsUpTheMainWindowsEditMenu) {
    // Made before the click, because it is this window's menu that the click must bring up.
    auto *window = new MainWindow();
    EditPage *page = open(make("menu.pde", "x\n"));
    QPoint at(5, 5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, page->text->viewport()->mapToGlobal(at));
    // sendEvent returns once the event is handled, so the menu can be checked straight away. This
    // needs a menu that pops up without waiting for a choice.
    QApplication::sendEvent(page->text->viewport(), &click);
    EXPECT_TRUE(window->edit_menu->isVisible());
    window->edit_menu->hide();
    delete window;
}

} // namespace
