#include "playback/playback_engine.h"

#include "output/snapshot.h"

#include <algorithm>

CPlaybackEngine::CPlaybackEngine(CPlaybackSink* pSink) : m_pSink(pSink) {}

CPlaybackEngine::~CPlaybackEngine() = default;

void CPlaybackEngine::SetRecording(CRecordFile* pRecord)
{
    std::lock_guard<std::mutex> lock(m_stepLock);
    m_pRecord = pRecord;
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

BOOL CPlaybackEngine::SaveSnapshot(std::string& strPath, std::string* pWhy)
{
    // Under the step lock: a step on another thread cannot put the next frame's picture under this
    // frame's caption, or the other way round.
    std::lock_guard<std::mutex> lock(m_stepLock);
    return ::SaveSnapshot(m_decoder, strPath, m_info, pWhy);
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

CRecordFile* CPlaybackEngine::GetRecording() const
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
    CRecordFile* rec = m_pRecord;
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
        return Present(payload);
    }

    if (!rec->FindPrevFrame(m_dwChannelMask, info))
        return FALSE;
    FrameInfo key;
    if (!rec->GetFrameInfo(info.nIndex - info.nKeyDistance, key) || !key.bKeyFrame) {
        NoteFailure(info.nIndex, info.tTime, "the key frame it builds on is missing");
        return FALSE;
    }
    rec->SetCursorBefore(info.nKeyDistance, info.nIndex);
    m_rule.Restart();
    const int target = info.nIndex;
    m_bSynced = TRUE;
    const DWORD mask = 1u << (info.nChannel & 31);
    for (;;) {
        const FrameRead read = rec->ReadFrame(mask, info);
        if (read.IsEnd())
            return FALSE;
        if (read.IsUnreadable()) {
            NoteUnreadable(read);
            // A frame on the way that cannot be read is passed over, as forward play passes it: the
            // frames after it still decode (after damage). The target itself gives no picture.
            if (read.nIndex >= target)
                return FALSE;
            continue;
        }
        const BYTE* payload = read.pPayload;
        if (info.nIndex >= target) {
            m_info = info;
            return Present(payload);
        }
        m_info = info;
        if (EnsureDecoder()) {
            m_decoder.Decode(payload, m_info.nLength, m_info.bKeyFrame, m_info.nBlocks);
            NoteDecoded();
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
