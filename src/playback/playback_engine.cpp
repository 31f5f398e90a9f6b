#include "playback/playback_engine.h"

#include <algorithm>

CPlaybackEngine::CPlaybackEngine(CPlaybackSink* pSink) : m_pSink(pSink) {}

CPlaybackEngine::~CPlaybackEngine() = default;

void CPlaybackEngine::SetRecording(CRecordFile* pRecord)
{
    std::lock_guard<std::recursive_mutex> lock(m_stepLock);
    m_pRecord = pRecord;
    if (m_bDecoderReady) {
        m_decoder.Release();
        m_bDecoderReady = FALSE;
    }
}

void CPlaybackEngine::SelectChannel(int nChannel)
{
    std::lock_guard<std::recursive_mutex> lock(m_stepLock);
    m_dwChannelMask = 1u << (nChannel & 31);
    m_bSynced = FALSE;
}

BOOL CPlaybackEngine::Step(BOOL bForward)
{
    std::lock_guard<std::recursive_mutex> lock(m_stepLock);
    return StepLocked(bForward);
}

BOOL CPlaybackEngine::GoToStart()
{
    std::lock_guard<std::recursive_mutex> lock(m_stepLock);
    if (!m_pRecord)
        return FALSE;
    m_pRecord->Rewind();
    m_bSynced = FALSE;
    return StepLocked(TRUE);
}

BOOL CPlaybackEngine::GoToEnd()
{
    std::lock_guard<std::recursive_mutex> lock(m_stepLock);
    if (!m_pRecord)
        return FALSE;
    m_pRecord->SeekToEnd();
    StepLocked(FALSE);
    return StepLocked(TRUE);
}

BOOL CPlaybackEngine::SeekTo(int64_t t)
{
    std::lock_guard<std::recursive_mutex> lock(m_stepLock);
    if (!m_pRecord)
        return FALSE;
    m_pRecord->SeekToTime(t);
    m_bSynced = FALSE;
    return StepLocked(FALSE) || StepLocked(TRUE);
}

BOOL CPlaybackEngine::SaveSnapshot(std::string& strPath)
{
    return m_decoder.SaveSnapshot(strPath, m_info);
}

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
        if (m_pSink)
            m_pSink->PictureSizeChanged(m_nWidth, m_nHeight);
    }
    return m_bDecoderReady;
}

BOOL CPlaybackEngine::Present(const BYTE* pPayload)
{
    if (EnsureDecoder()) {
        const BYTE* picture = m_decoder.Decode(pPayload, m_info.nLength, m_info.bKeyFrame, m_info.nBlocks);
        // Until a key frame has been applied the decoder's picture is not defined: nothing is shown.
        if (picture && m_decoder.m_bHavePicture && m_pSink)
            m_pSink->ShowFrame(picture, m_info.nWidth, m_info.nHeight, m_info.tTime, m_info.nSubSecond);
    }
    if (m_pSink)
        m_pSink->FrameRead(m_info.tTime);
    return TRUE;
}

BOOL CPlaybackEngine::StepLocked(BOOL bForward)
{
    CRecordFile* rec = m_pRecord;
    if (!rec || !rec->m_bOpen)
        return FALSE;

    if (bForward) {
        bool justSynced = false;
        while (!m_bSynced) {
            if (!rec->PeekNextFrame(m_dwChannelMask, m_info))
                return FALSE;
            if (m_info.bKeyFrame) {
                m_bSynced = TRUE;
                justSynced = true;
                break;
            }
            rec->ReadNextFrame(m_dwChannelMask, m_info);  // read past it, neither decoded nor shown
        }
        const BYTE* payload = rec->ReadNextFrame(m_dwChannelMask, m_info);
        if (!payload) {
            // A key frame that cannot be read gives no picture to build on: look for the next one.
            if (justSynced)
                m_bSynced = FALSE;
            return FALSE;
        }
        return Present(payload);
    }

    if (!rec->FindPrevFrame(m_dwChannelMask, m_info))
        return FALSE;
    FrameInfo key;
    if (!rec->GetFrameInfo(m_info.nIndex - m_info.nKeyDistance, key) || !key.bKeyFrame)
        return FALSE;
    rec->SetCursorBefore(m_info.nKeyDistance, m_info.nIndex);
    const int target = m_info.nIndex;
    m_bSynced = TRUE;
    const DWORD mask = 1u << (m_info.nChannel & 31);
    for (;;) {
        const BYTE* payload = rec->ReadNextFrame(mask, m_info);
        if (m_info.nIndex >= target) {
            if (!payload)
                return FALSE;
            return Present(payload);
        }
        if (!payload)
            return FALSE;
        if (EnsureDecoder())
            m_decoder.Decode(payload, m_info.nLength, m_info.bKeyFrame, m_info.nBlocks);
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
