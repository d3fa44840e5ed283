#include <memory>

#include "run/runfixture.h"

using namespace runtest;

namespace {

// Runs through the real script reader.
class ReaderRun : public RunFolder {
protected:
    ReaderRun() { stages = &program_stages(); }
    std::string run(const std::string &text, bool *failed) {
        write_file(path("job.pde"), text);
        auto t = make_thread("job.pde");
        t->runjob(0);
        EXPECT_TRUE(t->wait(QDeadlineTimer(5000)));
        *failed = t->failed.load();
        return read_file(path("job.log"));
    }
};

// A syntax error in a silent run is written into the run log and ends the run at once as a
// failure, instead of leaving the thread idle for a user who is not there.
TEST_F(ReaderRun, SyntaxErrorInASilentRunEndsItAsAFailure) {
    runlink::switches sw;
    sw.silent = true;
    sw.quit_at_end = true;
    sw.parse_only = true;
    runlink::set_switches(sw);
    bool failed = false;
    int32_t before = PDEThread::failures();
    auto start = std::chrono::steady_clock::now();
    std::string log = run("END\n", &failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(failed);
    EXPECT_EQ(PDEThread::failures(), before + 1);
    EXPECT_NE(log.find("\nSTART " + dir + "job.pde  14:05:09 3/7/26\n***** Line 1 Col 4:\n"),
              std::string::npos)
        << log;
    // The whole message, with the symbols the grammar would have taken there.
    EXPECT_NE(log.find("***** Line 1 Col 4:\nTervane grammar does not allow 'END' in this "
                       "location.\nAllowable symbols include:\nBATCH\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" +00:00:00| END 14:05:09 3/7/26\n"), std::string::npos) << log;
    EXPECT_NE(read_file(path("job.dbg")).find("===  " + dir + "job.pde 14:05:09 3/7/26\n"),
              std::string::npos);
}

} // namespace
