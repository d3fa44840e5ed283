/*
 * Writes a dataset in the classic netCDF format, with a header of dimensions, attributes and
 * variables followed by big-endian data. While the dataset is being defined, each added item also
 * adds its encoded size to header_size_, so the data can be placed before the header is built.
 * write_header then fixes the offset of every variable and writes the header; after that seek and
 * write_data fill in values at the file position. In the rewriting state, attributes may change
 * value but not size, so the header can be written again over the old one. close finishes the
 * file, and the destructor abandons it.
 */
#include "plots/exporter/cdfdataset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "baselib/runtime/thrower.h"

namespace {

// The largest offset or slab size the classic format's 32-bit fields hold; tests lower it.
thread_local int64_t offset_limit = INT32_MAX;

// Rounds up to the format's 4-byte boundary: 5 gives 8, 8 stays 8 and 0 stays 0.
int32_t padded(int32_t length) {
    return (length + 3) / 4 * 4;
}

int32_t type_size(int32_t type) {
    switch (type) {
    case CDFdataset::nc_short:
        return 2;
    case CDFdataset::nc_int:
    case CDFdataset::nc_float:
        return 4;
    case CDFdataset::nc_double:
        return 8;
    default:
        return 1;
    }
}

// Big-endian bytes.
struct byte_sink {
    std::vector<uint8_t> bytes;
    void u32(uint32_t v) {
        // The high byte goes first whatever the machine's own order: 0x01020304 is stored as 01 02
        // 03 04.
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(uint8_t(v >> s));
    }
    void u16(uint16_t v) {
        bytes.push_back(uint8_t(v >> 8));
        bytes.push_back(uint8_t(v));
    }
    void u64(uint64_t v) {
        for (int s = 56; s >= 0; s -= 8)
            bytes.push_back(uint8_t(v >> s));
    }
    void f32(float v) {
        uint32_t u;
        // Copies the bit pattern without converting the value, so NaN and infinity pass through.
        std::memcpy(&u, &v, 4);
        u32(u);
    }
    void f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        u64(u);
    }
    // A name or text: its length, its bytes, zeros up to a multiple of 4.
    void text(const bstring &s, bool with_length = true) {
        // A null text is written as an empty one; name_size and attribute_size count it the same
        // way.
        const int32_t n = s.text ? s.length : 0;
        if (with_length) u32(uint32_t(n));
        for (int32_t i = 0; i < n; ++i)
            bytes.push_back(uint8_t(s.text[i]));
        for (int32_t i = n; i < padded(n); ++i)
            bytes.push_back(0);
    }
};

int32_t name_size(const bstring &name) {
    return 4 + padded(name.text ? name.length : 0);
}

// What an attribute adds to the header.
int32_t attribute_size(const CDFdataset::attribute &a) {
    int32_t values = 0;
    switch (a.type) {
    case CDFdataset::nc_char:
        values = padded(a.text.text ? a.text.length : 0);
        break;
    case CDFdataset::nc_short:
        // One short or two fill the same 4 bytes, because put_attributes always writes a pair.
        values = 4;
        break;
    default:
        values = a.count * type_size(a.type);
    }
    return name_size(a.name) + 4 + 4 + values;
}

void put_attributes(byte_sink &out, const std::vector<CDFdataset::attribute> &list) {
    // An empty list takes two zero words, the same 8 bytes as the tag and count of a filled one,
    // so the fixed part of the header does not depend on whether a list is empty.
    if (list.empty()) {
        out.u32(0);
        out.u32(0);
        return;
    }
    out.u32(12);
    out.u32(uint32_t(list.size()));
    for (const CDFdataset::attribute &a : list) {
        out.text(a.name);
        out.u32(uint32_t(a.type));
        switch (a.type) {
        case CDFdataset::nc_char:
            out.u32(uint32_t(a.text.text ? a.text.length : 0));
            // The length was already written as the attribute's count, so only the padded bytes
            // follow.
            out.text(a.text, false);
            break;
        case CDFdataset::nc_short:
            out.u32(uint32_t(a.count));
            out.u16(uint16_t(a.ints[0]));
            // With a single value the second short is zero and serves as padding.
            out.u16(uint16_t(a.count > 1 ? a.ints[1] : 0));
            break;
        case CDFdataset::nc_int:
            out.u32(uint32_t(a.count));
            for (int32_t i = 0; i < a.count; ++i)
                out.u32(uint32_t(a.ints[i]));
            break;
        case CDFdataset::nc_float:
            out.u32(uint32_t(a.count));
            for (int32_t i = 0; i < a.count; ++i)
                out.f32(a.floats[i]);
            break;
        case CDFdataset::nc_double:
            out.u32(uint32_t(a.count));
            for (int32_t i = 0; i < a.count; ++i)
                out.f64(a.doubles[i]);
            break;
        default:
            Thrower::internal_error("Unimplemented attribute type");
        }
    }
}

} // namespace

namespace exporter {
// A negative limit restores the format's own. The limit is per thread, so lowering it leaves
// datasets on other threads alone.
void set_cdf_offset_limit(int64_t limit) {
    offset_limit = limit < 0 ? INT32_MAX : limit;
}
} // namespace exporter

CDFdataset::~CDFdataset() {
    abandon();
}

bool CDFdataset::open(const char *path) {
    if (!file_.open(path, false)) return false;
    open_ = true;
    state_ = defining;
    // The header's fixed part: 4 bytes of magic, 4 for the record count, and 8 each for the heads
    // of the dimension, global attribute and variable lists.
    header_size_ = 32;
    records_ = 0;
    return true;
}

// Returns the dimension's number, counted from 1, as add_variable expects it. Length 0 marks the
// record dimension.
int32_t CDFdataset::add_dimension(const char *name, int64_t length) {
    dimension_names_.emplace_back(name);
    dimension_lengths_.push_back(length);
    header_size_ += name_size(dimension_names_.back()) + 4;
    return int32_t(dimension_names_.size());
}

int32_t CDFdataset::add_variable(const char *name, int32_t type, std::vector<int16_t> dimensions) {
    variable v;
    v.type = type;
    v.name.assign(name);
    int64_t size = type_size(type);
    for (int16_t d : dimensions) {
        const int64_t length = dimension_lengths_.at(size_t(d) - 1);
        // The record dimension adds no factor, so for a record variable the size is that of one
        // record. A float over (record, 10, 3) gives 4 * 30 = 120 bytes; three shorts give 6,
        // rounded up to 8.
        if (length == 0)
            v.record = true;
        else
            size *= length;
    }
    v.vsize = (size + 3) / 4 * 4; // a size too large is refused when the data are placed
    v.dimensions = std::move(dimensions);
    // The 24 bytes are the dimension count, the 8-byte head of the attribute list, the type, the
    // size and the offset. The list is counted through v.dimensions because the parameter has been
    // moved from.
    header_size_ += name_size(v.name) + 4 * int64_t(v.dimensions.size()) + 24;
    variables_.push_back(std::move(v));
    return int32_t(variables_.size());
}

// Finds or makes the place for an attribute; var 0 means the global list, other numbers count
// variables from 1. While rewriting it must find one with the same name, type and count, which
// keeps the header's size unchanged; otherwise it raises an internal error. The reference holds
// only until the next attribute is added to that list.
CDFdataset::attribute &CDFdataset::attribute_slot(int32_t var, const char *name, int32_t type,
                                                  int32_t count) {
    std::vector<attribute> &list = var == 0 ? globals_ : variables_.at(size_t(var) - 1).attributes;
    if (state_ == rewriting) {
        for (attribute &a : list)
            if (a.type == type && a.count == count && a.name.text && strcmp(a.name.text, name) == 0)
                return a;
        Thrower::internal_error("CDF attribute not defined");
    }
    list.emplace_back();
    attribute &a = list.back();
    a.type = type;
    a.name.assign(name);
    a.count = count;
    return a;
}

void CDFdataset::add_attribute(int32_t var, const char *name, double first, double second) {
    attribute &a = attribute_slot(var, name, nc_double, 2);
    a.doubles[0] = first;
    a.doubles[1] = second;
    // An attribute being rewritten was already counted when it was defined.
    if (state_ == defining) header_size_ += attribute_size(a);
}

void CDFdataset::add_attribute(int32_t var, const char *name, float first, float second) {
    attribute &a = attribute_slot(var, name, nc_float, 2);
    a.floats[0] = first;
    a.floats[1] = second;
    if (state_ == defining) header_size_ += attribute_size(a);
}

void CDFdataset::add_attribute(int32_t var, const char *name, int32_t first, int32_t second) {
    attribute &a = attribute_slot(var, name, nc_int, 2);
    a.ints[0] = first;
    a.ints[1] = second;
    if (state_ == defining) header_size_ += attribute_size(a);
}

void CDFdataset::add_attribute(int32_t var, const char *name, double value) {
    attribute &a = attribute_slot(var, name, nc_double, 1);
    a.doubles[0] = value;
    if (state_ == defining) header_size_ += attribute_size(a);
}

void CDFdataset::add_attribute(int32_t var, const char *name, float value) {
    attribute &a = attribute_slot(var, name, nc_float, 1);
    a.floats[0] = value;
    if (state_ == defining) header_size_ += attribute_size(a);
}

void CDFdataset::add_attribute(int32_t var, const char *name, int32_t value) {
    attribute &a = attribute_slot(var, name, nc_int, 1);
    a.ints[0] = value;
    if (state_ == defining) header_size_ += attribute_size(a);
}

void CDFdataset::add_attribute(int32_t var, const char *name, int16_t value) {
    attribute &a = attribute_slot(var, name, nc_short, 1);
    // Shorts share the integer slots and are narrowed back to 16 bits when the header is built.
    a.ints[0] = value;
    if (state_ == defining) header_size_ += attribute_size(a);
}

void CDFdataset::add_attribute(int32_t var, const char *name, const char *text) {
    const int32_t length = int32_t(text ? strlen(text) : 0);
    if (state_ == rewriting) {
        // A text's count is its length: the same text length keeps the header's size.
        attribute &a = attribute_slot(var, name, nc_char, length);
        a.text.assign(text ? text : "");
        return;
    }
    attribute &a = attribute_slot(var, name, nc_char, length);
    a.text.assign(text ? text : "");
    header_size_ += attribute_size(a);
}

// The bytes one record takes: one padded slab of every record variable.
int64_t CDFdataset::record_size() const {
    int64_t size = 0;
    for (const variable &v : variables_)
        if (v.record) size += v.vsize;
    return size;
}

// The file offset just past the data once it holds this many records. It relies on the offsets set
// by write_header. Example: with two record variables of 8 bytes at 240 and 248, three records end
// at 240 + 3 * 16 = 288. Without record variables the count has no effect.
int64_t CDFdataset::data_end(int32_t records) const {
    int64_t end = header_size_;
    for (const variable &v : variables_)
        if (!v.record) end = std::max(end, v.begin + v.vsize);
    bool any_record = false;
    int64_t first_record = end;
    for (const variable &v : variables_)
        if (v.record) {
            first_record = any_record ? std::min(first_record, v.begin) : v.begin;
            any_record = true;
        }
    if (!any_record) return end;
    return first_record + int64_t(records) * record_size();
}

// Tells whether that many records still end within the offset limit.
bool CDFdataset::fits(int32_t records) const {
    return data_end(records) <= offset_limit;
}

// Encodes the whole header in the format's fixed order. A field added or dropped here needs the
// same change in the size sums of add_dimension, add_variable and attribute_size.
std::vector<uint8_t> CDFdataset::header_bytes() const {
    byte_sink out;
    out.bytes.reserve(size_t(header_size_));
    // Version byte 1 is the classic variant with 32-bit offsets.
    out.bytes.insert(out.bytes.end(), {'C', 'D', 'F', 1});
    out.u32(uint32_t(records_));
    if (dimension_names_.empty()) {
        out.u32(0);
        out.u32(0);
    } else {
        out.u32(10);
        out.u32(uint32_t(dimension_names_.size()));
        for (size_t d = 0; d < dimension_names_.size(); ++d) {
            out.text(dimension_names_[d]);
            out.u32(uint32_t(dimension_lengths_[d]));
        }
    }
    put_attributes(out, globals_);
    if (variables_.empty()) {
        out.u32(0);
        out.u32(0);
    } else {
        out.u32(11);
        out.u32(uint32_t(variables_.size()));
        for (const variable &v : variables_) {
            out.text(v.name);
            out.u32(uint32_t(v.dimensions.size()));
            for (int16_t d : v.dimensions)
                out.u32(uint32_t(d - 1));
            put_attributes(out, v.attributes);
            out.u32(uint32_t(v.type));
            out.u32(uint32_t(v.vsize));
            out.u32(uint32_t(v.begin));
        }
    }
    return out.bytes;
}

// Writes the header with the given record count; the first call also places the variables. Returns
// false in any other state, when the layout exceeds the limit, or when writing fails. A layout
// refused for size writes nothing and leaves the state at defining.
bool CDFdataset::write_header(int32_t records) {
    if (!open_ || (state_ != defining && state_ != rewriting)) return false;
    if (state_ == defining) {
        // The data's places: fixed-size variables after the header, then the records. Every
        // offset and slab size must fit the format's 32-bit fields.
        int64_t at = header_size_;
        for (variable &v : variables_)
            if (!v.record) {
                v.begin = at;
                at += v.vsize;
            }
        // Record variables come after all fixed ones, because their slabs repeat for every record
        // and the file must be able to grow at its end. `at` counts one record here.
        for (variable &v : variables_)
            if (v.record) {
                v.begin = at;
                at += v.vsize;
            }
        for (const variable &v : variables_)
            if (v.begin > offset_limit || v.vsize > offset_limit) return false;
        if (at > offset_limit) return false;
    }
    records_ = records;
    const std::vector<uint8_t> bytes = header_bytes();
    // A mismatch would make every variable's offset wrong, so it stops before any byte is written.
    if (int64_t(bytes.size()) != header_size_) Thrower::internal_error("CDF header size");
    FILE *out = file_.stream();
    bool ok = true;
    if (state_ == rewriting) {
        ok = fflush(out) == 0;
        // The position is kept and restored, so that data writing continues where it was after the
        // header at the start is replaced.
        const long position = ftell(out);
        ok = ok && position >= 0 && fseek(out, 0, SEEK_SET) == 0 && put_bytes(bytes);
        ok = ok && fseek(out, position, SEEK_SET) == 0;
    } else {
        ok = put_bytes(bytes);
    }
    state_ = written;
    return ok;
}

bool CDFdataset::put_bytes(const std::vector<uint8_t> &bytes) {
    FILE *out = file_.stream();
    // A partial write counts as failure.
    return out && fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
}

bool CDFdataset::seek(int64_t offset) {
    FILE *out = file_.stream();
    if (!out) return false;
    // Sequential writing is usually already at the right place, which saves the flush and the
    // search for the end.
    if (ftell(out) == long(offset)) return true;
    if (fflush(out) != 0) return false;
    // Past the end of what is written the gap is filled, so that the file stays readable.
    if (fseek(out, 0, SEEK_END) != 0) return false;
    const long end = ftell(out);
    if (end < 0) return false;
    if (end < offset) {
        // The zeros leave the stream exactly at the offset, so no further seek is needed.
        for (long i = end; i < offset; ++i)
            if (fputc(0, out) == EOF) return false;
        return true;
    }
    return fseek(out, long(offset), SEEK_SET) == 0;
}

// Each write_data overload encodes its values in memory and puts them at the current position in a
// single write; the caller seeks first.
bool CDFdataset::write_data(float value) {
    byte_sink s;
    s.f32(value);
    return put_bytes(s.bytes);
}

bool CDFdataset::write_data(double value) {
    byte_sink s;
    s.f64(value);
    return put_bytes(s.bytes);
}

bool CDFdataset::write_data(const std::vector<float> &values) {
    byte_sink s;
    for (float v : values)
        s.f32(v);
    return put_bytes(s.bytes);
}

bool CDFdataset::write_data(const std::vector<double> &values) {
    byte_sink s;
    for (double v : values)
        s.f64(v);
    return put_bytes(s.bytes);
}

// No padding is added: three shorts write 6 bytes of an 8-byte slab, and a later seek past the end
// fills the other 2 with zeros.
bool CDFdataset::write_data(const std::vector<int16_t> &values) {
    byte_sink s;
    for (int16_t v : values)
        s.u16(uint16_t(v));
    return put_bytes(s.bytes);
}

bool CDFdataset::write_data(const std::vector<int32_t> &values) {
    byte_sink s;
    for (int32_t v : values)
        s.u32(uint32_t(v));
    return put_bytes(s.bytes);
}

bool CDFdataset::flush() {
    FILE *out = file_.stream();
    // The error flag also catches a failure left by an earlier write whose result was not checked.
    return out && fflush(out) == 0 && !ferror(out);
}

// Closing a dataset that is not open succeeds and does nothing. Otherwise the result is that of
// finishing the file, and the definitions are cleared either way, so that the next dataset starts
// with empty lists.
bool CDFdataset::close() {
    if (!open_) return true;
    open_ = false;
    const bool ok = file_.finish();
    dimension_names_.clear();
    dimension_lengths_.clear();
    globals_.clear();
    variables_.clear();
    return ok;
}

// Gives the file up without reporting a result; a later close then returns true at once.
void CDFdataset::abandon() {
    open_ = false;
    file_.abandon();
}
