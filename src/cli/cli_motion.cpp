#include "cli/cli_motion.h"
#include "cli/cli_common.h"
#include "cli/cli_export.h"

#include "app/texts.h"

#include "platform/localtime.h"
#include "search/motion_cache.h"
#include "search/motion_search.h"
#include "store/record_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <cstdlib>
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

struct MotionArgs {
    std::string file;
    bool json = false;
    bool cache = true;
    bool hasChannel = false;
    int channel = -1;  // zero-based; -1: all
    bool hasDay = false;
    int year = 0, month = 0, day = 0;
    std::string from, to;  // as given
    MotionQuery query;
    std::string exportDir;  // empty: no export
    ExportFormat format = ExportFormat::Avi;
    int64_t aroundMicros = 3'000'000;
    bool oneFile = false;
    bool hasFormat = false;
    bool yes = false;
};

// Seconds as a decimal number, at least 0, at most a day; false otherwise.
bool ParseSeconds(const std::string& v, int64_t& micros)
{
    char* end = nullptr;
    const double s = std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !(s >= 0) || s > 86400)
        return false;
    micros = std::llround(s * 1e6);
    return true;
}

// "HH:MM:SS" on the day, or a whole time; false with why.
bool ParseRangeTime(const MotionArgs& a, const std::string& v, int64_t& t, std::string& why)
{
    if (platform::ParseTimeArgument(v, t))
        return true;
    int h = 0, m = 0, s = 0;
    char end = 0;
    if (a.hasDay && std::sscanf(v.c_str(), "%d:%d:%d%c", &h, &m, &s, &end) == 3 && h >= 0 && h < 24 && m >= 0 &&
        m < 60 && s >= 0 && s < 60) {
        t = platform::MakeLocal(a.year, a.month, a.day, h, m, s);
        return true;
    }
    why = "not a time \"YYYY-MM-DD HH:MM:SS\" (or HH:MM:SS on --day): " + v;
    return false;
}

bool ParseMotionArgs(int argc, char** argv, MotionArgs& a, std::string& why)
{
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string v;
        const auto value = [&]() {
            if (i + 1 >= argc) {
                why = arg + " needs a value";
                return false;
            }
            v = argv[++i];
            return true;
        };
        if (arg == "--json") {
            a.json = true;
        } else if (arg == "--no-cache") {
            a.cache = false;
        } else if (arg == "--yes") {
            a.yes = true;
        } else if (arg == "--export") {
            if (!value() || v.empty()) {
                why = "--export needs a folder";
                return false;
            }
            a.exportDir = v;
        } else if (arg == "--format") {
            if (!value())
                return false;
            if (v == "avi" || v == "mp4" || v == "native") {
                a.hasFormat = true;
                a.format = v == "avi" ? ExportFormat::Avi : v == "mp4" ? ExportFormat::Mp4 : ExportFormat::Native;
            } else {
                why = "the format must be avi, mp4 or native: " + v;
                return false;
            }
        } else if (arg == "--one-file") {
            a.oneFile = true;
        } else if (arg == "--around") {
            if (!value() || !ParseSeconds(v, a.aroundMicros) || a.aroundMicros > 3'600'000'000) {
                why = "--around takes seconds from 0 to 3600: " + v;
                return false;
            }
        } else if (arg == "--channel") {
            if (!value())
                return false;
            a.hasChannel = true;
            if (v == "all") {
                a.channel = -1;
            } else if (ParseNumberArgument(v, 1, kRecordChannels, a.channel)) {
                a.channel -= 1;
            } else {
                why = "the channel must be a number from 1 to 16 or all";
                return false;
            }
        } else if (arg == "--day") {
            if (!value() || !ParseDayArgument(v, a.year, a.month, a.day, why))
                return false;
            a.hasDay = true;
        } else if (arg == "--from" || arg == "--to") {
            if (!value())
                return false;
            (arg == "--from" ? a.from : a.to) = v;
        } else if (arg == "--region") {
            if (!value())
                return false;
            PixelRect r;
            char end = 0;
            if (std::sscanf(v.c_str(), "%d,%d,%d,%d%c", &r.x, &r.y, &r.w, &r.h, &end) != 4 || r.x < 0 || r.y < 0 ||
                r.w <= 0 || r.h <= 0) {
                why = "--region takes X,Y,W,H in picture pixels (X, Y at least 0; W, H at least 1): " + v;
                return false;
            }
            a.query.regions.push_back(r);
        } else if (arg == "--min-blocks") {
            if (!value() || !ParseNumberArgument(v, 1, 65535, a.query.nMinBlocks)) {
                why = "--min-blocks must be a number from 1 to 65535";
                return false;
            }
        } else if (arg == "--min-duration" || arg == "--gap") {
            if (!value() ||
                !ParseSeconds(v, arg == "--gap" ? a.query.nGapMicros : a.query.nMinDurationMicros)) {
                why = arg + " takes seconds from 0 to 86400: " + v;
                return false;
            }
        } else if (!TakeFileArgument(arg, a.file, why)) {
            return false;
        }
    }
    if (a.file.empty()) {
        why = "no recording given";
        return false;
    }
    if (!a.hasChannel) {
        why = "--channel is required (a number from 1 to 16, or all)";
        return false;
    }
    a.query.dwChannels = a.channel < 0 ? 0xFFFFu : 1u << a.channel;
    if (a.hasDay) {
        a.query.tFrom = platform::MakeLocal(a.year, a.month, a.day);
        a.query.tTo = platform::MakeLocal(a.year, a.month, a.day + 1) - 1;
    }
    if (!a.from.empty() && !ParseRangeTime(a, a.from, a.query.tFrom, why))
        return false;
    if (!a.to.empty() && !ParseRangeTime(a, a.to, a.query.tTo, why))
        return false;
    if (a.query.tFrom > a.query.tTo) {
        why = "--from lies after --to";
        return false;
    }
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
        a.format = ExportFormat::Mp4;
    }
    return true;
}

// Exports each clip as the export command would (file name, manifest, messages), one after the other;
// a clip with chapters (a reel) carries them in place of the recording's bookmarks.
int ExportClips(CRecordFile& rec, const MotionArgs& a, const std::vector<MotionReel>& clips, FILE* out, FILE* err)
{
    int status = kExitOk;
    for (const MotionReel& reel : clips) {
        const MotionClip& clip = reel.clip;
        if (!rec.SelectRange(clip.tFrom, clip.tTo))
            continue;
        ExportPlan plan;
        plan.recording = a.file;
        plan.wholeTime = false;
        plan.tStart = std::max<int64_t>(clip.tFrom, rec.GetRangeStart());
        plan.tEnd = std::min<int64_t>(clip.tTo, rec.GetRangeEnd());
        plan.format = a.format;
        plan.programVersion = get_text(74);
        plan.recordingId = rec.GetRecordingIdHex();
        plan.prefix = kCliPrefix;
        plan.bookmarks = reel.chapters.empty() ? RangeBookmarks(rec, plan.tStart, plan.tEnd, err) : reel.chapters;
        std::vector<std::unique_ptr<ChannelExport>> channels = PlanChannelExports(rec, plan, clip.nChannel, a.exportDir);
        if (channels.empty())
            continue;
        status = std::max(status, RunPlannedExports(rec, plan, channels, 1, a.yes, true, out, err));
        if (status == kExitInterrupted)
            break;
    }
    return status;
}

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
    std::string why;
    if (!ParseMotionArgs(argc, argv, a, why))
        return UsageError(err, why, kMotionUsage);
    CRecordFile rec;
    if (!OpenRecording(rec, a.file, err))
        return kExitOpen;

    CRecordReader range(rec.GetIndex());
    bool any = range.SelectRange(std::max<int64_t>(a.query.tFrom, INT32_MIN), std::min<int64_t>(a.query.tTo, INT32_MAX));
    if (any) {
        any = false;
        for (int c = 0; c < kRecordChannels; ++c)
            any = any || (((a.query.dwChannels >> c) & 1u) && range.GetFrameCount(c) > 0);
    }
    if (!any) {
        if (a.channel >= 0)
            std::fprintf(err, "%schannel %d recorded nothing in the range\n", kCliPrefix, a.channel + 1);
        else
            std::fprintf(err, "%sthe recording holds no frame in the range\n", kCliPrefix);
        return kExitNoPicture;
    }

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
    const MotionResult result =
        cache.IsReady() ? SearchMotionCached(rec, cache, a.query, &progress) : SearchMotion(rec, a.query, &progress);
    if (bShowProgress)
        std::fputc('\n', err);

    CFrameProblems problems;
    for (const MotionDamage& d : result.damaged)
        problems.Add(d.nIndex, d.tTime, "cannot read its block list: " + d.why);
    std::fputs(problems.Lines(kCliPrefix).c_str(), err);

    if (!a.exportDir.empty()) {
        // The events' clips; what the search found goes to err, the clips' paths to out.
        for (const MotionEvent& e : result.events)
            std::fprintf(err, "%sevent C%02d %s - %s\n", kCliPrefix, e.nChannel + 1,
                         platform::FormatLocalMicros(e.tStart).c_str(), platform::FormatLocalMicros(e.tEnd).c_str());
        if (result.events.empty()) {
            std::fprintf(err, "%snothing moved; nothing was written\n", kCliPrefix);
            return kExitOk;
        }
        std::error_code ec;
        std::filesystem::create_directories(a.exportDir, ec);
        if (ec) {
            std::fprintf(err, "%s%s: %s\n", kCliPrefix, a.exportDir.c_str(), ec.message().c_str());
            return kExitOutput;
        }
        std::vector<MotionReel> clips;
        if (a.oneFile) {
            clips = MotionReels(result.events, a.aroundMicros, &rec);
        } else {
            for (const MotionClip& clip : MotionClips(result.events, a.aroundMicros, &rec))
                clips.push_back({clip, {}});
        }
        return ExportClips(rec, a, clips, out, err);
    }

    if (a.json) {
        using Json = nlohmann::ordered_json;
        Json events = Json::array();
        for (const MotionEvent& e : result.events)
            events.push_back({{"channel", e.nChannel + 1},
                              {"start", platform::FormatLocalMicros(e.tStart)},
                              {"end", platform::FormatLocalMicros(e.tEnd)},
                              {"startMicros", e.tStart},
                              {"endMicros", e.tEnd},
                              {"seconds", static_cast<double>(e.tEnd - e.tStart) / 1e6},
                              {"peakBlocks", e.nPeakBlocks},
                              {"frames", e.nFrames},
                              {"firstIndex", e.nFirstIndex},
                              {"lastIndex", e.nLastIndex}});
        Json regions = Json::array();
        for (const PixelRect& r : a.query.regions)
            regions.push_back({{"x", r.x}, {"y", r.y}, {"width", r.w}, {"height", r.h}});
        Json damaged = Json::array();
        for (const MotionDamage& d : result.damaged)
            damaged.push_back({{"index", d.nIndex}, {"time", platform::FormatLocal(d.tTime)}, {"why", d.why}});
        const Json doc = {{"recording", a.file},
                          {"regions", regions},
                          {"minBlocks", a.query.nMinBlocks},
                          {"gapSeconds", static_cast<double>(a.query.nGapMicros) / 1e6},
                          {"minDurationSeconds", static_cast<double>(a.query.nMinDurationMicros) / 1e6},
                          {"events", events},
                          {"frames", result.nFrames},
                          {"keyFrames", result.nKeyFrames},
                          {"damagedFrames", result.nDamaged},
                          {"damaged", damaged}};
        std::fprintf(out, "%s\n", doc.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
        return kExitOk;
    }
    for (const MotionEvent& e : result.events) {
        const std::string start = platform::FormatLocalMicros(e.tStart);
        std::string end = platform::FormatLocalMicros(e.tEnd);
        if (end.compare(0, 11, start, 0, 11) == 0)
            end.erase(0, 11);  // the same day: its time only
        std::fprintf(out, "C%02d  %s - %s  %8s s  peak %3d blocks  %d frame%s\n", e.nChannel + 1, start.c_str(),
                     end.c_str(), FormatSeconds(e.tEnd - e.tStart).c_str(), e.nPeakBlocks, e.nFrames,
                     e.nFrames == 1 ? "" : "s");
    }
    std::fprintf(out, "%zu event%s in %lld frames (%lld key frames carry no block list; %lld damaged)\n",
                 result.events.size(), result.events.size() == 1 ? "" : "s", static_cast<long long>(result.nFrames),
                 static_cast<long long>(result.nKeyFrames), static_cast<long long>(result.nDamaged));
    return kExitOk;
}
