#include "run/runlink.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "run/cmdline.h"
#include "run/identity.h"
#include "problem/pderec.h"
#include "run/pdethread.h"
#include "run/shell.h"
#include "run/tasklist.h"

// Requests go to the shell when one is installed. Without it (tests, a program built without
// the GUI) the run goes on: views and colours are dropped, messages land in the run log (the
// dialog service's silent behaviour), and batch slaves are run and joined by their master.
namespace runlink {

namespace {

int32_t preference_threads = 1;
std::string preference_presets;
bool has_presets = false;

// The GUI attaches its shell when it starts; the task queue has a reader only then.
bool gui() {
    return shell::attached();
}

SidePanel *side_panel(PDEThread *thread) {
    return thread ? shell::sidepanel(thread->page) : nullptr;
}

// Whether the GUI may be asked for something the thread then waits for: not once the page
// has asked the thread to close, as the page may be waiting for the thread to end.
bool askable(PDEThread *thread) {
    return thread && !thread->owner_closing.load();
}

} // namespace

void editmode(PDEThread *thread, int32_t mode) {
    if (askable(thread)) shell::editmode(thread->job, mode);
}
void tabcolor(PDEThread *thread, int32_t running) {
    if (askable(thread)) shell::tabcolor(thread->job, running != 0);
}
void start_ticks(PDEThread *thread) {
    shell::start_ticks(side_panel(thread));
}
void stop_ticks(PDEThread *thread) {
    shell::stop_ticks(side_panel(thread));
}
void clear_plotpanel(PDEThread *thread) {
    if (askable(thread)) shell::post_clearplotpanel(shell::plotpanel(thread->page), false);
}
void show_problem(PDEThread *thread, pderec *problem) {
    if (askable(thread)) shell::set_plotproblem(shell::plotpanel(thread->page), problem);
}
void wait_gui(PDEThread *thread) {
    if (gui() && askable(thread)) task_list.post(task_barrier, nullptr);
}
void script_error(PDEThread *thread, const rt_exception &error) {
    if (askable(thread)) shell::catchparserror(thread->page, error.location, error.message);
}
void hide_tab(PDEThread *thread) {
    if (thread) shell::hidetab(thread->job);
}
void close_all() {
    shell::closeall();
}

void close_job(PDEThread *thread) {
    if (gui()) {
        shell::closejob(thread->job, thread);
        return;
    }
    if (thread->batch_slave && thread->master) thread->master->command_semaphore.release();
}

void start_batch_slave(PDEThread *master, const bstring &path) {
    if (gui()) {
        shell::batchslave(path.text, master);
        return;
    }
    auto *slave = new PDEThread(path, nullptr, *master->stages, *master->clock);
    slave->batch_slave = 1;
    slave->close_delay = master->close_delay;
    slave->master = master;
    master->slave = slave;
    slave->runjob(0);
}

void reap_batch_slave(PDEThread *master) {
    if (gui()) return; // the GUI frees the job and its thread
    PDEThread *slave = master->slave;
    if (!slave) return;
    slave->wait();
    master->slave = nullptr;
    delete slave;
}

void errormsg(const char *title, const char *text) {
    Dialog::errormsg(title, text);
}
void warningmsg(const char *title, const char *text) {
    Dialog::warningmsg(title, text);
}
void infomsg(const char *title, const char *text) {
    Dialog::infomsg(title, text);
}
bool editcontinue(const char *title, const char *text) {
    Dialog::editcontinue(title, text);
    return false;
}
bool yesno(const char *title, const char *text, bool default_answer) {
    return Dialog::yesno(title, text, default_answer);
}
bool ask_next_stage(PDEThread *thread) {
    std::atomic<DialogRequest *> pending{nullptr};
    (void)thread;
    return Dialog::asyncask(&pending, "Pause", "Start Next Stage?", "Yes", "No", nullptr) == 1;
}

void progress_start(PDEThread *thread, const char *label, int32_t total) {
    if (Progress *p = shell::progress(side_panel(thread))) p->start(label, total, false);
}
void progress_increment(PDEThread *thread, int32_t n) {
    if (Progress *p = shell::progress(side_panel(thread))) p->increment(n);
}
void progress_idle(PDEThread *thread) {
    SidePanel *panel = side_panel(thread);
    Progress *p = shell::progress(panel);
    // A box taken out already (a finished run's, at --DONE--) needs no second layout.
    if (!p || !p->active.load()) return;
    p->idle();
    // The idle box leaves the panel: laid out again, the status plots move up into its place
    // and the lines take the room it leaves. Only a layout takes the box out; nothing else
    // may lay the panel out after the end.
    shell::resize(panel);
}

void status_changed(pderec *problem, int32_t from) {
    if (problem->thread) problem->thread->status_changed(*problem, from);
}

switches current_switches() {
    switches s;
    s.silent = silentmode.load();
    s.quit_at_end = cmdline::quit_at_end != 0;
    s.parse_only = cmdline::parse_only != 0;
    s.threads = preference_threads;
    s.presets = has_presets ? preference_presets.c_str() : nullptr;
    return s;
}

void set_switches(const switches &given) {
    silentmode.store(given.silent);
    cmdline::quit_at_end = given.quit_at_end ? 1 : 0;
    cmdline::parse_only = given.parse_only ? 1 : 0;
    preference_threads = given.threads > 0 ? given.threads : 1;
    has_presets = given.presets != nullptr;
    preference_presets = given.presets ? given.presets : "";
}

const char *banner() {
    return identity::full_version_line.text ? identity::full_version_line.text : "";
}
const char *notice() {
    return identity::notice_line.text ? identity::notice_line.text : "";
}
const char *name_and_version() {
    return identity::name_and_version.text ? identity::name_and_version.text : "";
}
const char *product_name() {
    return identity::product.text ? identity::product.text : "";
}

} // namespace runlink
