// The recording the motion benchmarks search: 16 channels of 704 x 576 at 6 frames a second, frames as
// the recorder stores them, a key frame of about 28 KB every 2 s and changed-block frames listing 5 to
// 40 blocks with a strip of about 75 bytes a block (the sizes of the benchmark recordings' real JPEGs),
// their blocks a blob that wanders over the picture. The payloads are filler: the search never looks at
// them. The same seed gives the same recording.
#pragma once

#include "generator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace motion_bench {

constexpr int kChannels = 16;
constexpr int kFps = 6;
constexpr int kKeyInterval = 12;
constexpr int kWidth = 704, kHeight = 576;
constexpr int kBlocksX = kWidth / 16, kBlocksY = kHeight / 16;

class Frames {
public:
    explicit Frames(uint32_t seed = 12345) : m_seed(seed) {}

    // nSeconds of all channels from start (calendar time), in time order.
    mkrec::Recording Make(int64_t start, int nSeconds)
    {
        mkrec::Recording rec;
        rec.version = 512;
        struct Blob {
            int x = 0, y = 0, dx = 1, dy = 1;
        };
        std::vector<Blob> blobs(kChannels);
        for (int c = 0; c < kChannels; ++c)
            blobs[static_cast<size_t>(c)] = {static_cast<int>(Next() % kBlocksX), static_cast<int>(Next() % kBlocksY),
                                             1, c % 2 ? 1 : -1};
        rec.frames.reserve(static_cast<size_t>(kChannels) * kFps * static_cast<size_t>(nSeconds));
        for (int s = 0; s < nSeconds; ++s)
            for (int sub = 0; sub < kFps; ++sub)
                for (int c = 0; c < kChannels; ++c) {
                    const int n = s * kFps + sub;
                    const bool key = n % kKeyInterval == 0;
                    mkrec::FrameHeader header;
                    header.frameType = key ? 1 : mkrec::kChangedFrameType;
                    header.width = kWidth;
                    header.height = kHeight;
                    std::vector<uint8_t> payload;
                    if (key) {
                        payload = Filler(27000 + Next() % 3000);
                    } else {
                        Blob& b = blobs[static_cast<size_t>(c)];
                        b.x += b.dx;
                        b.y += b.dy;
                        if (b.x < 0 || b.x >= kBlocksX)
                            b.dx = -b.dx, b.x = std::clamp(b.x, 0, kBlocksX - 1);
                        if (b.y < 0 || b.y >= kBlocksY)
                            b.dy = -b.dy, b.y = std::clamp(b.y, 0, kBlocksY - 1);
                        const int count = 5 + static_cast<int>(Next() % 36);
                        for (int k = 0; k < count; ++k) {
                            const int bx = std::clamp(b.x + static_cast<int>(Next() % 7) - 3, 0, kBlocksX - 1);
                            const int by = std::clamp(b.y + static_cast<int>(Next() % 7) - 3, 0, kBlocksY - 1);
                            payload.push_back(static_cast<uint8_t>(bx));
                            payload.push_back(static_cast<uint8_t>(by));
                        }
                        header.blocks = static_cast<uint32_t>(count);
                        const std::vector<uint8_t> strip = Filler(static_cast<size_t>(75 * count));
                        payload.insert(payload.end(), strip.begin(), strip.end());
                    }
                    mkrec::Frame f;
                    f.channel = c;
                    f.time = start + s;
                    f.subSecond = sub;
                    f.key = key;
                    f.record = mkrec::BuildFrameRecord(header, payload);
                    rec.frames.push_back(std::move(f));
                }
        return rec;
    }

private:
    uint32_t Next()
    {
        m_seed = m_seed * 1664525u + 1013904223u;
        return m_seed >> 8;
    }
    std::vector<uint8_t> Filler(size_t bytes)
    {
        std::vector<uint8_t> v(bytes);
        for (size_t i = 0; i < bytes; i += 3) {
            const uint32_t r = Next();
            for (size_t k = 0; k < 3 && i + k < bytes; ++k)
                v[i + k] = static_cast<uint8_t>(r >> (8 * k));
        }
        return v;
    }

    uint32_t m_seed;
};

}  // namespace motion_bench
