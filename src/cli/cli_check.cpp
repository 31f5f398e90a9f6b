/*
 * Runs the check command. It parses the recording source and an optional channel and local day,
 * opens the recording, and narrows it to that day. It then hands the chosen channels, ordered by
 * frame count, and the already-read index to CheckChannels, which reports progress through a
 * callback. The results are sorted back into channel order and printed with each channel's
 * damaged, after-damage and no-key-frame frames, gaps and backward times. A summary follows, and
 * the exit code is kExitDamagedFound only when at least one frame is damaged.
 */
#include "cli/cli_check.h"
#include "cli/cli_common.h"
#include "cli/cli_options.h"
#include "cli/cli_values.h"

#include "platform/localtime.h"
#include "store/record_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const char kCheckUsage[] =
    "usage: quorvin-cli check FILE.vok [--channel N] [--day YYYY-MM-DD]\n"
    "  reads and decodes every frame of every channel (or of channel N, 1..16; of that local day) and\n"
    "  reports damaged frames (that cannot be read or decoded), frames kept after a damaged frame (they\n"
    "  may show stale blocks until the next key frame), frames without a key frame before them (left out\n"
    "  of exports), gaps of more than 10 seconds and times that run backward. Exit status 10 only when a\n"
    "  frame is damaged.\n";

// year, month and day are meaningful only when hasDay is set.
struct CheckArgs {
    RecordingSource source;
    int channel = -1;  // zero-based; -1: every channel
    bool hasDay = false;
    int year = 0, month = 0, day = 0;
};

// The option table of check.
void DeclareCheckOptions(CommandLine& line, CheckArgs& a)
{
    DeclareRecordingSource(line, a.source);
    // Stored zero-based: later code compares it with the loop index c and adds 1 when printing.
    line.Value("--channel", ParseChannel, Into(a.channel), Says("the channel must be a number from 1 to 16"));
    // One callback sets hasDay together with the date fields, so they are never set separately.
    line.Value(
        "--day", ParseDay,
        [&a](const CalendarDay& d) {
            a.hasDay = true;
            a.year = d.year;
            a.month = d.month;
            a.day = d.day;
        },
        SaysWithValue("not a date \"YYYY-MM-DD\": "));
}

// Example: 1 gives "1 frame"; 0 and 3 give "0 frames" and "3 frames".
std::string Plural(int n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunCheck(int argc, char** argv, FILE* out, FILE* err)
{
    CheckArgs a;
    if (!ParseCommandLine(argc, argv, kCheckUsage, err, [&a](CommandLine& line) { DeclareCheckOptions(line, a); }))
        return kExitUsage;
    std::string why;

    CRecordFile rec;
    if (const int code = OpenRecordingSource(rec, a.source, err); code != kExitOk)
        return code;
    // request.path is the first file of the source; the workers use it together with the index.
    CheckRequest request;
    request.path = a.source.First();
    std::string where;
    // The range runs from local midnight of the day to local midnight of the next day. Day + 1 is
    // passed to MakeLocal as is.
    if (a.hasDay) {
        request.bRange = true;
        request.tFrom = platform::MakeLocal(a.year, a.month, a.day);
        request.tTo = platform::MakeLocal(a.year, a.month, a.day + 1);
        char text[32];
        std::snprintf(text, sizeof text, " on %04d-%02d-%02d", a.year, a.month, a.day);
        where = text;
        // The end passed to SelectRange is tTo - 1, the day's last second. No frame is found when
        // selection fails or the selected range starts at or after the next midnight.
        if (!rec.SelectRange(request.tFrom, request.tTo - 1) || rec.GetRangeStart() >= request.tTo) {
            std::fprintf(err, "quorvin-cli: the recording holds no frame%s\n", where.c_str());
            return kExitNoPicture;
        }
    }
    // Channels with the most frames go first, so that the workers end at about the same time.
    int total = 0;
    // total is the sum of the chosen channels' frame counts and is the denominator of the progress
    // bar.
    for (int c = 0; c < kRecordChannels; ++c) {
        if ((a.channel < 0 || a.channel == c) && rec.GetFrameCount(c) > 0) {
            request.channels.push_back(c);
            total += rec.GetFrameCount(c);
        }
    }
    if (request.channels.empty()) {
        if (a.channel >= 0)
            std::fprintf(err, "quorvin-cli: channel %d recorded nothing%s\n", a.channel + 1, where.c_str());
        else
            std::fprintf(err, "quorvin-cli: the recording holds no frame of a channel%s\n", where.c_str());
        return kExitNoPicture;
    }
    // Ties keep the channel order because the sort is stable.
    std::stable_sort(request.channels.begin(), request.channels.end(),
                     [&](int x, int y) { return rec.GetFrameCount(x) > rec.GetFrameCount(y); });
    // Read from the recording opened here for the summary line printed after the checks.
    const unsigned int nPassedOver = rec.GetPassedOverRecords();
    request.index = rec.GetIndex();  // the workers read it; the recording is not opened again

    const bool bShowProgress = isatty(fileno(err)) != 0;
    std::vector<ChannelCheck> results;
    // The callback receives the count of frames done so far. It draws the bar only when err is a
    // terminal.
    const bool bChecked = CheckChannels(
        request, results, [&](int done) { if (bShowProgress) DrawProgress(err, done, total, "frames"); }, &why);
    if (bShowProgress)
        std::fputc('\n', err);
    // A failure of the check as a whole (not damaged frames) gives kExitOpen with the reason.
    if (!bChecked) {
        std::fprintf(err, "quorvin-cli: %s\n", why.c_str());
        return kExitOpen;
    }

    // Sorted by channel number, so the report is in channel order whatever order CheckChannels
    // returns the results in.
    std::sort(results.begin(), results.end(),
              [](const ChannelCheck& x, const ChannelCheck& y) { return x.nChannel < y.nChannel; });
    int frames = 0, damaged = 0, damagedChannels = 0, afterDamage = 0, noKeyFrame = 0;
    // A heading with its frames, each as DescribeFrame words it; nothing when there are none.
    const auto list = [&](const char* heading, const std::vector<CheckedFrame>& v) {
        // Channels with nothing in a category print no heading for it.
        if (v.empty())
            return;
        std::fprintf(out, "  %s:\n", heading);
        for (const CheckedFrame& f : v)
            std::fprintf(out, "    %s\n", DescribeFrame(f.nIndex, f.tTime, f.reason).c_str());
    };
    // One summary line per channel, then the frame lists, gaps and backward times. The totals for
    // the final line are added up as it goes.
    for (const ChannelCheck& r : results) {
        std::fprintf(out, "C%02d: %s, %d damaged, %d after damage, %d without key frame, %s, %s\n", r.nChannel + 1,
                     Plural(r.nFrames, "frame", "frames").c_str(), static_cast<int>(r.damaged.size()),
                     static_cast<int>(r.afterDamage.size()), static_cast<int>(r.noKeyFrame.size()),
                     Plural(static_cast<int>(r.gaps.size()), "gap", "gaps").c_str(),
                     Plural(static_cast<int>(r.backward.size()), "backward time", "backward times").c_str());
        list("damaged (cannot be read or decoded; left out of exports)", r.damaged);
        list("after damage (kept; may show stale blocks until the next key frame)", r.afterDamage);
        list("without key frame (no key frame before them; left out of exports)", r.noKeyFrame);
        // Seconds between the two times. Example: tFrom 1000 and tTo 1015 print "gap of 15
        // seconds".
        for (const CheckGap& g : r.gaps)
            std::fprintf(out, "  gap of %lld seconds: %s to %s\n", static_cast<long long>(g.tTo) - g.tFrom,
                         platform::FormatLocal(g.tFrom).c_str(), platform::FormatLocal(g.tTo).c_str());
        // Each frame whose time is earlier than the one before it is worded like the other frames,
        // with the earlier time in the reason.
        for (const CheckBackward& b : r.backward) {
            const std::string why = "its time runs backward from " + platform::FormatLocal(b.tBefore);
            std::fprintf(out, "  %s\n", DescribeFrame(b.nIndex, b.tTime, why).c_str());
        }
        frames += r.nFrames;
        damaged += static_cast<int>(r.damaged.size());
        afterDamage += static_cast<int>(r.afterDamage.size());
        noKeyFrame += static_cast<int>(r.noKeyFrame.size());
        damagedChannels += r.damaged.empty() ? 0 : 1;
    }
    // Printed only when index records beyond the header's count were passed over; the wording
    // follows the count.
    if (nPassedOver > 0)
        std::fprintf(out, "passed over: %u index record%s beyond the header's count (%s not continue the index, or "
                          "%s data lies past the end of the data file)\n",
                     nPassedOver, nPassedOver == 1 ? "" : "s", nPassedOver == 1 ? "it does" : "they do",
                     nPassedOver == 1 ? "its" : "their");
    // Example: 2 after damage and no others gives ", 2 after damage".
    std::string others;
    if (afterDamage > 0)
        others += ", " + std::to_string(afterDamage) + " after damage";
    if (noKeyFrame > 0)
        others += ", " + std::to_string(noKeyFrame) + " without key frame";
    // Only damaged frames stop the result from being clean; after-damage and no-key-frame frames
    // are listed but still give kExitOk.
    if (damaged == 0) {
        std::fprintf(out, "clean: %s in %s%s\n", Plural(frames, "frame", "frames").c_str(),
                     Plural(static_cast<int>(results.size()), "channel", "channels").c_str(), others.c_str());
        return kExitOk;
    }
    // Example: "damaged: 3 frames of 1200 in 1 of 4 channels". The result is kExitDamagedFound.
    std::fprintf(out, "damaged: %s of %s in %d of %s%s\n", Plural(damaged, "frame", "frames").c_str(),
                 std::to_string(frames).c_str(), damagedChannels,
                 Plural(static_cast<int>(results.size()), "channel", "channels").c_str(), others.c_str());
    return kExitDamagedFound;
}
