/*
 * Checks that an exception marked as pending in a thread's TBtable is not raised while objects are
 * being destroyed, and is raised by the first traced call afterwards. The test builds one object
 * of each of several owning classes, sets the mark, deletes them all and then makes a traced call.
 * The table's pending, holding and depth values show that nothing was lost and no frame was left
 * behind.
 */
#include <gtest/gtest.h>

#include <string>

#include "baselib/containers/dmatrixpool.h"
#include "baselib/file_fixture.h"
#include "baselib/linalg/dbandmx.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/btoken.h"
#include "baselib/text/linefile.h"
#include "baselib/text/parser.h"
#include "baselib/text/symtab.h"
#include "baselib/text/textfilegroup.h"

namespace {

// A parser with nothing to parse: only its destruction matters here.
class idle_parser : public parser {
    uint16_t readsymbol(int32_t) override { return 0; }
    void rpterror(int32_t, int32_t, const uint16_t *, int32_t, int32_t) override {}
    void do_action(int32_t, int32_t, int32_t) override {}
    void load_tables() override {}
};

// The constructor of trace is the point where a pending exception is thrown.
void traced_step() {
    traced trace("test::traced_step");
}

// A deferred exception waits for the next traced call; when that call runs in a destructor
// it must wait longer, since an exception leaving a destructor ends the process. Every
// owner below calls traced code while it is destroyed.
TEST(PendingException, WaitsWhileDestructorsRunAndIsRaisedAfterwards) {
    temp_folder dir;
    std::string path = dir.write("lines.txt", "one\ntwo\n");
    TBtable *table = current_context()->trace;
    ASSERT_NE(table, nullptr);
    // Kept to show that the traced frames entered during destruction, and by the throwing call,
    // are all taken off again.
    const int depth = table->depth();
    {
        // The objects are made with new so that their destructors run at a chosen moment, after
        // the mark is set. They are given files, nodes or work matrices where possible, so that
        // there is something to release.
        auto *lines = new linefile;
        ASSERT_TRUE(lines->open(path.c_str()));
        lines->next_line();
        auto *files = new textfilegroup;
        ASSERT_TRUE(files->nest_file(path.c_str(), nullptr));
        auto *text = new textfile;
        ASSERT_TRUE(text->load_file(path.c_str(), 100));
        auto *names = new SYMtable;
        names->insert(new SYMnode(bstring("x")));
        auto *scopes = new displaytable;
        scopes->nest()->insert(new SYMnode(bstring("y")));
        auto *writer = new bfilio;
        ASSERT_TRUE(writer->openput(256, dir.file("out.bin").c_str()));
        auto *pool = new ServicePool(2, stdout, stdout);
        auto *matrices = new dmatrixpool(2, 4);
        matrices->get_work(3, 3);
        auto *band = new dbandmxp();
        auto *tokens = new rftoken('p');
        auto *reader = new idle_parser;

        // Set after everything is built, since a traced call during construction would raise the
        // exception too early.
        table->pending = 1;
        delete lines;
        delete files;
        delete text;
        delete names;
        delete scopes;
        delete writer;
        delete pool;
        delete matrices;
        delete band;
        delete tokens;
        delete reader;
        // The mark has outlived all the deletes. Had one of them thrown, the process would have
        // ended before this line.
        EXPECT_EQ(table->pending, 1);
        EXPECT_EQ(table->depth(), depth);
    }
    try {
        traced_step();
        FAIL() << "the pending exception was lost";
    } catch (const rt_exception &e) {
        // The kind of the exception is the value that was stored in pending.
        EXPECT_EQ(e.kind, 1);
    }
    // Raising the exception uses up the mark, so later traced calls run normally.
    EXPECT_EQ(table->pending, 0);
    EXPECT_EQ(table->holding, 0);
    EXPECT_EQ(table->depth(), depth);
}

} // namespace
