// The conversion job: exports one channel of an open recording to an AVI file. It reads the channel's
// frames in recording order from the first key frame on, decodes each to planar 4:2:0, line-doubles
// half-height pictures, burns the channel number and the date and time into the luma plane, and writes
// one AVI frame per recorded frame; damaged frames are left out and counted (m_nDamaged), and each one
// is reported with its reason to m_fnDamaged when that is set. Progress and the result go to the job's
// target as posted WM_CONVERT_PROGRESS messages.
//
// CConvertJob holds what the thread reads of the Convert dialog; the dialog (or the command line) fills
// it, opens the writer, positions the recording and runs ConvertThread on a thread of its own.
#pragma once

#include "platform/events.h"
#include "platform/message.h"
#include "platform/types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

class CAviWriter;
class CFrameDecoder;
class CRecordFile;

constexpr UINT WM_CONVERT_PROGRESS = WM_USER + 76;  // 0x44C

// wParam of WM_CONVERT_PROGRESS.
enum : int {
    CONVERT_PROGRESS = 0,      // lParam: progress in thousandths (0..1000)
    CONVERT_DONE = 1,          // the range has been exported (also when no frame was found)
    CONVERT_ABORTED = 2,       // the abort event was set
    CONVERT_ERROR = 3,         // the AVI stream could not be created or the file refused data
    CONVERT_SIZE_CHANGED = 4,  // lParam: time of the first key frame that decodes at another picture size
};

struct CConvertJob {
    CRecordFile* m_pRecord = nullptr;    // open, range selected, cursor positioned
    CFrameDecoder* m_pDecoder = nullptr; // the job's own decoder; set up for YUV output by the job
    CAviWriter* m_pWriter = nullptr;     // file already open
    CEventSet* m_pAbort = nullptr;       // event 0 asks the job to stop before its next frame
    int m_nChannel = 0;                  // zero-based
    BOOL m_bWholeTime = FALSE;           // TRUE: no end-time test, the selected range ends the export
    int32_t m_tEnd = 0;                  // last time exported when not m_bWholeTime
    int m_nRateSel = 0;                  // 0: the channel's frame-rate estimate; 1..25 frames per second
    std::atomic<BOOL> m_bRunning{FALSE}; // set at the start of the job, cleared as its very last action
    std::atomic<int> m_nWritten{0};      // pictures handed to the writer so far
    // Frames of the range left out as damaged, counted from 0 by each run: frames that cannot be read,
    // that do not decode (or declare a size that cannot be set up, or another size than the export's
    // without being a key frame that decodes at it), and the changed-block frames after such a frame up
    // to the next key frame, which would patch a picture missing its blocks. Frames before the first key
    // frame of the range are not counted. Written by the job's thread; final once it has posted its result.
    std::atomic<int> m_nDamaged{0};
    // Optional: told of each frame that m_nDamaged counts, as it is left out: the frame's index in the
    // recording's index table, its time, and why ("cannot decode: JPEG: truncated entropy data",
    // "cannot read: its frame record reaches past the end of the data file", "builds on a damaged
    // frame", ...; the text is valid during the call only). Called on the job's thread, which waits for
    // it: it must return at once and never wait for the owner's thread (the GUI thread or the command
    // line's message loop), e.g. keep what it needs under a lock of its own and return. Set before the
    // job starts; not changed while it runs.
    std::function<void(int nIndex, int32_t tTime, const char* pszReason)> m_fnDamaged;

    // Where the messages go: PostMessage(m_pTarget, ...) through m_pPoster, or through the poster that
    // PostMessage uses when m_pPoster is null (the GUI's event queue).
    CMsgTarget* m_pTarget = nullptr;
    CMessagePoster* m_pPoster = nullptr;
};

// The thread procedure; pParam is the CConvertJob. Returns 0. Exactly one message with a non-zero
// wParam is posted per run, as the job's last message.
UINT ConvertThread(void* pParam);

// "C%02d-%04d%02d%02d(%02d%02d%02d-%02d%02d%02d).avi": the one-based channel, the start's date and
// time and the end's time, in local time.
std::string MakeConvertFileName(int nChannel, int64_t tStart, int64_t tEnd);
