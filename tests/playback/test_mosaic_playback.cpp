#include "playback/mosaic_playback.h"

#include "store/recorded_time.h"
#include "support/bmp_check.h"
#include "support/tempdir.h"
#include "support/test_recording.h"
#include "generator.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// What each tile shows, as the mosaic's sink hears it on the workers.
class TileSink : public CMosaicSink {
public:
    struct State {
        bool picture = false;
        int32_t time = 0;
        int sub = 0;
        std::vector<uint8_t> pixels;
        std::string why;
    };
    void ShowTile(int n, const BYTE* p, int w, int h, int32_t t, int sub) override
    {
        std::lock_guard<std::mutex> lock(m);
        State& s = tiles[n];
        s.picture = true;
        s.time = t;
        s.sub = sub;
        s.pixels.assign(p, p + static_cast<size_t>(w) * h * 3);
        s.why.clear();
    }
    void ClearTile(int n, const std::string& why) override
    {
        std::lock_guard<std::mutex> lock(m);
        tiles[n] = State();
        tiles[n].why = why;
    }
    std::mutex m;
    std::map<int, State> tiles;
};

// Three channels: 2 frames a second with a key frame every 4, 4 with one every 7 and, from 3 s on, 6
// with one every 30; a changed-block frame of channel 0 and a key frame of channel 1 that do not decode.
class MosaicPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
        mkrec::Plan plan;
        plan.channels = {mkrec::MakeChannel(0, 176, 144, 2, 4), mkrec::MakeChannel(1, 176, 144, 4, 7)};
        plan.segments = {{start, 10}};
        mkrec::Recording r = mkrec::BuildRecording(plan);
        mkrec::Plan late;
        late.channels = {mkrec::MakeChannel(4, 176, 144, 6, 30)};
        late.segments = {{start + 3, 7}};
        const mkrec::Recording more = mkrec::BuildRecording(late);
        r.frames.insert(r.frames.end(), more.frames.begin(), more.frames.end());
        std::vector<int> of[16];
        for (size_t i = 0; i < r.frames.size(); ++i)
            of[r.frames[i].channel].push_back(static_cast<int>(i));
        const auto breakJpeg = [&](int i) {
            std::vector<uint8_t>& f = r.frames[static_cast<size_t>(i)].record;
            const size_t at = 40 + (r.frames[static_cast<size_t>(i)].key ? 0 : 2 * bmpcheck::Le(f, 16, 4));
            ASSERT_EQ(f.at(at), 0xFF);
            std::fill(f.begin() + static_cast<std::ptrdiff_t>(at), f.end(), uint8_t(0));
        };
        ASSERT_FALSE(r.frames[static_cast<size_t>(of[0][5])].key);
        breakJpeg(of[0][5]);
        ASSERT_TRUE(r.frames[static_cast<size_t>(of[1][14])].key);
        breakJpeg(of[1][14]);
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(r, dir.file("m.vok"), &err)) << err;
        ASSERT_TRUE(rec.Open(dir.file("m.vok").c_str()));
        const std::vector<int> table1 = EntriesOf(rec, 1);
        noKey.insert(table1.begin() + 14, table1.begin() + 21);
        // The plain twin: each channel played forward alone from its start, every picture by frame.
        for (int c : {0, 1, 4}) {
            struct Sink : CPlaybackSink {
                std::vector<uint8_t> last;
                bool fresh = false;
                void ShowFrame(const BYTE* p, int w, int h, int32_t, int) override
                {
                    last.assign(p, p + static_cast<size_t>(w) * h * 3);
                    fresh = true;
                }
                void FrameRead(int32_t) override {}
                void PictureSizeChanged(int, int) override {}
            } sink;
            CRecordFile own;
            ASSERT_TRUE(own.Open(dir.file("m.vok").c_str()));
            CPlaybackEngine e(&sink);
            e.SetRecording(&own);
            e.SelectChannel(c);
            bool more = e.GoToStart();
            for (int guard = 0; guard < 1000; ++guard) {
                if (sink.fresh)
                    forward[c][e.GetInfo().nIndex] = sink.last;
                sink.fresh = false;
                if (!more && own.m_nStatus == RECORD_END_OF_RANGE)
                    break;
                more = e.Step(TRUE);
            }
        }
    }

    // The table index of channel c's frame with this time and sub-second number.
    int FrameOf(int c, int32_t t, int sub) const
    {
        for (int i : EntriesOf(rec, c))
            if (rec.GetEntries()[i].tTime == t && (rec.GetEntries()[i].bySubSecond & 0x7F) == sub)
                return i;
        return -1;
    }

    // Every tile shows the picture of its channel's latest frame at or before the master time, as the
    // channel's own forward play showed it; where that frame has no picture, the tile is black with why,
    // or (after a forward step) keeps an earlier frame's picture with that frame's time.
    void ExpectInStep(const CMosaicPlayback& mosaic, TileSink& sink, const std::string& where)
    {
        const int64_t t = mosaic.GetMasterTime();
        for (int n = 0; n < mosaic.GetTileCount(); ++n) {
            const int c = mosaic.GetTileChannel(n);
            const int latest = mosaic.GetTimeline().LatestAtOrBefore(c, t);
            SCOPED_TRACE(where + ": channel " + std::to_string(c) + " at " + std::to_string(t) + ", frame " +
                         std::to_string(latest));
            EXPECT_EQ(mosaic.GetTileFrame(n), latest);
            const TileSink::State& s = sink.tiles[n];
            if (latest < 0) {
                EXPECT_FALSE(s.picture);
                EXPECT_EQ(s.why, "");
                continue;
            }
            if (s.picture) {
                EXPECT_EQ(FrameOf(c, s.time, s.sub), latest);
                EXPECT_TRUE(forward[c].count(latest) && s.pixels == forward[c].at(latest));
                continue;
            }
            // No picture only where the channel's own play has none either, or where a jump found that
            // the key frame does not decode (forward play patches those frames onto the picture before
            // it, after damage).
            EXPECT_NE(s.why, "");
            EXPECT_TRUE(!forward[c].count(latest) || noKey.count(latest)) << s.why;
        }
    }

    TempDir dir;
    CRecordFile rec;
    int64_t start = 0;
    std::map<int, std::map<int, std::vector<uint8_t>>> forward;
    std::set<int> noKey;  // channel 1's frames from its broken key frame to the next key frame
};

TEST_F(MosaicPlaybackTest, TilesShowTheirLatestFrameAtTheMasterTimeAsForwardPlayShowsIt)
{
    // Forward play shows every frame: a broken one with the picture before it, those after it after
    // damage.
    EXPECT_EQ(forward[0].size(), EntriesOf(rec, 0).size());
    EXPECT_EQ(forward[1].size(), EntriesOf(rec, 1).size());
    for (const size_t budget : {size_t(0), size_t(64) << 20}) {
        for (const int threads : {1, 2, 3}) {
            SCOPED_TRACE("budget " + std::to_string(budget) + ", threads " + std::to_string(threads));
            TileSink sink;
            CMosaicPlayback mosaic(&sink, threads);
            mosaic.SetCheckpointBudget(budget);
            mosaic.SetRecording(&rec, 0xFFFFu);
            ASSERT_EQ(mosaic.GetTileCount(), 3);
            EXPECT_EQ(mosaic.GetTileChannel(2), 4);
            ASSERT_TRUE(mosaic.GoToStart());
            ExpectInStep(mosaic, sink, "start");
            int steps = 0;
            while (mosaic.Step(TRUE)) {
                ExpectInStep(mosaic, sink, "forward " + std::to_string(++steps));
                ASSERT_LT(steps, 200);
            }
            // Every instant of any channel is a step: channel 1's 40 (channel 0's fall on them) and the 28 of
            // channel 4's 42 that fall between them, the first of them the start.
            EXPECT_EQ(steps, 40 + 28 - 1);
            // Each frame once, but channel 1's seven from its broken key frame on: the tile reaches that key
            // frame by a jump (its distance starts there), which shows nothing rather than the picture
            // of the frame before.
            EXPECT_EQ(mosaic.GetShownPictures(), 20 + 40 + 42 - 7);
            while (mosaic.Step(FALSE))
                ExpectInStep(mosaic, sink, "backward " + std::to_string(--steps));
            EXPECT_EQ(steps, 0);
            // Seeks far back and ahead, before the start, into the damage, past the end.
            for (const int64_t at : {int64_t(7'250'000), int64_t(1'000'000), int64_t(-5), int64_t(2'600'000),
                                     int64_t(5'000'000), int64_t(4'900'000), int64_t(3'400'000), int64_t(99'000'000),
                                     int64_t(3'000'000), int64_t(8'000'000), int64_t(3'500'000), int64_t(3'750'000),
                                     int64_t(9'000'000), int64_t(2'500'000)}) {
                mosaic.ShowAt(start * 1'000'000 + at);
                ExpectInStep(mosaic, sink, "seek " + std::to_string(at));
            }
        }
    }
}

TEST_F(MosaicPlaybackTest, KeyFramesOnlyShowEachTilesLatestKeyFrame)
{
    TileSink sink;
    CMosaicPlayback mosaic(&sink, 2);
    mosaic.SetRecording(&rec, (1u << 0) | (1u << 4));  // channel 1 left out
    ASSERT_EQ(mosaic.GetTileCount(), 2);
    for (int64_t at = 0; at < 10'000'000; at += 700'000) {
        const int64_t t = start * 1'000'000 + at;
        mosaic.ShowAt(t, true);
        for (int n = 0; n < 2; ++n) {
            const int c = mosaic.GetTileChannel(n);
            int key = -1;
            for (int i : EntriesOf(rec, c)) {
                const IndexEntry& e = rec.GetEntries()[i];
                if ((e.bySubSecond & 0x80) && RecordedMicros(e.tTime, e.bySubSecond, ChannelClock(rec, c)) <= t)
                    key = i;
            }
            SCOPED_TRACE(std::to_string(c) + " at " + std::to_string(at));
            EXPECT_EQ(mosaic.GetTileFrame(n), key);
            EXPECT_EQ(sink.tiles[n].picture, key >= 0);
            if (key >= 0) {
                EXPECT_EQ(FrameOf(c, sink.tiles[n].time, sink.tiles[n].sub), key);
            }
        }
    }
}

// Tiles of two recorders whose clocks disagree: the car's recorder ran 12.5 s ahead of the gate's and
// recorded the same pictures. With the car's offset, both tiles show the same picture at every master
// time and step together; the master time is the gate's (corrected) time. Without it they drift apart.
TEST_F(MosaicPlaybackTest, TilesOfTwoRecordersAgreeOnTheCorrectedTime)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(1, 176, 144, 4, 7)};
    plan.segments = {{start, 6}};
    const mkrec::Recording gate = mkrec::BuildRecording(plan);
    // The same pictures 12.5 s later on the car's clock: every frame's second moved by 12 and its
    // sub-second number by half the channel's clock (4 a second: 2).
    mkrec::Recording car = gate;
    for (mkrec::Frame& f : car.frames) {
        const int sub = f.subSecond + 2;
        f.time += 12 + sub / 4;
        f.subSecond = sub % 4;
    }
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(gate, dir.file("gate.vok"), &err)) << err;
    ASSERT_TRUE(mkrec::WriteRecording(car, dir.file("car.vok"), &err)) << err;
    CRecordFile g, c;
    ASSERT_TRUE(g.Open(dir.file("gate.vok").c_str()));
    ASSERT_TRUE(c.Open(dir.file("car.vok").c_str()));
    ASSERT_TRUE(g.SelectRange(start, start + 100) && c.SelectRange(start, start + 100));

    TileSink sink;
    CMosaicPlayback mosaic(&sink, 2);
    mosaic.SetSources({{&g, 1, 0}, {&c, 1, -12'500}, {&c, 5, 0}});  // channel 6 of the car recorded nothing
    ASSERT_EQ(mosaic.GetTileCount(), 2);
    EXPECT_EQ(mosaic.GetTileSource(1).pRecord, &c);
    EXPECT_EQ(mosaic.GetTileSource(1).nOffsetMs, -12'500);
    ASSERT_TRUE(mosaic.GoToStart());
    EXPECT_EQ(mosaic.GetMasterTime(), start * 1'000'000);
    int steps = 0;
    do {
        SCOPED_TRACE(steps);
        ASSERT_TRUE(sink.tiles[0].picture && sink.tiles[1].picture);
        EXPECT_EQ(mosaic.GetTileFrame(0), mosaic.GetTileFrame(1));  // the same table: the same frame
        EXPECT_EQ(sink.tiles[0].pixels, sink.tiles[1].pixels);
        EXPECT_EQ(sink.tiles[1].time - sink.tiles[0].time, sink.tiles[0].sub < 2 ? 12 : 13);
        ++steps;
    } while (mosaic.Step(TRUE));
    EXPECT_EQ(steps, static_cast<int>(gate.frames.size()));  // every instant is both tiles'

    // Without the offset the car's tile has nothing yet at the gate's start.
    mosaic.SetSources({{&g, 1, 0}, {&c, 1, 0}});
    mosaic.ShowAt(start * 1'000'000);
    EXPECT_TRUE(sink.tiles[0].picture);
    EXPECT_EQ(mosaic.GetTileFrame(1), -1);
    // A timeline of one recording's channels built from sources is the channel-keyed one.
    CMosaicTimeline byChannels, bySources;
    byChannels.Build(rec, 0xFFFFu);
    bySources.Build({{&rec, 0, 0}, {&rec, 1, 0}, {&rec, 4, 0}});
    EXPECT_EQ(byChannels.GetChannels(), bySources.GetChannels());
    for (int64_t at = -1'000'000; at < 11'000'000; at += 125'000)
        for (int n = 0; n < 3; ++n)
            EXPECT_EQ(bySources.TileLatestAtOrBefore(n, start * 1'000'000 + at),
                      byChannels.LatestAtOrBefore(byChannels.GetChannels()[static_cast<size_t>(n)], start * 1'000'000 + at));
}

}  // namespace
