#include "cli/cli_common.h"

#include "app/texts.h"
#include "store/record_file.h"

#include <algorithm>
#include <cstdio>
#include <string>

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
