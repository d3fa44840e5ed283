#include "problem/pderec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/textlocator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/tree.h"

pderec::pderec(run_thread *owner, const bstring &script_name, const bstring &script_folder,
               int32_t stage_number, bool quiet_run) {
    traced trace("pdedat::constructor");
    counted_ = sizeof(pderec);
    current_context()->bytes_in_use += counted_;
    thread = owner;
    if (owner) {
        page = owner->page;
        plot_panel = owner->plot_panel();
        side_panel = owner->side_panel();
        owner->clear_status_plots();
    }
    stage = stage_number;
    quiet = quiet_run ? 1 : 0;
    name.copy(script_name);
    folder.copy(script_folder);
    formulation = new formulas(this);
    // The coordinate system, which the reader fills and the formulation reads: Cartesian until
    // the script names another, with a full turn about the axis of a cylindrical system.
    metric = new metricrec;
    metric->problem = this;
    metric->angle = 2 * M_PI;
    data = new problemdata();
    data->problem = this;
    frames();
    set_textsize(35, 42);
    for (int32_t i = 0; i < 12; ++i) {
        char text[24];
        snprintf(text, sizeof text, "--------XB%d", i + 1);
        placeholder[i].assign(text);
    }
}

// The parts of the floors above go first: they may still read the record's own parts.
pderec::~pderec() {
    if (data) {
        data->xfers = nullptr;
        data->xfer_count = 0;
    }
    transfers.release();
    mesh_transfer.reset();
    domain3.reset();
    domain_work.reset();
    domain_host.reset();
    mesh.reset();
    mesh_debug.reset(); // after the mesh, which it was lent to
    delete formulation;
    formulation = nullptr;
    for (part_ptr<fdrawing> &d : drawings)
        d.reset();
    reader.reset();
    trees::destroy_tree(eigen_guess);
    trees::destroy_tree(halt_condition);
    delete data;
    data = nullptr;
    for (tree *&t : fit_trees)
        trees::destroy_tree(t);
    delete metric;
    metric = nullptr;
    current_context()->bytes_in_use -= counted_;
}

void pderec::terr_mark(double error, int32_t a, int32_t b) {
    if (std::fabs(error) <= max_terror) return;
    max_terror = std::fabs(error);
    terr_where[0] = a;
    terr_where[1] = b;
}

// ---- interrupts and messages ----

void pderec::test_interrupt() {
    traced trace("pdedat::test_interrupt");
    if (!thread || !thread->interrupt) return;
    auto ended_from_outside = [this] {
        if (platform::termination_signal() != 0 && plotting.load() == 0 &&
            !termination_taken.exchange(1))
            Thrower::interrupt_request();
    };
    ended_from_outside();
    int32_t word = check_interrupt(thread->interrupt);
    // The request may have come while the run was paused.
    ended_from_outside();
    if (word == interrupt_close) {
        thread->interrupt->store(interrupt_none);
        Thrower::close_request();
    }
    if (word == interrupt_end) {
        thread->interrupt->store(interrupt_none);
        Thrower::interrupt_request();
    }
}

void pderec::poll_interrupt() {
    show_elapsed_time(lines.elapsed);
    test_interrupt();
}

void pderec::pause_quit(const char *message, bool go_on) {
    traced trace("pdedat::pause_quit");
    TBtable *table = current_context()->trace;
    if (quiet || silentmode.load()) {
        // Without a user to answer, the message goes into the run log; a pause that may not
        // go on ends the run at the next traced call, with the message as its failure.
        log_elapsed(message, "\n");
        if (!go_on && table) table->defer(rt_error, message);
        return;
    }
    // The Edit answer stops the run at its next traced call by itself (Dialog::editcontinue).
    Dialog::editcontinue(name.text, message);
}

void pderec::note_outside(const char *function, const textlocator &where, double x, double y,
                          double z) {
    MutexLock hold(&outside_lock_, "pdedat::note_outside");
    const std::tuple<const void *, int32_t, int32_t> call{where.file, where.line, where.column};
    if (std::find(outside_calls_.begin(), outside_calls_.end(), call) != outside_calls_.end())
        return;
    outside_calls_.push_back(call);
    char point[120];
    if (dimension <= 1)
        snprintf(point, sizeof point, "(%g)", x);
    else if (dimension == 2)
        snprintf(point, sizeof point, "(%g,%g)", x, y);
    else
        snprintf(point, sizeof point, "(%g,%g,%g)", x, y, z);
    char text[300];
    if (where.line > 0)
        snprintf(text, sizeof text,
                 "Line %d Col %d: %s at %s lies outside the domain: its value is extended from "
                 "the nearest cell",
                 where.line, where.column, function, point);
    else
        snprintf(text, sizeof text,
                 "%s at %s lies outside the domain: its value is extended from the nearest cell",
                 function, point);
    log_elapsed(text, "\n");
}

void pderec::log_elapsed(const char *text, const char *text2) {
    if (thread) thread->log_elapsed_time(text, text2);
}

// ---- stored-plot file ----

namespace {

// The stored-plot file is little-endian whatever the machine: every value is laid out byte
// by byte here.
void put_bytes(bfilio &out, const uint8_t *bytes, int32_t n) {
    out.write(bytes, n);
}
void put_u16(bfilio &out, uint32_t v) {
    uint8_t b[2] = {uint8_t(v & 0xff), uint8_t((v >> 8) & 0xff)};
    put_bytes(out, b, 2);
}
void put_i32(bfilio &out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    put_bytes(out, b, 4);
}
void put_f64(bfilio &out, double value) {
    uint64_t v;
    memcpy(&v, &value, sizeof v);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(v >> (8 * i));
    put_bytes(out, b, 8);
}
void put_counted(bfilio &out, const char *text) {
    size_t n = text ? strlen(text) : 0;
    if (n > 0xffff) n = 0xffff;
    put_u16(out, uint32_t(n));
    if (n) put_bytes(out, reinterpret_cast<const uint8_t *>(text), int32_t(n));
}

} // namespace

// The header: identity, header line, groups, modes, time flag, stages, reserved.
void pderec::put_header(const char *identity) {
    if (!plot_stream || plot_stream->state != bfilio::writing) return;
    bfilio &out = *plot_stream;
    put_counted(out, identity);
    put_counted(out, header.text);
    put_u16(out, uint32_t(groups));
    put_u16(out, uint32_t(eigen ? select.modes : 0));
    put_u16(out, timedep ? 1u : 0u);
    put_u16(out, uint32_t(stage_count));
    put_u16(out, 0);
}

void pderec::put_group(int32_t count) {
    traced trace("pdedat::put_group");
    if (!plot_stream || plot_stream->state != bfilio::writing) return;
    bfilio &out = *plot_stream;
    put_i32(out, nodes);
    put_i32(out, cells);
    put_f64(out, rms_error);
    put_f64(out, timedep ? time : 0.0);
    put_i32(out, cycle);
    put_i32(out, thread ? int32_t(thread->last_elapsed) : 0);
    put_u16(out, stage_count > 0 ? uint32_t(stage) : 0u);
    put_u16(out, uint32_t(regrids));
    put_u16(out, uint32_t(count));
    put_u16(out, 0);
}

void pderec::put_group_end() {
    if (!plot_stream || plot_stream->state != bfilio::writing) return;
    put_u16(*plot_stream, 0);
    // A viewer may read the file while the run goes on: every whole group is in it.
    plot_stream->flush();
    if (thread && plot_stream->state == bfilio::writing) thread->stored_group_ended();
}

// ---- plot-appearance records ----

void pderec::frames() {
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
        if (strcasecmp(font_name, names[i]) == 0) {
            allfonts(i);
            return;
        }
    }
}

Progress *pderec::progress() {
    return thread ? thread->progress() : nullptr;
}
