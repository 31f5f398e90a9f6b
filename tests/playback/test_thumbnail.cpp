#include "playback/thumbnail.h"

#include "codec/frame_decoder.h"
#include "generator.h"
#include "platform/localtime.h"
#include "store/record_file.h"
#include "store/recorded_time.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Channel 1 at 4 frames a second with a key frame every 6, channel 3 (704 x 576, whose picture shows
// detail) at 2 with one every 5, from 10:00:00 for 20 s, and again for 10 s a minute later.
class Thumbnails : public ::testing::Test {
protected:
    void SetUp() override
    {
        start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
        mkrec::Plan plan;
        plan.channels = {mkrec::MakeChannel(0, 176, 144, 4, 6), mkrec::MakeChannel(2, 704, 576, 2, 5)};
        plan.segments = {{start, 20}, {start + 80, 10}};
        recording = mkrec::BuildRecording(plan);
        Write();
    }
    void Write()
    {
        std::string why;
        ASSERT_TRUE(mkrec::WriteRecording(recording, dir.file("rec.vok"), &why)) << why;
        ASSERT_TRUE(file.Open(dir.file("rec.vok").c_str()));
    }

    int64_t start = 0;
    TempDir dir;
    mkrec::Recording recording;
    CRecordFile file;
};

// The key frame found by binary search is the plain walk's, at every 100 ms from before the recording
// to after it, for both channels; channels without frames have none.
TEST_F(Thumbnails, TheNearestKeyFrameIsThePlainWalks)
{
    CThumbnails thumbs;
    thumbs.SetRecording(&file);
    int checked = 0;
    for (int c = 0; c < 4; ++c)
        for (int64_t t = (start - 5) * 1'000'000; t <= (start + 95) * 1'000'000; t += 100'000) {
            const int plain = NearestKeyFramePlain(file, c, t);
            ASSERT_EQ(thumbs.NearestKeyFrame(c, t), plain) << "channel " << c << " at " << t;
            checked += plain >= 0 ? 1 : 0;
        }
    EXPECT_EQ(checked, 2 * 1001);
    // Halfway between two key frames of channel 1 (every 1.5 s): the earlier one.
    const int64_t k0 = start * 1'000'000, k1 = k0 + 1'500'000;
    EXPECT_EQ(file.GetEntries()[thumbs.NearestKeyFrame(0, (k0 + k1) / 2)].tTime, start);
}

// A thumbnail is an eighth of the picture each way, each pixel the mean of its 8 x 8 block of the fully
// decoded key frame (within a few levels: the transform's rounding).
TEST_F(Thumbnails, AThumbnailIsTheKeyFramesBlockMeans)
{
    CThumbnails thumbs;
    thumbs.SetRecording(&file);
    for (const int c : {0, 2}) {
        SCOPED_TRACE(c);
        Thumbnail t;
        std::string why;
        const int64_t at = (start + 7) * 1'000'000 + 300'000;
        ASSERT_TRUE(thumbs.Make(c, at, t, &why)) << why;
        EXPECT_EQ(t.nIndex, NearestKeyFramePlain(file, c, at));
        FrameInfo info;
        ASSERT_TRUE(file.GetFrameInfo(t.nIndex, info));
        EXPECT_EQ(t.tTime, info.tTime);

        std::vector<BYTE> buffer(kFrameBufferSize);
        StoredFrame stored;
        const char* readWhy = "";
        const BYTE* payload = file.ReadStoredFrame(t.nIndex, buffer.data(), info, stored, &readWhy);
        ASSERT_NE(payload, nullptr) << readWhy;
        CFrameDecoder decoder;
        ASSERT_TRUE(decoder.Init(info.nWidth, info.nHeight, 1));
        const BYTE* full = decoder.Decode(payload, info.nLength, TRUE, 0);
        ASSERT_TRUE(decoder.m_bApplied) << decoder.GetLastFailure();
        ASSERT_EQ(t.nWidth, info.nWidth / 8);
        ASSERT_EQ(t.nHeight, info.nHeight / 8);
        ASSERT_EQ(t.bgr.size(), static_cast<size_t>(t.nWidth) * t.nHeight * 3);
        // Over blocks whose 16 x 16 area (the one the chroma samples of a thumbnail pixel stand for) has
        // little contrast (no channel of a pixel more than 24 from another's), where the colour of the
        // mean and the mean of the colours are alike; across an edge they differ by the colour
        // conversion's limits, which clip pixels but not their mean, and by the chroma of the
        // neighbouring block.
        int worst = 0, smooth = 0;
        for (int by = 0; by < t.nHeight; ++by)
            for (int bx = 0; bx < t.nWidth; ++bx) {
                int sum[3] = {}, lo[3] = {255, 255, 255}, hi[3] = {};
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x)
                        for (int k = 0; k < 3; ++k) {
                            const int px = 16 * (bx / 2) + x, py = 16 * (by / 2) + y;
                            if (py >= info.nHeight)
                                continue;
                            const int v = full[(static_cast<size_t>(py) * info.nWidth + px) * 3 + k];
                            lo[k] = std::min(lo[k], v);
                            hi[k] = std::max(hi[k], v);
                            if (px / 8 == bx && py / 8 == by)
                                sum[k] += v;
                        }
                if (hi[0] - lo[0] > 24 || hi[1] - lo[1] > 24 || hi[2] - lo[2] > 24)
                    continue;
                ++smooth;
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(t.bgr[(static_cast<size_t>(by) * t.nWidth + bx) * 3 + k] * 64 - sum[k]) / 64);
            }
        EXPECT_GE(smooth, t.nWidth * t.nHeight / 3);
        EXPECT_LE(worst, 8);
        RecordProperty("worst_difference_channel_" + std::to_string(c), worst);
    }
}

TEST_F(Thumbnails, SayWhyThereIsNone)
{
    // Channel 1's first key frame cut short; channel 3's first key frame past the end of the data file.
    int first0 = -1, first2 = -1;
    for (size_t i = 0; i < recording.frames.size(); ++i) {
        if (first0 < 0 && recording.frames[i].channel == 0)
            first0 = static_cast<int>(i);
        if (first2 < 0 && recording.frames[i].channel == 2)
            first2 = static_cast<int>(i);
    }
    ASSERT_TRUE(recording.frames[static_cast<size_t>(first0)].key);
    std::vector<uint8_t>& record = recording.frames[static_cast<size_t>(first0)].record;
    std::fill(record.begin() + 40 + 200, record.end(), uint8_t(0));
    recording.frames[static_cast<size_t>(first2)].dataOffset = 0x7FFFFFF0u;
    file.Close();
    Write();
    CThumbnails thumbs;
    thumbs.SetRecording(&file);
    Thumbnail t;
    std::string why;
    EXPECT_FALSE(thumbs.Make(0, start * 1'000'000, t, &why));
    EXPECT_EQ(why.find("frame " + std::to_string(first0) + " ("), 0u) << why;
    EXPECT_NE(why.find("): cannot decode: JPEG: "), std::string::npos) << why;
    EXPECT_FALSE(thumbs.Make(2, start * 1'000'000, t, &why));
    EXPECT_NE(why.find("): cannot read: its frame record reaches past the end of the data file"), std::string::npos) << why;
    EXPECT_FALSE(thumbs.Make(5, start * 1'000'000, t, &why));
    EXPECT_EQ(why, "channel 6 has no key frame in the range");
    // The next key frames are whole.
    EXPECT_TRUE(thumbs.Make(0, (start + 3) * 1'000'000, t, &why)) << why;
}

}  // namespace
