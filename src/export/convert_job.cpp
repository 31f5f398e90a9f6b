#include "export/convert_job.h"

#include "codec/frame_decoder.h"
#include "export/avi_writer.h"
#include "export/video_output.h"
#include "output/caption.h"
#include "output/snapshot.h"
#include "platform/localtime.h"
#include "store/record_file.h"
#include "store/recorded_time.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

void Post(CConvertJob& job, int nCode, LPARAM lParam)
{
    const WPARAM wParam = static_cast<WPARAM>(nCode);
    if (job.m_pPoster)
        job.m_pPoster->Post(job.m_pTarget, WM_CONVERT_PROGRESS, wParam, lParam);
    else
        PostMessage(job.m_pTarget, WM_CONVERT_PROGRESS, wParam, lParam);
}

// The zero-time wait on the auto-reset abort event: true (and the event taken) when it is set.
bool AbortRequested(CConvertJob& job)
{
    if (!job.m_pAbort || !job.m_pAbort->IsSet(0))
        return false;
    job.m_pAbort->Reset(0);
    return true;
}

// Whether a key frame whose header declares another size than the export's decodes as a whole picture
// of that size: a scratch decoder set up for the declared size applies it. Only key frames of a foreign
// size come here: the first that decodes ends the export, the others are damaged, so these buffers are
// set up rarely, not for every frame.
bool DecodesAtDeclaredSize(const BYTE* pPayload, const FrameInfo& info)
{
    CFrameDecoder scratch;
    if (!scratch.Init(info.nWidth, info.nHeight, 0))
        return false;
    scratch.Decode(pPayload, info.nLength, info.bKeyFrame, info.nBlocks);
    return scratch.m_bApplied != FALSE;
}

// Copies the w x h window at (x, y) of a plane of nStride bytes a row to dst, each row twice when
// bDouble; returns the end of what it wrote.
BYTE* CopyWindow(BYTE* dst, const BYTE* src, size_t nStride, int x, int y, int w, int h, bool bDouble)
{
    for (int row = 0; row < h; ++row) {
        const BYTE* from = src + (static_cast<size_t>(y) + static_cast<size_t>(row)) * nStride + static_cast<size_t>(x);
        for (int k = 0; k < (bDouble ? 2 : 1); ++k) {
            std::memcpy(dst, from, static_cast<size_t>(w));
            dst += w;
        }
    }
    return dst;
}

}  // namespace

UINT ConvertThread(void* pParam)
{
    CConvertJob& job = *static_cast<CConvertJob*>(pParam);
    const ConvertResult result = RunConversion(job, [&job](int nPermille) { Post(job, CONVERT_PROGRESS, nPermille); });
    Post(job, result.nCode, result.tFailTime);
    return 0;
}

ConvertResult RunConversion(CConvertJob& job, const std::function<void(int nPermille)>& fnProgress)
{
    CRecordReader& rec = *job.m_pRecord;
    CFrameDecoder& decoder = *job.m_pDecoder;
    // Without an output of its own the job writes to the described AVI writer.
    std::unique_ptr<AviOutput> pAvi;
    if (!job.m_pOutput)
        pAvi = std::make_unique<AviOutput>(*job.m_pWriter);
    VideoOutput& output = job.m_pOutput ? *job.m_pOutput : *pAvi;
    const bool bTimed = output.KeepsPresentationTimes();

    const int nTotal = rec.GetFrameCount(job.m_nChannel);
    job.m_nWritten = 0;
    job.m_nDamaged = 0;
    job.m_nNoKeyFrame = 0;
    job.m_nRetimed = 0;
    job.m_first = ManifestFrame();
    job.m_last = ManifestFrame();
    job.m_gaps.clear();
    job.m_leftOut.clear();
    job.m_afterDamage.clear();
    job.m_nFrameRate = 0;
    job.m_cropWritten = PixelRect();
    job.m_maskFrames.assign(job.m_masks.size(), MaskFrames());
    job.m_nPictureWidth = 0;
    job.m_nPictureHeight = 0;
    job.m_bRunning = TRUE;
    const uint32_t dwMask = (job.m_nChannel >= 0 && job.m_nChannel < kRecordChannels) ? 1u << job.m_nChannel : 0;
    int nLastPermille = 0;  // no message for 0 %
    int nResult = 0;
    int32_t tFailTime = 0;
    FrameInfo info;
    uint64_t nDone = 0;

    // The channel's clock in the range, for presentation times: sub-second n of second t is shown at
    // t * nClock + n ticks, counted from the first frame written.
    const int nClock = bTimed ? ChannelClockRate(rec, job.m_nChannel, job.m_bWholeTime != FALSE, job.m_tEnd) : 0;
    int64_t nFirstTick = 0;
    int64_t nLastTick = 0;
    int64_t nSkippedTicks = 0;  // left out of the timeline at jumps of more than kMaxJumpSeconds
    // Longer than any pause inside one day's recording (a day has at most 25 hours).
    constexpr int64_t kMaxJumpSeconds = 36 * 3600;

    bool bDecoderReady = false;
    int nWidth = 0;
    int nHeight = 0;
    bool bDoubled = false;
    int nOutWidth = 0;
    int nOutHeight = 0;
    PixelRect crop;  // the part written; unset: the whole picture
    std::unique_ptr<BYTE[]> pOut;
    // The channel's masks (their places in job.m_masks beside them), the copy of the decoded picture they
    // go into, and the channel's clock their instants are read on.
    std::vector<RedactionMask> masks;
    std::vector<size_t> maskAt;
    for (size_t i = 0; i < job.m_masks.size(); ++i)
        if (MaskOnChannel(job.m_masks[i], job.m_nChannel)) {
            masks.push_back(job.m_masks[i]);
            maskAt.push_back(i);
        }
    const int nMaskClock = masks.empty() ? 1 : ChannelClock(rec, job.m_nChannel);
    std::unique_ptr<BYTE[]> pMasked;
    std::vector<bool> maskApplied;
    // What becomes of each frame: the rule the player and the check follow too.
    CDamageRule rule;
    const auto Note = [&](FrameFate fate, int nIndex, int32_t tTime, const char* pszReason) {
        if (fate == FrameFate::Kept)
            return;
        if (fate == FrameFate::KeptAfterDamage) {
            job.m_afterDamage.push_back(ManifestFrameNote{nIndex, tTime, ""});
        } else {
            (fate == FrameFate::Damaged ? job.m_nDamaged : job.m_nNoKeyFrame).fetch_add(1, std::memory_order_relaxed);
            job.m_leftOut.push_back(ManifestFrameNote{nIndex, tTime, pszReason});
        }
        if (job.m_fnFrameFate)
            job.m_fnFrameFate(nIndex, tTime, fate, pszReason);
    };
    char szReason[256];

    // Skip to the channel's first key frame of the index; the frames before it have no picture to patch.
    // They are left out, and noted as such.
    for (;;) {
        if (AbortRequested(job)) {
            job.m_bRunning = FALSE;
            return ConvertResult{CONVERT_ABORTED, 0};
        }
        if (!rec.PeekNextFrame(dwMask, info) || (!job.m_bWholeTime && info.tTime > job.m_tEnd)) {
            job.m_bRunning = FALSE;
            return ConvertResult{CONVERT_DONE, 0};
        }
        if (info.bKeyFrame)
            break;
        rec.ReadNextFrame(dwMask, info);
        Note(rule.NoKeyFrame(), info.nIndex, info.tTime, kNoKeyFrameReason);
        nDone += 1000;
    }

    for (;;) {
        // Progress over the frames handled so far (written or left out), before the abort is looked at.
        if (nTotal != 0) {
            const int nPermille = static_cast<int>(std::min<uint64_t>(1000, nDone / static_cast<unsigned int>(nTotal)));
            if (nPermille != nLastPermille) {
                nLastPermille = nPermille;
                if (fnProgress)
                    fnProgress(nPermille);
            }
        }
        if (AbortRequested(job)) {
            nResult = CONVERT_ABORTED;
            break;
        }

        const FrameRead read = rec.ReadFrame(dwMask, info);
        if (read.IsEnd() || (!job.m_bWholeTime && read.tTime > job.m_tEnd)) {
            nResult = CONVERT_DONE;
            break;
        }
        nDone += 1000;
        if (read.IsUnreadable()) {
            std::snprintf(szReason, sizeof szReason, "cannot read: %s", read.pszWhy);
            Note(rule.Damaged(), read.nIndex, read.tTime, szReason);
            continue;
        }
        const BYTE* pPayload = read.pPayload;
        // A changed-block frame before the range's first key frame has no picture to patch.
        if (!info.bKeyFrame && !rule.CanPatch()) {
            Note(rule.NoKeyFrame(), info.nIndex, info.tTime, kNoKeyFrameReason);
            continue;
        }

        // Set-up on the first frame: the decoder and the line doubling, then, once the frame has
        // decoded, the output picture. It holds only when that frame decodes, so a damaged first frame
        // does not fix the export's size, and a header declaring a huge size its JPEG does not have
        // costs no output picture of that size (59160 x 23664 doubled asked for 4.2 GB).
        bool bSetUpHere = false;
        if (!bDecoderReady) {
            if (!decoder.Init(info.nWidth, info.nHeight, 0)) {
                // A size no decoder can be set up for: a damaged header.
                std::snprintf(szReason, sizeof szReason, "its picture size %d x %d cannot be set up", info.nWidth,
                              info.nHeight);
                Note(rule.Damaged(), info.nIndex, info.tTime, szReason);
                continue;
            }
            nWidth = info.nWidth;
            nHeight = info.nHeight;
            job.m_nPictureWidth = nWidth;
            job.m_nPictureHeight = nHeight;
            bDoubled = LineDoublingFactor(nWidth, nHeight) == 2;
            if (!pOut) {
                crop = FitCrop(job.m_crop, nWidth, nHeight);
                job.m_cropWritten = crop;
            }
            nOutWidth = crop.IsSet() ? crop.w : nWidth;
            nOutHeight = (crop.IsSet() ? crop.h : nHeight) * (bDoubled ? 2 : 1);
            bDecoderReady = true;
            bSetUpHere = true;
        } else if (info.nWidth != nWidth || info.nHeight != nHeight) {
            // Another size is a real change only when a key frame shows a whole picture of that size;
            // a header that declares a size its JPEG does not have is damage.
            if (info.bKeyFrame && DecodesAtDeclaredSize(pPayload, info)) {
                tFailTime = info.tTime;
                nResult = CONVERT_SIZE_CHANGED;
                break;
            }
            std::snprintf(szReason, sizeof szReason, "its header declares %d x %d, not the export's %d x %d",
                          info.nWidth, info.nHeight, nWidth, nHeight);
            Note(rule.Damaged(), info.nIndex, info.tTime, szReason);
            continue;
        }

        const BYTE* pPicture = decoder.Decode(pPayload, info.nLength, info.bKeyFrame, info.nBlocks);
        if (!pPicture || !decoder.m_bApplied || !decoder.m_bHavePicture) {
            const char* pszFailure = decoder.GetLastFailure();
            std::snprintf(szReason, sizeof szReason, "cannot decode: %s",
                          *pszFailure ? pszFailure : "no key frame applied yet");
            if (bSetUpHere) {
                // The next frame sets up again, at its own size.
                decoder.Release();
                bDecoderReady = false;
            }
            Note(rule.Damaged(), info.nIndex, info.tTime, szReason);
            continue;
        }
        if (!pOut) {
            const size_t outPixels = static_cast<size_t>(nOutWidth) * static_cast<size_t>(nOutHeight);
            pOut.reset(new (std::nothrow) BYTE[outPixels + outPixels / 2]);
            const size_t pixels = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight);
            if (pOut && !masks.empty())
                pMasked.reset(new (std::nothrow) BYTE[pixels + pixels / 2]);
            if (!pOut || (!masks.empty() && !pMasked)) {
                pOut.reset();
                decoder.Release();
                bDecoderReady = false;
                std::snprintf(szReason, sizeof szReason, "no memory for a %d x %d picture", nOutWidth, nOutHeight);
                Note(rule.Damaged(), info.nIndex, info.tTime, szReason);
                continue;
            }
        }
        const FrameFate fate = rule.Decoded(info.bKeyFrame != 0);

        if (!output.HasStream()) {
            BITMAPINFOHEADER header = {};
            header.biSize = sizeof header;
            header.biWidth = nOutWidth;
            header.biHeight = nOutHeight;
            header.biPlanes = 1;
            header.biBitCount = 12;
            header.biCompression = kFourccI420;
            header.biSizeImage = static_cast<DWORD>(static_cast<uint64_t>(nOutWidth) * nOutHeight * 12 / 8);
            const int nRate = bTimed ? nClock
                              : std::max(1, job.m_nRateSel != 0 ? job.m_nRateSel : rec.GetFrameRate(job.m_nChannel));
            if (bTimed && !job.m_chapters.empty()) {
                // The bookmarks as chapters, on the stream's clock from this first frame (whose tick
                // the timeline counts from, as below); a bookmark that begins before it begins with it.
                const int64_t nFirst = static_cast<int64_t>(info.tTime) * nClock +
                                       std::min(rec.GetEntries()[info.nIndex].bySubSecond & 0x7F, nClock - 1);
                const auto tickOf = [&](int64_t t) {
                    const int64_t seconds = platform::FloorSeconds(t);
                    return std::max<int64_t>(0, seconds * nClock + (t - seconds * 1'000'000) * nClock / 1'000'000 - nFirst);
                };
                std::vector<VideoOutput::Chapter> marks;
                for (const ManifestBookmark& b : job.m_chapters)
                    marks.push_back({tickOf(b.tStart), tickOf(b.tEnd),
                                     b.title.empty() ? "Bookmark " + std::to_string(b.nId) : b.title});
                std::stable_sort(marks.begin(), marks.end(),
                                 [](const VideoOutput::Chapter& a, const VideoOutput::Chapter& b) { return a.nStart < b.nStart; });
                // An MP4's chapters follow one another without gaps (each ends where the next begins), so
                // the stretches between bookmarks become chapters without a title; otherwise the first
                // bookmark's chapter would begin at the start of the file.
                std::vector<VideoOutput::Chapter> chapters;
                int64_t nAt = 0;
                for (const VideoOutput::Chapter& c : marks) {
                    if (c.nStart > nAt)
                        chapters.push_back({nAt, c.nStart, ""});
                    chapters.push_back(c);
                    nAt = std::max(nAt, c.nEnd);
                }
                output.SetChapters(chapters);
            }
            if (!output.CreateStream(header, nRate)) {
                nResult = CONVERT_ERROR;
                break;
            }
            job.m_nFrameRate = nRate;
        }

        // The stream accepted only even sizes, so the chroma planes are (width / 2) x (height / 2).
        const size_t lumaSize = static_cast<size_t>(nWidth) * nHeight;
        const size_t chromaWidth = static_cast<size_t>(nWidth) / 2;
        const size_t chromaSize = chromaWidth * (nHeight / 2);
        // The masks hide their parts in a copy of the whole picture, before the crop and the captions.
        if (!masks.empty()) {
            std::memcpy(pMasked.get(), pPicture, lumaSize + 2 * chromaSize);
            BYTE* pY = pMasked.get();
            ApplyMasks(pY, pY + lumaSize, pY + lumaSize + chromaSize, nWidth, nHeight, masks,
                       RecordedMicros(info.tTime, info.nSubSecond, nMaskClock), &maskApplied);
            pPicture = pMasked.get();
        }
        // The part written (the whole picture without a crop), plane by plane, rows doubled where due.
        const PixelRect w = crop.IsSet() ? crop : PixelRect{0, 0, nWidth, nHeight};
        BYTE* dst = CopyWindow(pOut.get(), pPicture, nWidth, w.x, w.y, w.w, w.h, bDoubled);
        dst = CopyWindow(dst, pPicture + lumaSize, chromaWidth, w.x / 2, w.y / 2, w.w / 2, w.h / 2, bDoubled);
        CopyWindow(dst, pPicture + lumaSize + chromaSize, chromaWidth, w.x / 2, w.y / 2, w.w / 2, w.h / 2,
                   bDoubled);
        // Captions go into the output rows as they are: a doubled picture gets undoubled glyphs.
        if (job.m_bCaptions)
            StampLumaCaptions(pOut.get(), nOutWidth, nOutWidth, nOutHeight, info.nChannel, info.tTime,
                              job.m_nCaptionOffsetMs);

        // The frame's place on the channel's clock; a time that does not come after the previous
        // frame's (a clock set back, a repeated sub-second number) goes one tick after it. So does a
        // time more than kMaxJumpSeconds after it (a frame dated decades away), and the frames after
        // it keep their spacing from it: an MP4 sample spans less (a 54-year jump came out as 0.5 s
        // with the pictures after it squeezed together), and no day of recording has such a pause.
        int64_t nTick = 0;
        if (bTimed) {
            const int nSub = std::min(rec.GetEntries()[info.nIndex].bySubSecond & 0x7F, nClock - 1);
            const int64_t nAbsolute = static_cast<int64_t>(info.tTime) * nClock + nSub;
            if (job.m_first.nIndex < 0) {
                nFirstTick = nAbsolute;
            } else {
                nTick = nAbsolute - nFirstTick - nSkippedTicks;
                if (nTick <= nLastTick) {
                    nTick = nLastTick + 1;
                    job.m_nRetimed.fetch_add(1, std::memory_order_relaxed);
                } else if (nTick - nLastTick > kMaxJumpSeconds * nClock) {
                    nSkippedTicks += nTick - nLastTick - 1;
                    nTick = nLastTick + 1;
                    job.m_nRetimed.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
        const bool bTaken = output.WritePicture(pOut.get(), nTick);
        // A file that refuses data (disk full) cannot hold the rest: the export ends as failed rather
        // than reporting a finished file with frames missing.
        if (output.WriteFailed()) {
            nResult = CONVERT_ERROR;
            break;
        }
        // A picture the output did not take (the compressor failed on it) is not in the file: it is not
        // counted or hashed as written, but left out with why.
        if (!bTaken) {
            // The decoded picture stays whole, so the frames after it are no frames after damage.
            std::snprintf(szReason, sizeof szReason, "the output refused its picture: %s", output.GetLastError());
            Note(FrameFate::Damaged, info.nIndex, info.tTime, szReason);
            continue;
        }
        nLastTick = nTick;
        job.m_nWritten.fetch_add(1, std::memory_order_relaxed);
        Note(fate, info.nIndex, info.tTime, "");
        for (size_t k = 0; k < masks.size(); ++k) {
            if (!maskApplied[k])
                continue;
            MaskFrames& frames = job.m_maskFrames[maskAt[k]];
            if (frames.nFirstIndex < 0)
                frames.nFirstIndex = info.nIndex;
            frames.nLastIndex = info.nIndex;
            frames.nFrames += 1;
        }
        if (job.m_pHasher)
            job.m_pHasher->Add(info.nIndex, info.tTime, info.nSubSecond, pPayload, static_cast<size_t>(info.nLength));
        if (job.m_first.nIndex < 0)
            job.m_first = ManifestFrame{info.nIndex, info.tTime, info.nSubSecond};
        else if (static_cast<int64_t>(info.tTime) - job.m_last.tTime > kManifestGapSeconds)
            job.m_gaps.push_back(ManifestGap{job.m_last.tTime, info.tTime});
        job.m_last = ManifestFrame{info.nIndex, info.tTime, info.nSubSecond};
    }

    pOut.reset();
    pMasked.reset();
    if (bDecoderReady)
        decoder.Release();
    job.m_bRunning = FALSE;
    return ConvertResult{nResult, tFailTime};
}

PixelRect FitCrop(const PixelRect& want, int nWidth, int nHeight)
{
    if (!want.IsSet() || nWidth <= 0 || nHeight <= 0)
        return PixelRect();
    // 64-bit edges: a crop read from a command line may lie anywhere.
    const int64_t x0 = std::clamp<int64_t>(want.x, 0, nWidth) & ~int64_t(1);
    const int64_t y0 = std::clamp<int64_t>(want.y, 0, nHeight) & ~int64_t(1);
    const int64_t x1 = std::min<int64_t>((static_cast<int64_t>(want.x) + want.w + 1) & ~int64_t(1), nWidth & ~1);
    const int64_t y1 = std::min<int64_t>((static_cast<int64_t>(want.y) + want.h + 1) & ~int64_t(1), nHeight & ~1);
    if (x1 - x0 < 2 || y1 - y0 < 2 || (x0 == 0 && y0 == 0 && x1 >= nWidth && y1 >= nHeight))
        return PixelRect();
    return PixelRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

std::string MakeConvertFileName(int nChannel, int64_t tStart, int64_t tEnd)
{
    return MakeConvertFileName(nChannel, tStart, tEnd, "avi");
}

std::string MakeConvertFileName(int nChannel, int64_t tStart, int64_t tEnd, const char* pszExtension)
{
    platform::LocalTm s, e;
    platform::BreakLocal(tStart, s);
    platform::BreakLocal(tEnd, e);
    char name[96];
    std::snprintf(name, sizeof name, "C%02d-%04d%02d%02d(%02d%02d%02d-%02d%02d%02d)", nChannel + 1, s.year, s.month,
                  s.day, s.hour, s.minute, s.second, e.hour, e.minute, e.second);
    std::string result = name;
    if (pszExtension && *pszExtension)
        result = result + "." + pszExtension;
    return result;
}

int ChannelClockRate(const CRecordReader& rec, int nChannel, bool bWholeTime, int32_t tEnd)
{
    const IndexEntry* entries = rec.GetEntries();
    const int64_t nEntries = rec.GetEntryCount();
    const int32_t tLast = bWholeTime ? rec.GetRangeEnd() : std::min(rec.GetRangeEnd(), tEnd);
    int nLargest = 0;
    for (int64_t i = std::max(rec.m_nCursor + 1, 0); i < nEntries && entries[i].tTime <= tLast; ++i)
        if (entries[i].byChannel == nChannel)
            nLargest = std::max(nLargest, entries[i].bySubSecond & 0x7F);
    return nLargest + 1;
}
