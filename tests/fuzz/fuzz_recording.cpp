// Drives a whole recording made from fuzzed files the way the player and the Convert dialog do: opens
// it, selects a day of a channel, steps forward and backward through the playback engine, seeks, saves
// a snapshot, and exports a few frames of the channel to an AVI or MP4 file.
//
// Input: a 12-byte head, then the index file, the side file and the data file:
//   byte 0     bit 0: write the side file (ksinfo.kif); bit 1: export to MP4 (else AVI); bit 2: export
//              the whole day (else ten seconds from the seek time)
//   byte 1     the channel (bits 0..3) and which of its days (bits 4..7, counted round the day list)
//   byte 2     forward steps (bits 0..2) and backward steps (bits 3..5) after the first picture
//   byte 3     frames the export handles before it is aborted (bits 0..2, plus 1)
//   bytes 4..5 the seek time, in seconds after the start of the day (16-bit little-endian)
//   bytes 6..9 the index file's size (32-bit little-endian; at most what follows)
//   bytes 10..11 the side file's size (16-bit little-endian; at most what follows)
// The data file is the rest. The files go to a folder of the process's own and are rewritten for each
// input; the snapshot and the export are written there and removed again.
#include "fuzz_files.h"
#include "jpeg_size_limit.h"
#include "codec/frame_decoder.h"
#include "export/convert_job.h"
#include "export/mp4_writer.h"
#include "export/video_output.h"
#include "platform/events.h"
#include "platform/message.h"
#include "playback/playback_engine.h"
#include "store/record_file.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

constexpr size_t kHeadSize = 12;

// Pictures above this many pixels (the recorder's largest is 704 x 576) are passed over: they would be
// decoded in every step (DeclaresMorePixels says why).
constexpr int64_t kMostPixels = 704 * 576;

// The encoders' remarks about odd pictures would flood the fuzzer's output.
[[maybe_unused]] const bool g_quietLog = (av_log_set_level(AV_LOG_QUIET), true);

uint32_t Le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Reads every byte of each picture shown (the engine promises width x height x 3), and counts them.
class ReadingSink : public CPlaybackSink {
public:
    void ShowFrame(const BYTE* pPicture, int nWidth, int nHeight, int32_t, int) override
    {
        if (!pPicture || nWidth <= 0 || nHeight <= 0)
            std::abort();
        unsigned sum = 0;
        const size_t bytes = static_cast<size_t>(nWidth) * nHeight * 3;
        for (size_t i = 0; i < bytes; ++i)
            sum += pPicture[i];
        volatile unsigned sink = sum;
        (void)sink;
        ++m_nShown;
    }
    void FrameRead(int32_t) override {}
    void PictureSizeChanged(int, int) override {}

    int m_nShown = 0;
};

// Takes the job's messages on the calling thread, checks that exactly one final message comes and
// comes last, and sets the abort event once the job has handled enough frames.
class CountingPoster : public CMessagePoster {
public:
    bool Post(CMsgTarget*, UINT msg, WPARAM wParam, LPARAM) override
    {
        if (msg != WM_CONVERT_PROGRESS || m_nFinal != 0)
            std::abort();  // nothing comes after the final message
        if (wParam != CONVERT_PROGRESS)
            m_nFinal = static_cast<int>(wParam);
        CountFrame();
        return true;
    }
    void CountFrame()
    {
        if (m_pJob->m_nWritten + m_pJob->m_nDamaged + m_pJob->m_nNoKeyFrame >= m_nLimit)
            m_pAbort->Set(0);
    }

    CConvertJob* m_pJob = nullptr;
    CEventSet* m_pAbort = nullptr;
    int m_nLimit = 0;
    int m_nFinal = 0;
};

void Export(CRecordFile& rec, int nChannel, bool bMp4, bool bWholeTime, int64_t tStart, int nLimit)
{
    const std::string path = FuzzFolder() + (bMp4 ? "/out.mp4" : "/out.avi");
    std::unique_ptr<VideoOutput> output;
    if (bMp4)
        output = std::make_unique<Mp4Writer>();
    else
        output = std::make_unique<AviOutput>();
    if (!output->Open(path))
        std::abort();  // a file in our own folder can always be created
    if (bWholeTime)
        rec.Rewind();
    else
        rec.SeekToTime(tStart);

    CFrameDecoder decoder;
    CEventSet abort(1);
    CConvertJob job;
    CountingPoster poster;
    poster.m_pJob = &job;
    poster.m_pAbort = &abort;
    poster.m_nLimit = nLimit;
    job.m_pRecord = &rec;
    job.m_pDecoder = &decoder;
    job.m_pOutput = output.get();
    job.m_pAbort = &abort;
    job.m_nChannel = nChannel;
    job.m_bWholeTime = bWholeTime ? TRUE : FALSE;
    job.m_tEnd = static_cast<int32_t>(std::clamp<int64_t>(tStart + 10, INT32_MIN, INT32_MAX));
    job.m_pPoster = &poster;
    job.m_fnFrameFate = [&poster](int, int32_t, FrameFate fate, const char* pszReason) {
        if (!pszReason || (IsLeftOut(fate) != (*pszReason != 0)))
            std::abort();  // every frame left out says why, a kept one needs no reason
        poster.CountFrame();
    };
    ConvertThread(&job);

    if (poster.m_nFinal == 0 || job.m_bRunning || decoder.m_bReady ||
        job.m_leftOut.size() != static_cast<size_t>(job.m_nDamaged + job.m_nNoKeyFrame) ||
        (job.m_nWritten > 0) != (job.m_first.nIndex >= 0))
        std::abort();
    output->Close();
    unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeadSize || DeclaresMorePixels(data, size, kMostPixels))
        return 0;
    const uint8_t options = data[0];
    const uint8_t pick = data[1];
    const int forwardSteps = data[2] & 7;
    const int backwardSteps = (data[2] >> 3) & 7;
    const int exportFrames = (data[3] & 7) + 1;
    const int seekSeconds = data[4] | (data[5] << 8);
    size_t rest = size - kHeadSize;
    const size_t indexSize = std::min<size_t>(Le32(data + 6), rest);
    rest -= indexSize;
    const size_t sideSize = std::min<size_t>(data[10] | (data[11] << 8), rest);
    rest -= sideSize;
    const uint8_t* index = data + kHeadSize;
    const uint8_t* side = index + indexSize;
    const uint8_t* dataFile = side + sideSize;

    const std::string vok = WriteFuzzRecording(index, indexSize, side, sideSize, dataFile, rest, (options & 1) != 0);

    CRecordFile rec;
    if (!rec.Open(vok.c_str()))
        return 0;

    // The channel asked for, else the next one that recorded something; then one of its days, selected
    // as the player's calendar does (local midnight to midnight + 86400).
    int channel = pick & 15;
    for (int i = 0; i < kRecordChannels && !rec.GetDays(channel); ++i)
        channel = (channel + 1) % kRecordChannels;
    int64_t tDay = rec.GetFirstTime();
    if (const DayRecord* first = rec.GetDays(channel)) {
        int days = 0;
        for (const DayRecord* d = first; d && days < 64; d = d->pNext)
            ++days;
        const DayRecord* day = first;
        for (int i = (pick >> 4) % days; i > 0; --i)
            day = day->pNext;
        tDay = day->tDayStart;
    }
    rec.SelectRange(tDay, tDay + 86400);

    ReadingSink sink;
    CPlaybackEngine engine(&sink);
    engine.SetRecording(&rec);
    engine.SelectChannel(channel);
    engine.GoToStart();
    for (int i = 0; i < forwardSteps; ++i)
        engine.Step(TRUE);
    for (int i = 0; i < backwardSteps; ++i)
        engine.Step(FALSE);
    const int64_t tSeek = tDay + seekSeconds;
    engine.SeekTo(tSeek);
    (void)engine.GetLastFailure();

    const std::string& folder = FuzzFolder();
    std::string snapshot = folder;
    const BOOL bSaved = engine.SaveSnapshot(snapshot);
    if (bSaved != FALSE) {
        // TRUE only when the whole file is on disk: its size is the one its header gives.
        uint8_t head[6] = {};
        FILE* f = std::fopen(snapshot.c_str(), "rb");
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(snapshot, ec);
        if (!f || std::fread(head, 1, sizeof head, f) != sizeof head || ec || head[0] != 'B' || head[1] != 'M' ||
            Le32(head + 2) != bytes)
            std::abort();
        std::fclose(f);
    }
    if (snapshot.size() > folder.size() + 1)
        unlink(snapshot.c_str());
    engine.GoToEnd();
    engine.ShowCurrent();

    Export(rec, channel, (options & 2) != 0, (options & 4) != 0, tSeek, exportFrames);
    return 0;
}
