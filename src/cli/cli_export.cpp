/*
 * Runs the export subcommand. It reads the options into ExportArgs, checks how they combine, opens
 * the recording source, and turns --day and --from/--to into an ExportPlan in recorded seconds.
 * PlanChannelExports makes one ChannelExport per channel. RunPlannedExports refuses to overwrite
 * without --yes, runs the exports under a Ctrl-C flag and a progress bar, then prints each
 * channel's buffered messages in channel order and returns the worst status. For a case source,
 * RecordExportsInCase then verifies each written export against its manifest and records it in the
 * case.
 */
#include "cli/cli_export.h"
#include "cli/cli_common.h"
#include "cli/cli_key.h"
#include "cli/cli_options.h"
#include "cli/cli_values.h"
#include "cli/cli_verify.h"
#include "case/case.h"
#include "store/recorder_clock.h"

#include "app/texts.h"
#include "search/bookmarks.h"
#include "export/avi_writer.h"
#include "export/channel_export.h"
#include "platform/localtime.h"
#include "store/record_file.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

// The exports' statuses are the command's exit codes.
static_assert(int(kExportOk) == int(kExitOk) &&
              int(kExportOpen) == int(kExitOpen) &&
              int(kExportSizeChanged) == int(kExitSizeChanged) &&
              int(kExportStream) == int(kExitStream) &&
              int(kExportNoPicture) == int(kExitNoPicture) &&
              int(kExportOutput) == int(kExitOutput) &&
              int(kExportInterrupted) == int(kExitInterrupted));

namespace {

const char kExportUsage[] =
    "usage: quorvin-cli export FILE.vok --channel N|all --day YYYY-MM-DD [--from HH:MM:SS --to HH:MM:SS]\n"
    "                          [--format avi|mp4|native] [--captions burn|none] [--rate R] [--crop X,Y,W,H]\n"
    "                          [--mask X,Y,W,H[@FROM-TO][:black|:pixelate=N][:outside]]... [--out DIR] [--yes]\n"
    "  exports channel N (1..16) of that day to DIR (default: the current folder) as\n"
    "  Cnn-YYYYMMDD(hhmmss-hhmmss).avi; the whole day unless --from/--to (local times, at least 10 s\n"
    "  apart). --channel all: every channel with frames in the range, each to its own file, as many at\n"
    "  a time as the machine has cores.\n"
    "  --format avi (default): \"MP42\" video at R frames per second (1..25; 0 or none: the channel's\n"
    "  estimated rate); mp4: H.264 with each frame at its recorded time (no --rate); native: the frames\n"
    "  copied unchanged into a recording in the folder Cnn-YYYYMMDD(hhmmss-hhmmss).\n"
    "  --captions none leaves the channel and the time out of the pictures (avi, mp4).\n"
    "  --crop X,Y,W,H exports only that part of the pictures, in picture pixels (avi, mp4); its edges\n"
    "  go to even pixels inside the picture, and the manifest records the part written.\n"
    "  --mask X,Y,W,H hides that part of the pictures (picture pixels; avi, mp4), before the crop and the\n"
    "  captions: @FROM-TO only from FROM to TO (HH:MM:SS on --day), :black (default) or :pixelate=N in\n"
    "  blocks of N pixels (2..64), :outside hides all but the rectangle. Its edges go outward to even\n"
    "  pixels; it may be given several times. The manifest lists each mask as given and as applied.\n"
    "  Beside each export, NAME.manifest.json lists the source files, the frames and SHA-256 hashes.\n"
    "  --yes replaces existing files. Ctrl-C stops the export and keeps the frames written so far.\n";

int Usage(FILE* err, const std::string& why)
{
    return UsageError(err, why, kExportUsage);
}

// The options of one export as they are read, before CheckExportArgs looks at how they combine.
struct ExportArgs {
    RecordingSource source;
    // With "all", ParseChannelOrAll gives a negative value, which sets allChannels.
    int channel = -1;  // 0-based
    bool allChannels = false;
    int year = 0, month = 0, day = 0;
    bool hasDay = false;
    bool hasFrom = false, hasTo = false;
    // Meaningful only when hasFrom or hasTo is set.
    int from[3] = {}, to[3] = {};  // hour, minute, second on the day's clock
    int rate = 0;
    // Kept apart from rate because 0 is itself a valid rate; CheckExportArgs needs to know whether
    // --rate was typed at all.
    bool hasRate = false;
    ExportFormat format = ExportFormat::Avi;
    bool captions = true;
    // Likewise records whether --captions was typed, since captions defaults to true.
    bool hasCaptions = false;
    PixelRect crop;
    std::vector<MaskOption> masks;
    std::string outDir = ".";
    bool yes = false;
};

// The option table of export.
void DeclareExportOptions(CommandLine& line, ExportArgs& a)
{
    DeclareRecordingSource(line, a.source);
    CLI::Option* channel = line.Value(
        "--channel", ParseChannelOrAll,
        [&a](int c) {
            a.channel = c;
            a.allChannels = c < 0;
        },
        Says("the channel must be a number from 1 to 16, or all"));
    line.Require(channel, "--channel is required");
    CLI::Option* day = line.Value(
        "--day", ParseDay,
        [&a](const CalendarDay& d) {
            a.year = d.year;
            a.month = d.month;
            a.day = d.day;
            a.hasDay = true;
        },
        SaysWithValue("not a date \"YYYY-MM-DD\": "));
    line.Require(day, "--day is required");
    // Returns a setter bound to one time array and its flag, so --from and --to share the parsing
    // but fill separate fields.
    const auto clock = [](int (&hms)[3], bool& given) {
        return [&hms, &given](const ClockTime& t) {
            hms[0] = t.hour;
            hms[1] = t.minute;
            hms[2] = t.second;
            given = true;
        };
    };
    line.Value("--from", ParseClock, clock(a.from, a.hasFrom), SaysWithValue("not a time of day \"HH:MM:SS\": "));
    line.Value("--to", ParseClock, clock(a.to, a.hasTo), SaysWithValue("not a time of day \"HH:MM:SS\": "));
    line.Value(
        "--rate", [](std::string_view text) { return ParseWhole(text, 0, 25); },
        [&a](int rate) {
            a.rate = rate;
            a.hasRate = true;
        },
        Says("the rate must be a number from 0 to 25"));
    line.Value("--format", ParseExportFormat, Into(a.format),
               SaysWithValue("the format must be avi, mp4 or native: "));
    line.Value(
        "--captions",
        [](std::string_view text) {
            // "burn" gives true and "none" gives false; anything else gives nullopt, so the error
            // is printed with the value.
            return text == "burn" || text == "none" ? std::optional<bool>(text == "burn") : std::nullopt;
        },
        [&a](bool burn) {
            a.captions = burn;
            a.hasCaptions = true;
        },
        SaysWithValue("--captions must be burn or none: "));
    line.Value("--crop", ParseRect, Into(a.crop),
               SaysWithValue("--crop takes X,Y,W,H in picture pixels (X, Y at least 0; W, H at least 1): "));
    DeclareMasks(line, a.masks);
    line.Text("--out", a.outDir, "--out needs a folder");
    line.Flag("--yes", a.yes);
}

// What the options say together, once each has been read: false with why.
bool CheckExportArgs(const ExportArgs& a, std::string& why)
{
    // An else-if chain, so only the first clash is reported. Example: --format native with --rate
    // 5 and --crop reports only --rate.
    if (a.hasRate && a.format != ExportFormat::Avi)
        why = std::string("--rate does not apply to ") + ExportFormatName(a.format) +
              (a.format == ExportFormat::Mp4 ? ": each frame keeps its recorded time" : ": the frames are copied as recorded");
    else if (a.hasCaptions && a.format == ExportFormat::Native)
        why = "--captions does not apply to native: the frames are copied as recorded";
    else if (a.crop.IsSet() && a.format == ExportFormat::Native)
        why = "--crop does not apply to native: the frames are copied as recorded";
    else if (!a.masks.empty() && a.format == ExportFormat::Native)
        why = "--mask does not apply to native: a native clip copies the recorded frames unchanged and cannot be "
              "redacted; export avi or mp4";
    return why.empty();
}

// Ctrl-C only raises a flag; the waiting loop turns it into the jobs' abort events.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int)
{
    // The handler only sets the flag; the progress callback in RunPlannedExports reads it.
    g_interrupted = 1;
}

// Overloads the shared DrawProgress with a frame count and rate instead of "N of M". Example: 200
// frames after 8 seconds prints "25 fps". The bar uses the clamped permille, while the percentage
// uses the raw one.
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

// Each line "quorvin-cli: text" becomes "quorvin-cli: channel N: text".
std::string TagLines(const std::string& text, int channel)
{
    const std::string head = kCliPrefix;
    // Example: channel 2 (0-based) turns "quorvin-cli: x" into "quorvin-cli: channel 3: x". Lines
    // without the prefix pass through unchanged.
    const std::string tag = head + "channel " + std::to_string(channel + 1) + ": ";
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // end includes the newline, so each line keeps it; a last line without one runs to the end
        // of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        result += line.compare(0, head.size(), head) == 0 ? tag + line.substr(head.size()) : line;
        at = end;
    }
    return result;
}

}  // namespace

std::vector<ManifestBookmark> RangeBookmarks(const CRecordFile& rec, const SourceInCase& inCase, int64_t tFrom,
                                             int64_t tTo, FILE* err)
{
    CBookmarks marks;
    std::string why;
    // Bookmarks that cannot be read do not stop the export; the manifest simply gets none.
    if (!LoadSourceBookmarks(rec, inCase, marks, &why)) {
        std::fprintf(err, "%sthe bookmarks are left out: %s\n", kCliPrefix, why.c_str());
        return {};
    }
    return marks.ForExport(tFrom, tTo);
}

int RunExport(int argc, char** argv, FILE* out, FILE* err)
{
    ExportArgs a;
    // ParseCommandLine has already printed its own error.
    if (!ParseCommandLine(argc, argv, kExportUsage, err,
                          [&a](CommandLine& line) { DeclareExportOptions(line, a); }))
        return kExitUsage;
    std::string why;
    if (!CheckExportArgs(a, why))
        return Usage(err, why);

    AVIFileInit();
    CRecordFile rec;
    RecorderClock clock;
    SourceInCase inCase;
    if (const int code = OpenRecordingSource(rec, a.source, err, &clock, &inCase); code != kExitOk)
        return code;

    // The day as the player selects it from its calendar: local midnight to midnight + 86400, of the
    // corrected time when the recorder's clock has an offset (the recorded seconds that meet it).
    char dayText[16];
    // The day is written out only for the messages below.
    std::snprintf(dayText, sizeof dayText, "%04d-%02d-%02d", a.year, a.month, a.day);
    const int64_t midnight = platform::MakeLocal(a.year, a.month, a.day);
    int64_t tDayFrom = 0, tDayTo = 0;
    // RecordedSeconds turns the corrected local midnight-to-midnight range into the recorded
    // seconds that meet it; with no offset the two ranges are the same.
    clock.RecordedSeconds(midnight, midnight + 86400, tDayFrom, tDayTo);
    const bool bDaySelected = rec.SelectRange(tDayFrom, tDayTo) != FALSE;
    // When the day cannot be selected, no channel counts as having recorded.
    const uint32_t dayChannels = bDaySelected ? rec.GetDayChannels(a.year, a.month, a.day) : 0;
    // One bit per 0-based channel: channel 3 (a.channel 2) needs bit 4 set.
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
    plan.recording = a.source.First();
    plan.wholeTime = !a.hasFrom && !a.hasTo;
    const int64_t tRangeStart = rec.GetRangeStart();
    const int64_t tRangeEnd = rec.GetRangeEnd();
    // The default is the whole selected range; without --from and --to it stays that way.
    plan.tStart = tRangeStart;
    plan.tEnd = tRangeEnd;
    if (!plan.wholeTime) {
        // A range that holds none of the recording is said to be so, with what was recorded, rather
        // than clamped into a range too short to export.
        // The times typed are corrected times; the recorded seconds that meet them are exported.
        int64_t tAskedFrom = tRangeStart, tAskedTo = tRangeEnd, tIgnored = 0;
        if (a.hasFrom)
            clock.RecordedSeconds(platform::MakeLocal(a.year, a.month, a.day, a.from[0], a.from[1], a.from[2]), INT64_MAX,
                                  tAskedFrom, tIgnored);
        if (a.hasTo)
            clock.RecordedSeconds(INT64_MIN, platform::MakeLocal(a.year, a.month, a.day, a.to[0], a.to[1], a.to[2]),
                                  tIgnored, tAskedTo);
        int64_t tFirst = INT64_MAX, tLast = INT64_MIN;
        int nInside = 0;
        const IndexEntry* entries = rec.GetEntries();
        // m_nRangeFirst may be negative, so it is held at 0 before indexing.
        for (int i = std::max(rec.m_nRangeFirst, 0); i <= rec.m_nRangeLast; ++i) {
            if (!a.allChannels && entries[i].byChannel != a.channel)
                continue;
            // Entries whose channel byte is not below kRecordChannels are left out of the bounds.
            if (entries[i].byChannel >= kRecordChannels)
                continue;
            tFirst = std::min<int64_t>(tFirst, entries[i].tTime);
            tLast = std::max<int64_t>(tLast, entries[i].tTime);
            nInside += entries[i].tTime >= tAskedFrom && entries[i].tTime <= tAskedTo ? 1 : 0;
        }
        // tFirst <= tLast means the channel has frames in the day. When it has none at all, this
        // test passes over it and PlanChannelExports decides.
        if (nInside == 0 && tFirst <= tLast) {
            const std::string who = a.allChannels ? "any channel" : "channel " + std::to_string(a.channel + 1);
            std::fprintf(err, "quorvin-cli: %s to %s holds no recording of %s; it was recorded from %s to %s\n",
                         FormatRecordedAndCorrected(tAskedFrom, clock).c_str(),
                         FormatRecordedAndCorrected(tAskedTo, clock).c_str(), who.c_str(),
                         FormatRecordedAndCorrected(tFirst, clock).c_str(), FormatRecordedAndCorrected(tLast, clock).c_str());
            return kExitNoPicture;
        }
        // hi keeps clamp's lower bound from ever exceeding its upper one.
        const int64_t hi = std::max(tRangeStart, tRangeEnd);
        plan.tStart = std::clamp(tAskedFrom, tRangeStart, hi);
        plan.tEnd = std::clamp(tAskedTo, tRangeStart, hi);
        // The span as typed is checked before the clamped one. Example: 12:00:00 to 12:00:05 fails
        // here with text 51, while 12:00:00 to 12:00:30 on a recording ending at 12:00:05 passes
        // here and fails below, holding 5 seconds.
        if (tAskedTo - tAskedFrom < 10) {
            std::fprintf(err, "quorvin-cli: %s\n", get_text(51));
            return kExitUsage;
        }
        if (plan.tEnd - plan.tStart < 10) {
            // Long enough as asked, but the recording ends (or starts) inside it: say what it holds.
            const int64_t held = std::max<int64_t>(plan.tEnd - plan.tStart, 0);
            std::fprintf(err,
                         "quorvin-cli: the recording holds only %lld second%s of %s to %s (%s to %s); an export "
                         "needs at least 10 seconds\n",
                         static_cast<long long>(held), held == 1 ? "" : "s",
                         FormatRecordedAndCorrected(tAskedFrom, clock).c_str(),
                         FormatRecordedAndCorrected(tAskedTo, clock).c_str(),
                         FormatRecordedAndCorrected(plan.tStart, clock).c_str(),
                         FormatRecordedAndCorrected(plan.tEnd, clock).c_str());
            return kExitUsage;
        }
    }
    plan.rate = a.rate;
    plan.format = a.format;
    plan.captions = a.captions;
    plan.crop = a.crop;
    for (const MaskOption& m : a.masks)
        plan.masks.push_back(MaskOnDay(m, CalendarDay{a.year, a.month, a.day}, clock));
    plan.programVersion = get_text(74);
    plan.recordingId = rec.GetRecordingIdHex();
    plan.clock = clock;
    plan.prefix = kCliPrefix;
    plan.bookmarks = RangeBookmarks(rec, inCase, plan.tStart, plan.tEnd, err);
    // Export stops with kExitOpen when the signer cannot be loaded.
    if (!LoadExportSigner(plan.signer, err))
        return kExitOpen;

    std::vector<std::unique_ptr<ChannelExport>> channels =
        PlanChannelExports(rec, plan, a.allChannels ? -1 : a.channel, a.outDir);
    if (channels.empty()) {
        std::fprintf(err, "quorvin-cli: no channel has a picture in the range; nothing was written\n");
        return kExitNoPicture;
    }
    const int status = RunPlannedExports(rec, plan, channels,
                                         a.allChannels ? std::max(1u, std::thread::hardware_concurrency()) : 1, a.yes,
                                         a.allChannels, out, err);
    // Runs whatever status the exports ended with, so frames kept after Ctrl-C or a failure are
    // still recorded.
    RecordExportsInCase(inCase, channels, out, err);
    return status;
}

namespace {

// A path as a case keeps an export's files: absolute, so that it names the file from anywhere.
std::string AbsolutePath(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // If the path cannot be made absolute, it is kept as given.
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

void RecordExportsInCase(const SourceInCase& inCase, const std::vector<std::unique_ptr<ChannelExport>>& channels,
                         FILE* out, FILE* err)
{
    if (!inCase.IsCase())
        return;
    for (const auto& ch : channels) {
        // Channels without output text or a manifest path are not verified or recorded.
        if (ch->out.empty() || ch->manifestPath.empty())
            continue;
        bool bVerified = false;
        const std::string verdict = VerifyExportQuietly(ch->manifestPath, &bVerified);
        std::fprintf(out, "%s: %s\n", ch->path.c_str(), verdict.c_str());
        // A failed verification is only reported; the export is still recorded below, with its
        // verdict.
        if (!bVerified)
            std::fprintf(err, "%s%s: the export just written does not verify against its manifest (quorvin-cli verify "
                              "%s names every check)\n",
                         kCliPrefix, ch->path.c_str(), ch->manifestPath.c_str());
        RecordInCase(inCase, "export", [&](CCase& c) {
            CaseExport e;
            e.outputs = {AbsolutePath(ch->path)};
            e.manifestPath = AbsolutePath(ch->manifestPath);
            // SetExportVerified runs only when RecordExport succeeded, and stores the same verdict
            // that was printed on out, keyed by e.nId.
            CaseResult r = c.RecordExport(e);
            if (r)
                r = c.SetExportVerified(e.nId, verdict);
            return r;
        }, err);
    }
}

int RunPlannedExports(CRecordFile& rec, const ExportPlan& plan, std::vector<std::unique_ptr<ChannelExport>>& channels,
                      size_t nWorkers, bool bReplace, bool bTag, FILE* out, FILE* err)
{
    bool bExists = false;
    // Every existing file is named before the command fails, so a single run lists all of them.
    for (const auto& ch : channels) {
        std::error_code ec;
        if (std::filesystem::exists(ch->path, ec) && !bReplace) {
            std::fprintf(err, "quorvin-cli: %s already exists; give --yes to replace it\n", ch->path.c_str());
            bExists = true;
        }
    }
    if (bExists)
        return kExitOutput;

    struct sigaction action = {}, previous = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // The flag is cleared before the handler goes in, so a Ctrl-C from an earlier run in the same
    // process does not stop this one.
    g_interrupted = 0;
    sigaction(SIGINT, &action, &previous);

    // The bar is drawn only when err is a terminal, so redirected output gets no \r lines.
    const bool bShowProgress = isatty(fileno(err)) != 0;
    const auto started = std::chrono::steady_clock::now();
    // RunChannelExports calls this back while working. It draws the summed frames of every
    // channel, and its return tells whether Ctrl-C has been pressed.
    RunChannelExports(rec, plan, channels, nWorkers, [&] {
        if (bShowProgress) {
            int frames = 0;
            for (const auto& ch : channels)
                frames += ch->written.load();
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            DrawProgress(err, CombinedPermille(channels), frames, seconds);
        }
        return g_interrupted != 0;
    });
    // The previous SIGINT handling is put back once the exports have returned.
    sigaction(SIGINT, &previous, nullptr);
    if (bShowProgress)
        std::fputc('\n', err);

    // What each channel has to say, in channel order.
    int status = kExitOk;
    // Messages are buffered per channel and printed here in channel order, so parallel channels do
    // not interleave.
    for (const auto& ch : channels) {
        std::fputs(bTag ? TagLines(ch->err, ch->channel).c_str() : ch->err.c_str(), err);
        std::fputs(ch->out.c_str(), out);
        // The worst status wins. Example: channels ending 0 and 6 give 6, and an interrupt's 130
        // outranks both. The static_assert above keeps these statuses equal to the exit codes.
        status = std::max(status, ch->status);
    }
    return status;
}
