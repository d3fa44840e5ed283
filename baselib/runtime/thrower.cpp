#include "baselib/runtime/thrower.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "baselib/runtime/dialog.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/textfile.h"

const char *const internal_error_advice =
    "An internal processing error has occurred.\n"
    "       Please send the script and this message to Tervane's support.";

namespace {

// printf into a string of whatever length the text needs: long messages are kept whole.
template <typename... Args> std::string format_text(const char *format, Args... args) {
    int n = snprintf(nullptr, 0, format, args...);
    std::string text(n > 0 ? n : 0, '\0');
    snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

std::string traceback_text() {
    TBtable *t = current_context()->trace;
    return t ? t->traceback(10) : "*NO TRACEBACK DATA*";
}

[[noreturn]] void report_and_throw(const std::string &text) {
    std::string trace = traceback_text();
    // A silent run prints the error once, where its run ends on it.
    if (!silentmode.load()) {
        printf("%s\n", text.c_str());
        fflush(stdout);
    }
    FILE *debug = current_context()->debug;
    if (debug && debug != stdout) fprintf(debug, "%s\n", text.c_str());
    throw rt_exception(text.c_str(), trace.c_str(), rt_error);
}

// The report of a script error, as the run log shows it.
std::string script_report(const textlocator &where, const std::string &message) {
    std::string report =
        format_text("***** Line %d Col %d:\n%s\n", where.line, where.column, message.c_str());
    // A line of an included or data file would read as a line of the script.
    const std::string file = textfile::error_name(where.file);
    if (!file.empty()) report += format_text("The line is in %s\n", file.c_str());
    return report;
}

} // namespace

void Thrower::internal_error(const char *message) {
    report_and_throw(format_text("Error: %s\n%s", message ? message : "", internal_error_advice));
}

void Thrower::refused_file(const char *message) {
    report_and_throw(format_text("Error: %s", message ? message : ""));
}

void Thrower::run_halted(const char *message) {
    report_and_throw(format_text("Error: \n%s\n%s", message ? message : "", "Run Halted."));
}

void Thrower::close_request() {
    throw rt_exception(rt_close);
}

void Thrower::close_request(const char *message) {
    throw rt_exception(message, rt_close);
}

void Thrower::interrupt_request() {
    throw rt_exception(rt_end_run);
}

void Thrower::parse_error(const textlocator &where, const char *text, const char *suffix1,
                          const char *suffix2) {
    traced trace("Thrower::parse_error");
    std::string tb = traceback_text();
    ThreadContext *context = current_context();
    // The whole text goes everywhere: the parts after the first carry the offending name or
    // the symbols the grammar allows, which is what the reader of the log needs most.
    std::string message = text ? text : "";
    if (suffix1) message += suffix1;
    if (suffix2) message += suffix2;
    const std::string report = script_report(where, message);
    if (context->debug) {
        fputs(report.c_str(), context->debug);
        fflush(context->debug);
    }
    const bool deferred = context->defer_reports && !context->hold_reports;
    if (context->log && !context->hold_reports && !deferred) {
        fputs(report.c_str(), context->log);
        fflush(context->log);
    }
    rt_exception e(message.c_str(), tb.c_str(), rt_script);
    e.set_location(where);
    e.report_deferred = deferred;
    throw e;
}

void Thrower::write_deferred_report(rt_exception &failure) {
    if (!failure.report_deferred) return;
    ThreadContext *context = current_context();
    if (context->defer_reports && !context->hold_reports) return;
    failure.report_deferred = false;
    if (!context->log || context->hold_reports || !failure.location) return;
    const std::string report =
        script_report(*failure.location, failure.message ? failure.message : "");
    fputs(report.c_str(), context->log);
    fflush(context->log);
}

void Thrower::parse_error_unplaced(const char *text, const char *suffix1, const char *suffix2) {
    parse_error(textlocator{}, text, suffix1, suffix2);
}

void Thrower::located_error(const textlocator *where, const char *text, const char *suffix1,
                            const char *suffix2) {
    if (where && where->file) parse_error(*where, text, suffix1, suffix2);
    internal_error(text);
}

bool Thrower::reported_at(const rt_exception &failure, const textlocator &where) {
    const textlocator *at = failure.location;
    return failure.kind == rt_script && at && at->file == where.file && at->line == where.line &&
           at->column == where.column;
}

FILE *Thrower::debug_stream() {
    return current_context()->debug;
}
