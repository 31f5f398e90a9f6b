// Recordings with real pictures for the export tests, and small I420 pictures for the writer tests.
#pragma once

#include "support/tempdir.h"
#include "generator.h"
#include "platform/localtime.h"
#include "store/record_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

inline mkrec::Recording Build(std::vector<mkrec::ChannelPlan> channels, std::vector<mkrec::SegmentPlan> segments)
{
    mkrec::Plan plan;
    plan.version = 512;
    plan.writeKif = true;
    plan.kifBias = platform::StandardBias();
    plan.channels = std::move(channels);
    plan.segments = std::move(segments);
    return mkrec::BuildRecording(plan);
}

// Indexes into rec.frames of channel's frames, in order.
inline std::vector<size_t> FramesOf(const mkrec::Recording& rec, int channel)
{
    std::vector<size_t> v;
    for (size_t i = 0; i < rec.frames.size(); ++i)
        if (!rec.frames[i].empty && rec.frames[i].channel == channel)
            v.push_back(i);
    return v;
}

// 10:00:00 local time on 14 May 2024: the day the test recordings are made on.
inline int64_t TestStart()
{
    return platform::MakeLocal(2024, 5, 14, 10, 0, 0);
}

// A recording written to a temporary folder and opened with its whole range selected.
struct OpenRecording {
    TempDir dir;
    CRecordFile file;
    std::string Path() const { return dir.file("rec.vok"); }

    bool Open(const mkrec::Recording& rec)
    {
        std::string err;
        if (!mkrec::WriteRecording(rec, Path(), &err)) {
            ADD_FAILURE() << err;
            return false;
        }
        return file.Open(Path().c_str()) != FALSE;
    }
};

// A planar 4:2:0 picture with a soft gradient and a bright square that moves with n.
inline std::vector<uint8_t> MovingPicture(int w, int h, int n)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool square = x >= (n * 3) % (w - 16) && x < (n * 3) % (w - 16) + 16 && y >= 8 && y < 24;
            p[static_cast<size_t>(y) * w + x] = square ? 235 : static_cast<uint8_t>(40 + (x + 2 * y) % 150);
        }
    for (size_t i = static_cast<size_t>(w) * h; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(110 + i % 40);
    return p;
}

// A picture of random luma: two different seeds make a scene cut.
inline std::vector<uint8_t> NoisePicture(int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i)
        p[i] = static_cast<uint8_t>(16 + rng() % 220);
    return p;
}
