#pragma once
#include <cstdint>

#include "baselib/text/bstring.h"

class bfilio;

// The header of a stored-plot file.
struct storedheaderrec {
    bstring identity;      // "Tervane " and the version of the program that wrote it
    bstring heading;       // the run's heading
    int32_t positions = 0; // plot positions a group may use
    int32_t modes = 0;     // eigenmodes, or 0
    int32_t time_flag = 0; // 1 for a time-dependent problem
    int32_t stages = 0;    // stages of a staged problem, or 0
    int32_t version = 0;   // major version from the identity; 0 when it names none
};

// The record that opens a group of plots: the run's numbers at the moment they were drawn.
struct storedgrouprec {
    int64_t offset = 0; // where the record starts in the file
    int32_t nodes = 0;
    int32_t cells = 0;
    double error = 0; // RMS error estimate
    double time = 0;
    int32_t step = 0;
    int32_t clock = 0;
    int32_t stage = 0;
    int32_t grid = 0;  // regrid count
    int32_t plots = 0; // plot records in the group
};

// The record before the three lists of one plot.
struct storedplotrec {
    int32_t position = 0;    // pane position, the base of the list ids (position * 4 + 0, 1, 2)
    int32_t plot_number = 0; // the plot's index among the problem's plot records
    int32_t mode = 0;        // the eigenmode shown, or 0
    int32_t frame = 0;       // how many times the plot has been drawn, this time included
    bstring caption;
};

// Reading and writing the records of a stored-plot file; display lists go through
// drawlist::read_stored and write_stored. A file is header, groups (group record, per plot a
// plot record and its three lists, group end 0) and the end of the file, in the byte order
// of the machine that wrote it. Every reader answers any bytes with loaded records or a
// named error; none reads past what the file holds.
namespace storedplot {

// The major version of an identity text of the form "Tervane %d"; false when it has none.
bool major_version(const char *identity, int32_t &version);

// Reads the header from the start of the file, setting the stream's byte order from it.
// Refuses versions above 6 with "Unsupported File Type".
void read_header(bfilio &in, storedheaderrec &header);

// Reads the next group record. False at the end of the data: a record without nodes, or a
// group that the file ends inside (a file still being written), which leaves the stream at
// the group's start. Every list of the group is checked before it is loaded: a group with
// more plots than positions or with items that do not fit their opcodes is
// "GARBLED PLOTFILE".
bool read_group(bfilio &in, const storedheaderrec &header, storedgrouprec &group);

// A plot record of the group just read.
void read_plot(bfilio &in, storedplotrec &plot);
void write_plot(bfilio &out, const storedplotrec &plot);

// The group end after the plots; false when it is not 0 (the group is not to be counted).
bool read_group_end(bfilio &in);

// Reads a finished file through as the viewer does, every list loaded and checked, and
// returns its number of groups. Raises the errors of the readers above; data that ends
// before the file does is "GARBLED PLOTFILE". The groups read whole before a failure, which
// the viewer shows, are counted in *whole_groups when it is given; it is left as it was when
// the header is refused.
int32_t read_file(bfilio &in, storedheaderrec &header, int32_t *whole_groups = nullptr);

} // namespace storedplot
