#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "baselib/file_fixture.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/datetime.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/trees/idrec.h"
#include "expr/trees/tree.h"
#include "problem/pderec.h"
#include "script/rdpde.h"
#include "script/stand_in_actions.h"
#include "script/switches.h"

// The problem record a script reader reads for, as the reader's tests make it: a real record
// with the stand-in of the solver thread and page around it.
namespace scripttest {

// The thread and page around the record: no log, no panels, a clock stopped at 0; it keeps
// what the reader asks of the application.
struct stand_in_thread : run_thread {
    std::vector<std::string> saved; // the files the reader asked to save
    int32_t notices = 0;            // the SCALAR notices asked for; only the first is given
    int32_t finish_notices = 0;     // the same for FINISH

    void now(datetime &stamp) const override { stamp = datetime(); }
    std::vector<std::string> logged; // the lines of the run log, without their ends
    void log_elapsed_time(const char *text, const char *) override {
        logged.push_back(text ? text : "");
    }
    PDEPanel *plot_panel() override { return nullptr; }
    SidePanel *side_panel() override { return nullptr; }
    Progress *progress() override { return nullptr; }
    void status_changed(pderec &, int32_t) override {}
    void export_not_written(const char *, int) override {}
    void show_threads(int32_t) override {}
    void clear_status_plots() override {}
    void save_modified(const char *path) override { saved.push_back(path); }
    bool scalar_notice() override { return ++notices == 1; }
    bool finish_notice() override { return ++finish_notices == 1; }
};

// A record as run control prepares it for a parse: in the folder (with its trailing
// separator), its SELECT settings at their defaults, with one scope open.
struct script_problem {
    stand_in_thread thread;
    std::vector<std::unique_ptr<idrec>> names; // of the definitions, which outlive the record's
    pderec record;
    trvnTLS solver; // the thread's solver record once bound
    trvnTLS *saved_solver = nullptr;
    bool bound = false;

    explicit script_problem(const std::string &folder, int32_t threads = 1)
        : record(&thread, bstring("job"), bstring(folder.c_str()), 1, false) {
        select_preset(record.select, threads);
        record.names.nest();
    }
    ~script_problem() {
        if (bound) current_context()->tls = saved_solver;
    }
    script_problem(const script_problem &) = delete;
    script_problem &operator=(const script_problem &) = delete;

    // Constant definitions 1, 2, ... of the record's formulation, evaluated by the calling
    // thread's solver record bound to the record, as in a run.
    void define(std::initializer_list<double> values) {
        paramtable &params = record.formulation->params;
        for (double v : values) {
            names.push_back(
                std::make_unique<idrec>(bstring(("P" + std::to_string(names.size())).c_str())));
            idrec *entry = names.back().get();
            const int32_t index = params.new_param(entry);
            entry->define(idkind::Parameter, index, 0, 0, nullptr);
            params::define_param(params, index, 0, 0, new tree(v));
        }
        if (bound) return;
        solver.setup(&record);
        saved_solver = current_context()->tls;
        current_context()->tls = &solver;
        bound = true;
    }
};

// A reader over scripts written into a fresh folder, parsing as run control does; while it
// lives, the actions of the language still to come pass their values up (a test gives its own
// handlers in its SetUp, after this one's).
class script_reader : public ::testing::Test {
protected:
    temp_folder folder;
    std::unique_ptr<parse_pde> reader;
    std::optional<stand_in_actions> saved;

    void SetUp() override { saved.emplace(); }
    void TearDown() override {
        reader.reset();
        saved.reset();
    }

    // Parses the text, written as the file, with the reader (made without a problem record
    // when there is none yet).
    void read(const std::string &file, const std::string &text) {
        std::string path = folder.write(file, text);
        if (!reader) reader = std::make_unique<parse_pde>(nullptr);
        ASSERT_TRUE(reader->initialize(path.c_str(), nullptr));
        reader->parse_script(nullptr, "");
    }
    // The same with a new reader, for the problem record when one is given.
    void read_anew(const std::string &file, const std::string &text, pderec *problem = nullptr) {
        reader.reset();
        reader = std::make_unique<parse_pde>(problem);
        read(file, text);
    }
};

} // namespace scripttest
