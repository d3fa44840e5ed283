#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "baselib/containers/bvector2.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/runtime/mutex.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/symtab.h"
#include "expr/records/plotrec.h"
#include "graphics/plotstyle.h"
#include "problem/selectrec.h"

class PDEThread;
class pderec;
class PDEPage;
class PDEPanel;
class SidePanel;
class bfilio;
struct datetime;
// Records of the subsystems above run control's reach in this build: the record holds them
// by pointer and their owners register how they are made and released.
class domainspec;
class domain;
class compmesh;
class metricrec;
class parse_pde;
class formulas;
class problemdata;
class fdrawing;
class tree;

// How the problem record makes and releases the records that other subsystems own. Each owner
// registers its entries when its folder joins the program; an entry left empty means the
// record goes without that part (and a stage that needs it reports it as missing).
struct pderec_hooks {
    compmesh *(*create_mesh)(pderec *problem) = nullptr;
    void (*delete_mesh)(compmesh *mesh) = nullptr;
    domainspec *(*create_domain)(pderec *problem) = nullptr;
    void (*delete_domain)(domainspec *domain3) = nullptr;
    formulas *(*create_formulation)(pderec *problem) = nullptr;
    void (*delete_formulation)(formulas *formulation) = nullptr;
    metricrec *(*create_metric)(pderec *problem) = nullptr;
    void (*delete_metric)(metricrec *metric) = nullptr;
    void (*delete_drawing)(fdrawing *drawing) = nullptr;
    void (*delete_tree)(tree *&node) = nullptr;
    // The settings of the owned records that the preset step gives their defaults: the mesh's
    // options, flags and size limits, and the domain's merge distance.
    void (*preset_mesh)(compmesh *mesh) = nullptr;
    void (*preset_domain)(domainspec *domain3) = nullptr;
    // Whether the equation analysis marked a variable as nonlinear.
    bool (*nonlinear_var)(pderec *problem, int32_t var) = nullptr;
};
void set_pderec_hooks(const pderec_hooks &hooks);
const pderec_hooks &current_pderec_hooks();

// The report-line numbers of the status panel, kept so that the solvers update single values.
struct reportlines {
    int32_t elapsed = 0, stage = 0, grid = 0, nodes = 0, cells = 0, unknowns = 0, memory = 0;
    int32_t error1 = 0, error2 = 0, error3 = 0, error4 = 0, resolve = 0, set = 0, cycle = 0;
    int32_t time = 0, timestep = 0;
};

// The problem record: everything one run of a script builds, with the links to the thread
// and the page that run it. Made by the solver thread when a run is defined and deleted by
// the next definition or by the close of the run.
class pderec {
public:
    // The thread is lent; the record counts its own size in the creating thread's bytes.
    pderec(PDEThread *thread, const bstring &name, const bstring &folder, int32_t stage,
           bool quiet);
    ~pderec();
    pderec(const pderec &) = delete;
    pderec &operator=(const pderec &) = delete;

    // run identity
    uint8_t flag1 = 0, flag2 = 0;
    // Written by the page's stop menu (102 to 107); above 101 no further stage starts, above 0
    // the run counts as stopped by the user.
    std::atomic<int32_t> stop_request{0};
    uint8_t solution_basis = 0, geometry_basis = 0;

    // texts
    bstring folder, name, further_text, header, timestamp, further_text2;
    bstring alias[4]; // X, Y, Z, T

    // links
    PDEPage *page = nullptr;
    PDEPanel *plot_panel = nullptr;
    SidePanel *side_panel = nullptr;
    PDEThread *thread = nullptr;
    int32_t stage_count = 0; // STAGES
    int32_t stage = 0;       // current stage, from 1

    // sizes
    int32_t dimension = 0, order = 0, equations = 0, field_vars = 0, global_vars = 0;
    int32_t constraints = 0, total_vars = 0, total_kinds = 0, regions = 0, plot_count = 0;
    int32_t regrids = 0, refine_limit = 0, subspace = 0, cycle = 0, eqset = 0;
    int32_t terr_where[2] = {0, 0};
    int32_t nodes = 0, cells = 0; // the mesh's counts, as the status and group records show them

    // values
    double start_time = 0, end_time = 0, time = 0, timestep = 0;
    double rms_error = 0, max_error = 0, rms_terror = 0, max_terror = 0, resolve_error = 0;
    double centre[4] = {0, 0, 0, 0}; // barycentric coordinates of a cell's centre

    selectrec select;

    // magic names
    int32_t errlim_name = 0, xerrlim_name = 0, terrlim_name = 0;

    reportlines lines;
    uint32_t tr_cpu = 0; // CPU milliseconds when the time-dependent status was built

    // flags
    uint8_t quiet = 0, domain_review = 0, next_stage = 0, eigen = 0, timedep = 0, squeeze = 0;
    uint8_t fault_injection = 1; // the matrix builders may inject faults when asked to
    uint8_t coded = 0;           // the script holds coded text

    // geometry and script
    domainspec *domain3 = nullptr;
    compmesh *mesh = nullptr;
    metricrec *metric = nullptr;
    bstringvector coord_names;
    parse_pde *reader = nullptr;
    displaytable names; // the name table: a stack of scopes

    // variables and solution
    bstringvector var_names;
    nvector eqset_vars;     // the active equation set
    dvector constraint_one; // one value per constraint, 1.0

    formulas *formulation = nullptr;
    std::vector<bstring *> variable_name_refs; // var_names by number 1..V, for the formulation
    // What the equation sections found, taken over from the reader by the parse: group g
    // (from 0) lists the variable numbers of its equations in order.
    std::vector<std::vector<int32_t>> equation_groups;
    std::vector<int32_t> finally_group, initial_group;
    uint8_t lagrangian = 0;
    uint8_t div_grad = 0;           // some moving variable's equation is div(grad(v))
    tree *eigen_guess = nullptr;    // LAMBDA =, owned
    tree *halt_condition = nullptr; // the TIME section's HALT relation, owned
    // [equation][compartment]: 1 where the script states the equation in that compartment
    bvector2 stated_equations;
    // Fit-list records by purpose, numbers into the formulation's fits: JACOBIAN calls in
    // reading order, time integrals once each, RESOLVE entries (repeats kept), FRONT entries.
    std::vector<int32_t> jacobian_fits, time_integral_fits, resolve_fits, front_fits;
    problemdata *data = nullptr; // the evaluator's view of this record, owned
    tree *fit_trees[3] = {nullptr, nullptr, nullptr};

    // plots
    plotstyle styles[6];                    // the frames: plot-appearance records by plot kind
    plotrecvector plot_records;             // the output statements, numbered from 1
    std::unique_ptr<plotrec> eigen_summary; // SUMMARY of an eigenvalue run, on no list
    nvector error_plots;                    // plot records whose functions read the nodal error
    nvector monitors, plots;                // indexes of plot records
    nvector monitor_panes, plot_panes;      // their pane numbers
    int32_t groups = 0;                     // the last group number given
    fdrawing *drawings[2] = {nullptr, nullptr};
    bfilio *plot_stream = nullptr; // the thread's
    dvector eigenvalues;           // of an eigenvalue run, by mode

    Mutex locks[2];
    Mutex status_lock;

    // Twelve names compared with script names before the script has named them.
    bstring placeholder[12];

    // Keeps the largest temporal error and its place.
    void terr_mark(double error, int32_t a, int32_t b);

    // The status lines of the run's side panel (label and value), numbered from 1; the
    // panel copies them under the status lock when it is told they changed.
    bstringvector report_labels, report_values;
    int32_t report(const char *label, const char *value);
    int32_t report_int(const char *label, int64_t value);
    int32_t report_real(const char *label, double value);
    void report_text(int32_t line, const char *value);
    void clear_reports(int32_t from);

    // Status, interrupts and messages.
    void ss_status();
    void tr_status();
    void eig_status();
    void do_status(int32_t kind);
    bool set_eqset(const nvector &set);
    void test_interrupt();
    void poll_interrupt();
    void show_elapsed_time(int32_t line);
    void pause_quit(const char *message, bool go_on);
    void log_elapsed(const char *text, const char *text2);

    // Plot-file and appearance operations.
    void put_group(int32_t plots);
    void frames();
    void set_textsize(int32_t size, int32_t size2);
    void allfonts(int32_t font);
    void allfonts(const char *name);

private:
    uint64_t counted_ = 0;
};
