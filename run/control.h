#pragma once
#include <cstdint>

class pderec;
class PDEThread;
class bstring;
struct datetime;

// The work that later subsystems do for the run stages: mesh generation, equation analysis,
// the solvers, the final plots and exports, the restart dump, and the script reader itself.
// Each subsystem registers its entries; a stage whose entry is missing ends the run with a run
// error that names what this program lacks, never with a silent success. The script reader
// is built in: hooks that leave both of its entries empty keep it.
struct stage_hooks {
    // Opens the problem's script (false when it cannot be opened), then parses it; script
    // errors leave as exceptions.
    bool (*open_script)(pderec *problem) = nullptr;
    void (*parse_script)(pderec *problem) = nullptr;
    // Mesh generation by dimension; each returns the next state (pdegridded).
    int32_t (*grid1d)(pderec *problem) = nullptr;
    int32_t (*grid2d)(pderec *problem) = nullptr;
    int32_t (*grid3d)(pderec *problem) = nullptr;
    void (*analyze)(pderec *problem) = nullptr;
    // Initial values, then the solver of the run's kind; each returns the next state.
    void (*initial_values)(pderec *problem) = nullptr;
    int32_t (*steady_state)(pderec *problem) = nullptr;
    int32_t (*eigenvalues)(pderec *problem) = nullptr;
    int32_t (*time_stepper)(pderec *problem) = nullptr;
    void (*final_plots)(pderec *problem) = nullptr;
    void (*close_exports)(pderec *problem) = nullptr;
    // Marks fit and integral results stale and drops cached plot meshes for the next stage.
    void (*next_stage)(pderec *problem) = nullptr;
    void (*save_histories)(pderec *problem) = nullptr;
    void (*restore_histories)(pderec *problem) = nullptr;
    // Writes the restart dump; returns the written path in the text.
    void (*restart_dump)(pderec *problem, bstring &path) = nullptr;
    // The plot display's part of the stored-plot set-up: captions and panes of the records.
    void (*initialize_plots)(pderec *problem) = nullptr;
};
void set_stage_hooks(const stage_hooks &hooks);
const stage_hooks &current_stage_hooks();

// The clock of the run outputs' time stamps; tests give a fixed one.
void set_run_clock(void (*now)(datetime &stamp));
void run_clock(datetime &stamp);

// The run stages: each takes the problem record, does one step of the run and returns the
// next run state. Failures leave as rt_exception and become states in the run loop.
namespace control {
// Registers, once, the hooks through which the expression and script folders reach the
// problem record; made before the first thread and record exist.
void install_hooks();
// Registers the formulation's view of equation sets, the listing level and the nonlinear
// marks; part of install_hooks.
void install_formulation_hooks();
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
} // namespace control
