#pragma once
#include <cstdint>
#include <cstdio>

class pderec;
class PDEThread;
class bstring;
class run_thread;
struct datetime;

// The work of the run stages that the subsystems do: the script reader, mesh generation, the
// equation analysis, the solvers, the final plots and exports, the restart dump. The stages
// below call it at its place. Its operations are the program's own, each calling its
// subsystem directly; a subsystem this build does not have ends the run with a run error that
// names it, never with a silent success. A test stands in for some by deriving.
class run_stages {
public:
    virtual ~run_stages() = default;
    // Opens the problem's script (false when it cannot be opened), then parses it; script
    // errors leave as exceptions.
    virtual bool open_script(pderec *problem);
    virtual void parse_script(pderec *problem);
    // Mesh generation by dimension; each returns the next state (pdegridded).
    virtual int32_t grid1d(pderec *problem);
    virtual int32_t grid2d(pderec *problem);
    virtual int32_t grid3d(pderec *problem);
    virtual void analyze(pderec *problem);
    // Initial values, then the solver of the run's kind; each solver returns the next state.
    virtual void initial_values(pderec *problem);
    virtual int32_t steady_state(pderec *problem);
    virtual int32_t eigenvalues(pderec *problem);
    virtual int32_t time_stepper(pderec *problem);
    virtual void final_plots(pderec *problem);
    virtual void close_exports(pderec *problem);
    // Marks fit and integral results stale and drops cached plot meshes for the next stage.
    virtual void next_stage(pderec *problem);
    // The history data kept across stages that parse the script again.
    virtual void save_histories(pderec *problem);
    virtual void restore_histories(pderec *problem);
    // Writes the restart dump; returns the written path in the text, empty when none was
    // written (the user was told why).
    virtual void restart_dump(pderec *problem, bstring &path);
    // The plot display's part of the stored-plot set-up: captions and panes of the records.
    virtual void initialize_plots(pderec *problem);
};
// The stages the program runs: a solver thread takes them unless it is given others.
run_stages &program_stages();

// The wall clock of the run outputs' time stamps and elapsed times; tests give a fixed one.
class run_clock {
public:
    virtual ~run_clock() = default;
    virtual void now(datetime &stamp) const = 0;
};
// The system's clock, which a solver thread reads unless it is given another.
const run_clock &system_clock();

// The run stages: each takes the problem record, does one step of the run and returns the
// next run state. Failures leave as rt_exception and become states in the run loop.
namespace control {
// The stages of the problem's solver thread; the program's when it has none.
run_stages &stages_of(pderec *problem);
// The time now, by the problem's thread's clock; the system's when it has no thread.
void clock_time(pderec *problem, datetime &stamp);
// Copies the switches and variable counts the equation analysis reads into the formulation.
void prepare_formulation(pderec *problem);
int32_t do_parse(pderec *problem);
int32_t parse_file(pderec *problem);
int32_t do_gridgen(pderec *problem);
int32_t do_analyze(pderec *problem);
int32_t do_runjob(pderec *problem);
int32_t do_finalplots(pderec *problem);
int32_t do_nextstage(pderec *problem);
int32_t do_stop(pderec *problem, int32_t state);
int32_t do_close(pderec *problem);

// A new problem record of the thread (lent; null for a record of no thread) with the parts
// that a run builds in it: the computational mesh and the layered domain, which is the mesh's
// domain and the one the formulation reads, with views that draw nothing until the plot
// floor draws them. The caller owns the record; freeing it frees its parts.
pderec *make_problem(run_thread *thread, const bstring &name, const bstring &folder, int32_t stage,
                     bool quiet);

// Preparation of the problem record.
void preset(pderec *problem);
void sizes(pderec *problem);
void set_debug(pderec *problem);
void aliases(pderec *problem);
void build_header(pderec *problem);
int32_t find_magic(pderec *problem, const char *name);
void ulinks(pderec *problem);

// Run outputs.
void write_debug_header(PDEThread *thread);
void initialize_plots(pderec *problem);
void eig_caption(pderec *problem, int32_t mode, int32_t pane, const bstring &title);
void eig_write(pderec *problem);
void restart_dump(pderec *problem);
// Writes the template of a new script; false when a write failed.
bool build_newfile(FILE *stream);
} // namespace control
