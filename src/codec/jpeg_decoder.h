// CJpegDecoder: a compact baseline (sequential Huffman, 8-bit) JPEG decoder for the one kind of image the
// recorder writes: three components, luma sampled 2 x 2 and both chroma components 1 x 1, one
// interleaved scan, widths a multiple of 16. It decodes a whole image held in memory into planar
// YUV 4:2:0 without upsampling. Any error makes DecodeImage return null and leaves a short reason in
// GetLastError; no exception leaves the decoder.
//
// One decoder serves one thread at a time (the frame decoder calls it under its lock); separate
// decoders may run on separate threads.
#pragma once

#include "codec/cpu_features.h"
#include "platform/types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class CJpegDecoder {
public:
    // Chooses the transform kernels once, for codec::ActiveSimdLevel() (cpu_features.h).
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
    // Decodes the image at an eighth of its size in each direction, for small pictures (thumbnails):
    // each 8 x 8 block gives one sample, its mean (the DC coefficient alone), so no transform is run and
    // no AC coefficient is kept, though all are read to check the data. The same checks and failures as
    // DecodeImage; m_nWidth and m_nHeight hold the full image size. Output layout, for C and R as above:
    //   luma at offset 0, stride 2 C, 2 R rows (the samples of rows and columns past the image are
    //   padding);
    //   first chroma plane at 4 C R, stride C, R rows; second chroma plane at 5 C R.
    // *pnSize (when not null) is 6 C R. GetPlane gives these planes until the next DecodeImage*.
    BYTE* DecodeImageReduced(const BYTE* pData, int nLength, int* pnSize);
    // True when the planes are an eighth-size image (DecodeImageReduced).
    bool IsReduced() const { return m_bReduced; }
    // Ends the image. Returns 1.
    BOOL EndImage();

    // Planes of the image just decoded (0 = luma, 1 = first chroma, 2 = second chroma); null when none.
    const BYTE* GetPlane(int nPlane) const;
    int GetPaddedHeight() const { return 16 * m_nMcuRows; }
    // Why the last DecodeImage failed, e.g. "no start of image", "bad marker 0xFFC2: progressive images
    // are not supported", "unsupported sampling", "bad Huffman code", "truncated entropy data"; "" after
    // a success and before the first image. A static text or the decoder's own buffer, valid until the
    // next DecodeImage. Only the failure path writes it: a success costs one store.
    const char* GetLastError() const { return m_pszLastError; }
    // The level of the kernels chosen at construction.
    codec::SimdLevel GetSimdLevel() const { return m_eSimdLevel; }

    int m_nWidth = 0;
    int m_nHeight = 0;

private:
    struct State;
    struct BitReader;

    // Failures leave DecodeImage through the jump buffer in State, with the reason kept for
    // GetLastError.
    [[noreturn]] void Fail(const char* pszReason);
    // "bad marker 0xFFC2: progressive images are not supported" and the like.
    [[noreturn]] void FailMarker(int nMarker);
    // A failure inside the entropy-coded data, at the reader's position; put down to the data stopping
    // when the decoder has used the one-bits the reader supplies at a marker or the end, or would
    // within the next nAhead bits (the window of a code that matched nothing).
    [[noreturn]] void FailAt(const BitReader& br, const char* pszReason, int nAhead = 0);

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
    // The image's one scan, into full-size planes, or with kReduced one sample per block.
    template <bool kReduced>
    void DecodeScan();
    // DecodeImage and DecodeImageReduced.
    BYTE* Decode(const BYTE* pData, int nLength, int* pnSize, bool bReduced);
    void ProcessRestart();

    std::unique_ptr<State> m_state;
    codec::SimdLevel m_eSimdLevel = codec::SimdLevel::None;
    BYTE* m_pOutput = nullptr;     // the output planes, kept and reused between images
    size_t m_nOutputCapacity = 0;
    bool m_bHaveImage = false;
    bool m_bReduced = false;
    int m_nMcusPerRow = 0;
    int m_nMcuRows = 0;
    const char* m_pszLastError = "";
    char m_szErrorText[80] = {};  // reasons that name a marker are formatted here
};
