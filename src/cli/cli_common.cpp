#include "cli/cli_common.h"

#include "app/texts.h"
#include "platform/localtime.h"
#include "store/record_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

bool TakeFileArgument(const std::string& arg, std::string& file, std::string& why)
{
    if (!arg.empty() && arg[0] == '-') {
        why = "unknown option " + arg;
        return false;
    }
    if (!file.empty()) {
        why = "more than one file given";
        return false;
    }
    file = arg;
    return true;
}

bool ParseNumberArgument(const std::string& text, long lo, long hi, int& out)
{
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < lo || n > hi)
        return false;
    out = static_cast<int>(n);
    return true;
}

bool ParseDayArgument(const std::string& text, int& year, int& month, int& day, std::string& why)
{
    int consumed = -1;
    const bool scanned = text.size() == 10 &&
                         std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed) == 3 &&
                         consumed == 10;
    const int64_t midnight = scanned ? platform::MakeLocal(year, month, day) : -1;
    platform::LocalTm lt;
    if (midnight == -1 || !platform::BreakLocal(midnight, lt) || lt.year != year || lt.month != month ||
        lt.day != day) {
        why = "not a date \"YYYY-MM-DD\": " + text;
        return false;
    }
    return true;
}

int UsageError(FILE* err, const std::string& why, const char* usage)
{
    if (!why.empty())
        std::fprintf(err, "quorvin-cli: %s\n", why.c_str());
    std::fputs(usage, err);
    return kExitUsage;
}

bool OpenRecording(CRecordFile& rec, const std::string& path, FILE* err)
{
    if (rec.Open(path.c_str()))
        return true;
    const int code = rec.m_nStatus;
    const char* text = (code >= 1 && code <= 8) ? get_text(63 + code) : nullptr;
    const std::string why = rec.GetOpenFailure().empty() ? "" : rec.GetOpenFailure() + "; ";
    std::fprintf(err, "quorvin-cli: %s: %s (%scode %d)\n", path.c_str(), text ? text : "cannot be opened", why.c_str(),
                 code);
    return false;
}

void DrawProgress(FILE* err, int64_t done, int64_t total, const char* unit)
{
    constexpr int kBarWidth = 30;
    const int permille = total > 0 ? static_cast<int>(std::min<int64_t>(1000, done * 1000 / total)) : 1000;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < permille * kBarWidth / 1000 ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(err, "\r[%s] %3d%% ", bar, permille / 10);
    if (unit)
        std::fprintf(err, " %lld of %lld %s ", static_cast<long long>(done), static_cast<long long>(total), unit);
    std::fflush(err);
}
