/*
 * Parses small SELECT sections with the real parser and checks where each option's value ends up:
 * in the problem's selectrec, in its styles and thread, in the process-wide settings or in the
 * debug switches. Each section is written to a file, and the parser calls the option actions,
 * while stand_in_actions covers actions that have no handler. Tables of names, members and
 * expected values drive the larger tests. Values stay between parses, so tests call select_preset
 * before each fresh case. Some process-wide settings and debug switches outlive even that, and the
 * tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <optional>

#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/functions/specialfun.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstringvector.h"
#include "expr/trees/idrec.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/tree.h"
#include "script/pdeactions.h"
#include "script/pdegrammar.h"
#include "script/rdpde.h"
#include "script/readerfixture.h"
#include "script/switches.h"

#include "script/stand_in_actions.h"

namespace {

struct definition {
    std::string name;
    double value;
};
// Global because an action handler is a plain function with no place for a test's state; SetUp
// empties it before each test.
std::vector<definition> definitions;

// Records "name = constant" as the definitions' action receives it.
void record_definition(parse_pde &, parsevalue *v) {
    // A missing name is kept as "?" and a value that is not a plain constant as -1, so either
    // shows up in the comparison.
    definition d{v[0].entry ? v[0].entry->name.text : "?", -1};
    if (v[2].node && v[2].node->is(treeops::realval)) d.value = v[2].node->value;
    definitions.push_back(d);
    // This handler stands in for the one that would keep the expression; only the number is kept
    // here, so the tree is destroyed.
    trees::destroy_tree(v[2].node);
}

class select_test : public ::testing::Test {
protected:
    temp_folder folder;
    scripttest::script_problem run_problem{folder.path() + "/", 6};
    pderec &problem = run_problem.record;
    std::unique_ptr<parse_pde> reader;
    // Optional so that the handlers are swapped in SetUp and put back at a chosen point of
    // TearDown, not when the fixture object is built and destroyed.
    std::optional<stand_in_actions> saved;
    FILE *debug = nullptr;
    FILE *saved_debug = nullptr;

    void SetUp() override {
        // The swap has to come before the next line: it saves the reader's own handlers, and a
        // recorder installed earlier would be saved and later put back as if it were one of them.
        saved.emplace();
        set_pde_handler(act_rdexpr_define, record_definition);
        definitions.clear();

        // The reports of refused names go to the context's debug stream; a temporary file in its
        // place lets the tests read them back.
        debug = std::tmpfile();
        saved_debug = current_context()->debug;
        current_context()->debug = debug;
    }
    void TearDown() override {
        // The reader goes first, while its handlers are in place, and the context gets its old
        // stream back before the temporary one is closed.
        reader.reset();
        saved.reset();
        current_context()->debug = saved_debug;
        std::fclose(debug);
    }

    // Parses "SELECT <items> END" as run control prepares a parse.
    void parse_items(const std::string &items) {
        std::string path = folder.write("job.pde", "SELECT\n" + items + "\nEND\n");
        // One reader serves all parses of a test, also after a parse that ended in an error;
        // initialize starts it on the new file.
        if (!reader) reader = std::make_unique<parse_pde>(&problem);
        ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
        // Done before every parse, because a SELECT section can switch such words on and the
        // reader is kept. What a test sees in the word table afterwards therefore comes from the
        // section just parsed.
        reader->disable_name("LAMBDA");
        reader->disable_name("MODE");
        reader->disable_name("CELL_SIZE");
        reader->files.reset(nullptr);
        reader->parse();
    }
    // Turns a script error into a test failure that names the items, so the other rows of a table
    // are still tried.
    void run(const std::string &items) {
        try {
            parse_items(items);
        } catch (const rt_exception &e) {
            ADD_FAILURE() << items << ": " << (e.message ? e.message : "");
        }
    }
    // For sections that must fail: hands back the exception that the parse raised.
    rt_exception error_of(const std::string &items) {
        return raised([&] { parse_items(items); });
    }
    // Gives all that was reported since the test began, not only the last report, and leaves the
    // stream at its end.
    std::string debug_text() {
        std::fflush(debug);
        std::rewind(debug);
        std::string text;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, debug)) > 0)
            text.append(buffer, n);
        return text;
    }
};

using reader_fn = std::function<double(const selectrec &)>;
// Makes a function that reads one member as a double, so that integers, bytes, flags and reals fit
// in one table. The member may be a path, as in domain.fuzzdist.
#define AT(member) [](const selectrec &s) { return static_cast<double>(s.member); }

// A number option: its default, a value written in the script and what is stored of it.
struct number_row {
    // The name as a script writes it; the member behind read may be called otherwise, as with
    // GROFAC and grow2.
    const char *name;
    reader_fn read;
    double initial;
    const char *written;
    // Kept apart from the written text because storing may change the value: an integer option
    // cuts 7.9 to 7.
    double stored;
};

// In every row the stored value differs from the default, so an option that is ignored cannot
// pass. The real options use multiples of 1/8, which are exact in binary and can be compared with
// plain equality. FEATUREPLOT shows both steps of a byte option: 300.7 is cut to 300, and 300 -
// 256 leaves 44.
const number_row number_rows[] = {
    {"NGRID", AT(ngrid), 0, "7.9", 7},
    {"NGRIDX", AT(ngridx), 0, "7.5", 7},
    {"NGRIDY", AT(ngridy), 0, "8", 8},
    {"NGRIDZ", AT(ngridz), 0, "9", 9},
    {"INITGRIDLIMIT", AT(initgridlimit), 5, "2", 2},
    {"GRIDLIMIT", AT(gridlimit), 10, "20.5", 20},
    {"NODELIMIT", AT(node_limit), 40000000, "1000", 1000},
    {"STAGES", AT(stages), 0, "3", 3},
    {"ITERATE", AT(iterate), 0, "11", 11},
    {"NEWTON", AT(newton), 0, "12", 12},
    {"LINUPDATE", AT(linupdate), 5, "13", 13},
    {"ENORM", AT(enorm), 4, "14", 14},
    {"AREA_CUTOFF", AT(area_cutoff), 2, "15", 15},
    {"HISTORY_LIMIT", AT(history_limit), 100000, "16", 16},
    {"ICCG", AT(iccg_value), 0, "17", 17},
    {"ILUPRECON", AT(iluprecon_value), 0, "18", 18},
    {"DEADTIME", AT(deadtime), 30000, "19", 19},
    {"SUBSPACE", AT(subspace), 0, "21", 21},
    {"MODES", AT(modes), 0, "4", 4},
    {"ORDER", AT(order), 2, "3", 3},
    {"TORDER", AT(torder), 2, "1", 1},
    {"TPOWER", AT(tpower), 3, "22", 22},
    {"RELAX2", AT(relax2), 3, "23", 23},
    {"RELAX3", AT(relax3), 3, "24", 24},
    {"RESOLVE_CURVATURE", AT(resolve_curvature), 1, "0", 0},
    {"SCALING", AT(scaling_value), 0, "25", 25},
    {"OPTION", AT(option), 0, "26", 26},
    {"STATUS_WINDOW", AT(status_window), -1, "27", 27},
    {"CONTOURGRID", AT(contourgrid), 51, "28", 28},
    {"SURFACEGRID", AT(surfacegrid), 51, "29", 29},
    {"VECTORGRID", AT(vectorgrid), 51, "30", 30},
    {"ELEVATIONGRID", AT(elevationgrid), 401, "31", 31},
    {"EXPORTGRID", AT(exportgrid), 0, "32", 32},
    {"CDFGRID", AT(cdfgrid), 51, "33", 33},
    {"CONTOURS", AT(contours), 15, "34", 34},
    {"COLORCYCLE", AT(colorcycle), 64, "35", 35},
    {"LOGLIMIT", AT(loglimit), 15, "36", 36},
    {"PENWIDTH", AT(penwidth), 0, "37", 37},
    {"FEATUREPLOT", AT(featureplot), 255, "300.7", 44}, // a byte keeps the low 8 bits
    {"TEXTSIZE", AT(textsize), 35, "20", 20},
    {"FONT", AT(font), 0, "2", 2},
    {"RANDOM_SEED", AT(random_seed), 0, "38", 38},
    {"THREADS", AT(threads), 6, "3", 3},
    {"FEATURE_INDUCTION", AT(domain.feature_induction), 2, "39", 39},
    {"DELTAT", AT(deltat), 0, "0.125", 0.125},
    {"STARTTIME", AT(starttime), 0, "0.25", 0.25},
    {"ENDTIME", AT(endtime), 0, "0.375", 0.375},
    {"TGROWTH", AT(tgrowth), 1.1220184543019633, "1.5", 1.5},
    {"UPFACTOR", AT(upfactor), 1, "1.625", 1.625},
    {"ERRFAC", AT(errfac), 0.5, "1.75", 1.75},
    {"ERR2", AT(err2), 0, "1.875", 1.875},
    {"HYSTERESIS", AT(hysteresis), 0.5, "2.125", 2.125},
    {"CONTROL2", AT(control2), 1.4142135623730951, "2.25", 2.25},
    {"CHANGELIM", AT(changelim), -1, "2.375", 2.375},
    {"CHANGECLAMP", AT(changeclamp), 10, "2.5", 2.5},
    {"DEGRADECG", AT(degradecg), -1, "2.625", 2.625},
    {"MERGERR", AT(mergerr), -1, "2.75", 2.75},
    {"NRMINSTEP", AT(nrminstep), 0.009, "2.875", 2.875},
    {"NRSLOPE", AT(nrslope), 0.1, "3.125", 3.125},
    {"OVERSHOOT", AT(overshoot), -1, "3.25", 3.25},
    {"OVERSPLIT", AT(oversplit), 0.5, "3.375", 3.375},
    {"ASPECT", AT(aspect), 0, "3.5", 3.5},
    {"BEND_FRACTION", AT(bend_fraction), 0.25, "3.625", 3.625},
    {"CURVATURE", AT(curvature), -1, "3.75", 3.75},
    {"CURVEFACTOR", AT(curvefactor), 0, "3.875", 3.875},
    {"GRIDARC", AT(gridarc), 0, "4.125", 4.125},
    {"GROFAC", AT(grow2), 0, "4.25", 4.25},
    {"GROW3", AT(grow3), 0, "4.375", 4.375},
    {"SIZECHANGE", AT(sizechange), 0.3, "4.5", 4.5},
    {"MIN_FEATURE", AT(min_feature), 0, "4.625", 4.625},
    {"DEADSHARE", AT(deadshare), 0, "4.75", 4.75},
    {"HISTORY_WINDOW", AT(history_window), 0, "4.875", 4.875},
    {"SMOOTHINIT", AT(smoothinit_value), -1, "5.125", 5.125},
    {"FUZZDIST", AT(domain.fuzzdist), 0, "5.25", 5.25},
    {"XMERGEDIST", AT(domain.xmergedist), 0, "5.375", 5.375},
    {"YMERGEDIST", AT(domain.ymergedist), 0, "5.5", 5.5},
    {"ZMERGEDIST", AT(domain.zmergedist), 0, "5.625", 5.625},
};

// An on/off option and its default.
struct switch_row {
    // Some names, such as SCALING and ICCG, are in the number table as well. The two forms are
    // different options with different members: the switch writes scaling, the number
    // scaling_value.
    const char *name;
    reader_fn read;
    double initial;
};

// The default also tells EverySwitchIsStored which way to write the option: against it, so that
// the stored value has to change.
const switch_row flag_rows[] = {
    {"AUTOHIST", AT(autohist), 1},
    {"AUTOSTAGE", AT(autostage), 1},
    {"CSE", AT(cse), 1},
    {"EISPACK", AT(eispack), 1},
    {"FORWARD_MATRIX", AT(forward_matrix), 1},
    {"FORWARD_SEQUENCE", AT(forward_sequence), 1},
    {"GALERKIN1", AT(galerkin1), 1},
    {"MOVEJAC", AT(movejac), 1},
    {"NBCMEASURE", AT(nbcmeasure), 1},
    {"PAINTGRID", AT(paintgrid), 1},
    {"PLOTINTEGRATE", AT(plotintegrate), 1},
    {"PROXIMITY", AT(proximity), 1},
    {"REGRID", AT(regrid), 1},
    {"RELAX", AT(relax), 1},
    {"REORDER", AT(reorder), 1},
    {"ROLLTABLE", AT(rolltable), 1},
    {"SCALING", AT(scaling), 1},
    {"SHEETLINKS", AT(sheetlinks), 1},
    {"SMOOTHINIT", AT(smoothinit), 1},
    {"STAGGER", AT(stagger), 1},
    {"SURFPLOTS", AT(surfplots), 1},
    {"SURFTAGS", AT(surftags), 1},
    {"UPWIND", AT(upwind), 1},
    {"THERMAL_COLORS", AT(thermal_colors), 1},
    {"CURVEGRID", AT(mesh.curvegrid), 1},
    {"SUBSPLITS", AT(mesh.subsplits), 1},
    {"BANDMIN", AT(bandmin), 0},
    {"BLINDINTEGRALS", AT(blindintegrals), 0},
    {"BREAKS", AT(breaks), 0},
    {"BUSYMON", AT(busymon), 0},
    {"CDFDOUBLE", AT(cdfdouble), 0},
    {"CDFEXTEND", AT(cdfextend), 0},
    {"CHECK_SS", AT(check_ss), 0},
    {"COUPLEVBC", AT(couplevbc), 0},
    {"DENSE", AT(dense), 0},
    {"DIRECT", AT(direct), 0},
    {"DODD", AT(dodd), 0},
    {"FIRSTPARTS", AT(firstparts), 0},
    {"FIXDT", AT(fixdt), 0},
    {"FORCEREGRID", AT(forceregrid), 0},
    {"FULLERR", AT(fullerr), 0},
    {"GHOST_BOUNDARIES", AT(ghost_boundaries), 0},
    {"HARDMONITOR", AT(hardmonitor), 0},
    {"MIDPUSH", AT(midpush), 0},
    {"MOVING", AT(moving), 0},
    {"NONLINEAR", AT(nonlinear), 0},
    {"NOTAGS", AT(notags), 0},
    {"NOTIFY_DONE", AT(notify_done), 0},
    {"NOTIPS", AT(notips), 0},
    {"NRUPFIT", AT(nrupfit), 0},
    {"PAINTED", AT(painted), 0},
    {"PAINTREGIONS", AT(paintregions), 0},
    {"PAUSEPLOTS", AT(pauseplots), 0},
    {"POINTEQS", AT(pointeqs), 0},
    {"POINTERRS", AT(pointerrs), 0},
    {"PRINTMERGE", AT(printmerge), 0},
    {"REGULAR_MESH", AT(regular_mesh), 0},
    {"REINITIALIZE", AT(reinitialize), 0},
    {"REMATRIX", AT(rematrix), 0},
    {"RMSERROR", AT(rmserror), 0},
    {"SS_TIMECHECK", AT(ss_timecheck), 0},
    {"STAGEGRID", AT(stagegrid), 0},
    {"TMOVEJ", AT(tmovej), 0},
    {"TRIGINIT", AT(triginit), 0},
    {"CURVEALL", AT(mesh.curveall), 0},
};

// A selector has three states, not two: not chosen, on and off. That keeps an explicit OFF apart
// from an option the script never named, which a flag cannot do.
const switch_row selector_rows[] = {
    {"PRECONDITION", AT(precondition), 0},
    {"ATAPRECON", AT(ataprecon), 0},
    {"ILUPRECON", AT(iluprecon), 0},
    {"BIPRECON", AT(biprecon), 0},
    {"DIPRECON", AT(diprecon), 0},
    {"ICCG", AT(iccg), 0},
    {"LSQR", AT(lsqr), 0},
    {"FILL_LU", AT(fill_lu), 0},
    {"LANCZOS", AT(lanczos), 0},
    {"BICGSTAB", AT(bicgstab), 0},
    {"ORTHOMIN", AT(orthomin), 0},
    {"PCG", AT(pcg), 0},
    {"VANDENBERG", AT(vandenberg), 0},
    {"CURVATURE_ERROR", AT(curvature_error), 0},
    {"GALERKIN_ERROR", AT(galerkin_error), 0},
    {"CENTER_ERROR", AT(center_error), 0},
    {"SQUEEZE", AT(squeeze), 0},
};

// Settings with no name of their own, or written only by other names.
const switch_row other_defaults[] = {
    {"BANDLU", AT(bandlu), 0},
    {"bandwidth", AT(bandwidth), 0},
    {"colour mode", AT(colour_mode), 0},
    {"speed", AT(prefer_speed), 0},
    {"minmax", AT(minmax), 1},
    {"symmetric", AT(symmetric), 1},
    {"MERGE", AT(merge), 1},
    {"SPLINETABLE", AT(splinetable), 1},
    {"DELAY", AT(delay), 0},
    {"ALIGN_MESH", AT(domain.align_mesh), 0},
    {"MERGEDIST", AT(domain.mergedist), 0},
};

TEST_F(select_test, EveryDefaultAfterThePreset) {
    // Fills a record with leftovers before the preset, as after an earlier script, so a member the
    // preset forgets shows its old value instead of a default.
    selectrec s;
    // What a script left behind is gone.
    s.ngrid = 40;
    s.order = 3;
    s.debug_mesh = 4;
    s.print_grid = 1;
    s.staged_shortest = 2;
    // The second argument is the thread count that THREADS starts with, hence the 6 in its row.
    select_preset(s, 6);
    for (const number_row &r : number_rows)
        EXPECT_EQ(r.read(s), r.initial) << r.name;
    for (const switch_row &r : flag_rows)
        EXPECT_EQ(r.read(s), r.initial) << r.name;
    for (const switch_row &r : selector_rows)
        EXPECT_EQ(r.read(s), r.initial) << r.name;
    for (const switch_row &r : other_defaults)
        EXPECT_EQ(r.read(s), r.initial) << r.name;
    EXPECT_EQ(s.debug_mesh, 0);
    EXPECT_EQ(s.print_grid, 0);
    EXPECT_EQ(s.staged_shortest, 0);
}

// Every number option written with "=" and as a bare literal, then read back.
TEST_F(select_test, EveryNumberOptionIsStored) {
    // Both ways of writing a number are tried, "NGRID = 7.9" and "NGRID 7.9", each after a fresh
    // preset so that the second round cannot pass on values left by the first.
    for (const char *form : {" = ", " "}) {
        select_preset(problem.select, 6);
        // DELTAT is a reserved word that takes only "=".
        auto skipped = [&](const number_row &r) {
            // The second character tells the forms apart: it is "=" in the long form and the
            // closing null in the single blank.
            return form[1] == 0 && std::string(r.name) == "DELTAT";
        };
        // All options stand in one section and are read only after it, so an option that
        // overwrites the member of an earlier one is noticed too.
        std::string items;
        for (const number_row &r : number_rows)
            if (!skipped(r)) items += std::string(r.name) + form + r.written + "\n";
        run(items);
        for (const number_row &r : number_rows)
            if (!skipped(r)) {
                EXPECT_EQ(r.read(problem.select), r.stored) << r.name << " form '" << form << "'";
            }
    }
}

// Each switch set against its default, in the bare, ON/OFF and "=" forms; lower case names
// are the same names.
TEST_F(select_test, EverySwitchIsStored) {
    struct form {
        const char *on, *off;
    };
    // The bare name means on. The second form mixes upper and lower case for the two words.
    for (form f : {form{"", " OFF"}, form{" ON", " off"}, form{" = ON", " = OFF"}}) {
        select_preset(problem.select, 6);
        std::string items;
        // A flag that starts at 1 is written off and one that starts at 0 on; 1 becomes 0 and 0
        // becomes 1.
        for (const switch_row &r : flag_rows)
            items += std::string(r.name) + (r.initial != 0 ? f.off : f.on) + "\n";
        // Selectors start as not chosen, so they are all switched on here; the section after the
        // loop covers off.
        for (const switch_row &r : selector_rows)
            items += std::string(r.name) + f.on + "\n";
        run(items);
        for (const switch_row &r : flag_rows)
            EXPECT_EQ(r.read(problem.select), r.initial != 0 ? 0 : 1) << r.name << f.on;
        for (const switch_row &r : selector_rows)
            EXPECT_EQ(r.read(problem.select), select_on) << r.name << f.on;
    }
    select_preset(problem.select, 6);
    // Also mixes the separators: a comma, a semicolon and an option that ends the section without
    // one.
    run("precondition off, lsqr = off; squeeze");
    EXPECT_EQ(problem.select.precondition, select_off);
    EXPECT_EQ(problem.select.lsqr, select_off);
    EXPECT_EQ(problem.select.squeeze, select_on);
}

// Covers names that do more than set their own flag: inverted names, words that choose a value,
// and words that set several members at once.
TEST_F(select_test, InvertedAndWordSwitches) {
    struct row {
        const char *items;
        reader_fn read;
        double expected;
    };
    // Some words take effect even with OFF: CUBIC OFF still gives order 3, GRAY OFF still gives
    // grey and PREFER_SPEED OFF still sets the speed mark. BLACK OFF, in contrast, goes back to
    // full colour. PREFER_SPEED and PREFER_STABILITY undo each other: the first clears rematrix,
    // the second sets it, puts newton at 5 and clears the speed mark. NRUPDATE is another name for
    // the member that NEWTON writes.
    const row rows[] = {
        {"SQERROR1", AT(galerkin1), 0},
        {"SQERROR1 OFF", AT(galerkin1), 1},
        {"PAINTMATERIALS OFF", AT(paintregions), 1},
        {"SPECTRAL_COLORS", AT(thermal_colors), 0},
        {"NOMINMAX", AT(minmax), 0},
        {"NONSYMMETRIC", AT(symmetric), 0},
        {"NONSYMMETRIC = OFF", AT(symmetric), 1},
        {"NOPRECON", AT(precondition), select_off},
        {"NOPRECON OFF", AT(precondition), select_off},
        {"CUBIC OFF", AT(order), 3},
        {"ORDER = 1 QUADRATIC", AT(order), 2},
        {"MONO", AT(colour_mode), colour_grey},
        {"GRAY OFF", AT(colour_mode), colour_grey},
        {"BLACK", AT(colour_mode), colour_black},
        {"BLACK BLACK OFF", AT(colour_mode), colour_full},
        {"FEATUREPLOT", AT(featureplot), 9}, // the default palette's gray50
        {"FEATUREPLOT = 12 FEATUREPLOT OFF", AT(featureplot), 255},
        {"FEATUREPLOT = 12 NOFEATUREPLOT = 0", AT(featureplot), 255},
        {"PREFER_SPEED", AT(newton), 1},
        {"REMATRIX PREFER_SPEED", AT(rematrix), 0},
        {"PREFER_SPEED OFF", AT(prefer_speed), 1},
        {"PREFER_STABILITY", AT(newton), 5},
        {"PREFER_SPEED PREFER_STABILITY", AT(prefer_speed), 0},
        {"PREFER_STABILITY", AT(rematrix), 1},
        {"NRUPDATE = 7", AT(newton), 7},
        {"GROW2 = 0.5", AT(grow2), 0.5},
    };
    for (const row &r : rows) {
        // Every row starts from the defaults, so the rows do not depend on their order.
        select_preset(problem.select, 6);
        run(r.items);
        EXPECT_EQ(r.read(problem.select), r.expected) << r.items;
    }
}

// Covers number options whose stored value is limited, or that change other members as well.
// Several rows repeat one section to look at each of its effects.
TEST_F(select_test, NumberSideEffects) {
    struct row {
        const char *items;
        reader_fn read;
        double expected;
    };
    // NODELIMIT can only go down: 2000 after 1000 leaves 1000, and anything above the default
    // leaves 40000000. Other integers are held at the ends of the 32-bit range and cut towards
    // zero, so -7.9 gives -7. A 0 for ICCG or BANDLU returns the selector to not chosen, which is
    // not the same as off. BANDLU = 1 gives a bandwidth of 10, while 7 is taken as written. FIXDT
    // = 0.01 sets both the step and the flag. Values may be expressions: 2+3*2 gives 8.
    const row rows[] = {
        {"NODELIMIT = 50000000", AT(node_limit), 40000000},
        {"NODELIMIT = 1000 NODELIMIT = 2000", AT(node_limit), 1000},
        {"NODELIMIT = 1e30", AT(node_limit), 40000000},
        {"NGRID = 1e30", AT(ngrid), 2147483647},
        {"ITERATE = -1e30", AT(iterate), -2147483648.0},
        {"ICCG = 2", AT(iccg), select_on},
        {"ICCG = 0", AT(iccg), select_unset},
        {"ILUPRECON = 1", AT(iluprecon), select_on},
        {"BANDLU = 1", AT(bandwidth), 10},
        {"BANDLU = 1", AT(dense), 1},
        {"BANDLU = 1", AT(bandlu), select_on},
        {"BANDLU = 7", AT(bandwidth), 7},
        {"BANDLU = 0", AT(bandlu), select_unset},
        {"BANDLU = 0", AT(dense), 0},
        {"SCALING = 0", AT(scaling), 0},
        {"SCALING OFF SCALING = 2", AT(scaling), 1},
        {"SMOOTHINIT OFF SMOOTHINIT = 0.5", AT(smoothinit), 1},
        {"FIXDT = 0.01", AT(deltat), 0.01},
        {"FIXDT = 0.01", AT(fixdt), 1},
        {"DELTAT = 2*0.5", AT(deltat), 1},
        {"MERGEDIST = 0.5", AT(domain.mergedist), 0.5},
        {"MERGEDIST = 0.5", AT(domain.xmergedist), 0.5},
        {"MERGEDIST = 0.5", AT(domain.ymergedist), 0.5},
        {"MERGEDIST = 0.5", AT(domain.zmergedist), 0.5},
        {"ALIGN_MESH", AT(domain.align_mesh), 1},
        {"NGRID = 2+3*2", AT(ngrid), 8},
        {"ITERATE = -(5)", AT(iterate), -5},
        {"NEWTON = -7.9", AT(newton), -7},
        {"NGRID = 0", AT(ngrid), 0},
        {"NGRID = 3\nSELECT NGRID = 4", AT(ngrid), 4}, // several sections, the last value
    };
    for (const row &r : rows) {
        select_preset(problem.select, 6);
        run(r.items);
        EXPECT_EQ(r.read(problem.select), r.expected) << r.items;
    }
}

TEST_F(select_test, EffectsOnTheProblemAndTheReader) {
    // One section reaches the problem record, the run's thread and the reader at once; the checks
    // below take these effects one by one.
    run("MODES = 4 STAGES = 3 THREADS = 2 TEXTSIZE = 20 FONT = 3\n"
        "ALIAS(X) \"Depth\" ALIAS(t) = \"Age\" ALIAS(W) = \"w\" RANDOM_SEED = 12");
    EXPECT_EQ(problem.eigen, 1);
    EXPECT_EQ(problem.stage_count, 3);
    EXPECT_EQ(run_problem.thread.worker_count, 2);
    // TEXTSIZE and FONT apply to every plot style, not only to the first.
    for (const plotstyle &style : problem.styles) {
        EXPECT_EQ(style.textsize[0], 20);
        EXPECT_EQ(style.textsize[1], 27);
        EXPECT_EQ(style.font, 2); // scripts number fonts from 1
    }
    // The aliases of X and T have places 0 and 3. The two places between stay empty, so the alias
    // of W must not land there.
    EXPECT_STREQ(problem.alias[0].text, "Depth");
    EXPECT_STREQ(problem.alias[3].text, "Age");
    EXPECT_EQ(problem.alias[1].length, 0);
    EXPECT_EQ(problem.alias[2].length, 0);
    // Equal seeds give equal sequences, so comparing the next number shows that the seed reached
    // the problem's generator.
    ranfstate same;
    same.seed(12);
    EXPECT_EQ(problem.data->random.next(), same.next());
    // LAMBDA and MODE are names of the script now.
    const int32_t lambda = kw_lambda - reader->keyword_base, mode = kw_mode - reader->keyword_base;
    EXPECT_STREQ(reader->word_text[lambda], "LAMBDA");
    EXPECT_STREQ(reader->word_text[mode], "MODE");
    // A font can also be chosen by its name; the number this leaves in the styles is what the
    // failed choice below must not change.
    run("FONT \"Times\"");
    EXPECT_EQ(problem.styles[5].font, 1);

    // Sizes and fonts at the ends of the range stay in it.
    run("TEXTSIZE = 1e30 FONT = -1e30");
    EXPECT_EQ(problem.styles[0].textsize[0], INT32_MAX);
    EXPECT_EQ(problem.styles[0].textsize[1], INT32_MAX);
    EXPECT_EQ(problem.styles[0].font, 1); // no font of that number: the font stays

    // MODES = 0 clears eigen. LAMBDA still reads as switched on although parse_items switched it
    // off before this parse, so the section itself turned it on again.
    run("MODES = 0 USEVOLJ OFF");
    EXPECT_EQ(problem.eigen, 0);
    EXPECT_STREQ(reader->word_text[lambda], "LAMBDA");
    EXPECT_STREQ(reader->word_text[kw_volj - reader->keyword_base], "VOLJ");
}

// These three are not stored in the selectrec but passed to the action for definitions, which
// record_definition replaces here. ERRLIM may be written without "=", while ScriptErrors shows
// that the other two may not.
TEST_F(select_test, ErrorLimitsAreDefinitions) {
    run("ERRLIM 0.001 ERRLIM = 0.002 XERRLIM = 0.003 TERRLIM = 0.004");
    // Checked first because the loop below indexes four entries. A limit given twice arrives twice
    // and in the order written.
    ASSERT_EQ(definitions.size(), 4u);
    const definition expected[] = {
        {"ERRLIM", 0.001}, {"ERRLIM", 0.002}, {"XERRLIM", 0.003}, {"TERRLIM", 0.004}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(definitions[i].name, expected[i].name);
        EXPECT_EQ(definitions[i].value, expected[i].value) << expected[i].name;
    }
}

TEST_F(select_test, ScriptErrors) {
    struct row {
        const char *items;
        const char *message;
        // The column is the one just past the name the error is about: NGRID fills columns 1 to 5
        // and gives 6, and PDE in the DELETE list fills 13 to 15 and gives 16.
        int32_t line, column;
        // Null where the row expects no report in the debug stream; the stream is then not
        // checked.
        const char *debug_line;
    };
    // A name is refused not only when it is unknown but also in a form it does not have: NGRID
    // needs a number, AUTOHIST takes none, and NOFEATUREPLOT cannot stand bare. For a negative
    // grid count the place is that of the option and not of the number.
    const row rows[] = {
        {"NGRID", "Undefined SELECTOR", 2, 6, "BAD SELECT: NGRID\n"},
        {"AUTOHIST = 1", "Undefined SELECTOR", 2, 9, "BAD SELECT: AUTOHIST\n"},
        {"NOFEATUREPLOT", "Undefined SELECTOR", 2, 14, "BAD SELECT: NOFEATUREPLOT\n"},
        {"XERRLIM 0.001", "Undefined SELECTOR", 2, 8, "BAD SELECT: XERRLIM\n"},
        {"TERRLIM 1", "Undefined SELECTOR", 2, 8, "BAD SELECT: TERRLIM\n"},
        {"nosuch ON", "Undefined SELECTOR", 2, 7, "BAD SELECT: NOSUCH\n"},
        {"TCENTER = 1",
         "TCENTER is no longer supported\nYour problem should run stably without it.", 2, 8,
         nullptr},
        {"NGRID \"x\"", "BAD SELECTITEM", 2, 6, nullptr},
        // A grid count below 0 was taken for none given, or for 1.
        {"NGRID = -(5)", "NGRID cannot be negative", 2, 6, nullptr},
        {"NGRIDX = -7.9", "NGRIDX cannot be negative", 2, 7, nullptr},
        {"NGRIDZ = -1e30", "NGRIDZ cannot be negative", 2, 7, nullptr},
        {"DEBUG(NOSUCH)", "BAD DEBUG FLAG", 2, 13, "BAD DEBUG: NOSUCH\n"},
        {"DELETE(log, PDE)", "DELETE cannot remove the script itself", 2, 16, nullptr},
    };
    for (const row &r : rows) {
        std::fflush(debug);
        // Remembers where this row's reports begin, so that a line left by an earlier row cannot
        // satisfy the search.
        long start = std::ftell(debug);
        rt_exception e = error_of(r.items);
        EXPECT_EQ(e.kind, rt_script) << r.items;
        EXPECT_STREQ(e.message, r.message) << r.items;
        // A plain test instead of an ASSERT, so that a missing location fails this row and the
        // remaining rows still run.
        if (e.location) {
            EXPECT_EQ(e.location->line, r.line) << r.items;
            EXPECT_EQ(e.location->column, r.column) << r.items;
        } else {
            ADD_FAILURE() << "no location: " << r.items;
        }
        std::string text = debug_text().substr(static_cast<size_t>(start));
        // The text was just read through the same stream; the position goes back to the end before
        // the next row writes.
        std::fseek(debug, 0, SEEK_END);
        if (r.debug_line) {
            EXPECT_NE(text.find(r.debug_line), std::string::npos) << r.items << ": " << text;
        }
    }
}

TEST_F(select_test, StagesAgainstEarlierStagedLists) {
    // As if an earlier staged list had only three values. More stages than that are refused, while
    // 2 and exactly 3 are accepted.
    problem.select.staged_shortest = 3;
    rt_exception e = error_of("STAGES = 5");
    EXPECT_STREQ(e.message, "STAGE count conflicts with earlier definition");
    EXPECT_EQ(problem.select.stages, 5); // stored before the test
    run("STAGES = 2");
    EXPECT_EQ(problem.select.stages, 2);
    run("STAGES = 3");
    EXPECT_EQ(problem.stage_count, 3);
}

// These settings lie outside the selectrec and are shared by the whole process, so they outlive
// the record and the test.
TEST_F(select_test, ProcessWideSettings) {
    // None of the six has to do with this test's problem record; each is read back from
    // process_select instead.
    run("RESTART = 10 RECONNECT = 0 COSWINDOW = 0.5 RENUMBER_FINDER OFF EXCLUDERANGE = 0.25 "
        "DONTCOMPRESS");
    EXPECT_EQ(process_select.restart.load(), 10);
    EXPECT_EQ(process_select.reconnect.load(), 0);
    EXPECT_EQ(process_select.coswindow.load(), 0.5);
    EXPECT_EQ(process_select.renumber_finder.load(), 0);
    EXPECT_EQ(process_select.excluderange.load(), 0.25);
    EXPECT_EQ(process_select.dontcompress.load(), 1);
    // The next run's preset keeps the first four and resets the others.
    select_preset(problem.select, 6);
    EXPECT_EQ(process_select.restart.load(), 10);
    EXPECT_EQ(process_select.reconnect.load(), 0);
    EXPECT_EQ(process_select.coswindow.load(), 0.5);
    EXPECT_EQ(process_select.renumber_finder.load(), 0);
    EXPECT_EQ(process_select.excluderange.load(), 0.5);
    EXPECT_EQ(process_select.dontcompress.load(), 0);
    // The preset has just been seen to keep these four, so the test writes them back itself;
    // otherwise later tests in this process would run with the values above.
    run("RESTART = 100000 RECONNECT = 1 COSWINDOW = 0.02 RENUMBER_FINDER");
}

// Names in a DEBUG list may be separated by commas or blanks, in any case, with or without a
// level; without one the level is 1.
TEST_F(select_test, DebugSwitches) {
    run("DEBUG(grid, SHOWVERTEX=3 LINKHALT=0 DIVTRAP=2 MESH=257 INIT=2 READ)\n"
        "DEBUG(EXPORTER XFER=5 TREES=2 PARSER=0 LINKCHECK=7 SHOWREGION=4)");
    // GRID stands for four switches in a row and sets them all, as TREES does below with its level
    // 2.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(debug_switch(static_cast<dbswitch>(dbs_grid + i)), 1) << i;
    EXPECT_EQ(view_level(view_vertex), 3);
    EXPECT_EQ(view_level(view_region), 4);
    // LINKHALT comes out as 1 although 0 was written, and DIVTRAP=2 and LINKCHECK=7 come out as 1
    // as well: these do not store the level. INIT, XFER and PARSER do, and 257 for MESH leaves 1,
    // its low 8 bits.
    EXPECT_EQ(debug_switch(dbs_linkhalt), 1);
    EXPECT_EQ(problem.select.divtrap, 1);
    EXPECT_EQ(problem.select.debug_mesh, 1);
    EXPECT_EQ(problem.select.debug_init, 2);
    EXPECT_EQ(problem.select.debug_read, 1); // a name read after another in one list
    EXPECT_EQ(debug_switch(dbs_export), 1);
    EXPECT_EQ(debug_switch(dbs_transfer), 5);
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(debug_switch(static_cast<dbswitch>(dbs_trees + i)), 2);
    EXPECT_EQ(debug_switch(dbs_parser), 0);
    EXPECT_EQ(debug_switch(dbs_linkcheck), 1);

    // The preset clears what does not outlive a run.
    select_preset(problem.select, 6);
    // The preset does not clear the whole group: the first GRID switch goes back to 0 while the
    // fourth stays on, and the vertex view is cleared while the region view stays.
    EXPECT_EQ(debug_switch(dbs_grid), 0);
    EXPECT_EQ(debug_switch(static_cast<dbswitch>(dbs_grid + 3)), 1);
    EXPECT_EQ(view_level(view_vertex), 0);
    EXPECT_EQ(view_level(view_region), 4);
    EXPECT_EQ(debug_switch(dbs_linkhalt), 0);
    EXPECT_EQ(problem.select.divtrap, 0);
    // Clears by hand the two settings that the preset was just seen to keep, so that later tests
    // do not start with them.
    set_debug_switch(static_cast<dbswitch>(dbs_grid + 3), 0);
    set_view_level(view_region, 0);
}

TEST_F(select_test, PrintAndDeleteLists) {
    // An unknown name in PRINT is only reported and the parse goes on, unlike in DEBUG, where it
    // is a script error.
    run("PRINT(MATRIX, nosuch) DELETE(LOG dbg)");
    EXPECT_EQ(problem.select.print_matrix, 1);
    EXPECT_EQ(problem.select.print_grid, 0);
    EXPECT_NE(debug_text().find("BAD PRINT: NOSUCH\n"), std::string::npos);
    // The list counts from 1, so the two names are at 1 and 2. They are kept in lower case,
    // whichever way the script writes them.
    const bstringvector &deletes = run_problem.thread.delete_list;
    ASSERT_EQ(deletes.length, 2);
    EXPECT_STREQ(deletes.data[1].text, "log");
    EXPECT_STREQ(deletes.data[2].text, "dbg");
    run("PRINT(GRID)");
    EXPECT_EQ(problem.select.print_grid, 1);
}

// Random SELECT sections built from the option names, the debug names and values at the ends
// of every range, some with bytes changed: each ends accepted or with a script error at a
// place, never with another failure.
TEST_F(select_test, RandomSectionsEndInOrderOrInAScriptError) {
    int32_t count = 0;
    const selectopt *rows = select_options(&count);
    // Chosen at the edges of the types an option can have: around a byte, just past 32 bits, near
    // the largest and below the smallest normal double, and a string where a number may be
    // expected.
    const char *const values[] = {"0",      "1",     "-1",     "255",        "256",
                                  "7.9",    "1e308", "-1e308", "4294967296", "2147483648",
                                  "1e-320", "(1/3)", "\"s\""};
    const char *const debug_names[] = {"GRID",    "mesh",  "SHOWFACE", "LINKHALT", "PARSER",
                                       "DIVTRAP", "TABLE", "HISTORY",  "nosuch",   "FORMULAS"};
    const char *const forms[] = {"", " ON", " OFF", " = ON", " = ", " "};
    // The seed is fixed, so a failing section can be met again in another run.
    std::mt19937 random(431);
    // Takes the list by reference so that it stays an array and sizeof gives its length; passed by
    // value it would be a pointer.
    auto pick = [&](auto &list) { return list[random() % (sizeof list / sizeof list[0])]; };
    // The loop stops at 400 sections or after two seconds, whichever comes first, so the number of
    // runs is counted and not assumed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int accepted = 0, runs = 0;
    // The errors' reports are of no interest here.
    FILE *quiet = std::fopen("/dev/null", "w");
    ASSERT_NE(quiet, nullptr);
    // The old log is kept and put back after the loop, before the quiet stream is closed, so the
    // context never points to a closed file.
    FILE *log = current_context()->log;
    current_context()->log = quiet;
    for (int i = 0; i < 400 && std::chrono::steady_clock::now() < deadline; ++i) {
        std::string items;
        int n = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < n; ++k) {
            // One case in six each goes to DEBUG, to PRINT with DELETE, and to ALIAS; the
            // remaining three pick a row of the option table.
            switch (random() % 6) {
            case 0:
                // The cast makes about half of the levels negative.
                items += std::string("DEBUG(") + pick(debug_names) + "=" +
                         std::to_string(static_cast<int32_t>(random())) + " " + pick(debug_names) +
                         ")";
                break;
            case 1:
                items += std::string("PRINT(") + pick(debug_names) + ") DELETE(" +
                         pick(debug_names) + ")";
                break;
            case 2:
                items += std::string("ALIAS(") + "XYZTW"[random() % 5] + ") " + pick(values);
                break;
            default: {
                const selectopt &row = rows[random() % static_cast<uint32_t>(count)];
                std::string form = pick(forms);
                items += row.name + form;
                // Only the forms that end in a blank still need a value; the others are complete
                // as they stand.
                if (form == " = " || form == " ") items += pick(values);
            }
            }
            items += random() % 2 ? "\n" : ", ";
        }
        // Every fourth section gets one byte replaced by an arbitrary one, which may be a null, a
        // quote or an opening brace.
        if (i % 4 == 3 && !items.empty())
            items[random() % items.size()] = static_cast<char>(random() % 256);
        // Without this, settings from earlier sections, such as a low STAGES limit, could decide
        // whether the next one is accepted.
        select_preset(problem.select, 6);
        try {
            parse_items(items);
            ++accepted;
        } catch (const rt_exception &e) {
            // A section may be refused, but only as a script error with a place. An exception of
            // another type is not caught here and fails the test.
            EXPECT_EQ(e.kind, rt_script) << items << ": " << (e.message ? e.message : "");
            EXPECT_NE(e.location, nullptr) << items;
        }
        ++runs;
    }
    current_context()->log = log;
    std::fclose(quiet);
    // If nearly every section were refused, the test would hardly reach the storing of options.
    // More than a tenth must pass: of 400 runs, at least 41.
    EXPECT_GT(accepted, runs / 10);
    // The random sections may have changed anything that outlives a run. The four settings the
    // preset keeps are written back first, then the preset resets the rest, and the loops clear
    // every debug switch and view level.
    process_select.restart = 100000;
    process_select.reconnect = 1;
    process_select.coswindow = 0.02;
    process_select.renumber_finder = 1;
    select_preset(problem.select, 6);
    for (int32_t i = 0; i < dbs_count; ++i)
        set_debug_switch(static_cast<dbswitch>(i), 0);
    for (int32_t i = 0; i < view_count; ++i)
        set_view_level(static_cast<viewlevel>(i), 0);
}

// Every row of the table names a setting once per form, and every row that owns a default
// gives it.
TEST(select_table, NamesAreUniquePerForm) {
    int32_t count = 0;
    const selectopt *rows = select_options(&count);
    // Guards the loops below: with an empty or cut table they would pass without comparing
    // anything.
    ASSERT_GT(count, 190);
    for (int32_t i = 0; i < count; ++i)
        for (int32_t j = i + 1; j < count; ++j)
            if (rows[i].form == rows[j].form) {
                EXPECT_STRNE(rows[i].name, rows[j].name);
            }
    // The form is part of the search, so NGRID is found as a number and not as a switch. MINMAX is
    // no switch at all; scripts reach that setting through NOMINMAX.
    EXPECT_EQ(find_select_option("NGRID", selform_switch), nullptr);
    EXPECT_NE(find_select_option("NGRID", selform_number), nullptr);
    EXPECT_EQ(find_select_option("MINMAX", selform_switch), nullptr);
}

} // namespace
