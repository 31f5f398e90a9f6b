// CPlaybackEngine: the stepping of one channel of a recording, as the video panel does it: forward
// steps that first skip to a key frame after every reposition, backward steps that decode from the
// frame's key frame up to it, jumps to the start and end of the selected range, and seeks. The panel's
// widget and playback thread call it; it reports through a CPlaybackSink. Steps are serialised: one
// runs at a time whichever thread calls.
#pragma once

#include "codec/frame_decoder.h"
#include "platform/types.h"
#include "store/record_file.h"

#include <cstdint>
#include <mutex>
#include <string>

class CPlaybackSink {
public:
    virtual ~CPlaybackSink() = default;
    // A decoded picture (BGR, top row first, width x height x 3 bytes) to present; valid during the call.
    virtual void ShowFrame(const BYTE* pPicture, int nWidth, int nHeight, int32_t tTime, int nSubSecond) = 0;
    // A step read the frame of this time (the panel posts 0x41C with wParam 1).
    virtual void FrameRead(int32_t tTime) = 0;
    // The picture size changed: the view is laid out again.
    virtual void PictureSizeChanged(int nWidth, int nHeight) = 0;
};

class CPlaybackEngine {
public:
    explicit CPlaybackEngine(CPlaybackSink* pSink);
    ~CPlaybackEngine();
    CPlaybackEngine(const CPlaybackEngine&) = delete;
    CPlaybackEngine& operator=(const CPlaybackEngine&) = delete;

    // Attaches a recording (not owned); the decoder's buffers are released.
    void SetRecording(CRecordFile* pRecord);
    // Plays channel nChannel from now on; the next forward step looks for a key frame first.
    void SelectChannel(int nChannel);

    // One frame forward or backward. TRUE when a frame was read.
    BOOL Step(BOOL bForward);
    // The first frame of the channel in the range (its first key frame).
    BOOL GoToStart();
    // The channel's last frame: a backward step from the range's last entry, then a forward step.
    BOOL GoToEnd();
    // The frame at or before t: the reader's SeekToTime, then a backward step, else a forward one.
    BOOL SeekTo(int64_t t);
    // Saves the picture on show into the folder strPath (on return: the file's path).
    BOOL SaveSnapshot(std::string& strPath);

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    const FrameInfo& GetInfo() const { return m_info; }

    CRecordFile* m_pRecord = nullptr;
    DWORD m_dwChannelMask = 0;
    FrameInfo m_info;
    BOOL m_bSynced = FALSE;
    BOOL m_bDecoderReady = FALSE;
    int m_nWidth = 0;
    int m_nHeight = 0;
    CFrameDecoder m_decoder;

private:
    BOOL StepLocked(BOOL bForward);
    bool EnsureDecoder();
    BOOL Present(const BYTE* pPayload);

    CPlaybackSink* m_pSink;
    std::recursive_mutex m_stepLock;
};

// Where the picture goes in the panel's client rectangle for a zoom mode (1 actual size, 2 double
// size, 3 fit), centred; 640 x 240 pictures are laid out as 640 x 480.
RECT GetPictureRect(int nWidth, int nHeight, const RECT& rcClient, int nZoom);
