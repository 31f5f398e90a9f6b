// CAviWriter and CVideoCompressor: an AVI file with one compressed video stream, written one picture at a
// time. The Windows program used the AVIFile library for the container and drove the installed "MP42"
// compressor through the Installable Compression Manager; here libavformat's AVI muxer holds the file and
// libavcodec's msmpeg4v2 encoder (FourCC "MP42") compresses. The formats keep their Windows shape (a
// BITMAPINFOHEADER describes input and output), and the compressor keeps its life cycle: open, set the
// sequence parameters, start, compress frame by frame, finish.
//
// Failures are return values (FALSE or null); GetLastError on each class says why, in words the user
// can be shown ("cannot write frame 12: No space left on device"). No exception leaves these classes.
//
// Threads: a writer is used by one thread at a time: the Convert dialog (GUI thread) opens it, the
// conversion thread creates the stream and writes the frames, and the dialog closes it after the thread
// has posted its final message (the post orders the two). Nothing of CAviWriter is locked. The
// compressor's m_lock is held around every compressor operation (open, parameters, start, compress,
// finish), as the described driver's critical section was; it guards m_pContext, m_pPacked, m_pFrame
// and the frame counters. GetLastError is read by the thread that made the failing call, or after it.
#pragma once

#include "platform/bitmap.h"
#include "platform/types.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;

// The export's handler and picture-format codes, and the stream type of a video stream (FOURCC,
// mmioFOURCC and BITMAPINFOHEADER come from platform/bitmap.h).
constexpr FOURCC kFourccMP42 = mmioFOURCC('M', 'P', '4', '2');
constexpr FOURCC kFourccI420 = mmioFOURCC('I', '4', '2', '0');
constexpr FOURCC kFourccIYUV = mmioFOURCC('I', 'Y', 'U', 'V');
constexpr FOURCC kFourccVids = mmioFOURCC('v', 'i', 'd', 's');

// Capability flags of a video compressor (ICINFO dwFlags).
constexpr DWORD VIDCF_QUALITY = 0x0001;        // has a quality setting
constexpr DWORD VIDCF_CRUNCH = 0x0002;         // can compress to a frame size (data-rate control)
constexpr DWORD VIDCF_TEMPORAL = 0x0004;       // frames depend on earlier frames
constexpr DWORD VIDCF_FASTTEMPORALC = 0x0020;  // keeps its own reference picture while compressing

// The header of the video stream: the fields of AVISTREAMINFO the writer fills.
struct AviStreamInfo {
    FOURCC fccType = 0;
    FOURCC fccHandler = 0;
    DWORD dwScale = 0;
    DWORD dwRate = 0;
    DWORD dwQuality = 0;
    RECT rcFrame;
    char szName[64] = {};
};

// What AVIFileInit and AVIFileExit did for the AVI library, called by the player window at start-up and
// when it is destroyed: libavformat and libavcodec need no set-up, so Init only keeps the encoder's
// remarks (coefficient clipping and the like) off the terminal, and Exit has nothing to release.
void AVIFileInit();
void AVIFileExit();

// The name written into the stream header.
extern const char kAviStreamName[];

// The fixed quantiser (2 = finest .. 31 = coarsest) that a quality of 0..10000 selects.
int QuantiserForQuality(LONG nQuality);

class CVideoCompressor {
public:
    CVideoCompressor();
    ~CVideoCompressor();
    CVideoCompressor(const CVideoCompressor&) = delete;
    CVideoCompressor& operator=(const CVideoCompressor&) = delete;

    // Finds the encoder for the handler code and checks that it takes the input format (planar 4:2:0,
    // "I420" or "IYUV", 12 bits, even positive width and height).
    BOOL OpenCompressor(FOURCC fccHandler, const BITMAPINFOHEADER* pIn);
    // With pOut null or *pcb too small: stores the format's size at pcb and returns FALSE.
    BOOL GetOutputFormat(BITMAPINFOHEADER* pOut, LONG* pcb);
    void SetParameters(LONG nQuality, LONG nDataRate, LONG nMicrosecondsPerFrame, LONG nKeyInterval);
    // Opens the encoder for the sequence. FALSE when it refuses the parameters.
    BOOL Start();
    // Drains and closes the encoder.
    void Finish();
    // Compresses one picture of the input format. Returns the compressed bytes (valid until the next
    // call), their size at pcbSize and 1 at pbKey for a key frame; null when the frame failed.
    const BYTE* CompressFrame(const void* pBits, BYTE* pbKey, LONG* pcbSize);
    // Why the latest call that failed did (OpenCompressor, Start, CompressFrame), e.g. "the encoder
    // refuses the sequence: Invalid argument"; "" while none has. Valid until the next call.
    const char* GetLastError() const { return m_szError; }

    // The encoder found for the handler code; the encoder context while running (between Start and
    // Finish): libavcodec opens and closes an encoder per sequence as ICM_COMPRESS_BEGIN/END did.
    const AVCodec* m_hCompressor = nullptr;
    AVCodecContext* m_pContext = nullptr;
    DWORD m_dwCaps = 0;
    std::vector<BYTE> m_pInFormat;
    std::vector<BYTE> m_pOutFormat;
    LONG m_cbOutFormat = 0;
    // The encoder sizes and fills its own packet, which holds the compressed frame until the next one:
    // it stands in for the worst-case buffer of the Windows compressor. The input picture is handed to
    // the encoder through m_pFrame. The encoder keeps its own reference picture (VIDCF_FASTTEMPORALC),
    // so no decompressed copy of the previous frame is kept here.
    AVPacket* m_pPacked = nullptr;
    AVFrame* m_pFrame = nullptr;
    LONG m_nFrameIndex = 0;
    LONG m_nKeyInterval = 0;
    LONG m_nKeyCountdown = 0;
    LONG m_nQuality = 0;
    // The encoder runs at a fixed quantiser and has no per-frame size target (no VIDCF_CRUNCH), so the
    // budget stays 0.
    LONG m_nFrameBudget = 0;
    LONG m_nMicrosecondsPerFrame = 0;
    BOOL m_bRunning = FALSE;
    // The Windows compressor's configuration state block (read, patched with quality and key rate, and
    // sent back) has no counterpart: libavcodec takes the quantiser, the key interval and the frame
    // duration as encoder options, which Start sets from the sequence parameters.
    std::mutex m_lock;

private:
    void Fail(const char* pszWhat, int nAvError = 0);

    char m_szError[160] = "";
};

class CAviWriter {
public:
    CAviWriter();
    virtual ~CAviWriter();
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // Creates (or replaces) the file. A writer that is still open is closed first.
    BOOL Open(const char* pszPath);
    // Sets up the compressor and the one video stream for pictures of the format pIn at nFrameRate
    // whole frames per second (below 1 counts as 1). FALSE when no file is open, the compressor refuses
    // the format, or the stream cannot be created in the file.
    BOOL CreateVideoStream(FOURCC fccHandler, const BITMAPINFOHEADER* pIn, int nFrameRate);
    // Compresses one picture and writes it at m_nNextFrame; the position advances in every case. FALSE
    // when nothing was written.
    BOOL WriteFrame(const void* pBits);
    // Finishes the sequence and completes the file (index and frame counts). FALSE when the file could
    // not be completed on disk.
    BOOL Close();
    // Why a call failed since the last Open, e.g. "cannot create the file: Permission denied", "the
    // compressor refuses the picture format: ...", "cannot write frame 12: No space left on device",
    // "cannot write the trailer: No space left on device"; "" when nothing has failed. The first failure
    // is kept, as later ones usually follow from it, except that the file refusing data (m_bWriteError)
    // replaces an earlier failure of another kind: that is what the export ends on. Open clears it;
    // Close keeps it, so that it can be read after the file is closed.
    const char* GetLastError() const { return m_szError; }

    BOOL m_bOpen = FALSE;
    BOOL m_bStream = FALSE;
    // Set when the file refused data (disk full, I/O error): what follows cannot be kept.
    BOOL m_bWriteError = FALSE;
    std::unique_ptr<CVideoCompressor> m_pCompressor;
    AVFormatContext* m_pFile = nullptr;
    AVStream* m_pStream = nullptr;
    AviStreamInfo m_info;
    std::vector<BYTE> m_pFormat;
    LONG m_nNextFrame = 0;

private:
    BOOL CreateStreamInFile();
    void DestroyCompressor();
    // Records a failure: pszWhat, then FFmpeg's text for nAvError when it is not 0. bFileError marks the
    // file refusing data and sets m_bWriteError.
    void Fail(const char* pszWhat, int nAvError = 0, bool bFileError = false);

    char m_szError[256] = "";

    AVPacket* m_pPacket = nullptr;  // hands the compressor's bytes to the muxer
    int m_nFrameRate = 0;
};
