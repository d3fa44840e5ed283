/*
 * Checks the file names that exporter::print_file_name builds from the problem's name and folder,
 * its stage and mode, and the record's list number or own file. A table drives most of the checks:
 * each case alters a fresh problem and record through its callback, and the resulting name is
 * compared with the expected text. Two further tests cover the output folder and per-mode copies.
 * The name comes back as a reference to the export_path in the record's plot state, so a second
 * call on the same record replaces the first name.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "expr/evaluation/problemdata.h"
#include "plots/exporter/exporter.h"
#include "plots/records/plotrecstate.h"
#include "plots/records/recordfixture.h"

namespace {

using recordtest::problem_fixture;

struct naming {
    const char *what;
    // Runs after the defaults are in place and just before the name is built, so it can override
    // the list number too.
    std::function<void(pderec &, plotrec &)> set;
    const char *extension;
    bool no_suffix;
    // Leaves out the plot count but keeps the list number: at plot times, count 3 with ".vtk"
    // gives heat_01.vtk, not heat_01_3.vtk.
    int32_t form;
    // Matters only in cases that set timedep: the plain picture passes 4 and is still heat_01.
    int32_t count;
    const char *expected;
};

// Each case on a fresh problem "heat" with a contour record of list number 1.
TEST(PrintNames, NamesFollowListStageModeAndCount) {
    const naming cases[] = {
        {"print file", [](pderec &, plotrec &) {}, ".p", false, 1, 1, "heat.p01"},
        {"table file", [](pderec &, plotrec &) {}, ".tbl", false, 2, 1, "heat_01.tbl"},
        {"picture", [](pderec &, plotrec &) {}, "", false, 2, 4, "heat_01"},
        {"second stage of two",
         [](pderec &p, plotrec &) {
             p.stage_count = 2;
             p.stage = 2;
         },
         ".p", false, 1, 1, "heat_2.p01"},
        {"picture at plot times", [](pderec &p, plotrec &) { p.timedep = 1; }, "", false, 2, 3,
         "heat_01_3"},
        // Stages win over plot times; the caller may drop the suffix.
        {"stages and plot times",
         [](pderec &p, plotrec &) {
             p.timedep = 1;
             p.stage_count = 3;
             p.stage = 1;
         },
         "", false, 2, 3, "heat_01_1"},
        {"no suffix", [](pderec &p, plotrec &) { p.timedep = 1; }, ".vtk", true, 2, 3,
         "heat_01.vtk"},
        {"eigenmode",
         [](pderec &p, plotrec &r) {
             // The run's current mode and the record's own mode agree here, as for a page that
             // belongs to one mode.
             p.eigen = 1;
             p.data->mode = 3;
             r.mode = 3;
         },
         ".p", false, 1, 1, "heat_3.p01"},
        // A staged eigenvalue run names a mode's page by its stage, then its mode.
        {"eigenmode of a stage",
         [](pderec &p, plotrec &r) {
             p.eigen = 1;
             p.stage_count = 2;
             p.stage = 2;
             p.data->mode = 3;
             r.mode = 3;
         },
         ".p", false, 1, 1, "heat_2_3.p01"},
        // The page of all modes (the eigenvalue summary) has no mode of its own.
        {"page of all modes",
         [](pderec &p, plotrec &) {
             p.eigen = 1;
             // The record's mode keeps its value from setup, so the run being at mode 3 adds
             // nothing to the name.
             p.data->mode = 3;
         },
         ".p", false, 1, 1, "heat.p01"},
        {"page of all modes of a stage",
         [](pderec &p, plotrec &) {
             p.eigen = 1;
             p.stage_count = 3;
             p.stage = 1;
             p.data->mode = 3;
         },
         ".p", false, 1, 1, "heat_1.p01"},
        {"list 7", [](pderec &, plotrec &r) { r.list_index = 7; }, ".p", false, 1, 1, "heat.p07"},
        {"list 12", [](pderec &, plotrec &r) { r.list_index = 12; }, "", false, 2, 1, "heat_12"},
        {"list 123", [](pderec &, plotrec &r) { r.list_index = 123; }, ".p", false, 1, 1,
         "heat.p123"},
        {"own file",
         [](pderec &, plotrec &r) {
             // An own file name replaces problem name, list number and the caller's extension;
             // without a dot it gets no extension.
             r.has_file = 1;
             r.file_name.assign("out.txt");
         },
         ".p", false, 1, 1, "out.txt"},
        {"own file without extension",
         [](pderec &, plotrec &r) {
             r.has_file = 1;
             r.file_name.assign("result");
         },
         ".p", false, 1, 1, "result"},
        {"own file with a folder at plot times",
         [](pderec &p, plotrec &r) {
             // The count goes before the file's own extension, so 5 turns result.dat into
             // result_5.dat and ".tbl" is not used.
             p.timedep = 1;
             r.has_file = 1;
             r.file_name.assign("/data/run/result.dat");
         },
         ".tbl", false, 2, 5, "/data/run/result_5.dat"},
    };
    for (const naming &c : cases) {
        problem_fixture f;
        plotrec &record = f.record(contourplot);
        // List numbers are padded to two digits at least: 1 becomes 01, while 123 stays whole.
        record.list_index = 1;
        c.set(f.pd, record);
        const bstring &name =
            exporter::print_file_name(record, c.extension, c.no_suffix, c.form, c.count);
        EXPECT_STREQ(name.text, c.expected) << c.what;
        EXPECT_EQ(&name, &plot::state_of(record).export_path) << c.what;
    }
}

// The output folder leads every name but one whose own file names a folder.
TEST(PrintNames, OutputFolderLeads) {
    problem_fixture f(2, 0, 0, 1, 1, "/runs/");
    plotrec &record = f.record(tblexport);
    record.list_index = 2;
    EXPECT_STREQ(exporter::print_file_name(record, ".tbl", false, 2, 1).text, "/runs/heat_02.tbl");
    record.has_file = 1;
    record.file_name.assign("table");
    EXPECT_STREQ(exporter::print_file_name(record, ".tbl", false, 2, 1).text, "/runs/table");
}

// A per-mode copy keeps its master's list number: the two name their files alike but for the
// mode.
TEST(PrintNames, ModeCopiesDifferOnlyInTheMode) {
    problem_fixture f;
    f.pd.eigen = 1;
    plotrec &master = f.record(contourplot);
    master.list_index = 4;
    master.mode = 1;
    plotrec &copy = f.record(contourplot);
    // The copy's list number is not set by hand, so the 04 in its name must come from the master.
    // Its mode is set afterwards, so that it is 2 whatever the copying does.
    copy.copy_settings(master);
    copy.mode = 2;
    copy.first_mode_record = &master;
    f.pd.data->mode = 1;
    const std::string first = exporter::print_file_name(master, ".p", false, 1, 1).text;
    // The run's mode moves along with the record being named.
    f.pd.data->mode = 2;
    const std::string second = exporter::print_file_name(copy, ".p", false, 1, 1).text;
    EXPECT_EQ(first, "heat_1.p04");
    EXPECT_EQ(second, "heat_2.p04");
}

} // namespace
