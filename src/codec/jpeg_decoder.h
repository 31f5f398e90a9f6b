// CJpegDecoder: a compact baseline (sequential Huffman, 8-bit) JPEG decoder for the one kind of image the
// recorder writes: three components, luma sampled 2 x 2 and both chroma components 1 x 1, one
// interleaved scan, widths a multiple of 16. It decodes a whole image held in memory into planar
// YUV 4:2:0 without upsampling. Any error makes DecodeImage return null.
#pragma once

#include "codec/idct.h"
#include "platform/types.h"

#include <csetjmp>
#include <cstdint>
#include <memory>

class CJpegDecoder {
public:
    CJpegDecoder();
    ~CJpegDecoder();
    CJpegDecoder(const CJpegDecoder&) = delete;
    CJpegDecoder& operator=(const CJpegDecoder&) = delete;

    // Resets the per-image state. Returns 1.
    BOOL BeginImage();
    // Decodes the JPEG image of nLength bytes at pData. Returns the output buffer, or null on any error.
    // On success m_nWidth and m_nHeight hold the image size and *pnSize (when not null) is
    // width x height + (width x height) / 2. Output layout, for C = width / 16 MCUs per row and
    // R = ceil(height / 16) MCU rows:
    //   luma at offset 0, stride width, 16 x R rows (rows past the height are decoded padding);
    //   first chroma plane (the scan's second component) at 256 x C x R, stride width / 2, 8 x R rows;
    //   second chroma plane (the scan's third component) at 320 x C x R, same stride and rows.
    // The buffer stays valid until EndImage or the next DecodeImage.
    BYTE* DecodeImage(const BYTE* pData, int nLength, int* pnSize);
    // Ends the image. Returns 1.
    BOOL EndImage();

    // Planes of the image just decoded (0 = luma, 1 = first chroma, 2 = second chroma); null when none.
    const BYTE* GetPlane(int nPlane) const;
    int GetPaddedHeight() const { return 16 * m_nMcuRows; }

    int m_nWidth = 0;
    int m_nHeight = 0;

private:
    struct HuffTable;
    struct State;

    [[noreturn]] void Fail();
    void ReadHeaders();
    void ReadFrameHeader();
    void ReadHuffmanTables();
    void ReadQuantTables();
    void ReadRestartInterval();
    void ReadScanHeader();
    int ReadSegmentBodyLength();
    void SkipSegment();
    void ReadBytes(uint8_t* out, int n);
    void SetUp();
    void DecodeScan();
    void ProcessRestart();

    std::unique_ptr<State> m_state;
    std::jmp_buf m_jmp;
    BYTE* m_pOutput = nullptr;     // the output planes, kept and reused between images
    size_t m_nOutputCapacity = 0;
    bool m_bHaveImage = false;
    int m_nMcusPerRow = 0;
    int m_nMcuRows = 0;
};
