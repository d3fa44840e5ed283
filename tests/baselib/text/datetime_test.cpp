/*
 * Checks datetime and the CPU clock helpers against results worked out separately. Known dates
 * become seconds since 1970, those seconds become a datetime broken down in UTC, and the fields
 * and texts are compared, so the fixed cases don't depend on the host's time zone. Durations take
 * the same path twice and subtract the two stamps. The last two tests read real clocks and can
 * therefore only check bounds.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "baselib/text/bstring.h"
#include "baselib/text/datetime.h"

namespace {

// Seconds since 1970 of a UTC date and time.
int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
    tm parts{};
    // tm counts years from 1900 and months from 0, so March 2015 is stored as 115 and 2.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return static_cast<int64_t>(timegm(&parts));
}

datetime utc_stamp(int64_t seconds) {
    datetime d;
    d.time = seconds;
    d.breakdown(1);
    return d;
}

std::string duration(int64_t from, int64_t to) {
    datetime end = utc_stamp(to);
    // subtract works in place: end stops being a date and holds the difference that duration_text
    // prints.
    end.subtract(utc_stamp(from));
    bstring s;
    end.duration_text(s);
    return s.text;
}

TEST(Datetime, BreakdownInUtc) {
    datetime d = utc_stamp(utc_seconds(2015, 3, 7, 14, 5, 9));
    EXPECT_EQ(d.utc, 1);
    EXPECT_EQ(d.year, 2015);
    EXPECT_EQ(d.month, 3);
    EXPECT_EQ(d.day, 7);
    EXPECT_EQ(d.weekday, 6); // a Saturday
    // Counted from 1, unlike tm_yday: 31 + 28 + 7 = 66.
    EXPECT_EQ(d.day_of_year, 66);
    bstring s;
    d.stamp_text(s);
    EXPECT_STREQ(s.text, "14:05:09 3/7/15");
    d.date_text(s);
    EXPECT_STREQ(s.text, "3/7/15");
    // date_text replaced the earlier stamp in s, while the append form must keep what is there.
    s.assign("at ");
    d.append_time_text(s);
    EXPECT_STREQ(s.text, "at 14:05:09");

    datetime epoch = utc_stamp(0);
    EXPECT_EQ(epoch.year, 1970);
    EXPECT_EQ(epoch.weekday, 4);
    EXPECT_EQ(epoch.day_of_year, 1);
}

// Signed 32-bit seconds run out on 19 January 2038, between the two dates. No breakdown call
// follows, so add_days itself must refresh the calendar fields.
TEST(Datetime, AddDaysKeepsCountingPast2038) {
    datetime d = utc_stamp(utc_seconds(2038, 1, 18, 12, 0, 0));
    d.add_days(3);
    EXPECT_EQ(d.seconds(), utc_seconds(2038, 1, 21, 12, 0, 0));
    EXPECT_EQ(d.year, 2038);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 21);
    d.add_days(-365);
    EXPECT_EQ(d.year, 2037);
}

// Hours don't roll over into days: 3 days and 01:02:03 reads 73:02:03. Other pairs cross an hour,
// month or year end, where the fields have to borrow.
TEST(Datetime, Durations) {
    struct {
        int64_t from, to;
        const char *text;
    } cases[] = {
        {utc_seconds(2015, 3, 1, 9, 59, 50), utc_seconds(2015, 3, 1, 10, 0, 5), "00:00:15"},
        {utc_seconds(2015, 1, 31, 23, 0, 0), utc_seconds(2015, 2, 1, 1, 0, 0), "02:00:00"},
        {utc_seconds(2015, 12, 31, 23, 59, 59), utc_seconds(2016, 1, 1, 0, 0, 1), "00:00:02"},
        {utc_seconds(2015, 3, 1, 0, 0, 0), utc_seconds(2015, 3, 4, 1, 2, 3), "73:02:03"},
        // February of a leap year has 29 days
        {utc_seconds(2016, 2, 28, 12, 0, 0), utc_seconds(2016, 3, 1, 12, 0, 0), "48:00:00"},
        {utc_seconds(2016, 2, 29, 12, 0, 0), utc_seconds(2016, 3, 1, 11, 0, 0), "23:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(duration(c.from, c.to), c.text);
}

TEST(Datetime, DurationOfAnyStretchUnderAMonthIsItsElapsedTime) {
    std::mt19937 gen(5);
    std::uniform_int_distribution<int64_t> start_of(utc_seconds(2000, 1, 1, 0, 0, 0),
                                                    utc_seconds(2030, 1, 1, 0, 0, 0));
    // At most 27 days, which is shorter than any month; the longest text is 648:00:00.
    std::uniform_int_distribution<int64_t> length_of(0, 27 * 86400);
    for (int i = 0; i < 3000; ++i) {
        int64_t from = start_of(gen), elapsed = length_of(gen);
        char text[32];
        snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(elapsed / 3600),
                 static_cast<int>(elapsed / 60 % 60), static_cast<int>(elapsed % 60));
        EXPECT_EQ(duration(from, from + elapsed), text) << "from " << from;
    }
}

// No year is passed, so day 60 is 1 March (31 + 28 + 1). Day 366 lies past December and comes out
// as January with the number unchanged.
TEST(Datetime, DayOfYearInAYearOf365Days) {
    struct {
        int32_t day;
        const char *text;
    } cases[] = {{1, "Jan 1"},  {31, "Jan 31"},  {32, "Feb 1"},    {59, "Feb 28"},
                 {60, "Mar 1"}, {365, "Dec 31"}, {366, "Jan 366"}, {181, "Jun 30"}};
    bstring s;
    for (const auto &c : cases) {
        day_of_year_text(s, c.day);
        EXPECT_STREQ(s.text, c.text);
    }
}

TEST(Datetime, NowInBothZones) {
    // Readings on both sides of the constructors bound the time they may have taken.
    int64_t before = static_cast<int64_t>(time(nullptr));
    datetime local(0), utc(1);
    int64_t after = static_cast<int64_t>(time(nullptr));
    EXPECT_GE(utc.seconds(), before);
    EXPECT_LE(utc.seconds(), after);
    EXPECT_EQ(local.utc, 0);
    EXPECT_EQ(utc.utc, 1);
    datetime copy;
    copy.copy(utc);
    EXPECT_EQ(copy.seconds(), utc.seconds());
    EXPECT_EQ(copy.hour, utc.hour);
}

TEST(CpuTime, CountsUpFromAStart) {
    uint32_t start = cpu_msec(0);
    // volatile keeps the compiler from dropping the loop that uses up CPU time.
    volatile double sink = 0;
    uint32_t last = 0;
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 20000; ++i)
            sink = sink + i * 1e-9;
        uint32_t now = cpu_msec(start);
        EXPECT_GE(now, last); // never backward
        last = now;
    }
    EXPECT_LT(last, 5000u);
    uint32_t sec = cpu_sec(0);
    // Whole seconds can tick over between two calls, so a difference of 1 is accepted.
    EXPECT_LE(cpu_sec(sec), 1u);
    EXPECT_LE(cpu_sec(0) - sec, 1u);
}

} // namespace
