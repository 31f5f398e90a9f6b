// make-recording: writes a synthetic recording (data file, index file and, if asked, ksinfo.kif) for
// trying out the player, for tests and for benchmarks.

#include "generator.h"
#include "platform/localtime.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

const char kUsage[] =
    "usage: make-recording OUT.vok [options]\n"
    "  --demo                     the demo recording: 4 channels on two days, with ksinfo.kif\n"
    "  --version 256|512          index layout (default 512)\n"
    "  --channels 1,2,...         channels that record, 1..16 (default 1,2,3,4)\n"
    "  --size WxH                 picture size; W a multiple of 16, H of 8 (default 352x288)\n"
    "  --fps N                    frames per second and channel, 1..100 (default 4)\n"
    "  --key-interval K           a key frame every K frames, 0 = first of a period only (default 10)\n"
    "  --quality Q                JPEG quality 1..100 (default 75)\n"
    "  --start \"YYYY-MM-DD HH:MM:SS\"  local start time (default 2024-05-14 12:00:00)\n"
    "  --seconds N                length of each recorded period (default 60)\n"
    "  --segments N --gap S       N periods with S seconds between them (default 1, 60)\n"
    "  --leading-every K          version 512: every K-th frame starts with a leading block\n"
    "  --empty-every K            every K-th index record is empty (K >= 2)\n"
    "  --surplus N                the last N frames lie beyond the header's record count\n"
    "  --break-surplus            the second surplus record breaks the sequence\n"
    "  --kif-bias MINUTES         write ksinfo.kif with this bias (UTC = local + bias)\n"
    "  --broken KIND              none, no-data, no-index, data-magic, data-magic-zero, index-magic,\n"
    "                             index-magic-zero, pairing-differs, identifier-differs, pairing-zero,\n"
    "                             pairing-negative, count-zero, count-one-more, count-one-less\n"
    "  --synthetic                tiny fixed payloads instead of pictures (fast, for big files)\n"
    "  --identifier TEXT          the recorder's identifier (up to 16 characters; default Quorvin-test)\n"
    "  --pairing N                pairing number of the (first) file pair, 1..2147483647 (default 1)\n"
    "  --clock-offset SECONDS     the recorder's clock runs this far ahead (negative: behind): the same\n"
    "                             pictures, recorded and stamped that much later\n"
    "  --split N|day              one recorder's backup as N file pairs (or one a day): OUT-1.vok,\n"
    "                             OUT-2.vok, ... with one identifier and pairing numbers counting up\n"
    "  --overlap K                with --split: each file pair after the first begins with the last K\n"
    "                             frames of the one before it again\n";

struct BrokenName {
    const char* name;
    mkrec::BrokenHeader kind;
};

const BrokenName kBrokenNames[] = {
    {"none", mkrec::BrokenHeader::None},
    {"no-data", mkrec::BrokenHeader::NoDataFile},
    {"no-index", mkrec::BrokenHeader::NoIndexFile},
    {"data-magic", mkrec::BrokenHeader::DataMagic},
    {"data-magic-zero", mkrec::BrokenHeader::DataMagicZeroNot512},
    {"index-magic", mkrec::BrokenHeader::IndexMagic},
    {"index-magic-zero", mkrec::BrokenHeader::IndexMagicZeroNot512},
    {"pairing-differs", mkrec::BrokenHeader::PairingDiffers},
    {"identifier-differs", mkrec::BrokenHeader::IdentifierDiffers},
    {"pairing-zero", mkrec::BrokenHeader::PairingZero},
    {"pairing-negative", mkrec::BrokenHeader::PairingNegative},
    {"count-zero", mkrec::BrokenHeader::CountZero},
    {"count-one-more", mkrec::BrokenHeader::CountOneMore},
    {"count-one-less", mkrec::BrokenHeader::CountOneLess},
};

// Accepts only an optional '-' followed by digits covering the whole text. Leading '+', spaces,
// trailing characters ("12x" stops at 'x') and values outside int all fail.
bool ParseInt(std::string_view text, int& out)
{
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end;
}

// The bounds are inclusive. When the number parses but is out of range, out already holds it while
// the function returns false.
bool ParseIntIn(std::string_view text, int lo, int hi, int& out)
{
    return ParseInt(text, out) && out >= lo && out <= hi;
}

// Exit status 2 marks usage errors, while file-system and write failures return 1.
int Usage(const std::string& problem)
{
    std::fprintf(stderr, "make-recording: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// Reports the size of a written file, or "no ... written" when the size cannot be read, for
// example when the file does not exist.
std::string FileLine(const std::string& path, const char* what)
{
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec)
        return std::string("no ") + what + " written (" + path + ")";
    return "wrote " + path + " (" + std::to_string(size) + " bytes)";
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out;
    bool demo = false;
    // --demo refuses to combine with any option that sets this flag.
    bool pictureOptions = false;  // options that describe channels and periods, which --demo fixes
    int version = 512;
    // Channels are kept 0-based here; --channels takes them 1-based and subtracts one.
    std::vector<int> channels = {0, 1, 2, 3};
    int width = 352, height = 288, fps = 4, keyInterval = 10, quality = 75;
    int64_t start = platform::MakeLocal(2024, 5, 14, 12, 0, 0);
    int seconds = 60, segments = 1, gap = 60;
    int leadingEvery = 0, emptyEvery = 0, surplus = 0;
    bool breakSurplus = false, kif = false, synthetic = false;
    int kifBias = 0;
    mkrec::BrokenHeader broken = mkrec::BrokenHeader::None;
    std::string identifier;
    int pairing = 1, clockOffset = 0, overlap = 0;
    mkrec::SplitPlan split;
    bool splitting = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Anything not starting with "--" is taken as the output path. This includes single-dash
        // words other than -h, such as "-x".
        if (arg.rfind("--", 0) != 0) {
            if (!out.empty())
                return Usage("more than one output file: " + out + ", " + arg);
            out = arg;
            continue;
        }
        // These valueless flags are matched before the value is fetched, so they never swallow the
        // next argument.
        if (arg == "--demo") {
            demo = true;
            continue;
        }
        if (arg == "--break-surplus") {
            breakSurplus = true;
            continue;
        }
        if (arg == "--synthetic") {
            synthetic = true;
            continue;
        }
        // Every other option, including an unknown one, consumes the next argument even when it
        // begins with "--". An unknown option last on the line is therefore reported as needing a
        // value.
        if (i + 1 >= argc)
            return Usage(arg + " needs a value");
        const std::string value = argv[++i];
        const std::string bad = "bad value for " + arg + ": " + value;
        if (arg == "--version") {
            if (!ParseInt(value, version) || (version != 256 && version != 512))
                return Usage(bad);
        } else if (arg == "--channels") {
            // The list replaces the default channels. An empty entry ("1,,2" or a trailing comma)
            // fails to parse, and a repeat fails the set insert. Order is kept, so "3,1" gives {2,
            // 0}.
            channels.clear();
            std::set<int> seen;
            size_t from = 0;
            while (true) {
                const size_t comma = value.find(',', from);
                int c;
                // When no comma is left, comma is npos, and npos - from makes substr run to the
                // end of the text.
                if (!ParseIntIn(std::string_view(value).substr(from, comma - from), 1, 16, c) || !seen.insert(c).second)
                    return Usage(bad);
                channels.push_back(c - 1);
                if (comma == std::string::npos)
                    break;
                from = comma + 1;
            }
            pictureOptions = true;
        } else if (arg == "--size") {
            // The text is split at the first 'x': for "352x288", the width must lie in 16..4080
            // and be a multiple of 16, and the height in 8..4080 and a multiple of 8.
            const size_t x = value.find('x');
            if (x == std::string::npos || !ParseIntIn(std::string_view(value).substr(0, x), 16, 4080, width) ||
                !ParseIntIn(std::string_view(value).substr(x + 1), 8, 4080, height) || width % 16 != 0 ||
                height % 8 != 0)
                return Usage(bad);
            pictureOptions = true;
        } else if (arg == "--fps") {
            if (!ParseIntIn(value, 1, 100, fps))
                return Usage(bad);
            pictureOptions = true;
        } else if (arg == "--key-interval") {
            if (!ParseIntIn(value, 0, 1000000, keyInterval))
                return Usage(bad);
            pictureOptions = true;
        } else if (arg == "--quality") {
            if (!ParseIntIn(value, 1, 100, quality))
                return Usage(bad);
            pictureOptions = true;
        } else if (arg == "--start") {
            if (!platform::ParseLocal(value, start))
                return Usage(bad);
            pictureOptions = true;
        } else if (arg == "--seconds") {
            if (!ParseIntIn(value, 1, 100000000, seconds))
                return Usage(bad);
            pictureOptions = true;
        } else if (arg == "--segments") {
            if (!ParseIntIn(value, 1, 100000, segments))
                return Usage(bad);
            pictureOptions = true;
        } else if (arg == "--gap") {
            if (!ParseIntIn(value, 0, 100000000, gap))
                return Usage(bad);
            pictureOptions = true;
        } else if (arg == "--leading-every") {
            if (!ParseIntIn(value, 0, 100000000, leadingEvery))
                return Usage(bad);
        } else if (arg == "--empty-every") {
            // The default 0 is accepted here; 1 is refused because the usage text requires K >= 2.
            if (!ParseIntIn(value, 0, 100000000, emptyEvery) || emptyEvery == 1)
                return Usage(bad);
        } else if (arg == "--surplus") {
            if (!ParseIntIn(value, 0, 100000000, surplus))
                return Usage(bad);
        } else if (arg == "--kif-bias") {
            // The bias is limited to one day either way. Giving this option turns on ksinfo.kif
            // even with a bias of 0.
            if (!ParseIntIn(value, -1440, 1440, kifBias))
                return Usage(bad);
            kif = true;
        } else if (arg == "--identifier") {
            if (value.empty() || value.size() > 16)
                return Usage(bad);
            identifier = value;
        } else if (arg == "--pairing") {
            if (!ParseIntIn(value, 1, 2147483647, pairing))
                return Usage(bad);
        } else if (arg == "--clock-offset") {
            if (!ParseIntIn(value, -100000000, 100000000, clockOffset))
                return Usage(bad);
        } else if (arg == "--split") {
            // "day" selects one part per day; otherwise the value is a part count between 1 and
            // 1000.
            if (value == "day")
                split.byDay = true;
            else if (!ParseIntIn(value, 1, 1000, split.parts))
                return Usage(bad);
            splitting = true;
        } else if (arg == "--overlap") {
            if (!ParseIntIn(value, 0, 1000000, overlap))
                return Usage(bad);
        } else if (arg == "--broken") {
            bool found = false;
            // The names are distinct, so at most one entry matches even though the loop does not
            // stop early.
            for (const BrokenName& b : kBrokenNames) {
                if (value == b.name) {
                    broken = b.kind;
                    found = true;
                }
            }
            if (!found)
                return Usage(bad);
        } else {
            return Usage("unknown option " + arg);
        }
    }
    if (out.empty())
        return Usage("no output file");
    // The index path is made by replacing the last three characters with "vkx" (see the summary
    // loop): "a.vok" gives "a.vkx" and "abcd" gives "avkx". A name already ending in vkx would
    // make the data and index files the same file.
    if (out.size() < 4 || out.compare(out.size() - 3, 3, "vkx") == 0)
        return Usage("the output name must end in three letters other than vkx (the index takes that name): " + out);
    if (overlap > 0 && !splitting)
        return Usage("--overlap needs --split");
    if (splitting && (surplus > 0 || broken != mkrec::BrokenHeader::None))
        return Usage("--split cannot be combined with --surplus or --broken");
    // Only the picture and time options conflict with --demo; --version, --leading-every, --broken
    // and the rest still apply to the demo plan.
    if (demo && pictureOptions)
        return Usage("--demo fixes channels, sizes and times; leave out --channels, --size, --fps, "
                     "--key-interval, --quality, --start, --seconds, --segments and --gap");

    mkrec::Plan plan;
    if (demo) {
        plan = mkrec::DemoPlan();
    } else {
        for (int c : channels) {
            // The quality is set after MakeChannel, so --quality overrides whatever it chose.
            mkrec::ChannelPlan cp = mkrec::MakeChannel(c, width, height, fps, keyInterval);
            cp.quality = quality;
            plan.channels.push_back(cp);
        }
        // Period s begins (seconds + gap) * s after the start, computed in 64 bits: with the
        // defaults 60 and 60, the periods begin at start, start + 120, start + 240 and so on.
        for (int s = 0; s < segments; ++s)
            plan.segments.push_back({start + static_cast<int64_t>(s) * (seconds + gap), seconds});
    }
    // A clock ahead: every period recorded (and its pictures stamped) that much later.
    for (mkrec::SegmentPlan& segment : plan.segments)
        segment.start += clockOffset;
    plan.version = version;
    plan.leadingEvery = leadingEvery;
    plan.emptyEvery = emptyEvery;
    plan.surplus = surplus;
    plan.breakSurplusChain = breakSurplus;
    plan.broken = broken;
    plan.syntheticPayload = synthetic;
    // Without --kif-bias, writeKif and kifBias keep whatever values the plan already had.
    if (kif) {
        plan.writeKif = true;
        plan.kifBias = kifBias;
    }
    // Checked on the plan before building, so an oversized request is refused without doing the
    // expensive work.
    if (mkrec::PlannedFrames(plan) > 0xFFFFFFF0LL)
        return Usage("too many frames for 32-bit record numbers");

    const std::filesystem::path outPath(out);
    std::error_code ec;
    // A bare file name has no parent, so nothing is created.
    if (outPath.has_parent_path()) {
        std::filesystem::create_directories(outPath.parent_path(), ec);
        if (ec) {
            std::fprintf(stderr, "make-recording: cannot create %s: %s\n", outPath.parent_path().c_str(),
                         ec.message().c_str());
            return 1;
        }
    }
    // ksinfo.kif is always placed beside the output file.
    const std::string kifPath = (outPath.has_parent_path() ? outPath.parent_path() / "ksinfo.kif"
                                                           : std::filesystem::path("ksinfo.kif")).string();
    // Checked before anything is written, so the later note refers to a file this run left
    // untouched. An error from exists leaves the value false.
    const bool staleKif = !plan.writeKif && std::filesystem::exists(kifPath, ec);

    // The timing covers building and writing but not the summary.
    const auto t0 = std::chrono::steady_clock::now();
    mkrec::Recording rec = mkrec::BuildRecording(plan);
    // Zero-filling first means a shorter identifier leaves no bytes of the previous one behind.
    if (!identifier.empty()) {
        std::fill(std::begin(rec.identifier), std::end(rec.identifier), uint8_t{0});
        std::copy(identifier.begin(), identifier.end(), std::begin(rec.identifier));
    }
    // The pairing is always overwritten, with 1 when --pairing is absent.
    rec.pairing = pairing;
    std::vector<std::pair<std::string, mkrec::Recording>> files;
    if (splitting) {
        // SplitRecording reads the overlap and first pairing from split, so both must be set
        // before the call. The part paths are numbered from 1.
        split.overlap = overlap;
        split.firstPairing = pairing;
        std::vector<mkrec::Recording> parts = mkrec::SplitRecording(rec, split);
        for (size_t k = 0; k < parts.size(); ++k)
            files.emplace_back(mkrec::SplitPartPath(out, static_cast<int>(k + 1)), std::move(parts[k]));
    } else {
        // rec is copied, not moved, because the summary below still reads its frames.
        files.emplace_back(out, rec);
    }
    std::string error;
    // Writing stops at the first failure; parts written before it stay on disk.
    for (const auto& [path, part] : files)
        if (!mkrec::WriteRecording(part, path, &error)) {
            std::fprintf(stderr, "make-recording: %s\n", error.c_str());
            return 1;
        }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    // The summary counts the whole recording before any split. It takes the earliest and latest
    // times of non-empty frames within the header's count; surplus frames are not included.
    size_t empty = 0;
    int64_t first = 0, last = 0;
    bool any = false;
    for (const mkrec::Frame& f : rec.frames) {
        if (f.empty) {
            ++empty;
            continue;
        }
        first = any ? std::min(first, f.time) : f.time;
        last = any ? std::max(last, f.time) : f.time;
        any = true;
    }
    for (const auto& [path, part] : files) {
        // This must match the derivation that the name check above relies on.
        const std::string index = path.substr(0, path.size() - 3) + "vkx";
        std::printf("%s\n%s\n", FileLine(path, "data file").c_str(), FileLine(index, "index file").c_str());
        // Per-part record counts are shown only when the recording was split.
        if (files.size() > 1)
            std::printf("  pairing %d: %zu index records\n", part.pairing, part.frames.size());
    }
    if (plan.writeKif)
        std::printf("wrote %s (bias %d minutes)\n", kifPath.c_str(), plan.kifBias);
    else if (staleKif)
        std::printf("note: %s was already there and was left as it is\n", kifPath.c_str());
    std::printf("version %d: %zu index records within the header's count (%zu frames, %zu empty), %zu beyond it\n",
                plan.version, rec.frames.size(), rec.frames.size() - empty, empty, rec.surplus.size());
    std::string list;
    for (const mkrec::ChannelPlan& c : plan.channels)
        list += (list.empty() ? "" : ",") + std::to_string(c.channel + 1);
    // When every frame is empty there is no time range to print, so the line is skipped.
    if (any)
        std::printf("channels %s, %s to %s%s, in %.2f s\n", list.c_str(), platform::FormatLocal(first).c_str(),
                    platform::FormatLocal(last).c_str(), synthetic ? ", synthetic payloads" : "", elapsed);
    if (plan.broken != mkrec::BrokenHeader::None)
        std::printf("broken header: the reader's open code will be %d\n",
                    mkrec::ExpectedOpenCode(plan.broken, plan.version));
    return 0;
}
