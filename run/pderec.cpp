/*
 * Builds and tears down the record of one problem, and handles its interrupts, messages and plot
 * styles. Mesh, domain, formulation and metric are made through one hook table shared by all
 * records and go back through its delete entries. An interrupt request leaves through Thrower,
 * while pause_quit only marks an end as pending in the trace table. Interrupt tests and logging go
 * through the owning thread and do nothing without one.
 */
#include "problem/pderec.h"

#include <cmath>
#include <cstring>

#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/datetime.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/tree.h"
#include "run/control.h"
#include "run/shell.h"
#include "script/rdpde.h"
#include "run/pdethread.h"
#include "run/runlink.h"

namespace {
pderec_hooks hooks;
} // namespace

void set_pderec_hooks(const pderec_hooks &given) {
    hooks = given;
}

const pderec_hooks &current_pderec_hooks() {
    return hooks;
}

pderec::pderec(PDEThread *owner, const bstring &script_name, const bstring &script_folder,
               int32_t stage_number, bool quiet_run) {
    traced trace("pdedat::constructor");
    control::install_hooks();
    counted_ = sizeof(pderec);
    current_context()->bytes_in_use += counted_;
    thread = owner;
    if (owner) page = owner->page;
    plot_panel = shell::plotpanel(page);
    side_panel = shell::sidepanel(page);
    for (int32_t i = 0; i < 4; ++i)
        shell::plot_clear(shell::statusplot(side_panel, i));
    stage = stage_number;
    quiet = quiet_run ? 1 : 0;
    name.copy(script_name);
    folder.copy(script_folder);
    // The create hooks run before data is made and the plot styles are set, so they may use only
    // the fields filled above; each later hook can also find the parts made before it.
    if (hooks.create_mesh) mesh = hooks.create_mesh(this);
    if (hooks.create_domain) domain3 = hooks.create_domain(this);
    if (hooks.create_formulation) formulation = hooks.create_formulation(this);
    if (hooks.create_metric) metric = hooks.create_metric(this);
    data = new problemdata();
    data->problem = this;
    frames();
    set_textsize(35, 42);
    for (int32_t i = 0; i < 12; ++i) {
        char text[16];
        // Numbered from 1: i = 0 gives "--------XB1", and i = 11 gives 12 characters, which fit
        // the buffer with their end mark.
        snprintf(text, sizeof text, "--------XB%d", i + 1);
        placeholder[i].assign(text);
    }
}

pderec::~pderec() {
    // A part made by a hook is freed only if its delete hook is set, so the table must still be
    // filled when a record dies.
    if (domain3 && hooks.delete_domain) hooks.delete_domain(domain3);
    domain3 = nullptr;
    if (mesh && hooks.delete_mesh) hooks.delete_mesh(mesh);
    mesh = nullptr;
    if (formulation && hooks.delete_formulation) hooks.delete_formulation(formulation);
    formulation = nullptr;
    for (fdrawing *&d : drawings) {
        if (d && hooks.delete_drawing) hooks.delete_drawing(d);
        d = nullptr;
    }
    delete reader;
    reader = nullptr;
    trees::destroy_tree(eigen_guess);
    trees::destroy_tree(halt_condition);
    delete data;
    data = nullptr;
    for (tree *&t : fit_trees)
        if (t && hooks.delete_tree) hooks.delete_tree(t);
    if (metric && hooks.delete_metric) hooks.delete_metric(metric);
    metric = nullptr;
    current_context()->bytes_in_use -= counted_;
}

void pderec::terr_mark(double error, int32_t a, int32_t b) {
    // Keeps the largest magnitude and its place: after 0.02, a call with -0.05 stores 0.05 and its
    // a and b, and a later 0.05 changes nothing, so the first of equals stays.
    if (std::fabs(error) <= max_terror) return;
    max_terror = std::fabs(error);
    terr_where[0] = a;
    terr_where[1] = b;
}

// ---- interrupts and messages ----

void pderec::test_interrupt() {
    traced trace("pdedat::test_interrupt");
    if (!thread) return;
    int32_t word = check_interrupt(thread->interrupt);
    if (word == interrupt_close) {
        // Cleared before the request is raised, or xrun would meet the same word again on its next
        // turn.
        thread->interrupt->store(interrupt_none);
        Thrower::close_request();
    }
    if (word == interrupt_end) {
        thread->interrupt->store(interrupt_none);
        Thrower::interrupt_request();
    }
}

void pderec::poll_interrupt() {
    // Comes first, since test_interrupt may not return.
    show_elapsed_time(lines.elapsed);
    test_interrupt();
}

void pderec::pause_quit(const char *message, bool go_on) {
    traced trace("pdedat::pause_quit");
    TBtable *table = current_context()->trace;
    if (quiet || runlink::current_switches().silent) {
        // Without a user to answer, the message goes into the run log; a pause that may not
        // go on ends the run at the next traced call.
        log_elapsed(message, "\n");
        if (!go_on && table) table->pending = 1;
        return;
    }
    // With a user to ask, the answer decides and go_on is not looked at; rt_edit is the kind that
    // PDEThread::handle treats as a user interrupt.
    if (runlink::editcontinue(name.text, message) && table) table->pending = rt_edit;
}

void pderec::log_elapsed(const char *text, const char *text2) {
    if (thread) thread->log_elapsed_time(text, text2);
}

// ---- plot-appearance records ----

void pderec::frames() {
    // settings[i] belongs to styles[i], so both orders must change together.
    static const int32_t settings[6] = {3, 5, 3, 3, 5, 5};
    for (int32_t i = 0; i < 6; ++i) {
        styles[i].init(0);
        styles[i].set_frames(settings[i]);
    }
}

void pderec::set_textsize(int32_t size, int32_t size2) {
    for (plotstyle &s : styles)
        s.set_textsize(size, size2);
}

void pderec::allfonts(int32_t number) {
    // A number outside the font table leaves all styles as they are.
    if (number < 0 || number >= plotstyle::font_count) return;
    for (plotstyle &s : styles)
        s.set_font(number);
}

void pderec::allfonts(const char *font_name) {
    // The table also holds "Helvetica", "Serif" and "Sanserif", but only the first three
    // names are looked at.
    static const char *const names[3] = {"Arial", "Times", "Courier"};
    if (!font_name) return;
    for (int32_t i = 0; i < 3; ++i) {
        // The index found is the font number, so the order of names matters: "TIMES" matches entry
        // 1 and sets font 1. An unknown name changes nothing.
        if (strcasecmp(font_name, names[i]) == 0) {
            allfonts(i);
            return;
        }
    }
}
