#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"

class bstring;
class dvector2;
class export_file;
class pderec;
class plotrec;
struct dpoint;
struct dpoint3;
struct textlocator;

// The writers of print files and data exports, and the names of the files they write. They
// run on the solver thread between solution steps. Every file goes through export_file: a
// failed open, write or close is told to the user through the problem's pause-or-quit
// message, the file is left as it was, and the run goes on.
namespace exporter {

// The record's output name, kept in its state's export_path and returned: the problem's
// output folder, then
//   - with its own FILE name: that name (its folder, when it has one, replaces the output
//     folder), whose own extension, even none, replaces the given one;
//   - otherwise the problem's name and the record's list number in two digits ("01"; three
//     and more as they come), appended to the extension with form 1 (".p01") and after "_"
//     with any other form;
// then, unless no_suffix is set, "_" and the first that applies: in an eigenvalue problem the
// record's mode (none for a record of all modes), the current stage of a run of more stages,
// the count when the plots follow plot times; and last the extension. The list number is the
// statement's place in its list, the same for every mode's copy of it.
//
// While the problem's current stage is unconverged (its solution stopped above its tolerance)
// the mark below goes before the extension ("job_01.unconverged.vtk", "job.unconverged.p01"):
// such a file cannot pass for a result, and one written from an earlier, converged state keeps
// its name.
const bstring &print_file_name(plotrec &record, const char *extension, bool no_suffix, int32_t form,
                               int32_t count);
// The same name as a form-2 export's, with "_" and the number as its suffix whatever the run,
// then "_" and the second number when it is positive: for a netCDF record that starts a file
// of its own after its first.
const bstring &numbered_file_name(plotrec &record, const char *extension, int32_t number,
                                  int32_t second = 0);
// The mark of a file written from unconverged values, put before its extension.
inline constexpr const char *unconverged_mark = ".unconverged";
// Notes that the record's file at the path was written: one written from unconverged values
// goes on the problem's list, which the run log names.
void written(plotrec &record, const char *path);

// ---- files, headers and reports ----------------------------------------------------------

// Whether a name needs quotes in a file: it is not a plain identifier (a letter or "_", then
// letters, digits and "_"), so that the readers would not take it as one word.
bool needs_quotes(const char *name);
// The name as files write it: in quotes when it needs them (double ones, single ones for a
// name that holds a double quote).
void quote_name(bstring &out, const char *name);

// Opens the print file of the record into `file` and returns its stream: form 1 names it
// ".p" (printouts of plots), any other form ".tbl"; the count is passed on to the name. A
// record that merges (and is no history) appends from its second export within a stage and
// has no suffix; otherwise the file is written whole. When it cannot be opened, "Can't open
// Export FILE", the name and the reason go to the debug stream and to the user, and the
// result is null.
FILE *get_print_file(plotrec &record, int32_t form, int32_t count, export_file &file);
// Ends a file opened for the record: true when everything reached it. Otherwise the message,
// the file's name and the system's reason go to the debug stream and to the user, and the
// file is left as it was before the export.
bool end_print_file(plotrec &record, export_file &file, const char *failure);
// The text made safe inside a comment of the table and transfer readers, whose comments nest:
// braces become parentheses and a "/*" loses its star, so that any title reads back.
std::string comment_text(const char *text);
void put_comment_text(FILE *out, const char *text);
// Tells the run that the record's file at the path was not written, for the system's reason
// `error` (an errno; 0 when there is none): the run goes on and ends as failed, its log naming
// the file and the reason.
void not_written(plotrec &record, const char *path, int error);
// The same, after telling the debug stream and the user (the run log of a silent run) the
// export's own message, which names the file, and the system's reason on a line of its own.
void tell_not_written(plotrec &record, const std::string &message, const char *path, int error);
// The comment header of a text export ("{", identity, run heading, title lines, the mode,
// stage or time, the FORMAT's prototype, "}"); nothing with NOHEADER. half: each point has
// two values (passed on to the prototype).
void print_header(plotrec &record, FILE *out, int32_t half);
// Adds the side panel's lines "Writing:" and the file's name and extension; returns the
// number of the first, from which clear_reports removes them again.
int32_t report_filename(plotrec &record);
void clear_reports(plotrec &record, int32_t first);

// ---- the FORMAT interpreter ----------------------------------------------------------------

// One line for one point by the format: "#" starts an escape (its letter in either case), any
// other character is copied. "#," a comma, "#b" a tab, "#n" a line end; "#x", "#y", "#z" the
// 3D point, "#p", "#q" the 2D point, "#d" the distance, "#t" the time, each right-aligned in
// width 15; "#1" to "#99" that value as " " and the number; "#r" starts a block over the
// values with index i = 1, "#i" writes value i, "#e" repeats the block while i is below the
// value count (a block left open repeats at the end of the format); "#" and any other
// character writes value 1 and then the character; a "#" that ends the format is written as
// it stands. An exterior point stands between "{ exterior: " and " }". A value index beyond
// the values is the script error "Illegal Argument Index" at `where`.
void print_point(plotrec &record, FILE *out, const dpoint &p2, const dpoint3 &p3, double distance,
                 double time, const dvector &values, const bstring &format,
                 const textlocator &where, bool exterior);
// The prototype line of the format: "<X> " and the like in place of coordinates, "<name> "
// (with the point's coordinates when the record lists points) in place of values. With half
// each point has two values.
void print_prototype(plotrec &record, FILE *out, const bstring &format, const textlocator &where,
                     int32_t half);

// At the end of the run's last stage and when a run stops: the open netCDF sets of the
// problem's CDF records (not of their per-mode copies) are closed. A set stays open from
// stage to stage, so that the stages of one grid are the records of one file.
void close_exports(pderec &problem);

// ---- text tables -----------------------------------------------------------------------------

// The printout of a 2D plot: the value columns on the record's plot mesh (one value per plot
// node each), `first` printed as value 1 and `second` (0 none) as value 2, sampled on a
// regular grid over the plot mesh's window. Without FORMAT the table layout the TABLE
// statement reads; a grid point outside every cell is written as 0.
void print_2dplot(plotrec &record, int32_t kind, const dvector2 &values, int32_t first,
                  int32_t second);
// The same for the value pairs of a vector plot, printed as two columns.
void print_2dplot(plotrec &record, int32_t kind, const dpointvector &vectors);

// A path as its printout needs it: the points in order with their positions and distances
// from the start, and the name of the distance axis.
struct path_points {
    dpoint3vector positions;
    dvector distances;
    const char *axis_name = "distance";
};
// The printout of an elevation: one value list per expression at the path's points, and
// each expression's integral along the path. With PRINT POINTS = m the values are
// interpolated at m equally spaced distances.
void print_lineout(plotrec &record, const path_points &path, const dvector2 &values,
                   const dvector &integrals);
// The TABLE export: the expressions on a regular grid over the plot window in 1, 2 or 3
// dimensions; a grid point outside the mesh is written as 0. kind 2 names the file ".tbl".
void table_export(plotrec &record, int32_t kind);

// ---- transfer files --------------------------------------------------------------------------

// Writes the transfer file of the record: the problem's mesh, domain lists and the values of
// the record's expressions at every node, grouped by material. The file is always written
// whole. True when it was written; otherwise the user was told.
bool transfer_export(plotrec &record);

// ---- whole-mesh exports ----------------------------------------------------------------------

// The TecPlot file of a TECPLOT or ACUMESH record: the mesh split into linear cells, one
// finite-element zone per material with the coordinates and the expressions' values at its
// nodes. A merged export after the first of a stage appends its zones (a time-dependent run
// gives each a new SOLUTIONTIME under the same STRANDID). ACUMESH names the file ".acu" and,
// in 3D with SURFTAGS, tags each cell with the surface numbers of its faces.
void tecp_export(plotrec &record);
// The legacy VTK file of a VTK record: the mesh's own cells (a basis the format has no cell
// for is refused with a message), the expressions as point data with the nodes copied per
// material, the material as cell data. Only live cells are written; every export writes a
// file of its own, also with MERGE.
void vtk_export(plotrec &record);
// The same for a VTKLIN record, with the mesh's cells split into linear ones.
void vtklin_export(plotrec &record);

// ---- netCDF ------------------------------------------------------------------------------------

// Sets up the netCDF set of a CDF record at its first export: the file, the dimensions and
// coordinate variables of the grid over the plot mesh's current window, one variable per
// expression, the header and the coordinates. False (the user told) when it could not be set
// up.
bool cdf_init(plotrec &record);
// One export of a CDF record: the expressions sampled on the grid over the plot mesh's range
// (1.0e37 where no cell holds the point), as one more record in a time-dependent, staged or
// eigenvalue run; the header is rewritten after each with the record count and value ranges.
// Every record stands on the coordinates its file declares: an export whose grid differs
// from the open file's (a staged domain, a window that follows the stage or the time) closes
// that file as it is and starts one of its own, named with "_" and the stage in a staged run
// (the stage and the export's count when the stage already started one), the mode in an
// eigenvalue run, the export's count otherwise. A staged run names its first file by its
// stage as well, as its other exports are named, and a staged eigenvalue run's file has a
// record variable "Stage" beside "Mode".
void cdf_export(plotrec &record);
// For tests: the largest file offset and slab size the classic format's 32-bit fields take
// (2^31 - 1 unless lowered); a negative value restores that.
void set_cdf_offset_limit(int64_t limit);

} // namespace exporter
