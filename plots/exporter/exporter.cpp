#include "plots/exporter/exporter.h"

#include <cstdio>

#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"
#include "expr/evaluation/problemdata.h"
#include "expr/records/plotrec.h"
#include "plots/records/plotrecstate.h"
#include "problem/pderec.h"

namespace {

void append_number(bstring &to, int32_t value) {
    char text[16];
    snprintf(text, sizeof text, "_%d", value);
    to.append(text);
}

} // namespace

namespace exporter {

const bstring &print_file_name(plotrec &record, const char *extension, bool no_suffix, int32_t form,
                               int32_t count) {
    traced trace("exporter::print_file_name");
    const pderec *problem = dynamic_cast<const pderec *>(record.owner);
    bstring &path = plot::state_of(record).export_path;
    // 1.
    path.assign(problem ? problem->folder.text : nullptr);
    // 2. The list number in two places, a leading blank made "0".
    char number[16];
    snprintf(number, sizeof number, "%2d", int32_t(record.list_index));
    if (number[0] == ' ') number[0] = '0';
    bstring ending(extension);
    if (record.has_file) {
        // 3.
        bstring folder, name, own_extension;
        bstring::split_path(record.file_name, folder, name, own_extension, '/');
        if (folder.length > 0) path.copy(folder);
        path.append_string(name);
        ending.copy(own_extension);
    } else {
        // 4.
        path.append(problem ? problem->name.text : nullptr);
        if (form == 1) {
            ending.append(number);
        } else {
            path.append("_");
            path.append(number);
        }
    }
    // 5.
    if (!no_suffix && problem) {
        if (problem->eigen)
            append_number(path, problem->data ? problem->data->mode : 0);
        else if (problem->stage_count > 1)
            append_number(path, problem->stage);
        else if (problem->timedep)
            append_number(path, count);
    }
    // 6.
    path.append_string(ending);
    return path;
}

} // namespace exporter
