#pragma once
#include <cstdint>
#include <string>
#include <vector>

class pderec;
class nvector;
class dvector;

// What the solvers show while they run: the plots, monitors and histories of the script, the
// eigenmode plots, the mesh in the status pane and the side panel's status plots. The plot
// floor implements it and run control lends it to the run's solution record; the solvers reach
// it through views_of. The numbers of the status plots are the side panel's: 0 nodes, 1
// convergence, 2 error, 3 time step.
class solution_views {
public:
    static constexpr int32_t node_plot = 0, convergence_plot = 1, error_plot = 2, time_plot = 3;

    virtual ~solution_views() = default;

    // ---- the script's plots ---------------------------------------------------------------
    // Draws the monitors of the list when `interval` milliseconds have passed since the last
    // drawing (0: now); returns how long the drawing took, in milliseconds.
    virtual int64_t show_monitors(pderec &problem, const nvector &list, int64_t interval) = 0;
    // Draws the plot records of the list at the problem's current time.
    virtual void show_plots(pderec &problem, const nvector &list) = 0;
    // Writes the export records of the list at the problem's current time.
    virtual void do_exports(pderec &problem, const nvector &list) = 0;
    // Appends one point at the time to every history: values are the histories' values in
    // order (the plot floor computes them when values is empty).
    virtual void history_point(pderec &problem, const dvector &values, double time) = 0;
    // The monitors and plots of eigenmode `mode`.
    virtual void show_eig_monitors(pderec &problem, const nvector &list, int32_t mode) = 0;
    virtual void show_eig_plots(pderec &problem, const nvector &list, int32_t mode) = 0;
    // Shows every monitor and plot pane at once and keeps them shown: the groups of a time run
    // come due at times of their own, and the drawing of one is not to hide the others.
    virtual void display_all(pderec &problem) = 0;
    // Draws the current mesh in the status pane.
    virtual void status_grid(pderec &problem) = 0;
    // Drops the plot grids bound to the mesh (after a new solution) and the cached plot
    // meshes (after a new mesh).
    virtual void invalidate_ongrids(pderec &problem) = 0;
    virtual void invalidate_plotmeshes(pderec &problem) = 0;

    // ---- the side panel's status plots --------------------------------------------------
    // Clears the plot and gives it that many traces.
    virtual void set_traces(pderec &problem, int32_t plot, int32_t traces) = 0;
    virtual void restart(pderec &problem, int32_t plot, int32_t traces) = 0;
    // The convergence plot with its tolerance line; the error plot with its target and
    // tolerance lines.
    virtual void setup_convergence(pderec &problem, double tolerance, int32_t traces) = 0;
    virtual void setup_error(pderec &problem, double limit, double tolerance, int32_t traces) = 0;
    virtual void rename(pderec &problem, int32_t plot, const char *title) = 0;
    // Appends value to the trace at the plot's last x position plus 1.
    virtual void push_next(pderec &problem, int32_t plot, int32_t trace, double value) = 0;
    // Appends one value per trace (count of them) at the next sample number.
    virtual void push(pderec &problem, int32_t plot, int32_t count, const double *values) = 0;
    // Publishes the new points for the next repaint.
    virtual void sync(pderec &problem, int32_t plot) = 0;
};

// A run without plots and without a side panel: nothing is drawn, the monitors take no time;
// the plot grids and meshes are dropped all the same, so that later plots sample afresh.
class silent_views : public solution_views {
public:
    int64_t show_monitors(pderec &, const nvector &, int64_t) override { return 0; }
    void show_plots(pderec &, const nvector &) override {}
    void do_exports(pderec &, const nvector &) override {}
    void history_point(pderec &, const dvector &, double) override {}
    void show_eig_monitors(pderec &, const nvector &, int32_t) override {}
    void show_eig_plots(pderec &, const nvector &, int32_t) override {}
    void display_all(pderec &) override {}
    void status_grid(pderec &) override {}
    void invalidate_ongrids(pderec &problem) override;
    void invalidate_plotmeshes(pderec &problem) override;
    void set_traces(pderec &, int32_t, int32_t) override {}
    void restart(pderec &, int32_t, int32_t) override {}
    void setup_convergence(pderec &, double, int32_t) override {}
    void setup_error(pderec &, double, double, int32_t) override {}
    void rename(pderec &, int32_t, const char *) override {}
    void push_next(pderec &, int32_t, int32_t, double) override {}
    void push(pderec &, int32_t, int32_t, const double *) override {}
    void sync(pderec &, int32_t) override {}
};

// Keeps every call as one line of text ("show_monitors 1", "status_grid", "push 2 3 ...")
// for tests that check what a solver shows, in order; otherwise as silent_views.
class recording_views : public silent_views {
public:
    std::vector<std::string> calls;

    // How many calls begin with the word.
    int32_t count(const char *word) const;

    int64_t show_monitors(pderec &problem, const nvector &list, int64_t interval) override;
    void show_plots(pderec &problem, const nvector &list) override;
    void do_exports(pderec &problem, const nvector &list) override;
    void history_point(pderec &problem, const dvector &values, double time) override;
    void show_eig_monitors(pderec &problem, const nvector &list, int32_t mode) override;
    void show_eig_plots(pderec &problem, const nvector &list, int32_t mode) override;
    void display_all(pderec &problem) override;
    void status_grid(pderec &problem) override;
    void invalidate_ongrids(pderec &problem) override;
    void invalidate_plotmeshes(pderec &problem) override;
    void set_traces(pderec &problem, int32_t plot, int32_t traces) override;
    void restart(pderec &problem, int32_t plot, int32_t traces) override;
    void setup_convergence(pderec &problem, double tolerance, int32_t traces) override;
    void setup_error(pderec &problem, double limit, double tolerance, int32_t traces) override;
    void rename(pderec &problem, int32_t plot, const char *title) override;
    void push_next(pderec &problem, int32_t plot, int32_t trace, double value) override;
    void push(pderec &problem, int32_t plot, int32_t count, const double *values) override;
    void sync(pderec &problem, int32_t plot) override;

private:
    void note(std::string line) { calls.push_back(std::move(line)); }
};
