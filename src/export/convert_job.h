// The conversion job: exports one channel of an open recording to a video file. It reads the channel's
// frames in recording order from the first key frame on, decodes each to planar 4:2:0, line-doubles
// half-height pictures, burns the channel number and the date and time into the luma plane (unless
// m_bCaptions is false), and writes one picture per recorded frame. Frames fare by the one damage rule
// (store/frame_damage.h): frames that cannot be read or decoded are left out (m_nDamaged), as are
// changed-block frames with no key frame before them in the range (m_nNoKeyFrame); changed-block frames
// that decode after a damaged frame are kept and noted (m_afterDamage). Each noted frame is also told to
// m_fnFrameFate when that is set.
// Progress and the result go to the job's target as posted WM_CONVERT_PROGRESS messages.
//
// The pictures go to m_pOutput when it is set (AviOutput, Mp4Writer), else to the described AVI writer
// m_pWriter. A fixed-rate output (the AVI) shows them at m_nRateSel frames per second (0: the channel's
// estimate). An output that keeps presentation times (the MP4) shows each at its recorded time: its
// second plus its sub-second number divided by the channel's frames per second in the range (the
// largest sub-second number the channel uses there plus one), counted from the first frame written; a
// time that does not come after the previous frame's, or comes more than 36 hours after it (a frame
// dated decades away, which no MP4 sample can span), is moved one tick after it and counted
// (m_nRetimed); the frames after it keep their spacing.
//
// Redaction masks (m_masks, output/redaction.h) hide their parts of each picture before it is cropped,
// line-doubled and captioned, so the captions stay visible; the picture the decoder keeps for the next
// changed-block frame stays whole (the masks go into a copy of it).
//
// For the export's manifest the job also notes the first and last frame written, the gaps of more than
// kManifestGapSeconds between consecutive written frames, and feeds each written frame's source payload
// to m_pHasher when that is set.
//
// CConvertJob holds what the thread reads of the Convert dialog; the dialog (or the command line) fills
// it, opens the writer, positions the recording and runs ConvertThread on a thread of its own. The
// results (m_nWritten, m_nDamaged, m_nNoKeyFrame, m_leftOut, m_afterDamage, m_nRetimed, m_first, m_last, m_gaps, m_nFrameRate
// and what went into m_pHasher) are written by the job's thread and final once it has posted its result
// message: read them after that (FillManifestFromJob, export/export_manifest.h, collects them).
#pragma once

#include "manifest/manifest.h"
#include "output/redaction.h"
#include "platform/events.h"
#include "platform/message.h"
#include "platform/types.h"
#include "store/frame_damage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CAviWriter;
class VideoOutput;
class CFrameDecoder;
class CRecordReader;

constexpr UINT WM_CONVERT_PROGRESS = WM_USER + 76;  // 0x44C

// wParam of WM_CONVERT_PROGRESS.
enum : int {
    CONVERT_PROGRESS = 0,      // lParam: progress in thousandths (0..1000)
    CONVERT_DONE = 1,          // the range has been exported (also when no frame was found)
    CONVERT_ABORTED = 2,       // the abort event was set
    CONVERT_ERROR = 3,         // the video stream could not be created or the file refused data
    CONVERT_SIZE_CHANGED = 4,  // lParam: time of the first key frame that decodes at another picture size
};

// Consecutive written frames further apart than this many seconds make a gap in the manifest.
constexpr int kManifestGapSeconds = 10;

// The written frames a mask hid pixels of: the first and last one's index in the index table (-1 when
// none) and how many.
struct MaskFrames {
    int nFirstIndex = -1;
    int nLastIndex = -1;
    int nFrames = 0;
};

struct CConvertJob {
    CRecordReader* m_pRecord = nullptr;  // a recording (or a reader of one): range selected, cursor positioned
    CFrameDecoder* m_pDecoder = nullptr; // the job's own decoder; set up for YUV output by the job
    CAviWriter* m_pWriter = nullptr;     // file already open; used when m_pOutput is null
    VideoOutput* m_pOutput = nullptr;    // optional, file already open: takes the pictures instead
    CEventSet* m_pAbort = nullptr;       // event 0 asks the job to stop before its next frame
    int m_nChannel = 0;                  // zero-based
    BOOL m_bWholeTime = FALSE;           // TRUE: no end-time test, the selected range ends the export
    int32_t m_tEnd = 0;                  // last time exported when not m_bWholeTime
    int m_nRateSel = 0;                  // 0: the channel's frame-rate estimate; 1..25 frames per second
                                         // (fixed-rate outputs only)
    bool m_bCaptions = true;             // burn the channel and the time into each picture
    // The recorder's clock offset (ms): when not 0 the captions carry the corrected time as well.
    int64_t m_nCaptionOffsetMs = 0;
    // The part of the pictures to write (picture pixels; unset: the whole picture). The job fits it to
    // the first picture (FitCrop) and writes what it fitted to m_cropWritten (unset when that is the
    // whole picture).
    PixelRect m_crop;
    PixelRect m_cropWritten;
    // The masks: those on m_nChannel (MaskOnChannel) are applied to every picture in their order, each
    // read at the frame's recorded instant (RecordedMicros with the channel's clock in the reader's
    // range, ChannelClock of store/recorded_time.h, as FollowMask keys its paths). Each must pass
    // CheckMask. Set before the job starts.
    std::vector<RedactionMask> m_masks;
    // Results, one per mask of m_masks (none for a mask of another channel): the frames written that it
    // hid pixels of. With the size of the decoded pictures (0 before the first one), which the
    // rectangles as applied depend on (AppliedMaskRect).
    std::vector<MaskFrames> m_maskFrames;
    int m_nPictureWidth = 0;
    int m_nPictureHeight = 0;
    // Outputs that keep presentation times (MP4): these bookmarks marked as chapters.
    std::vector<ManifestBookmark> m_chapters;
    // Optional: fed the source payload of every frame written, in order (CPayloadHasher::Add with the
    // frame's index, time and sub-second number). Used on the job's thread only while it runs.
    CPayloadHasher* m_pHasher = nullptr;
    std::atomic<BOOL> m_bRunning{FALSE}; // set at the start of the job, cleared as its very last action
    std::atomic<int> m_nWritten{0};      // pictures handed to the writer so far
    // Frames of the range left out as damaged, counted from 0 by each run: frames that cannot be read,
    // that do not decode, or that declare a size that cannot be set up or another size than the export's
    // without being a key frame that decodes at it. Written by the job's thread; final once it has
    // posted its result.
    std::atomic<int> m_nDamaged{0};
    // Changed-block frames of the range left out because no key frame decoded before them.
    std::atomic<int> m_nNoKeyFrame{0};
    // Optional: told of each frame left out (Damaged, NoKeyFrame) or kept after damage
    // (KeptAfterDamage), in order: the frame's index in the recording's index table, its time, its fate
    // and why it was left out ("cannot decode: JPEG: truncated entropy data", "cannot read: its frame
    // record reaches past the end of the data file", "no key frame before it"; "" for a kept frame; the
    // text is valid during the call only). Called on the job's thread, which waits for it: it must
    // return at once and never wait for the owner's thread (the GUI thread or the command line's
    // message loop). Set before the job starts; not changed while it runs.
    std::function<void(int nIndex, int32_t tTime, FrameFate fate, const char* pszReason)> m_fnFrameFate;
    // Every frame left out (both kinds), with why, in the order they were left out.
    std::vector<ManifestFrameNote> m_leftOut;
    // The frames kept after a damaged frame, before the next key frame, in order.
    std::vector<ManifestFrameNote> m_afterDamage;
    // Frames whose presentation time did not come after the previous frame's and were moved just after
    // it (outputs that keep presentation times only; 0 for the AVI).
    std::atomic<int> m_nRetimed{0};
    // The first and last frame written (nIndex -1 when none was), and the gaps of more than
    // kManifestGapSeconds between consecutive frames written, in order.
    ManifestFrame m_first;
    ManifestFrame m_last;
    std::vector<ManifestGap> m_gaps;
    // The rate the stream was created with: frames per second of a fixed-rate output, ticks per second
    // (the channel's frames per second in the range) of one that keeps presentation times; 0 when no
    // stream was created.
    int m_nFrameRate = 0;

    // Where the messages go: PostMessage(m_pTarget, ...) through m_pPoster, or through the poster that
    // PostMessage uses when m_pPoster is null (the GUI's event queue).
    CMsgTarget* m_pTarget = nullptr;
    CMessagePoster* m_pPoster = nullptr;
};

// How a conversion ended: nCode is CONVERT_DONE, CONVERT_ABORTED, CONVERT_ERROR or CONVERT_SIZE_CHANGED;
// tFailTime the time of the first key frame of another picture size (CONVERT_SIZE_CHANGED), else 0. The
// counts are the job's (m_nWritten, m_nDamaged, ...), final once it has returned.
struct ConvertResult {
    int nCode = CONVERT_ERROR;
    int32_t tFailTime = 0;
};

// The crop an export of nWidth x nHeight pictures writes for the part asked for: inside the picture,
// its edges on even pixels (the chroma planes have half the resolution), at least 2 x 2; unset when
// nothing of it lies in the picture or it covers the whole picture.
PixelRect FitCrop(const PixelRect& want, int nWidth, int nHeight);

// Runs the job on the calling thread and returns how it ended; progress in thousandths goes to
// fnProgress (when set) on this thread each time it changes. The callback must return at once.
ConvertResult RunConversion(CConvertJob& job, const std::function<void(int nPermille)>& fnProgress);

// The thread procedure; pParam is the CConvertJob. Runs RunConversion, posting its progress as
// WM_CONVERT_PROGRESS messages and its result as the one message with a non-zero wParam, the job's last
// (wParam the code, lParam the failing time). Returns 0.
UINT ConvertThread(void* pParam);

// "C%02d-%04d%02d%02d(%02d%02d%02d-%02d%02d%02d).avi": the one-based channel, the start's date and
// time and the end's time, in local time.
std::string MakeConvertFileName(int nChannel, int64_t tStart, int64_t tEnd);
// The same name with another extension ("mp4"), or none when pszExtension is empty (a native clip's
// folder).
std::string MakeConvertFileName(int nChannel, int64_t tStart, int64_t tEnd, const char* pszExtension);

// The channel's clock for presentation times: the largest sub-second number its frames use from the
// recording's cursor to the end of the range (or to tEnd when not bWholeTime), plus one; 1 when it has
// no frame there. Reads the index table only.
int ChannelClockRate(const CRecordReader& rec, int nChannel, bool bWholeTime, int32_t tEnd);
