// CFrameDecoder: key frames replace the whole picture, changed-block frames patch 16 x 16 blocks of it
// from a JPEG strip. A frame is checked completely against the buffers before anything is written, so
// a frame that does not fit them is skipped and leaves the picture as it was.
#include "codec/frame_decoder.h"

#include "codec/color.h"
#include "platform/byte_order.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Bytes of the converted strip per block in RGB mode: 16 rows of 16 pixels of 3 bytes.
constexpr int kStripBlockBytes = 16 * 16 * 3;

// Frees the buffers and forgets the picture size; the caller holds m_lock.
void FreeBuffers(CFrameDecoder& d)
{
    delete[] d.m_pPicture;
    delete[] d.m_pWork;
    delete[] d.m_pBlockList;
    d.m_pPicture = nullptr;
    d.m_pWork = nullptr;
    d.m_pBlockList = nullptr;
    d.m_bReady = FALSE;
    d.m_bHavePicture = FALSE;
    d.m_nWidth = 0;
    d.m_nHeight = 0;
    d.m_nBufSize = 0;
    d.m_nBlocksX = 0;
    d.m_nBlocksY = 0;
    d.m_nBlockCapacity = 0;
    d.m_nBlocksInFrame = 0;
}

// The part of the picture a block covers: 16 x 16 pixels, less at the bottom (8 rows when the height
// is not a multiple of 16) and at the right edge of a picture whose size is not a multiple of 16.
struct BlockArea {
    int x;
    int y;
    int rows;
    int cols;
};

BlockArea AreaOf(uint16_t block, int width, int height)
{
    BlockArea a;
    a.x = 16 * (block & 0xFF);
    a.y = 16 * (block >> 8);
    a.rows = std::clamp(height - a.y, 0, 16);
    a.cols = std::clamp(width - a.x, 0, 16);
    return a;
}

}  // namespace

CFrameDecoder::CFrameDecoder() : m_pfnConvert(codec_detail::ColorKernelFor(m_jpeg.GetSimdLevel())) {}

CFrameDecoder::~CFrameDecoder()
{
    Release();
}

BOOL CFrameDecoder::Init(int nWidth, int nHeight, int nMode)
{
    // The RGB conversion needs its tables; building them is done once per process.
    BuildColorTables();

    std::lock_guard<std::mutex> lock(m_lock);
    FreeBuffers(*this);

    // Damaged frame headers declare any size. Both sides are below 2^31, so the pixel count fits 62
    // bits; a count above INT_MAX already makes the picture buffer too large in both modes, and below
    // it every size computed here stays far inside 64 bits.
    if (nWidth <= 0 || nHeight <= 0)
        return FALSE;
    const int64_t pixels = static_cast<int64_t>(nWidth) * nHeight;
    if (pixels > INT_MAX)
        return FALSE;
    int64_t bufSize = 0;
    if (nMode == 0)
        bufSize = pixels + pixels / 2;
    else if (nMode == 1)
        bufSize = pixels * 3;
    const int64_t blocksX = (static_cast<int64_t>(nWidth) + 15) / 16;
    const int64_t blocksY = (static_cast<int64_t>(nHeight) + 15) / 16;
    const int64_t capacity = blocksX * blocksY;
    // In RGB mode the work buffer holds a converted strip of up to one entry per block, which is more
    // than the picture when its size is not a multiple of 16 (the bottom blocks' strip rows are 16).
    const int64_t workSize = nMode == 1 ? std::max(bufSize, kStripBlockBytes * capacity) : bufSize;
    // Decode indexes the buffers with int sizes and offsets.
    if (bufSize > INT_MAX || workSize > INT_MAX || capacity > INT_MAX)
        return FALSE;

    // Not cleared: the picture is defined from the first key frame on.
    m_pPicture = new (std::nothrow) BYTE[static_cast<size_t>(bufSize)];
    m_pWork = new (std::nothrow) BYTE[static_cast<size_t>(workSize)];
    m_pBlockList = new (std::nothrow) uint16_t[static_cast<size_t>(capacity)];
    if (!m_pPicture || !m_pWork || !m_pBlockList) {
        FreeBuffers(*this);
        return FALSE;
    }
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_nMode = nMode;
    m_nBufSize = static_cast<int>(bufSize);
    m_nBlocksX = static_cast<int>(blocksX);
    m_nBlocksY = static_cast<int>(blocksY);
    m_nBlockCapacity = static_cast<int>(capacity);
    m_bReady = TRUE;
    return TRUE;
}

void CFrameDecoder::UseJpegDecoder(CJpegDecoder* pJpeg)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pJpeg = pJpeg ? pJpeg : &m_jpeg;
}

BOOL CFrameDecoder::Release()
{
    std::lock_guard<std::mutex> lock(m_lock);
    FreeBuffers(*this);
    return TRUE;
}

BYTE* CFrameDecoder::Skip(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(m_szFailure, sizeof m_szFailure, pszFormat, args);
    va_end(args);
    m_bApplied = FALSE;
    return m_pPicture;
}

BYTE* CFrameDecoder::Decode(const BYTE* pPayload, int nLength, BOOL bKeyFrame, int nBlocks)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bApplied = FALSE;
    if (!m_bReady)
        return Skip("decoder not set up");  // m_pPicture is null here
    m_nBlocksInFrame = 0;

    // A changed-block frame that names no block is what the recorder writes when nothing changed: the
    // picture is already right, whatever follows the (empty) list.
    if (!bKeyFrame && nBlocks == 0) {
        m_bApplied = TRUE;
        m_szFailure[0] = '\0';
        return m_pPicture;
    }

    // The block list must fit the payload and the list buffer.
    if (!pPayload)
        return Skip("no payload");
    if (nLength < 0)
        return Skip("negative payload length %d", nLength);
    if (nBlocks < 0)
        return Skip("negative block count %d", nBlocks);
    if (nBlocks > m_nBlockCapacity)
        return Skip("%d blocks, more than the picture's %d", nBlocks, m_nBlockCapacity);
    if (2 * static_cast<int64_t>(nBlocks) > nLength)
        return Skip("block list longer than the payload");
    for (int i = 0; i < nBlocks; ++i)
        m_pBlockList[i] = platform::LoadLe16(pPayload + 2 * i);
    m_nBlocksInFrame = nBlocks;

    // Every block a changed-block frame names must lie in the grid.
    if (!bKeyFrame) {
        for (int i = 0; i < nBlocks; ++i) {
            const int bx = m_pBlockList[i] & 0xFF;
            const int by = m_pBlockList[i] >> 8;
            if (bx >= m_nBlocksX || by >= m_nBlocksY)
                return Skip("block 0x%04X outside the %d x %d block grid", m_pBlockList[i], m_nBlocksX, m_nBlocksY);
        }
    }

    const BYTE* pJpeg = pPayload + 2 * nBlocks;
    const int nJpeg = nLength - 2 * nBlocks;
    if (nJpeg < 2 || pJpeg[0] != 0xFF || pJpeg[1] != 0xD8)
        return Skip("no JPEG image after the block list");

    // The JPEG decoder's image ends however Decode leaves.
    struct ImageScope {
        CJpegDecoder& jpeg;
        ~ImageScope() { jpeg.EndImage(); }
    } image{*m_pJpeg};
    m_pJpeg->BeginImage();
    int nSize = 0;
    if (!m_pJpeg->DecodeImage(pJpeg, nJpeg, &nSize))
        return Skip("JPEG: %s", m_pJpeg->GetLastError());
    const int w = m_pJpeg->m_nWidth;
    const int h = m_pJpeg->m_nHeight;
    const BYTE* pY = m_pJpeg->GetPlane(0);
    const BYTE* pC1 = m_pJpeg->GetPlane(1);
    const BYTE* pC2 = m_pJpeg->GetPlane(2);

    // A key frame must be the picture's size; a strip 16 pixels wide with 16 rows per listed block.
    if (bKeyFrame && (w != m_nWidth || h != m_nHeight))
        return Skip("key frame JPEG is %d x %d, not %d x %d", w, h, m_nWidth, m_nHeight);
    if (!bKeyFrame && w != 16)
        return Skip("strip is %d pixels wide, not 16", w);
    if (!bKeyFrame && static_cast<int64_t>(h) < 16 * static_cast<int64_t>(nBlocks))
        return Skip("strip has %d rows, %d blocks need %d", h, nBlocks, 16 * nBlocks);
    if (!pY || !pC1 || !pC2)
        return Skip("JPEG decoder returned no planes");
    if (m_nMode != 0 && m_nMode != 1)
        return Skip("output mode %d writes nothing", m_nMode);

    const int width = m_nWidth;
    const int height = m_nHeight;
    m_bApplied = TRUE;
    m_szFailure[0] = '\0';
    if (m_nMode == 1) {
        if (bKeyFrame) {
            m_pfnConvert(pY, pC1, pC2, m_pPicture, w, h);
            m_bHavePicture = TRUE;
        } else {
            // Only the strip's rows that belong to listed blocks are converted.
            m_pfnConvert(pY, pC1, pC2, m_pWork, 16, 16 * nBlocks);
            for (int i = 0; i < nBlocks; ++i) {
                const BlockArea a = AreaOf(m_pBlockList[i], width, height);
                const BYTE* pSrc = m_pWork + static_cast<size_t>(kStripBlockBytes) * i;
                BYTE* pDst = m_pPicture + (static_cast<size_t>(a.y) * width + a.x) * 3;
                for (int r = 0; r < a.rows; ++r)
                    std::memcpy(pDst + static_cast<size_t>(r) * width * 3, pSrc + 48 * r, static_cast<size_t>(a.cols) * 3);
            }
        }
    } else {
        // Planar output: luma, then the first chroma plane, then the second, each without padding.
        const int cw = width / 2;
        const size_t lumaSize = static_cast<size_t>(width) * height;
        const size_t chromaSize = static_cast<size_t>(cw) * (height / 2);
        BYTE* pOutY = m_pPicture;
        BYTE* pOutC1 = m_pPicture + lumaSize;
        BYTE* pOutC2 = pOutC1 + chromaSize;
        if (bKeyFrame) {
            // The decoded planes have the picture's strides; rows past the height are padding.
            std::memcpy(pOutY, pY, lumaSize);
            std::memcpy(pOutC1, pC1, chromaSize);
            std::memcpy(pOutC2, pC2, chromaSize);
            m_bHavePicture = TRUE;
        } else {
            for (int i = 0; i < nBlocks; ++i) {
                const BlockArea a = AreaOf(m_pBlockList[i], width, height);
                const BYTE* pSrcY = pY + 256 * static_cast<size_t>(i);
                BYTE* pDstY = pOutY + static_cast<size_t>(a.y) * width + a.x;
                for (int r = 0; r < a.rows; ++r)
                    std::memcpy(pDstY + static_cast<size_t>(r) * width, pSrcY + 16 * r, a.cols);
                const int chromaCols = std::clamp(cw - a.x / 2, 0, 8);
                const size_t chromaAt = static_cast<size_t>(a.y / 2) * cw + a.x / 2;
                const size_t stripAt = 64 * static_cast<size_t>(i);
                for (int r = 0; r < a.rows / 2; ++r) {
                    std::memcpy(pOutC1 + chromaAt + static_cast<size_t>(r) * cw, pC1 + stripAt + 8 * r, chromaCols);
                    std::memcpy(pOutC2 + chromaAt + static_cast<size_t>(r) * cw, pC2 + stripAt + 8 * r, chromaCols);
                }
            }
        }
    }
    return m_pPicture;
}
