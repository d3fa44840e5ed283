// A run's pages exported as Encapsulated PostScript and read by Ghostscript, beside the
// answer the run prints: the texts as written, the labels apart, and each text in the colour
// the pane paints it in. A missing Ghostscript fails the test by its name: scripts/deps.sh
// installs it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "program_fixture.h"

namespace {

using run_test::read_file;

// The full path of a program on PATH; empty when there is none.
std::string program(const char *name) {
    const char *path = std::getenv("PATH");
    const std::string folders = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= folders.size();) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// Runs a command; its exit code and what it wrote, standard error included.
int run_command(const std::string &command, std::string &output) {
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string &path) {
    return "'" + path + "'";
}

// The line before the one that holds `text`, of the lines that end in `ending`.
std::string last_line_before(const std::string &file, const std::string &text,
                             const std::string &ending) {
    const size_t at = file.find(text);
    if (at == std::string::npos) return "<no " + text + ">";
    std::string found = "<none>";
    for (size_t start = 0; start < at;) {
        size_t end = file.find('\n', start);
        if (end == std::string::npos || end > at) break;
        const std::string line = file.substr(start, end - start);
        if (line.size() >= ending.size() &&
            line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
            found = line;
        start = end + 1;
    }
    return found;
}

// The runs of rows of a grey picture that hold ink (a pixel darker than mid-grey) within the
// box: first and last row of each.
std::vector<std::pair<int, int>> inked_rows(const QImage &picture, const QRect &box) {
    std::vector<std::pair<int, int>> runs;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        bool ink = false;
        for (int x = box.left(); x <= box.right() && !ink; ++x)
            ink = qGray(picture.pixel(x, y)) < 128;
        if (!ink) continue;
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.push_back({y, y});
    }
    return runs;
}

// Reading the rendered page needs the toolkit's image readers.
void ensure_gui() {
    if (QGuiApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "program_tests";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// u = t: held at t on the sides, a source of 1, from 0; 0.1 at the end, everywhere.
const char *const warming_script = "TITLE 'WARM-UP OF A PLATE'\n"
                                   "SELECT\n  NGRID = 2\n  REGRID = OFF\n  FIXDT = 0.05\n"
                                   "VARIABLES\n  u (threshold = 1e-3)\n"
                                   "EQUATIONS\n  dt(u) = div(grad(u)) + 1\n"
                                   "BOUNDARIES\n  REGION 1\n    START(0, 0) VALUE(u) = t\n"
                                   "    LINE TO (1, 0) TO (1, 1) TO (0, 1) TO CLOSE\n"
                                   "TIME 0 TO 0.1\n"
                                   "PLOTS\n  FOR t = 0.1\n    SUMMARY PRINT\n"
                                   "      REPORT(val(u, 0.5, 0.5)) AS 'centre'\n"
                                   "HISTORIES\n  HISTORY(val(u, 0.5, 0.5)) AS 'centre' EPS\n"
                                   "END\n";

class EpsPages : public ::testing::Test, protected run_test::job_home {
protected:
    void SetUp() override { ensure_gui(); }
};

// The history page of a run: its title's hyphen is a hyphen (it came out as the minus sign of
// the font's encoding, "WARM−UP"), the program's name hangs under the date with a gap (it
// touched it), and the heading "HISTORY", which the page gives no colour of its own, is black
// as in the pane (it took the orange of the mesh inset drawn before it).
TEST_F(EpsPages, AHistoryPageReadsAsThePaneShowsIt) {
    const std::string gs = program("gs");
    ASSERT_FALSE(gs.empty()) << "ghostscript (gs) is not installed: run scripts/deps.sh";
    ASSERT_EQ(run(warming_script), 0) << log();
    EXPECT_NEAR(printed("job_1.p01", "centre"), 0.1, 1e-12) << log();
    const std::string page = home.path + "/job_02_1.eps";
    const std::string file = read_file(page);
    ASSERT_EQ(file.rfind("%!PS", 0), 0u) << log();

    std::string text;
    ASSERT_EQ(run_command(quoted(gs) + " -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=txtwrite -o - " +
                              quoted(page),
                          text),
              0)
        << text;
    EXPECT_NE(text.find("WARM-UP OF A PLATE"), std::string::npos) << text;
    EXPECT_NE(text.find("HISTORY"), std::string::npos) << text;

    EXPECT_EQ(last_line_before(file, "(HISTORY)", " C"), "0.00 0.00 0.00 C");

    // The page's 720 by 540 points at 4 pixels a point; the date and the name under it are
    // the only ink in the top tenth of the page's right quarter.
    const std::string picture = home.path + "/page.png";
    std::string output;
    ASSERT_EQ(run_command(quoted(gs) + " -q -dBATCH -dNOPAUSE -dSAFER -dEPSCrop -r288 " +
                              "-sDEVICE=pnggray -o " + quoted(picture) + " " + quoted(page),
                          output),
              0)
        << output;
    const QImage rendered(QString::fromStdString(picture));
    ASSERT_EQ(rendered.size(), QSize(2880, 2160));
    const std::vector<std::pair<int, int>> lines = inked_rows(rendered, QRect(2160, 0, 720, 216));
    ASSERT_EQ(lines.size(), 2u);
    // The type of the page's labels is a fortieth of its height; between the date's lowest
    // ink and the name's highest lies an eighth of that at least.
    EXPECT_GE(lines[1].first - lines[0].second - 1, 2160.0 / 40 / 8)
        << "date " << lines[0].first << ".." << lines[0].second << ", name " << lines[1].first
        << ".." << lines[1].second;
}

} // namespace
