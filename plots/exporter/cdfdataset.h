#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "baselib/text/bstring.h"
#include "plots/exporter/exportfile.h"

// A regular grid of samples: per axis (x, y, z) the count, the first coordinate and the
// spacing; an axis the problem lacks has one sample.
struct cdf_grid {
    int32_t n[3] = {1, 1, 1};
    double low[3] = {0, 0, 0};
    double step[3] = {0, 0, 0};
};

// A netCDF file in the classic format (version 1, 32-bit offsets, big-endian), written by the
// CDF export. Dimensions, variables and attributes are defined first; the first header write
// places the variables' data (fixed-size variables after the header, then the records). The
// header keeps its size while only attribute values and the record count change, so it is
// rewritten in place after every export and the file is always whole up to its last record.
// The file is written through export_file: it takes its own name at its first commit (after
// the first whole export), and a failure before that leaves the older file as it was.
class CDFdataset {
public:
    // netCDF type codes.
    enum : int32_t {
        nc_byte = 1,
        nc_char = 2,
        nc_short = 3,
        nc_int = 4,
        nc_float = 5,
        nc_double = 6
    };
    // States: defining, header to be rewritten, header written.
    enum : int32_t { defining = 1, rewriting = 2, written = 3 };

    struct attribute {
        int32_t type = 0;
        bstring name;
        int32_t count = 1; // 1 or 2 values; the length of a text
        int32_t ints[2] = {0, 0};
        float floats[2] = {0, 0};
        double doubles[2] = {0, 0};
        bstring text;
    };
    struct variable {
        int32_t type = 0;
        bool record = false; // over the record dimension
        int64_t vsize = 0;   // bytes of one slab
        int64_t begin = 0;   // file offset of its data (of its first record's slab)
        bstring name;
        std::vector<int16_t> dimensions; // ids from 1
        std::vector<attribute> attributes;
    };

    CDFdataset() = default;
    ~CDFdataset();
    CDFdataset(const CDFdataset &) = delete;
    CDFdataset &operator=(const CDFdataset &) = delete;

    // Creates the file; false when it cannot be written.
    bool open(const char *path);
    bool is_open() const { return open_; }
    const bstring &path() const { return file_.path(); }
    // The errno of the file's first failure (0 for none).
    int error() const { return file_.error(); }

    // Ids count from 1; length 0 makes the record dimension.
    int32_t add_dimension(const char *name, int64_t length);
    int32_t add_variable(const char *name, int32_t type, std::vector<int16_t> dimensions);
    // Variable 0: a global attribute. While defining the attribute is added; once the header is
    // marked for rewriting the one of the same type, name and count takes the values.
    void add_attribute(int32_t var, const char *name, double first, double second);
    void add_attribute(int32_t var, const char *name, float first, float second);
    void add_attribute(int32_t var, const char *name, int32_t first, int32_t second);
    void add_attribute(int32_t var, const char *name, double value);
    void add_attribute(int32_t var, const char *name, float value);
    void add_attribute(int32_t var, const char *name, int32_t value);
    void add_attribute(int32_t var, const char *name, int16_t value);
    void add_attribute(int32_t var, const char *name, const char *text);

    // Writes the header at the start of the file with the record count (defining or
    // rewriting only); the first write places the data. False when it could not be written.
    bool write_header(int32_t records);
    void mark_rewrite() { state_ = rewriting; }

    // Data at the current position, big-endian; false once a write failed.
    bool seek(int64_t offset);
    bool write_data(float value);
    bool write_data(double value);
    bool write_data(const std::vector<float> &values);
    bool write_data(const std::vector<double> &values);
    bool write_data(const std::vector<int16_t> &values);
    bool write_data(const std::vector<int32_t> &values);
    bool flush();
    // Makes the file as it stands (header and whole records) the file under its own name, so
    // that a run stopped from outside leaves every record written so far; a later failure cuts
    // the file back to it. False when it could not be done.
    bool commit() { return file_.commit(); }
    // Closes the file: true when everything reached it (then it has its name).
    bool close();
    // Drops the file: the one there before stays.
    void abandon();

    int32_t state() const { return state_; }
    int64_t header_size() const { return header_size_; }
    int32_t record_count() const { return records_; }
    // The bytes of one record (of every record variable's slab).
    int64_t record_size() const;
    const variable &var(int32_t id) const { return variables_[size_t(id) - 1]; }
    int32_t variable_count() const { return int32_t(variables_.size()); }
    // The end of the data of `records` records.
    int64_t data_end(int32_t records) const;
    // Whether that many records keep every offset within the format's 32-bit fields.
    bool fits(int32_t records) const;

    // The exporter's own per-variable data: its variable ids and running extremes.
    std::vector<int32_t> export_ids;
    std::vector<double> minima, maxima;
    // The record's export count that is the set's first record, and whether the set holds
    // values that did not meet their tolerance (its name carries the mark).
    int32_t first_export = 1;
    bool unconverged = false;
    // The grid whose coordinates the file declares: every record of the set is sampled on it.
    cdf_grid grid;
    // The numbers the file's name carries after the record's own name (0: none), and the
    // stage in which the set began.
    int32_t suffix = 0, suffix_second = 0;
    int32_t stage = 0;
    // In a staged eigenvalue run the records count the modes of every stage: this record
    // variable holds each record's stage (0: the file has none).
    int32_t stage_var = 0;

private:
    attribute &attribute_slot(int32_t var, const char *name, int32_t type, int32_t count);
    std::vector<uint8_t> header_bytes() const;
    bool put_bytes(const std::vector<uint8_t> &bytes);

    bool open_ = false;
    int32_t state_ = 0;
    int64_t header_size_ = 32;
    int32_t records_ = 0;
    export_file file_;
    std::vector<bstring> dimension_names_;
    std::vector<int64_t> dimension_lengths_;
    std::vector<attribute> globals_;
    std::vector<variable> variables_;
};
