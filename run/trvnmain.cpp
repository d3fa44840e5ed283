#include "run/trvnmain.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/bfilio.h"
#include "graphics/palette.h"
#include "graphics/storedplot.h"
#include "run/cmdline.h"
#include "run/configrec.h"
#include "run/identity.h"
#include "run/pdethread.h"
#include "run/runlink.h"
#include "run/shell.h"
#include "run/tasklist.h"
#include "script/rddxf.h"

bstring user_folder;
bstring command_file;

namespace {

constexpr int32_t max_threads = 8;
constexpr int32_t drain_every = 100;
constexpr int32_t failed_run_exit = 1;

// Starts later random draws at a point that differs from run to run.
void seed_random() {
    srand(static_cast<unsigned>(time(nullptr)));
    int skip = rand() & 127;
    for (int i = 0; i < skip; ++i)
        rand();
}

// The last four characters of a name, compared without regard to case.
bool has_extension(const bstring &name, const char *ext) {
    if (name.length < 4) return false;
    bstring tail;
    tail.substring(name, name.length - 3, 4);
    return tail.compare_text_nocase(ext) == 0;
}

// Gives a command-line name without its expected extension the extension of its kind.
void complete_name(bstring &name) {
    if (name.length == 0) return;
    if (cmdline::dxf) {
        if (!has_extension(name, identity::dxf_extension.text))
            name.append(identity::dxf_extension.text);
        return;
    }
    if (cmdline::view) {
        for (const bstring &ext : identity::plot_extension)
            if (has_extension(name, ext.text)) return;
        name.append(".pg6");
        return;
    }
    if (cmdline::named_file && !has_extension(name, identity::script_extension.text))
        name.append(identity::script_extension.text);
}

bool report_missing(const bstring &name) {
    char text[1200];
    snprintf(text, sizeof text, "File '%s' Does not exist!", name.text ? name.text : "");
    Dialog::errormsg("Error", text);
    // A silent start keeps its messages in the run log, but no run starts here to write one:
    // the terminal is told, as it is where no box can be shown.
    if (silentmode) {
        fprintf(stderr, "Error: %s\n", text);
        fflush(stderr);
    }
    return false;
}

// Set when the drawing named with -D could not be converted whole.
bool conversion_failed = false;

// A failed conversion is told where a run's failure is: in the log beside the script, which
// no run writes since none starts, and on standard error.
void log_failed_conversion(const dxf &state) {
    const char *reason = state.error_text.text ? state.error_text.text : "";
    if (!*reason) reason = state.input_path.text ? state.input_path.text : "";
    std::string text = std::string("DXF Conversion Failed!\n") + reason + "\n";
    fputs(text.c_str(), stderr);
    std::string log_path = state.output_path.text ? state.output_path.text : "";
    const size_t dot = log_path.rfind('.');
    if (dot == std::string::npos || log_path.find('/', dot) != std::string::npos) return;
    log_path.replace(dot, std::string::npos, identity::log_extension.text);
    if (FILE *log = fopen(log_path.c_str(), "w")) {
        fputs(text.c_str(), log);
        fclose(log);
    }
}

// A drawing named with -D becomes a script beside it, which then stands for the named file.
// A conversion that reported errors still leaves the script written from what was read, for
// the user to mend; it is opened but never run, being only part of the drawing.
bool convert_drawing(bstring &name) {
    bstring folder, stem, extension;
    bstring::split_path(name, folder, stem, extension, '/');
    dxf state;
    if (rddxf::scan_dxf(state, stem.text ? stem.text : "", folder.text ? folder.text : "", true) >
        0) {
        conversion_failed = true;
        log_failed_conversion(state);
        Dialog::infomsg(nullptr, "DXF Conversion Failed!");
    }
    // What became no region was shown as a warning; a silent start shows nothing, and the
    // run's log is not written yet: the terminal is told.
    if (silentmode && state.left_out.length > 0) {
        fprintf(stderr, "DXF Conversion: %s\n", state.left_out.text);
        fflush(stderr);
    }
    name.copy(state.output_path);
    return platform::file_exists(name.text) || report_missing(name);
}

// A stored-plot file named with -V in a silent start: nobody sees a page, so the file is read
// through here as the viewer would read it, and the reader's verdict is the exit code. The
// reason of a refusal goes to the terminal and the log.
int32_t read_plot_file(const bstring &name) {
    traced trace("read_plot_file");
    std::string failure;
    bfilio in;
    if (!in.openget(1 << 20, name.text)) {
        failure = std::string("Can't open file ") + (name.text ? name.text : "");
    } else {
        int32_t whole = -1;
        try {
            storedheaderrec header;
            storedplot::read_file(in, header, &whole);
        } catch (const rt_exception &e) {
            failure = e.message ? e.message : "GARBLED PLOTFILE";
            // The viewer still shows the groups before the damage: say how many there are,
            // under the error's first line (none for a header refused).
            const std::string shown = whole < 0
                                          ? std::string()
                                          : "\n" + std::to_string(whole) +
                                                (whole == 1 ? " whole group" : " whole groups") +
                                                " before the damage";
            const size_t line_end = failure.find('\n');
            failure.insert(line_end == std::string::npos ? failure.size() : line_end, shown);
        }
        in.closeget();
    }
    if (failure.empty()) return 0;
    Dialog::log_line(name.text, failure.c_str());
    fprintf(stderr, "%s: %s\n", name.text ? name.text : "", failure.c_str());
    fflush(stderr);
    return failed_run_exit;
}

// Opens the named file as a page (a drawing converted to a script first), and runs it when
// asked (started says whether a run began); false when there is no such file.
bool open_command_file(bool &started) {
    complete_name(command_file);
    if (command_file.length == 0 || !platform::file_exists(command_file.text))
        return report_missing(command_file);
    if (cmdline::dxf && !convert_drawing(command_file)) return false;
    if (cmdline::view) {
        shell::create_job(command_file.text, 2);
        return true;
    }
    jobnode *job = shell::create_job(command_file.text, 1);
    if (cmdline::run && !conversion_failed) {
        shell::run_job(job, 0);
        started = true;
    }
    return true;
}

// Turns until the close-all task clears the running flag. The queue is drained after every
// wait, and every hundredth pass also before it, in case a wake-up came while the thread was
// busy elsewhere.
// Set by a request from outside to end the program; the main loop closes the pages.
bool close_for_termination = false;

void main_loop() {
    // Without an application there is no event to wait for and nobody to end the loop.
    if (!QCoreApplication::instance()) return;
    int32_t passes = 0;
    QEventLoop events;
    while (cmdline::running) {
        if (++passes > drain_every - 1) {
            task_list.task_loop();
            passes = 0;
        }
        events.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        task_list.task_loop();
        if (close_for_termination) {
            close_for_termination = false;
            shell::closeall();
        }
    }
}

// A request from outside to end the program: the runs stop themselves at their next
// interrupt test (each logs that it was interrupted); a program that would not quit at the end
// of its runs closes its pages as Quit does. The request may come while a box or a menu is
// open, in the loop that waits on it: they are put away, and the pages are closed by the main
// loop once those loops have ended, never from inside them, where the frames that wait on the
// boxes would find their pages gone. The notifier lives as long as the main loop.
std::unique_ptr<QSocketNotifier> watch_for_termination() {
    const int fd = platform::termination_descriptor();
    if (fd < 0 || !QCoreApplication::instance()) return nullptr;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [fd] {
        char bytes[16];
        while (read(fd, bytes, sizeof bytes) > 0) {
        }
        shell::put_away_dialogs();
        if (!cmdline::quit_at_end) close_for_termination = true;
    });
    return notifier;
}

void report_escaped_exception() {
    fputs("TRVN Main Caught exception!\n", stdout);
    TBtable *trace = current_context()->trace;
    const char *where = "";
    if (trace) {
        trace->print_traceback(stdout);
        where = trace->traceback();
    }
    char text[2048];
    snprintf(text, sizeof text, "Unknown exception in Tervane Main\n%s\n", where ? where : "");
    Dialog::errormsg("Error", text);
    cmdline::running = 0;
}

// The preferences' thread count within what a run can use: a count of 0 or below would leave
// a run without a worker.
int32_t usable_threads(int32_t n) {
    return n < 1 ? 1 : n > max_threads ? max_threads : n;
}

// Run control reads the process's switches through its own record: fill it once the command
// line and the preferences are known, before any solver thread exists.
void hand_switches_to_runs() {
    runlink::switches given;
    given.silent = silentmode;
    given.quit_at_end = cmdline::quit_at_end != 0;
    given.parse_only = cmdline::parse_only != 0;
    given.threads = preferences.threads;
    given.presets = preferences.presets.length > 0 ? preferences.presets.text : nullptr;
    runlink::set_switches(given);
}

} // namespace

int32_t trvnmain(int32_t argc, char **argv, const char *build_time, const char *build_date) {
    ThreadContext *context = current_context();
    traced trace("trvnmain");
    platform::install_open_handler();

    char folder[256];
    platform::make_user_folder(folder, "tervane6user", sizeof folder);
    user_folder.assign(folder);
    bstring debug_path;
    debug_path.assign_concat(folder, "tervane6.dbg");
    FILE *debug = debug_open(debug_path.text);
    default_debug_stream = debug;
    context->debug = debug;
    context->log = debug;
    build_palettes();

    set_version_strings(build_time, build_date);
    platform::set_signals();
    seed_random();

    ccontrol::get_params(command_file, argc, argv);
    // In a silent run ^C is such a request too; at a desktop it keeps its plain meaning.
    platform::watch_termination(silentmode);
    config::read_config(preferences);
    if (cmdline::threads > 0) {
        preferences.threads = usable_threads(cmdline::threads);
        config::write_config(preferences);
    }
    preferences.threads = usable_threads(preferences.threads);
    hand_switches_to_runs();

    int gui_argc = argc;
    shell::gui_start(gui_argc, argv);
    cmdline::running = 1;

    int32_t exit_code = 0;
    // The catch-all also covers opening the named file: a page that fails to open must not
    // end the program before its preferences are written.
    try {
        bool enter_loop = true;
        if (cmdline::named_file || cmdline::run || cmdline::view) {
            shell::about_hide();
            bool started = false;
            if (silentmode && cmdline::view) {
                complete_name(command_file);
                if (command_file.length == 0 || !platform::file_exists(command_file.text)) {
                    report_missing(command_file);
                    exit_code = 99;
                } else {
                    exit_code = read_plot_file(command_file);
                }
                enter_loop = false;
            } else if (!open_command_file(started)) {
                if (silentmode || cmdline::minimised) {
                    exit_code = conversion_failed ? failed_run_exit : 99;
                    enter_loop = false;
                }
            } else if (silentmode && !started) {
                // Nobody sees a page that runs nothing (a stored-plot file, -E): the silent
                // start is done once it is open.
                shell::closeall();
            }
        } else {
            shell::about_setlabels();
            shell::about_show();
        }
        if (enter_loop) {
            std::unique_ptr<QSocketNotifier> termination = watch_for_termination();
            main_loop();
        }
    } catch (...) {
        report_escaped_exception();
    }
    // A run that quits at its end shows no failure to anybody (silent or not, it closes
    // instead of waiting on a message): its exit code is the only word of it.
    if (exit_code == 0 && cmdline::quit_at_end && (PDEThread::failures() > 0 || conversion_failed))
        exit_code = failed_run_exit;
    // A program ended from outside did not finish its work of its own accord.
    if (exit_code == 0 && platform::termination_signal() != 0) exit_code = failed_run_exit;

    config::write_config(preferences);
    platform::unset_signals();
    context->debug = stdout;
    context->log = stdout;
    default_debug_stream = stdout;
    debug_close(debug);
    return exit_code;
}
