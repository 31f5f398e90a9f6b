// CFrameDecoder: turns the payloads of one channel's frames, in order from a key frame, into a
// persistent picture. Key frames carry the whole picture as one JPEG; changed-block frames carry a list
// of 16 x 16 blocks and a JPEG strip 16 pixels wide holding their new content, which is patched into the
// picture. Output is 24-bit BGR (mode 1, display and snapshots) or planar I420 (mode 0, export).
#pragma once

#include "codec/jpeg_decoder.h"
#include "platform/types.h"

#include <mutex>
#include <string>

struct FrameInfo;

class CFrameDecoder {
public:
    CFrameDecoder();
    ~CFrameDecoder();
    CFrameDecoder(const CFrameDecoder&) = delete;
    CFrameDecoder& operator=(const CFrameDecoder&) = delete;

    // Sets up the buffers for a picture size and output mode (0 = YUV 4:2:0, 1 = BGR). Returns 1.
    BOOL Init(int nWidth, int nHeight, int nMode);
    // Frees the buffers. Returns 1.
    BOOL Release();
    // Applies one frame and returns the picture (also when the frame was skipped); null while no
    // buffers are set up.
    BYTE* Decode(const BYTE* pPayload, int nLength, BOOL bKeyFrame, int nBlocks);
    // Writes the current RGB picture with its captions to a BMP file named after the channel and the
    // frame time in the folder strPath, under the lock; on return strPath holds the file's full path.
    // TRUE only when the whole file is on disk (the snapshot writer, src/output/snapshot.cpp).
    BOOL SaveSnapshot(std::string& strPath, const FrameInfo& rec);

    CJpegDecoder m_jpeg;
    std::mutex m_lock;  // held for a whole Decode, and by whoever reads the picture (snapshots)
    BOOL m_bReady = FALSE;
    BOOL m_bHavePicture = FALSE;  // a key frame has been applied since Init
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
};
