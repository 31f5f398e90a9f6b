// Local-time helpers: what CTime and GetTimeZoneInformation gave the Windows program.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A calendar time broken into the process's local time.
struct LocalTm {
    int year = 0;    // e.g. 2008
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..60
    int wday = 0;    // 0 = Sunday
    int utcOffset = 0;  // seconds east of UTC in force at that time (3600 for Berlin in winter)
};

// Breaks t (seconds since 1970-01-01 00:00 UTC) into local fields. False when the C library cannot.
bool BreakLocal(int64_t t, LocalTm& out);

// The calendar time of a local date and time; daylight saving is decided by the C library
// (tm_isdst = -1). Out-of-range fields are normalised (day 32 is the next month's first).
// Returns -1 when the C library cannot represent it.
int64_t MakeLocal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

// The standard (non-daylight) offset of the process's time zone in minutes: UTC = local + bias.
int StandardBias();

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string FormatLocal(int64_t t);
// The calendar second that holds an instant in microseconds since the epoch (rounded down, also before
// the epoch).
inline int64_t FloorSeconds(int64_t micros)
{
    // The quotient rounded down, without negating (the negation of the lowest instant overflows).
    return micros / 1'000'000 - (micros % 1'000'000 < 0 ? 1 : 0);
}
// "YYYY-MM-DD HH:MM:SS.mmm" in local time for an instant in microseconds since the epoch (milliseconds
// truncated).
std::string FormatLocalMicros(int64_t t);
// "YYYY-MM-DD" in local time.
std::string FormatLocalDate(int64_t t);
// Parses "YYYY-MM-DD HH:MM:SS" (or "YYYY-MM-DD", meaning midnight) as local time. False on bad text.
bool ParseLocal(const std::string& text, int64_t& out);

// "YYYY-MM-DD HH:MM:SS+HH:MM" (or "-HH:MM"): local time with the UTC offset in force then, which tells
// apart the two instants of the hour that the autumn clock change repeats.
std::string FormatLocalWithOffset(int64_t t);
// "YYYY-MM-DDTHH:MM:SSZ" in UTC.
std::string FormatUtc(int64_t t);

// Parses a time given by the user. Without an offset it is ParseLocal's text, read as local time (in
// the repeated hour of an autumn clock change the C library picks one of the two instants). With an
// offset it names one instant whatever the process's zone: "YYYY-MM-DD HH:MM:SS" (or with "T" between
// date and time, as FormatUtc writes) followed by "Z" for UTC or "+HH:MM" / "-HH:MM" (hours 00..23,
// minutes 00..59) for a local time that far east / west of UTC; the offset need not be the one the
// process's zone has then. False on bad text, leaving out alone.
bool ParseTimeArgument(const std::string& text, int64_t& out);

}  // namespace platform
