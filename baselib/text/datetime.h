#pragma once
#include <cstdint>

class bstring;

// A broken-down time stamp, as the run log prints it. After subtract the fields hold a
// difference of two stamps, meant only for duration_text.
struct datetime {
    int64_t time = 0; // seconds since 1970-01-01 00:00 UTC; 64 bits so stamps outlive 2038
    int32_t utc = 0;  // 1: the fields below are in UTC; 0: in local time
    int32_t second = 0;
    int32_t minute = 0;
    int32_t hour = 0;
    int32_t day = 0;         // of the month, from 1
    int32_t month = 0;       // 1-12
    int32_t year = 0;        // in full
    int32_t weekday = 0;     // 0 Sunday
    int32_t day_of_year = 0; // from 1
    int32_t daylight = 0;

    datetime() = default;
    explicit datetime(int32_t utc_flag);

    void set_now(int32_t utc_flag);
    void breakdown(int32_t utc_flag);
    void add_days(int32_t n);
    int64_t seconds() const { return time; }
    void copy(const datetime &other) { *this = other; }
    void subtract(const datetime &other);

    void stamp_text(bstring &s) const;
    void date_text(bstring &s) const;
    void duration_text(bstring &s) const;
    void append_time_text(bstring &s) const;
};

// "Mar 1" for day 60 of a year of 365 days; days past 365 stay in "Jan".
void day_of_year_text(bstring &s, int32_t day_of_year);

// CPU time of the process in milliseconds (or seconds) less start. Take cpu_msec(0) at the
// start of a step and cpu_msec(that value) at its end.
uint32_t cpu_msec(uint32_t start);
uint32_t cpu_sec(uint32_t start);
