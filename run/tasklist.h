#pragma once
#include <QObject>
#include <atomic>
#include <cstdint>

#include "baselib/runtime/mutex.h"

class QEvent;
class Semaphore;

// The codes of the GUI work that other threads queue for the GUI thread. The comment gives
// the GUI operation and the arguments it takes from the task record.
enum task_code : int32_t {
    task_newfile = 1,           // PageStack::newfile
    task_openfile = 2,          // PageStack::openfile; int1 the filter index
    task_savefile = 3,          // PageStack::savefile; object job
    task_saveasfile = 4,        // PageStack::saveasfile; object job
    task_closefile = 5,         // PageStack::closefile; object job
    task_viewfile = 6,          // PageStack::viewfile
    task_runjob = 7,            // PageStack::runjob; object job, int1 > 0 for a domain review
    task_closejob = 8,          // PageStack::GUIclosejob after the job's thread finished;
                                // object job, pointer1 the posting thread
    task_editmode = 9,          // PageStack::GUIeditmode; object job, int1 mode
    task_closeall = 11,         // PageStack::GUIcloseall; a nonzero result ends the main loop
    task_explode = 12,          // PDEPanel::explode; object panel, int1 pane
    task_implode = 13,          // PDEPanel::implode; object panel, int1 pane
    task_createplotpanel = 14,  // PDEPanel::GUIcreateplotpanel; object panel, int1 panes,
                                // int2 flag
    task_hidetab = 16,          // PageStack::GUIhidetab; object job
    task_savemodified = 19,     // PageStack::savemodified; object the file name
    task_displayplotgroup = 17, // PDEPanel::displayplotgroup; object panel, pointer1 group
    task_displayall = 18,       // PDEPanel::displayall; object panel
    task_redraw = 20,           // PDEPanel::redraw; object panel, int1 pane
    task_showlayout = 21,       // PDEPanel::showlayout; object panel
    task_clearplotpanel = 22,   // PDEPanel::clearplotpanel; object panel, int1 flag
    task_loadplot = 23,         // PDEPanel::loadplot; object panel, int1 pane, pointer1
                                // stream, int2 flag
    task_writeplot = 24,        // PageList::write_stored; object page list, int1 position,
                                // pointer1 stream
    task_exportplot = 25,       // PlotWindow::exportplot; object panel, pointer2 the
                                // window's record, int1 picture type, pointer1 file name,
                                // int2 width * 256 + pen
    task_rotate = 28,           // PlotPane::rotate; object panel, int1 pane
    task_stopmenu = 29,         // PageStack::buildstopmenu
    task_batchslave = 30,       // PageStack::GUIbatchslave; object item, pointer1 master
    task_tabcolor = 31,         // PageStack::GUItabcolor; object job, int1 running
    task_catch_parserror = 33,  // the page's GUIcatch_parserror; object page, pointer1 and
                                // pointer2 the error's details
    task_showselect = 34,       // SelectList::GUIshow; object list
    task_resize_sidepanel = 35, // SidePanel::GUIresize; object panel
    task_setcaption = 36,       // PDEPanel::setcaption; object panel, int1 pane, pointer1 a
                                // malloc'd caption that the loop frees afterwards
    task_barrier = 41,          // no work: its poster waits for every earlier task
    task_swap_pages = 42,       // PageList::swap; object page list
    task_merge_pages = 43,      // PageList::merge; object page list
    task_erase_pages = 44,      // PageList::erase; object page list
    task_plotproblem = 50,      // PDEPanel::GUIsetproblem; object panel, pointer1 the problem
                                // record whose plots the panel shows, null before it goes
};

// One queued request, as the GUI operation receives it.
struct taskrec {
    int32_t code = 0;
    int32_t int1 = 0;
    int32_t int2 = 0;
    void *object = nullptr;
    void *pointer1 = nullptr;
    void *pointer2 = nullptr;
    Semaphore *semaphore = nullptr; // the poster's, released after the task; not owned
    uint8_t from_gui = 0;           // pushed by the GUI thread itself: never released
};

// The GUI side of the queue: it runs the GUI operation of each task code it serves. The
// application shell implements it and hands it to the queue (TaskList::attach) when it starts;
// until then a task does nothing.
class task_dispatcher {
public:
    virtual ~task_dispatcher() = default;
    // Runs the task's GUI operation on the GUI thread; a code it does not serve does nothing.
    // Only the close-all task's result is read: nonzero when every page has closed.
    virtual int32_t run(const taskrec &task) = 0;
};

// True for every code of task_code.
bool is_task_code(int32_t code);

// The queue of GUI work, oldest first. Any thread pushes; only the GUI thread pulls.
class TaskList {
public:
    static constexpr int32_t growth_divisor = 4;
    static constexpr int32_t growth_step = 100;

    Mutex mutex; // guards the records and every change of the count
    // Read without the lock by the GUI thread's drains: a stale value only delays a task to
    // the next test.
    std::atomic<int32_t> count{0};
    int32_t capacity = 0;
    taskrec *tasks = nullptr; // records 1..capacity; record 0 is never filled

    explicit TaskList(int32_t capacity);
    ~TaskList();
    TaskList(const TaskList &) = delete;
    TaskList &operator=(const TaskList &) = delete;

    // Queues a task and returns the count after the push; the first task of an empty queue
    // wakes the GUI thread's event wait.
    int32_t push(int32_t code, void *object, int32_t int1, void *pointer1, int32_t int2,
                 void *pointer2, Semaphore *semaphore);
    // Takes the oldest task; false when the queue was empty.
    bool pull(taskrec &task);
    // Serves every queued task, also those pushed meanwhile. GUI thread only.
    void task_loop();

    // The two poster patterns. On the GUI thread the GUI operation runs at once; elsewhere
    // the task is queued and, when wait is set, the caller blocks until it has been served.
    // Returns the operation's result on the GUI thread, else 0. The caption of
    // task_setcaption is taken on either path: pass a malloc'd copy.
    int32_t post(int32_t code, void *object, int32_t int1 = 0, void *pointer1 = nullptr,
                 int32_t int2 = 0, void *pointer2 = nullptr, bool wait = true);

    // Runs one task's GUI operation through the dispatcher, with the task-specific follow-ups
    // (the caption copy is freed, an all-closed result stops the main loop); an unknown code
    // reports "Illegal Task" and the barrier has no operation. Exceptions pass to the caller.
    int32_t run_task(const taskrec &task);

    // The dispatcher of every later task; lent, it must outlive its use. Null detaches it.
    void attach(task_dispatcher *dispatcher);

    // From now on the queue is also served while the GUI thread waits in an event loop of its
    // own (a message box, a dialog, a menu): those keep the main loop from draining it, and
    // a poster would wait until the box is closed. Call once on the GUI thread, after the
    // application exists; a second call changes nothing.
    void serve_in_nested_loops();
    // Posts the wake-up event unless one is on its way. Any thread.
    void wake();
    // Taken by the trigger when its wake-up event arrives.
    std::atomic<bool> wake_pending{false};

private:
    std::atomic<task_dispatcher *> dispatcher_{nullptr};
};

// Receives the wake-up event of the task queue. In the main loop its arrival is all that
// matters (the loop drains the queue when its wait returns); inside an event loop of a box or
// a dialog it serves the queue itself.
class TaskTrigger : public QObject {
public:
    static constexpr int wakeup_event = 1001;

    TaskTrigger() : QObject(nullptr) {}

protected:
    void customEvent(QEvent *event) override;
};

// The process's queue (capacity 100) and its wake-up receiver.
extern TaskList task_list;
extern TaskTrigger task_trigger;
