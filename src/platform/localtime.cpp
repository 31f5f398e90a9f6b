#include "platform/localtime.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

namespace {

bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (negative before it): the
// calendar counted in 400-year eras of 146,097 days, with years starting in March so that the leap
// day comes last.
int64_t DaysFromCivil(int y, int m, int d)
{
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The number that the n characters at p spell when all are digits; -1 otherwise.
int Digits(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// "+HH:MM" or "-HH:MM" as seconds east of UTC; false unless the text is exactly that.
bool ParseOffset(const std::string& text, int& seconds)
{
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':')
        return false;
    const int hours = Digits(text.c_str() + 1, 2);
    const int minutes = Digits(text.c_str() + 4, 2);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return false;
    seconds = (text[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
}

// "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DDTHH:MM:SS", exactly, read as a time at UTC offset 0.
bool ParseUtcFields(const std::string& text, int64_t& out)
{
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') ||
        text[13] != ':' || text[16] != ':')
        return false;
    const char* p = text.c_str();
    const int y = Digits(p, 4), mo = Digits(p + 5, 2), d = Digits(p + 8, 2);
    const int h = Digits(p + 11, 2), mi = Digits(p + 14, 2), s = Digits(p + 17, 2);
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 59)
        return false;
    out = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
    return true;
}

}  // namespace

bool BreakLocal(int64_t t, LocalTm& out)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tmv {};
    // A year past what an int holds once 1900 is added is no calendar date this program can show.
    if (!localtime_r(&tt, &tmv) || tmv.tm_year > INT_MAX - 1900)
        return false;
    out.year = tmv.tm_year + 1900;
    out.month = tmv.tm_mon + 1;
    out.day = tmv.tm_mday;
    out.hour = tmv.tm_hour;
    out.minute = tmv.tm_min;
    out.second = tmv.tm_sec;
    out.wday = tmv.tm_wday;
    out.utcOffset = static_cast<int>(tmv.tm_gmtoff);
    return true;
}

int64_t MakeLocal(int year, int month, int day, int hour, int minute, int second)
{
    struct tm tmv {};
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    tmv.tm_isdst = -1;
    time_t r = mktime(&tmv);
    return static_cast<int64_t>(r);
}

int StandardBias()
{
    tzset();
    // glibc's `timezone` is the standard offset in seconds west of UTC.
    return static_cast<int>(timezone / 60);
}

std::string FormatLocal(int64_t t)
{
    LocalTm lt;
    if (!BreakLocal(t, lt))
        return "(no local time)";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour,
                  lt.minute, lt.second);
    return buf;
}

std::string FormatLocalDate(int64_t t)
{
    LocalTm lt;
    if (!BreakLocal(t, lt))
        return "(no local date)";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", lt.year, lt.month, lt.day);
    return buf;
}

bool ParseLocal(const std::string& text, int64_t& out)
{
    int y, mo, d, h = 0, mi = 0, s = 0;
    // %n records where the date and the time end, so that trailing text after either is refused.
    int dateEnd = -1, timeEnd = -1;
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%n %2d:%2d:%2d%n", &y, &mo, &d, &dateEnd, &h, &mi, &s,
                        &timeEnd);
    const int length = static_cast<int>(text.size());
    if (!(n == 3 && dateEnd == length) && !(n == 6 && timeEnd == length))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59)
        return false;
    int64_t t = MakeLocal(y, mo, d, h, mi, s);
    if (t == -1)
        return false;
    // Reject dates that do not exist (31 April) rather than silently moving them.
    LocalTm back;
    if (!BreakLocal(t, back) || back.year != y || back.month != mo || back.day != d)
        return false;
    out = t;
    return true;
}

}  // namespace platform

namespace platform {

std::string FormatLocalWithOffset(int64_t t)
{
    LocalTm lt;
    if (!BreakLocal(t, lt))
        return "(no local time)";
    const int offsetMinutes = std::abs(lt.utcOffset) / 60;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d%c%02d:%02d", lt.year, lt.month, lt.day, lt.hour,
                  lt.minute, lt.second, lt.utcOffset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
    return buf;
}

std::string FormatUtc(int64_t t)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tmv {};
    if (!gmtime_r(&tt, &tmv))
        return "(no UTC time)";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
                  tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

bool ParseTimeArgument(const std::string& text, int64_t& out)
{
    // An offset follows the time: a final "Z", or a sign after the time's first colon (the date's
    // hyphens come before it).
    size_t fieldsEnd = std::string::npos;
    int offset = 0;
    const size_t colon = text.find(':');
    const size_t sign = colon == std::string::npos ? std::string::npos : text.find_first_of("+-", colon);
    if (!text.empty() && text.back() == 'Z') {
        fieldsEnd = text.size() - 1;
    } else if (sign != std::string::npos) {
        if (!ParseOffset(text.substr(sign), offset))
            return false;
        fieldsEnd = sign;
    }
    if (fieldsEnd == std::string::npos)
        return ParseLocal(text, out);
    int64_t fields = 0;
    if (!ParseUtcFields(text.substr(0, fieldsEnd), fields))
        return false;
    out = fields - offset;
    return true;
}

std::string FormatLocalMicros(int64_t t)
{
    const int64_t seconds = FloorSeconds(t);
    char ms[8];
    // The microseconds past the second, from the remainder (seconds * 1,000,000 overflows at the ends).
    const int64_t past = (t % 1'000'000 + 1'000'000) % 1'000'000;
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(past / 1000));
    return FormatLocal(seconds) + ms;
}

}  // namespace platform
