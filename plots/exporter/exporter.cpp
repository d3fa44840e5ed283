#include "plots/exporter/exporter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "baselib/text/writestream.h"
#include "expr/evaluation/problemdata.h"
#include "expr/records/plotrec.h"
#include "plots/exporter/exportfile.h"
#include "plots/exporter/exportnumbers.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

void append_number(bstring &to, int32_t value) {
    char text[16];
    snprintf(text, sizeof text, "_%d", value);
    to.append(text);
}

pderec *problem_of(plotrec &record) {
    return dynamic_cast<pderec *>(record.owner);
}

const char *text_of(const bstring &s) {
    return s.text ? s.text : "";
}

} // namespace

namespace exporter {

namespace {

// The record's output name. Its suffix: none when `suffix` is 0, the one the run's kind gives
// when it is negative; otherwise "_" and `suffix`, then "_" and `second` when that is positive.
const bstring &file_name_with(plotrec &record, const char *extension, int32_t suffix,
                              int32_t second, int32_t form, int32_t count) {
    const pderec *problem = dynamic_cast<const pderec *>(record.owner);
    bstring &path = plot::state_of(record).export_path;
    path.assign(problem ? problem->folder.text : nullptr);
    // The list number in two places, a leading blank made "0".
    char number[16];
    snprintf(number, sizeof number, "%2d", int32_t(record.list_index));
    if (number[0] == ' ') number[0] = '0';
    bstring ending(extension);
    if (record.has_file) {
        bstring folder, name, own_extension;
        bstring::split_path(record.file_name, folder, name, own_extension, '/');
        if (folder.length > 0) path.copy(folder);
        path.append_string(name);
        ending.copy(own_extension);
    } else {
        path.append(problem ? problem->name.text : nullptr);
        if (form == 1) {
            ending.append(number);
        } else {
            path.append("_");
            path.append(number);
        }
    }
    if (suffix > 0) {
        append_number(path, suffix);
        if (second > 0) append_number(path, second);
    } else if (suffix < 0 && problem) {
        // In an eigenvalue run each mode's copy of a record is named by its mode; a record of
        // all modes (the summary page of the eigenvalues) has no suffix. A staged run names
        // them by the stage first, so that a later stage keeps the pages of an earlier one.
        if (problem->eigen) {
            if (problem->stage_count > 1) append_number(path, problem->stage);
            if (record.mode > 0) append_number(path, record.mode);
        } else if (problem->stage_count > 1)
            append_number(path, problem->stage);
        else if (problem->timedep)
            append_number(path, count);
    }
    if (problem && problem->unconverged) path.append(unconverged_mark);
    path.append_string(ending);
    return path;
}

} // namespace

const bstring &print_file_name(plotrec &record, const char *extension, bool no_suffix, int32_t form,
                               int32_t count) {
    traced trace("exporter::print_file_name");
    return file_name_with(record, extension, no_suffix ? 0 : -1, 0, form, count);
}

const bstring &numbered_file_name(plotrec &record, const char *extension, int32_t number,
                                  int32_t second) {
    traced trace("exporter::numbered_file_name");
    return file_name_with(record, extension, std::max(number, 1), second, 2, 0);
}

} // namespace exporter

namespace exporter {

void written(plotrec &record, const char *path) {
    pderec *problem = problem_of(record);
    if (!problem || !problem->unconverged || !path) return;
    problem->unconverged_files.add_unique(bstring(path));
}

void not_written(plotrec &record, const char *path, int error) {
    pderec *problem = problem_of(record);
    if (problem && problem->thread) problem->thread->export_not_written(path, error);
}

void tell_not_written(plotrec &record, const std::string &message, const char *path, int error) {
    std::string text = message;
    if (error != 0) text += "\n" + system_reason(error);
    if (FILE *debug = Thrower::debug_stream()) {
        fprintf(debug, "%s\n", text.c_str());
        fflush(debug);
    }
    if (record.owner) record.owner->pause_quit(text.c_str(), true);
    not_written(record, path, error);
}

// ---- names ---------------------------------------------------------------------------------

bool needs_quotes(const char *name) {
    if (!name || !*name) return true;
    const auto letter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (!letter(name[0])) return true;
    for (const char *p = name + 1; *p; ++p)
        if (!letter(*p) && !(*p >= '0' && *p <= '9')) return true;
    return false;
}

void quote_name(bstring &out, const char *name) {
    if (!needs_quotes(name)) {
        out.assign(name);
        return;
    }
    // The readers' strings have no escapes and end at their own quote: a name holding double
    // quotes goes in single ones, and one holding both kinds has its double quotes turned.
    std::string text = name ? name : "";
    const bool has_double = text.find('"') != std::string::npos;
    const bool has_single = text.find('\'') != std::string::npos;
    char quote = '"';
    if (has_double && !has_single)
        quote = '\'';
    else if (has_double)
        for (char &c : text)
            if (c == '"') c = '\'';
    // A line end would end the reader's line inside the string.
    for (char &c : text)
        if (c == '\n' || c == '\r') c = ' ';
    const char q[2] = {quote, 0};
    out.assign_concat(q, text.c_str(), q);
}

// ---- files -----------------------------------------------------------------------------------

FILE *get_print_file(plotrec &record, int32_t form, int32_t count, export_file &file) {
    traced trace("exporter::get_print_file");
    const bool history = record.kind == historyplot;
    const bstring &path =
        print_file_name(record, form == 1 ? ".p" : ".tbl", record.merge || history, form, count);
    // Merged exports append within a stage; anything else replaces the file.
    const bool append = !history && record.merge && plot::state_of(record).plot_count > 1;
    if (file.open(text_of(path), append)) return file.stream();
    tell_not_written(record, std::string("Can't open Export FILE ") + text_of(path), text_of(path),
                     file.error());
    return nullptr;
}

bool end_print_file(plotrec &record, export_file &file, const char *failure) {
    if (file.finish()) {
        written(record, text_of(file.path()));
        return true;
    }
    const char *path = text_of(file.path());
    tell_not_written(record, std::string(failure) + "\n" + path, path, file.error());
    return false;
}

std::string comment_text(const char *text) {
    std::string safe;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '{')
            safe += '(';
        else if (*p == '}')
            safe += ')';
        else if (*p == '/' && p[1] == '*')
            safe += "/ ";
        else
            safe += *p;
    }
    return safe;
}

void put_comment_text(FILE *out, const char *text) {
    fputs(comment_text(text).c_str(), out);
}

void print_header(plotrec &record, FILE *out, int32_t half) {
    traced trace("exporter::print_header");
    if (record.noheader) return;
    pderec *problem = problem_of(record);
    fputs("{\n", out);
    // Every text inside the comment goes through comment_text: a title holding a brace or
    // a comment opener would end the comment early or leave it open to the end of the file.
    auto line = [out](const char *text) {
        put_comment_text(out, text);
        fputc('\n', out);
    };
    line(problem && problem->thread ? problem->thread->identity_line() : "");
    line(problem ? text_of(problem->header) : "");
    fputs("Title: ", out);
    for (int32_t i = 1; i <= record.labels.length; ++i)
        line(text_of(record.labels.data[i]));
    if (record.labels.length == 0) fputs("\n", out);
    if (problem) {
        const int32_t mode = problem->data ? problem->data->mode : 0;
        if (problem->eigen && mode > 0)
            fprintf(out, " Mode %d\n", mode);
        else if (problem->stage_count > 1)
            fprintf(out, " Stage %d\n", problem->stage);
        else if (problem->timedep)
            fprintf(out, " Time %g\n", problem->time);
    }
    // The prototype names the expressions: written aside and made safe like the rest.
    if (record.has_format) {
        char *buffer = nullptr;
        size_t size = 0;
        FILE *aside = open_memstream(&buffer, &size);
        if (aside) {
            try {
                print_prototype(record, aside, record.format, record.format_locator, half);
            } catch (...) {
                fclose(aside);
                free(buffer);
                throw;
            }
            fclose(aside);
            put_comment_text(out, buffer);
            free(buffer);
        }
    }
    fputs("}\n", out);
}

int32_t report_filename(plotrec &record) {
    pderec *problem = problem_of(record);
    if (!problem) return 0;
    bstring folder, name, extension;
    bstring::split_path(plot::state_of(record).export_path, folder, name, extension, '/');
    const int32_t first = problem->report("Writing:", "");
    name.append_string(extension);
    problem->report(text_of(name), "");
    if (problem->thread) problem->thread->status_changed(*problem, first);
    return first;
}

void clear_reports(plotrec &record, int32_t first) {
    pderec *problem = problem_of(record);
    if (!problem || first < 1) return;
    problem->clear_reports(first);
    if (problem->thread) problem->thread->status_changed(*problem, first);
}

// ---- the FORMAT interpreter ----------------------------------------------------------------

namespace {

// One walk over a format. The walker copies text and handles tabs, commas, line ends and the
// repeat block; the escapes of points and values go to the caller's handlers: coordinate(c)
// for x, y, z, p, q, d, t, value(k) for value k. block_size is the number of values a repeat
// block runs over.
template <class Coordinate, class Value>
void walk_format(FILE *out, const bstring &format, int32_t block_size, Coordinate coordinate,
                 Value value) {
    const char *text = text_of(format);
    const int32_t length = format.length;
    int32_t index = 0;        // the repeat block's value
    int32_t block_start = -1; // the first character after "#r" of an unfinished block
    int32_t at = 0;
    for (;;) {
        if (at >= length) {
            // A block left open repeats at the end of the format.
            if (block_start < 0 || index >= block_size) break;
            ++index;
            at = block_start;
            continue;
        }
        const char c = text[at++];
        if (c != '#') {
            fputc(c, out);
            continue;
        }
        // A "#" that ends the format is text.
        if (at >= length) {
            fputc('#', out);
            continue;
        }
        const char e = text[at++];
        switch (e >= 'A' && e <= 'Z' ? char(e - 'A' + 'a') : e) {
        case ',':
            fputc(',', out);
            break;
        case 'b':
            fputc('\t', out);
            break;
        case 'n':
            fputc('\n', out);
            break;
        case 'x':
        case 'y':
        case 'z':
        case 'p':
        case 'q':
        case 'd':
        case 't':
            coordinate(char(e | 0x20));
            break;
        case 'r':
            index = 1;
            block_start = at;
            break;
        case 'i':
            value(index);
            break;
        case 'e':
            if (block_start < 0) break;
            if (index < block_size) {
                ++index;
                at = block_start;
            } else {
                block_start = -1;
            }
            break;
        default:
            if (e >= '0' && e <= '9') {
                int32_t k = e - '0';
                if (at < length && text[at] >= '0' && text[at] <= '9')
                    k = 10 * k + (text[at++] - '0');
                value(k);
                break;
            }
            // Any other letter stands for value 1, and is then written as text.
            value(1);
            fputc(e, out);
        }
    }
}

[[noreturn]] void illegal_index(const textlocator &where) {
    Thrower::parse_error(where, "Illegal Argument Index");
}

int32_t value_count(const plotrec &record) {
    return record.functions.count > 0 ? record.functions.count : record.function_labels.length;
}

} // namespace

void print_point(plotrec &, FILE *out, const dpoint &p2, const dpoint3 &p3, double distance,
                 double time, const dvector &values, const bstring &format,
                 const textlocator &where, bool exterior) {
    const int32_t n = values.length();
    if (exterior) fputs("{ exterior: ", out);
    auto coordinate = [&](char c) {
        double v = 0;
        switch (c) {
        case 'x':
            v = p3.x;
            break;
        case 'y':
            v = p3.y;
            break;
        case 'z':
            v = p3.z;
            break;
        case 'p':
            v = p2.x;
            break;
        case 'q':
            v = p2.y;
            break;
        case 'd':
            v = distance;
            break;
        default:
            v = time;
        }
        put_number(out, v);
    };
    auto value = [&](int32_t k) {
        if (k < 1 || k > n) illegal_index(where);
        fputc(' ', out);
        put_value(out, values[k]);
    };
    walk_format(out, format, n, coordinate, value);
    if (exterior) fputs(" }", out);
    fputc('\n', out);
}

void print_prototype(plotrec &record, FILE *out, const bstring &format, const textlocator &where,
                     int32_t half) {
    const int32_t n = value_count(record);
    const dpoint3vector &points = plot::state_of(record).at_coords;
    const int32_t point_count = points.length() > 0 ? points.length() : 1;
    pderec *problem = problem_of(record);
    const int32_t dimension = problem ? problem->dimension : 2;
    auto coordinate = [&](char c) {
        switch (c) {
        case 'x':
        case 'p':
            fputs("<X> ", out);
            break;
        case 'y':
        case 'q':
            fputs("<Y> ", out);
            break;
        case 'z':
            fputs("<Z> ", out);
            break;
        case 'd':
            fputs("<Dist> ", out);
            break;
        default:
            fputs("<Time> ", out);
        }
    };
    auto value = [&](int32_t k) {
        if (half) k = (k - 1) / 2 + 1;
        if (k < 1 || n < 1) illegal_index(where);
        const int32_t expression = (k - 1) % n + 1;
        const int32_t point = (k - 1) / n + 1;
        if (point > point_count) illegal_index(where);
        const char *name = expression <= record.function_labels.length
                               ? text_of(record.function_labels.data[expression])
                               : "";
        fprintf(out, "<%s", name);
        if (points.length() > 0) {
            const dpoint3 &p = points[point];
            fprintf(out, "(%g", p.x);
            if (dimension > 1) fprintf(out, ",%g", p.y);
            if (dimension > 2) fprintf(out, ",%g", p.z);
            fputc(')', out);
        }
        fputs("> ", out);
    };
    walk_format(out, format, n * point_count * (half ? 2 : 1), coordinate, value);
    fputc('\n', out);
}

} // namespace exporter
