// Decodes arbitrary bytes as one JPEG image with CJpegDecoder, the way the frame decoder calls it.
// When the decoder succeeds, every byte of its three planes is read within the documented layout
// (luma width x 16R, two chroma planes width / 2 x 8R at 256 x C x R and 320 x C x R), and the
// reported sizes must agree with it. The same bytes then go through the eighth-size decode, which must
// fail exactly when the full one fails and keep to its own layout (6 x C x R samples).
#include "jpeg_size_limit.h"
#include "codec/jpeg_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Images above this many pixels are passed over (DeclaresMorePixels says why).
constexpr int64_t kMostPixels = 4 << 20;

// Reads every byte of the n at p, so that the sanitizers see a read outside the planes.
void TouchEvery(const BYTE* p, size_t n)
{
    unsigned sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i];
    volatile unsigned sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20) || DeclaresMorePixels(data, size, kMostPixels))
        return 0;
    static CJpegDecoder decoder;  // kept between inputs, as the frame decoder keeps its one
    decoder.BeginImage();
    int reported = -1;
    const BYTE* out = decoder.DecodeImage(data, static_cast<int>(size), &reported);
    if (out) {
        const int w = decoder.m_nWidth, h = decoder.m_nHeight;
        if (w < 16 || w % 16 != 0 || h < 1 || w > 8192 || h > 16384)
            std::abort();
        const size_t mcus = static_cast<size_t>(w / 16) * ((h + 15) / 16);
        if (reported != w * h + (w * h) / 2 || decoder.GetPaddedHeight() != 16 * static_cast<int>((h + 15) / 16) ||
            decoder.GetPlane(0) != out || decoder.GetPlane(1) != out + 256 * mcus ||
            decoder.GetPlane(2) != out + 320 * mcus)
            std::abort();
        TouchEvery(out, 384 * mcus);
    }
    decoder.EndImage();

    decoder.BeginImage();
    int reducedSize = -1;
    const BYTE* reduced = decoder.DecodeImageReduced(data, static_cast<int>(size), &reducedSize);
    if ((reduced != nullptr) != (out != nullptr))
        std::abort();
    if (reduced) {
        const size_t mcus = static_cast<size_t>(decoder.m_nWidth / 16) * ((decoder.m_nHeight + 15) / 16);
        if (!decoder.IsReduced() || reducedSize != static_cast<int>(6 * mcus) || decoder.GetPlane(1) != reduced + 4 * mcus ||
            decoder.GetPlane(2) != reduced + 5 * mcus)
            std::abort();
        TouchEvery(reduced, 6 * mcus);
    }
    decoder.EndImage();
    return 0;
}
