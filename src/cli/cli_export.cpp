#include "cli/cli_export.h"
#include "cli/cli_common.h"

#include "app/texts.h"
#include "codec/frame_decoder.h"
#include "export/avi_writer.h"
#include "export/convert_job.h"
#include "platform/events.h"
#include "platform/localtime.h"
#include "platform/message.h"
#include "store/record_file.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <unistd.h>

namespace {

const char kExportUsage[] =
    "usage: quorvin-cli export FILE.vok --channel N --day YYYY-MM-DD [--from HH:MM:SS --to HH:MM:SS]\n"
    "                          [--rate R] [--out DIR] [--yes]\n"
    "  exports channel N (1..16) of that day to DIR (default: the current folder) as\n"
    "  Cnn-YYYYMMDD(hhmmss-hhmmss).avi; the whole day unless --from/--to (local times, at least 10 s\n"
    "  apart); R frames per second (1..25), 0 or none: the channel's estimated rate; --yes replaces an\n"
    "  existing file. Ctrl-C stops the export and keeps the frames written so far.\n";

int Usage(FILE* err, const std::string& why)
{
    return UsageError(err, why, kExportUsage);
}

struct ExportArgs {
    std::string file;
    int channel = -1;  // 0-based
    int year = 0, month = 0, day = 0;
    bool hasDay = false;
    bool hasFrom = false, hasTo = false;
    int from[3] = {}, to[3] = {};  // hour, minute, second on the day's clock
    int rate = 0;
    std::string outDir = ".";
    bool yes = false;
};

// Parses the whole of text with a scanf format that ends in %n.
template <typename... T>
bool ScanAll(const std::string& text, const char* format, T*... values)
{
    int consumed = -1;
    return std::sscanf(text.c_str(), format, values..., &consumed) == static_cast<int>(sizeof...(T)) &&
           consumed == static_cast<int>(text.size());
}

bool ParseNumber(const std::string& v, long lo, long hi, int& out)
{
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || n < lo || n > hi)
        return false;
    out = static_cast<int>(n);
    return true;
}

bool ParseExportArgs(int argc, char** argv, ExportArgs& a, std::string& why)
{
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        auto value = [&]() {
            if (i + 1 >= argc) {
                why = arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        if (arg == "--channel") {
            if (!value())
                return false;
            if (!ParseNumber(v, 1, kRecordChannels, a.channel)) {
                why = "the channel must be a number from 1 to 16";
                return false;
            }
            a.channel -= 1;
        } else if (arg == "--day") {
            if (!value())
                return false;
            platform::LocalTm lt;
            const bool scanned = v.size() == 10 && ScanAll(v, "%4d-%2d-%2d%n", &a.year, &a.month, &a.day);
            const int64_t midnight = scanned ? platform::MakeLocal(a.year, a.month, a.day) : -1;
            // The date must name a real day: 2024-02-30 would normalise to March.
            if (midnight == -1 || !platform::BreakLocal(midnight, lt) || lt.year != a.year || lt.month != a.month ||
                lt.day != a.day) {
                why = "not a date \"YYYY-MM-DD\": " + v;
                return false;
            }
            a.hasDay = true;
        } else if (arg == "--from" || arg == "--to") {
            if (!value())
                return false;
            int h = 0, m = 0, s = 0;
            if (v.size() != 8 || !ScanAll(v, "%2d:%2d:%2d%n", &h, &m, &s) || h < 0 || h > 23 || m < 0 || m > 59 ||
                s < 0 || s > 59) {
                why = "not a time of day \"HH:MM:SS\": " + v;
                return false;
            }
            int* clock = arg == "--from" ? a.from : a.to;
            clock[0] = h;
            clock[1] = m;
            clock[2] = s;
            (arg == "--from" ? a.hasFrom : a.hasTo) = true;
        } else if (arg == "--rate") {
            if (!value())
                return false;
            if (!ParseNumber(v, 0, 25, a.rate)) {
                why = "the rate must be a number from 0 to 25";
                return false;
            }
        } else if (arg == "--out") {
            if (!value())
                return false;
            if (v.empty()) {
                why = "--out needs a folder";
                return false;
            }
            a.outDir = v;
        } else if (arg == "--yes") {
            a.yes = true;
        } else if (!arg.empty() && arg[0] == '-') {
            why = "unknown option " + arg;
            return false;
        } else if (a.file.empty()) {
            a.file = arg;
        } else {
            why = "more than one file given";
            return false;
        }
    }
    if (a.file.empty())
        why = "no recording given";
    else if (a.channel < 0)
        why = "--channel is required";
    else if (!a.hasDay)
        why = "--day is required";
    return why.empty();
}

// Ctrl-C only raises a flag; the waiting loop turns it into the job's abort event.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int)
{
    g_interrupted = 1;
}

// Receives the job's messages on the thread that pumps the queue.
class ExportTarget : public CMsgTarget {
public:
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg != WM_CONVERT_PROGRESS)
            return 0;
        if (wParam == CONVERT_PROGRESS)
            m_nPermille = static_cast<int>(lParam);
        else
            m_nResult = static_cast<int>(wParam), m_tFail = static_cast<int32_t>(lParam);
        return 0;
    }
    int m_nPermille = 0;
    int m_nResult = 0;  // 0 while the job runs
    int32_t m_tFail = 0;
};

void DrawProgress(FILE* err, int permille, int frames, double seconds)
{
    constexpr int kBarWidth = 30;
    const int filled = std::clamp(permille, 0, 1000) * kBarWidth / 1000;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    const double fps = seconds > 0 ? frames / seconds : 0.0;
    std::fprintf(err, "\r[%s] %3d%%  %d frames  %.0f fps ", bar, permille / 10, frames, fps);
    std::fflush(err);
}

void RemoveFile(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

int RunExport(int argc, char** argv, FILE* out, FILE* err)
{
    ExportArgs a;
    std::string why;
    if (!ParseExportArgs(argc, argv, a, why))
        return Usage(err, why);

    AVIFileInit();
    CRecordFile rec;
    if (!OpenRecording(rec, a.file, err))
        return kExitOpen;

    // The day as the player selects it from its calendar: local midnight to midnight + 86400.
    char dayText[16];
    std::snprintf(dayText, sizeof dayText, "%04d-%02d-%02d", a.year, a.month, a.day);
    const int64_t midnight = platform::MakeLocal(a.year, a.month, a.day);
    if (!rec.SelectRange(midnight, midnight + 86400) ||
        !(rec.GetDayChannels(a.year, a.month, a.day) & (1u << a.channel))) {
        std::fprintf(err, "quorvin-cli: channel %d recorded nothing on %s\n", a.channel + 1, dayText);
        return kExitNoPicture;
    }

    // The range, as the dialog's time pickers give it: limited to the selected range, and at least 10
    // seconds long unless it is the whole range.
    const bool bWholeTime = !a.hasFrom && !a.hasTo;
    const int64_t tRangeStart = rec.GetRangeStart();
    const int64_t tRangeEnd = rec.GetRangeEnd();
    int64_t tStart = tRangeStart;
    int64_t tEnd = tRangeEnd;
    if (!bWholeTime) {
        const int64_t hi = std::max(tRangeStart, tRangeEnd);
        if (a.hasFrom)
            tStart = std::clamp(platform::MakeLocal(a.year, a.month, a.day, a.from[0], a.from[1], a.from[2]), tRangeStart, hi);
        if (a.hasTo)
            tEnd = std::clamp(platform::MakeLocal(a.year, a.month, a.day, a.to[0], a.to[1], a.to[2]), tRangeStart, hi);
        if (tEnd - tStart < 10) {
            std::fprintf(err, "quorvin-cli: %s\n", get_text(51));
            return kExitUsage;
        }
    }

    std::string path = a.outDir;
    if (path.back() != '/')
        path += '/';
    path += MakeConvertFileName(a.channel, tStart, tEnd);

    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !a.yes) {
        std::fprintf(err, "quorvin-cli: %s already exists; give --yes to replace it\n", path.c_str());
        return kExitOutput;
    }
    CAviWriter writer;
    if (!writer.Open(path.c_str())) {
        std::fprintf(err, "quorvin-cli: %s: %s (%s)\n", path.c_str(), get_text(53), writer.GetLastError());
        return kExitOutput;
    }

    if (bWholeTime)
        rec.Rewind();
    else
        rec.SeekToTime(tStart);

    CFrameDecoder decoder;
    CEventSet abort(1);
    CMessageQueue queue;
    ExportTarget target;
    CConvertJob job;
    job.m_pRecord = &rec;
    job.m_pDecoder = &decoder;
    job.m_pWriter = &writer;
    job.m_pAbort = &abort;
    job.m_nChannel = a.channel;
    job.m_bWholeTime = bWholeTime ? TRUE : FALSE;
    job.m_tEnd = static_cast<int32_t>(tEnd);
    job.m_nRateSel = a.rate;
    job.m_pTarget = &target;
    job.m_pPoster = &queue;
    // Called on the job's thread; read here only after the thread is joined, so it needs no lock.
    CFrameProblems damaged;
    job.m_fnDamaged = [&damaged](int nIndex, int32_t tTime, const char* pszReason) {
        damaged.Add(nIndex, tTime, pszReason);
    };

    struct sigaction action = {}, previous = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    g_interrupted = 0;
    sigaction(SIGINT, &action, &previous);

    const bool bShowProgress = isatty(fileno(err)) != 0;
    const auto started = std::chrono::steady_clock::now();
    std::thread worker(ConvertThread, &job);
    bool bAbortSent = false;
    while (target.m_nResult == 0) {
        queue.WaitAndPump(200);
        if (g_interrupted && !bAbortSent) {
            abort.Set(0);
            bAbortSent = true;
        }
        if (bShowProgress) {
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            DrawProgress(err, target.m_nResult == CONVERT_DONE ? 1000 : target.m_nPermille, job.m_nWritten.load(), seconds);
        }
    }
    worker.join();
    sigaction(SIGINT, &previous, nullptr);
    if (bShowProgress)
        std::fputc('\n', err);

    // The final message closes the file, which writes its index: an aborted export stays playable.
    const bool bComplete = writer.Close() != FALSE;
    const int nWritten = job.m_nWritten.load();
    // Damaged frames do not stop the export; the user learns how many are missing from the file.
    const int nDamaged = job.m_nDamaged.load();
    damaged.Print(err);
    if (nDamaged > 0)
        std::fprintf(err, "quorvin-cli: %d damaged frame%s could not be decoded and %s left out\n", nDamaged,
                     nDamaged == 1 ? "" : "s", nDamaged == 1 ? "was" : "were");

    switch (target.m_nResult) {
    case CONVERT_DONE:
        if (!bComplete)
            break;
        if (nWritten == 0) {
            RemoveFile(path);
            std::fprintf(err, "quorvin-cli: channel %d has no picture in the range; nothing was written\n",
                         a.channel + 1);
            return kExitNoPicture;
        }
        std::fprintf(out, "%s\n", path.c_str());
        return kExitOk;
    case CONVERT_ABORTED:
        if (!bComplete)
            break;
        if (nWritten == 0) {
            RemoveFile(path);
            std::fprintf(err, "quorvin-cli: interrupted before the first frame; nothing was written\n");
        } else {
            std::fprintf(err, "quorvin-cli: interrupted; %s holds the %d frames written so far\n", path.c_str(),
                         nWritten);
            std::fprintf(out, "%s\n", path.c_str());
        }
        return kExitInterrupted;
    case CONVERT_SIZE_CHANGED: {
        if (!bComplete)
            break;
        platform::LocalTm lt;
        platform::BreakLocal(target.m_tFail, lt);
        char message[256];
        std::snprintf(message, sizeof message, get_text(54), lt.hour, lt.minute, lt.second);
        std::fprintf(err, "quorvin-cli: %s\n", message);
        if (nWritten == 0)
            RemoveFile(path);
        else
            std::fprintf(out, "%s\n", path.c_str());
        return kExitSizeChanged;
    }
    default:
        break;
    }
    // The stream could not be created, or the file refused data: what is on disk is no usable video.
    RemoveFile(path);
    if (writer.m_bWriteError)
        std::fprintf(err, "quorvin-cli: %s: %s\n", path.c_str(), writer.GetLastError());
    else
        std::fprintf(err, "quorvin-cli: %s (%s)\n", get_text(57), writer.GetLastError());
    return kExitStream;
}
