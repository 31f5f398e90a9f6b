#include "cli/cli_check.h"
#include "cli/cli_common.h"

#include "codec/frame_decoder.h"
#include "platform/localtime.h"
#include "store/record_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

const char kCheckUsage[] =
    "usage: quorvin-cli check FILE.vok [--channel N] [--day YYYY-MM-DD]\n"
    "  reads and decodes every frame of every channel (or of channel N, 1..16; of that local day) and\n"
    "  reports damaged frames, gaps of more than 10 seconds and times that run backward.\n";

// The first table index to read for channel c so that the range's first frame of c decodes: that frame,
// or the channel's key frame before it when it is a changed-block frame. -1 when the range holds no frame
// of c.
int FirstToRead(const CRecordFile& rec, int c)
{
    const IndexEntry* entries = rec.GetEntries();
    const int nEntries = static_cast<int>(rec.GetEntryCount());
    int first = -1;
    for (int j = std::max(rec.m_nRangeFirst, 0); j < nEntries && entries[j].tTime <= rec.m_tRangeEnd; ++j) {
        if (entries[j].byChannel == c) {
            first = j;
            break;
        }
    }
    if (first < 0 || (entries[first].bySubSecond & 0x80))
        return first;
    for (int j = first - 1; j >= 0; --j)
        if (entries[j].byChannel == c && (entries[j].bySubSecond & 0x80))
            return j;
    return first;
}

// Reads and decodes channel c's frames of the selected range (after the frames it needs from before).
void CheckChannel(CRecordFile& rec, CFrameDecoder& decoder, int c, ChannelCheck& result, std::atomic<int>& done)
{
    result = ChannelCheck();
    result.nChannel = c;
    const int start = FirstToRead(rec, c);
    if (start < 0)
        return;
    const int rangeFirst = rec.m_nRangeFirst;
    const uint32_t dwMask = 1u << c;
    rec.SetCursorBefore(0, start);

    bool bWaitForKey = true;  // no key frame applied since the start or since the last damaged frame
    bool bKeySeen = false;    // a key frame has been applied at all
    bool bReady = false;      // the decoder is set up for nWidth x nHeight
    int nWidth = 0, nHeight = 0;
    bool bHavePrev = false;
    int32_t tPrev = 0;
    FrameInfo info;
    char reason[256];

    // Notes a frame of the range in the timeline (gaps, backward times); frames read only to build the
    // picture are not part of the report.
    const auto inRange = [&](int nIndex, int32_t t) {
        if (nIndex < rangeFirst)
            return false;
        ++result.nFrames;
        done.fetch_add(1, std::memory_order_relaxed);
        if (bHavePrev && t < tPrev)
            result.backward.push_back({nIndex, t, tPrev});
        else if (bHavePrev && t - tPrev > kCheckGapSeconds)
            result.gaps.push_back({tPrev, t});
        bHavePrev = true;
        tPrev = t;
        return true;
    };
    const auto damaged = [&](bool bReport, int nIndex, int32_t t, const char* pszReason) {
        bWaitForKey = true;
        if (bReport)
            result.damaged.push_back({nIndex, t, pszReason});
    };

    for (;;) {
        rec.m_nStatus = RECORD_OK;
        const BYTE* pPayload = rec.ReadNextFrame(dwMask, info);
        if (!pPayload) {
            if (rec.m_nStatus == RECORD_END_OF_RANGE)
                break;
            // The cursor stays on the unreadable frame; the next read goes on after it.
            FrameInfo entry;
            rec.GetFrameInfo(rec.m_nCursor, entry);
            std::snprintf(reason, sizeof reason, "cannot read: %s", rec.GetLastError());
            damaged(inRange(rec.m_nCursor, entry.tTime), rec.m_nCursor, entry.tTime, reason);
            continue;
        }
        const bool bReport = inRange(info.nIndex, info.tTime);
        if (!info.bKeyFrame && bWaitForKey) {
            damaged(bReport, info.nIndex, info.tTime,
                    bKeySeen ? "builds on a damaged frame" : "no key frame before it");
            continue;
        }
        if (info.nWidth != nWidth || info.nHeight != nHeight || !bReady) {
            if (!info.bKeyFrame) {
                std::snprintf(reason, sizeof reason, "its header declares %d x %d, not the picture's %d x %d",
                              info.nWidth, info.nHeight, nWidth, nHeight);
                damaged(bReport, info.nIndex, info.tTime, reason);
                continue;
            }
            // A key frame of another size starts a new picture.
            bReady = decoder.Init(info.nWidth, info.nHeight, 0) != FALSE;
            nWidth = info.nWidth;
            nHeight = info.nHeight;
            if (!bReady) {
                std::snprintf(reason, sizeof reason, "its picture size %d x %d cannot be set up", info.nWidth,
                              info.nHeight);
                damaged(bReport, info.nIndex, info.tTime, reason);
                continue;
            }
        }
        decoder.Decode(pPayload, info.nLength, info.bKeyFrame, info.nBlocks);
        if (!decoder.m_bApplied) {
            std::snprintf(reason, sizeof reason, "cannot decode: %s", decoder.GetLastFailure());
            damaged(bReport, info.nIndex, info.tTime, reason);
            continue;
        }
        if (info.bKeyFrame) {
            bWaitForKey = false;
            bKeySeen = true;
        }
    }
    decoder.Release();
}

}  // namespace

bool CheckChannels(const CheckRequest& request, std::vector<ChannelCheck>& results,
                   const std::function<void(int nDone)>& progress, std::string* pWhy)
{
    const int nChannels = static_cast<int>(request.channels.size());
    results.assign(request.channels.size(), ChannelCheck());
    int nWorkers = request.nWorkers > 0 ? request.nWorkers : static_cast<int>(std::thread::hardware_concurrency());
    nWorkers = std::clamp(nWorkers, 1, std::max(nChannels, 1));

    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex lock;  // guards running, failure
    std::condition_variable finished;
    int running = nWorkers;
    std::string failure;

    // Each worker writes only the results of the channels it took; the caller reads them after the join.
    const auto work = [&]() {
        CRecordFile rec;
        CFrameDecoder decoder;
        const bool bOpen = rec.Open(request.path.c_str()) != FALSE;
        // A range that holds no frame leaves the whole recording selected: nothing is read then.
        const bool bEmpty = bOpen && request.bRange &&
                            (!rec.SelectRange(request.tFrom, request.tTo - 1) || rec.GetRangeStart() >= request.tTo);
        if (!bOpen) {
            std::lock_guard<std::mutex> guard(lock);
            if (failure.empty())
                failure = request.path + ": cannot be opened (code " + std::to_string(rec.m_nStatus) + ")";
        }
        for (int k; bOpen && (k = next.fetch_add(1)) < nChannels;) {
            if (bEmpty)
                results[k].nChannel = request.channels[k];
            else
                CheckChannel(rec, decoder, request.channels[k], results[k], done);
        }
        std::lock_guard<std::mutex> guard(lock);
        --running;
        finished.notify_all();
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < nWorkers; ++i)
        threads.emplace_back(work);
    {
        std::unique_lock<std::mutex> guard(lock);
        while (running > 0) {
            finished.wait_for(guard, std::chrono::milliseconds(100));
            if (progress) {
                guard.unlock();
                progress(done.load(std::memory_order_relaxed));
                guard.lock();
            }
        }
    }
    for (std::thread& t : threads)
        t.join();
    if (progress)
        progress(done.load());
    if (!failure.empty()) {
        if (pWhy)
            *pWhy = failure;
        return false;
    }
    return true;
}

namespace {

struct CheckArgs {
    std::string file;
    int channel = -1;  // zero-based; -1: every channel
    bool hasDay = false;
    int year = 0, month = 0, day = 0;
};

bool ParseCheckArgs(int argc, char** argv, CheckArgs& a, std::string& why)
{
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--channel" || arg == "--day") {
            if (i + 1 >= argc) {
                why = arg + " needs a value";
                return false;
            }
            const std::string v = argv[++i];
            if (arg == "--channel") {
                if (!ParseNumberArgument(v, 1, kRecordChannels, a.channel)) {
                    why = "the channel must be a number from 1 to 16";
                    return false;
                }
                a.channel -= 1;
                continue;
            }
            if (!ParseDayArgument(v, a.year, a.month, a.day, why))
                return false;
            a.hasDay = true;
        } else if (!TakeFileArgument(arg, a.file, why)) {
            return false;
        }
    }
    if (a.file.empty())
        why = "no recording given";
    return why.empty();
}

void DrawProgress(FILE* err, int done, int total)
{
    constexpr int kBarWidth = 30;
    const int permille = total > 0 ? static_cast<int>(std::min<int64_t>(1000, int64_t{done} * 1000 / total)) : 1000;
    char bar[kBarWidth + 1];
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < permille * kBarWidth / 1000 ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(err, "\r[%s] %3d%%  %d of %d frames ", bar, permille / 10, done, total);
    std::fflush(err);
}

std::string Plural(int n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int RunCheck(int argc, char** argv, FILE* out, FILE* err)
{
    CheckArgs a;
    std::string why;
    if (!ParseCheckArgs(argc, argv, a, why))
        return UsageError(err, why, kCheckUsage);

    CRecordFile rec;
    if (!OpenRecording(rec, a.file, err))
        return kExitOpen;
    CheckRequest request;
    request.path = a.file;
    std::string where;
    if (a.hasDay) {
        request.bRange = true;
        request.tFrom = platform::MakeLocal(a.year, a.month, a.day);
        request.tTo = platform::MakeLocal(a.year, a.month, a.day + 1);
        char text[32];
        std::snprintf(text, sizeof text, " on %04d-%02d-%02d", a.year, a.month, a.day);
        where = text;
        if (!rec.SelectRange(request.tFrom, request.tTo - 1) || rec.GetRangeStart() >= request.tTo) {
            std::fprintf(err, "quorvin-cli: the recording holds no frame%s\n", where.c_str());
            return kExitNoPicture;
        }
    }
    // Channels with the most frames go first, so that the workers end at about the same time.
    int total = 0;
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
    std::stable_sort(request.channels.begin(), request.channels.end(),
                     [&](int x, int y) { return rec.GetFrameCount(x) > rec.GetFrameCount(y); });
    rec.Close();

    const bool bShowProgress = isatty(fileno(err)) != 0;
    std::vector<ChannelCheck> results;
    const bool bChecked = CheckChannels(
        request, results, [&](int done) { if (bShowProgress) DrawProgress(err, done, total); }, &why);
    if (bShowProgress)
        std::fputc('\n', err);
    if (!bChecked) {
        std::fprintf(err, "quorvin-cli: %s\n", why.c_str());
        return kExitOpen;
    }

    std::sort(results.begin(), results.end(),
              [](const ChannelCheck& x, const ChannelCheck& y) { return x.nChannel < y.nChannel; });
    int frames = 0, damaged = 0, damagedChannels = 0;
    for (const ChannelCheck& r : results) {
        std::fprintf(out, "C%02d: %s, %d damaged, %s, %s\n", r.nChannel + 1,
                     Plural(r.nFrames, "frame", "frames").c_str(), static_cast<int>(r.damaged.size()),
                     Plural(static_cast<int>(r.gaps.size()), "gap", "gaps").c_str(),
                     Plural(static_cast<int>(r.backward.size()), "backward time", "backward times").c_str());
        for (const CheckedFrame& f : r.damaged)
            std::fprintf(out, "  %s\n", DescribeFrame(f.nIndex, f.tTime, f.reason).c_str());
        for (const CheckGap& g : r.gaps)
            std::fprintf(out, "  gap of %lld seconds: %s to %s\n", static_cast<long long>(g.tTo) - g.tFrom,
                         platform::FormatLocal(g.tFrom).c_str(), platform::FormatLocal(g.tTo).c_str());
        for (const CheckBackward& b : r.backward) {
            const std::string why = "its time runs backward from " + platform::FormatLocal(b.tBefore);
            std::fprintf(out, "  %s\n", DescribeFrame(b.nIndex, b.tTime, why).c_str());
        }
        frames += r.nFrames;
        damaged += static_cast<int>(r.damaged.size());
        damagedChannels += r.damaged.empty() ? 0 : 1;
    }
    if (damaged == 0) {
        std::fprintf(out, "clean: %s in %s\n", Plural(frames, "frame", "frames").c_str(),
                     Plural(static_cast<int>(results.size()), "channel", "channels").c_str());
        return kExitOk;
    }
    std::fprintf(out, "damaged: %s of %s in %d of %s\n", Plural(damaged, "frame", "frames").c_str(),
                 std::to_string(frames).c_str(), damagedChannels,
                 Plural(static_cast<int>(results.size()), "channel", "channels").c_str());
    return kExitDamagedFound;
}
