/*
 * Tests mkrec's recording generator. BuildRecording turns a Plan of channels and time segments
 * into interleaved frames, WriteRecording lays them out as a data file, an index file and an
 * optional kif file, and SplitRecording divides one recording into numbered parts. Frame records
 * are checked by reading fixed offsets of their header with Parse and by decoding their JPEG
 * payloads. Changed frames are replayed block by block and compared against RenderScene. Each test
 * builds its own plan and, when it writes files, its own TempDir.
 */
#include "support/tempdir.h"
#include "generator.h"
#include "support/jpeg_check.h"
#include "picture.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

using namespace mkrec;

namespace {

// A fixed local time that every segment is placed relative to, so the local calendar decides day
// boundaries in the date and split checks.
const int64_t kT = platform::MakeLocal(2024, 3, 1, 10, 0, 0);

// Two channels of different sizes and rates; the periods are given out of order on purpose.
Plan TwoChannelPlan()
{
    Plan plan;
    // The tests read these fields as channel number, width, height, frames per second and key
    // interval: channel 2 is 160 x 120 at 2 fps with a key frame every 3 frames, and channel 9 is
    // 96 x 64 at 4 fps with a key frame every 4.
    plan.channels = {{2, 160, 120, 2, 3, 85}, {9, 96, 64, 4, 4, 85}};
    // Each segment is a start time and a length in seconds. The frames come out sorted, 3 s from
    // kT and then 2 s from kT + 100, giving 5 s x (2 + 4) = 30 frames.
    plan.segments = {{kT + 100, 2}, {kT, 3}};
    return plan;
}

struct Parsed {
    size_t at = 0;  // where the frame header starts
    uint32_t frameSize = 0, type = 0, blocks = 0, width = 0, height = 0;
    std::vector<uint8_t> payload;
};

Parsed Parse(const std::vector<uint8_t>& record, size_t at)
{
    Parsed p;
    p.at = at;
    // Header fields sit at fixed offsets from at: size 0, type 12, blocks 16, width 28, height 32.
    // The payload is everything after the 40-byte header up to the end of the record.
    p.frameSize = Get32(record, at);
    p.type = Get32(record, at + 12);
    p.blocks = Get32(record, at + 16);
    p.width = Get32(record, at + 28);
    p.height = Get32(record, at + 32);
    p.payload.assign(record.begin() + at + 40, record.end());
    return p;
}

// Where the word scan over a record finds the frame header: the word before the first zero word.
size_t ScanForHeader(const std::vector<uint8_t>& record)
{
    // Steps one 16-bit word at a time from offset 2; a record with no zero word yields 0, which
    // callers treat as not found.
    for (size_t i = 2; i + 1 < record.size(); i += 2)
        if (Get16(record, i) == 0)
            return i - 2;
    return 0;
}

}  // namespace

TEST(Generator, FramesAreInterleavedWithSubSecondsAndKeyIntervals)
{
    const Plan plan = TwoChannelPlan();
    const Recording rec = BuildRecording(plan);
    // 3 seconds x 6 frames plus 2 seconds x 6 frames gives 30 frames.
    ASSERT_EQ(rec.frames.size(), 30u);
    EXPECT_EQ(PlannedFrames(plan), 30);
    EXPECT_TRUE(rec.surplus.empty());

    // Within a second, by position sub / fps; channel 2 (2 fps) before channel 9 at equal positions.
    const std::tuple<int, int, int> second[6] = {{2, 0, 0}, {9, 0, 0}, {9, 1, 25}, {2, 1, 50}, {9, 2, 50}, {9, 3, 75}};
    // Each second holds six frames, so i / 6 selects the second: three from kT, then two from kT +
    // 100.
    const int64_t starts[5] = {kT, kT + 1, kT + 2, kT + 100, kT + 101};
    std::map<int, int> inSegment;
    for (size_t i = 0; i < rec.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Frame& f = rec.frames[i];
        const auto [channel, sub, hundredths] = second[i % 6];
        EXPECT_EQ(f.channel, channel);
        EXPECT_EQ(f.subSecond, sub);
        EXPECT_EQ(f.hundredths, hundredths);
        EXPECT_EQ(f.time, starts[i / 6]);
        EXPECT_FALSE(f.empty);
        EXPECT_EQ(f.leadingFlag, 0);

        // Index 18 is the first frame after 3 seconds x 6 frames, where key counting restarts.
        if (i == 18)
            inSegment.clear();  // the second period starts
        const int k = inSegment[channel]++;
        const int interval = channel == 2 ? 3 : 4;
        // Key frames fall on every interval-th frame of a channel within a period, so each period
        // opens with a key frame.
        EXPECT_EQ(f.key, k % interval == 0) << "frame " << k << " of channel " << channel;

        const Parsed p = Parse(f.record, 0);
        // The size field counts the last 32 header bytes plus the payload, not the first 8 header
        // bytes.
        EXPECT_EQ(p.frameSize, f.record.size() - 40 + 32);
        EXPECT_EQ(p.type, f.key ? 1u : kChangedFrameType);
        EXPECT_EQ(p.width, channel == 2 ? 160u : 96u);
        EXPECT_EQ(p.height, channel == 2 ? 120u : 64u);
        if (f.key) {
            EXPECT_EQ(p.blocks, 0u);
            const DecodedJpeg d = DecodeJpeg(p.payload.data(), p.payload.size());
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.width, static_cast<int>(p.width));
            EXPECT_EQ(d.height, static_cast<int>(p.height));
        } else {
            // The square moves every frame: some blocks, far from all of them.
            EXPECT_GE(p.blocks, 1u);
            // The bound is half the block grid: 10 x 8 = 80 blocks gives fewer than 40 for 160 x
            // 120, and 6 x 4 = 24 blocks gives fewer than 12 for 96 x 64.
            EXPECT_LT(p.blocks, (p.width / 16) * ((p.height + 15) / 16) / 2);
            // A changed frame's payload is a two-byte (x, y) entry per block, followed by one JPEG
            // of those blocks stacked into a 16-pixel-wide column.
            const DecodedJpeg d = DecodeJpeg(p.payload.data() + 2 * p.blocks, p.payload.size() - 2 * p.blocks);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(d.width, 16);
            EXPECT_EQ(d.height, static_cast<int>(16 * p.blocks));
        }
    }
}

TEST(Generator, ChangedFramesRebuildTheScene)
{
    // Apply channel 2's frames (160 x 120, a short bottom block row) the way a player does and compare
    // every rebuilt picture with the scene drawn for that frame.
    const Plan plan = TwoChannelPlan();
    const Recording rec = BuildRecording(plan);
    const int w = 160, h = 120;
    std::vector<uint8_t> picture;
    int frameNumber = 0;
    for (const Frame& f : rec.frames) {
        if (f.channel != 2)
            continue;
        SCOPED_TRACE(frameNumber);
        const Parsed p = Parse(f.record, 0);
        // Key frames have no block list, so their JPEG starts at the beginning of the payload.
        const size_t list = f.key ? 0 : 2 * p.blocks;
        const DecodedJpeg d = DecodeJpeg(p.payload.data() + list, p.payload.size() - list);
        ASSERT_TRUE(d.ok);
        if (f.key) {
            picture = d.rgb;
        } else {
            ASSERT_EQ(picture.size(), static_cast<size_t>(w * h * 3));
            for (uint32_t i = 0; i < p.blocks; ++i) {
                const int bx = p.payload[2 * i], by = p.payload[2 * i + 1];
                // 120 = 7 x 16 + 8, so block row 7 copies only 8 lines.
                const int rows = std::min(16, h - 16 * by);
                for (int r = 0; r < rows; ++r)
                    std::memcpy(&picture[((16 * by + r) * w + 16 * bx) * 3], &d.rgb[(16 * i + r) * 48], 48);
            }
        }
        // Block by block, so that one stale or misplaced block shows: JPEG loss stays near 10 per
        // byte in the busiest block, a block left from the frame before is off by 60 and more.
        std::vector<uint8_t> expected;
        RenderScene(2, w, h, f.time, frameNumber, expected);
        // (120 + 15) / 16 = 8 block rows, and 160 / 16 = 10 block columns.
        for (int by = 0; by < (h + 15) / 16; ++by)
            for (int bx = 0; bx < w / 16; ++bx)
                EXPECT_LT(MeanDiff(picture, w, 16 * bx, 16 * by, expected, w, 16 * bx, 16 * by, 16,
                                   std::min(16, h - 16 * by)),
                          20.0)
                    << "block " << bx << "," << by;
        ++frameNumber;
    }
    // Channel 2 runs at 2 fps for 5 s, which gives 10 frames.
    EXPECT_EQ(frameNumber, 10);
}

TEST(Generator, SyntheticPayloadKeepsTheFrameSequence)
{
    Plan plan = TwoChannelPlan();
    const Recording real = BuildRecording(plan);
    plan.syntheticPayload = true;
    const Recording fast = BuildRecording(plan);
    ASSERT_EQ(fast.frames.size(), real.frames.size());
    for (size_t i = 0; i < fast.frames.size(); ++i) {
        const Frame& a = fast.frames[i];
        const Frame& b = real.frames[i];
        // Only timing and key placement must match; the content of the records differs.
        EXPECT_EQ(std::tie(a.channel, a.time, a.subSecond, a.hundredths, a.key),
                  std::tie(b.channel, b.time, b.subSecond, b.hundredths, b.key));
        const Parsed p = Parse(a.record, 0);
        EXPECT_EQ(p.type, a.key ? 1u : kChangedFrameType);
        EXPECT_EQ(p.blocks, 0u);
        // Synthetic records carry no block list: the size is the payload plus 32, and the whole
        // record stays under 64 bytes.
        EXPECT_EQ(p.frameSize, p.payload.size() + 32);
        ASSERT_GE(p.payload.size(), 2u);
        // 0xFF 0xD8 is the JPEG start-of-image marker.
        EXPECT_FALSE(p.payload[0] == 0xFF && p.payload[1] == 0xD8);  // no JPEG
        EXPECT_LT(a.record.size(), 64u);
    }
}

TEST(Generator, LeadingBlocksCycleThroughTheSizeCodes)
{
    Plan plan;
    // One 96 x 64 channel at 4 fps for 3 s gives 12 frames; a key interval of 10 keeps most of
    // them as changed frames.
    plan.channels = {{0, 96, 64, 4, 10, 75}};
    plan.segments = {{kT, 3}};
    plan.leadingEvery = 3;
    const Recording rec = BuildRecording(plan);
    ASSERT_EQ(rec.frames.size(), 12u);
    // Frame index maps to the expected size code and header offset. The frames are 2, 5, 8 and 11,
    // every third one, and code 6 has no fixed offset, so it is located by scanning.
    const std::map<size_t, std::pair<int, size_t>> leading = {
        {2, {1, 300}}, {5, {3, 1200}}, {8, {5, 2400}}, {11, {6, 0}}};
    for (size_t i = 0; i < rec.frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Frame& f = rec.frames[i];
        const auto it = leading.find(i);
        if (it == leading.end()) {
            EXPECT_EQ(f.leadingFlag, 0);
            EXPECT_EQ(f.leadingCode, 0);
            // Without leading blocks the header starts the record, and its size is the record
            // length minus 8.
            EXPECT_EQ(Parse(f.record, 0).frameSize, f.record.size() - 8);
            continue;
        }
        EXPECT_EQ(f.leadingFlag, 16);
        EXPECT_EQ(f.leadingCode, it->second.first);
        const size_t at = it->second.second ? it->second.second : ScanForHeader(f.record);
        ASSERT_GT(at, 0u);
        EXPECT_EQ(ScanForHeader(f.record), at);  // the scan agrees with the fixed sizes too
        const Parsed p = Parse(f.record, at);
        EXPECT_EQ(p.frameSize, f.record.size() - at - 8);
        EXPECT_EQ(p.width, 96u);
        ASSERT_GT(p.payload.size(), 2 * p.blocks);
        // The JPEG begins right after the block list, so its first byte is the marker 0xFF.
        EXPECT_EQ(p.payload[2 * p.blocks], 0xFF);
    }

    // The same plan at version 256 must produce no leading blocks at all.
    plan.version = 256;  // no leading blocks in the older layout
    for (const Frame& f : BuildRecording(plan).frames) {
        EXPECT_EQ(f.leadingFlag, 0);
        EXPECT_EQ(Parse(f.record, 0).frameSize, f.record.size() - 8);
    }
}

TEST(Generator, EmptyAndSurplusRecords)
{
    Plan plan;
    plan.channels = {{0, 96, 64, 4, 10, 75}};
    // 4 fps x 5 s = 20 planned frames.
    plan.segments = {{kT, 5}};  // 20 frames
    plan.emptyEvery = 4;
    plan.surplus = 3;
    plan.breakSurplusChain = true;
    plan.syntheticPayload = true;
    const Recording rec = BuildRecording(plan);

    // 17 counted frames with an empty record at positions 4, 8, 12, 16 and 20; never last.
    ASSERT_EQ(rec.frames.size(), 22u);
    ASSERT_EQ(rec.surplus.size(), 3u);
    for (size_t i = 0; i < rec.frames.size(); ++i)
        EXPECT_EQ(rec.frames[i].empty, (i + 1) % 4 == 0) << i;
    EXPECT_FALSE(rec.surplus[0].sequence.has_value());
    EXPECT_EQ(rec.surplus[1].sequence, std::optional<uint32_t>(25));  // position 24
    EXPECT_FALSE(rec.surplus[2].sequence.has_value());
    EXPECT_EQ(rec.surplus.back().time, kT + 4);
    EXPECT_EQ(rec.surplus.back().subSecond, 3);

    TempDir dir;
    ASSERT_TRUE(WriteRecording(rec, dir.file("s.vok")));
    const std::vector<uint8_t> index = ReadWholeFile(dir.file("s.vkx"));
    // 25 index records (22 frames + 3 surplus) at 60 bytes each follow the 1116-byte header.
    ASSERT_EQ(index.size(), 1116u + 60 * 25);
    // The count field holds the 22 frames; the surplus records are not counted.
    EXPECT_EQ(Get32(index, 28), 22u);
    for (size_t n = 1; n <= 25; ++n) {
        const size_t at = 1056 + 60 * n;
        // Empty positions up to 20 hold 0. Position 24 holds its sequence 25, and every other
        // position holds its own number, including surplus 23 and 25, which have no sequence.
        const uint32_t expected = n % 4 == 0 && n <= 20 ? 0 : (n == 24 ? 25 : static_cast<uint32_t>(n));
        EXPECT_EQ(Get32(index, at), expected) << n;
        if (n >= 23) {
            // Surplus records continue the data positions of the record before them.
            EXPECT_EQ(Get32(index, at + 40), Get32(index, at - 60 + 40) + Get32(index, at - 60 + 44)) << n;
        }
    }
}

TEST(Generator, WrittenFilesHaveTheirLayout)
{
    struct Case {
        int version;
        bool kif;
        int32_t bias;
    };
    // Covers version 256 without a kif file, version 512 with a kif bias of 90, and version 512
    // without a kif file.
    for (const Case c : {Case{256, false, 0}, Case{512, true, 90}, Case{512, false, 0}}) {
        SCOPED_TRACE(c.version);
        Plan plan = TwoChannelPlan();
        plan.version = c.version;
        plan.writeKif = c.kif;
        plan.kifBias = c.bias;
        const Recording rec = BuildRecording(plan);
        TempDir dir;
        ASSERT_TRUE(WriteRecording(rec, dir.file("cam.vok")));
        const std::vector<uint8_t> data = ReadWholeFile(dir.file("cam.vok"));
        const std::vector<uint8_t> index = ReadWholeFile(dir.file("cam.vkx"));
        // Version 256 index records are 40 bytes, with the first at 1080; version 512 records are
        // 60 bytes, with the first at 1116.
        const size_t recSize = c.version == 256 ? 40 : 60, first = c.version == 256 ? 1080 : 1116;

        // The data file is a 32-byte header followed by every record in turn.
        size_t dataSize = 32;
        for (const Frame& f : rec.frames)
            dataSize += f.record.size();
        ASSERT_EQ(data.size(), dataSize);
        ASSERT_EQ(index.size(), first + recSize * rec.frames.size());
        EXPECT_EQ(Get32(data, 0), 0x4B444244u);
        EXPECT_EQ(Get32(data, 4), static_cast<uint32_t>(c.version));
        EXPECT_EQ(Get32(index, 0), 0x4B444249u);
        // Bytes 8 to 23 are shared by the data and index headers.
        EXPECT_TRUE(std::equal(&data[8], &data[24], &index[8]));
        EXPECT_EQ(Get32(data, 24), Get32(index, 24));
        EXPECT_GT(static_cast<int32_t>(Get32(index, 24)), 0);
        EXPECT_EQ(Get32(index, 28), rec.frames.size());

        // Times are stored against the kif bias when a kif file is written, and against the
        // platform's standard bias otherwise.
        const int bias = c.kif ? c.bias : platform::StandardBias();
        const int64_t base = platform::MakeLocal(1974, 10, 1);
        for (size_t n = 0; n < rec.frames.size(); ++n) {
            const Frame& f = rec.frames[n];
            const size_t at = first + recSize * n;
            EXPECT_EQ(Get32(index, at), n + 1);
            const uint32_t offset = Get32(index, at + (c.version == 256 ? 4 : 40));
            const uint32_t length = Get32(index, at + (c.version == 256 ? 8 : 44));
            ASSERT_EQ(length, f.record.size());
            ASSERT_LE(offset + length, data.size());
            EXPECT_TRUE(std::equal(f.record.begin(), f.record.end(), &data[offset])) << n;
            if (c.version == 256) {
                EXPECT_EQ(static_cast<int64_t>(Get32(index, at + 12)), f.time);
                EXPECT_EQ(index[at + 16], f.channel);
                EXPECT_EQ(index[at + 17], f.subSecond);
                EXPECT_EQ(index[at + 34], f.key ? 1 : 0);
            } else {
                const uint32_t day = Get16(index, at + 4), tod = Get32(index, at + 8);
                // Time is the day count from 1974-10-01 plus hundredths of a second in tod, minus
                // the bias in minutes. For example, day 1 with tod 360050 and bias 90 gives base +
                // 86400 + 3600 - 5400, with 50 hundredths.
                EXPECT_EQ(base + 86400LL * day + tod / 100 - 60LL * bias, f.time) << n;
                EXPECT_EQ(static_cast<int>(tod % 100), f.hundredths);
                EXPECT_EQ(index[at + 7], f.channel);
                EXPECT_EQ(index[at + 51], f.subSecond);
                EXPECT_EQ(index[at + 50], f.key ? 1 : 0);
            }
        }

        const std::string kifPath = dir.file("ksinfo.kif");
        EXPECT_EQ(std::filesystem::exists(kifPath), c.kif);
        if (c.kif) {
            const std::vector<uint8_t> kif = ReadWholeFile(kifPath);
            ASSERT_EQ(kif.size(), 68u);
            // The kif file repeats the same 16 header bytes and stores the bias at offset 52.
            EXPECT_TRUE(std::equal(&kif[0], &kif[16], &index[8]));
            EXPECT_EQ(static_cast<int32_t>(Get32(kif, 52)), c.bias);
        }
    }
}

TEST(Generator, DemoHasFourChannelsOnTwoDays)
{
    const Plan plan = DemoPlan();
    const Recording rec = BuildRecording(plan);
    TempDir dir;
    ASSERT_TRUE(WriteRecording(rec, dir.file("demo.vok")));

    EXPECT_TRUE(plan.writeKif);
    EXPECT_EQ(plan.kifBias, platform::StandardBias());
    EXPECT_EQ(static_cast<int32_t>(Get32(ReadWholeFile(dir.file("ksinfo.kif")), 52)), platform::StandardBias());
    EXPECT_EQ(ReadWholeFile(dir.file("demo.vkx")).size(), 1116u + 60 * rec.frames.size());

    // Per channel and local day: the seconds with frames and the number of recorded periods.
    std::map<int, std::map<std::string, std::set<int64_t>>> seconds;
    std::map<int, int> keys, frames;
    for (const Frame& f : rec.frames) {
        ASSERT_FALSE(f.empty);
        seconds[f.channel][platform::FormatLocalDate(f.time)].insert(f.time);
        keys[f.channel] += f.key;
        ++frames[f.channel];
        const Parsed p = Parse(f.record, 0);
        // Each frame's size fits in 16 bits.
        EXPECT_LE(p.frameSize, 65535u);
        // Channels 0 and 1 are 352 x 288, and the others are 704 x 576.
        EXPECT_EQ(p.width, f.channel < 2 ? 352u : 704u);
        EXPECT_EQ(p.height, f.channel < 2 ? 288u : 576u);
        EXPECT_LE(f.subSecond, 3);
    }
    ASSERT_EQ(seconds.size(), 4u);
    for (const auto& [channel, days] : seconds) {
        SCOPED_TRACE(channel);
        EXPECT_EQ(days.size(), 2u);
        EXPECT_TRUE(days.count("2024-05-14") && days.count("2024-05-15"));
        for (const auto& [day, times] : days) {
            int periods = 0;
            int64_t last = -10;
            for (int64_t t : times) {
                // A new period starts when a second is more than one after the previous one; last
                // begins at -10, so the first second always counts.
                periods += t > last + 1;
                last = t;
            }
            EXPECT_GE(periods, 2) << day;
            EXPECT_LE(periods, 3) << day;
        }
        // Each period starts with a key frame, then one every 8 frames.
        int expectedKeys = 0, expectedFrames = 0;
        for (const SegmentPlan& s : plan.segments) {
            // At 4 fps with a key every 8 frames, a segment of s seconds has ceil(4 s / 8) keys;
            // for example, 10 s gives 40 frames and 5 keys.
            expectedKeys += (4 * s.seconds + 7) / 8;
            expectedFrames += 4 * s.seconds;
        }
        EXPECT_EQ(frames[channel], expectedFrames);
        EXPECT_EQ(keys[channel], expectedKeys);
    }
}

// One recorder's backup as several file pairs: the parts in order hold every frame once, each part
// after the first beginning again with the overlap's frames, all with the recording's identifier and
// pairing numbers counting up; by day, a part per local calendar day.
TEST(Generator, SplitBackupsHoldEveryFrameInOrder)
{
    Plan plan;
    // At 2 fps and 1 fps over 10 + 5 + 4 = 19 s, channels 0 and 3 give 38 + 19 = 57 frames.
    plan.channels = {MakeChannel(0, 64, 48, 2, 4), MakeChannel(3, 64, 48, 1, 3)};
    // Segments on three consecutive local days, the third starting an hour later in the day.
    plan.segments = {{kT, 10}, {kT + 86400, 5}, {kT + 2 * 86400 + 3600, 4}};
    plan.syntheticPayload = true;
    Recording rec = BuildRecording(plan);
    // A non-default identifier, so that the comparison below shows each part carries it.
    rec.identifier[0] = 'X';
    const struct {
        const char* name;
        SplitPlan split;
        std::vector<size_t> sizes;  // frames of each part
    } cases[] = {
        {"three by count", {3, false, 0, 7}, {19, 19, 19}},
        {"four with an overlap of 2", {4, false, 2, 1}, {14, 16, 16, 17}},
        {"more parts than frames are whole frames", {100, false, 0, 1}, std::vector<size_t>(57, 1)},
        {"by day", {1, true, 1, 3}, {30, 16, 13}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Recording> parts = SplitRecording(rec, c.split);
        ASSERT_EQ(parts.size(), c.sizes.size());
        std::vector<int64_t> times;
        for (size_t k = 0; k < parts.size(); ++k) {
            EXPECT_EQ(parts[k].frames.size(), c.sizes[k]) << k;
            EXPECT_EQ(parts[k].pairing, c.split.firstPairing + static_cast<int32_t>(k));
            EXPECT_EQ(std::memcmp(parts[k].identifier, rec.identifier, 16), 0);
            // The overlap: the part begins with the frames that ended the one before it.
            const size_t skip = k == 0 ? 0 : static_cast<size_t>(c.split.overlap);
            for (size_t i = 0; i < skip; ++i)
                EXPECT_EQ(parts[k].frames[i].record, parts[k - 1].frames[parts[k - 1].frames.size() - skip + i].record);
            for (size_t i = skip; i < parts[k].frames.size(); ++i)
                times.push_back(parts[k].frames[i].time * 100 + parts[k].frames[i].subSecond * 10 + parts[k].frames[i].channel);
        }
        std::vector<int64_t> whole;
        for (const Frame& f : rec.frames)
            whole.push_back(f.time * 100 + f.subSecond * 10 + f.channel);
        EXPECT_EQ(times, whole);
    }
    // By day, no part crosses midnight.
    for (const Recording& part : SplitRecording(rec, {1, true, 0, 1})) {
        platform::LocalTm a, b;
        ASSERT_TRUE(platform::BreakLocal(part.frames.front().time, a));
        ASSERT_TRUE(platform::BreakLocal(part.frames.back().time, b));
        EXPECT_EQ(std::tie(a.year, a.month, a.day), std::tie(b.year, b.month, b.day));
    }
    EXPECT_EQ(SplitPartPath("out/cam.vok", 2), "out/cam-2.vok");
    // A dot in the folder name is not taken as an extension; .vok is appended.
    EXPECT_EQ(SplitPartPath("a.b/cam", 1), "a.b/cam-1.vok");
}
