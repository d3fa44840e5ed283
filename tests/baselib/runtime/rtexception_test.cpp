/*
 * Checks the runtime's error path from the text helpers up to the raisers: what message, kind,
 * location and traceback an rt_exception carries, and what is written to the streams meanwhile.
 * Most tests pass a raiser to caught and inspect the copy it returns. The parse error tests depend
 * on the calling thread's context, because the reports go to its debug and log streams; they swap
 * in temporary files and put the old streams back straight after the raise.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/textfile.h"

namespace {

// Runs a raiser and returns the exception it threw.
template <typename F> rt_exception caught(F raise) {
    try {
        raise();
    } catch (const rt_exception &e) {
        // Returned by value, so the caller can read the texts after the handler has ended; copies
        // share them. A thrown value of another type is not caught here and fails the test.
        return e;
    }
    // ADD_FAILURE records the failure and carries on, which a function with a return value needs;
    // FAIL would return without one.
    ADD_FAILURE() << "nothing thrown";
    return rt_exception();
}

TEST(CharText, CopyAndConcatenate) {
    char *empty = charcopy(nullptr);
    EXPECT_STREQ(empty, "");
    char *x = charcat(nullptr, "x");
    EXPECT_STREQ(x, "x");
    // Appending null hands back the same block, so x stays valid and is freed only once.
    EXPECT_EQ(charcat(x, nullptr), x);
    x = charcat(x, "yz");
    EXPECT_STREQ(x, "xyz");
    free(x);
    free(empty);
    // The texts are numbered from 1: text(2) is the null argument, read back as an empty string,
    // and set_text4 replaces "d".
    charrecord r("a", nullptr, "c", "d", "e");
    r.set_text4("four");
    EXPECT_STREQ(r.text(2), "");
    EXPECT_STREQ(r.text(4), "four");
}

TEST(Raisers, ExactTexts) {
    struct raiser_case {
        std::function<void()> raise;
        const char *message;
    } cases[] = {
        {[] { trap_error("Illegal dvector Reference Release"); },
         "Illegal dvector Reference Release"},
        {[] { uncle_error("MATRIX DIMENSION ERROR"); }, "MATRIX DIMENSION ERROR"},
        {[] { length_error(3, 4, "dvector::zaxpy"); }, "Length Error 3:4 in dvector::zaxpy"},
        {[] { index_error(7, 5, "dvector::get"); }, "Index Error [7] of 5 in dvector::get"},
        {[] { index_error(0, 2); }, "Index Error [0] of 2"},
    };
    // The place is optional: index_error(0, 2) gives a message without the " in ..." ending. The
    // raisers in the table all throw rt_error with a traceback.
    for (const auto &c : cases) {
        rt_exception e = caught(c.raise);
        EXPECT_EQ(e.kind, rt_error);
        EXPECT_STREQ(e.message, c.message);
        EXPECT_NE(e.traceback, nullptr);
    }
}

TEST(Raisers, TrapWritesItsReportToStandardOutput) {
    testing::internal::CaptureStdout();
    caught([] { trap_error("ENLIST 0"); });
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the TRAP line; the second report may stand anywhere in it.
    EXPECT_EQ(out.rfind("TRAP: ENLIST 0\n", 0), 0u);
    EXPECT_NE(out.find("RT_Exception ENLIST 0\n"), std::string::npos);
}

TEST(RtException, SystemErrorCarriesNumberAndText) {
    // The constructor for rt_system picks up errno, so it is set directly before, with no call
    // between that could change it.
    errno = ENOENT;
    rt_exception e("open: missing.pde", rt_system);
    EXPECT_EQ(e.errnum, ENOENT);
    EXPECT_EQ(std::string(e.message), std::string("open: missing.pde\n") + strerror(ENOENT));
    errno = EACCES;
    rt_exception bare(rt_system);
    EXPECT_STREQ(bare.message, strerror(EACCES));
    EXPECT_NE(bare.traceback, nullptr);
    // A kind other than rt_system, given without a text, leaves both message and traceback null,
    // so code that prints a caught exception has to allow for that.
    rt_exception kind_only(rt_close);
    EXPECT_EQ(kind_only.message, nullptr);
    EXPECT_EQ(kind_only.traceback, nullptr);
}

TEST(RtException, CopiesShareTheirTexts) {
    rt_exception a("shared", rt_error);
    rt_exception b = a;
    // The pointers themselves are compared, not the characters: a copy refers to the same text.
    // The assignment below must share in the same way as the copy constructor.
    EXPECT_EQ(a.message, b.message);
    rt_exception c;
    c = b;
    EXPECT_EQ(c.traceback, a.traceback);
}

TEST(CheckInterrupt, WordsAndPause) {
    std::atomic<int32_t> word{0};
    EXPECT_EQ(check_interrupt(nullptr), 0);
    EXPECT_EQ(check_interrupt(&word), 0);
    word = 3;
    // 3 is returned and left in the word, whereas 2 below is used up: it throws and the word goes
    // back to 0, so one request interrupts once.
    EXPECT_EQ(check_interrupt(&word), 3);
    EXPECT_EQ(word.load(), 3);
    word = 2;
    rt_exception e = caught([&] { check_interrupt(&word); });
    EXPECT_STREQ(e.message, "INTERRUPT");
    EXPECT_EQ(word.load(), 0);
    word = 1;
    // The word is 1, so check_interrupt has to wait until this thread changes it after 50 ms. Had
    // it not waited, it would have returned before the 4 was stored.
    std::thread resume([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        word = 4;
    });
    EXPECT_EQ(check_interrupt(&word), 4);
    resume.join();
}

TEST(Thrower, InternalErrorAndHaltedRun) {
    rt_exception e = caught([] { Thrower::internal_error("bad tree"); });
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_EQ(std::string(e.message), std::string("Error: bad tree\n") + internal_error_advice);
    EXPECT_EQ(
        std::string(internal_error_advice).rfind("An internal processing error has occurred.\n", 0),
        0u);
    rt_exception h = caught([] { Thrower::run_halted("No convergence"); });
    EXPECT_STREQ(h.message, "Error: \nNo convergence\nRun Halted.");
    // A text of 3000 characters has to arrive uncut in the message.
    std::string longtext(3000, 'q');
    rt_exception l = caught([&] { Thrower::internal_error(longtext.c_str()); });
    EXPECT_NE(std::string(l.message).find(longtext), std::string::npos);
}

TEST(Thrower, RequestsCarryTheirKinds) {
    EXPECT_EQ(caught([] { Thrower::close_request(); }).kind, rt_close);
    EXPECT_STREQ(caught([] { Thrower::close_request("closed"); }).message, "closed");
    EXPECT_EQ(caught([] { Thrower::interrupt_request(); }).kind, rt_end_run);
}

TEST(Thrower, ParseErrorReportsToBothStreamsAndKeepsTheLocation) {
    ThreadContext *context = current_context();
    FILE *debug = tmpfile();
    FILE *log = tmpfile();
    FILE *old_debug = context->debug;
    FILE *old_log = context->log;
    context->debug = debug;
    context->log = log;
    // The file only has to be non-null: it is the address of the locator itself, not a textfile,
    // so nothing may read through it.
    textlocator where;
    where.file = reinterpret_cast<textfile *>(&where);
    where.line = 12;
    where.column = 5;
    rt_exception e = caught([&] { Thrower::parse_error(where, "Unknown name", " 'q'", "!"); });
    // The streams are restored before the assertions, since a failing ASSERT leaves the test at
    // once and later tests on this thread would inherit the temporary files.
    context->debug = old_debug;
    context->log = old_log;
    EXPECT_EQ(e.kind, rt_script);
    EXPECT_STREQ(e.message, "Unknown name 'q'!");
    ASSERT_NE(e.location, nullptr);
    EXPECT_EQ(e.location->line, 12);
    EXPECT_EQ(e.location->column, 5);
    EXPECT_EQ(std::string(e.traceback).rfind("-----Called from Thrower::parse_error\n", 0), 0u);
    for (FILE *f : {debug, log}) {
        char text[256] = {};
        // C requires a reposition or flush between writing a stream and reading it; this one also
        // returns to the first byte.
        rewind(f);
        size_t n = fread(text, 1, sizeof text - 1, f);
        std::string got(text, n);
        // The log shows the whole text, not only its first part.
        EXPECT_EQ(got.rfind("***** Line 12 Col 5:\nUnknown name 'q'!\n", 0), 0u) << got;
        fclose(f);
    }
}

// A report at a line of a file read for the script names that file, while it is open; a place
// whose file is the script, is gone or is no file at all is reported as before, without the
// file being followed.
TEST(Thrower, ParseErrorNamesAFileReadForTheScript) {
    ThreadContext *context = current_context();
    FILE *old_log = context->log;
    // Raises one parse error at the given file with a fresh log in place and returns what was
    // logged, up to 255 bytes.
    auto report = [&](textfile *file) {
        FILE *log = tmpfile();
        context->log = log;
        textlocator where{file, 7, 4};
        caught([&] { Thrower::parse_error(where, "Illegal Symbol"); });
        context->log = old_log;
        char text[256] = {};
        rewind(log);
        const size_t n = fread(text, 1, sizeof text - 1, log);
        fclose(log);
        return std::string(text, n);
    };
    auto *included = new textfile;
    included->set_name("part.inc");
    // This call makes the file appear in reports; script below has a name too but is not marked,
    // so its report stays at two lines.
    included->name_in_errors();
    textfile script;
    script.set_name("job.pde");
    EXPECT_EQ(report(included), "***** Line 4 Col 7:\nIllegal Symbol\nThe line is in part.inc\n");
    EXPECT_EQ(report(&script), "***** Line 4 Col 7:\nIllegal Symbol\n");
    // Keeps the address past the delete. The same pointer gave a third line above and must now
    // give two, so a file has to drop out of the lookup when it is destroyed.
    textfile *gone = included;
    delete included;
    EXPECT_EQ(report(gone), "***** Line 4 Col 7:\nIllegal Symbol\n");
    EXPECT_EQ(report(reinterpret_cast<textfile *>(uintptr_t(0x1000))),
              "***** Line 4 Col 7:\nIllegal Symbol\n");
}

// A node of the test's own: the raisers read its listing and its location through the two
// functions declared beside it, as they read an expression node's.
struct located_node {
    textlocator where;
    int printed = 0;
};
// The raiser finds this overload and error_location by argument-dependent lookup, so both must
// stay in the namespace of located_node. Only a listing captioned "Parse_Error" adds 1 to printed.
void print_error_tree(located_node *node, FILE *, const char *caption) {
    node->printed += !strcmp(caption, "Parse_Error");
}
const textlocator *error_location(located_node *node) {
    return &node->where;
}

TEST(Thrower, ReaderErrorWithoutAnyLocationIsAnInternalError) {
    rt_exception unplaced = caught([] { Thrower::reader_error(nullptr, "Bad value"); });
    EXPECT_EQ(unplaced.kind, rt_script);
    ASSERT_NE(unplaced.location, nullptr);
    EXPECT_EQ(unplaced.location->line, 0);

    located_node node;
    rt_exception e = caught([&] { Thrower::reader_error(&node, "Argument of EXP is too large "); });
    EXPECT_EQ(e.kind, rt_error);
    EXPECT_EQ(std::string(e.message).rfind("Error: Argument of EXP is too large ", 0), 0u);
    EXPECT_EQ(node.printed, 1);
    node.where.file = reinterpret_cast<textfile *>(&node);
    node.where.line = 3;
    EXPECT_EQ(caught([&] { Thrower::reader_error(&node, "x"); }).kind, rt_script);
}

} // namespace
