#include "playback/playback_engine.h"

#include "support/tempdir.h"
#include "support/test_recording.h"
#include "generator.h"
#include "support/bmp_check.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace {

struct Shown {
    int32_t time;
    int sub;
    std::vector<uint8_t> picture;
};

class RecordingSink : public CPlaybackSink {
public:
    void ShowFrame(const BYTE* p, int w, int h, int32_t t, int sub) override
    {
        shown.push_back({t, sub, std::vector<uint8_t>(p, p + static_cast<size_t>(w) * h * 3)});
    }
    void FrameRead(int32_t t) override { reported.push_back(t); }
    void PictureSizeChanged(int w, int h) override { sizes.emplace_back(w, h); }
    void Clear()
    {
        shown.clear();
        reported.clear();
        sizes.clear();
    }

    std::vector<Shown> shown;
    std::vector<int32_t> reported;
    std::vector<std::pair<int, int>> sizes;
};

// Three channels interleaved, 2 frames a second each, a key frame every 4 frames of a channel.
class Playback : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkrec::Plan plan;
        plan.version = 512;
        for (int c = 0; c < 3; ++c) {
            plan.channels.push_back(mkrec::MakeChannel(c, 176, 144, 2, 4));
        }
        start = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
        plan.segments = {{start, 8}};
        Write(mkrec::BuildRecording(plan));
    }

    void Write(const mkrec::Recording& r)
    {
        recording = r;
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(r, dir.file("p.vok"), &err)) << err;
        ASSERT_TRUE(rec.Open(dir.file("p.vok").c_str())) << rec.m_nStatus;
        engine.SetRecording(&rec);
    }

    // Table indexes of channel c's frames.
    std::vector<int> FramesOf(int c) const { return EntriesOf(rec, c); }
    bool IsKey(int i) const { return (rec.GetEntries()[i].bySubSecond & 0x80) != 0; }
    int32_t TimeOf(int i) const { return rec.GetEntries()[i].tTime; }

    // Every picture of channel c by table index, decoded forward from the start.
    std::map<int, std::vector<uint8_t>> ForwardPictures(int c)
    {
        std::map<int, std::vector<uint8_t>> pictures;
        engine.SelectChannel(c);
        EXPECT_TRUE(engine.GoToStart());
        do
            pictures[engine.GetInfo().nIndex] = sink.shown.back().picture;
        while (engine.Step(TRUE));
        sink.Clear();
        return pictures;
    }

    // The picture of every frame of channel c by table index, decoded from the written frame records
    // with a decoder of its own (the recording has no leading blocks and no empty index records).
    std::map<int, std::vector<uint8_t>> DecodedPictures(int c) const
    {
        std::map<int, std::vector<uint8_t>> pictures;
        CFrameDecoder d;
        for (size_t i = 0; i < recording.frames.size(); ++i) {
            const std::vector<uint8_t>& r = recording.frames[i].record;
            if (recording.frames[i].channel != c)
                continue;
            const int w = static_cast<int>(bmpcheck::Le(r, 28, 4)), h = static_cast<int>(bmpcheck::Le(r, 32, 4));
            if (!d.m_bReady && !d.Init(w, h, 1))
                ADD_FAILURE() << "cannot set up " << w << " x " << h;
            d.Decode(r.data() + 40, static_cast<int>(r.size() - 40), bmpcheck::Le(r, 12, 4) == 1,
                     static_cast<int>(bmpcheck::Le(r, 16, 4)));
            if (d.m_bHavePicture)
                pictures[static_cast<int>(i)].assign(d.m_pPicture, d.m_pPicture + d.m_nBufSize);
        }
        return pictures;
    }

    TempDir dir;
    mkrec::Recording recording;
    CRecordFile rec;
    RecordingSink sink;
    CPlaybackEngine engine{&sink};
    int64_t start = 0;
};

TEST_F(Playback, ForwardStepAfterARepositionSkipsToTheNextKeyFrame)
{
    const std::vector<int> ch1 = FramesOf(1);
    ASSERT_GE(ch1.size(), 9u);
    ASSERT_TRUE(IsKey(ch1[0]) && !IsKey(ch1[1]) && IsKey(ch1[4]));
    rec.SetCursorBefore(0, ch1[1]);  // the next frame of channel 1 is not a key frame
    engine.SelectChannel(1);
    ASSERT_TRUE(engine.Step(TRUE));
    EXPECT_EQ(engine.GetInfo().nIndex, ch1[4]);
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].time, TimeOf(ch1[4]));
    EXPECT_EQ(sink.reported, std::vector<int32_t>{TimeOf(ch1[4])});
    EXPECT_EQ(sink.sizes, (std::vector<std::pair<int, int>>{{176, 144}}));

    ASSERT_TRUE(engine.Step(TRUE));  // now frame by frame
    EXPECT_EQ(engine.GetInfo().nIndex, ch1[5]);
}

TEST_F(Playback, BackwardStepsShowWhatForwardDecodingShowed)
{
    for (int c : {0, 2}) {
        SCOPED_TRACE(c);
        const std::map<int, std::vector<uint8_t>> forward = ForwardPictures(c);
        const std::vector<int> frames = FramesOf(c);
        ASSERT_EQ(forward.size(), frames.size());
        // Consecutive pictures differ: the clock and the moving object change.
        EXPECT_NE(forward.at(frames[1]), forward.at(frames[2]));

        // From the last frame backward to the first: a cursor past the last entry makes the first
        // backward step look at the last entry too.
        engine.SelectChannel(c);
        rec.SetCursorBefore(0, static_cast<int>(rec.m_nEntries) + 1);
        for (size_t k = frames.size(); k-- > 0;) {
            ASSERT_TRUE(engine.Step(FALSE)) << k;
            ASSERT_EQ(engine.GetInfo().nIndex, frames[k]);
            ASSERT_EQ(sink.shown.back().picture, forward.at(frames[k])) << "frame " << k;
            EXPECT_EQ(sink.reported.back(), TimeOf(frames[k]));
        }
        EXPECT_FALSE(engine.Step(FALSE));  // the start of the range
        EXPECT_EQ(rec.m_nStatus, RECORD_START_OF_RANGE);
    }
}

TEST_F(Playback, GoToEndShowsTheChannelsLastFrame)
{
    const int lastEntry = static_cast<int>(rec.m_nEntries) - 1;
    const int owner = rec.GetEntries()[lastEntry].byChannel;
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const std::map<int, std::vector<uint8_t>> forward = ForwardPictures(c);
        const std::vector<int> frames = FramesOf(c);
        const BOOL result = engine.GoToEnd();
        if (c == owner) {
            // Backward from the last entry shows the channel's frame before it; forward then shows it.
            EXPECT_TRUE(result);
            ASSERT_EQ(sink.shown.size(), 2u);
            EXPECT_EQ(sink.shown[0].picture, forward.at(frames[frames.size() - 2]));
            EXPECT_EQ(sink.shown[1].picture, forward.at(lastEntry));
        } else {
            // Backward shows the channel's last frame; the forward step finds nothing after the last entry.
            EXPECT_FALSE(result);
            EXPECT_EQ(rec.m_nStatus, RECORD_END_OF_RANGE);
            ASSERT_EQ(sink.shown.size(), 1u);
            EXPECT_EQ(sink.shown[0].picture, forward.at(frames.back()));
        }
        sink.Clear();
    }
}

// The seek: SeekToTime puts the cursor before the first entry at or after t; the backward step then
// looks from the entry before the cursor downward (the entry on the cursor is passed over); when it
// finds nothing, a forward step shows the channel's first key frame from the cursor on.
TEST_F(Playback, SeekToFollowsTheReaderAndTheSteps)
{
    const int c = 1;
    const std::map<int, std::vector<uint8_t>> forward = ForwardPictures(c);
    const std::vector<int> frames = FramesOf(c);
    ASSERT_TRUE(rec.SelectRange(start, start + 86400));
    auto expectedFor = [&](int64_t t) {
        int j = rec.m_nRangeFirst;
        while (j < static_cast<int>(rec.m_nEntries) && TimeOf(j) < t)
            ++j;
        int cursor = t < rec.m_tRangeStart ? rec.m_nRangeFirst - 1 : t > rec.m_tRangeEnd ? rec.m_nRangeLast : j - 1;
        if (cursor != -1)
            for (int i = cursor - 1; i >= 0 && TimeOf(i) >= rec.m_tRangeStart; --i)
                if (rec.GetEntries()[i].byChannel == c)
                    return i;
        for (int i = cursor + 1; i < static_cast<int>(rec.m_nEntries); ++i)
            if (rec.GetEntries()[i].byChannel == c && IsKey(i))
                return i;
        return -1;
    };
    const struct {
        const char* what;
        int64_t t;
    } cases[] = {
        {"exact time of a frame", TimeOf(frames[5])},
        {"between two seconds", TimeOf(frames[5]) + 1},
        {"last frame's time", TimeOf(frames.back())},
        {"before the range", start - 100},
        {"after the range", start + 3600},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.what);
        sink.Clear();
        const int expected = expectedFor(cs.t);
        ASSERT_GE(expected, 0);
        EXPECT_TRUE(engine.SeekTo(cs.t));
        EXPECT_EQ(engine.GetInfo().nIndex, expected);
        ASSERT_FALSE(sink.shown.empty());
        EXPECT_EQ(sink.shown.back().picture, forward.at(expected));
        EXPECT_EQ(sink.reported.back(), TimeOf(expected));
    }
    // Before the range nothing lies behind the cursor: the forward step shows the first key frame.
    sink.Clear();
    EXPECT_TRUE(engine.SeekTo(start - 100));
    EXPECT_EQ(engine.GetInfo().nIndex, frames[0]);
}

TEST_F(Playback, StepsThatFindNothingChangeNothing)
{
    engine.SelectChannel(0);
    ASSERT_TRUE(engine.GoToStart());
    sink.Clear();
    EXPECT_FALSE(engine.Step(FALSE));  // nothing before the first frame
    rec.SeekToEnd();
    EXPECT_FALSE(engine.Step(TRUE));
    EXPECT_EQ(rec.m_nStatus, RECORD_END_OF_RANGE);
    engine.SelectChannel(7);  // a channel without frames
    EXPECT_FALSE(engine.GoToStart());
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_TRUE(sink.reported.empty());

    CPlaybackEngine detached(&sink);
    EXPECT_FALSE(detached.Step(TRUE));
    EXPECT_FALSE(detached.SeekTo(start));
}

TEST_F(Playback, BackwardStepFailsWithoutItsKeyFrame)
{
    // The index no longer marks channel 0's first key frame: the frames before its second key frame
    // have no key frame to decode from.
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 160, 120, 2, 4)};
    plan.segments = {{start, 4}};
    mkrec::Recording r = mkrec::BuildRecording(plan);
    ASSERT_TRUE(r.frames[0].key);
    r.frames[0].key = false;
    rec.Close();
    Write(r);
    engine.SelectChannel(0);
    rec.SetCursorBefore(0, 3);  // the backward step looks at entry 2
    sink.Clear();
    EXPECT_FALSE(engine.Step(FALSE));
    EXPECT_TRUE(sink.shown.empty());
    EXPECT_TRUE(sink.reported.empty());
    // Forward play finds the next marked key frame.
    rec.Rewind();
    engine.SelectChannel(0);
    ASSERT_TRUE(engine.Step(TRUE));
    EXPECT_EQ(engine.GetInfo().nIndex, 4);
}

// A jump onto a key frame (or into its distance) that does not decode shows nothing: the picture the decoder still holds
// is of the time the engine came from.
TEST_F(Playback, AJumpOntoAKeyFrameThatDoesNotDecodeShowsNoPicture)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 160, 120, 2, 4)};
    plan.segments = {{start, 8}};
    mkrec::Recording r = mkrec::BuildRecording(plan);
    ASSERT_TRUE(r.frames[8].key);
    std::vector<uint8_t>& f = r.frames[8].record;
    std::fill(f.begin() + 40, f.end(), uint8_t(0));
    rec.Close();
    Write(r);
    engine.SelectChannel(0);
    const std::vector<std::function<BOOL()>> jumps = {[&] { return engine.StepToKeyFrame(8); },
                                                      [&] { return engine.GoToFrame(8); },
                                                      [&] { return engine.GoToFrame(9); }};
    for (size_t j = 0; j < jumps.size(); ++j) {
        SCOPED_TRACE(j);
        ASSERT_TRUE(engine.GoToEnd());
        ASSERT_TRUE(engine.HasPicture());
        sink.Clear();
        jumps[j]();
        EXPECT_TRUE(sink.shown.empty());
        EXPECT_FALSE(engine.HasPicture());
        EXPECT_EQ(engine.GetLastFailure().rfind("frame 8 (", 0), 0u) << engine.GetLastFailure();
    }
    // In continuous play the frame before it stays on show (after damage).
    ASSERT_TRUE(engine.GoToStart());
    while (engine.GetInfo().nIndex < 8)
        ASSERT_TRUE(engine.Step(TRUE));
    EXPECT_TRUE(engine.HasPicture());
    EXPECT_TRUE(engine.IsAfterDamage());
}

// A frame header that declares a size no decoder can be set up for: the step reads the frame, reports
// its time and shows nothing; the frames after it show again from the next key frame on.
TEST_F(Playback, AFrameWhoseSizeCannotBeSetUpIsReadButShowsNothing)
{
    for (const uint32_t side : {65535u, static_cast<uint32_t>(INT_MAX)}) {
        SCOPED_TRACE(side);
        mkrec::Recording r = recording;
        const std::vector<int> ch1 = FramesOf(1);
        ASSERT_TRUE(IsKey(ch1[4]) && !IsKey(ch1[5]) && IsKey(ch1[8]));
        ASSERT_TRUE(mkrec::SetDeclaredSize(r.frames[ch1[4]].record, side, side));
        rec.Close();
        Write(r);
        engine.SelectChannel(1);
        ASSERT_TRUE(engine.GoToStart());
        for (int k = 1; k <= 3; ++k)
            ASSERT_TRUE(engine.Step(TRUE));
        ASSERT_EQ(engine.GetInfo().nIndex, ch1[3]);
        ASSERT_TRUE(engine.HasPicture());
        sink.Clear();

        ASSERT_TRUE(engine.Step(TRUE));
        EXPECT_EQ(engine.GetInfo().nIndex, ch1[4]);
        EXPECT_EQ(sink.reported, std::vector<int32_t>{TimeOf(ch1[4])});
        EXPECT_TRUE(sink.shown.empty());
        EXPECT_FALSE(engine.IsDecoderReady());
        EXPECT_FALSE(engine.HasPicture());
        EXPECT_FALSE(engine.ShowCurrent());
        std::string path = dir.path();
        EXPECT_FALSE(engine.SaveSnapshot(path));
        EXPECT_TRUE(sink.shown.empty());

        // The changed-block frames after it have no key frame to build on; the next key frame shows.
        for (int k = 5; k <= 8; ++k)
            ASSERT_TRUE(engine.Step(TRUE)) << k;
        EXPECT_EQ(sink.reported.size(), 5u);
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].time, TimeOf(ch1[8]));
        EXPECT_EQ(sink.shown[0].picture, DecodedPictures(1).at(ch1[8]));
        sink.Clear();
    }
}

// The engine follows the damage rule the export and the check follow: after a frame that cannot be read
// or decoded, the pictures up to the next key frame are shown, and marked as after damage, whichever way
// they are reached.
TEST_F(Playback, PicturesAfterADamagedFrameAreShownAndMarkedUntilTheNextKeyFrame)
{
    const std::vector<int> ch0 = FramesOf(0);
    ASSERT_TRUE(IsKey(ch0[4]) && !IsKey(ch0[5]) && !IsKey(ch0[6]) && !IsKey(ch0[7]) && IsKey(ch0[8]));
    const struct {
        const char* what;
        std::function<void(mkrec::Frame&)> damage;
    } cases[] = {
        {"JPEG broken",
         [](mkrec::Frame& f) {
             const size_t at = 40 + 2 * bmpcheck::Le(f.record, 16, 4);
             ASSERT_EQ(f.record.at(at), 0xFF);
             f.record[at] = 0;
         }},
        {"unreadable", [](mkrec::Frame& f) { f.length = kFrameBufferSize + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        mkrec::Recording r = recording;
        c.damage(r.frames[static_cast<size_t>(ch0[5])]);
        rec.Close();
        Write(r);
        engine.SelectChannel(0);
        ASSERT_TRUE(engine.GoToStart());
        for (int k = 1; k <= 4; ++k)
            ASSERT_TRUE(engine.Step(TRUE)) << k;
        ASSERT_EQ(engine.GetInfo().nIndex, ch0[4]);
        EXPECT_FALSE(engine.IsAfterDamage());
        engine.Step(TRUE);  // frame 5: damaged (a step that cannot read its frame says FALSE)
        EXPECT_NE(engine.GetLastFailure(), "");
        std::vector<uint8_t> forward7;
        for (int k = 6; k <= 7; ++k) {
            sink.Clear();
            ASSERT_TRUE(engine.Step(TRUE)) << k;
            EXPECT_EQ(engine.GetInfo().nIndex, ch0[static_cast<size_t>(k)]);
            ASSERT_EQ(sink.shown.size(), 1u) << k;  // the picture is shown
            EXPECT_TRUE(engine.IsAfterDamage()) << k;
            forward7 = sink.shown.back().picture;
        }
        ASSERT_TRUE(engine.Step(TRUE));
        EXPECT_EQ(engine.GetInfo().nIndex, ch0[8]);
        EXPECT_FALSE(engine.IsAfterDamage());
        // A backward step to frame 7 decodes from key frame 4 through the damaged frame again.
        rec.SetCursorBefore(0, ch0[8]);
        sink.Clear();
        ASSERT_TRUE(engine.Step(FALSE));
        EXPECT_EQ(engine.GetInfo().nIndex, ch0[7]);
        EXPECT_TRUE(engine.IsAfterDamage());
        ASSERT_EQ(sink.shown.size(), 1u);
        EXPECT_EQ(sink.shown[0].picture, forward7);  // the picture forward play showed
        sink.Clear();
    }
}

TEST_F(Playback, ShowCurrentPresentsThePictureOnShowAgain)
{
    EXPECT_FALSE(engine.ShowCurrent());  // nothing stepped yet
    EXPECT_TRUE(sink.shown.empty());

    const std::vector<int> ch2 = FramesOf(2);
    engine.SelectChannel(2);
    ASSERT_TRUE(engine.GoToStart());
    ASSERT_TRUE(engine.Step(TRUE));
    ASSERT_TRUE(engine.Step(TRUE));
    ASSERT_EQ(sink.shown.size(), 3u);
    const Shown last = sink.shown.back();
    sink.Clear();
    ASSERT_TRUE(engine.ShowCurrent());
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].time, TimeOf(ch2[2]));
    EXPECT_EQ(sink.shown[0].sub, last.sub);
    EXPECT_EQ(sink.shown[0].picture, last.picture);
    EXPECT_TRUE(sink.reported.empty());  // presenting again reads nothing

    // A step that reads past the channel's last frames looking for a key frame and finds none leaves
    // the picture and its description as they were.
    ASSERT_EQ(ch2.size(), 16u);
    ASSERT_TRUE(!IsKey(ch2[13]) && !IsKey(ch2[14]) && !IsKey(ch2[15]));
    engine.SelectChannel(2);
    rec.SetCursorBefore(0, ch2[13]);
    ASSERT_FALSE(engine.Step(TRUE));
    EXPECT_EQ(engine.GetInfo().nIndex, ch2[2]);
    sink.Clear();
    ASSERT_TRUE(engine.ShowCurrent());
    ASSERT_EQ(sink.shown.size(), 1u);
    EXPECT_EQ(sink.shown[0].time, TimeOf(ch2[2]));
    EXPECT_EQ(sink.shown[0].picture, last.picture);
}

// While another thread steps forward and backward, every snapshot is the picture of the frame its
// name and caption describe, and GetInfo describes one whole frame.
TEST_F(Playback, SnapshotsAndInfoMatchTheirFrameWhileAnotherThreadSteps)
{
    const int c = 0;
    const std::map<int, std::vector<uint8_t>> pictures = DecodedPictures(c);
    ASSERT_EQ(pictures.size(), FramesOf(c).size());
    std::map<std::string, int> byName;              // snapshot file name -> table index
    std::map<int, std::vector<uint8_t>> expected;   // table index -> the snapshot's pixels
    for (const auto& [index, picture] : pictures) {
        const mkrec::Frame& f = recording.frames[index];
        expected[index] = bmpcheck::ExpectedSnapshot(picture.data(), 176, 144, 1, c, f.time, f.subSecond);
        platform::LocalTm lt;
        ASSERT_TRUE(platform::BreakLocal(f.time, lt));
        char name[64];
        std::snprintf(name, sizeof name, "C%02d-%04d%02d%02d(%02d%02d%02d-%d).bmp", c + 1, lt.year, lt.month, lt.day,
                      lt.hour, lt.minute, lt.second, f.subSecond);
        byName[name] = index;
    }

    CPlaybackEngine shared(nullptr);
    shared.SetRecording(&rec);
    shared.SelectChannel(c);
    ASSERT_TRUE(shared.GoToStart());
    std::atomic<bool> stop{false};
    std::atomic<int> steps{0};
    std::thread stepper([&] {
        BOOL forward = TRUE;
        while (!stop) {
            if (!shared.Step(forward))
                forward = !forward;  // the end or the start of the range: turn round
            ++steps;
        }
    });
    struct Joiner {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop = true;
            thread.join();
        }
    } joiner{stop, stepper};

    std::map<int, int> seen;
    for (int n = 0; n < 50; ++n) {
        // At least one step between two looks, so that they see the frames change.
        for (const int before = steps.load(); steps.load() == before;)
            std::this_thread::yield();
        const FrameInfo info = shared.GetInfo();
        ASSERT_EQ(info.nChannel, c);
        ASSERT_LT(info.nIndex, static_cast<int>(rec.m_nEntries));
        EXPECT_EQ(info.tTime, TimeOf(info.nIndex));
        EXPECT_EQ(info.nSubSecond, rec.GetEntries()[info.nIndex].bySubSecond & 0x7F);

        std::string path = dir.path();
        ASSERT_TRUE(shared.SaveSnapshot(path));
        const std::string name = path.substr(path.rfind('/') + 1);
        ASSERT_EQ(byName.count(name), 1u) << name;
        const int index = byName.at(name);
        const bmpcheck::BmpFile bmp = bmpcheck::ReadBmp(path);
        ASSERT_TRUE(bmp.ok) << bmp.error;
        EXPECT_EQ(bmpcheck::PixelDifference(bmp.pixels, expected.at(index), 176), "") << name;
        std::filesystem::remove(path);
        ++seen[index];
    }
    EXPECT_GT(seen.size(), 2u);  // the snapshots caught many frames, not one
}

// The accessors, SaveSnapshot and ShowCurrent wait for a step in progress on another thread: called
// while the stepping thread is inside the sink's ShowFrame, none returns before the step has ended.
TEST_F(Playback, AccessorsWaitForAStepInProgress)
{
    // Sleeps in ShowFrame when armed; it waits for no other thread, as a sink must not.
    class SlowSink : public CPlaybackSink {
    public:
        void ShowFrame(const BYTE*, int, int, int32_t, int) override
        {
            if (!armed.exchange(false))
                return;
            inShow = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            showReturned = true;
        }
        void FrameRead(int32_t) override {}
        void PictureSizeChanged(int, int) override {}
        std::atomic<bool> armed{false}, inShow{false}, showReturned{false};
    } slow;
    CPlaybackEngine shared(&slow);
    shared.SetRecording(&rec);
    shared.SelectChannel(0);
    ASSERT_TRUE(shared.GoToStart());

    std::string path;
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"GetInfo", [&] { shared.GetInfo(); }},
        {"GetWidth", [&] { shared.GetWidth(); }},
        {"GetHeight", [&] { shared.GetHeight(); }},
        {"HasPicture", [&] { shared.HasPicture(); }},
        {"IsDecoderReady", [&] { shared.IsDecoderReady(); }},
        {"IsSynced", [&] { shared.IsSynced(); }},
        {"GetChannelMask", [&] { shared.GetChannelMask(); }},
        {"GetRecording", [&] { shared.GetRecording(); }},
        {"SaveSnapshot", [&] { path = dir.path(); shared.SaveSnapshot(path); }},
        {"ShowCurrent", [&] { shared.ShowCurrent(); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        slow.inShow = false;
        slow.showReturned = false;
        slow.armed = true;
        std::thread stepper([&] { shared.Step(TRUE); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!slow.inShow && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (slow.inShow) {
            call();
            EXPECT_TRUE(slow.showReturned);
        } else {
            ADD_FAILURE() << "the step showed no frame";
        }
        stepper.join();
    }
}

TEST(PictureRect, ZoomModes)
{
    const RECT panel{0, 0, 800, 600};
    const struct {
        int w, h, zoom;
        RECT expected;
    } cases[] = {
        {352, 288, 3, {33, 0, 766, 600}},   // fitted: 733 x 600
        {352, 288, 1, {224, 156, 576, 444}},
        {352, 288, 2, {48, 12, 752, 588}},  // 704 x 576
        {640, 240, 1, {80, 60, 720, 540}},  // laid out as 640 x 480
        {640, 240, 2, {0, 0, 800, 600}},    // 1280 x 960 shrunk to fit
        {704, 576, 1, {48, 12, 752, 588}},  // fits the panel: its own size
        {1024, 768, 1, {0, 0, 800, 600}},   // larger than the panel: fitted
        {0, 0, 3, {0, 0, 800, 600}},        // no picture yet: 640 x 480 fitted
        {0, 100, 3, {0, 0, 800, 600}},      // a zero side: the whole panel
    };
    for (const auto& c : cases) {
        const RECT r = GetPictureRect(c.w, c.h, panel, c.zoom);
        EXPECT_EQ(r.left, c.expected.left) << c.w << "x" << c.h << " zoom " << c.zoom;
        EXPECT_EQ(r.top, c.expected.top) << c.w << "x" << c.h << " zoom " << c.zoom;
        EXPECT_EQ(r.right, c.expected.right) << c.w << "x" << c.h << " zoom " << c.zoom;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.w << "x" << c.h << " zoom " << c.zoom;
    }
    const RECT offset = GetPictureRect(352, 288, RECT{100, 50, 900, 650}, 1);
    EXPECT_EQ(offset.left, 324);
    EXPECT_EQ(offset.top, 206);
}

}  // namespace

namespace {

// One backward walk: every step's frame, its picture (empty when none was shown) and its damage mark.
struct Walked {
    int index;
    std::vector<uint8_t> picture;
    bool afterDamage;
    bool operator==(const Walked&) const = default;
};

}  // namespace

// Backward steps that keep decoded pictures show exactly what backward steps that decode from the key
// frame each time show, within the memory they are given; and both show what forward decoding showed,
// wherever the frame's key frame decodes. The recording has two key distances (7 and 30 frames), a
// picture size change, frames whose JPEG is broken, an unreadable frame and a key frame that does not
// decode.
TEST_F(Playback, BackwardStepsWithCheckpointsShowThePlainStepsPictures)
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 176, 144, 4, 7), mkrec::MakeChannel(1, 176, 144, 4, 30)};
    plan.segments = {{start, 12}};
    mkrec::Recording r = mkrec::BuildRecording(plan);
    mkrec::Plan later;
    later.channels = {mkrec::MakeChannel(0, 352, 288, 4, 7)};
    later.segments = {{start + 20, 4}};
    const mkrec::Recording more = mkrec::BuildRecording(later);
    r.frames.insert(r.frames.end(), more.frames.begin(), more.frames.end());
    std::vector<int> of[2];
    for (size_t i = 0; i < r.frames.size(); ++i)
        of[r.frames[i].channel].push_back(static_cast<int>(i));
    const auto breakJpeg = [&](int i) {
        std::vector<uint8_t>& rec = r.frames[static_cast<size_t>(i)].record;
        const size_t at = 40 + (r.frames[static_cast<size_t>(i)].key ? 0 : 2 * bmpcheck::Le(rec, 16, 4));
        ASSERT_EQ(rec.at(at), 0xFF);
        rec[at] = 0;
    };
    ASSERT_FALSE(r.frames[static_cast<size_t>(of[0][10])].key);
    breakJpeg(of[0][10]);                  // channel 0: the frames after it are kept after damage
    r.frames[static_cast<size_t>(of[0][30])].length = kFrameBufferSize + 1;  // unreadable
    ASSERT_TRUE(r.frames[static_cast<size_t>(of[1][30])].key);
    breakJpeg(of[1][30]);                  // channel 1: a key frame that does not decode
    breakJpeg(of[1][40]);
    Write(r);

    // The frames whose key frame does not decode: channel 1's from its 30th frame on (its 48 frames hold
    // no later key frame).
    ASSERT_EQ(of[1].size(), 48u);
    const auto keyDecodes = [&](int c, int index) { return c != 1 || index < of[1][30]; };
    for (int c : {0, 1}) {
        SCOPED_TRACE(c);
        // Forward from the start, through the unreadable frame.
        std::map<int, std::vector<uint8_t>> forward;
        {
            RecordingSink s;
            CPlaybackEngine e(&s);
            e.SetRecording(&rec);
            e.SelectChannel(c);
            ASSERT_TRUE(e.GoToStart());
            forward[e.GetInfo().nIndex] = s.shown.back().picture;
            for (int guard = 0; guard < 1000; ++guard) {
                const size_t before = s.shown.size();
                if (!e.Step(TRUE)) {
                    if (rec.m_nStatus == RECORD_END_OF_RANGE)
                        break;
                    continue;
                }
                if (s.shown.size() > before)
                    forward[e.GetInfo().nIndex] = s.shown.back().picture;
            }
        }
        const auto walk = [&](size_t budget, size_t* pMostBytes) {
            RecordingSink s;
            CPlaybackEngine e(&s);
            e.SetRecording(&rec);
            e.SelectChannel(c);
            e.SetCheckpointBudget(budget);
            std::vector<Walked> walked;
            size_t most = 0;
            const auto note = [&](size_t shownBefore) {
                walked.push_back({e.GetInfo().nIndex,
                                  s.shown.size() > shownBefore ? s.shown.back().picture : std::vector<uint8_t>(),
                                  e.IsAfterDamage() != FALSE});
                most = std::max(most, e.GetCheckpointBytes());
            };
            e.GoToEnd();  // FALSE for a channel whose last frame comes before the range's last entry
            note(0);
            for (int guard = 0; guard < 1000; ++guard) {
                const size_t before = s.shown.size();
                if (!e.Step(FALSE)) {
                    if (rec.m_nStatus == RECORD_START_OF_RANGE)
                        break;
                    continue;  // an unreadable frame: the next step goes on before it
                }
                note(before);
            }
            if (pMostBytes)
                *pMostBytes = most;
            return walked;
        };
        const std::vector<Walked> plain = walk(0, nullptr);
        ASSERT_GT(plain.size(), 40u);
        int compared = 0;
        for (const Walked& w : plain) {
            // Without its key frame a frame shows nothing (not blocks patched onto a picture of another
            // time, the one on show before the step).
            if (!keyDecodes(c, w.index)) {
                EXPECT_TRUE(w.picture.empty()) << w.index;
                continue;
            }
            if (w.picture.empty())
                continue;
            ASSERT_TRUE(forward.count(w.index)) << w.index;
            EXPECT_EQ(w.picture, forward.at(w.index)) << w.index;
            compared += 1;
        }
        EXPECT_GE(compared, 30);
        if (c == 1) {
            // Forward play goes on past the broken key frame (after damage); a backward step from there
            // shows nothing rather than the later picture with the earlier frames' blocks on it.
            RecordingSink s;
            CPlaybackEngine e(&s);
            e.SetRecording(&rec);
            e.SelectChannel(1);
            ASSERT_TRUE(e.GoToStart());
            while (e.GetInfo().nIndex < of[1][35])
                ASSERT_TRUE(e.Step(TRUE));
            ASSERT_TRUE(e.HasPicture());
            const size_t shown = s.shown.size();
            EXPECT_TRUE(e.Step(FALSE));
            EXPECT_EQ(e.GetInfo().nIndex, of[1][34]);
            EXPECT_FALSE(e.HasPicture());
            EXPECT_EQ(s.shown.size(), shown);
            // Why: the key frame it builds on does not decode.
            EXPECT_EQ(e.GetLastFailure().rfind("frame " + std::to_string(of[1][30]) + " (", 0), 0u) << e.GetLastFailure();
        }
        // Large enough for every picture of a key distance, and room for only three 352 x 288 pictures.
        for (const size_t budget : {size_t(64) << 20, size_t(3 * 352 * 288 * 3)}) {
            SCOPED_TRACE(budget);
            size_t most = 0;
            const std::vector<Walked> fast = walk(budget, &most);
            EXPECT_TRUE(fast == plain);
            EXPECT_LE(most, budget);
            EXPECT_GT(most, 0u);
        }
    }
}
