#include "cli/cli_export.h"
#include "cli/cli_common.h"

#include "app/texts.h"
#include "codec/frame_decoder.h"
#include "export/avi_writer.h"
#include "export/convert_job.h"
#include "export/export_manifest.h"
#include "export/manifest.h"
#include "export/mp4_writer.h"
#include "export/video_output.h"
#include "platform/events.h"
#include "platform/localtime.h"
#include "platform/message.h"
#include "store/clip_writer.h"
#include "store/record_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const char kExportUsage[] =
    "usage: quorvin-cli export FILE.vok --channel N|all --day YYYY-MM-DD [--from HH:MM:SS --to HH:MM:SS]\n"
    "                          [--format avi|mp4|native] [--captions burn|none] [--rate R] [--out DIR] [--yes]\n"
    "  exports channel N (1..16) of that day to DIR (default: the current folder) as\n"
    "  Cnn-YYYYMMDD(hhmmss-hhmmss).avi; the whole day unless --from/--to (local times, at least 10 s\n"
    "  apart). --channel all: every channel with frames in the range, each to its own file, as many at\n"
    "  a time as the machine has cores.\n"
    "  --format avi (default): \"MP42\" video at R frames per second (1..25; 0 or none: the channel's\n"
    "  estimated rate); mp4: H.264 with each frame at its recorded time (no --rate); native: the frames\n"
    "  copied unchanged into a recording in the folder Cnn-YYYYMMDD(hhmmss-hhmmss).\n"
    "  --captions none leaves the channel and the time out of the pictures (avi, mp4).\n"
    "  Beside each export, NAME.manifest.json lists the source files, the frames and SHA-256 hashes.\n"
    "  --yes replaces existing files. Ctrl-C stops the export and keeps the frames written so far.\n";

int Usage(FILE* err, const std::string& why)
{
    return UsageError(err, why, kExportUsage);
}

enum class Format { Avi, Mp4, Native };

const char* FormatName(Format format)
{
    switch (format) {
    case Format::Mp4:
        return "mp4";
    case Format::Native:
        return "native";
    case Format::Avi:
        break;
    }
    return "avi";
}

struct ExportArgs {
    std::string file;
    int channel = -1;  // 0-based
    bool allChannels = false;
    int year = 0, month = 0, day = 0;
    bool hasDay = false;
    bool hasFrom = false, hasTo = false;
    int from[3] = {}, to[3] = {};  // hour, minute, second on the day's clock
    int rate = 0;
    bool hasRate = false;
    Format format = Format::Avi;
    bool captions = true;
    bool hasCaptions = false;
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
            if (v == "all") {
                a.allChannels = true;
                a.channel = -1;
            } else if (!ParseNumberArgument(v, 1, kRecordChannels, a.channel)) {
                why = "the channel must be a number from 1 to 16, or all";
                return false;
            } else {
                a.allChannels = false;
                a.channel -= 1;
            }
        } else if (arg == "--day") {
            if (!value())
                return false;
            if (!ParseDayArgument(v, a.year, a.month, a.day, why))
                return false;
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
            if (!ParseNumberArgument(v, 0, 25, a.rate)) {
                why = "the rate must be a number from 0 to 25";
                return false;
            }
            a.hasRate = true;
        } else if (arg == "--format") {
            if (!value())
                return false;
            if (v == "avi")
                a.format = Format::Avi;
            else if (v == "mp4")
                a.format = Format::Mp4;
            else if (v == "native")
                a.format = Format::Native;
            else {
                why = "the format must be avi, mp4 or native: " + v;
                return false;
            }
        } else if (arg == "--captions") {
            if (!value())
                return false;
            if (v != "burn" && v != "none") {
                why = "--captions must be burn or none: " + v;
                return false;
            }
            a.captions = v == "burn";
            a.hasCaptions = true;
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
        } else if (!TakeFileArgument(arg, a.file, why)) {
            return false;
        }
    }
    if (a.file.empty())
        why = "no recording given";
    else if (a.channel < 0 && !a.allChannels)
        why = "--channel is required";
    else if (!a.hasDay)
        why = "--day is required";
    else if (a.hasRate && a.format != Format::Avi)
        why = std::string("--rate does not apply to ") + FormatName(a.format) +
              (a.format == Format::Mp4 ? ": each frame keeps its recorded time" : ": the frames are copied as recorded");
    else if (a.hasCaptions && a.format == Format::Native)
        why = "--captions does not apply to native: the frames are copied as recorded";
    return why.empty();
}

// Ctrl-C only raises a flag; the waiting loop turns it into the jobs' abort events.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int)
{
    g_interrupted = 1;
}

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

// printf into a string.
void Say(std::string& to, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Say(std::string& to, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char line[1024];
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    to += line;
}

// Removes an export that cannot be kept, and a manifest an earlier export left beside it.
void RemoveOutput(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(ManifestPathFor(path), ec);
}

// What every channel's export shares; fixed before the workers start.
struct ExportPlan {
    std::string recording;
    int year = 0, month = 0, day = 0;
    bool wholeTime = true;
    int64_t tStart = 0;
    int64_t tEnd = 0;
    int rate = 0;
    Format format = Format::Avi;
    bool captions = true;
    bool yes = false;
    std::string programVersion;
    std::string recordingId;
};

// One channel's export: set up by the main thread, run by a worker, its results read by the main thread
// once the worker has been joined. The worker and the main thread share only the atomics and the abort
// event while it runs.
struct ChannelExport {
    int channel = 0;
    int frames = 0;         // the channel's frames in the range, which weigh its share of the progress
    std::string name;       // the file name, or the native clip's folder name
    std::string path;       // where the export goes (file or folder)
    CEventSet abort{1};
    std::atomic<int> permille{0};
    std::atomic<int> written{0};
    // Results.
    int status = kExitOk;
    std::string out;
    std::string err;
    bool hasManifest = false;
    ExportManifest manifest;  // everything but the sources, which the main thread adds
};

// Takes the job's messages on the job's own thread (the worker's): keeps the progress for the main
// thread in the channel's atomics and the result for the worker, and returns at once.
class ProgressPoster : public CMessagePoster {
public:
    ProgressPoster(ChannelExport& ch, const CConvertJob& job) : m_ch(ch), m_job(job) {}
    bool Post(CMsgTarget*, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg != WM_CONVERT_PROGRESS)
            return true;
        m_ch.written = m_job.m_nWritten.load(std::memory_order_relaxed);
        if (wParam == CONVERT_PROGRESS) {
            m_ch.permille = static_cast<int>(lParam);
        } else {
            m_nResult = static_cast<int>(wParam);
            m_tFail = static_cast<int32_t>(lParam);
        }
        return true;
    }
    int m_nResult = 0;
    int32_t m_tFail = 0;

private:
    ChannelExport& m_ch;
    const CConvertJob& m_job;
};

// The settings part of a channel's manifest.
void StartManifest(const ExportPlan& plan, const ChannelExport& ch, ExportManifest& m)
{
    m.programVersion = plan.programVersion;
    m.format = FormatName(plan.format);
    m.nChannel = ch.channel;
    m.tRequestedStart = plan.tStart;
    m.tRequestedEnd = plan.tEnd;
    m.bWholeTime = plan.wholeTime;
    m.captions = plan.format == Format::Native ? "" : plan.captions ? "burn" : "none";
    m.recordingId = plan.recordingId;
}

// The damaged frames' lines and their count, as the command line prints them.
void SayDamaged(std::string& err, const CFrameProblems& damaged, const char* pszWhat)
{
    char* text = nullptr;
    size_t length = 0;
    if (FILE* f = open_memstream(&text, &length)) {
        damaged.Print(f);
        std::fclose(f);
        err.append(text, length);
        std::free(text);
    }
    const int n = damaged.GetCount();
    if (n > 0)
        Say(err, "quorvin-cli: %d damaged frame%s %s and %s left out\n", n, n == 1 ? "" : "s", pszWhat,
            n == 1 ? "was" : "were");
}

// An AVI or MP4 export of one channel, run on the calling thread (a worker).
void ExportVideo(CRecordFile& rec, const ExportPlan& plan, ChannelExport& ch)
{
    std::unique_ptr<VideoOutput> output;
    if (plan.format == Format::Mp4)
        output = std::make_unique<Mp4Writer>();
    else
        output = std::make_unique<AviOutput>();
    if (!output->Open(ch.path)) {
        Say(ch.err, "quorvin-cli: %s: %s (%s)\n", ch.path.c_str(), get_text(53), output->GetLastError());
        ch.status = kExitOutput;
        return;
    }
    if (plan.wholeTime)
        rec.Rewind();
    else
        rec.SeekToTime(plan.tStart);

    CFrameDecoder decoder;
    CPayloadHasher hasher;
    CConvertJob job;
    ProgressPoster poster(ch, job);
    job.m_pRecord = &rec;
    job.m_pDecoder = &decoder;
    job.m_pOutput = output.get();
    job.m_pAbort = &ch.abort;
    job.m_nChannel = ch.channel;
    job.m_bWholeTime = plan.wholeTime ? TRUE : FALSE;
    job.m_tEnd = static_cast<int32_t>(plan.tEnd);
    job.m_nRateSel = plan.rate;
    job.m_bCaptions = plan.captions;
    job.m_pHasher = &hasher;
    job.m_pPoster = &poster;
    // Called on this thread while the job runs; read when it has returned.
    CFrameProblems damaged;
    job.m_fnDamaged = [&damaged](int nIndex, int32_t tTime, const char* pszReason) {
        damaged.Add(nIndex, tTime, pszReason);
    };
    ConvertThread(&job);
    ch.written = job.m_nWritten.load();
    ch.permille = 1000;

    // The final message closes the file, which writes its index: an aborted export stays playable.
    const bool bComplete = output->Close();
    const int nWritten = job.m_nWritten.load();
    // Damaged frames do not stop the export; the user learns how many are missing from the file.
    SayDamaged(ch.err, damaged, "could not be decoded");

    bool bKeep = false;
    switch (poster.m_nResult) {
    case CONVERT_DONE:
        if (!bComplete)
            break;
        if (nWritten == 0) {
            RemoveOutput(ch.path);
            Say(ch.err, "quorvin-cli: channel %d has no picture in the range; nothing was written\n", ch.channel + 1);
            ch.status = kExitNoPicture;
            return;
        }
        bKeep = true;
        ch.status = kExitOk;
        break;
    case CONVERT_ABORTED:
        if (!bComplete)
            break;
        ch.status = kExitInterrupted;
        if (nWritten == 0) {
            RemoveOutput(ch.path);
            Say(ch.err, "quorvin-cli: interrupted before the first frame; nothing was written\n");
            return;
        }
        Say(ch.err, "quorvin-cli: interrupted; %s holds the %d frames written so far\n", ch.path.c_str(), nWritten);
        bKeep = true;
        break;
    case CONVERT_SIZE_CHANGED: {
        if (!bComplete)
            break;
        platform::LocalTm lt;
        platform::BreakLocal(poster.m_tFail, lt);
        char message[256];
        std::snprintf(message, sizeof message, get_text(54), lt.hour, lt.minute, lt.second);
        Say(ch.err, "quorvin-cli: %s\n", message);
        ch.status = kExitSizeChanged;
        if (nWritten == 0) {
            RemoveOutput(ch.path);
            return;
        }
        bKeep = true;
        break;
    }
    default:
        break;
    }
    if (!bKeep) {
        // The stream could not be created, or the file refused data: what is on disk is no usable video.
        RemoveOutput(ch.path);
        if (output->WriteFailed())
            Say(ch.err, "quorvin-cli: %s: %s\n", ch.path.c_str(), output->GetLastError());
        else
            Say(ch.err, "quorvin-cli: %s (%s)\n", get_text(57), output->GetLastError());
        ch.status = kExitStream;
        return;
    }
    Say(ch.out, "%s\n", ch.path.c_str());

    ExportManifest& m = ch.manifest;
    StartManifest(plan, ch, m);
    FillManifestFromJob(job, plan.format == Format::Avi, m);
    m.payloadSha256 = hasher.FinishHex();
    std::string why;
    if (!AddManifestOutput(ch.path, m, &why)) {
        Say(ch.err, "quorvin-cli: cannot describe the export in its manifest: %s\n", why.c_str());
        ch.status = std::max(ch.status, static_cast<int>(kExitOutput));
        return;
    }
    ch.hasManifest = true;
}

// A native export of one channel: the frames copied unchanged into a recording of their own, in the
// folder ch.path (files named after the folder), run on the calling thread (a worker).
void ExportNative(const CRecordFile& rec, const ExportPlan& plan, ChannelExport& ch)
{
    if (ch.frames == 0) {
        Say(ch.err, "quorvin-cli: channel %d has no picture in the range; nothing was written\n", ch.channel + 1);
        ch.status = kExitNoPicture;
        return;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    const bool existed = fs::is_directory(ch.path, ec);
    if (existed) {
        // Replacing (--yes): the clip's own files go; anything else in the folder stays.
        for (const char* suffix : {".vok", ".vkx"})
            fs::remove(ch.path + "/" + ch.name + suffix, ec);
        fs::remove(ch.path + "/ksinfo.kif", ec);
    } else if (!fs::create_directories(ch.path, ec)) {
        Say(ch.err, "quorvin-cli: %s: %s (%s)\n", ch.path.c_str(), get_text(53), ec.message().c_str());
        ch.status = kExitOutput;
        return;
    }
    ClipResult clip;
    std::string why;
    if (!WriteClip(rec, ch.channel, plan.tStart, plan.tEnd, ch.path, ch.name, &clip, &why)) {
        if (!existed)
            fs::remove(ch.path, ec);  // only when empty
        std::error_code ignored;
        fs::remove(ManifestPathFor(ch.path), ignored);
        Say(ch.err, "quorvin-cli: %s: %s (%s)\n", ch.path.c_str(), get_text(53), why.c_str());
        ch.status = kExitOutput;
        return;
    }
    CFrameProblems damaged;
    std::set<int> leftOut;
    for (const ClipLeftOut& f : clip.leftOut) {
        damaged.Add(f.nIndex, f.tTime, f.pszWhy);
        leftOut.insert(f.nIndex);
    }
    SayDamaged(ch.err, damaged, "could not be read");
    Say(ch.out, "%s\n", ch.path.c_str());
    ch.written = clip.nFrames;
    ch.permille = 1000;

    // The manifest: the copied frames read again from the source for the payload hash and the gaps.
    ExportManifest& m = ch.manifest;
    StartManifest(plan, ch, m);
    CPayloadHasher hasher;
    std::vector<BYTE> buffer(kFrameBufferSize);
    const IndexEntry* entries = rec.GetEntries();
    for (int i = clip.nFirstIndex; i >= 0 && i <= clip.nLastIndex; ++i) {
        if (entries[i].byChannel != ch.channel || leftOut.count(i))
            continue;
        FrameInfo info;
        StoredFrame stored;
        const char* pszWhy = "";
        const BYTE* payload = rec.ReadStoredFrame(i, buffer.data(), info, stored, &pszWhy);
        if (!payload) {
            // The clip holds it, yet it does not read again: the manifest cannot vouch for the clip.
            Say(ch.err, "quorvin-cli: %s: frame %d cannot be read again for the manifest: %s\n", ch.path.c_str(), i,
                pszWhy);
            ch.status = kExitOutput;
            return;
        }
        hasher.Add(i, info.tTime, info.nSubSecond, payload, static_cast<size_t>(info.nLength));
        const ManifestFrame frame{i, info.tTime, info.nSubSecond};
        if (m.nFrames == 0)
            m.first = frame;
        else if (frame.tTime - m.last.tTime > kManifestGapSeconds)
            m.gaps.push_back(ManifestGap{m.last.tTime, frame.tTime});
        m.last = frame;
        m.nFrames += 1;
    }
    m.nDamaged = static_cast<int>(clip.leftOut.size());
    m.damagedIndexes.assign(leftOut.begin(), leftOut.end());
    m.payloadSha256 = hasher.FinishHex();
    for (const std::string* file : {&clip.dataPath, &clip.indexPath, &clip.sidePath}) {
        if (file->empty())
            continue;
        if (!AddManifestOutput(*file, m, &why)) {
            Say(ch.err, "quorvin-cli: cannot describe the export in its manifest: %s\n", why.c_str());
            ch.status = kExitOutput;
            return;
        }
    }
    ch.hasManifest = true;
}

void ExportChannel(CRecordFile& rec, const ExportPlan& plan, ChannelExport& ch)
{
    if (plan.format == Format::Native)
        ExportNative(rec, plan, ch);
    else
        ExportVideo(rec, plan, ch);
}

// Opens the recording for a worker of its own and selects the day as the main thread did.
bool OpenForWorker(CRecordFile& rec, const ExportPlan& plan, std::string& why)
{
    if (!rec.Open(plan.recording.c_str())) {
        why = "quorvin-cli: " + plan.recording + ": cannot be opened again (code " + std::to_string(rec.m_nStatus) + ")\n";
        return false;
    }
    const int64_t midnight = platform::MakeLocal(plan.year, plan.month, plan.day);
    rec.SelectRange(midnight, midnight + 86400);
    return true;
}

// Each line "quorvin-cli: text" becomes "quorvin-cli: channel N: text".
std::string TagLines(const std::string& text, int channel)
{
    const std::string head = "quorvin-cli: ";
    const std::string tag = head + "channel " + std::to_string(channel + 1) + ": ";
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        result += line.compare(0, head.size(), head) == 0 ? tag + line.substr(head.size()) : line;
        at = end;
    }
    return result;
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
    const bool bDaySelected = rec.SelectRange(midnight, midnight + 86400) != FALSE;
    const uint32_t dayChannels = bDaySelected ? rec.GetDayChannels(a.year, a.month, a.day) : 0;
    if (!a.allChannels && !(dayChannels & (1u << a.channel))) {
        std::fprintf(err, "quorvin-cli: channel %d recorded nothing on %s\n", a.channel + 1, dayText);
        return kExitNoPicture;
    }
    if (a.allChannels && dayChannels == 0) {
        std::fprintf(err, "quorvin-cli: no channel recorded anything on %s\n", dayText);
        return kExitNoPicture;
    }

    // The range, as the dialog's time pickers give it: limited to the selected range, and at least 10
    // seconds long unless it is the whole range.
    ExportPlan plan;
    plan.recording = a.file;
    plan.year = a.year;
    plan.month = a.month;
    plan.day = a.day;
    plan.wholeTime = !a.hasFrom && !a.hasTo;
    const int64_t tRangeStart = rec.GetRangeStart();
    const int64_t tRangeEnd = rec.GetRangeEnd();
    plan.tStart = tRangeStart;
    plan.tEnd = tRangeEnd;
    if (!plan.wholeTime) {
        const int64_t hi = std::max(tRangeStart, tRangeEnd);
        if (a.hasFrom)
            plan.tStart = std::clamp(platform::MakeLocal(a.year, a.month, a.day, a.from[0], a.from[1], a.from[2]), tRangeStart, hi);
        if (a.hasTo)
            plan.tEnd = std::clamp(platform::MakeLocal(a.year, a.month, a.day, a.to[0], a.to[1], a.to[2]), tRangeStart, hi);
        if (plan.tEnd - plan.tStart < 10) {
            std::fprintf(err, "quorvin-cli: %s\n", get_text(51));
            return kExitUsage;
        }
    }
    plan.rate = a.rate;
    plan.format = a.format;
    plan.captions = a.captions;
    plan.yes = a.yes;
    plan.programVersion = get_text(74);
    plan.recordingId = rec.GetRecordingIdHex();

    // Each channel's frames in the range, from the index table.
    int framesIn[kRecordChannels] = {};
    const IndexEntry* entries = rec.GetEntries();
    for (unsigned int i = 0; i < rec.GetEntryCount(); ++i)
        if (entries[i].tTime >= plan.tStart && entries[i].tTime <= plan.tEnd && entries[i].byChannel < kRecordChannels)
            framesIn[entries[i].byChannel] += 1;

    std::vector<std::unique_ptr<ChannelExport>> channels;
    std::string folder = a.outDir;
    if (folder.back() != '/')
        folder += '/';
    const char* extension = a.format == Format::Avi ? "avi" : a.format == Format::Mp4 ? "mp4" : "";
    for (int c = 0; c < kRecordChannels; ++c) {
        if (a.allChannels ? framesIn[c] == 0 : c != a.channel)
            continue;
        auto ch = std::make_unique<ChannelExport>();
        ch->channel = c;
        ch->frames = framesIn[c];
        ch->name = MakeConvertFileName(c, plan.tStart, plan.tEnd, extension);
        ch->path = folder + ch->name;
        channels.push_back(std::move(ch));
    }
    if (channels.empty()) {
        std::fprintf(err, "quorvin-cli: no channel has a picture in the range; nothing was written\n");
        return kExitNoPicture;
    }
    bool bExists = false;
    for (const auto& ch : channels) {
        std::error_code ec;
        if (std::filesystem::exists(ch->path, ec) && !a.yes) {
            std::fprintf(err, "quorvin-cli: %s already exists; give --yes to replace it\n", ch->path.c_str());
            bExists = true;
        }
    }
    if (bExists)
        return kExitOutput;

    // The source files are hashed for the manifests once, beside the exports.
    std::vector<ManifestFile> sources;
    std::string sourcesWhy;
    bool bSourcesHashed = false;
    std::thread sourceHasher([&, data = rec.GetDataPath(), index = rec.GetIndexPath(), side = rec.GetSidePath()] {
        bSourcesHashed = DescribeSources(data, index, side, sources, &sourcesWhy);
    });

    struct sigaction action = {}, previous = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    g_interrupted = 0;
    sigaction(SIGINT, &action, &previous);

    // Workers take the channels in turn, one worker per core; each reads through a recording of its own
    // (the first through the one opened here, which this thread leaves alone meanwhile).
    const size_t nWorkers = a.allChannels
                                ? std::min<size_t>(channels.size(), std::max(1u, std::thread::hardware_concurrency()))
                                : 1;
    std::atomic<size_t> nextChannel{0};
    std::atomic<bool> stopRequested{false};
    std::mutex doneLock;
    std::condition_variable doneChanged;
    size_t nWorkersDone = 0;
    const auto Worker = [&](size_t k) {
        CRecordFile own;
        std::string openWhy;
        const bool bReady = k == 0 || OpenForWorker(own, plan, openWhy);
        CRecordFile& reader = k == 0 ? rec : own;
        for (size_t i; (i = nextChannel.fetch_add(1)) < channels.size();) {
            ChannelExport& ch = *channels[i];
            if (!bReady) {
                ch.err = openWhy;
                ch.status = kExitOpen;
            } else if (stopRequested) {
                Say(ch.err, "quorvin-cli: interrupted before it started; nothing was written\n");
                ch.status = kExitInterrupted;
            } else {
                ExportChannel(reader, plan, ch);
            }
        }
        {
            std::lock_guard<std::mutex> lock(doneLock);
            nWorkersDone += 1;
        }
        doneChanged.notify_all();
    };
    std::vector<std::thread> workers;
    for (size_t k = 0; k < nWorkers; ++k)
        workers.emplace_back(Worker, k);

    const bool bShowProgress = isatty(fileno(err)) != 0;
    const auto started = std::chrono::steady_clock::now();
    int64_t nTotalFrames = 0;
    for (const auto& ch : channels)
        nTotalFrames += std::max(ch->frames, 1);
    for (bool bDone = false; !bDone;) {
        {
            std::unique_lock<std::mutex> lock(doneLock);
            bDone = doneChanged.wait_for(lock, std::chrono::milliseconds(200), [&] { return nWorkersDone == nWorkers; });
        }
        if (g_interrupted && !stopRequested) {
            stopRequested = true;
            for (const auto& ch : channels)
                ch->abort.Set(0);
        }
        if (bShowProgress) {
            // The channels' progress, each weighed by its frames in the range.
            int64_t weighted = 0;
            int frames = 0;
            for (const auto& ch : channels) {
                weighted += static_cast<int64_t>(ch->permille.load()) * std::max(ch->frames, 1);
                frames += ch->written.load();
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            DrawProgress(err, static_cast<int>(weighted / nTotalFrames), frames, seconds);
        }
    }
    for (std::thread& w : workers)
        w.join();
    sourceHasher.join();
    sigaction(SIGINT, &previous, nullptr);
    if (bShowProgress)
        std::fputc('\n', err);

    // The manifests, once the sources are hashed; then what each channel has to say, in channel order.
    int status = kExitOk;
    for (const auto& ch : channels) {
        if (ch->hasManifest) {
            std::string manifestWhy;
            if (!bSourcesHashed) {
                Say(ch->err, "quorvin-cli: cannot hash the recording for the manifest: %s\n", sourcesWhy.c_str());
                ch->status = std::max(ch->status, static_cast<int>(kExitOutput));
            } else {
                ch->manifest.sources = sources;
                if (!WriteManifest(ch->manifest, ManifestPathFor(ch->path), &manifestWhy)) {
                    Say(ch->err, "quorvin-cli: cannot write the manifest: %s\n", manifestWhy.c_str());
                    ch->status = std::max(ch->status, static_cast<int>(kExitOutput));
                }
            }
        }
        std::fputs(a.allChannels ? TagLines(ch->err, ch->channel).c_str() : ch->err.c_str(), err);
        std::fputs(ch->out.c_str(), out);
        status = std::max(status, ch->status);
    }
    return status;
}
