#include "run/tasklist.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/semaphore.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/tsan.h"
#include "run/cmdline.h"

namespace {

constexpr int32_t initial_capacity = 100;
constexpr int event_wait_ms = 3000;

constexpr int32_t codes[] = {
    task_closejob,        task_editmode,        task_closeall,         task_explode,
    task_implode,         task_createplotpanel, task_hidetab,          task_displayplotgroup,
    task_displayall,      task_redraw,          task_clearplotpanel,   task_loadplot,
    task_writeplot,       task_exportplot,      task_batchslave,       task_tabcolor,
    task_catch_parserror, task_showselect,      task_resize_sidepanel, task_setcaption,
    task_barrier,         task_swap_pages,      task_merge_pages,      task_erase_pages,
    task_showlayout,      task_rotate,          task_plotproblem,      task_stopmenu,
    task_newfile,         task_openfile,        task_savefile,         task_saveasfile,
    task_closefile,       task_viewfile,        task_runjob,           task_savemodified,
};

void process_pending_events() {
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, event_wait_ms);
}

// Appends to a text of the given size that already holds used characters; a full text is left
// as it is.
void append_format(char *text, size_t size, size_t &used, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void append_format(char *text, size_t size, size_t &used, const char *format, ...) {
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text + used, size - used, format, args);
    va_end(args);
    if (n > 0) used = std::min(size - 1, used + static_cast<size_t>(n));
}

void report_rt_exception(const rt_exception &e) {
    ThreadContext *context = current_context();
    char *text = context->scratch;
    size_t size = ThreadContext::scratch_size;
    size_t used = 0;
    text[0] = 0;
    const void *message = e.message, *traceback = e.traceback;
    append_format(text, size, used, "TaskList Catches rt_exception (%d,%p,%p) (dbf=%p)\n", e.kind,
                  message, traceback, static_cast<void *>(context->debug));
    append_format(text, size, used, "errmsg=%p  tracelist=%p\n", message, traceback);
    if (e.message) append_format(text, size, used, "errmsg: %s\n", e.message);
    if (e.traceback) append_format(text, size, used, "Trace: %s\n", e.traceback);
    Dialog::errormsg("Error", text);
}

void report_unknown_exception() {
    fputs("Task_loop Caught exception!\n", stdout);
    TBtable *trace = current_context()->trace;
    const char *where = "";
    if (trace) {
        trace->print_traceback(stdout);
        where = trace->traceback();
    }
    char text[2048];
    snprintf(text, sizeof text, "Unknown exception in Task_loop\n%s\n", where ? where : "");
    Dialog::errormsg("Error", text);
}

} // namespace

TaskList task_list(initial_capacity);
TaskTrigger task_trigger;

bool is_task_code(int32_t code) {
    for (int32_t c : codes)
        if (c == code) return true;
    return false;
}

namespace {

// The GUI thread waits in an event loop other than the main loop's: a box, a dialog or a
// menu runs one until it is closed.
bool in_nested_loop() {
    QThread *thread = QThread::currentThread();
    return thread && thread->loopLevel() > 0 && is_thread_slot(gui_slot);
}

} // namespace

void TaskTrigger::customEvent(QEvent *) {
    tsan_acquire(this);
    task_list.wake_pending.store(false);
    if (in_nested_loop()) task_list.task_loop();
}

TaskList::TaskList(int32_t capacity_) : capacity(capacity_ > 0 ? capacity_ : 1) {
    tasks = new taskrec[capacity + 1];
}

TaskList::~TaskList() {
    delete[] tasks;
}

int32_t TaskList::push(int32_t code, void *object, int32_t int1, void *pointer1, int32_t int2,
                       void *pointer2, Semaphore *semaphore) {
    MutexLock lock(&mutex, "Tasklist:push");
    int32_t n = count.load();
    if (capacity < n + 1) {
        int32_t grown = capacity * (growth_divisor + 1) / growth_divisor + growth_step;
        auto *records = new taskrec[grown + 1];
        for (int32_t i = 1; i <= capacity; ++i)
            records[i] = tasks[i];
        delete[] tasks;
        tasks = records;
        capacity = grown;
    }
    ++n;
    taskrec &t = tasks[n];
    t.code = code;
    t.int1 = int1;
    t.int2 = int2;
    t.object = object;
    t.pointer1 = pointer1;
    t.pointer2 = pointer2;
    t.semaphore = semaphore;
    t.from_gui = is_thread_slot(gui_slot) ? 1 : 0;
    count.store(n);
    // One wake-up per empty-to-busy change is enough: the GUI thread drains the whole queue.
    if (n == 1) wake();
    return n;
}

void TaskList::wake() {
    // Before the application exists there is no event loop to wake.
    if (!QCoreApplication::instance()) return;
    wake_pending.store(true);
    auto *wakeup = new QEvent(static_cast<QEvent::Type>(TaskTrigger::wakeup_event));
    // The toolkit hands the event over through a lock ThreadSanitizer does not see.
    tsan_release(&task_trigger);
    QCoreApplication::postEvent(&task_trigger, wakeup);
}

void TaskList::serve_in_nested_loops() {
    QAbstractEventDispatcher *events = QAbstractEventDispatcher::instance();
    static QAbstractEventDispatcher *served = nullptr;
    if (!events || events == served) return;
    served = events;
    // Tasks queued before a box opened had their wake-up taken by the main loop's wait, which
    // the box now holds up: before the box's loop goes to sleep it is woken for them.
    QObject::connect(events, &QAbstractEventDispatcher::aboutToBlock, &task_trigger, [this] {
        if (count.load() > 0 && in_nested_loop() && !wake_pending.load()) wake();
    });
}

bool TaskList::pull(taskrec &task) {
    if (count.load() <= 0) return false;
    MutexLock lock(&mutex, "Tasklist:pull");
    int32_t n = count.load();
    if (n <= 0) return false;
    task = tasks[1];
    for (int32_t i = 2; i <= n; ++i)
        tasks[i - 1] = tasks[i];
    count.store(n - 1);
    return true;
}

int32_t TaskList::run_task(const taskrec &task) {
    if (!is_task_code(task.code)) {
        Dialog::infomsg(nullptr, "Illegal Task");
        return 0;
    }
    if (task.code == task_barrier) return 0;
    // The caption is the poster's heap copy: the poster did not wait, so it is ours to free,
    // also when the operation throws.
    struct caption_release {
        void *caption;
        ~caption_release() { free(caption); }
    } release{task.code == task_setcaption ? task.pointer1 : nullptr};
    int32_t result = 0;
    if (task_dispatcher *d = dispatcher_.load()) result = d->run(task);
    if (task.code == task_closeall && result) cmdline::running = 0;
    return result;
}

void TaskList::attach(task_dispatcher *dispatcher) {
    dispatcher_.store(dispatcher);
}

void TaskList::task_loop() {
    traced trace("TaskList::task_loop");
    process_pending_events();
    while (count.load() > 0) {
        process_pending_events();
        taskrec task;
        if (!pull(task)) continue;
        try {
            run_task(task);
        } catch (const rt_exception &e) {
            report_rt_exception(e);
        } catch (...) {
            report_unknown_exception();
        }
        // Released whatever happened, so that no poster is left waiting.
        if (task.semaphore && !task.from_gui) task.semaphore->release();
    }
}

int32_t TaskList::post(int32_t code, void *object, int32_t int1, void *pointer1, int32_t int2,
                       void *pointer2, bool wait) {
    if (is_thread_slot(gui_slot)) {
        taskrec task;
        task.code = code;
        task.int1 = int1;
        task.int2 = int2;
        task.object = object;
        task.pointer1 = pointer1;
        task.pointer2 = pointer2;
        task.from_gui = 1;
        return run_task(task);
    }
    if (!wait) {
        push(code, object, int1, pointer1, int2, pointer2, nullptr);
        return 0;
    }
    Semaphore done(1);
    push(code, object, int1, pointer1, int2, pointer2, &done);
    done.acquire();
    return 0;
}
