// CPlaybackEngine: the stepping of one channel of a recording, as the video panel does it: forward
// steps that first skip to a key frame after every reposition, backward steps that decode from the
// frame's key frame up to it, jumps to the start and end of the selected range, and seeks. The panel's
// widget and playback thread call it; it reports through a CPlaybackSink.
//
// With a checkpoint budget (SetCheckpointBudget; none by default), a backward step keeps what it decodes
// on its way (playback/checkpoints.h): of each changed-block frame the blocks it overwrote, and every
// few frames the whole picture. The next backward step then puts the overwritten blocks back, or decodes
// on from the nearest picture kept, instead of decoding from the key frame. The pictures shown are the
// same either way.
#pragma once

#include "codec/frame_decoder.h"
#include "output/redaction.h"
#include "output/zoom.h"
#include "playback/checkpoints.h"
#include "platform/types.h"
#include "store/frame_damage.h"
#include "store/record_file.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Called by the engine on the thread that steps, with the engine's step lock held (see
// CPlaybackEngine): an implementation must hand work to other threads by posting, must never wait
// for the GUI thread or any other thread that may be waiting for the step lock, or both wait forever,
// and must not call the engine.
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

// Threads: every operation may be called from any thread (the panel's GUI thread and its playback
// thread). One lock, m_stepLock, serialises them: it guards every data member, the decoder included,
// for the whole of each operation, so a step runs alone and the accessors and SaveSnapshot see the
// state between two steps, never a half-made one. The decoder also takes its own lock (m_lock inside
// it) around a decode and a snapshot; the order is always the step lock first.
//
// The sink is called on the stepping thread with the step lock held, because the picture it gets is
// the decoder's buffer, which the next step rewrites: holding the lock keeps that step (and so the
// picture and its caption data) still until the sink returns. A sink must therefore post and return,
// never wait for the GUI thread or any thread that may be waiting for the step lock. The lock is a
// plain mutex: no operation takes it twice (the public ones lock, the private *Locked ones expect it
// held), and a sink must not call back into the engine — everything it needs comes as arguments.
class CPlaybackEngine {
public:
    explicit CPlaybackEngine(CPlaybackSink* pSink);
    ~CPlaybackEngine();
    CPlaybackEngine(const CPlaybackEngine&) = delete;
    CPlaybackEngine& operator=(const CPlaybackEngine&) = delete;

    // Attaches a recording (not owned); the decoder's buffers are released.
    void SetRecording(CRecordReader* pRecord);
    // Plays channel nChannel from now on; the next forward step looks for a key frame first.
    void SelectChannel(int nChannel);

    // One frame forward or backward. TRUE when a frame was read (also when its picture could not be set
    // up or decoded: its time is still reported, nothing is shown).
    BOOL Step(BOOL bForward);
    // Decodes and shows the key frame at table index nIndex (which must be a key frame of the selected
    // channel in the range), wherever the engine stood: the jump of paced play at high speed.
    BOOL StepToKeyFrame(int nIndex);
    // Shows the frame at table index nIndex (a frame of the selected channel in the range) wherever the
    // engine stood, decoding from its key frame or the nearest checkpoint: the mosaic's jump of a tile to
    // the master time. The next forward step goes on after it. FALSE, changing nothing, for an index that
    // is not such a frame; otherwise as a backward step (FALSE when its picture cannot be reached).
    BOOL GoToFrame(int nIndex);
    // The first frame of the channel in the range (its first key frame).
    BOOL GoToStart();
    // The channel's last frame: a backward step from the range's last entry, then a forward step.
    BOOL GoToEnd();
    // The frame at or before t: the reader's SeekToTime, then a backward step, else a forward one.
    BOOL SeekTo(int64_t t);
    // Saves the picture on show, captioned with the description of its frame, into the folder strPath
    // (on return: the file's path). TRUE only when the whole file is written.
    // With part set, only that part of the picture; the masks of the channel hide their parts, read at
    // the frame's recorded instant on the channel's clock in the range (output/snapshot.h).
    BOOL SaveSnapshot(std::string& strPath, std::string* pWhy = nullptr, const PixelRect& part = PixelRect(),
                      const std::vector<RedactionMask>& masks = {});
    // Presents the picture on show again: the sink's ShowFrame with the decoder's picture and the
    // current frame's size, time and sub-second number. FALSE, calling nothing, while the decoder holds
    // no picture.
    BOOL ShowCurrent();

    // The JPEG decoder the engine's decoder uses from now on: pJpeg, or its own when null (the
    // default); see CFrameDecoder::UseJpegDecoder. For the mosaic, whose tiles each worker decodes in
    // turn with that worker's JPEG decoder: it sets it before the tile's work and unsets it after, on
    // that worker, so no other thread steps the engine while pJpeg is set.
    void UseJpegDecoder(CJpegDecoder* pJpeg);

    // Waits for a step in progress and keeps every further step (on any thread) from starting until the
    // returned lock is released: for a caller that must hold the engine still (the tests of a playback
    // thread that cannot park). The caller must not call the engine while it holds the lock.
    std::unique_lock<std::mutex> HoldSteps() const { return std::unique_lock<std::mutex>(m_stepLock); }

    // The memory that backward steps may hold in decoded pictures (0: none; the steps then decode from
    // the key frame each time). Lowering it drops pictures at once.
    void SetCheckpointBudget(size_t nBytes);
    size_t GetCheckpointBudget() const;
    size_t GetCheckpointBytes() const;  // held now, never more than the budget
    size_t GetCheckpointCount() const;

    // Copies of the state, each taken under the step lock.
    FrameInfo GetInfo() const;           // the description of the frame last stepped to (m_info)
    int GetWidth() const;                // the size the decoder was last set up for (or tried to be)
    int GetHeight() const;
    BOOL HasPicture() const;             // the decoder has applied a key frame since its set-up
    BOOL IsDecoderReady() const;         // the decoder holds buffers for GetWidth() x GetHeight()
    BOOL IsSynced() const;               // a key frame was reached since the last reposition
    // The picture on show follows a frame that could not be read or decoded since its key frame: the
    // blocks that frame changed may be stale until the next key frame (the damage rule of
    // store/frame_damage.h, which the export and the check follow too).
    BOOL IsAfterDamage() const;
    DWORD GetChannelMask() const;        // 1 << the selected channel; 0 before SelectChannel
    CRecordReader* GetRecording() const;
    // Why the last step, jump or seek could not show its frame's picture: the first frame on its way
    // that could not be read, set up or decoded, as "frame 1234 (2024-05-14 09:00:12): cannot decode:
    // JPEG: truncated entropy data"; "" when there was none (no frame at all is not a failure).
    std::string GetLastFailure() const;

private:
    BOOL StepLocked(BOOL bForward);
    BOOL DecodeToLocked(FrameInfo info);
    bool EnsureDecoder();
    BOOL Present(const BYTE* pPayload);
    BOOL HasPictureLocked() const;
    // The decoder's picture no longer counts as shown (a key frame must be applied first).
    void ForgetPicture();
    // Keeps the first failure of the current operation.
    void NoteFailure(int nIndex, int32_t tTime, const std::string& why);
    // Feeds the damage rule with the decode of m_info's frame; notes why it failed.
    void NoteDecoded();
    // Notes the frame the reader could not read, with the reader's reason.
    void NoteUnreadable(const FrameRead& read);
    // Backward step: puts the decoder, the rule, the failure note and m_info back to the checkpoint's;
    // false when its picture size cannot be set up.
    bool Restore(const CCheckpoints::Entry& c);
    // Backward step: keeps the picture of m_info's frame as a checkpoint.
    void Keep();
    // Backward step, before the changed-block frame `frame` (payload pPayload) is decoded onto the
    // picture of m_info's frame: keeps the blocks it will overwrite.
    void KeepUndo(const FrameInfo& frame, const BYTE* pPayload);
    // Puts the blocks of an undo record back: the picture becomes its previous frame's, and so do m_info,
    // the rule and the failure note. False when the record does not fit the decoder's picture.
    bool ApplyUndo(const CCheckpoints::Undo& undo);

    mutable std::mutex m_stepLock;  // guards every member below
    CPlaybackSink* m_pSink;
    CRecordReader* m_pRecord = nullptr;
    DWORD m_dwChannelMask = 0;
    // The frame the decoder's picture belongs to: set by a step when it hands a frame to the decoder
    // (steps read into a record of their own), so a step that fails leaves picture and description
    // matching.
    FrameInfo m_info;
    BOOL m_bSynced = FALSE;
    CDamageRule m_rule;  // restarted with every reposition, fed by every frame handed to the decoder
    BOOL m_bDecoderReady = FALSE;
    int m_nWidth = 0;
    int m_nHeight = 0;
    CFrameDecoder m_decoder;
    std::string m_strFailure;  // cleared when a step, jump or seek begins
    CCheckpoints m_checkpoints;  // cleared with a new recording or channel
};

// Where the picture goes in the panel's client rectangle for a zoom mode (1 actual size, 2 double
// size, 3 fit), centred; 640 x 240 pictures are laid out as 640 x 480.
RECT GetPictureRect(int nWidth, int nHeight, const RECT& rcClient, int nZoom);
