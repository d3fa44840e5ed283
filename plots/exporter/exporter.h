#pragma once
#include <cstdint>

class bstring;
class plotrec;

// The writers of print files and data exports, and the names of the files they write.
namespace exporter {

// The record's output name, kept in its state's export_path and returned: the problem's
// output folder, then
//   - with its own FILE name: that name (its folder, when it has one, replaces the output
//     folder), whose own extension, even none, replaces the given one;
//   - otherwise the problem's name and the record's list number in two digits ("01"; three
//     and more as they come), appended to the extension with form 1 (".p01") and after "_"
//     with any other form;
// then, unless no_suffix is set, "_" and the first that applies: the current mode of an
// eigenvalue problem, the current stage of a run of more stages, the count when the plots
// follow plot times; and last the extension.
const bstring &print_file_name(plotrec &record, const char *extension, bool no_suffix, int32_t form,
                               int32_t count);

} // namespace exporter
