#pragma once
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/bthread.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/semaphore.h"
#include "baselib/text/bfilio.h"
#include "baselib/text/bstring.h"
#include "graphics/storedplot.h"

class PDEPanel;
class SelectList;
class ViewPage;
struct DialogRequest;
struct rt_exception;

// The milliseconds a movie waits between frames (0..10000): one setting for every view job.
extern std::atomic<int32_t> movie_frame_delay;

// The thread of a view job: it owns the open stored-plot file, reads it group by group into
// the page's plot panel and moves through the groups on the commands of the View menu. The
// GUI gives a command by writing the command word (and the step counts or the chosen group)
// and releasing one unit of the command semaphore; the thread answers only through the task
// queue, the panels' any-thread operations and the dialog service. Made and deleted on the
// GUI thread; the deletion ends a thread that still runs.
class ViewThread : public BThread {
public:
    // The command word.
    enum : int32_t {
        cmd_idle = 0,
        cmd_open = 1,
        cmd_layout = 2,
        cmd_step = 3,
        cmd_first = 4,
        cmd_movie = 5,
        cmd_close = 6,
        cmd_exit = 7,
        cmd_to_end = 8,
        cmd_select = 9,
    };
    // The target of a read to the end of the file.
    static constexpr int32_t read_all = 0x3f00000;
    static constexpr int32_t buffer_size = 1 << 20;

    // Names the file, opens the debug log beside it, makes the time list and starts the
    // thread, which then waits for its first command.
    ViewThread(ViewPage *page, const char *file_name);
    ~ViewThread() override;

    // Splits the name into folder, name and extension (the current folder when it names
    // none) and gives the page the same.
    void set_viewname(const char *file_name);

    // Reads the next group into the panel's panes: the number of plots read, 0 at the end of
    // the data or for a group whose end word is not 0.
    int32_t read_group(bool repaint);
    // Moves to a group (direction 0 the first, 1 the next, -1 the one before; a target above
    // 0 reads up to that group without repainting) and, for a pane above 0, goes on in the
    // same direction until a group shows that pane. 1 when that pane was shown, 0 when the
    // group is to be shown whole (also when there is no earlier group or the read was
    // stopped), -1 at the end of the data.
    int32_t show_group(int32_t direction, int32_t pane, int32_t target);
    // Moves in the direction and shows what was reached: the exploded pane or the group.
    void get_view(int32_t direction);
    // The current group's numbers in the side panel.
    void viewstatus();
    void show_time(int32_t clock) { (void)clock; }

    // Writes the command word and releases the thread. Any thread.
    void command(int32_t word);

    // A group of the file as the index keeps it.
    struct group_entry {
        int64_t offset = 0; // of the group record
        double time = 0;
        int32_t step = 0;
    };

    Semaphore command_semaphore;
    ViewPage *page;
    PDEPanel *panel;
    std::atomic<int32_t> command_word{cmd_idle};
    // Set while the file is first read: the end of the data is no news then.
    std::atomic<uint8_t> reading{0};
    // From the header; either allows a movie.
    std::atomic<uint8_t> time_dependent{0}, staged{0};
    std::atomic<uint8_t> showing{0};
    std::atomic<uint8_t> exporting{0};
    // 1 pause, 4 stop reading; written by the Stop menu.
    std::atomic<int32_t> interrupt_word{0};
    // Taken by the GUI's Stop menu while it is open; the thread itself never takes it.
    Mutex lock;
    bfilio input;
    storedheaderrec header;
    bstring folder, name, extension, fullname;
    std::string export_base, export_sequence;
    int32_t current_group = 0;
    storedgrouprec status; // of the current group
    std::atomic<int32_t> forward_steps{0}, backward_steps{0}, movie_frame{0};
    uint32_t shown_cpu = 0;
    uint32_t export_start = 0;
    int32_t export_width = 1024, export_pen = 1, export_format = 1;
    nvector panes; // positions of the current group's plots
    // Per group g at [g - 1]; one entry more than the groups read, the end of the data.
    std::vector<group_entry> index;
    // The groups of the last read to the end of the file; 0 until then.
    std::atomic<int32_t> group_count{0};
    int32_t plot_number = 0, plot_stage = 0, plot_frame = 0;
    std::atomic<int32_t> chosen_group{0}; // a row of the time list, 0 for the first group
    SelectList *select_list = nullptr;    // owned
    Semaphore list_semaphore{1};
    FILE *debug_log = nullptr;
    // The question of the Pause command while it is open.
    std::atomic<DialogRequest *> pending{nullptr};
    // Commands finished since the thread started; tests wait on it.
    std::atomic<int32_t> commands_done{0};

protected:
    void xrun() override;

private:
    void run_command();
    void open_file();
    void layout();
    void read_to_end();
    void first();
    void step();
    void movie();
    void close_job();
    void go_to_chosen();
    void report(const rt_exception &e);
    // Positions the input at a group record, also after it met the end of a growing file.
    void seek_group(int32_t g);
    void export_pane(int32_t pane);
    bool stopping() const;

    int32_t status_lines_ = 0;
    std::atomic<bool> quit_{false}; // set by the destructor: leave at once
    // The time list is a window of the main window, which may be taken down first.
    QPointer<SelectList> list_guard_;
};
