// The examples of the gallery, each run silently as a user would run it: "tervane -S" on the
// script (a drawing converted first with -D) in a fresh copy of the examples folder. The run
// must end with 0 and write the number that examples/expected.tsv holds for it, within the
// tolerance written beside it, and the files the guide shows of it as the guide shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace {

namespace fs = std::filesystem;
using run_test::read_file;

// One row of expected.tsv.
struct example_row {
    std::string script;
    double reference = 0;
    double tolerance = 0;
    std::string file;  // the output that holds the number
    std::string label; // its line is "label= number" or "label: number"
    std::string fault; // what is wrong with the row; empty when it is well formed
};

// Failures name the row by its script.
void PrintTo(const example_row &row, std::ostream *out) {
    *out << row.script;
}

std::string examples_folder() {
    return TERVANE_EXAMPLES;
}

bool read_number(const std::string &text, double &value) {
    const char *begin = text.c_str();
    char *end = nullptr;
    value = std::strtod(begin, &end);
    if (end == begin) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        ++end;
    return *end == 0 && std::isfinite(value);
}

std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        fields.push_back(field);
    return fields;
}

example_row parse_row(const std::string &line) {
    example_row row;
    const std::vector<std::string> f = split_tabs(line);
    if (f.size() != 4) {
        row.fault = "not four fields separated by tabs: " + line;
        return row;
    }
    row.script = f[0];
    const size_t colon = f[3].rfind(':');
    if (!read_number(f[1], row.reference) || !read_number(f[2], row.tolerance) ||
        row.tolerance <= 0 || colon == std::string::npos || colon == 0 ||
        colon + 1 == f[3].size()) {
        row.fault = "unreadable row: " + line;
        return row;
    }
    row.file = f[3].substr(0, colon);
    row.label = f[3].substr(colon + 1);
    return row;
}

// The rows of the table; lines that start with '#' and empty lines are notes.
std::vector<example_row> table_rows() {
    std::vector<example_row> rows;
    std::istringstream in(read_file(examples_folder() + "/expected.tsv"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        rows.push_back(parse_row(line));
    }
    return rows;
}

// The number of the line "label= number" or "label: number" (blanks around the label do not
// count); false when there is no such line.
bool labelled_value(const std::string &text, const std::string &label, double &value) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t mark = line.find_first_of("=:");
        if (mark == std::string::npos) continue;
        std::string name = line.substr(0, mark);
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (name == label && read_number(line.substr(mark + 1), value)) return true;
    }
    return false;
}

// ---- the outputs the guide shows ----------------------------------------------------------

// A block of the guide of the form <pre class="output" data-run="SCRIPT" data-file="FILE">: lines
// that the run of the example SCRIPT writes into FILE, whole and in order.
struct shown_output {
    std::string page, run, file, text;
};

std::string attribute(const std::string &tag, const std::string &name) {
    const std::string key = " " + name + "=\"";
    const size_t at = tag.find(key);
    if (at == std::string::npos) return "";
    const size_t begin = at + key.size();
    const size_t end = tag.find('"', begin);
    return end == std::string::npos ? "" : tag.substr(begin, end - begin);
}

std::string unescaped(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (const auto &[entity, c] : {std::pair<const char *, char>{"&lt;", '<'},
                                        {"&gt;", '>'},
                                        {"&amp;", '&'},
                                        {"&quot;", '"'}})
            if (text.compare(i, std::strlen(entity), entity) == 0) {
                out += c;
                i += std::strlen(entity) - 1;
                replaced = true;
                break;
            }
        if (!replaced) out += text[i];
    }
    return out;
}

std::vector<shown_output> guide_outputs() {
    std::vector<shown_output> shown;
    for (const fs::directory_entry &entry : fs::directory_iterator(HELP_HTML)) {
        if (entry.path().extension() != ".html") continue;
        const std::string page = read_file(entry.path().string());
        for (size_t at = 0; (at = page.find("<pre class=\"output\"", at)) != std::string::npos;) {
            const size_t tag_end = page.find('>', at);
            const size_t close = page.find("</pre>", at);
            if (tag_end == std::string::npos || close == std::string::npos) break;
            const std::string tag = page.substr(at, tag_end - at);
            shown.push_back({entry.path().filename().string(), attribute(tag, "data-run"),
                             attribute(tag, "data-file"),
                             unescaped(page.substr(tag_end + 1, close - tag_end - 1))});
            at = close;
        }
    }
    return shown;
}

// Two words match when their numbers differ by no more than a millionth and the rest is the
// same ("Integral=4.0000000002e+00" is "Integral=4"): the last digits of interpolated values
// may change with the mesh.
bool word_matches(const std::string &shown, const std::string &written) {
    static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
    auto pieces = [](const std::string &word) {
        std::vector<std::pair<bool, std::string>> out; // (is a number, text)
        size_t at = 0;
        for (std::sregex_iterator m(word.begin(), word.end(), number), end; m != end; ++m) {
            if (size_t(m->position()) > at)
                out.push_back({false, word.substr(at, m->position() - at)});
            out.push_back({true, m->str()});
            at = m->position() + m->length();
        }
        if (at < word.size()) out.push_back({false, word.substr(at)});
        return out;
    };
    const auto a = pieces(shown), b = pieces(written);
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].first != b[k].first) return false;
        if (!a[k].first) {
            if (a[k].second != b[k].second) return false;
            continue;
        }
        const double x = std::strtod(a[k].second.c_str(), nullptr);
        const double y = std::strtod(b[k].second.c_str(), nullptr);
        if (std::abs(x - y) > 1e-6 * std::max({1.0, std::abs(x), std::abs(y)})) return false;
    }
    return true;
}

// A line as written matches the line as shown when they have their blanks and tabs in the
// same places and their words match.
bool line_matches(const std::string &shown, const std::string &written) {
    size_t i = 0, j = 0;
    while (i < shown.size() && j < written.size()) {
        const bool blank = shown[i] == ' ' || shown[i] == '\t';
        auto run_end = [blank](const std::string &s, size_t from) {
            while (from < s.size() && (s[from] == ' ' || s[from] == '\t') == blank)
                ++from;
            return from;
        };
        const size_t i_end = run_end(shown, i), j_end = run_end(written, j);
        const std::string a = shown.substr(i, i_end - i), b = written.substr(j, j_end - j);
        if (blank) {
            // Numbers are aligned to the right: their blanks narrow as their digits grow.
            if (b.empty() ||
                std::count(a.begin(), a.end(), '\t') != std::count(b.begin(), b.end(), '\t'))
                return false;
        } else if (a != b && !word_matches(a, b)) {
            return false;
        }
        i = i_end;
        j = j_end;
    }
    return i == shown.size() && j == written.size();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The block's lines stand in the file one after the other.
bool shows_lines(const std::string &block, const std::string &file) {
    const std::vector<std::string> shown = lines_of(block), written = lines_of(file);
    if (shown.empty()) return false;
    for (size_t start = 0; start + shown.size() <= written.size(); ++start) {
        size_t k = 0;
        while (k < shown.size() && line_matches(shown[k], written[start + k]))
            ++k;
        if (k == shown.size()) return true;
    }
    return false;
}

TEST(GuideOutputs, TheShownLinesMustStandInTheFile) {
    const std::string file = "\n X 3\n              0   1.0000000066              2\n"
                             "at (0, 1):\tu = 2\n";
    const struct {
        const char *block;
        bool found;
    } cases[] = {
        {" X 3", true},
        {" X 3\n              0              1              2", true},
        {"              0   1.0000000066              2\nat (0, 1):\tu = 2", true},
        {" X 3\n              0              1            2.1", false},
        {" X 3\n              0              1              2 3", false},
        {"at (0, 1): u = 2", false}, // a blank where a tab is
        {"at (0, 2):\tu = 2", false},
        {"at (0, 1.0000001):\tu = 2.0000001", true},
        {"at [0, 1):\tu = 2", false},
        {" X 3\nat (0, 1):\tu = 2", false}, // not one after the other
        {" Y 3", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shows_lines(c.block, file), c.found) << c.block;
}

// Every output the guide shows comes from an example of the table, whose run checks it.
TEST(GuideOutputs, EachComesFromAnExampleOfTheTable) {
    const std::vector<example_row> rows = table_rows();
    for (const shown_output &shown : guide_outputs()) {
        EXPECT_FALSE(shown.file.empty()) << shown.page << ": " << shown.text;
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                [&](const example_row &r) { return r.script == shown.run; }))
            << shown.page << " shows an output of '" << shown.run
            << "', which examples/expected.tsv does not run";
    }
}

TEST(GalleryTable, EveryRowIsReadableAndNamesAnExample) {
    const std::vector<example_row> rows = table_rows();
    ASSERT_FALSE(rows.empty()) << "no example in " << examples_folder() << "/expected.tsv";
    for (const example_row &row : rows) {
        EXPECT_EQ(row.fault, "");
        EXPECT_TRUE(fs::is_regular_file(examples_folder() + "/" + row.script)) << row.script;
    }
}

// The reader of the table itself: a row of another shape is refused, not skipped.
TEST(GalleryTable, MalformedRowsAreRefused) {
    const char *const bad[] = {
        "a.pde\t1\t0.1",         "a.pde\t1\t0.1\tfile:x\textra",
        "a.pde\tone\t0.1\tf:x",  "a.pde\t1\t0\tf:x",
        "a.pde\t1\t-1\tf:x",     "a.pde\t1\t0.1\tfile",
        "a.pde\t1\t0.1\t:label", "a.pde\t1\t0.1\tfile:",
        "a.pde\t1 2\t0.1\tf:x",  "a.pde\tnan\t0.1\tf:x",
    };
    for (const char *line : bad)
        EXPECT_NE(parse_row(line).fault, "") << line;
    const example_row good = parse_row("a.pde\t-2.5\t1e-3\tdir/a_1.p02:total");
    EXPECT_EQ(good.fault, "");
    EXPECT_EQ(good.reference, -2.5);
    EXPECT_EQ(good.file, "dir/a_1.p02");
    EXPECT_EQ(good.label, "total");
}

TEST(GalleryTable, LabelledValuesAreFoundByTheirWholeLabel) {
    const std::string summary = " SUMMARY\n total= 0.5\n sub total= 2\n count= x\n";
    double value = 0;
    EXPECT_TRUE(labelled_value(summary, "total", value));
    EXPECT_EQ(value, 0.5);
    EXPECT_TRUE(labelled_value(summary, "sub total", value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(labelled_value(summary, "tot", value));
    EXPECT_FALSE(labelled_value(summary, "count", value));
    EXPECT_TRUE(labelled_value("EIGENVALUES\n   1:  19.7393245\n   2:  49.35\n", "2", value));
    EXPECT_EQ(value, 49.35);
}

class Gallery : public ::testing::TestWithParam<example_row> {
protected:
    run_test::temp_folder home;

    // The scripts, tables and drawings of the examples folder, copied into the home folder:
    // the examples read their tables and the batch list finds its scripts beside them. What a
    // run of an example in place left there stays behind, so that no old output can stand in
    // for one the run did not write.
    void copy_examples() {
        for (const fs::directory_entry &entry : fs::directory_iterator(examples_folder())) {
            const fs::path extension = entry.path().extension();
            if (entry.is_regular_file() && (extension == ".pde" || extension == ".tbl" ||
                                            extension == ".dxf" || extension == ".inc"))
                fs::copy_file(entry.path(), fs::path(home.path) / entry.path().filename());
        }
    }
};

TEST_P(Gallery, RunsSilentlyAndReportsItsNumber) {
    const example_row &row = GetParam();
    ASSERT_EQ(row.fault, "");
    copy_examples();
    std::vector<std::string> args = {"-S", row.script};
    const bool drawing = fs::path(row.script).extension() == ".dxf";
    const std::string converted = fs::path(row.script).replace_extension(".pde").string();
    if (drawing) {
        args.insert(args.begin() + 1, "-D");
        fs::remove(fs::path(home.path) / converted);
    }
    const int status = run_test::run_program(home.path, args, run_test::hang_limit);
    const std::string log =
        read_file(home.path + "/" +
                  fs::path(drawing ? converted : row.script).replace_extension(".log").string());
    ASSERT_EQ(status, 0) << log;
    if (drawing) {
        // The script kept beside the drawing is what the conversion makes of it.
        EXPECT_EQ(read_file(home.path + "/" + converted),
                  read_file(examples_folder() + "/" + converted));
    }
    const std::string output = read_file(home.path + "/" + row.file);
    ASSERT_FALSE(output.empty()) << row.file << " was not written\n" << log;
    double value = 0;
    ASSERT_TRUE(labelled_value(output, row.label, value))
        << "no line '" << row.label << "' in " << row.file << ":\n"
        << output;
    EXPECT_NEAR(value, row.reference, row.tolerance) << row.script;
    // What the guide shows of the run's files is what they hold.
    for (const shown_output &shown : guide_outputs()) {
        if (shown.run != row.script) continue;
        const std::string written = read_file(home.path + "/" + shown.file);
        EXPECT_TRUE(shows_lines(shown.text, written))
            << shown.page << " shows as " << shown.file << ":\n"
            << shown.text << "\nThe run wrote:\n"
            << written;
    }
}

std::string row_name(const ::testing::TestParamInfo<example_row> &info) {
    std::string name;
    for (char c : info.param.script)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name.empty() ? "row" + std::to_string(info.index) : name;
}

INSTANTIATE_TEST_SUITE_P(Examples, Gallery, ::testing::ValuesIn(table_rows()), row_name);

} // namespace
