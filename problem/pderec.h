#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

#include "baselib/containers/bvector2.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/nvector.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/problempart.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "baselib/text/symtab.h"
#include "expr/evaluation/fitservices.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/domainview.h"
#include "expr/records/plotbase.h"
#include "expr/records/plotrec.h"
#include "expr/trees/problemview.h"
#include "graphics/plotstyle.h"
#include "problem/runthread.h"
#include "problem/selectrec.h"

class pderec;
class PDEPage;
class PDEPanel;
class SidePanel;
class bfilio;
class parse_pde;
class formulas;
class metricrec;
class problemdata;
class tree;
// Records the record owns through their problem_part base: the domain, the mesh, its debug
// view and the mesh read from a transfer file, of the floors above; the drawings of the
// graphics floor.
class domainspec;
class compmesh;
class meshdebug;
class mesh_transfer_rec;
class fdrawing;
class systemrec;
class measurerec;
class fitsolver;
class solutionrec;
namespace doplot {
struct status_record;
}

// The report-line numbers of the status panel, kept so that the solvers update single values.
struct reportlines {
    int32_t elapsed = 0, stage = 0, grid = 0, nodes = 0, cells = 0, unknowns = 0, memory = 0;
    int32_t error1 = 0, error2 = 0, error3 = 0, error4 = 0, resolve = 0, set = 0, cycle = 0;
    int32_t time = 0, timestep = 0;
};

// The problem record: everything one run of a script builds, with the links to the thread
// and the page that run it. Made by the solver thread when a run is defined and deleted by
// the next definition or by the close of the run. The expression layer reads it as its
// problem_view.
class pderec : public problem_view {
public:
    // The thread is lent (may be null); the record counts its own size in the creating
    // thread's bytes.
    pderec(run_thread *thread, const bstring &name, const bstring &folder, int32_t stage,
           bool quiet);
    ~pderec() override;
    pderec(const pderec &) = delete;
    pderec &operator=(const pderec &) = delete;

    // run identity
    uint8_t flag1 = 0, flag2 = 0;
    // Written by the page's stop menu (102 to 107); above 101 no further stage starts, above 0
    // the run counts as stopped by the user.
    std::atomic<int32_t> stop_request{0};
    // A request from outside to end the program ends the run once, as the Stop command does,
    // at an interrupt test outside the plots: a picture or an export is finished first.
    std::atomic<uint8_t> termination_taken{0};
    std::atomic<int32_t> plotting{0};
    uint8_t solution_basis = 0, geometry_basis = 0;

    // texts
    bstring folder, name, further_text, header, timestamp, further_text2;
    bstring alias[4]; // X, Y, Z, T

    // links
    PDEPage *page = nullptr;
    PDEPanel *plot_panel = nullptr;
    SidePanel *side_panel = nullptr;
    run_thread *thread = nullptr;
    int32_t stage_count = 0; // STAGES
    int32_t stage = 0;       // current stage, from 1

    // sizes
    int32_t dimension = 0, order = 0, equations = 0, field_vars = 0, global_vars = 0;
    int32_t constraints = 0, total_vars = 0, total_kinds = 0, regions = 0, plot_count = 0;
    int32_t regrids = 0, refine_limit = 0, subspace = 0, cycle = 0, eqset = 0;
    int32_t terr_where[2] = {0, 0};
    int32_t nodes = 0, cells = 0; // the mesh's counts, as the status and group records show them
    // The mesh is as full as NODELIMIT lets it be, its refinement stopped by the limit: the
    // status says "Nodes>Limit". Set from the mesh when it is made and after each refinement.
    uint8_t nodes_at_limit = 0;

    // values
    double start_time = 0, end_time = 0, time = 0, timestep = 0;
    double rms_error = 0, max_error = 0, rms_terror = 0, max_terror = 0, resolve_error = 0;
    double centre[4] = {0, 0, 0, 0}; // barycentric coordinates of a cell's centre
    // The TIME section's values beside the range: a time step below the halt step ends the
    // run, none above the step limit is taken (either only when positive), the critical times
    // are hit exactly (in script order), and the HALT condition ends the run when it holds.
    double halt_step = -1, step_limit = 0;
    dvector critical_times;
    tree *halt_condition = nullptr; // owned

    selectrec select;

    // magic names
    int32_t errlim_name = 0, xerrlim_name = 0, terrlim_name = 0;

    reportlines lines;
    uint32_t tr_cpu = 0; // CPU milliseconds when the time-dependent status was built

    // flags
    uint8_t quiet = 0, domain_review = 0, next_stage = 0, eigen = 0, timedep = 0, squeeze = 0;
    uint8_t fault_injection = 1; // the matrix builders may inject faults when asked to
    uint8_t coded = 0;           // the script holds coded text
    uint8_t inactive_vars = 0;   // some variable is INACTIVE in some region

    // geometry and script; run control makes the domain and the mesh with the record
    part_ptr<domainspec> domain3;
    // The working 3D domain the layered domain builds for a 3D run (a domain record of the
    // floor above); made by the 3D mesh generation, which the mesh then belongs to.
    part_ptr<problem_part> domain_work;
    // What the domain's build asks of the run (its pauses, polls and pictures); run control
    // makes it with the domain, which borrows it.
    part_ptr<problem_part> domain_host;
    part_ptr<compmesh> mesh;
    // The linear system of the solver core: its structure, matrices, condition tables and
    // solver choice; made by the solver core when it first lays out the system.
    part_ptr<systemrec> linear;
    // The error measures: variable ranges, coupling measure, residual norms; made by the
    // solver core on first use.
    part_ptr<measurerec> measures;
    // The solution and the solvers' state between calls; made by the solver core on first
    // use (solution_of).
    part_ptr<solutionrec> solution;
    // What the status pane showed last, so that a rotation or a regrid shows it again; made by
    // the first status view.
    part_ptr<doplot::status_record> status_shown;
    // The FIT, SAVE, LUMP and extreme-value records' computations and the cache of their
    // results; made by run control with the record, handed out as fit_source.
    part_ptr<fitsolver> fit_work;
    // The mesh debug view, which run control makes and lends to the mesh when the script asks
    // for grid debugging.
    part_ptr<meshdebug> mesh_debug;
    metricrec *metric = nullptr; // owned, made with the record
    bstringvector coord_names;
    part_ptr<parse_pde> reader; // made by the first parse and kept
    // The transfer data sets of the script's TRANSFER statements (the evaluator's data points
    // at them), the one whose mesh the run takes (0 for none) and what the reader found of
    // that mesh's numbering for the import.
    transfer transfers;
    uint16_t mesh_xfer = 0;
    part_ptr<mesh_transfer_rec> mesh_transfer;
    displaytable names; // the name table: a stack of scopes

    // variables and solution
    bstringvector var_names;
    // Work vectors of the run's stages (the mesh refinement's sort keys among them), lent and
    // given back so that a stage repeated between solution passes allocates nothing anew.
    dvectorpool work_vectors{0, 4};
    nvector eqset_vars;     // the active equation set
    dvector constraint_one; // one value per constraint, 1.0

    formulas *formulation = nullptr;           // owned
    std::vector<bstring *> variable_name_refs; // var_names by number 1..V, for the formulation
    // What the equation sections found, taken over from the reader by the parse: group g
    // (from 0) lists the variable numbers of its equations in order.
    std::vector<std::vector<int32_t>> equation_groups;
    std::vector<int32_t> finally_group, initial_group;
    uint8_t lagrangian = 0;
    uint8_t div_grad = 0;        // some moving variable's equation is div(grad(v))
    tree *eigen_guess = nullptr; // LAMBDA =, owned
    // [equation][compartment]: 1 where the script states the equation in that compartment
    bvector2 stated_equations;
    // Fit-list records by purpose, numbers into the formulation's fits: JACOBIAN calls in
    // reading order, time integrals once each, RESOLVE entries (repeats kept), FRONT entries.
    std::vector<int32_t> jacobian_fits, time_integral_fits, resolve_fits, front_fits;
    problemdata *data = nullptr;                      // the evaluator's view of this record, owned
    tree *fit_trees[3] = {nullptr, nullptr, nullptr}; // owned

    // plots
    plotstyle styles[6];                    // the frames: plot-appearance records by plot kind
    plotrecvector plot_records;             // the output statements, numbered from 1
    std::unique_ptr<plotrec> eigen_summary; // SUMMARY of an eigenvalue run, on no list
    nvector error_plots;                    // plot records whose functions read the nodal error
    nvector monitors, plots;                // indexes of plot records
    nvector histories, exports;             // indexes of plot records
    plotbasevector plot_bases;              // where the plots are sampled, numbered from 1
    plottimevector plot_times;              // the FOR selectors, numbered from 1
    double latest_plot_time = 0;            // the largest time a FOR selector names
    dvector history_times;                  // the abscissa shared by every history record
    nvector monitor_panes, plot_panes;      // their pane numbers
    int32_t groups = 0;                     // the last group number given
    part_ptr<fdrawing> drawings[2];         // the run's drawings, made when its plots are set up
    bfilio *plot_stream = nullptr;          // the thread's
    dvector eigenvalues;                    // of an eigenvalue run, by mode
    // The current stage's solution stopped above its tolerance: every file written from it is
    // named with the unconverged mark, so that it cannot pass for a result. The files so
    // written since the run log last named them are listed.
    uint8_t unconverged = 0;
    bstringvector unconverged_files;

    Mutex locks[2];
    Mutex status_lock;
    // Plot groups, history points and status views hold it; so does the GUI while a pane menu
    // or the rotation window is open.
    Mutex plot_mutex;
    viewpoint view; // the problem's 3D view: the mesh pane's and the status views'

    // The parts above the expression layer that answer its questions: the domain (its
    // compartments and boundary pieces; run control points it at the record's own domain)
    // and the solution layer's FIT code. Until they are there the record answers as a
    // problem without them.
    domain_view *domain_source = nullptr;
    fit_services *fit_source = nullptr;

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
    // Whether the equation analysis marked variable v as nonlinear.
    bool nonlinear_in_analysis(int32_t v) const;
    void test_interrupt();
    void poll_interrupt();
    void show_elapsed_time(int32_t line);
    void pause_quit(const char *message, bool go_on) override;
    void note_outside(const char *function, const textlocator &where, double x, double y,
                      double z) override;
    void log_elapsed(const char *text, const char *text2);

    // Plot-file and appearance operations: the stored-plot file's header (after the identity
    // string of the program), the group record before `plots` plot records and the end
    // after them, which makes the group readable to a viewer and worth keeping.
    void put_header(const char *identity);
    void put_group(int32_t plots);
    void put_group_end();
    void frames();
    void set_textsize(int32_t size, int32_t size2);
    void allfonts(int32_t font);
    void allfonts(const char *name);

    // ---- what the expression layer reads (problem_view; pause_quit above tells the user)
    int32_t space_dimension() const override;
    int32_t field_count() const override;
    int32_t global_count() const override;
    bool global_variable(int32_t v) const override;
    int32_t current_stage() const override;
    bool eigen_problem() const override;
    bool voljac_varies() const override;
    uint8_t basis_selector() const override;
    bool coded_script() const override;
    int32_t formulas_level() const override;
    int32_t fitting_level() const override;
    const char *variable_name(int32_t v) const override;
    const char *coordinate_name(int32_t axis) const override;
    int32_t then_count() const override;
    bool in_set(int32_t set, int32_t v) const override;
    void mark_nonlinear(int32_t v) override;
    formulas *formulation_record() override;
    paramtable *parameter_table() override;
    metricrec *coordinate_metric() override;
    problemdata *evaluation_data() override;
    tree *find_fit_tree(int32_t record, int32_t compartment, int32_t column) override;
    bool fit_uses_args(int32_t record) override;
    plotrecvector *plot_list() override;
    plotrec *summary_plot() override;
    nvector *error_plot_list() override;
    void fill_plot_defaults(plot_defaults &out) const override;
    domain_view &domain_facts() override;
    fit_services &fitting() override;
    Progress *progress() override;

private:
    uint64_t counted_ = 0;
    // The calls noted outside the mesh (note_outside), by their place in the script; the
    // lock keeps the evaluations of several workers from noting one twice.
    Mutex outside_lock_;
    std::vector<std::tuple<const void *, int32_t, int32_t>> outside_calls_;
    no_domain without_domain_;
    no_fit_services without_fits_;
};
