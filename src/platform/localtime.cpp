#include "platform/localtime.h"

#include <cstdio>
#include <ctime>

namespace platform {

bool BreakLocal(int64_t t, LocalTm& out)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tmv {};
    if (!localtime_r(&tt, &tmv))
        return false;
    out.year = tmv.tm_year + 1900;
    out.month = tmv.tm_mon + 1;
    out.day = tmv.tm_mday;
    out.hour = tmv.tm_hour;
    out.minute = tmv.tm_min;
    out.second = tmv.tm_sec;
    out.wday = tmv.tm_wday;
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
