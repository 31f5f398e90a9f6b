// The small recording that the bookmark and motion-cache targets open (written once into the process's
// own folder) and that write_fuzz_seeds builds those targets' seeds from: their seeds name its identity
// and hold a cache of its entries, so both must make exactly the same recording.
//
// Version 512, identity "Quorvin-test" with pairing 1, eight seconds from 2024-05-14 12:30:00 UTC:
//  - channel 1 (zero-based 0), 64 x 48 (4 x 3 blocks), 2 frames a second, a key frame every 6: a square
//    of 2 x 1 blocks walking along row 1, and block (0, 0) in every third changed-block frame;
//  - channel 3 (zero-based 2), 360 x 280 (23 x 18 blocks, the last column and row cut to 8 pixels),
//    1 frame a second, key frames at 0 and 5 s: the corner blocks and one that walks;
//  - channel 6 (zero-based 5), 48 x 32 (3 x 2 blocks), 1 frame a second for 4 s: a key frame, then the
//    three kinds of unusable block list (a block outside the grid, a list longer than the payload, a
//    negative count), so that a cache of it has reasons.
// The payloads are block lists and filler bytes, no pictures: the searches never decode.
#pragma once

#include "generator.h"
#include "picture.h"
#include "recording_writer.h"

#include <cstdint>
#include <vector>

namespace small_recording {

constexpr int64_t kStart = 1715689800;  // 2024-05-14 12:30:00 UTC
constexpr int kSeconds = 8;

// A frame of channel ch at kStart + s: the block list, then filler bytes (twice as many in a key frame).
// nBlocks, when not negative, is the header's block count in place of the list's (0xFFFFFFFF reads -1).
inline mkrec::Frame MakeFrame(int ch, int s, int sub, bool key, int width, int height,
                              const std::vector<uint16_t>& blocks, int64_t nBlocks = -1, size_t filler = 8)
{
    mkrec::FrameHeader header;
    header.frameType = key ? 1 : mkrec::kChangedFrameType;
    header.blocks = static_cast<uint32_t>(nBlocks >= 0 ? nBlocks : static_cast<int64_t>(blocks.size()));
    header.width = static_cast<uint32_t>(width);
    header.height = static_cast<uint32_t>(height);
    std::vector<uint8_t> payload;
    for (uint16_t b : blocks) {
        payload.push_back(static_cast<uint8_t>(b & 0xFF));
        payload.push_back(static_cast<uint8_t>(b >> 8));
    }
    for (size_t i = 0; i < (key ? 2 * filler : filler); ++i)
        payload.push_back(static_cast<uint8_t>(ch * 37 + s * 11 + static_cast<int>(i) * 7 + 1));
    mkrec::Frame f;
    f.channel = ch;
    f.time = kStart + s;
    f.subSecond = sub;
    f.key = key;
    f.record = mkrec::BuildFrameRecord(header, payload);
    return f;
}

inline mkrec::Recording Make()
{
    using mkrec::BlockNumber;
    mkrec::Recording rec;
    int changed = 0;
    for (int s = 0; s < kSeconds; ++s) {
        for (int sub = 0; sub < 2; ++sub) {
            const int n = 2 * s + sub;
            const bool key = n % 6 == 0;
            std::vector<uint16_t> blocks;
            if (!key) {
                if (++changed % 3 == 0)
                    blocks.push_back(BlockNumber(0, 0));
                blocks.push_back(BlockNumber(n % 3, 1));
                blocks.push_back(BlockNumber(n % 3 + 1, 1));
            }
            rec.frames.push_back(MakeFrame(0, s, sub, key, 64, 48, blocks));
            if (sub != 0)
                continue;
            const bool key3 = s == 0 || s == 5;
            rec.frames.push_back(MakeFrame(2, s, 0, key3, 360, 280,
                                           key3 ? std::vector<uint16_t>{}
                                                : std::vector<uint16_t>{BlockNumber(22, 17), BlockNumber(0, 0),
                                                                        BlockNumber(s % 23, s % 18)}));
            if (s == 0)
                rec.frames.push_back(MakeFrame(5, s, 0, true, 48, 32, {}));
            else if (s == 1)
                rec.frames.push_back(MakeFrame(5, s, 0, false, 48, 32, {BlockNumber(3, 0)}));  // column 3 of 0..2
            else if (s == 2)
                rec.frames.push_back(MakeFrame(5, s, 0, false, 48, 32, {BlockNumber(1, 1)}, 40, 0));
            else if (s == 3)
                rec.frames.push_back(MakeFrame(5, s, 0, false, 48, 32, {}, 0xFFFFFFFF));  // count -1
        }
    }
    return rec;
}

}  // namespace small_recording
