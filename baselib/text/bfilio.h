#pragma once
#include <cstdint>

#include "baselib/text/bstring.h"

// The system's file stream: a file opened either for reading or for writing through one
// buffer of the caller's size, with typed numbers in machine order (byte-reversed when swap
// is set), text lines and 16-bit counted strings. Every failure is an rt_exception: a failed
// system call is kind 2 with "<operation>: <file name>", a call in the wrong state an
// internal error "Illegal file state (<state>)".
class bfilio {
public:
    enum : int32_t { closed = 0, reading = 1, writing = 2, input_end = 3, stopped = 4 };

    int32_t state = closed;
    bool swap = false;
    int32_t descriptor = -1;
    uint8_t *buffer = nullptr; // owned; counted in the opening thread's bytes in use
    int32_t buffer_size = 0;
    int32_t fill = 0;       // reading: bytes of the last refill; writing: the buffer size
    int32_t used = 0;       // reading: bytes handed out; writing: bytes stored
    int64_t position = 0;   // reading: offset after the buffer; writing: offset of its start
    int64_t file_bytes = 0; // the file's size, taken at opening and after each flush
    bstring name;           // kept after closing

    bfilio() = default;
    bfilio(const bfilio &) = delete;
    bfilio &operator=(const bfilio &) = delete;
    // Writes out a writing stream and closes whatever descriptor it still holds.
    ~bfilio();

    // False when the file cannot be opened; nothing is thrown then.
    bool openget(int32_t size, const char *path);
    bool openput(int32_t size, const char *path);
    void closeget();
    void closeput();
    // Takes over the other stream; it is left closed and empty.
    void move(bfilio &other);
    // 0 is the machine's own order; any other code reverses typed values.
    void set_byte_order(int32_t code) { swap = code != 0; }

    // Reading. At the end of the input get_char gives 0 once and then 26 (end of file).
    int32_t get_char();
    int32_t read(void *destination, int32_t count);
    double read_double();
    float read_float();
    int32_t read_int();
    int32_t read_short();
    int32_t read_ushort();
    // A line ends at LF, CR, CR LF or NUL; the byte 26 ends the file.
    void read_line(bstring &s);
    // A line as read_line reads it, of which at most `most` characters are kept: false when
    // the line held more (the rest of it is read and dropped).
    bool read_line_capped(bstring &s, int32_t most);
    int32_t read_line_chars(char *destination, int32_t size);
    void read_counted_string(bstring &s);
    int32_t read_counted(char *destination, int32_t maximum);
    bool at_end() const { return state == input_end; }
    int64_t file_size();
    int32_t drop_input();

    // Writing.
    int32_t write(const void *source, int32_t count);
    void put_char(int32_t c);
    void write_double(double value);
    void write_float(float value);
    void write_int(int32_t value);
    void write_short(int16_t value);
    void write_ushort(uint16_t value);
    void write_string(const bstring &s);
    void write_line(const bstring &s);
    void write_text_line(const char *text);
    void write_counted(const char *text);
    void write_counted_string(const bstring &s);
    void flush();
    // Writes a block at an offset of the file, after the bytes stored so far; the stream
    // goes on where it was.
    void write_at(int64_t offset, const void *source, int32_t count);

    // Positioning. seek returns the low 32 bits of the new position.
    int32_t seek(int64_t offset);
    int64_t tell() const;

private:
    [[noreturn]] void state_error() const;
    [[noreturn]] void system_error(const char *operation) const;
    bool take_buffer(int32_t size);
    void free_buffer();
    bool refill();
    void unget_byte();
    int32_t line_end(int32_t c);
    void write_buffer(const char *operation);
    void read_typed(void *value, int32_t size);
    // A value of the type's width; bytes the input no longer had are 0.
    template <typename T> T read_value() {
        T value{};
        read_typed(&value, sizeof value);
        return value;
    }
    void write_typed(void *value, int32_t size);
};
