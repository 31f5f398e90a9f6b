#include "playback/playback_engine.h"

#include "output/snapshot.h"
#include "store/recorded_time.h"

#include <algorithm>

CPlaybackEngine::CPlaybackEngine(CPlaybackSink* pSink) : m_pSink(pSink) {}

CPlaybackEngine::~CPlaybackEngine() = default;

void CPlaybackEngine::SetRecording(CRecordReader* pRecord)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_pRecord = pRecord;
    m_checkpoints.Clear();
    if (m_bDecoderReady) {
        m_decoder.Release();
        m_bDecoderReady = FALSE;
    }
}

void CPlaybackEngine::SelectChannel(int nChannel)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_dwChannelMask = 1u << (nChannel & 31);
    m_bSynced = FALSE;
    m_checkpoints.Clear();
}

void CPlaybackEngine::UseJpegDecoder(CJpegDecoder* pJpeg)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_decoder.UseJpegDecoder(pJpeg);
}

void CPlaybackEngine::SetCheckpointBudget(size_t nBytes)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_checkpoints.SetBudget(nBytes);
}

size_t CPlaybackEngine::GetCheckpointBudget() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_checkpoints.GetBudget();
}

size_t CPlaybackEngine::GetCheckpointBytes() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_checkpoints.GetBytes();
}

size_t CPlaybackEngine::GetCheckpointCount() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_checkpoints.GetCount();
}

BOOL CPlaybackEngine::Step(BOOL bForward)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_strFailure.clear();
    return StepLocked(bForward);
}

BOOL CPlaybackEngine::StepToKeyFrame(int nIndex)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_strFailure.clear();
    if (!m_pRecord || nIndex < 0)
        return FALSE;
    // The forward step from an unsynced position looks for a key frame: the next read is nIndex's.
    m_pRecord->SetCursorBefore(0, nIndex);
    m_bSynced = FALSE;
    return StepLocked(TRUE);
}

BOOL CPlaybackEngine::GoToFrame(int nIndex)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_strFailure.clear();
    FrameInfo info = m_info;
    if (!m_pRecord || !m_pRecord->m_bOpen || nIndex < m_pRecord->GetRangeFirst() || nIndex > m_pRecord->GetRangeLast() ||
        !m_pRecord->GetFrameInfo(nIndex, info) || (m_dwChannelMask & (1u << (info.nChannel & 31))) == 0)
        return FALSE;
    if (HasPictureLocked() && m_info.nIndex == nIndex) {
        // Already there: the picture is presented again, as a caller that jumps expects one.
        if (m_pSink)
            m_pSink->ShowFrame(m_decoder.m_pPicture, m_info.nWidth, m_info.nHeight, m_info.tTime, m_info.nSubSecond);
        return TRUE;
    }
    return DecodeToLocked(info);
}

BOOL CPlaybackEngine::GoToStart()
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_strFailure.clear();
    if (!m_pRecord)
        return FALSE;
    m_pRecord->Rewind();
    m_bSynced = FALSE;
    return StepLocked(TRUE);
}

BOOL CPlaybackEngine::GoToEnd()
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_strFailure.clear();
    if (!m_pRecord)
        return FALSE;
    m_pRecord->SeekToEnd();
    StepLocked(FALSE);
    return StepLocked(TRUE);
}

BOOL CPlaybackEngine::SeekTo(int64_t t)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_strFailure.clear();
    if (!m_pRecord)
        return FALSE;
    m_pRecord->SeekToTime(t);
    m_bSynced = FALSE;
    return StepLocked(FALSE) || StepLocked(TRUE);
}

BOOL CPlaybackEngine::SaveSnapshot(std::string& strPath, std::string* pWhy, const PixelRect& part,
                                   const std::vector<RedactionMask>& masks)
{
    // Under the step lock: a step on another thread cannot put the next frame's picture under this
    // frame's caption, or the other way round.
    std::lock_guard<std::mutex> lock(m_stepLock);
    const int64_t tInstant = masks.empty() || !m_pRecord
                                 ? 0
                                 : RecordedMicros(m_info.tTime, m_info.nSubSecond, ChannelClock(*m_pRecord, m_info.nChannel));
    return ::SaveSnapshot(m_decoder, strPath, m_info, pWhy, part, masks, tInstant);
}

BOOL CPlaybackEngine::HasPictureLocked() const
{
    // m_info's size is the decoder's whenever it holds a picture (both come from the frame the step
    // set it up for); the comparison keeps a sink from ever being handed a size larger than the buffer.
    return m_bDecoderReady && m_decoder.m_bHavePicture && m_info.nWidth == m_nWidth && m_info.nHeight == m_nHeight;
}

BOOL CPlaybackEngine::ShowCurrent()
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    if (!HasPictureLocked() || !m_pSink)
        return FALSE;
    m_pSink->ShowFrame(m_decoder.m_pPicture, m_info.nWidth, m_info.nHeight, m_info.tTime, m_info.nSubSecond);
    return TRUE;
}

FrameInfo CPlaybackEngine::GetInfo() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_info;
}

int CPlaybackEngine::GetWidth() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_nWidth;
}

int CPlaybackEngine::GetHeight() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_nHeight;
}

BOOL CPlaybackEngine::HasPicture() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return HasPictureLocked();
}

BOOL CPlaybackEngine::IsDecoderReady() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_bDecoderReady;
}

BOOL CPlaybackEngine::IsAfterDamage() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_rule.IsAfterDamage() ? TRUE : FALSE;
}

BOOL CPlaybackEngine::IsSynced() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_bSynced;
}

DWORD CPlaybackEngine::GetChannelMask() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_dwChannelMask;
}

CRecordReader* CPlaybackEngine::GetRecording() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_pRecord;
}

std::string CPlaybackEngine::GetLastFailure() const
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    return m_strFailure;
}

void CPlaybackEngine::NoteFailure(int nIndex, int32_t tTime, const std::string& why)
{
    if (m_strFailure.empty())
        m_strFailure = DescribeFrame(nIndex, tTime, why);
}

void CPlaybackEngine::NoteUnreadable(const FrameRead& read)
{
    m_rule.Damaged();
    NoteFailure(read.nIndex, read.tTime, std::string("cannot read: ") + read.pszWhy);
}

// Feeds the damage rule with how the decode of m_info's frame went, and notes a failure.
void CPlaybackEngine::NoteDecoded()
{
    if (m_decoder.m_bApplied) {
        m_rule.Decoded(m_info.bKeyFrame != 0);
        return;
    }
    m_rule.Damaged();
    NoteFailure(m_info.nIndex, m_info.tTime, std::string("cannot decode: ") + m_decoder.GetLastFailure());
}

// Sets the decoder up for m_info's size when it is not; FALSE when that size cannot be set up (a
// damaged frame header), and then the frame gets no picture and the next frame tries again.
bool CPlaybackEngine::EnsureDecoder()
{
    if (m_bDecoderReady && (m_nWidth != m_info.nWidth || m_nHeight != m_info.nHeight)) {
        m_decoder.Release();
        m_bDecoderReady = FALSE;
    }
    if (!m_bDecoderReady) {
        m_bDecoderReady = m_decoder.Init(m_info.nWidth, m_info.nHeight, 1);
        m_nWidth = m_info.nWidth;
        m_nHeight = m_info.nHeight;
        // A new picture: nothing patched onto the old one carries over.
        m_rule.Restart();
        if (!m_bDecoderReady)
            m_rule.Damaged();
        if (m_pSink)
            m_pSink->PictureSizeChanged(m_nWidth, m_nHeight);
        if (!m_bDecoderReady)
            NoteFailure(m_info.nIndex, m_info.tTime,
                        "its picture size " + std::to_string(m_info.nWidth) + " x " + std::to_string(m_info.nHeight) +
                            " cannot be set up");
    }
    return m_bDecoderReady;
}

bool CPlaybackEngine::Restore(const CCheckpoints::Entry& c)
{
    m_info = c.info;
    if (!EnsureDecoder() || static_cast<size_t>(m_decoder.m_nBufSize) != c.picture.size())
        return false;
    {
        std::lock_guard<std::mutex> pictureLock(m_decoder.m_lock);
        std::copy(c.picture.begin(), c.picture.end(), m_decoder.m_pPicture);
        m_decoder.m_bHavePicture = TRUE;
    }
    m_rule = c.rule;
    m_strFailure = c.failure;
    return true;
}

void CPlaybackEngine::ForgetPicture()
{
    std::lock_guard<std::mutex> pictureLock(m_decoder.m_lock);
    m_decoder.m_bHavePicture = FALSE;
}

void CPlaybackEngine::Keep()
{
    if (HasPictureLocked() && m_decoder.m_bApplied)
        m_checkpoints.Put(m_info, m_rule, m_strFailure, m_decoder.m_pPicture, static_cast<size_t>(m_decoder.m_nBufSize));
}

namespace {

// The picture rectangle of block (row << 8 | column), clipped to the picture.
struct BlockRect {
    int x, y, rows, cols;
};
BlockRect RectOf(uint16_t block, int nWidth, int nHeight)
{
    const int x = 16 * (block & 0xFF);
    const int y = 16 * (block >> 8);
    return {x, y, std::clamp(nHeight - y, 0, 16), std::clamp(nWidth - x, 0, 16)};
}

}  // namespace

void CPlaybackEngine::KeepUndo(const FrameInfo& frame, const BYTE* pPayload)
{
    // Only a frame decoded onto a picture of its own size, with a block list the decoder takes (the
    // same checks: in the payload, in the grid); a list it refuses changes nothing, and neither does the
    // record then.
    if (!HasPictureLocked() || frame.nWidth != m_nWidth || frame.nHeight != m_nHeight || m_decoder.m_nMode != 1)
        return;
    CCheckpoints::Undo undo;
    undo.prev = m_info;
    undo.prevRule = m_rule;
    undo.prevFailure = m_strFailure;
    const int nBlocks = frame.nBlocks;
    const bool bListTaken = nBlocks >= 0 && nBlocks <= m_decoder.m_nBlockCapacity &&
                            2 * static_cast<int64_t>(nBlocks) <= frame.nLength && pPayload;
    if (bListTaken) {
        undo.blocks.reserve(static_cast<size_t>(nBlocks));
        for (int i = 0; i < nBlocks; ++i) {
            const uint16_t block = static_cast<uint16_t>(pPayload[2 * i] | (pPayload[2 * i + 1] << 8));
            if ((block & 0xFF) >= m_decoder.m_nBlocksX || (block >> 8) >= m_decoder.m_nBlocksY) {
                undo.blocks.clear();
                break;
            }
            undo.blocks.push_back(block);
        }
    }
    const size_t stride = static_cast<size_t>(m_nWidth) * 3;
    for (uint16_t block : undo.blocks) {
        const BlockRect r = RectOf(block, m_nWidth, m_nHeight);
        const BYTE* src = m_decoder.m_pPicture + static_cast<size_t>(r.y) * stride + static_cast<size_t>(r.x) * 3;
        for (int row = 0; row < r.rows; ++row)
            undo.pixels.insert(undo.pixels.end(), src + row * stride, src + row * stride + static_cast<size_t>(r.cols) * 3);
    }
    m_checkpoints.PutUndo(frame.nIndex, std::move(undo));
}

bool CPlaybackEngine::ApplyUndo(const CCheckpoints::Undo& undo)
{
    if (!HasPictureLocked() || undo.prev.nWidth != m_nWidth || undo.prev.nHeight != m_nHeight)
        return false;
    const size_t stride = static_cast<size_t>(m_nWidth) * 3;
    size_t at = 0;
    std::lock_guard<std::mutex> pictureLock(m_decoder.m_lock);
    for (uint16_t block : undo.blocks) {
        const BlockRect r = RectOf(block, m_nWidth, m_nHeight);
        BYTE* dst = m_decoder.m_pPicture + static_cast<size_t>(r.y) * stride + static_cast<size_t>(r.x) * 3;
        const size_t rowBytes = static_cast<size_t>(r.cols) * 3;
        for (int row = 0; row < r.rows; ++row, at += rowBytes)
            std::copy(undo.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                      undo.pixels.begin() + static_cast<std::ptrdiff_t>(at + rowBytes), dst + row * stride);
    }
    m_info = undo.prev;
    m_rule = undo.prevRule;
    m_strFailure = undo.prevFailure;
    return true;
}

// Presents the frame described by m_info: decodes it and shows the picture, then reports the time.
BOOL CPlaybackEngine::Present(const BYTE* pPayload)
{
    if (EnsureDecoder()) {
        const BYTE* picture = m_decoder.Decode(pPayload, m_info.nLength, m_info.bKeyFrame, m_info.nBlocks);
        NoteDecoded();
        // Until a key frame has been applied the decoder's picture is not defined: nothing is shown.
        if (picture && m_decoder.m_bHavePicture && m_pSink)
            m_pSink->ShowFrame(picture, m_info.nWidth, m_info.nHeight, m_info.tTime, m_info.nSubSecond);
    }
    if (m_pSink)
        m_pSink->FrameRead(m_info.tTime);
    return TRUE;
}

// The step itself, under the step lock. The reader fills a record of the step's own (starting as a
// copy of m_info, as the reader keeps fields it does not fill); m_info takes it only when a frame goes
// to the decoder, so a step that fails half-way leaves m_info describing the picture on show.
BOOL CPlaybackEngine::StepLocked(BOOL bForward)
{
    CRecordReader* rec = m_pRecord;
    if (!rec || !rec->m_bOpen)
        return FALSE;
    FrameInfo info = m_info;

    if (bForward) {
        bool justSynced = false;
        while (!m_bSynced) {
            if (!rec->PeekNextFrame(m_dwChannelMask, info))
                return FALSE;
            if (info.bKeyFrame) {
                m_bSynced = TRUE;
                justSynced = true;
                m_rule.Restart();
                break;
            }
            rec->ReadNextFrame(m_dwChannelMask, info);  // read past it, neither decoded nor shown
        }
        const FrameRead read = rec->ReadFrame(m_dwChannelMask, info);
        const BYTE* payload = read.pPayload;
        if (!payload) {
            if (read.IsUnreadable())
                NoteUnreadable(read);
            // A key frame that cannot be read gives no picture to build on: look for the next one.
            if (justSynced)
                m_bSynced = FALSE;
            return FALSE;
        }
        m_info = info;
        // After a reposition the picture held is of another time: should the key frame not decode,
        // nothing is shown (in continuous play a key frame that does not decode leaves the previous
        // frame's picture on show, after damage).
        if (justSynced)
            ForgetPicture();
        return Present(payload);
    }

    if (!rec->FindPrevFrame(m_dwChannelMask, info))
        return FALSE;
    return DecodeToLocked(info);
}

// Shows the frame described by info (of the selected channel, in the range), reaching its picture the
// cheapest way the checkpoints allow: the undo record of the frame on show, a picture kept whole, or a
// decode from the latest picture kept (else the key frame) up to it.
BOOL CPlaybackEngine::DecodeToLocked(FrameInfo info)
{
    CRecordReader* rec = m_pRecord;
    const int target = info.nIndex;
    const bool bKeep = m_checkpoints.GetBudget() > 0;
    // The target's picture without decoding: the frame on show overwrote blocks of it, which go back,
    // or an earlier backward step kept it whole.
    const CCheckpoints::Undo* undo = bKeep ? m_checkpoints.FindUndo(m_info.nIndex) : nullptr;
    const CCheckpoints::Entry* whole = bKeep && !(undo && undo->prev.nIndex == target) ? m_checkpoints.Find(target) : nullptr;
    if ((undo && undo->prev.nIndex == target && ApplyUndo(*undo)) || (whole && Restore(*whole))) {
        rec->SetCursorAt(target);
        m_bSynced = TRUE;
        if (m_pSink) {
            m_pSink->ShowFrame(m_decoder.m_pPicture, m_info.nWidth, m_info.nHeight, m_info.tTime, m_info.nSubSecond);
            m_pSink->FrameRead(m_info.tTime);
        }
        return TRUE;
    }
    FrameInfo key;
    const int keyIndex = info.nIndex - info.nKeyDistance;
    if (!rec->GetFrameInfo(keyIndex, key) || !key.bKeyFrame) {
        NoteFailure(info.nIndex, info.tTime, "the key frame it builds on is missing");
        return FALSE;
    }
    // Decoding starts after the latest picture kept between the key frame and the target, else at the
    // key frame.
    // (The pointer is used before anything is kept on the way, which may drop what it points to.)
    const CCheckpoints::Entry* from = bKeep ? m_checkpoints.FindLatest(keyIndex, target - 1) : nullptr;
    const int nFromIndex = from ? from->info.nIndex : -1;
    if (from && Restore(*from)) {
        rec->SetCursorAt(nFromIndex);
    } else {
        from = nullptr;
        rec->SetCursorBefore(info.nKeyDistance, info.nIndex);
        m_rule.Restart();
        // The picture held is of another time: should the key frame not decode, nothing is shown.
        ForgetPicture();
    }
    // Whole pictures are kept every kFullEvery frames from the key frame (more sparsely when they would
    // take more than half the budget), so that a step that finds no undo record (after a jump) decodes
    // at most that many frames; the undo records make the steps that follow one another cheap.
    constexpr int kFullEvery = 16;
    int nKeepEvery = kFullEvery;
    if (bKeep) {
        int frames = 0;
        const IndexEntry* entries = rec->GetEntries();
        for (int i = keyIndex; i <= target; ++i)
            frames += entries[i].byChannel == info.nChannel ? 1 : 0;
        const size_t bytes = static_cast<size_t>(info.nWidth) * static_cast<size_t>(std::max(info.nHeight, 0)) * 3;
        const size_t half = std::max<size_t>(m_checkpoints.GetBudget() / 2, 1);
        const size_t pictures = std::max<size_t>(half / std::max<size_t>(bytes, 1), 1);
        nKeepEvery = static_cast<int>(std::clamp<size_t>((static_cast<size_t>(frames) + pictures - 1) / pictures,
                                                         kFullEvery, 1u << 20));
    }
    m_bSynced = TRUE;
    const DWORD mask = 1u << (info.nChannel & 31);
    int nOrdinal = 0;  // the frame's place among the channel's frames from the key frame
    if (from) {
        const IndexEntry* entries = rec->GetEntries();
        for (int i = keyIndex; i <= nFromIndex; ++i)
            nOrdinal += entries[i].byChannel == info.nChannel ? 1 : 0;
    }
    for (;;) {
        const FrameRead read = rec->ReadFrame(mask, info);
        if (read.IsEnd())
            return FALSE;
        nOrdinal += 1;
        if (read.IsUnreadable()) {
            NoteUnreadable(read);
            // A frame on the way that cannot be read is passed over, as forward play passes it: the
            // frames after it still decode (after damage). The target itself gives no picture.
            if (read.nIndex >= target)
                return FALSE;
            continue;
        }
        const BYTE* payload = read.pPayload;
        if (!info.bKeyFrame && !m_rule.CanPatch()) {
            // The key frame did not decode: the decoder still holds a picture of another time (the one
            // shown before this step), and patching it would show blocks that were never there. The
            // frame is left out; the target then has no picture.
            NoteFailure(info.nIndex, info.tTime, kNoKeyFrameReason);
            if (info.nIndex < target)
                continue;
            m_info = info;
            ForgetPicture();
            if (m_pSink)
                m_pSink->FrameRead(m_info.tTime);
            return TRUE;
        }
        if (bKeep && !info.bKeyFrame)
            KeepUndo(info, payload);
        if (info.nIndex >= target) {
            m_info = info;
            const BOOL bShown = Present(payload);
            if (bKeep)
                Keep();
            return bShown;
        }
        m_info = info;
        if (EnsureDecoder()) {
            m_decoder.Decode(payload, m_info.nLength, m_info.bKeyFrame, m_info.nBlocks);
            NoteDecoded();
            if (bKeep && (nOrdinal - 1) % nKeepEvery == 0)
                Keep();
        }
    }
}

RECT GetPictureRect(int nWidth, int nHeight, const RECT& rcClient, int nZoom)
{
    int w = nWidth;
    int h = nHeight;
    if (w == 640 && h == 240)
        h = 480;
    if (w == 0 && h == 0) {
        w = 640;
        h = 480;
    }
    const int cw = static_cast<int>(rcClient.right - rcClient.left);
    const int ch = static_cast<int>(rcClient.bottom - rcClient.top);
    if (w == 0 || h == 0)
        return rcClient;

    const int fitW = static_cast<int>(static_cast<int64_t>(ch) * w / h);
    const int fitH = static_cast<int>(static_cast<int64_t>(cw) * h / w);
    int fittedW, fittedH;
    if (cw > fitW) {
        fittedW = fitW;
        fittedH = ch;
    } else if (ch > fitH) {
        fittedW = cw;
        fittedH = fitH;
    } else {
        fittedW = fitW;
        fittedH = fitH;
    }
    int width, height;
    if (nZoom == 1) {
        width = std::min(w, fittedW);
        height = std::min(h, fittedH);
    } else if (nZoom == 2) {
        width = std::min(2 * w, fittedW);
        height = std::min(2 * h, fittedH);
    } else {
        width = fittedW;
        height = fittedH;
    }
    RECT r;
    r.left = rcClient.left + (cw - width) / 2;
    r.top = rcClient.top + (ch - height) / 2;
    r.right = r.left + width;
    r.bottom = r.top + height;
    return r;
}
