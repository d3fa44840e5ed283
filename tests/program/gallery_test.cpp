// The examples of the gallery, each run silently as a user would run it: "tervane -S" on the
// script (a drawing converted first with -D) in a fresh copy of the examples folder. The run
// must end with 0 and write the number that examples/expected.tsv holds for it, within the
// tolerance written beside it.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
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
}

std::string row_name(const ::testing::TestParamInfo<example_row> &info) {
    std::string name;
    for (char c : info.param.script)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name.empty() ? "row" + std::to_string(info.index) : name;
}

INSTANTIATE_TEST_SUITE_P(Examples, Gallery, ::testing::ValuesIn(table_rows()), row_name);

} // namespace
