// CFrameDecoder: turns the payloads of one channel's frames, in order from a key frame, into a
// persistent picture. Key frames carry the whole picture as one JPEG; changed-block frames carry a list
// of 16 x 16 blocks and a JPEG strip 16 pixels wide holding their new content, which is patched into the
// picture. Output is 24-bit BGR (mode 1, display and snapshots) or planar I420 (mode 0, export).
#pragma once

#include "codec/color_kernels.h"
#include "codec/jpeg_decoder.h"
#include "platform/types.h"

#include <mutex>
#include <string>

struct FrameInfo;

class CFrameDecoder {
public:
    // Chooses its JPEG and colour kernels once, for codec::ActiveSimdLevel() (cpu_features.h).
    CFrameDecoder();
    ~CFrameDecoder();
    CFrameDecoder(const CFrameDecoder&) = delete;
    CFrameDecoder& operator=(const CFrameDecoder&) = delete;

    // Sets up the buffers for a picture size and output mode (0 = YUV 4:2:0, 1 = BGR), after freeing
    // any earlier ones. FALSE for a size it refuses (a side not positive, or a buffer of more than
    // INT_MAX bytes, which int offsets cannot index) or cannot allocate: the decoder then holds no
    // buffers (m_bReady FALSE) and can be set up again. Frame headers of damaged recordings declare any
    // size, so callers treat FALSE as "no picture" for the frames of that size.
    BOOL Init(int nWidth, int nHeight, int nMode);
    // Frees the buffers. Returns 1.
    BOOL Release();
    // Applies one frame and returns the picture (also when the frame was skipped); null while no
    // buffers are set up. m_bApplied tells which it was, GetLastFailure why a frame was skipped.
    BYTE* Decode(const BYTE* pPayload, int nLength, BOOL bKeyFrame, int nBlocks);
    // Why the last Decode skipped its frame, e.g. "decoder not set up", "block 0x0203 outside the 11 x 9
    // block grid", "JPEG: bad Huffman code", "key frame JPEG is 176 x 144, not 352 x 288"; "" when it
    // applied the frame (exactly when m_bApplied is TRUE). Before the first Decode: "no frame decoded
    // yet". Written with m_bApplied under m_lock; the thread that called Decode reads it after the call,
    // and the text stays valid until the next Decode.
    const char* GetLastFailure() const { return m_szFailure; }
    // The JPEG decoder Decode uses: pJpeg, or the decoder's own m_jpeg when null (the default). Decoders
    // that one thread runs in turn (a mosaic's tiles) share one this way, so that one set of JPEG output
    // planes stays in that core's cache where each decoder's own would be cold by its next key frame
    // (16 D1 tiles on one thread: 0.82 of the single engine's rate with a JPEG decoder each, 0.88
    // sharing one). The JPEG decoder keeps nothing between images that Decode relies on, so the pictures
    // are the same either way. Called by the thread that calls Decode, between two Decode calls; while it
    // is set, no other thread may use pJpeg, and it must outlive its use here.
    void UseJpegDecoder(CJpegDecoder* pJpeg);
    CJpegDecoder m_jpeg;
    std::mutex m_lock;  // held for a whole Decode, and by whoever reads the picture (SaveSnapshot, output/)
    BOOL m_bReady = FALSE;
    BOOL m_bHavePicture = FALSE;  // a key frame has been applied since Init
    // Set by every Decode: TRUE when the frame was applied (a key frame's whole picture or a changed-block
    // frame's blocks were written; a changed-block frame that names no block changes nothing and counts
    // as applied), FALSE when it was skipped because it does not fit the buffers or does not decode.
    // Written under m_lock; the thread that called Decode reads it after the call.
    BOOL m_bApplied = FALSE;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nMode = 0;
    int m_nBufSize = 0;
    BYTE* m_pPicture = nullptr;
    BYTE* m_pWork = nullptr;
    int m_nBlocksX = 0;
    int m_nBlocksY = 0;
    int m_nBlockCapacity = 0;
    uint16_t* m_pBlockList = nullptr;
    int m_nBlocksInFrame = 0;

private:
    // Records why the frame is skipped (printf-style) and returns the picture, as Decode does then.
    BYTE* Skip(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

    char m_szFailure[128] = "no frame decoded yet";
    CJpegDecoder* m_pJpeg = &m_jpeg;  // the JPEG decoder Decode uses (UseJpegDecoder); guarded by m_lock
    // The colour conversion of the JPEG decoder's level.
    codec_detail::ConvertFn m_pfnConvert = nullptr;
};
