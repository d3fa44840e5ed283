#include "baselib/text/datetime.h"

#include <cstdio>
#include <ctime>

#include "baselib/text/bstring.h"
#include "baselib/runtime/tbtable.h"

namespace {

const char *const month_names[13] = {"BAD", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// February has 28: day_of_year_text counts in a year of 365 days.
constexpr int32_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The process clock in nanoseconds. It is 64 bits wide, so it does not wrap in the life
// of any process.
uint64_t process_clock_ns() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

} // namespace

datetime::datetime(int32_t utc_flag) {
    set_now(utc_flag);
}

void datetime::set_now(int32_t utc_flag) {
    traced trace("datetime::set_now");
    time = static_cast<int64_t>(::time(nullptr));
    breakdown(utc_flag);
}

void datetime::breakdown(int32_t utc_flag) {
    traced trace("datetime::breakdown");
    // The reentrant forms: solver threads take stamps at the same time.
    time_t t = static_cast<time_t>(time);
    tm parts{};
    if (utc_flag)
        gmtime_r(&t, &parts);
    else
        localtime_r(&t, &parts);
    utc = utc_flag ? 1 : 0;
    second = parts.tm_sec;
    minute = parts.tm_min;
    hour = parts.tm_hour;
    day = parts.tm_mday;
    month = parts.tm_mon + 1;
    year = parts.tm_year + 1900;
    weekday = parts.tm_wday;
    day_of_year = parts.tm_yday + 1;
    daylight = parts.tm_isdst;
}

void datetime::add_days(int32_t n) {
    traced trace("datetime::add_days");
    time += static_cast<int64_t>(n) * 86400;
    breakdown(utc);
}

void datetime::subtract(const datetime &other) {
    traced trace("datetime::subtract");
    int32_t own_month = month, own_year = year;
    second -= other.second;
    if (second < 0) {
        second += 60;
        --minute;
    }
    minute -= other.minute;
    if (minute < 0) {
        minute += 60;
        --hour;
    }
    hour -= other.hour;
    if (hour < 0) {
        hour += 24;
        --day_of_year;
        --day;
    }
    day_of_year -= other.day_of_year;
    if (day_of_year < 0) {
        day_of_year += 365;
        --year;
    }
    year -= other.year;
    day -= other.day;
    if (day < 0) {
        // The month before this record's month, December before January. A leap year's
        // February has its 29th day: 28 would lose a day from any stretch across its end.
        int32_t before = own_month >= 2 && own_month <= 12 ? own_month - 2 : 11;
        bool leap = (own_year % 4 == 0 && own_year % 100 != 0) || own_year % 400 == 0;
        day += month_days[before] + (before == 1 && leap ? 1 : 0);
        --month;
    }
    month -= other.month;
}

void datetime::stamp_text(bstring &s) const {
    char text[96];
    snprintf(text, sizeof text, "%02d:%02d:%02d %d/%d/%02d", hour, minute, second, month, day,
             year - 2000);
    s.assign(text, 0);
}

void datetime::date_text(bstring &s) const {
    char text[48];
    snprintf(text, sizeof text, "%d/%d/%02d", month, day, year - 2000);
    s.assign(text, 0);
}

void datetime::duration_text(bstring &s) const {
    char text[48];
    snprintf(text, sizeof text, "%02d:%02d:%02d", hour + 24 * day, minute, second);
    s.assign(text, 0);
}

void datetime::append_time_text(bstring &s) const {
    char text[48];
    snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    s.append(text, 0);
}

void day_of_year_text(bstring &s, int32_t day_of_year) {
    traced trace("datetime::day_of_year_text");
    int32_t month = 1, day = day_of_year;
    if (day_of_year <= 365) {
        while (month < 12 && day > month_days[month - 1]) {
            day -= month_days[month - 1];
            ++month;
        }
    }
    char text[32];
    snprintf(text, sizeof text, "%s %d", month_names[month], day);
    s.assign(text, 0);
}

uint32_t cpu_msec(uint32_t start) {
    uint64_t msec = process_clock_ns() / 1000000u;
    // Past 2^32 ms (about 50 days of CPU) the count saturates instead of wrapping.
    uint32_t now = msec > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(msec);
    return now - start;
}

uint32_t cpu_sec(uint32_t start) {
    uint64_t sec = process_clock_ns() / 1000000000u;
    // A start above the clock is taken as a reading from before a wrap of the 32-bit
    // hundredths count that older clocks had, whose wrap is worth 42949672 seconds.
    while (sec < start)
        sec += 42949672u;
    return static_cast<uint32_t>(sec - start);
}
