// The snapshot writer: the frame decoder's current RGB picture as a 24-bit BMP file with the captions
// burned in.
#include "codec/frame_decoder.h"
#include "output/caption.h"
#include "output/snapshot.h"
#include "platform/bitmap.h"
#include "platform/byte_order.h"
#include "platform/localtime.h"
#include "store/record_file.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

using platform::StoreLe16;
using platform::StoreLe32;

// The two headers as they lie at the start of the file, each field little-endian.
void StoreFileHeader(BYTE* p, const BITMAPFILEHEADER& h)
{
    StoreLe16(p + offsetof(BITMAPFILEHEADER, bfType), h.bfType);
    StoreLe32(p + offsetof(BITMAPFILEHEADER, bfSize), h.bfSize);
    StoreLe16(p + offsetof(BITMAPFILEHEADER, bfReserved1), h.bfReserved1);
    StoreLe16(p + offsetof(BITMAPFILEHEADER, bfReserved2), h.bfReserved2);
    StoreLe32(p + offsetof(BITMAPFILEHEADER, bfOffBits), h.bfOffBits);
}

void StoreInfoHeader(BYTE* p, const BITMAPINFOHEADER& h)
{
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biSize), h.biSize);
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biWidth), static_cast<uint32_t>(h.biWidth));
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biHeight), static_cast<uint32_t>(h.biHeight));
    StoreLe16(p + offsetof(BITMAPINFOHEADER, biPlanes), h.biPlanes);
    StoreLe16(p + offsetof(BITMAPINFOHEADER, biBitCount), h.biBitCount);
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biCompression), h.biCompression);
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biSizeImage), h.biSizeImage);
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biXPelsPerMeter), static_cast<uint32_t>(h.biXPelsPerMeter));
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biYPelsPerMeter), static_cast<uint32_t>(h.biYPelsPerMeter));
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biClrUsed), h.biClrUsed);
    StoreLe32(p + offsetof(BITMAPINFOHEADER, biClrImportant), h.biClrImportant);
}

}  // namespace

// "C%02d-%04d%02d%02d(%02d%02d%02d-%d).bmp" of the channel, the frame's local time and sub-second number.
std::string SnapshotFileName(const FrameInfo& rec)
{
    platform::LocalTm lt;
    if (!platform::BreakLocal(rec.tTime, lt))
        lt = platform::LocalTm{};
    char name[96];
    std::snprintf(name, sizeof name, "C%02d-%04d%02d%02d(%02d%02d%02d-%d).bmp", rec.nChannel + 1, lt.year, lt.month,
                  lt.day, lt.hour, lt.minute, lt.second, rec.nSubSecond);
    return name;
}

// Pictures between 2.22 and 2.94 times as wide as high (half-height fields) are stored with every row
// written twice.
int LineDoublingFactor(int nWidth, int nHeight)
{
    if (nHeight <= 0)
        return 1;
    const double ratio = static_cast<double>(nWidth) / nHeight;
    return (ratio > 2.22 && ratio < 2.94) ? 2 : 1;
}

BOOL SaveSnapshot(CFrameDecoder& decoder, std::string& strPath, const FrameInfo& rec, std::string* pWhy,
                  const PixelRect& part, const std::vector<RedactionMask>& masks, int64_t tInstant)
{
    std::lock_guard<std::mutex> lock(decoder.m_lock);
    const auto fail = [pWhy](const std::string& why) {
        if (pWhy)
            *pWhy = why;
        return FALSE;
    };
    const int nPictureWidth = decoder.m_nWidth;
    const int nPictureHeight = decoder.m_nHeight;

    if (!strPath.empty() && strPath.back() != '/')
        strPath += '/';
    // The part, cut to the picture; nothing of it inside: the whole picture.
    int x0 = 0, y0 = 0, nWidth = nPictureWidth, nHeight = nPictureHeight;
    if (part.IsSet()) {
        const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(part.x) + part.w, nPictureWidth);
        const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(part.y) + part.h, nPictureHeight);
        const int px = std::max(part.x, 0), py = std::max(part.y, 0);
        if (x1 > px && y1 > py) {
            x0 = px;
            y0 = py;
            nWidth = static_cast<int>(x1 - px);
            nHeight = static_cast<int>(y1 - py);
        }
    }
    const bool bPart = nWidth != nPictureWidth || nHeight != nPictureHeight;
    std::string name = SnapshotFileName(rec);
    if (bPart)
        name.insert(name.size() - 4, "-part");  // before ".bmp"
    strPath += name;

    // Only a picture that was decoded (from a key frame on) in RGB mode can be saved.
    if (!decoder.m_bReady || !decoder.m_bHavePicture || decoder.m_nMode != 1 || nWidth <= 0 || nHeight <= 0)
        return fail("no picture has been decoded yet");
    const size_t pictureStride = static_cast<size_t>(nPictureWidth) * 3;
    // Masks hide their parts in a copy of the whole picture (a pixelate block may reach past the part).
    std::vector<RedactionMask> channelMasks;
    for (const RedactionMask& mask : masks)
        if (MaskOnChannel(mask, rec.nChannel))
            channelMasks.push_back(mask);
    std::vector<BYTE> masked;
    const BYTE* pWhole = decoder.m_pPicture;
    if (!channelMasks.empty()) {
        try {
            masked.assign(pWhole, pWhole + pictureStride * static_cast<size_t>(nPictureHeight));
        } catch (const std::bad_alloc&) {
            return fail("not enough memory for the picture");
        }
        ApplyMasksBgr(masked.data(), pictureStride, nPictureWidth, nPictureHeight, channelMasks, tInstant);
        pWhole = masked.data();
    }
    const BYTE* const pPicture = pWhole + static_cast<size_t>(y0) * pictureStride + static_cast<size_t>(x0) * 3;

    // The doubling is the whole picture's, whatever part is saved.
    const int factor = LineDoublingFactor(nPictureWidth, nPictureHeight);
    const size_t rowBytes = ((static_cast<size_t>(nWidth) * 3 + 3) / 4) * 4;
    const size_t outHeight = static_cast<size_t>(factor) * nHeight;
    const size_t imageSize = outHeight * rowBytes;
    constexpr size_t kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);  // 54
    if (imageSize + kHeadersSize > 0xFFFFFFFFu)
        return fail("the picture is too large for a BMP file");

    // A bottom-up 24-bit picture right after the two headers, without a colour table.
    BITMAPFILEHEADER fileHeader = {};
    fileHeader.bfType = kBitmapFileType;
    fileHeader.bfSize = static_cast<DWORD>(imageSize + kHeadersSize);
    fileHeader.bfOffBits = static_cast<DWORD>(kHeadersSize);
    BITMAPINFOHEADER infoHeader = {};
    infoHeader.biSize = sizeof(BITMAPINFOHEADER);
    infoHeader.biWidth = nWidth;
    infoHeader.biHeight = static_cast<LONG>(outHeight);
    infoHeader.biPlanes = 1;
    infoHeader.biBitCount = 24;
    infoHeader.biCompression = BI_RGB;
    infoHeader.biSizeImage = static_cast<DWORD>(imageSize);
    BYTE header[kHeadersSize];
    StoreFileHeader(header, fileHeader);
    StoreInfoHeader(header + sizeof(BITMAPFILEHEADER), infoHeader);

    BYTE* pBits = new (std::nothrow) BYTE[imageSize];
    if (!pBits)
        return fail("not enough memory for the picture");
    // Bottom-up rows, each picture row `factor` times, padding bytes zero.
    const size_t pictureRow = static_cast<size_t>(nWidth) * 3;
    size_t out = 0;
    for (int y = nHeight - 1; y >= 0; --y) {
        for (int f = 0; f < factor; ++f, ++out) {
            BYTE* row = pBits + out * rowBytes;
            std::memcpy(row, pPicture + static_cast<size_t>(y) * pictureStride, pictureRow);
            std::memset(row + pictureRow, 0, rowBytes - pictureRow);
        }
    }
    FrameInfo caption = rec;
    caption.nWidth = nWidth;
    caption.nHeight = nHeight;
    StampCaption(pBits, caption, factor);

    bool ok = false;
    std::string why;
    if (FILE* f = std::fopen(strPath.c_str(), "wb")) {
        ok = std::fwrite(header, 1, sizeof header, f) == sizeof header &&
             std::fwrite(pBits, 1, imageSize, f) == imageSize;
        if (!ok)
            why = "cannot write " + strPath + ": " + std::strerror(errno);
        if (std::fclose(f) != 0 && ok) {
            ok = false;
            why = "cannot write " + strPath + ": " + std::strerror(errno);
        }
        if (!ok)
            std::remove(strPath.c_str());  // no half-written file is left behind
    } else {
        why = "cannot create " + strPath + ": " + std::strerror(errno);
    }
    delete[] pBits;
    return ok ? TRUE : fail(why);
}
