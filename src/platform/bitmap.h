// The picture-format part of the Windows vocabulary: FourCC codes and the headers of the bitmap and video
// APIs. The structures have their Windows layout in memory (packed, little-endian fields on the
// little-endian hosts Quorvin runs on); writers that put them into files store them field by field with
// the little-endian stores of platform/byte_order.h, so the file bytes do not depend on the host.
#pragma once

#include "platform/types.h"

#include <cstdint>

typedef int32_t LONG;
typedef DWORD FOURCC;

// The four characters in file order: the first one is the low byte.
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d)
{
    return static_cast<FOURCC>(static_cast<BYTE>(a)) | (static_cast<FOURCC>(static_cast<BYTE>(b)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(c)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(d)) << 24);
}

// biCompression of uncompressed RGB pictures.
constexpr DWORD BI_RGB = 0;

#pragma pack(push, 1)
// The header that starts a .bmp file, 14 bytes.
struct BITMAPFILEHEADER {
    WORD bfType;       // "BM"
    DWORD bfSize;      // bytes in the whole file
    WORD bfReserved1;
    WORD bfReserved2;
    DWORD bfOffBits;   // where the pixels start, from the start of the file
};

// The picture format header of the Windows bitmap and video APIs, 40 bytes.
struct BITMAPINFOHEADER {
    DWORD biSize;      // 40: the size of this structure
    LONG biWidth;
    LONG biHeight;     // positive: rows stored bottom-up
    WORD biPlanes;     // 1
    WORD biBitCount;
    DWORD biCompression;  // BI_RGB or a FourCC
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPFILEHEADER) == 14, "BITMAPFILEHEADER is 14 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "BITMAPINFOHEADER is 40 bytes");

// "BM", bfType of every .bmp file.
constexpr WORD kBitmapFileType = 0x4D42;
