#include "run/runlink.h"

#include <cstdio>

#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bstring.h"
#include "run/pdethread.h"

// The least each request needs where no application shell is installed: the run goes on,
// messages land in the run log, and batch slaves are run by their master.
namespace runlink {

namespace {

switches process_switches;

void log_message(const char *title, const char *text) {
    ThreadContext *context = current_context();
    FILE *stream = context ? context->log : nullptr;
    if (!stream) return;
    fprintf(stream, "%s: %s\n", title ? title : "", text ? text : "");
    fflush(stream);
}

} // namespace

void editmode(PDEThread *, int32_t) {}
void tabcolor(PDEThread *, int32_t) {}
void start_ticks(PDEThread *) {}
void stop_ticks(PDEThread *) {}
void clear_plotpanel(PDEThread *) {}
void wait_gui(PDEThread *) {}
void script_error(PDEThread *, const rt_exception &) {}
void hide_tab(PDEThread *) {}
void close_all() {}

void close_job(PDEThread *thread) {
    if (thread->batch_slave && thread->master) thread->master->command_semaphore.release();
}

void start_batch_slave(PDEThread *master, const bstring &path) {
    auto *slave = new PDEThread(path, nullptr);
    slave->batch_slave = 1;
    slave->close_delay = master->close_delay;
    slave->master = master;
    slave->run_log = master->run_log;
    master->slave = slave;
    slave->runjob(0);
}

void reap_batch_slave(PDEThread *master) {
    PDEThread *slave = master->slave;
    if (!slave) return;
    slave->wait();
    master->slave = nullptr;
    delete slave;
}

void errormsg(const char *title, const char *text) {
    log_message(title, text);
}
void warningmsg(const char *title, const char *text) {
    log_message(title, text);
}
void infomsg(const char *title, const char *text) {
    log_message(title, text);
}
bool editcontinue(const char *title, const char *text) {
    log_message(title, text);
    return false;
}
bool yesno(const char *title, const char *text, bool) {
    log_message(title, text);
    return false;
}

void progress_start(const char *, int32_t) {}
void progress_increment(int32_t) {}
void progress_idle() {}
void status_changed(pderec *, int32_t) {}
void show_threads(pderec *, int32_t) {}

const switches &current_switches() {
    return process_switches;
}
void set_switches(const switches &given) {
    process_switches = given;
}

const char *banner() {
    return "Tervane Version 1.0";
}
const char *notice() {
    return "";
}
const char *name_and_version() {
    return "Tervane 1.0";
}
const char *product_name() {
    return "Tervane";
}

} // namespace runlink
