// Feeds CFrameDecoder a run of frames made from fuzzed bytes, in either output mode.
// Input: byte 0 picks the mode (bit 0: 0 = YUV, 1 = RGB) and the picture size (bits 1..2); then up to
// eight frames, each a 5-byte head (flags: bit 0 key frame, bit 1 Release and Init with the next size
// first; block count, 16-bit little-endian; payload length, 16-bit little-endian) and its payload, cut
// short where the input ends. Block counts and lengths are passed on unchecked, as the recording reader
// passes them.
#include "codec/frame_decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct PictureSize {
    int width, height;
};
constexpr PictureSize kSizes[4] = {{352, 288}, {160, 120}, {64, 48}, {32, 8}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int mode = data[0] & 1;
    int sizeIndex = (data[0] >> 1) & 3;
    size_t at = 1;

    CFrameDecoder decoder;
    decoder.Init(kSizes[sizeIndex].width, kSizes[sizeIndex].height, mode);
    for (int frame = 0; frame < 8 && at + 5 <= size; ++frame) {
        const uint8_t flags = data[at];
        const int blocks = data[at + 1] | (data[at + 2] << 8);
        const size_t length = std::min<size_t>(data[at + 3] | (data[at + 4] << 8), size - at - 5);
        at += 5;
        if (flags & 2) {
            sizeIndex = (sizeIndex + 1) & 3;
            decoder.Release();
            decoder.Init(kSizes[sizeIndex].width, kSizes[sizeIndex].height, mode);
        }
        // A buffer of exactly the payload's size, so that reading past it is caught.
        const std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        BYTE* picture = decoder.Decode(payload.data(), static_cast<int>(payload.size()), flags & 1, blocks);
        if (!picture || picture != decoder.m_pPicture || decoder.m_nBlocksInFrame > decoder.m_nBlockCapacity)
            std::abort();
    }
    return 0;
}
