#include "support/test_recording.h"

#include "platform/localtime.h"
#include "store/recorded_time.h"

#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace {

const int64_t kT = 1715680800;  // 2024-05-14 10:00:00 UTC

// Channels 0 and 1 interleaved: entries 0..7 at kT + index, channel = index % 2, keys at 0, 1, 4, 5.
void Interleaved(TestRecording& r)
{
    for (int i = 0; i < 8; ++i)
        r.Add(i % 2, kT + i, i == 0 || i == 1 || i == 4 || i == 5, i % 3, 100 + i);
}

TEST(Reader, ReadsForwardWithEveryField)
{
    for (int version : {256, 512}) {
        SCOPED_TRACE(version);
        TestRecording r(version);
        Interleaved(r);
        r.rec.frames[2].subSecond = 77;
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        FrameInfo info;
        std::vector<int> indexes;
        while (const BYTE* p = f.ReadNextFrame(1u << 0, info)) {
            indexes.push_back(info.nIndex);
            EXPECT_EQ(info.nChannel, 0);
            EXPECT_EQ(info.tTime, kT + info.nIndex);
            EXPECT_EQ(info.nWidth, 352);
            EXPECT_EQ(info.nHeight, 288);
            EXPECT_EQ(info.nBlocks, 3);
            EXPECT_EQ(info.bKeyFrame, info.nIndex % 4 == 0 ? 1 : 0);
            EXPECT_EQ(info.nKeyDistance, info.nIndex % 4);
            EXPECT_EQ(info.nSubSecond, info.nIndex == 2 ? 77 : info.nIndex % 3);
            const std::vector<uint8_t> expected = TestPayload(100 + info.nIndex);
            ASSERT_EQ(info.nLength, static_cast<int>(expected.size()));
            EXPECT_EQ(std::vector<uint8_t>(p, p + info.nLength), expected);
        }
        EXPECT_EQ(indexes, (std::vector<int>{0, 2, 4, 6}));
        EXPECT_EQ(f.m_nStatus, RECORD_END_OF_RANGE);
        EXPECT_STREQ(f.GetLastError(), "no further frame in the range");
        EXPECT_EQ(f.m_nCursor, 7);  // the last entry looked at, put back by one from the end
    }
}

TEST(Reader, KeyFlagOfAReadComesFromTheFrameHeader)
{
    TestRecording r(512);
    r.Add(0, kT, true);
    r.rec.frames[0].key = false;  // index says not a key frame, the frame header says key
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    FrameInfo info;
    ASSERT_TRUE(f.PeekNextFrame(1, info));
    EXPECT_EQ(info.bKeyFrame, 0);
    ASSERT_NE(f.ReadNextFrame(1, info), nullptr);
    EXPECT_EQ(info.bKeyFrame, 1);
}

TEST(Reader, PeekFindPrevAndCursorMoves)
{
    TestRecording r(512);
    Interleaved(r);
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    FrameInfo info;

    // Cursor at -1: nothing earlier, even though entry 0 matches.
    EXPECT_FALSE(f.FindPrevFrame(1, info));
    EXPECT_EQ(f.m_nStatus, RECORD_START_OF_RANGE);

    ASSERT_TRUE(f.PeekNextFrame(2, info));
    EXPECT_EQ(info.nIndex, 1);
    EXPECT_EQ(info.bKeyFrame, 1);
    EXPECT_EQ(f.m_nCursor, -1);  // peeking does not move

    f.SetCursorBefore(0, 6);
    EXPECT_EQ(f.m_nCursor, 5);
    ASSERT_TRUE(f.FindPrevFrame(1, info));  // from entry 4 down
    EXPECT_EQ(info.nIndex, 4);
    ASSERT_TRUE(f.FindPrevFrame(2, info));
    EXPECT_EQ(info.nIndex, 3);
    EXPECT_EQ(info.nKeyDistance, 2);

    EXPECT_TRUE(f.SetCursorBefore(5, 3));
    EXPECT_EQ(f.m_nCursor, -1);
    ASSERT_NE(f.ReadNextFrame(1, info), nullptr);
    EXPECT_EQ(info.nIndex, 0);

    // On the range's last entry: peek fails, read fails and leaves the cursor there.
    f.SeekToEnd();
    EXPECT_EQ(f.m_nCursor, 7);
    f.m_nStatus = 0;
    EXPECT_FALSE(f.PeekNextFrame(0xFFFF, info));
    EXPECT_EQ(f.m_nStatus, RECORD_END_OF_RANGE);
    f.m_nStatus = 0;
    EXPECT_EQ(f.ReadNextFrame(0xFFFF, info), nullptr);
    EXPECT_EQ(f.m_nStatus, RECORD_END_OF_RANGE);
    EXPECT_EQ(f.m_nCursor, 7);

    // FindPrevFrame stops at the range start.
    ASSERT_TRUE(f.SelectRange(kT + 3, kT + 7));
    f.SeekToEnd();
    ASSERT_TRUE(f.FindPrevFrame(1, info));
    EXPECT_EQ(info.nIndex, 6);
    f.SetCursorBefore(0, 4);  // cursor 3: the entries before it lie before the range
    EXPECT_FALSE(f.FindPrevFrame(1, info));

    // GetFrameInfo beyond the table leaves the status alone.
    f.m_nStatus = 0;
    EXPECT_FALSE(f.GetFrameInfo(8, info));
    EXPECT_FALSE(f.GetFrameInfo(-1, info));
    EXPECT_EQ(f.m_nStatus, 0);
    ASSERT_TRUE(f.GetFrameInfo(5, info));
    EXPECT_EQ(info.nChannel, 1);
    EXPECT_EQ(info.bKeyFrame, 1);
}

// What SelectRange keeps from its walk (where forward reads end, the channels' clocks) is what walking
// the range again finds, for ranges in order, across a clock set back, of one entry or none.
TEST(Reader, TheRangesForwardEndAndClocksAreTheWalksOwn)
{
    for (int version : {256, 512}) {
        SCOPED_TRACE(version);
        TestRecording r(version);
        // kT .. kT + 9 in order on three channels, then kT + 20, then the clock set back to kT + 10.
        for (int i = 0; i < 10; ++i)
            r.Add(i % 3, kT + i, i < 3, (i * 5) % 7);
        r.Add(1, kT + 20, false, 11);
        for (int i = 10; i < 14; ++i)
            r.Add(i % 3, kT + i, false, i == 12 ? 127 : 2);
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        const auto same = [&](const char* what) {
            SCOPED_TRACE(what);
            EXPECT_EQ(f.GetForwardEnd(), f.GetForwardEndPlain());
            EXPECT_EQ(ChannelClocks(f), ChannelClocksPlain(f));
        };
        same("the whole recording as opened");
        const struct {
            int64_t from, to;
        } ranges[] = {{kT, kT + 9},       {kT + 2, kT + 5},  {kT, kT + 30},      {kT + 8, kT + 12},
                      {kT + 11, kT + 13}, {kT + 4, kT + 4},  {kT + 14, kT + 19}, {kT + 20, kT + 20},
                      {kT - 50, kT + 99}, {kT + 12, kT + 12}};
        for (const auto& range : ranges) {
            if (!f.SelectRange(range.from, range.to))
                continue;
            same(("from +" + std::to_string(range.from - kT) + " to +" + std::to_string(range.to - kT)).c_str());
        }
        ASSERT_TRUE(f.SelectRange(kT + 2, kT + 5));
        ASSERT_TRUE(f.SaveRange());
        ASSERT_TRUE(f.SelectRange(kT, kT + 30));
        ASSERT_TRUE(f.RestoreRange());
        same("a range restored");
        // The clock set back: the range from kT + 8 to kT + 12 holds kT + 8 and kT + 9 only (the walk stops
        // at kT + 20), and forward reads end there; channel 0's one entry in it has sub-second number 3.
        ASSERT_TRUE(f.SelectRange(kT + 8, kT + 12));
        EXPECT_EQ(f.GetForwardEnd(), 10);
        EXPECT_EQ(ChannelClocks(f)[0], 4);
        // From kT + 11: kT + 11 .. kT + 13 with 127 at kT + 12 (channel 0).
        ASSERT_TRUE(f.SelectRange(kT + 11, kT + 13));
        EXPECT_EQ(ChannelClocks(f)[0], 128);
    }
}

// Selecting the whole recording takes the counts the index keeps; selecting it by the walk counts them
// again. Both leave the reader alike: for a table in order, one whose latest entry is not its last (the
// walk then decides), one of a single entry, and a channel byte that names no channel.
TEST(Reader, SelectingTheWholeRecordingLeavesWhatTheWalkLeaves)
{
    const auto inOrder = [](TestRecording& r) {
        for (int i = 0; i < 12; ++i)
            r.Add(i % 3, kT + i / 2, i < 3, (i * 5) % 7);
    };
    const auto setBack = [](TestRecording& r) {
        for (int i = 0; i < 8; ++i)
            r.Add(i % 2, kT + i, false, i);
        r.Add(0, kT + 3, false, 9);  // the last entry is not the latest
    };
    const auto single = [](TestRecording& r) { r.Add(4, kT, true, 2); };
    const auto noChannel = [](TestRecording& r) {
        r.Add(0, kT, true, 1);
        r.Add(20, kT + 1, false, 5);
        r.Add(0, kT + 2, false, 3);
    };
    const struct {
        const char* name;
        std::function<void(TestRecording&)> fill;
    } tables[] = {{"in order", inOrder}, {"the last not the latest", setBack}, {"one entry", single},
                  {"no channel", noChannel}};
    for (const auto& table : tables) {
        SCOPED_TRACE(table.name);
        TestRecording r(512);
        table.fill(r);
        CRecordFile fast, walk;
        ASSERT_TRUE(r.Open(fast));
        ASSERT_TRUE(walk.Open(r.Path().c_str()));
        const int64_t first = fast.GetEntries()[0].tTime, last = fast.GetEntries()[fast.GetEntryCount() - 1].tTime;
        const struct {
            int64_t from, to;
        } ranges[] = {{first, last}, {first - 50, last + 99}, {INT32_MIN, INT32_MAX}, {first, kT + 3}};
        for (const auto& range : ranges) {
            SCOPED_TRACE(std::to_string(range.from) + " .. " + std::to_string(range.to));
            ASSERT_EQ(fast.SelectRange(range.from, range.to), walk.SelectRangeWalk(range.from, range.to));
            EXPECT_EQ(fast.GetRangeFirst(), walk.GetRangeFirst());
            EXPECT_EQ(fast.GetRangeLast(), walk.GetRangeLast());
            EXPECT_EQ(fast.GetRangeStart(), walk.GetRangeStart());
            EXPECT_EQ(fast.GetRangeEnd(), walk.GetRangeEnd());
            EXPECT_EQ(fast.GetForwardEnd(), walk.GetForwardEnd());
            EXPECT_EQ(fast.GetForwardEnd(), fast.GetForwardEndPlain());
            EXPECT_EQ(fast.m_nCursor, walk.m_nCursor);
            EXPECT_EQ(fast.m_nStatus, walk.m_nStatus);
            int a[kRecordChannels], b[kRecordChannels];
            ASSERT_TRUE(fast.GetLargestSubSeconds(a));
            ASSERT_TRUE(walk.GetLargestSubSeconds(b));
            for (int c = 0; c < kRecordChannels; ++c) {
                EXPECT_EQ(a[c], b[c]) << c;
                EXPECT_EQ(fast.GetFrameCount(c), walk.GetFrameCount(c)) << c;
                EXPECT_EQ(fast.GetFrameRate(c), walk.GetFrameRate(c)) << c;
            }
        }
    }
}

TEST(Reader, SeekToTime)
{
    TestRecording r(256);
    for (int i = 0; i < 5; ++i)
        r.Add(0, kT + 10 * i, i == 0);  // kT, +10, +20, +30, +40
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    ASSERT_TRUE(f.SelectRange(kT + 10, kT + 30));
    FrameInfo info;
    const struct {
        int64_t t;
        int cursor;
    } cases[] = {{kT + 15, 1}, {kT + 20, 1}, {kT + 10, 0}, {kT, 0}, {kT + 31, 3}, {kT + 30, 2}};
    for (const auto& c : cases) {
        EXPECT_TRUE(f.SeekToTime(c.t));
        EXPECT_EQ(f.m_nCursor, c.cursor) << c.t - kT;
    }
    f.SeekToTime(kT + 15);
    ASSERT_NE(f.ReadNextFrame(1, info), nullptr);
    EXPECT_EQ(info.tTime, kT + 20);  // the later frame
}

TEST(Reader, LeadingBlocks)
{
    struct Case {
        int flag;
        int code;
        size_t bytes;  // leading block actually written
        bool readable;
        bool zeroFirstWord = false;
    };
    const Case cases[] = {
        {16, 1, 300, true},   {16, 2, 300, true},   {16, 3, 1200, true}, {16, 4, 1200, true},
        {16, 5, 2400, true},  {16, 7, 2400, true},  {16, 6, 500, true},  {16, 0, 2, true},
        {16, 9, 0, true},     // scan: the record starts with the frame size, whose high word is 0
        {16, 6, 2, false, true},  // scan: a zero first word finds no header
        {0, 3, 0, true},      // flag not set: no leading block
        {16, 3, 300, false},  // the code says 1200 bytes but the frame header is elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "flag " << c.flag << " code " << c.code << " bytes " << c.bytes);
        TestRecording r(512);
        r.Add(0, kT, true);
        mkrec::Frame& fr = r.Add(0, kT + 1, false, 0, 42);
        fr.leadingFlag = c.flag;
        fr.leadingCode = c.code;
        mkrec::FrameHeader h;
        h.frameType = 2;
        h.blocks = 3;
        fr.record = mkrec::BuildFrameRecord(h, TestPayload(42), mkrec::MakeLeadingBlock(c.bytes));
        if (c.zeroFirstWord)
            fr.record[0] = fr.record[1] = 0;
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        FrameInfo info;
        ASSERT_NE(f.ReadNextFrame(1, info), nullptr);
        const BYTE* p = f.ReadNextFrame(1, info);
        if (c.readable) {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(info.nBlocks, 3);
            EXPECT_EQ(std::vector<uint8_t>(p, p + info.nLength), TestPayload(42));
        } else {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(f.m_nCursor, 1);
        }
    }
}

// Damaged frames fail their read without touching the status, and the reader says why; the cursor stays
// on them, so the next read goes on with the following frame.
TEST(Reader, UnreadableFramesAreSkippedOneByOne)
{
    struct Case {
        const char* what;
        void (*damage)(mkrec::Frame&);
        const char* reason;
    };
    const Case cases[] = {
        {"frame size 70000", [](mkrec::Frame& f) { f.record[0] = 0x70; f.record[1] = 0x11; f.record[2] = 0x01; },
         "its frame header declares an impossible frame size"},
        {"frame size below 32", [](mkrec::Frame& f) { f.record[0] = 20; },
         "its frame header declares an impossible frame size"},
        {"payload past the record", [](mkrec::Frame& f) { f.record.resize(f.record.size() - 1); },
         "its payload reaches past the end of its frame record"},
        {"record shorter than a header", [](mkrec::Frame& f) { f.record.resize(30); },
         "its frame record is too short for a frame header"},
        {"record longer than the buffer", [](mkrec::Frame& f) { f.length = kFrameBufferSize + 1; },
         "its frame record is longer than the reader's frame buffer"},
        {"offset past the data file", [](mkrec::Frame& f) { f.dataOffset = 0x7FFFFFF0; },
         "its frame record reaches past the end of the data file"},
        {"offset and length past the end", [](mkrec::Frame& f) { f.length = 60000; },
         "its frame record reaches past the end of the data file"},
        {"wrong sequence number", [](mkrec::Frame& f) { f.sequence = 99; }, "its index record cannot be read"},
        {"sequence points at another channel's record", [](mkrec::Frame& f) { f.sequence = 4; },
         "its index record belongs to another channel"},
        {"sequence points at an empty record", [](mkrec::Frame& f) { f.sequence = 5; }, "its index record is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRecording r(512);
        r.Add(0, kT, true, 0, 1);
        c.damage(r.Add(0, kT + 1, false, 0, 2));
        r.Add(0, kT + 2, false, 0, 3);
        r.Add(1, kT + 3, false, 0, 4);
        r.Add(0, kT + 4).empty = true;  // record 5
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        EXPECT_STREQ(f.GetLastError(), "");
        FrameInfo info;
        ASSERT_NE(f.ReadNextFrame(1, info), nullptr);
        EXPECT_STREQ(f.GetLastError(), "");
        const FrameRead read = f.ReadFrame(1, info);
        EXPECT_TRUE(read.IsUnreadable());
        EXPECT_EQ(read.pPayload, nullptr);
        EXPECT_EQ(read.nIndex, 1);
        EXPECT_EQ(read.tTime, kT + 1);
        EXPECT_STREQ(read.pszWhy, c.reason);
        EXPECT_STREQ(f.GetLastError(), c.reason);
        EXPECT_EQ(f.m_nStatus, RECORD_UNREADABLE_FRAME);
        EXPECT_EQ(f.m_nCursor, 1);
        const BYTE* p = f.ReadNextFrame(1, info);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(f.GetLastError(), "");  // a read that succeeds clears the reason
        EXPECT_EQ(info.nIndex, 2);
        EXPECT_EQ(std::vector<uint8_t>(p, p + info.nLength), TestPayload(3));
    }
}

// The status says what the last read, peek or seek found, never what an earlier one did: after a read
// ran to the end of the range, a rewind and a second pass reach the unreadable frame as unreadable, not
// as the end (the playback thread stops at the end of the range by this status).
TEST(Reader, TheStatusIsNeverLeftOverFromAnEarlierRead)
{
    TestRecording r(512);
    r.Add(0, kT, true, 0, 1);
    r.Add(0, kT + 1, false, 0, 2).length = kFrameBufferSize + 1;  // cannot be read
    r.Add(0, kT + 2, false, 0, 3);
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    FrameInfo info;
    // Each step, in order: what it does, then the status and the kind of read it gives.
    const struct {
        const char* what;
        std::function<FrameRead()> step;
        int status;
        ReadKind kind;
    } steps[] = {
        {"first frame", [&] { return f.ReadFrame(1, info); }, RECORD_OK, ReadKind::Frame},
        {"unreadable frame", [&] { return f.ReadFrame(1, info); }, RECORD_UNREADABLE_FRAME, ReadKind::Unreadable},
        {"third frame", [&] { return f.ReadFrame(1, info); }, RECORD_OK, ReadKind::Frame},
        {"end of range", [&] { return f.ReadFrame(1, info); }, RECORD_END_OF_RANGE, ReadKind::End},
        {"rewind", [&] { f.Rewind(); return FrameRead(); }, RECORD_OK, ReadKind::End},
        {"first frame again", [&] { return f.ReadFrame(1, info); }, RECORD_OK, ReadKind::Frame},
        {"unreadable frame again", [&] { return f.ReadFrame(1, info); }, RECORD_UNREADABLE_FRAME,
         ReadKind::Unreadable},
        {"peek at the third", [&] { f.PeekNextFrame(1, info); return FrameRead(); }, RECORD_OK, ReadKind::End},
        {"seek to the end", [&] { f.SeekToEnd(); return FrameRead(); }, RECORD_OK, ReadKind::End},
        {"peek past the end", [&] { f.PeekNextFrame(1, info); return FrameRead(); }, RECORD_END_OF_RANGE,
         ReadKind::End},
        {"seek to a time", [&] { f.SeekToTime(kT + 1); return FrameRead(); }, RECORD_OK, ReadKind::End},
        {"unreadable frame after the seek", [&] { return f.ReadFrame(1, info); }, RECORD_UNREADABLE_FRAME,
         ReadKind::Unreadable},
        {"back to the start", [&] { f.SetCursorBefore(0, 0); return FrameRead(); }, RECORD_OK, ReadKind::End},
        {"nothing before the start", [&] { f.FindPrevFrame(1, info); return FrameRead(); }, RECORD_START_OF_RANGE,
         ReadKind::End},
        {"a new range", [&] { f.SelectRange(kT, kT + 2); return FrameRead(); }, RECORD_OK, ReadKind::End},
    };
    for (const auto& s : steps) {
        const FrameRead read = s.step();
        EXPECT_EQ(f.m_nStatus, s.status) << s.what;
        EXPECT_EQ(read.kind, s.kind) << s.what;
    }
}

// What one reader reads of a channel: each frame's index, time and payload, in order.
std::vector<std::tuple<int, int32_t, std::vector<uint8_t>>> ReadChannel(CRecordReader& r, int c)
{
    std::vector<std::tuple<int, int32_t, std::vector<uint8_t>>> frames;
    FrameInfo info;
    r.Rewind();
    for (FrameRead read; !(read = r.ReadFrame(1u << c, info)).IsEnd();)
        if (read.IsFrame())
            frames.emplace_back(info.nIndex, info.tTime, std::vector<uint8_t>(read.pPayload, read.pPayload + info.nLength));
    return frames;
}

// Readers of one recording's index, each on a thread of its own with its own range and cursor, read
// exactly what the recording reads alone; the index stays alive while a reader holds it.
TEST(Reader, ManyReadersOfOneIndexReadInParallelWhatOneReads)
{
    TestRecording r(512);
    for (int i = 0; i < 400; ++i)
        r.Add(i % 4, kT + i / 4, i % 16 < 4, 0, i);
    r.rec.frames[37].length = kFrameBufferSize + 1;  // one unreadable frame
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    std::vector<std::tuple<int, int32_t, std::vector<uint8_t>>> alone[4];
    for (int c = 0; c < 4; ++c)
        alone[c] = ReadChannel(f, c);

    std::vector<std::unique_ptr<CRecordReader>> readers;
    for (int c = 0; c < 4; ++c)
        readers.push_back(std::make_unique<CRecordReader>(f.GetIndex()));
    // One reader's range and cursor are its own.
    ASSERT_TRUE(readers[3]->SelectRange(kT + 50, kT + 60));
    EXPECT_EQ(f.GetRangeStart(), kT);
    f.Close();  // the readers keep the index
    EXPECT_FALSE(f.m_bOpen);
    ASSERT_TRUE(readers[0]->m_bOpen);
    EXPECT_EQ(readers[0]->GetEntryCount(), 400u);
    readers[3]->SelectRange(kT, kT + 100);

    std::vector<std::tuple<int, int32_t, std::vector<uint8_t>>> parallel[4];
    std::vector<std::thread> threads;
    for (int c = 0; c < 4; ++c)
        threads.emplace_back([&, c] {
            for (int round = 0; round < 20; ++round)
                parallel[c] = ReadChannel(*readers[c], c);
        });
    for (std::thread& t : threads)
        t.join();
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(parallel[c], alone[c]) << c;
        EXPECT_EQ(alone[c].size(), c == 1 ? 99u : 100u) << c;  // frame 37 is channel 1's
    }
}

TEST(Reader, ReadsNothingWhenClosed)
{
    CRecordFile f;
    FrameInfo info;
    EXPECT_EQ(f.ReadNextFrame(1, info), nullptr);
    EXPECT_FALSE(f.PeekNextFrame(1, info));
    EXPECT_FALSE(f.FindPrevFrame(1, info));
    EXPECT_FALSE(f.GetFrameInfo(0, info));
    EXPECT_FALSE(f.SelectRange(0, 100));
    EXPECT_EQ(f.GetFrameCount(0), 0);
}

}  // namespace
