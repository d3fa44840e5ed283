/*
 * Runs a stored-plot file on a thread of its own: the GUI stores one command word and releases a
 * semaphore unit, and the loop wakes, carries the command out and sleeps again. Opening leads on
 * through layout and a full read, which notes where the groups begin, to the first view. Later
 * views seek through that index, read a group and post its plots to the panel. current_group is
 * the last group read whole, and the next read is for the one after it. The destructor has to
 * serve the GUI's tasks until the loop has left.
 */
#include "gui/viewthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/datetime.h"
#include "gui/dialoghandler.h"
#include "gui/pagestack.h"
#include "gui/plotwindows/pdepanel.h"
#include "gui/plotwindows/plotpane.h"
#include "gui/plotwindows/plotwindow.h"
#include "gui/progressbox.h"
#include "gui/sidepanel.h"
#include "gui/statusplot.h"
#include "gui/viewpage.h"
#include "run/identity.h"
#include "run/tasklist.h"

// Milliseconds between two movie frames, read anew for each frame, so a change takes effect with
// the next one.
std::atomic<int32_t> movie_frame_delay{500};

namespace {

// Both the trace entry of xrun and the unwinding after a signal use this name; they must agree for
// the unwinding to stop at the loop.
constexpr const char *xrun_name = "ViewThread::xrun";

Progress &progress_of(ViewPage *page) {
    return page->sidepanel->progress->progress;
}

// The progress box takes its place in the side panel again and is repainted while it counts.
void progress_start(ViewPage *page, const char *label, int32_t total, bool percent) {
    SidePanel *side = page->sidepanel;
    Progress &bar = progress_of(page);
    bar.active.store(1);
    bar.start(label, total, percent);
    side->resize();
    side->start_ticks();
}

void progress_idle(ViewPage *page) {
    SidePanel *side = page->sidepanel;
    progress_of(page).idle();
    side->resize();
    side->stop_ticks();
}

} // namespace

// Runs on the GUI thread. The names, the log and the time list must be in place before start(),
// since the new thread may use them immediately. If the log can't be opened, the default streams
// stay in use.
ViewThread::ViewThread(ViewPage *owner, const char *file_name)
    : BThread(default_debug_stream, default_debug_stream), page(owner),
      panel(owner ? owner->plotpanel : nullptr) {
    traced trace("ViewThread::ViewThread");
    set_viewname(file_name);
    bstring path;
    path.assign_concat(folder.text, name.text, "_view.dbg");
    debug_log = fopen(path.text, "w");
    if (debug_log) {
        context->debug = debug_log;
        context->log = debug_log;
    }
    select_list = new SelectList(this);
    // The main window is the dialog's parent and may delete it first, so the destructor deletes
    // through this guard and not through select_list.
    list_guard_ = select_list;
    start();
}

ViewThread::~ViewThread() {
    traced trace("ViewThread::Destruct");
    check_thread("ViewThread::Destruct");
    if (isRunning()) {
        // Whatever it is doing, the thread leaves at its next test; meanwhile it may wait for
        // the GUI (a task, a message), which is served here.
        quit_.store(true);
        // The value on which show_group breaks off its reading. The semaphore is released last, so
        // that a thread asleep in the loop finds all three words set when it wakes.
        interrupt_word.store(4);
        command_word.store(cmd_exit);
        command_semaphore.release();
        while (!wait(20)) {
            task_list.task_loop();
            QCoreApplication::sendPostedEvents(&dialog_handler);
        }
    }
    // What it queued without waiting runs while the panels still exist.
    task_list.task_loop();
    delete list_guard_.data();
    select_list = nullptr;
    if (input.state != bfilio::closed) input.closeget();
    // The context lets go of the log before it is closed, so that later output does not go to a
    // closed stream.
    context->debug = default_debug_stream;
    context->log = default_debug_stream;
    if (debug_log) {
        fflush(debug_log);
        long written = ftell(debug_log);
        fclose(debug_log);
        debug_log = nullptr;
        // An empty log is removed again. The path is built as in the constructor, so folder and
        // name must not have changed since.
        if (written == 0) {
            bstring path;
            path.assign_concat(folder.text, name.text, "_view.dbg");
            remove(path.text);
        }
    }
}

// Splits the file's path and hands the parts to the page, if there is one. A path without a folder
// is taken from the current directory. The parts are joined with nothing between them, so folder
// has to bring its closing slash and extension its dot.
void ViewThread::set_viewname(const char *file_name) {
    traced trace("ViewThread::set_viewname");
    bstring path(file_name ? file_name : "");
    path.trim();
    bstring::split_path(path, folder, name, extension, '/');
    if (folder.length == 0) {
        char cwd[1024];
        platform::get_cwd(cwd, sizeof cwd);
        folder.assign(cwd);
    }
    fullname.assign_concat(folder.text, name.text, extension.text);
    if (!page) return;
    page->fullname.copy(fullname);
    page->folder.copy(folder);
    page->name.copy(name);
    page->extension.copy(extension);
}

// The word is stored before the unit is released, so the woken thread finds it. There is one word
// and no queue: a second command given before the first is taken replaces it, and the spare unit
// then runs whatever the word says by that time.
void ViewThread::command(int32_t word) {
    command_word.store(word);
    command_semaphore.release();
}

bool ViewThread::stopping() const {
    return quit_.load();
}

// ---- the command loop ------------------------------------------------------------------------

void ViewThread::xrun() {
    traced trace(xrun_name);
    SidePanel *side = page->sidepanel;
    progress_of(page).active.store(1);
    // A view has no run to plot, so the history plots give up their room in the side panel.
    for (StatusPlot *plot : side->plots)
        plot->shown = 0;
    side->resize();
    while (!stopping() && command_word.load() != cmd_exit) {
        command_semaphore.acquire();
        if (stopping()) break;
        // Noted beforehand, because a command may change the word while it runs: a failed open
        // writes cmd_close, and that close must still get its own turn of the loop.
        bool closing = command_word.load() == cmd_close;
        run_command();
        commands_done.fetch_add(1);
        if (closing) break;
    }
    panes.release();
}

// One command, its failures reported and the loop going on. A signal inside it comes back
// as an exception at this recovery point.
void ViewThread::run_command() {
    ThreadContext *ctx = context;
    TBtable *table = ctx->trace;
    try {
        // Returns 0 when set and the signal's number when a signal jumps back here. The 1 saves
        // the signal mask as well, so that the jump restores it and the same signal can be caught
        // again.
        int signal = sigsetjmp(ctx->jump, 1);
        if (signal != 0) {
            // Made before the unwinding below, while the table still holds the trace as it stood
            // at the signal.
            rt_exception failure(platform::signal_name(signal),
                                 table ? table->text : "*NO TRACEBACK DATA*", rt_error);
            // The jump skips the destructors of the traced objects in between, so their entries
            // have to be taken off here.
            if (table) table->unwind_to(xrun_name);
            throw failure;
        }
        platform::set_recovery(ctx);
        switch (command_word.load()) {
        case cmd_open:
            open_file();
            break;
        case cmd_layout:
            layout();
            break;
        case cmd_to_end:
            read_to_end();
            break;
        case cmd_first:
            first();
            break;
        case cmd_step:
            step();
            break;
        case cmd_movie:
            movie();
            break;
        case cmd_close:
            close_job();
            break;
        case cmd_select:
            go_to_chosen();
            break;
        default:
            break;
        }
        // Every way out clears the recovery point, since a jump into this frame is not allowed
        // once the function has returned.
        platform::clear_recovery();
    } catch (const rt_exception &e) {
        platform::clear_recovery();
        report(e);
    } catch (int n) {
        platform::clear_recovery();
        char text[64];
        snprintf(text, sizeof text, "PDEThread Catches INT %d\n", n);
        Dialog::errormsg("Error", text);
    } catch (...) {
        platform::clear_recovery();
        Dialog::errormsg("Error", "PDEThread Catches ...\n");
    }
}

// Prints any exception, but only an rt_error gets a message box and resets the word; for other
// kinds the command word stays as it was.
void ViewThread::report(const rt_exception &e) {
    printf("ViewThread Catches rt_exception (%d,%p,%p) (dbf=%p)\n", e.kind,
           static_cast<const void *>(e.message), static_cast<const void *>(e.traceback),
           static_cast<void *>(context->debug));
    printf("errmsg=%p  tracelist=%p\n", static_cast<const void *>(e.message),
           static_cast<const void *>(e.traceback));
    if (e.message) printf("errmsg: %s\n", e.message);
    if (e.traceback) printf("Trace: %s\n", e.traceback);
    fflush(stdout);
    if (e.kind != rt_error) return;
    std::string text =
        std::string(e.message ? e.message : "") + "\n" + (e.traceback ? e.traceback : "");
    Dialog::errormsg("Error", text.c_str());
    // With the word idle, a unit still waiting does not run the failed command again.
    command_word.store(cmd_idle);
}

// Each step of a chain of commands (open, lay out, read to the end, first) goes on only while
// the word still says what the chain wrote: a command the GUI gave meanwhile wins, and its
// released unit runs it next.
static bool advance(std::atomic<int32_t> &word, int32_t from, int32_t to) {
    // from is a copy, so the value a failed exchange writes into it is lost on purpose; the caller
    // learns only whether the word was still its own.
    return word.compare_exchange_strong(from, to);
}

void ViewThread::open_file() {
    traced trace("ViewThread::open");
    if (input.state != bfilio::closed) input.closeget();
    if (!input.openget(buffer_size, fullname.text)) {
        std::string text = std::string("Can't open file ") + (fullname.text ? fullname.text : "");
        Dialog::warningmsg(nullptr, text.c_str());
        // The next released unit closes the job.
        command_word.store(cmd_close);
        return;
    }
    storedplot::read_header(input, header);
    time_dependent.store(header.time_flag != 0 ? 1 : 0);
    staged.store(header.stages > 0 ? 1 : 0);
    panel->format_version = header.version;
    current_group = 0;
    reading.store(0);
    showing.store(0);
    exporting.store(0);
    forward_steps.store(0);
    backward_steps.store(0);
    movie_frame.store(0);
    // The offsets belong to the file opened before. With group_count at 0 as well, read_to_end
    // takes its full-read branch.
    index.clear();
    group_count.store(0);
    // The chain goes on by direct calls, so one released unit carries a file from opening to its
    // first view.
    if (advance(command_word, cmd_open, cmd_layout)) layout();
}

void ViewThread::layout() {
    traced trace("ViewThread::layout");
    PDEPanel::createplotpanel(panel, header.positions, true);
    forward_steps.store(1);
    // While this is set, show_group meets the end of the file without telling the user that there
    // is no more data.
    reading.store(1);
    if (advance(command_word, cmd_layout, cmd_to_end)) read_to_end();
}

// The first time, group_count is 0 and the whole file is read to build the index. Once the count
// is known, it jumps to the end instead: with 5 groups it goes to group 4 and steps on to 5; with
// 1 group, before is 0 and get_view(0) shows group 1.
void ViewThread::read_to_end() {
    traced trace("ViewThread::read_to_end");
    forward_steps.store(0);
    backward_steps.store(0);
    progress_start(page, "Reading...", 100, true);
    int32_t n = group_count.load();
    if (n > 0) {
        // Reached as the time list reaches its last row: the group before the last, then one
        // step on. A file of one group has no group before it and shows that group.
        int32_t before = n - 1;
        show_group(1, 0, std::max(before, 1));
        progress_idle(page);
        advance(command_word, cmd_to_end, cmd_step);
        get_view(before != 0 ? 1 : 0);
        return;
    }
    // Pane 0 means that nothing is redrawn on arrival. Of several groups, the one before the last
    // is current afterwards, which does not matter to first(), as it starts from group 1.
    show_group(1, 0, read_all);
    bool mine = advance(command_word, cmd_to_end, cmd_step);
    task_list.post(task_showselect, select_list, 0, nullptr, 0, nullptr, true);
    progress_idle(page);
    // Queued, so that the menu is built in the stack's own thread while this one goes on.
    if (PageStack *stack = pagestack)
        QMetaObject::invokeMethod(stack, &PageStack::buildviewmenu, Qt::QueuedConnection);
    if (mine && !stopping()) first();
}

void ViewThread::first() {
    traced trace("ViewThread::first");
    forward_steps.store(0);
    backward_steps.store(0);
    get_view(0);
    // Changes the word only when first was itself the command; coming from read_to_end, it already
    // says cmd_step.
    advance(command_word, cmd_first, cmd_step);
    reading.store(0);
    // Carries out a step that was asked for while the first view was being read; with both counts
    // at 0 it does nothing.
    if (!stopping()) step();
}

// Makes one view per call, forward before backward: counts of 2 and 1 take three calls, two
// forward and then one back. A count is lowered after its view, so a view that throws leaves it
// standing.
void ViewThread::step() {
    if (forward_steps.load() > 0) {
        get_view(1);
        forward_steps.fetch_sub(1);
    } else if (backward_steps.load() > 0) {
        get_view(-1);
        backward_steps.fetch_sub(1);
    }
}

void ViewThread::movie() {
    traced trace("ViewThread::movie");
    progress_start(page, "Movie...", group_count.load(), false);
    // At the end of the file show_group turns the word from cmd_movie to cmd_step, which ends this
    // loop as well as the delay below.
    while (command_word.load() == cmd_movie && !stopping()) {
        get_view(1);
        movie_frame.fetch_add(1);
        progress_of(page).update(current_group);
        // Asleep in short slices, so that a stopped movie or a closing page is not kept
        // waiting for a long delay.
        for (int32_t left = movie_frame_delay.load(); left > 0;) {
            if (command_word.load() != cmd_movie || stopping()) break;
            // A delay of 50 is slept as 20, 20 and 10; a delay of 0 or less is not slept at all.
            int32_t slice = std::min(left, 20);
            QThread::msleep(uint32_t(slice));
            left -= slice;
        }
    }
}

// The last command of the thread: xrun leaves its loop when this returns, even if it failed.
void ViewThread::close_job() {
    traced trace("ViewThread::close");
    task_list.post(task_barrier, nullptr);
    if (page && page->job) PageStack::closejob(page->job, nullptr);
}

// Rows count from 0 and groups from 1, so row c stands for group c + 1. It goes to group c without
// drawing and steps on: row 3 goes to group 3 and shows 4. Row 0 has no group before it and shows
// group 1 through get_view(0).
void ViewThread::go_to_chosen() {
    traced trace("ViewThread::go_to_chosen");
    forward_steps.store(0);
    backward_steps.store(0);
    int32_t c = chosen_group.load();
    show_group(1, 0, std::max(c, 1));
    advance(command_word, cmd_select, cmd_step);
    get_view(c != 0 ? 1 : 0);
}

// ---- groups ----------------------------------------------------------------------------------

void ViewThread::seek_group(int32_t g) {
    int64_t offset = index[size_t(g - 1)].offset;
    // A stream that met the end of the file stays there for a later offset: a file still
    // being written may have grown since.
    if (input.state == bfilio::input_end && input.position > 0) input.seek(0);
    input.seek(offset);
}

// Reads the group after current_group and posts its plots to the panel. Returns the number of
// plots, or 0 at the end of the data. A group without plots gives 0 too, so show_group looks at
// whether current_group moved and not at the result.
int32_t ViewThread::read_group(bool repaint) {
    traced trace("ViewThread::read_group");
    int32_t g = current_group + 1;
    // The offset is noted before the read and stays if the read fails, so a later try starts again
    // at the beginning of that group.
    if (int32_t(index.size()) < g) {
        index.resize(size_t(g));
        index[size_t(g - 1)].offset = input.tell();
    }
    storedgrouprec group;
    if (!storedplot::read_group(input, header, group)) return 0;
    index[size_t(g - 1)].time = group.time;
    index[size_t(g - 1)].step = group.step;
    // Collects the positions this group fills; show_group searches it for the pane shown full
    // size.
    panes.resize(0, -1);
    for (int32_t k = 0; k < group.plots; ++k) {
        storedplotrec plot;
        storedplot::read_plot(input, plot);
        // The panel has a pane for each position of the header and no other.
        if (plot.position < 1 || plot.position > header.positions)
            Thrower::refused_file("GARBLED PLOTFILE");
        plot_number = plot.plot_number;
        plot_stage = plot.mode;
        plot_frame = plot.frame;
        panel->set_paneinfo(plot.position, plot.plot_number, plot.mode, plot.frame);
        panes.append(uint16_t(plot.position));
        PDEPanel::post_setcaption(panel, plot.position, plot.caption.text);
        PDEPanel::post_loadplot(panel, input, plot.position, repaint);
    }
    if (!storedplot::read_group_end(input)) return 0;
    // Moved only when the group's end was read as well, so a group cut short counts as not there.
    current_group = g;
    status = group;
    return group.plots;
}

// Goes to group target if that is above 0, otherwise one group on or back, or to group 1 for
// direction 0. With a pane of 1 or more it keeps going that way until a group has a plot for it.
// Returns 1 when that pane is redrawn, -1 when the data ended, and 0 when the group is reached
// without a pane, there is no earlier one or the read was stopped.
int32_t ViewThread::show_group(int32_t direction, int32_t pane, int32_t target) {
    traced trace("ViewThread::show_group");
    showing.store(1);
    bool repaint = true;
    for (;;) {
        // The group wanted.
        int32_t w;
        if (target > 0) {
            w = target;
            repaint = false;
        } else if (direction == 0) {
            // The search turns forward, in case group 1 has no plot for the pane.
            w = 1;
            direction = 1;
        } else if (direction > 0) {
            w = current_group + 1;
        } else {
            w = current_group - 1;
            if (w <= 0) {
                Dialog::infomsg(identity::product.text, "No Earlier Plot Data");
                return 0;
            }
        }
        // Straight to a group already seen.
        if (w <= current_group || w <= int32_t(index.size())) {
            // The stream is set to the start of group w and current_group to the one before, so
            // that the loop below reads exactly one group. Going back from 7, w is 6,
            // current_group becomes 5 and one read brings it to 6.
            seek_group(w);
            current_group = w - 1;
        }
        // Read up to it.
        bool again = false;
        while (current_group < w) {
            // A stopped read does not know how many groups there are; with the count at 0, the
            // next read to the end reads on through the file.
            if (check_interrupt(&interrupt_word) == 4) {
                group_count.store(0);
                interrupt_word.store(0);
                return 0;
            }
            // Closing the page need not wait for the rest of a long read.
            if (stopping() || command_word.load() == cmd_close) return 0;
            int32_t before = current_group;
            read_group(repaint);
            // No progress means the end of the data, and current_group is the number of whole
            // groups.
            if (current_group == before) {
                group_count.store(current_group);
                int32_t movie_word = cmd_movie;
                if (command_word.compare_exchange_strong(movie_word, cmd_step)) {
                    exporting.store(0);
                    progress_idle(page);
                } else if (target > 0 && current_group > 1) {
                    // Shows the group before the last, from where one step on reaches the
                    // last.
                    direction = -1;
                    // With 5 groups, a read of everything stops at 5; one back makes w 4, which is
                    // found through the index.
                    target = 0;
                    again = true;
                    break;
                } else if (!reading.load()) {
                    Dialog::infomsg(identity::product.text, "No More Plot Data");
                }
                return -1;
            }
            if (target == read_all) {
                // At least 1, so that an empty file does not divide by zero. At byte 3000 of 12000
                // this shows 25, and the cap keeps it at 100 at most.
                int64_t size = std::max<int64_t>(input.file_bytes, 1);
                int64_t percent = std::min<int64_t>(input.tell() * 100 / size, 100);
                progress_of(page).update(int32_t(percent));
            }
        }
        if (again) continue;
        // The group is reached.
        if (pane < 1) return 0;
        // This group has no plot for the pane. With target cleared, the next turn moves on from
        // here in the same direction; otherwise it would reach the same group again and never end.
        if (panes.length() == 0 || panes.find(uint16_t(pane)) == 0) {
            target = 0;
            continue;
        }
        if (exporting.load()) export_pane(pane);
        PDEPanel::post_redraw(panel, pane);
        return 1;
    }
}

// Does nothing if the panel has no window at that position. It is reached only with a pane shown
// full size, before its redraw is posted.
void ViewThread::export_pane(int32_t pane) {
    PlotWindow *window = panel->plotwindow(pane);
    if (!window) return;
    export_sequence = window->pane->set_exportseq(export_base);
    panel->exportplot(window->rec, export_sequence.c_str(), export_format, export_width,
                      export_pen);
}

// Shows the group in the given direction and then its status. A pane shown full size is redrawn
// inside show_group; without one, the whole group is put up here from panes. At the end of the
// data the picture and the status lines stay as they are.
void ViewThread::get_view(int32_t direction) {
    traced trace("ViewThread::get_view");
    int32_t pane = panel->exploded.load();
    int32_t result = show_group(direction, pane, 0);
    if (result < 0) {
        int32_t word = command_word.load();
        // A close or an exit that the GUI asked for meanwhile stays.
        if (word != cmd_close && word != cmd_exit)
            command_word.compare_exchange_strong(word, cmd_step);
        // The exchange takes place only if the word is still the one just tested, so a command
        // arriving in between is kept too.
        return;
    }
    if (result == 0) {
        // With a pane shown full size, a group that was not left (no earlier group, a
        // stopped read) keeps that pane in front.
        if (pane >= 1)
            PDEPanel::post_redraw(panel, pane);
        else
            PDEPanel::post_displayplotgroup(panel, panes);
    }
    shown_cpu = cpu_msec(0);
    viewstatus();
}

// Reports the last group read whole. The lines are cleared first because some appear only for
// certain groups, such as STAGE and GRID when they are above 0.
void ViewThread::viewstatus() {
    traced trace("ViewThread::viewstatus");
    SidePanel *side = page->sidepanel;
    side->clear_reports(0);
    show_time(status.clock);
    if (status.stage > 0) side->report_int(0, "STAGE", status.stage);
    if (status.grid > 0) side->report_int(0, "GRID", status.grid);
    if (header.modes > 0) side->report_int(0, "MODES", header.modes);
    if (time_dependent.load()) {
        side->report_int(0, "STEP", status.step);
        side->report_real(0, "TIME", status.time);
    }
    side->report_int(0, "NODES", status.nodes);
    side->report_int(0, "CELLS", status.cells);
    side->report_real(0, "RMS Error", status.error);
    int32_t lines = side->line_count();
    // The panel is laid out anew only when the number of lines changes, not for each view.
    if (lines != status_lines_) {
        status_lines_ = lines;
        side->reservedlines.store(lines);
        side->resize();
    }
    // Two more ticks of the panel's timer show the new lines.
    side->stop_ticks();
}
