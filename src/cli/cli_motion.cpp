/*
 * Runs the motion command. The options are parsed and cross-checked into a MotionQuery, the
 * recording source is opened with its clock correction and its case, and the typed range is mapped
 * to recorded seconds. The command stops early when no selected channel has a frame in that range.
 * The search then runs on the motion cache, which is loaded or built first unless --no-cache is
 * given, or else directly on the recording. The search is recorded in the case and damaged block
 * lists are listed on err. The events then go out as clips when --export is given, otherwise as
 * JSON when --json is given, otherwise as text lines.
 */
#include "cli/cli_motion.h"
#include "cli/cli_common.h"
#include "cli/cli_key.h"
#include "cli/cli_options.h"
#include "cli/cli_values.h"
#include "case/case.h"
#include "case/case_searches.h"
#include "store/recorder_clock.h"
#include "cli/cli_export.h"

#include "app/texts.h"

#include "platform/localtime.h"
#include "search/bookmarks.h"
#include "search/event_exports.h"
#include "search/motion_cache.h"
#include "search/motion_search.h"
#include "store/record_file.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char kMotionUsage[] =
    "usage: quorvin-cli motion FILE.vok --channel N|all [--day YYYY-MM-DD] [--from TIME --to TIME]\n"
    "                          [--region X,Y,W,H]... [--min-blocks K] [--min-duration S] [--gap S] [--json]\n"
    "                          [--no-cache] [--export DIR [--format avi|mp4|native] [--around S] [--one-file]\n"
    "                          [--yes]]\n"
    "  finds motion from the changed 16 x 16 blocks the recorder lists with each changed-block frame (no\n"
    "  picture is decoded). An event is a run of frames in which at least K changed blocks fall inside a\n"
    "  region, merged while they are less than --gap seconds apart and kept when it lasts --min-duration.\n"
    "  The first search of a recording keeps every frame's block list in the user's cache folder; later\n"
    "  searches read only that (--no-cache: neither reads nor makes it). --export writes each event, --around\n"
    "  seconds before and after it (default 3), as a clip of its own with its manifest into DIR; with\n"
    "  --one-file each channel's events as one MP4 from its first event to its last, a chapter per event.\n";

// Holds the options as read; CheckMotionArgs then works out the query's channel mask, time range
// and format from them.
struct MotionArgs {
    RecordingSource source;
    bool json = false;
    bool cache = true;
    bool hasChannel = false;
    int channel = -1;  // zero-based; -1: all
    bool hasDay = false;
    // These three fields are used only when hasDay is set.
    int year = 0, month = 0, day = 0;
    std::string from, to;  // as given
    MotionQuery query;
    std::string exportDir;  // empty: no export
    ExportFormat format = ExportFormat::Avi;
    // The default of three seconds also tells CheckMotionArgs whether --around was given: any
    // other value means it was.
    int64_t aroundMicros = 3'000'000;
    bool oneFile = false;
    // Separates an explicit --format from the default Avi, which both the --export check and the
    // --one-file check need.
    bool hasFormat = false;
    bool yes = false;
};

// "HH:MM:SS" on --day, or a whole time; false with why.
bool ParseRangeTime(const MotionArgs& a, const std::string& v, int64_t& t, std::string& why)
{
    // A full date and time is tried first, so it is accepted with or without --day.
    if (const std::optional<int64_t> instant = ParseInstant(v)) {
        t = *instant;
        return true;
    }
    const std::optional<ClockTime> clock = ParseClock(v);
    // A bare clock time such as "08:15:00" needs --day: with it, the time becomes that local day
    // at 8:15:00; without it, parsing fails.
    if (a.hasDay && clock) {
        t = platform::MakeLocal(a.year, a.month, a.day, clock->hour, clock->minute, clock->second);
        return true;
    }
    why = "not a time \"YYYY-MM-DD HH:MM:SS\" (or HH:MM:SS on --day): " + v;
    return false;
}

// The option table of motion. --from and --to are kept as given: a time of day needs --day.
void DeclareMotionOptions(CommandLine& line, MotionArgs& a)
{
    DeclareRecordingSource(line, a.source);
    // The parsed channel is zero-based, or -1 for all. hasChannel records that the option was
    // seen.
    CLI::Option* channel = line.Value(
        "--channel", ParseChannelOrAll,
        [&a](int c) {
            a.channel = c;
            a.hasChannel = true;
        },
        Says("the channel must be a number from 1 to 16 or all"));
    line.Require(channel, "--channel is required (a number from 1 to 16, or all)");
    line.Value(
        "--day", ParseDay,
        [&a](const CalendarDay& d) {
            a.year = d.year;
            a.month = d.month;
            a.day = d.day;
            a.hasDay = true;
        },
        SaysWithValue("not a date \"YYYY-MM-DD\": "));
    line.Text("--from", a.from);
    line.Text("--to", a.to);
    line.Value("--region", ParseRect, [&a](const PixelRect& r) { a.query.regions.push_back(r); },
               SaysWithValue("--region takes X,Y,W,H in picture pixels (X, Y at least 0; W, H at least 1): "));
    line.Value(
        "--min-blocks", [](std::string_view text) { return ParseWhole(text, 1, 65535); }, Into(a.query.nMinBlocks),
        Says("--min-blocks must be a number from 1 to 65535"));
    // Builds a seconds parser with its own upper limit: 86400 for --min-duration and --gap, 3600
    // for --around.
    const auto seconds = [](int maxSeconds) {
        return [maxSeconds](std::string_view text) { return ParseSeconds(text, maxSeconds); };
    };
    line.Value("--min-duration", seconds(86400), Into(a.query.nMinDurationMicros),
               SaysWithValue("--min-duration takes seconds from 0 to 86400: "));
    line.Value("--gap", seconds(86400), Into(a.query.nGapMicros),
               SaysWithValue("--gap takes seconds from 0 to 86400: "));
    line.Flag("--json", a.json);
    // --no-cache sets cache to false, so the search neither reads nor builds the cache.
    line.Flag("--no-cache", a.cache, false);
    line.Text("--export", a.exportDir, "--export needs a folder");
    line.Value(
        "--format", ParseExportFormat,
        [&a](ExportFormat f) {
            a.format = f;
            a.hasFormat = true;
        },
        SaysWithValue("the format must be avi, mp4 or native: "));
    line.Value("--around", seconds(3600), Into(a.aroundMicros),
               SaysWithValue("--around takes seconds from 0 to 3600: "));
    line.Flag("--one-file", a.oneFile);
    line.Flag("--yes", a.yes);
}

// What the options say together, once each has been read; false with why.
bool CheckMotionArgs(MotionArgs& a, std::string& why)
{
    // The channel becomes a bit mask. All channels gives 0xFFFF (sixteen bits), while the third
    // channel (zero-based 2) gives 1 << 2 = 0x4.
    a.query.dwChannels = a.channel < 0 ? 0xFFFFu : 1u << a.channel;
    if (a.hasDay) {
        // --day covers the whole local day, from its midnight to one second before the midnight of
        // day + 1.
        a.query.tFrom = platform::MakeLocal(a.year, a.month, a.day);
        a.query.tTo = platform::MakeLocal(a.year, a.month, a.day + 1) - 1;
    }
    // --from and --to are parsed after the day bounds are set, so they override either bound.
    if (!a.from.empty() && !ParseRangeTime(a, a.from, a.query.tFrom, why))
        return false;
    if (!a.to.empty() && !ParseRangeTime(a, a.to, a.query.tTo, why))
        return false;
    if (a.query.tFrom > a.query.tTo) {
        why = "--from lies after --to";
        return false;
    }
    // The export options are refused without --export. --around counts as given only when its
    // value differs from the three-second default.
    if (a.exportDir.empty() && (a.yes || a.hasFormat || a.oneFile || a.aroundMicros != 3'000'000)) {
        why = "--format, --around, --one-file and --yes go with --export";
        return false;
    }
    if (a.oneFile) {
        // Chapters are an MP4's.
        if (a.hasFormat && a.format != ExportFormat::Mp4) {
            why = "--one-file writes an MP4: --format mp4 or none";
            return false;
        }
        // When --one-file is given without --format, the format still becomes MP4.
        a.format = ExportFormat::Mp4;
    }
    return true;
}

// Exports each clip as the export command would (file name, manifest, messages), one after the other;
// a clip with chapters (a reel) carries them in place of the recording's bookmarks.
int ExportEvents(CRecordFile& rec, const MotionArgs& a, const RecorderClock& clock, const SourceInCase& inCase,
                 const std::vector<MotionEvent>& events, FILE* out, FILE* err)
{
    // Every clip shares these options: clock, padding, format, folder and output prefix.
    EventExportOptions options;
    options.clock = clock;
    options.nAroundMicros = a.aroundMicros;
    options.format = a.format;
    options.bOneFile = a.oneFile;
    options.folder = a.exportDir;
    options.programVersion = get_text(74);
    options.prefix = kCliPrefix;
    // The signer is loaded before any clip is planned, so a damaged key stops the command with
    // nothing written.
    if (!LoadExportSigner(options.signer, err))
        return kExitOpen;
    // The recording's bookmarks, read once (a file that cannot be used is said once).
    CBookmarks marks;
    std::string why;
    // When the bookmarks cannot be read, the clips are made without them, with one message for the
    // whole run.
    bool bMarks = LoadSourceBookmarks(rec, inCase, marks, &why);
    if (!bMarks)
        std::fprintf(err, "%sthe bookmarks are left out: %s\n", kCliPrefix, why.c_str());
    // Called with each clip's range. It holds marks by reference, so it can be used only while
    // ExportEvents is running.
    options.fnBookmarks = [&](int64_t tFrom, int64_t tTo) {
        return bMarks ? marks.ForExport(tFrom, tTo) : std::vector<ManifestBookmark>();
    };
    std::vector<EventExport> exports = PlanEventExports(rec, events, options);
    return RunEventExports(rec, exports, [&](EventExport& e) {
        // Each event's planned exports run with one worker, replace existing files only with
        // --yes, and tag each message with its channel; the kept exports are then recorded in the
        // case.
        const int status = RunPlannedExports(rec, e.plan, e.channels, 1, a.yes, true, out, err);
        RecordExportsInCase(inCase, e.channels, out, err);
        return status;
    });
}

// Turns microseconds into seconds with three decimals: 2500000 becomes "2.500".
std::string FormatSeconds(int64_t micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(micros) / 1e6);
    return text;
}

}  // namespace

int RunMotion(int argc, char** argv, FILE* out, FILE* err)
{
    MotionArgs a;
    if (!ParseCommandLine(argc, argv, kMotionUsage, err,
                          [&a](CommandLine& line) { DeclareMotionOptions(line, a); }))
        return kExitUsage;
    std::string why;
    if (!CheckMotionArgs(a, why))
        return UsageError(err, why, kMotionUsage);
    CRecordFile rec;
    RecorderClock clock;
    SourceInCase inCase;
    // Any code other than kExitOk from opening the source, such as 3 for a recording that cannot
    // be opened, is returned as it is.
    if (const int code = OpenRecordingSource(rec, a.source, err, &clock, &inCase); code != kExitOk)
        return code;
    // The range typed is in corrected time: the recorded seconds that meet it are searched.
    clock.RecordedSeconds(a.query.tFrom, a.query.tTo, a.query.tFrom, a.query.tTo);
    // An event's times as shown: corrected, with the recorded time beside them where they differ.
    const auto shown = [&clock](int64_t micros) { return platform::FormatLocalMicros(clock.CorrectedMicros(micros)); };

    CRecordReader range(rec.GetIndex());
    // The range is clamped into 32-bit seconds before SelectRange, so a range that reaches past
    // those limits still selects what lies inside them.
    bool any = range.SelectRange(std::max<int64_t>(a.query.tFrom, INT32_MIN), std::min<int64_t>(a.query.tTo, INT32_MAX));
    // A selected range is not enough: some channel in the mask must also have at least one frame
    // in it.
    if (any) {
        any = false;
        for (int c = 0; c < kRecordChannels; ++c)
            any = any || (((a.query.dwChannels >> c) & 1u) && range.GetFrameCount(c) > 0);
    }
    if (!any) {
        // When one channel was asked for, the message names it one-based. Either way the command
        // ends with exit code 6.
        if (a.channel >= 0)
            std::fprintf(err, "%schannel %d recorded nothing in the range\n", kCliPrefix, a.channel + 1);
        else
            std::fprintf(err, "%sthe recording holds no frame in the range\n", kCliPrefix);
        return kExitNoPicture;
    }

    // The progress bar is drawn only when err is a terminal, so output redirected to a file stays
    // free of it.
    const bool bShowProgress = isatty(fileno(err)) != 0;
    MotionProgress progress;
    if (bShowProgress)
        progress.fnProgress = [err](int64_t done, int64_t total) { DrawProgress(err, done, total, nullptr); };
    // From the recording's cache: read when it is there and still belongs to the recording as it is,
    // else made (every frame of every channel) and kept for the next search. A cache that cannot be
    // kept only costs that next search its speed.
    CMotionCache cache;
    if (a.cache) {
        bool bBuilt = false;
        std::string notice;
        // The callback runs only when the cache is being built. bBuilt lets the progress line that
        // follows be ended with a newline.
        cache.LoadOrBuild(CMotionCache::PathFor(rec), rec, &progress, &notice, [&] {
            bBuilt = true;
            if (bShowProgress)
                std::fprintf(err, "%smaking the motion cache of the recording\n", kCliPrefix);
        });
        if (bBuilt && bShowProgress)
            std::fputc('\n', err);
        if (!notice.empty())
            std::fprintf(err, "%s%s\n", kCliPrefix, notice.c_str());
    }
    // A ready cache is searched without reading the recording's frames; otherwise the recording
    // itself is searched.
    const MotionResult result =
        cache.IsReady() ? SearchMotionCached(rec, cache, a.query, &progress) : SearchMotion(rec, a.query, &progress);
    if (bShowProgress)
        std::fputc('\n', err);

    // A case keeps the search with what it found (audited "search run").
    RecordInCase(inCase, "search", [&](CCase& c) {
        // The case stores the query and its result, with times read through the same clock.
        CaseSearch search = MakeCaseSearch(clock, {a.query}, result);
        return c.RecordSearch(search);
    }, err);

    CFrameProblems problems;
    // Frames whose block list could not be read are listed on err before any results, whatever the
    // output form.
    for (const MotionDamage& d : result.damaged)
        problems.Add(d.nIndex, d.tTime, "cannot read its block list: " + d.why);
    std::fputs(problems.Lines(kCliPrefix).c_str(), err);

    // --export comes before --json: with both, the events are exported and no JSON is printed.
    if (!a.exportDir.empty()) {
        // The events' clips; what the search found goes to err, the clips' paths to out.
        for (const MotionEvent& e : result.events)
            std::fprintf(err, "%sevent C%02d %s - %s\n", kCliPrefix, e.nChannel + 1, shown(e.tStart).c_str(),
                         shown(e.tEnd).c_str());
        if (result.events.empty()) {
            // Finding no events is not an error: the exit code is 0 and no folder or file is made.
            std::fprintf(err, "%snothing moved; nothing was written\n", kCliPrefix);
            return kExitOk;
        }
        std::error_code ec;
        // The folder and any missing parents are made before planning, and a failure here exits
        // with 7.
        std::filesystem::create_directories(a.exportDir, ec);
        if (ec) {
            std::fprintf(err, "%s%s: %s\n", kCliPrefix, a.exportDir.c_str(), ec.message().c_str());
            return kExitOutput;
        }
        return ExportEvents(rec, a, clock, inCase, result.events, out, err);
    }

    // In the JSON, start and end are the recorder's own times; the corrected times are added only
    // when a clock correction applies.
    if (a.json) {
        using Json = nlohmann::ordered_json;
        Json events = Json::array();
        for (const MotionEvent& e : result.events) {
            Json event{{"channel", e.nChannel + 1},
                       {"start", platform::FormatLocalMicros(e.tStart)},
                       {"end", platform::FormatLocalMicros(e.tEnd)},
                       {"startMicros", e.tStart},
                       {"endMicros", e.tEnd},
                       {"seconds", static_cast<double>(e.tEnd - e.tStart) / 1e6},
                       {"peakBlocks", e.nPeakBlocks},
                       {"frames", e.nFrames},
                       {"firstIndex", e.nFirstIndex},
                       {"lastIndex", e.nLastIndex}};
            if (clock.IsCorrected()) {
                // start and end are the recorder's times; these the corrected ones.
                event["correctedStart"] = shown(e.tStart);
                event["correctedEnd"] = shown(e.tEnd);
                event["correctedStartMicros"] = clock.CorrectedMicros(e.tStart);
                event["correctedEndMicros"] = clock.CorrectedMicros(e.tEnd);
            }
            events.push_back(std::move(event));
        }
        Json regions = Json::array();
        for (const PixelRect& r : a.query.regions)
            regions.push_back({{"x", r.x}, {"y", r.y}, {"width", r.w}, {"height", r.h}});
        Json damaged = Json::array();
        for (const MotionDamage& d : result.damaged)
            damaged.push_back({{"index", d.nIndex}, {"time", platform::FormatLocal(d.tTime)}, {"why", d.why}});
        // The document records the query that was run (regions, thresholds and gap) next to what
        // it found, so the output can be read on its own.
        Json doc = {{"recording", a.source.First()},
                          {"regions", regions},
                          {"minBlocks", a.query.nMinBlocks},
                          {"gapSeconds", static_cast<double>(a.query.nGapMicros) / 1e6},
                          {"minDurationSeconds", static_cast<double>(a.query.nMinDurationMicros) / 1e6},
                          {"events", events},
                          {"frames", result.nFrames},
                          {"keyFrames", result.nKeyFrames},
                          {"damagedFrames", result.nDamaged},
                          {"damaged", damaged}};
        if (clock.IsCorrected())
            doc["clockOffsetMillis"] = clock.nOffsetMs;
        // The replace error handler lets text that is not valid UTF-8, such as a damage reason, be
        // written without the dump throwing.
        std::fprintf(out, "%s\n", doc.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        return kExitOk;
    }
    for (const MotionEvent& e : result.events) {
        const std::string start = shown(e.tStart);
        std::string end = shown(e.tEnd);
        // When the first 11 characters (the date and the space after it) match, the end time is
        // shown without its date: "... 10:00:01 - 10:00:07".
        if (end.compare(0, 11, start, 0, 11) == 0)
            end.erase(0, 11);  // the same day: its time only
        // With a clock correction, the recorder's own start time is added to the end of the line.
        const std::string recorded =
            clock.IsCorrected() ? "  (recorded " + platform::FormatLocalMicros(e.tStart) + ")" : std::string();
        std::fprintf(out, "C%02d  %s - %s  %8s s  peak %3d blocks  %d frame%s%s\n", e.nChannel + 1, start.c_str(),
                     end.c_str(), FormatSeconds(e.tEnd - e.tStart).c_str(), e.nPeakBlocks, e.nFrames,
                     e.nFrames == 1 ? "" : "s", recorded.c_str());
    }
    // The summary line counts every frame searched, including the key frames that carry no block
    // list and the damaged frames.
    std::fprintf(out, "%zu event%s in %lld frames (%lld key frames carry no block list; %lld damaged)\n",
                 result.events.size(), result.events.size() == 1 ? "" : "s", static_cast<long long>(result.nFrames),
                 static_cast<long long>(result.nKeyFrames), static_cast<long long>(result.nDamaged));
    return kExitOk;
}
