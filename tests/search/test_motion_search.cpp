#include "search/motion_search.h"

#include "search/activity.h"
#include "search/find_worker.h"
#include "search/event_exports.h"
#include "search/motion_cache.h"

#include "generator.h"
#include "picture.h"
#include "platform/byte_order.h"
#include "platform/localtime.h"
#include "store/recorded_time.h"
#include "support/split_backup.h"
#include "support/test_recording.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

std::string Describe(const MotionResult& r)
{
    std::string s = "frames " + std::to_string(r.nFrames) + ", key " + std::to_string(r.nKeyFrames) + ", damaged " +
                    std::to_string(r.nDamaged) + (r.bStopped ? ", stopped" : "") + "\n";
    for (const MotionEvent& e : r.events)
        s += "  C" + std::to_string(e.nChannel + 1) + " " + std::to_string(e.tStart) + ".." + std::to_string(e.tEnd) +
             " peak " + std::to_string(e.nPeakBlocks) + " frames " + std::to_string(e.nFrames) + " [" +
             std::to_string(e.nFirstIndex) + ".." + std::to_string(e.nLastIndex) + "]\n";
    for (const MotionDamage& d : r.damaged)
        s += "  damaged " + std::to_string(d.nIndex) + ": " + d.why + "\n";
    return s;
}

std::vector<uint8_t> ListPayload(const std::vector<uint16_t>& blocks, size_t extra = 24)
{
    std::vector<uint8_t> p;
    for (uint16_t b : blocks) {
        p.push_back(static_cast<uint8_t>(b & 0xFF));
        p.push_back(static_cast<uint8_t>(b >> 8));
    }
    const std::vector<uint8_t> rest = TestPayload(static_cast<int>(blocks.size()), extra);
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

// Channel 1 (zero-based 0) of 352 x 288 (22 x 18 blocks) at 4 frames a second for 40 s, a key frame every
// 8 frames; in every third changed-block frame block (0, 0) changes (noise in a corner). From 10 s to
// 14.75 s a square of 2 x 2 blocks crosses row 5 one block to the right per frame. Channel 3 (zero-based
// 2), 176 x 144, 2 frames a second, its noise naming block (0, 0) twice. Version 512 with leading blocks of every size code,
// the scanned one among them. Channel 6 (zero-based 5), 360 x 280 (its last column and row of blocks
// 8 pixels), 1 frame a second, a key frame every 5: its corner blocks and one that walks. Four damaged frames of channel 1: a block outside the grid, a list longer
// than the payload, a negative count, a record past the end of the data file.
class PlantedMotion : public ::testing::Test {
protected:
    void SetUp() override
    {
        start = platform::MakeLocal(2024, 5, 14, 9, 0, 0);
        int changed = 0;
        for (int s = 0; s < 40; ++s) {
            for (int sub = 0; sub < 4; ++sub) {
                const int n = 4 * s + sub;
                std::vector<uint16_t> blocks;
                const bool key = n % 8 == 0;
                if (!key) {
                    if (++changed % 3 == 0)
                        blocks.push_back(mkrec::BlockNumber(0, 0));
                    if (s >= 10 && s < 15) {
                        const int x = n - 40;
                        for (int dy = 0; dy < 2; ++dy)
                            for (int dx = 0; dx < 2; ++dx)
                                blocks.push_back(mkrec::BlockNumber(x + dx, 5 + dy));
                        square.push_back(static_cast<int>(rec.rec.frames.size()));
                    }
                }
                Add(0, s, sub, key, blocks, 352, 288);
                if (sub == 0)
                    Add(5, s, 0, s % 5 == 0,
                        {mkrec::BlockNumber(22, 17), mkrec::BlockNumber(0, 0), mkrec::BlockNumber(s % 23, s % 18)}, 360,
                        280);
                if (sub % 2 == 0)
                    Add(2, s, sub / 2, n % 16 == 0, changed % 3 == 0 ? std::vector<uint16_t>{0x0000, 0x0101, 0x0000} : std::vector<uint16_t>{},
                        176, 144);
            }
        }
        // Leading blocks of each size code on a few of channel 1's frames (6: found by the word scan).
        const int codes[] = {1, 3, 5, 6};
        for (int k = 0; k < 4; ++k) {
            mkrec::Frame& f = rec.rec.frames[static_cast<size_t>(7 + 20 * k)];
            const int size = mkrec::LeadingBlockSize(codes[k]);
            const std::vector<uint8_t> leading = mkrec::MakeLeadingBlock(static_cast<size_t>(size ? size : 500));
            f.record.insert(f.record.begin(), leading.begin(), leading.end());
            f.leadingFlag = 16;
            f.leadingCode = codes[k];
        }
        // Damage outside the square's seconds, on changed-block frames of channel 1.
        damaged = {FrameOf(0, 22, 1), FrameOf(0, 25, 1), FrameOf(0, 28, 1), FrameOf(0, 31, 1)};
        Replace(damaged[0], ListPayload({mkrec::BlockNumber(22, 0)}), 1);     // column 22 of 0..21
        Replace(damaged[1], ListPayload({mkrec::BlockNumber(1, 1)}, 0), 40);  // 40 numbers in 2 bytes
        Replace(damaged[2], ListPayload({}), -1);
        rec.rec.frames[static_cast<size_t>(damaged[3])].dataOffset = 0x7FFFFFF0u;
        rec.Write();
        ASSERT_TRUE(file.Open(rec.Path().c_str()));
    }

    void Add(int ch, int s, int sub, bool key, const std::vector<uint16_t>& blocks, int w, int h)
    {
        mkrec::FrameHeader header;
        header.frameType = key ? 1 : mkrec::kChangedFrameType;
        header.blocks = static_cast<uint32_t>(blocks.size());
        header.width = static_cast<uint32_t>(w);
        header.height = static_cast<uint32_t>(h);
        mkrec::Frame f;
        f.channel = ch;
        f.time = start + s;
        f.subSecond = sub;
        f.key = key;
        f.record = mkrec::BuildFrameRecord(header, key ? TestPayload(s, 200) : ListPayload(blocks));
        rec.rec.frames.push_back(f);
    }

    int FrameOf(int ch, int s, int sub) const
    {
        for (size_t i = 0; i < rec.rec.frames.size(); ++i)
            if (rec.rec.frames[i].channel == ch && rec.rec.frames[i].time == start + s &&
                rec.rec.frames[i].subSecond == sub)
                return static_cast<int>(i);
        ADD_FAILURE() << "no frame of channel " << ch << " at " << s << "." << sub;
        return 0;
    }

    void Replace(int i, const std::vector<uint8_t>& payload, int32_t blocks)
    {
        mkrec::FrameHeader header;
        header.frameType = mkrec::kChangedFrameType;
        header.blocks = static_cast<uint32_t>(blocks);
        rec.rec.frames[static_cast<size_t>(i)].record = mkrec::BuildFrameRecord(header, payload);
    }

    int64_t At(int i) const
    {
        const mkrec::Frame& f = rec.rec.frames[static_cast<size_t>(i)];
        return RecordedMicros(static_cast<int32_t>(f.time), f.subSecond, f.channel == 0 ? 4 : 2);
    }

    int64_t start = 0;
    TestRecording rec;
    CRecordFile file;
    std::vector<int> square;   // channel 1's frames with the square, in order
    std::vector<int> damaged;  // channel 1's damaged frames
};

TEST_F(PlantedMotion, TheSquareIsFoundWhereItCrossesTheRegion)
{
    // The square's path, row 5 and 6 from column 0 on: pixels 0..351 x 80..111. A region over its
    // first eight columns (0..127) and one that takes column 12 partly (pixel 200 lies in it).
    MotionQuery q;
    q.dwChannels = 1u;
    q.regions = {{0, 80, 128, 32}, {200, 100, 1, 1}};
    q.nMinBlocks = 2;
    q.nGapMicros = 1'000'000;
    const MotionResult r = SearchMotion(file, q);
    SCOPED_TRACE(Describe(r));
    // The square covers columns x, x+1 in frame x of its run (x = 0 .. 19): inside the first region
    // while x <= 7 (columns 7 and 8: 2 blocks of column 7 inside), the second region takes column 12 row 6
    // (one block: below the minimum alone). Frames 0..7 of the run, less the key frames among them.
    std::vector<int> inside;
    for (int k = 0; k < static_cast<int>(square.size()); ++k) {
        const int x = rec.rec.frames[static_cast<size_t>(square[static_cast<size_t>(k)])].subSecond +
                      4 * static_cast<int>(rec.rec.frames[static_cast<size_t>(square[static_cast<size_t>(k)])].time - start) - 40;
        if (x <= 7)
            inside.push_back(square[static_cast<size_t>(k)]);
    }
    ASSERT_GE(inside.size(), 5u);
    ASSERT_EQ(r.events.size(), 1u);
    const MotionEvent& e = r.events[0];
    EXPECT_EQ(e.nChannel, 0);
    EXPECT_EQ(e.tStart, At(inside.front()));
    EXPECT_EQ(e.tEnd, At(inside.back()));
    EXPECT_EQ(e.nFirstIndex, inside.front());
    EXPECT_EQ(e.nLastIndex, inside.back());
    EXPECT_EQ(e.nFrames, static_cast<int>(inside.size()));
    EXPECT_EQ(e.nPeakBlocks, 4);
    // Every frame of channel 1 looked at: 160, of which 20 key frames and the four damaged ones, named.
    EXPECT_EQ(r.nFrames, 160);
    EXPECT_EQ(r.nKeyFrames, 20);
    ASSERT_EQ(r.nDamaged, 4);
    ASSERT_EQ(r.damaged.size(), 4u);
    const char* why[] = {"block 0x0016 outside the 22 x 18 block grid", "block list longer than the payload",
                         "negative block count -1", "its frame record reaches past the end of the data file"};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(r.damaged[k].nIndex, damaged[k]);
        EXPECT_EQ(r.damaged[k].tTime, rec.rec.frames[static_cast<size_t>(damaged[k])].time);
        EXPECT_EQ(r.damaged[k].why, why[k]);
    }
    EXPECT_TRUE(r == SearchMotionPlain(file, q)) << Describe(SearchMotionPlain(file, q));
}

// The fast search gives the plain walk's result, event for event, over a table of queries.
// The fast search, and the search from a cache made, saved and read back, give the plain walk's result,
// event for event, over a table of queries.
TEST_F(PlantedMotion, TheSearchAndTheCacheGiveThePlainWalksResult)
{
    CMotionCache made, cache;
    ASSERT_TRUE(made.Build(file));
    std::string why;
    ASSERT_TRUE(made.Save(rec.dir.file("motion.qmc"), &why)) << why;
    ASSERT_TRUE(cache.Load(rec.dir.file("motion.qmc"), file, &why)) << why;

    struct Case {
        const char* name;
        MotionQuery q;
    };
    const auto query = [](uint32_t channels, std::vector<PixelRect> regions, int minBlocks, int64_t gap,
                          int64_t minDuration) {
        MotionQuery q;
        q.dwChannels = channels;
        q.regions = std::move(regions);
        q.nMinBlocks = minBlocks;
        q.nGapMicros = gap;
        q.nMinDurationMicros = minDuration;
        return q;
    };
    std::vector<Case> cases = {
        {"whole picture, every channel", query(0xFFFF, {}, 1, 2'000'000, 0)},
        {"noise apart: one event a frame", query(0x5, {}, 1, 500'000, 0)},
        {"only events of a second or more", query(0x5, {}, 1, 500'000, 1'000'000)},
        {"corner region", query(0x1, {{0, 0, 16, 16}}, 1, 2'000'000, 0)},
        {"overlapping regions count a block once", query(0x1, {{0, 64, 200, 64}, {100, 80, 252, 32}}, 4, 1'000'000, 0)},
        {"region partly outside the picture", query(0x5, {{300, 90, 500, 500}}, 1, 1'000'000, 0)},
        {"region of no block", query(0x1, {{400, 400, 10, 10}}, 1, 1'000'000, 0)},
        {"more blocks than any frame has", query(0xFFFF, {}, 5, 1'000'000, 0)},
        {"no gap merges", query(0x1, {}, 1, 0, 0)},
        {"a channel with no frames", query(0x2, {}, 1, 1'000'000, 0)},
        {"the cut blocks at the edges", query(0x20, {{356, 276, 50, 50}}, 1, 500'000, 0)},
        {"a region reaching out above and left", query(0x21, {{-20, -20, 30, 30}}, 1, 500'000, 0)},
        {"a region right of the picture", query(0x20, {{360, 0, 50, 300}}, 1, 500'000, 0)},
        {"a region one pixel into each block", query(0x20, {{15, 15, 2, 2}}, 1, 500'000, 0)},
    };
    Case middle{"a middle slice", query(0x5, {}, 1, 1'000'000, 0)};
    middle.q.tFrom = start + 12;
    middle.q.tTo = start + 23;
    cases.push_back(middle);
    Case none{"a range with no frame", query(0xFFFF, {}, 1, 1'000'000, 0)};
    none.q.tFrom = start + 100;
    none.q.tTo = start + 200;
    cases.push_back(none);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MotionResult plain = SearchMotionPlain(file, c.q);
        // Chunks of every size from one entry to the whole table: events and damage cross their borders.
        for (const int chunk : {1, 7, 64, kMotionChunkEntries}) {
            const MotionResult fast = SearchMotion(file, c.q, nullptr, chunk);
            EXPECT_TRUE(fast == plain) << "chunks of " << chunk << ", fast:\n" << Describe(fast) << "plain:\n"
                                       << Describe(plain);
            const MotionResult cached = SearchMotionCached(file, cache, c.q, nullptr, chunk);
            EXPECT_TRUE(cached == plain) << "chunks of " << chunk << ", cached:\n" << Describe(cached) << "plain:\n"
                                         << Describe(plain);
        }
        EXPECT_TRUE(SearchMotionCached(file, made, c.q) == plain);
    }
    // The cases are not all alike: the noise gives events of its own where the gap is short.
    EXPECT_GT(SearchMotion(file, cases[1].q).events.size(), 10u);
    EXPECT_LT(SearchMotion(file, cases[2].q).events.size(), SearchMotion(file, cases[1].q).events.size());
    EXPECT_TRUE(SearchMotion(file, cases[6].q).events.empty());
    EXPECT_FALSE(SearchMotion(file, cases[10].q).events.empty());
    EXPECT_FALSE(SearchMotion(file, cases[11].q).events.empty());
    EXPECT_TRUE(SearchMotion(file, cases[12].q).events.empty());
    EXPECT_EQ(SearchMotion(file, cases.back().q).nFrames, 0);
}

// The data file cut short while a search or the making of the cache reads it through its mappings (a
// disk pulled out): what lay past the new end reads as zeros there, which must not count as block
// lists. The result is the plain walk's over the file as it is now: the frames cut off are unreadable
// and named, every other one counts as before.
TEST_F(PlantedMotion, ADataFileCutShortMeanwhileGivesThePlainWalksResultOfWhatIsLeft)
{
    const std::string data = rec.Path();
    std::string whole;
    {
        std::ifstream in(data, std::ios::binary);
        whole.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(whole.size(), 4096u * 4);
    const auto restore = [&] {
        std::ofstream out(data, std::ios::binary | std::ios::trunc);
        out.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    };
    bool bCut = false;
    const auto cutOnce = [&] {
        if (!bCut) {
            ASSERT_EQ(::truncate(data.c_str(), static_cast<off_t>(whole.size() / 2)), 0);
        }
        bCut = true;
    };
    MotionQuery q;
    q.dwChannels = 0xFFFF;
    q.nGapMicros = 1'000'000;
    const MotionResult before = SearchMotionPlain(file, q);

    // The search: cut after its first batch of chunks (of seven entries each).
    MotionProgress progress;
    progress.fnProgress = [&](int64_t nDone, int64_t) {
        if (nDone > 0)
            cutOnce();
    };
    const MotionResult found = SearchMotion(file, q, &progress, 7);
    ASSERT_TRUE(bCut);
    const MotionResult plain = SearchMotionPlain(file, q);
    EXPECT_TRUE(found == plain) << "found:\n" << Describe(found) << "plain:\n" << Describe(plain);
    EXPECT_GT(plain.nDamaged, before.nDamaged);

    // The cache: cut as its making starts.
    restore();
    bCut = false;
    progress.fnProgress = [&](int64_t, int64_t) { cutOnce(); };
    CMotionCache cache;
    ASSERT_TRUE(cache.Build(file, &progress));
    ASSERT_TRUE(bCut);
    const MotionResult cached = SearchMotionCached(file, cache, q);
    const MotionResult plainAfter = SearchMotionPlain(file, q);
    EXPECT_TRUE(cached == plainAfter) << "cached:\n" << Describe(cached) << "plain:\n" << Describe(plainAfter);
    EXPECT_GT(plainAfter.nDamaged, before.nDamaged);
    restore();
}

// Generated recordings (real pictures whose changed blocks follow the scene) of both index versions, with
// leading blocks, empty index records and two picture sizes.
TEST(MotionSearch, GeneratedRecordingsGiveThePlainWalksResult)
{
    for (const int version : {256, 512}) {
        SCOPED_TRACE(version);
        mkrec::Plan plan;
        plan.version = version;
        plan.channels = {mkrec::MakeChannel(0, 176, 144, 4, 6), mkrec::MakeChannel(3, 352, 288, 2, 5)};
        const int64_t start = platform::MakeLocal(2024, 5, 14, 9, 0, 0);
        plan.segments = {{start, 12}, {start + 30, 6}};
        if (version == 512) {
            plan.leadingEvery = 5;
            plan.emptyEvery = 7;
        }
        TempDir dir;
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(mkrec::BuildRecording(plan), dir.file("gen.vok"), &err)) << err;
        CRecordFile file;
        ASSERT_TRUE(file.Open(dir.file("gen.vok").c_str()));
        for (const int minBlocks : {1, 6})
            for (const int64_t gap : {int64_t{300'000}, int64_t{5'000'000}}) {
                MotionQuery q;
                q.nMinBlocks = minBlocks;
                q.nGapMicros = gap;
                q.regions = minBlocks == 1 ? std::vector<PixelRect>{} : std::vector<PixelRect>{{40, 30, 120, 90}};
                const MotionResult fast = SearchMotion(file, q, nullptr, 50);
                SCOPED_TRACE(Describe(fast));
                if (minBlocks == 1) {
                    EXPECT_FALSE(fast.events.empty());
                }
                EXPECT_EQ(fast.nDamaged, 0);
                EXPECT_TRUE(fast == SearchMotionPlain(file, q)) << Describe(SearchMotionPlain(file, q));
                CMotionCache cache;
                ASSERT_TRUE(cache.Build(file));
                EXPECT_TRUE(SearchMotionCached(file, cache, q, nullptr, 50) == fast);
            }
    }
}

// The cache keeps a frame's blocks in pieces of sixteen columns of a row, counted eight at a time where a
// frame has no more and as many as it has otherwise. Frames of every shape: from one block to scattered
// blocks in many rows, clusters across the 64-column and 128-column borders, the last column of a picture
// 4,096 pixels wide, and the table's last frames (whose pieces end the cache, too few to take eight of):
// the search and the activity strip from the cache are the plain walk's.
TEST(MotionCacheShapes, FramesOfEveryShapeGiveThePlainWalksResult)
{
    TestRecording r(512);
    const int64_t start = platform::MakeLocal(2024, 5, 14, 9, 0, 0);
    uint32_t seed = 7;
    const auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    const auto add = [&](int ch, int s, int sub, int w, int h, const std::vector<uint16_t>& blocks) {
        mkrec::FrameHeader header;
        header.frameType = blocks.empty() ? 1 : mkrec::kChangedFrameType;
        header.blocks = static_cast<uint32_t>(blocks.size());
        header.width = static_cast<uint32_t>(w);
        header.height = static_cast<uint32_t>(h);
        mkrec::Frame& f = r.Add(ch, start + s, blocks.empty(), sub);
        f.record = mkrec::BuildFrameRecord(header, blocks.empty() ? TestPayload(s, 100) : ListPayload(blocks));
    };
    for (int s = 0; s < 30; ++s)
        for (int sub = 0; sub < 4; ++sub) {
            // Channel 1, 704 x 576 (44 x 36 blocks): 1 to 60 scattered blocks, or a cluster.
            std::vector<uint16_t> blocks;
            const int n = 1 + static_cast<int>(next() % 60);
            const bool cluster = (s + sub) % 3 == 0;
            const int cx = static_cast<int>(next() % 44), cy = static_cast<int>(next() % 36);
            for (int k = 0; k < n; ++k)
                blocks.push_back(cluster ? mkrec::BlockNumber(std::min(43, cx + static_cast<int>(next() % 9)),
                                                              std::min(35, cy + static_cast<int>(next() % 5)))
                                         : mkrec::BlockNumber(static_cast<int>(next() % 44), static_cast<int>(next() % 36)));
            add(0, s, sub, 704, 576, sub == 0 && s % 5 == 0 ? std::vector<uint16_t>{} : blocks);
            // Channel 2, 4096 x 64 (256 x 4 blocks): columns about 63/64, 127/128 and 255, two frames a second.
            if (sub % 2 == 0) {
                std::vector<uint16_t> wide;
                for (int k = 0; k < 1 + (s % 7) * 3; ++k) {
                    const int around[] = {62, 126, 250};
                    wide.push_back(mkrec::BlockNumber(std::min(255, around[k % 3] + static_cast<int>(next() % 6)),
                                                      static_cast<int>(next() % 4)));
                }
                add(1, s, sub / 2, 4096, 64, wide);
            }
        }
    // The last frames: one and two pieces of the wide channel, so that fewer than eight pieces follow.
    add(1, 30, 0, 4096, 64, {mkrec::BlockNumber(255, 3)});
    add(1, 30, 1, 4096, 64, {mkrec::BlockNumber(0, 0), mkrec::BlockNumber(200, 2)});
    r.Write();
    CRecordFile file;
    ASSERT_TRUE(file.Open(r.Path().c_str()));
    CMotionCache made, loaded;
    ASSERT_TRUE(made.Build(file));
    std::string why;
    ASSERT_TRUE(made.Save(r.dir.file("motion.qmc"), &why)) << why;
    ASSERT_TRUE(loaded.Load(r.dir.file("motion.qmc"), file, &why)) << why;

    const struct {
        std::vector<PixelRect> regions;
        int minBlocks;
    } queries[] = {{{}, 1},
                   {{}, 12},
                   {{{100, 80, 300, 250}, {500, 400, 150, 100}}, 3},
                   {{{1000, 0, 100, 64}, {2020, 16, 60, 16}}, 1},
                   {{{4000, 0, 96, 64}}, 1},
                   {{{0, 0, 704, 40}}, 2}};
    for (const auto& q0 : queries) {
        MotionQuery q;
        q.regions = q0.regions;
        q.nMinBlocks = q0.minBlocks;
        q.nGapMicros = 600'000;
        const MotionResult plain = SearchMotionPlain(file, q);
        SCOPED_TRACE(Describe(plain));
        EXPECT_FALSE(plain.events.empty());
        EXPECT_TRUE(SearchMotionCached(file, made, q) == plain) << Describe(SearchMotionCached(file, made, q));
        EXPECT_TRUE(SearchMotionCached(file, loaded, q, nullptr, 3) == plain);
    }
    const int64_t s0 = start * 1'000'000;
    for (const int buckets : {1, 31, 500})
        EXPECT_TRUE(BuildActivity(file, loaded, s0, s0 + 31'000'000, buckets, 0x3) ==
                    BuildActivityPlain(file, s0, s0 + 31'000'000, buckets, 0x3))
            << buckets;
}

// A recorder's backup in three file pairs opened as one recording: the searches (from the files and from
// a cache, saved and loaded) find what they find in the backup made as one pair, and the cache of the
// joined recording is turned down once any one of its pairs changes.
TEST(MotionSearch, ASplitBackupSearchesAsOne)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 176, 144, 4, 6), mkrec::MakeChannel(3, 352, 288, 2, 5)};
    plan.segments = {{platform::MakeLocal(2024, 5, 14, 9, 0, 0), 20}};
    const mkrec::Recording whole = mkrec::BuildRecording(plan);
    TempDir dir;
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(whole, dir.file("whole.vok"), &err)) << err;
    const std::vector<std::string> paths = WriteSplitBackup(dir.path(), whole, {3, false, 4, 1});
    CRecordFile one, joined;
    ASSERT_TRUE(one.Open(dir.file("whole.vok").c_str()));
    ASSERT_TRUE(joined.OpenJoined(paths)) << joined.GetOpenFailure();
    MotionQuery q;
    q.nGapMicros = 700'000;
    const MotionResult expected = SearchMotionPlain(one, q);
    ASSERT_FALSE(expected.events.empty());
    EXPECT_TRUE(SearchMotionPlain(joined, q) == expected);
    EXPECT_TRUE(SearchMotion(joined, q, nullptr, 17) == expected);
    CMotionCache made, loaded;
    ASSERT_TRUE(made.Build(joined));
    const std::string cachePath = dir.file("joined.qmc");
    ASSERT_TRUE(made.Save(cachePath, &err)) << err;
    ASSERT_TRUE(loaded.Load(cachePath, joined, &err)) << err;
    EXPECT_TRUE(SearchMotionCached(joined, loaded, q) == expected);
    EXPECT_NE(CMotionCache::PathFor(joined), CMotionCache::PathFor(one));

    // The last pair written again, a byte longer: the cache no longer belongs to the recording.
    std::filesystem::resize_file(paths[2], std::filesystem::file_size(paths[2]) + 1);
    bool damaged = true;
    EXPECT_FALSE(loaded.Load(cachePath, joined, &err, &damaged));
    EXPECT_FALSE(damaged) << err;
}

TEST_F(PlantedMotion, ASearchReportsProgressAndStops)
{
    MotionQuery q;
    std::vector<std::pair<int64_t, int64_t>> calls;
    MotionProgress progress;
    progress.fnProgress = [&](int64_t done, int64_t total) { calls.emplace_back(done, total); };
    const MotionResult r = SearchMotion(file, q, &progress);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, calls.back().second);
    EXPECT_EQ(calls.back().second, static_cast<int64_t>(rec.rec.frames.size()));
    EXPECT_FALSE(r.bStopped);

    // Small chunks: progress before every batch, rising.
    calls.clear();
    SearchMotion(file, q, &progress, 16);
    ASSERT_GT(calls.size(), 3u);
    for (size_t k = 1; k < calls.size(); ++k)
        EXPECT_GT(calls[k].first, calls[k - 1].first);

    // Stopped before the first batch, and after the second.
    std::atomic<bool> stop{true};
    progress.pStop = &stop;
    const MotionResult stopped = SearchMotion(file, q, &progress);
    EXPECT_TRUE(stopped.bStopped);
    EXPECT_TRUE(stopped.events.empty());
    EXPECT_EQ(stopped.nFrames, 0);
    stop = false;
    int batches = 0;
    progress.fnProgress = [&](int64_t, int64_t) {
        if (++batches == 2)
            stop = true;
    };
    const MotionResult part = SearchMotion(file, q, &progress, 16);
    EXPECT_TRUE(part.bStopped);
    EXPECT_GT(part.nFrames, 0);
    EXPECT_LT(part.nFrames, r.nFrames);
}

// The cache's checksum is one value whichever build of XXH3 computes it (a cache written under
// QUORVIN_SIMD=none loads with the vector build and back), and whether its halves are taken on one
// thread or two, at every length's tail handling; a byte changed in either half changes it.
TEST(MotionCacheChecksum, TheVectorBuildAndTwoThreadsGiveThePortableValue)
{
    std::vector<uint8_t> bytes((1 << 20) + 77);
    uint32_t x = 1;
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    for (size_t n : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{128}, size_t{129}, size_t{240}, size_t{241},
                     size_t{1024}, size_t{4097}, bytes.size()})
    {
        EXPECT_EQ(CMotionCache::Checksum(bytes.data(), n, true), CMotionCache::Checksum(bytes.data(), n, false)) << n;
        EXPECT_EQ(CMotionCache::ChecksumOnTwoThreads(bytes.data(), n), CMotionCache::Checksum(bytes.data(), n, false)) << n;
    }
    const uint64_t whole = CMotionCache::Checksum(bytes.data(), bytes.size());
    for (size_t at : {size_t{0}, bytes.size() / 2 - 1, bytes.size() / 2, bytes.size() - 1}) {
        bytes[at] ^= 1;
        EXPECT_NE(CMotionCache::ChecksumOnTwoThreads(bytes.data(), bytes.size()), whole) << at;
        bytes[at] ^= 1;
    }
}

// A cache is taken only for the recording it was made of, as that recording is now, and whole.
TEST_F(PlantedMotion, ACacheIsTakenOnlyForItsRecordingUnchanged)
{
    CMotionCache made;
    ASSERT_TRUE(made.Build(file));
    const std::string path = rec.dir.file("motion.qmc");
    ASSERT_TRUE(made.Save(path));
    std::vector<uint8_t> bytes;
    {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        int ch;
        while ((ch = std::fgetc(f)) != EOF)
            bytes.push_back(static_cast<uint8_t>(ch));
        std::fclose(f);
    }
    const auto writeAs = [&](const std::vector<uint8_t>& b) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string why;
        bool damaged;  // put aside by LoadOrBuild, rather than replaced without a word
    };
    // Another recording: the same one written with another identifier.
    TestRecording other;
    other.rec = rec.rec;
    other.rec.identifier[15] = 9;
    other.Write();
    CRecordFile otherFile;
    ASSERT_TRUE(otherFile.Open(other.Path().c_str()));
    const std::vector<Case> cases = {
        {"none yet", [&] { std::remove(path.c_str()); }, "no cache yet", false},
        {"a flipped byte", [&] { auto b = bytes; b[b.size() / 2] ^= 1; writeAs(b); }, "its checksum does not match", true},
        {"cut short", [&] { writeAs(std::vector<uint8_t>(bytes.begin(), bytes.end() - 5)); }, "it is cut short or too long", true},
        {"not a cache", [&] { writeAs(std::vector<uint8_t>(200, 'x')); }, "not a motion cache of this program's format", true},
        {"of another version of the program", [&] {
             auto b = bytes;
             platform::StoreLe32(b.data() + CMotionCache::Header::kFormat, CMotionCache::kFormatVersion - 1);
             writeAs(b);
         },
         "it was made by another version of the program", false},
        {"the data file touched", [&] {
             writeAs(bytes);
             std::filesystem::last_write_time(rec.Path(), std::filesystem::last_write_time(rec.Path()) +
                                                              std::chrono::seconds(1));
         },
         "the recording's files changed since it was made", false},
    };
    const auto readAll = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAs(bytes);
        c.change();
        const std::string before = readAll(path);
        CMotionCache cache;
        std::string why;
        bool damaged = !c.damaged;
        EXPECT_FALSE(cache.Load(path, file, &why, &damaged));
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(damaged, c.damaged);
        EXPECT_FALSE(cache.IsReady());
        // Load or build: a damaged file goes aside whole and is named; a missing or outdated one is
        // replaced without a word. Either way a cache of the recording as it is now is then in its place.
        std::string notice;
        ASSERT_TRUE(cache.LoadOrBuild(path, file, nullptr, &notice));
        if (c.damaged) {
            EXPECT_EQ(notice, "the motion cache " + path + " was damaged (" + c.why + "); it was put aside as " + path +
                                  ".damaged and is made again");
            EXPECT_EQ(readAll(path + ".damaged"), before);
            std::remove((path + ".damaged").c_str());
        } else {
            EXPECT_EQ(notice, "");
            EXPECT_FALSE(std::filesystem::exists(path + ".damaged"));
        }
        EXPECT_TRUE(CMotionCache().Load(path, file, &why)) << why;
    }
    // A damaged file that cannot be put aside (its folder is read-only) is not written over.
    if (geteuid() != 0) {
        writeAs(std::vector<uint8_t>(200, 'x'));
        std::filesystem::permissions(rec.dir.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
        CMotionCache cache;
        std::string notice;
        EXPECT_TRUE(cache.LoadOrBuild(path, file, nullptr, &notice));
        std::filesystem::permissions(rec.dir.path(), std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
        EXPECT_NE(notice.find("cannot be put aside"), std::string::npos) << notice;
        EXPECT_EQ(readAll(path), std::string(200, 'x'));
    }
    // Made again after the change, and taken; not for the other recording.
    ASSERT_TRUE(made.Build(file));
    ASSERT_TRUE(made.Save(path));
    CMotionCache cache;
    std::string why;
    EXPECT_TRUE(cache.Load(path, file, &why)) << why;
    EXPECT_FALSE(cache.Load(path, otherFile, &why));
    EXPECT_EQ(why, "it belongs to another recording");

    // Its place: the user's cache folder, named by the recording's identifier.
    setenv("XDG_CACHE_HOME", rec.dir.path().c_str(), 1);
    const std::string place = CMotionCache::PathFor(file);
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(place.rfind(rec.dir.path() + "/quorvin/motion/" + file.GetRecordingIdHex() + "-1-", 0), 0u) << place;
}

// The activity strip from the cache is the plain walk's, for bucket counts from one to more than the
// frames, ranges inside, across and outside the recording, and channel choices.
TEST_F(PlantedMotion, TheActivityStripFromTheCacheIsThePlainWalks)
{
    CMotionCache cache;
    ASSERT_TRUE(cache.Build(file));
    const int64_t s0 = start * 1'000'000;
    struct Case {
        int64_t from, to;
        int buckets;
        uint32_t channels;
    };
    const Case cases[] = {
        {s0, s0 + 40'000'000, 1, 0xFFFF},          {s0, s0 + 40'000'000, 40, 0xFFFF},
        {s0, s0 + 40'000'000, 1000, 0x1},          {s0 + 9'500'000, s0 + 15'250'000, 23, 0x25},
        {s0 - 60'000'000, s0 + 5'000'000, 13, 0x4}, {s0 + 100'000'000, s0 + 200'000'000, 10, 0xFFFF},
        {s0, s0, 10, 0xFFFF},                      {s0, s0 + 40'000'000, 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from - s0 << ".." << c.to - s0 << " in " << c.buckets);
        const ActivityStrip plain = BuildActivityPlain(file, c.from, c.to, c.buckets, c.channels);
        EXPECT_TRUE(BuildActivity(file, cache, c.from, c.to, c.buckets, c.channels) == plain);
    }
    // One bucket a second over the square's seconds: channel 1's buckets 10..14 hold its four blocks a
    // frame (three or four changed frames a second) and the corner's noise.
    const ActivityStrip strip = BuildActivity(file, cache, s0, s0 + 40'000'000, 40, 0x1);
    ASSERT_EQ(strip.nBuckets, 40);
    for (int b = 10; b < 15; ++b)
        EXPECT_GE(strip.At(0, b), 12u) << b;
    EXPECT_LE(strip.At(0, 5), 2u);
    EXPECT_EQ(strip.At(2, 12), 0u);  // not asked
}

}  // namespace

// The player's worker: what its searches, strips and thumbnails hand back is what the core functions give
// on the caller's thread; a stop asked before a search starts is kept; a result of a replaced recording
// never arrives.
class FindWorkerTest : public PlantedMotion {
protected:
    // What the worker posts, run by the test as the GUI thread would, until done() holds or 10 s pass.
    std::mutex lock;
    std::vector<std::function<void()>> posted;
    CFindWorker::Post post = [this](std::function<void()> fn) {
        std::lock_guard<std::mutex> g(lock);
        posted.push_back(std::move(fn));
    };
    bool RunPostedUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            std::vector<std::function<void()>> now;
            {
                std::lock_guard<std::mutex> g(lock);
                now.swap(posted);
            }
            for (auto& fn : now)
                fn();
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
};

TEST_F(FindWorkerTest, ItsResultsAreThoseOfTheCoreFunctions)
{
    TempDir dir;
    // Without a cache file (kept in memory), then with one: made and saved, then loaded.
    for (const std::string& cachePath : {std::string(), dir.file("c.qmc"), dir.file("c.qmc")}) {
        SCOPED_TRACE(cachePath);
        CFindWorker worker(post);
        std::string ready = "not yet";
        worker.SetRecording(file.GetIndex(), cachePath,
                            [&](bool bReady, const std::string& notice) { ready = (bReady ? "" : "not ready: ") + notice; });
        MotionQuery q;
        q.regions = {{0, 80, 352, 32}};
        q.nMinBlocks = 2;
        std::vector<MotionResult> results;
        int progressCalls = 0;
        // Channel 1 with a region, channels 3 and 6 without: two queries, one result.
        MotionQuery rest;
        rest.dwChannels = 0x24;
        q.dwChannels = 0x01;
        int lastPermille = -1;
        const int nSearch = worker.Search(
            {q, rest}, [&](int n, int permille) {
                progressCalls += n == 1 ? 1 : 1000;
                EXPECT_GE(permille, lastPermille);
                lastPermille = permille;
            },
            [&](int n, const MotionResult& r) {
                EXPECT_EQ(n, nSearch);
                results.push_back(r);
            });
        ActivityStrip strip;
        bool stripDone = false;
        worker.RequestActivity(At(0), At(0) + 40'000'000, 37, 0x25, [&](const ActivityStrip& s) {
            strip = s;
            stripDone = true;
        });
        Thumbnail thumb;
        std::string thumbWhy = "not yet";
        worker.RequestThumbnail(0, At(0) + 12'300'000, [&](int, int64_t, const Thumbnail& t, const std::string& why) {
            thumb = t;
            thumbWhy = why;
        });
        ASSERT_TRUE(RunPostedUntil([&] { return !results.empty() && stripDone && thumbWhy != "not yet"; }));
        EXPECT_EQ(ready, "");
        EXPECT_FALSE(worker.IsSearching());
        EXPECT_GT(progressCalls, 0);
        EXPECT_LT(progressCalls, 1000);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(lastPermille, 1000);
        MotionResult expected = SearchMotionPlain(file, q);
        const MotionResult others = SearchMotionPlain(file, rest);
        expected.events.insert(expected.events.end(), others.events.begin(), others.events.end());
        expected.damaged.insert(expected.damaged.end(), others.damaged.begin(), others.damaged.end());
        std::sort(expected.damaged.begin(), expected.damaged.end(),
                  [](const MotionDamage& a, const MotionDamage& b) { return a.nIndex < b.nIndex; });
        expected.nFrames += others.nFrames;
        expected.nKeyFrames += others.nKeyFrames;
        expected.nDamaged += others.nDamaged;
        EXPECT_TRUE(results[0] == expected) << Describe(results[0]) << Describe(expected);
        EXPECT_GE(results[0].events.size(), 3u);
        EXPECT_EQ(results[0].events[0].nChannel, 0);
        EXPECT_EQ(results[0].events[1].nChannel, 2);
        EXPECT_TRUE(strip == BuildActivityPlain(file, At(0), At(0) + 40'000'000, 37, 0x25));
        CThumbnails direct;
        direct.SetRecording(&file);
        Thumbnail expectedThumb;
        std::string why;
        const bool made = direct.Make(0, At(0) + 12'300'000, expectedThumb, &why);
        EXPECT_EQ(thumbWhy, why);
        EXPECT_EQ(made, thumbWhy.empty());
        EXPECT_EQ(thumb.nIndex, expectedThumb.nIndex);
        EXPECT_TRUE(thumb.bgr == expectedThumb.bgr);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.file("c.qmc")));
}

TEST_F(FindWorkerTest, StopsAndReplacedRecordingsLoseNothingAndLeakNothing)
{
    CFindWorker worker(post);
    bool ready = false;
    worker.SetRecording(file.GetIndex(), "", [&](bool, const std::string&) { ready = true; });
    // Two searches at once: the first is stopped by the second, the second by StopSearch (each, when the
    // thread was quicker than the stop, done whole); both answer, in order.
    std::vector<MotionResult> results(3);
    std::vector<int> order;
    MotionQuery q;
    for (int k = 1; k <= 2; ++k)
        worker.Search({q}, nullptr, [&](int n, const MotionResult& r) {
            results[static_cast<size_t>(n)] = r;
            order.push_back(n);
        });
    worker.StopSearch();
    ASSERT_TRUE(RunPostedUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    const MotionResult whole = SearchMotionPlain(file, q);
    for (int n : {1, 2})
        EXPECT_TRUE(results[static_cast<size_t>(n)].bStopped || results[static_cast<size_t>(n)] == whole) << n;
    EXPECT_TRUE(ready);
    EXPECT_FALSE(worker.IsSearching());

    // A search, a strip and a thumbnail asked of a recording replaced before they land: none arrives,
    // and the new recording's ready call does.
    int arrived = 0;
    worker.Search({q}, nullptr, [&](int, const MotionResult&) { ++arrived; });
    worker.RequestActivity(At(0), At(0) + 1'000'000, 4, 1, [&](const ActivityStrip&) { ++arrived; });
    worker.RequestThumbnail(0, At(0), [&](int, int64_t, const Thumbnail&, const std::string&) { ++arrived; });
    std::string second = "not yet";
    worker.SetRecording(nullptr, "", [&](bool, const std::string& notice) { second = notice; });
    bool thumbNone = false;
    worker.RequestThumbnail(0, At(0), [&](int, int64_t, const Thumbnail&, const std::string& why) {
        thumbNone = why == "no recording is open";
    });
    ASSERT_TRUE(RunPostedUntil([&] { return thumbNone; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    RunPostedUntil([] { return true; });
    EXPECT_EQ(arrived, 0);
    EXPECT_FALSE(worker.IsSearching());
}

// Clips of events: widened by the seconds around, at least 10 s, and with the recording, back to the key
// frame before the event's first frame (channel 6 has one every 5 s) so that an export, which begins at
// its first key frame, keeps the event's first pictures.
TEST_F(PlantedMotion, AnEventsClipBeginsAtTheKeyFrameBeforeIt)
{
    const int first = FrameOf(5, 7, 0);  // the key frame before it is at 5 s
    MotionEvent e{5, At(first), At(first) + 2'000'000, 3, 3, first, FrameOf(5, 9, 0)};
    struct Case {
        int64_t around;
        bool withRecording;
        int64_t from, to;  // seconds after the start
    } cases[] = {
        {0, false, 7, 17},          // at least 10 s
        {0, true, 5, 15},           // back to the key frame
        {3'000'000, true, 4, 14},   // the seconds around already reach before it
        {1'500'000, true, 5, 15},   // 5.5 s: the key frame's second
    };
    for (const Case& c : cases) {
        const std::vector<MotionClip> clips = MotionClips({e}, c.around, c.withRecording ? &file : nullptr);
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips[0].tFrom - start, c.from) << c.around << " " << c.withRecording;
        EXPECT_EQ(clips[0].tTo - start, c.to) << c.around << " " << c.withRecording;
    }
    // Two events of the channel whose widened clips meet are one clip; another channel's stays apart.
    MotionEvent later = e;
    later.tStart = At(FrameOf(5, 12, 0));
    later.tEnd = later.tStart;
    later.nFirstIndex = FrameOf(5, 12, 0);
    MotionEvent other = e;
    other.nChannel = 0;
    other.nFirstIndex = FrameOf(0, 7, 1);
    const std::vector<MotionClip> clips = MotionClips({other, e, later}, 0, &file);
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].nChannel, 0);
    EXPECT_EQ(clips[0].tFrom - start, 6);  // channel 1's key frame before 7.25 s is at 6 s
    EXPECT_EQ(clips[1].nChannel, 5);
    EXPECT_EQ(clips[1].tFrom - start, 5);
    EXPECT_EQ(clips[1].tTo - start, 20);  // [5, 15] and [10, 20]
}

namespace {

// Events' exports are planned over the clip as the recording holds it: a clip widened past the
// recording's last second is named and described by the seconds there are; its manifest takes the
// bookmarks of those seconds; a reel carries its chapters instead.
TEST_F(PlantedMotion, EventExportsArePlannedOverTheSecondsTheRecordingHolds)
{
    const int last = FrameOf(5, 38, 0);
    MotionEvent e{5, At(last), At(last), 3, 1, last, last};
    EventExportOptions o;
    o.nAroundMicros = 5'000'000;
    o.format = ExportFormat::Mp4;
    o.folder = "/out";
    o.programVersion = "test";
    std::vector<std::pair<int64_t, int64_t>> asked;
    o.fnBookmarks = [&](int64_t from, int64_t to) {
        asked.emplace_back(from, to);
        return std::vector<ManifestBookmark>{};
    };
    file.SelectRange(start + 3, start + 4);  // a range of the caller's, given back
    std::vector<EventExport> plans = PlanEventExports(file, {e}, o);
    ASSERT_EQ(plans.size(), 1u);
    const EventExport& p = plans[0];
    EXPECT_EQ(p.clip.tTo - start, 43);       // 38 s + 5 s around
    EXPECT_EQ(p.plan.tStart - start, 33);    // 5 s around, before the key frame at 35 s
    EXPECT_EQ(p.plan.tEnd - start, 39);      // the recording's last second
    EXPECT_EQ(asked, (std::vector<std::pair<int64_t, int64_t>>{{p.plan.tStart, p.plan.tEnd}}));
    ASSERT_EQ(p.channels.size(), 1u);
    EXPECT_EQ(p.channels[0]->channel, 5);
    EXPECT_EQ(p.channels[0]->path, "/out/" + p.channels[0]->name);
    EXPECT_EQ(file.GetRangeStart() - start, 3);

    // As one file: the chapters, not the bookmarks; every clip run in order with its range selected.
    o.bOneFile = true;
    asked.clear();
    plans = PlanEventExports(file, {e, e}, o);
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_TRUE(asked.empty());
    EXPECT_FALSE(plans[0].plan.bookmarks.empty());
    std::vector<int64_t> ran;
    EXPECT_EQ(RunEventExports(file, plans, [&](EventExport& x) {
                  ran.push_back(file.GetRangeStart());
                  return x.channels.size() == 1 ? kExportOk : kExportOutput;
              }),
              kExportOk);
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_EQ(file.GetRangeStart() - start, 3);
}

}  // namespace
