// Helpers for the make-recording tests: little-endian fields, whole files, and libjpeg-turbo's view of
// a JPEG.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline uint32_t Get16(const std::vector<uint8_t>& b, size_t at)
{
    // Joins two bytes little-endian: 0x34 then 0x12 gives 0x1234.
    return b[at] | (b[at + 1] << 8);
}

inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at)
{
    // The top byte is widened first because a promoted int shifted left by 24 could reach the sign
    // bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline std::vector<uint8_t> ReadWholeFile(const std::string& path)
{
    // If the file cannot be opened, the stream reads nothing and the result is empty.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct DecodedJpeg {
    bool ok = false;
    int width = 0;
    int height = 0;
    // When the header cannot be read, ok stays false, these stay -1 and rgb stays empty.
    int subsamp = -1;
    int colorspace = -1;
    std::vector<uint8_t> rgb;
};

inline DecodedJpeg DecodeJpeg(const uint8_t* data, size_t size)
{
    DecodedJpeg d;
    tjhandle h = tjInitDecompress();
    if (!h)
        return d;
    unsigned char* p = const_cast<unsigned char*>(data);
    // The header gives the size to allocate: width times height times 3 bytes, e.g. 16x8 gives
    // 384.
    if (tjDecompressHeader3(h, p, size, &d.width, &d.height, &d.subsamp, &d.colorspace) == 0) {
        d.rgb.resize(static_cast<size_t>(d.width) * d.height * 3);
        // A pitch of 0 makes libjpeg-turbo pack rows at width times 3 bytes.
        d.ok = tjDecompress2(h, p, size, d.rgb.data(), d.width, 0, d.height, TJPF_RGB, 0) == 0;
    }
    tjDestroy(h);
    return d;
}

// Mean absolute difference per byte over a rectangle of two RGB pictures.
inline double MeanDiff(const std::vector<uint8_t>& a, int aWidth, int ax, int ay, const std::vector<uint8_t>& b,
                       int bWidth, int bx, int by, int w, int h)
{
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x)
            sum += std::abs(a[((ay + y) * static_cast<size_t>(aWidth) + ax) * 3 + x] -
                            b[((by + y) * static_cast<size_t>(bWidth) + bx) * 3 + x]);
    // Dividing by w*h*3 makes the result per byte: a 2x1 rectangle whose six bytes each differ by
    // 3 sums to 18 and gives 3.
    return sum / (w * h * 3.0);
}
