#pragma once
#include <cstdint>

class pagelist_tasks;
struct taskrec;

// The GUI thread's service to the page lists of every window: another thread's swap, merge,
// erase or stored write goes through the task queue (tasks 42, 43, 44 and 24) and waits
// until the GUI thread has run it. One object serves every window.
pagelist_tasks &gui_pagelists();

// Whether the task code is one of the plot panel's, panes' or page lists' (run_plot_task
// serves it).
bool is_plot_task(int32_t code);
// Runs a plot task's GUI operation on the GUI thread; 0.
int32_t run_plot_task(const taskrec &task);
