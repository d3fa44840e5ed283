#include "script/rdbatch.h"

#include <cstdio>
#include <string>

#include "baselib/runtime/platform.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "baselib/text/textfile.h"
#include "script/pdegrammar.h"
#include "script/rdexpr.h"
#include "script/rdpde.h"

namespace {

// The folder of the batch script itself: named scripts are looked for beside it first.
bstring batch_folder(parse_pde &r) {
    bstring folder, name, extension;
    if (r.files.count > 0)
        bstring::split_path(r.files.files[1]->name, folder, name, extension, '/');
    return folder;
}

bool readable(const std::string &path) {
    if (!platform::file_exists(path.c_str())) return false;
    FILE *file = fopen(path.c_str(), "r");
    if (!file) return false;
    fclose(file);
    return true;
}

// BATCH: a new list, closed after one second unless DELAY says otherwise.
void batchlist1(parse_pde &r, parsevalue *v) {
    traced trace("rdbatch::batchlist1");
    r.batch_names.release(true);
    r.batch_delay = 1;
    if (r.batch_slave)
        Thrower::parse_error(v[0].where, "A BATCH list may not reference another Batch file");
}

// A name of the list: a string, or an identifier as the scanner upper-cased it. Either
// kind of slash separates folders.
void batchname(parse_pde &r, parsevalue *v) {
    traced trace("rdbatch::batchname");
    bstring name;
    if (v[0].string.length > 0 || !v[0].entry)
        name.move(v[0].string);
    else
        name.copy(v[0].entry->name);
    for (int32_t i = 0; i < name.length; ++i)
        if (name.text[i] == '\\') name.text[i] = '/';
    r.batch_names.append_string(name);
}

// The last name of the list must name a script, beside the batch script or by its own path;
// any extension given becomes ".pde". The entry becomes the path that was found.
void check_last(parse_pde &r, const parsevalue &named) {
    bstring &entry = r.batch_names.data[r.batch_names.length];
    bstring folder, base, extension;
    bstring::split_path(entry, folder, base, extension, '/');
    std::string candidate =
        std::string(folder.text ? folder.text : "") + (base.text ? base.text : "") + ".pde";
    bstring beside = batch_folder(r);
    std::string found = std::string(beside.text ? beside.text : "") + candidate;
    if (!readable(found)) {
        found = candidate;
        if (!readable(found)) {
            std::string text = "Missing File: " + candidate;
            Thrower::parse_error(named.where, text.c_str());
        }
    }
    entry.assign(found.c_str());
}

void batcheck1(parse_pde &r, parsevalue *v) {
    traced trace("rdbatch::batcheck1");
    check_last(r, v[1]);
}

void batcheck2(parse_pde &r, parsevalue *v) {
    traced trace("rdbatch::batcheck2");
    check_last(r, v[2]);
}

// DELAY: whole seconds that each item's page waits before it closes.
void batchdelay(parse_pde &r, parsevalue *v) {
    traced trace("rdbatch::batchdelay");
    double seconds = rdexpr::constize(r, v[2]);
    r.batch_delay = seconds >= INT32_MAX   ? INT32_MAX
                    : seconds <= INT32_MIN ? INT32_MIN
                                           : static_cast<int32_t>(seconds);
}

// The end of the list: the run goes on to run it.
void batch(parse_pde &r, parsevalue *) {
    traced trace("rdbatch::batch");
    r.batch_list = true;
}

} // namespace

const pde_handlerrec rdbatch_handlers[] = {
    {act_rdbatch_batch, batch},           {act_rdbatch_batchlist1, batchlist1},
    {act_rdbatch_batcheck1, batcheck1},   {act_rdbatch_batcheck2, batcheck2},
    {act_rdbatch_batchdelay, batchdelay}, {act_rdbatch_batchname, batchname},
};
const int32_t rdbatch_handler_count = sizeof(rdbatch_handlers) / sizeof(rdbatch_handlers[0]);
