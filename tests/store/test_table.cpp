/*
 * Tests how CRecordFile and CRecordIndex build the index table of a recording that TestRecording
 * writes in format version 256 or 512. The tests check the entries' key distances, sub-second
 * bytes and record numbers, the per-channel frame counts and rates, the day maps with their span
 * chains, and range selection with save and restore. Each test queues frames with Add(channel,
 * time, key, sub-second byte, payload), then Open builds the table into a CRecordFile and the test
 * reads entries and frames back. The split_build part flattens everything CRecordIndex::Build
 * produces into one comparable value, so the Never, Always and Auto split modes can be checked for
 * equal results.
 */
#include "support/test_recording.h"

#include "platform/localtime.h"

namespace {

// Seconds for a local wall-clock time, so every expectation follows the test machine's time zone.
int64_t Local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return platform::MakeLocal(y, mo, d, h, mi, s);
}

TEST(Table, EntriesKeyDistancesCountsAndRates)
{
    // Both table versions must give the same entries for the same frames.
    for (int version : {256, 512}) {
        SCOPED_TRACE(version);
        const int64_t t = Local(2024, 5, 14, 10);
        TestRecording r(version);
        r.Add(2, t, false, 3);       // 0: channel 2 before any key frame of it
        r.Add(0, t, true, 0);        // 1: key
        r.Add(1, t, true, 12);       // 2
        r.Add(2, t, true, 24);       // 3
        r.Add(0, t + 1, false, 1);   // 4: three entries after channel 0's key
        r.Add(0, t + 1, false, 200); // 5: a sub-second byte above 127
        r.Add(3, t + 1, false, 28);  // 6
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        ASSERT_EQ(f.m_nEntries, 7u);
        const IndexEntry* e = f.GetEntries();
        // A channel with no earlier key counts from before the table: entry 0 gets 0 + 1 = 1, and
        // entry 6 (channel 3, never keyed) gets 7. Otherwise the distance is the index minus the
        // channel's last key, for example 4 - 1 = 3.
        EXPECT_EQ(e[0].wKeyDistance, 1);
        EXPECT_EQ(e[1].wKeyDistance, 0);
        EXPECT_EQ(e[4].wKeyDistance, 3);
        EXPECT_EQ(e[5].wKeyDistance, 4);
        EXPECT_EQ(e[6].wKeyDistance, 7);
        // Bit 7 marks a key and bits 0..6 keep the sub-second byte: key with 0 gives 0x80, key
        // with 24 gives 0x98, and non-key 200 gives 72.
        EXPECT_EQ(e[1].bySubSecond, 0x80);
        EXPECT_EQ(e[4].bySubSecond, 1);
        EXPECT_EQ(e[5].bySubSecond, 200 & 0x7F);
        EXPECT_EQ(e[3].bySubSecond, 0x80 | 24);
        // wRecord is the 1-based position of the record in the file.
        for (unsigned i = 0; i < 7; ++i)
            EXPECT_EQ(e[i].wRecord, i + 1);

        // Channel 0 has entries 1, 4 and 5; channel 2 has entries 0 and 3; channel 5 has none.
        // Channel 16 lies outside the channels counted and also gives 0.
        EXPECT_EQ(f.GetFrameCount(0), 3);
        EXPECT_EQ(f.GetFrameCount(2), 2);
        EXPECT_EQ(f.GetFrameCount(5), 0);
        EXPECT_EQ(f.GetFrameRate(0), 200);  // the raw byte counts while the table is built
        EXPECT_EQ(f.GetFrameRate(1), 12);
        // Rates come from the largest sub-second byte of the channel, normalised: 24 becomes 25
        // and 28 becomes 30, while 12 stays 12.
        EXPECT_EQ(f.GetFrameRate(2), 25);
        EXPECT_EQ(f.GetFrameRate(3), 30);
        EXPECT_EQ(f.GetFrameCount(16), 0);

        // The range's rates use bits 0..6 of the table entry.
        ASSERT_TRUE(f.SelectRange(t, t + 1));
        // 200 & 0x7F = 72, the low seven bits of entry 5.
        EXPECT_EQ(f.GetFrameRate(0), 200 & 0x7F);
        EXPECT_EQ(f.GetFrameCount(0), 3);
    }
}

TEST(Table, FrameRateNormalisation)
{
    // Each case writes a key with byte 0 and a non-key with the largest byte. From 24 to 27 the
    // rate becomes 25, from 28 to 32 it becomes 30, and outside those ranges it stays as given.
    const struct {
        int largest;
        int rate;
    } cases[] = {{12, 12}, {23, 23}, {24, 25}, {27, 25}, {28, 30}, {32, 30}, {33, 33}};
    for (const auto& c : cases) {
        TestRecording r(512);
        r.Add(0, Local(2024, 5, 14, 10), true, 0);
        r.Add(0, Local(2024, 5, 14, 10), false, c.largest);
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        EXPECT_EQ(f.GetFrameRate(0), c.rate) << c.largest;
    }
}

TEST(DayMap, SpanChainsFollowTheFrames)
{
    struct Case {
        const char* what;
        std::vector<int64_t> times;  // seconds after local midnight of 2024-05-14
        std::vector<int> chain;
    };
    // In a chain, negative numbers are seconds without frames and positive numbers are seconds
    // with frames, counted from local midnight. {5, 6, 8} gives a gap of 5, seconds 5 and 6, a gap
    // of 1 for second 7, then second 8. A repeated second adds nothing. A frame at second 15
    // arriving after 20 adds one second to the last span and makes no new span.
    const std::vector<Case> cases = {
        {"first frame at 00:00:05", {5}, {-5, 1}},
        {"gaps of one second", {5, 6, 8}, {-5, 2, -1, 1}},
        {"same second twice", {5, 5, 6}, {-5, 2}},
        {"at midnight", {0, 1, 2}, {3}},
        {"out of order lengthens", {10, 20, 15}, {-10, 1, -9, 2}},
        {"long gap", {0, 3600}, {1, -3599, 1}},
    };
    const int64_t midnight = Local(2024, 5, 14);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRecording r(512);
        for (int64_t s : c.times)
            r.Add(4, midnight + s, true);
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        EXPECT_EQ(Chain(f.GetDayPeriods(4, 2024, 5, 14)), c.chain);
        // One bit per channel that has frames on the day.
        EXPECT_EQ(f.GetDayChannels(2024, 5, 14), 1u << 4);
    }
}

TEST(DayMap, DaysChannelsAndMonths)
{
    TestRecording r(256);
    r.Add(0, Local(2024, 5, 31, 23, 59, 59), true);
    r.Add(1, Local(2024, 6, 1, 0, 0, 0), true);
    r.Add(0, Local(2024, 6, 1, 0, 0, 1), true);
    r.Add(15, Local(2024, 6, 3, 12), true);
    r.Add(0, Local(2024, 5, 31, 23, 59, 59), true);  // back on a known day
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    // Bit day - 1 of the month: 31 May sets bit 30, and 1 and 3 June set bits 0 and 2.
    EXPECT_EQ(f.GetRecordedDays(2024, 5), 1u << 30);
    EXPECT_EQ(f.GetRecordedDays(2024, 6), (1u << 0) | (1u << 2));
    EXPECT_EQ(f.GetRecordedDays(2023, 6), 0u);
    EXPECT_EQ(f.GetRecordedDays(2024 + 65536, 6), (1u << 0) | (1u << 2));  // year compared as 16 bits
    // Channels 0 and 1 both have frames on 1 June.
    EXPECT_EQ(f.GetDayChannels(2024, 6, 1), 3u);
    EXPECT_EQ(f.GetDayChannels(2024, 6, 3), 1u << 15);
    // A channel without frames on that day has no chain at all.
    EXPECT_EQ(f.GetDayPeriods(2, 2024, 6, 1), nullptr);
    EXPECT_EQ(Chain(f.GetDayPeriods(0, 2024, 6, 1)), (std::vector<int>{-1, 1}));
    // The frame back on 31 May comes after one on 1 June: a negative step lengthens the last span.
    EXPECT_EQ(Chain(f.GetDayPeriods(0, 2024, 5, 31)), (std::vector<int>{-86399, 2}));
    // Days in the order they first occur.
    const DayRecord* d = f.GetDays(0);
    // Channel 0 records 31 May and then 1 June. Its second frame on 31 May adds no new day.
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->byMonth, 5);
    ASSERT_NE(d->pNext, nullptr);
    EXPECT_EQ(d->pNext->byDay, 1);
    EXPECT_EQ(d->pNext->pNext, nullptr);
}

TEST(DayMap, SpansCountRealSecondsAcrossDaylightSaving)
{
    // In Berlin 2024-03-31 has 23 hours: 03:00 local is 7200 s after midnight.
    TestRecording r(512);
    r.Add(0, Local(2024, 3, 31, 3, 0, 0), true);
    r.Add(0, Local(2024, 3, 31, 23, 59, 59), true);
    r.Add(0, Local(2024, 4, 1, 0, 0, 0), true);
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    // The test takes a standard bias of -60 as Berlin. Any other zone is expected to have a full
    // day on this date, with 03:00 at 10800 s.
    const bool berlin = platform::StandardBias() == -60;
    const int before = berlin ? 7200 : 10800;
    const int day = berlin ? 82800 : 86400;
    // In Berlin this is -7200, 1, -75598, 1, because the gap up to 23:59:59 (second 82799) is
    // counted in real seconds of the 23-hour day.
    EXPECT_EQ(Chain(f.GetDayPeriods(0, 2024, 3, 31)), (std::vector<int>{-before, 1, -(day - before - 2), 1}));
    // The next day starts with its own chain: one second at midnight.
    EXPECT_EQ(Chain(f.GetDayPeriods(0, 2024, 4, 1)), (std::vector<int>{1}));
}

TEST(Table, Version512SkipsEmptyRecordsAndAcceptsShorterIndexes)
{
    const int64_t t = Local(2024, 5, 14, 10);
    TestRecording r(512);
    r.Add(0, t, true).empty = true;
    r.Add(0, t + 1, true);
    r.Add(0, t + 2).empty = true;
    r.Add(0, t + 3);
    r.rec.recordCount = 4;  // header announces four; two are valid
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    // Only the two non-empty records become entries, and they keep their record numbers 2 and 4.
    EXPECT_EQ(f.m_nEntries, 2u);
    EXPECT_EQ(f.GetEntries()[0].wRecord, 2u);
    EXPECT_EQ(f.GetEntries()[1].wRecord, 4u);
    FrameInfo info;
    // The first argument is a channel mask, with bit 0 for channel 0.
    ASSERT_NE(f.ReadNextFrame(1, info), nullptr);
    EXPECT_EQ(info.tTime, t + 1);
    ASSERT_NE(f.ReadNextFrame(1, info), nullptr);
    EXPECT_EQ(info.tTime, t + 3);
}

TEST(Table, Version512TakesSurplusRecordsWhileTheyContinueTheChain)
{
    const int64_t t = Local(2024, 5, 14, 10);
    struct Case {
        const char* what;
        int surplus;
        int breakAt;  // index in surplus whose sequence number breaks the chain; -1 none
        int breakOffsetAt;
        uint32_t offset;     // the data offset of the record at breakOffsetAt
        unsigned expected;
        unsigned passedOver; // the records from the break on
    };
    // There are two counted frames, then the surplus. With a break at surplus 1, surplus 0 is
    // taken (2 + 1 = 3 entries), and surplus 1 and 2 are passed over. A bad data offset stops the
    // chain in the same way as a bad sequence number.
    const Case cases[] = {
        {"all continue", 3, -1, -1, 0, 5, 0},
        {"second breaks by sequence", 3, 1, -1, 0, 3, 2},
        {"first breaks by offset", 2, -1, 0, 5, 2, 2},
        {"second's data lies past the end of the data file", 3, -1, 1, 0x7FFFFF00u, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRecording r(512);
        r.Add(0, t, true);
        r.Add(0, t + 1);
        for (int i = 0; i < c.surplus; ++i) {
            r.Add(0, t + 2 + i);
            // Moves the frame just added out of the counted frames and into the surplus.
            mkrec::Frame s = r.rec.frames.back();
            r.rec.frames.pop_back();
            if (i == c.breakAt)
                s.sequence = 100;
            if (i == c.breakOffsetAt)
                s.dataOffset = c.offset;
            r.rec.surplus.push_back(s);
        }
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        EXPECT_EQ(f.m_nEntries, c.expected);
        EXPECT_EQ(f.GetPassedOverRecords(), c.passedOver);
        EXPECT_EQ(f.GetFrameCount(0), static_cast<int>(c.expected));
        // Every entry taken reads back with its own time.
        FrameInfo info;
        // Entries come back in order with times t + i. After the last one, the read ends with
        // RECORD_END_OF_RANGE.
        for (unsigned i = 0; i < c.expected; ++i) {
            ASSERT_NE(f.ReadNextFrame(1, info), nullptr) << i;
            EXPECT_EQ(info.tTime, t + i);
        }
        EXPECT_EQ(f.ReadNextFrame(1, info), nullptr);
        EXPECT_EQ(f.m_nStatus, RECORD_END_OF_RANGE);
    }
}

TEST(Table, ChannelsAbove15KeepTheirEntryButAreNeverRead)
{
    const int64_t t = Local(2024, 5, 14, 10);
    for (int version : {256, 512}) {
        SCOPED_TRACE(version);
        TestRecording r(version);
        r.Add(0, t, true, 24);
        r.Add(200, t, true, 30);
        r.Add(31, t + 1, false, 30);
        r.Add(0, t + 2);
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        // The frames of channels 200 and 31 still take table slots.
        EXPECT_EQ(f.m_nEntries, 4u);
        EXPECT_EQ(f.GetFrameCount(0), 2);
        EXPECT_EQ(f.GetFrameRate(0), 25);
        // This is counted from channel 0's key at entry 0, across the two slots of the high
        // channels.
        EXPECT_EQ(f.GetEntries()[3].wKeyDistance, 3);
        FrameInfo info;
        // Even with every mask bit set, reading skips entries 1 and 2 and returns entries 0 and 3.
        // FindPrevFrame then steps back over them to entry 0.
        ASSERT_NE(f.ReadNextFrame(0xFFFFFFFFu, info), nullptr);
        EXPECT_EQ(info.nIndex, 0);
        ASSERT_NE(f.ReadNextFrame(0xFFFFFFFFu, info), nullptr);
        EXPECT_EQ(info.nIndex, 3);
        EXPECT_TRUE(f.FindPrevFrame(0xFFFFFFFFu, info));
        EXPECT_EQ(info.nIndex, 0);
        ASSERT_TRUE(f.SelectRange(t, t + 2));
        EXPECT_EQ(f.GetFrameCount(0), 2);
    }
}

TEST(Table, MoreThan65535RecordsAreFoundAgain)
{
    const int64_t t = Local(2024, 5, 14, 0);
    TestRecording r(512);
    const int kFrames = 70000;
    r.rec.frames.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i)
        r.Add(i % 2, t + i / 4, i % 50 < 2, i % 4, i);
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    ASSERT_EQ(f.m_nEntries, static_cast<unsigned>(kFrames));
    const int target = 65536 + 1234;
    // Record numbers go past 16 bits: entry 66770 is record 66771.
    EXPECT_EQ(f.GetEntries()[target].wRecord, static_cast<uint32_t>(target + 1));
    f.SetCursorBefore(0, target);
    FrameInfo info;
    // The mask selects only the target's channel, so the next frame read is the target itself.
    const BYTE* p = f.ReadNextFrame(1u << (target % 2), info);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(info.nIndex, target);
    EXPECT_EQ(info.tTime, t + target / 4);
    const std::vector<uint8_t> expected = TestPayload(target);
    ASSERT_EQ(info.nLength, static_cast<int>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(p, p + info.nLength), expected);
}

TEST(Range, SelectRangeBoundsAndCounts)
{
    const int64_t midnight = Local(2024, 5, 14);
    TestRecording r(512);
    r.Add(0, midnight - 10, true);       // 0: the previous day
    r.Add(0, midnight + 100, true);      // 1
    r.Add(1, midnight + 200, true, 24);  // 2
    r.Add(0, midnight + 300);            // 3
    r.Add(0, midnight + 86400, true);    // 4: next midnight
    r.Add(1, midnight + 90000);          // 5
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    // Before any selection the range spans the first and the last entry's times.
    EXPECT_EQ(f.GetRangeStart(), midnight - 10);
    EXPECT_EQ(f.GetRangeEnd(), midnight + 90000);

    // Entry 0 falls before the start and entry 5 after the end. Entry 4, exactly at the end, is
    // included. Channel 0 then counts entries 1, 3 and 4, and the rate of channel 1 is 25 from
    // byte 24.
    ASSERT_TRUE(f.SelectRange(midnight, midnight + 86400));
    EXPECT_EQ(f.m_nRangeFirst, 1);
    EXPECT_EQ(f.m_nRangeLast, 4);
    EXPECT_EQ(f.m_nCursor, 0);
    EXPECT_EQ(f.GetRangeStart(), midnight + 100);
    EXPECT_EQ(f.GetRangeEnd(), midnight + 86400);
    EXPECT_EQ(f.GetFrameCount(0), 3);
    EXPECT_EQ(f.GetFrameCount(1), 1);
    EXPECT_EQ(f.GetFrameRate(1), 25);

    // Ending exactly at a frame includes it.
    ASSERT_TRUE(f.SelectRange(midnight + 150, midnight + 300));
    EXPECT_EQ(f.m_nRangeFirst, 2);
    EXPECT_EQ(f.m_nRangeLast, 3);
    EXPECT_EQ(f.GetRangeEnd(), midnight + 300);

    // No frame inside: the first entry after the interval becomes first and last.
    ASSERT_TRUE(f.SelectRange(midnight + 400, midnight + 500));
    // The range start becomes entry 4's time, but the end stays the requested midnight + 500. The
    // count still shows 1, yet reading returns nothing.
    EXPECT_EQ(f.m_nRangeFirst, 4);
    EXPECT_EQ(f.m_nRangeLast, 4);
    EXPECT_EQ(f.GetRangeStart(), midnight + 86400);
    EXPECT_EQ(f.GetRangeEnd(), midnight + 500);
    EXPECT_EQ(f.GetFrameCount(0), 1);
    FrameInfo info;
    EXPECT_EQ(f.ReadNextFrame(1, info), nullptr);
    EXPECT_EQ(f.m_nStatus, RECORD_END_OF_RANGE);

    // Inverted or outside: refused, nothing changes.
    ASSERT_TRUE(f.SelectRange(midnight, midnight + 86400));
    EXPECT_FALSE(f.SelectRange(midnight + 10, midnight));
    EXPECT_FALSE(f.SelectRange(midnight + 100000, midnight + 200000));
    EXPECT_FALSE(f.SelectRange(midnight - 1000, midnight - 500));
    EXPECT_EQ(f.m_nRangeFirst, 1);
    EXPECT_EQ(f.m_nRangeLast, 4);
}

TEST(Range, RunEndsAtTheFirstLaterEntry)
{
    const int64_t t = Local(2024, 5, 14, 10);
    TestRecording r(256);
    r.Add(0, t, true);
    r.Add(0, t + 50);
    r.Add(0, t + 5);  // earlier again, after the run has ended
    r.Add(0, t + 60);
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    // The run ends at t + 50. The t + 5 entry after it is not taken, although its time lies inside
    // the interval.
    ASSERT_TRUE(f.SelectRange(t, t + 10));
    EXPECT_EQ(f.m_nRangeLast, 0);
    EXPECT_EQ(f.GetFrameCount(0), 1);
}

TEST(Range, SaveAndRestore)
{
    const int64_t t = Local(2024, 5, 14, 10);
    TestRecording r(512);
    for (int i = 0; i < 6; ++i)
        r.Add(0, t + i, i == 0);
    CRecordFile f;
    // SaveRange fails before anything is opened. RestoreRange fails until a range has been saved.
    EXPECT_FALSE(f.SaveRange());
    ASSERT_TRUE(r.Open(f));
    EXPECT_FALSE(f.RestoreRange());
    ASSERT_TRUE(f.SelectRange(t + 1, t + 3));
    FrameInfo info;
    ASSERT_NE(f.ReadNextFrame(1, info), nullptr);
    // The range t + 1..t + 3 is saved with the cursor at 1, after one frame has been read.
    ASSERT_TRUE(f.SaveRange());
    ASSERT_TRUE(f.SelectRange(t, t + 5));
    f.SeekToEnd();
    EXPECT_EQ(f.ReadNextFrame(1, info), nullptr);
    ASSERT_EQ(f.m_nStatus, RECORD_END_OF_RANGE);
    // Restoring brings back the range, the cursor and a cleared status. A second restore fails, so
    // a saved range can be restored once.
    ASSERT_TRUE(f.RestoreRange());
    EXPECT_EQ(f.GetRangeStart(), t + 1);
    EXPECT_EQ(f.GetRangeEnd(), t + 3);
    EXPECT_EQ(f.m_nCursor, 1);
    EXPECT_EQ(f.m_nStatus, 0);
    EXPECT_EQ(f.GetFrameCount(0), 3);
    EXPECT_FALSE(f.RestoreRange());
}

}  // namespace

namespace split_build {

// Everything Build makes, in a form that compares whole: the entries, the counts, the passed-over
// records and each channel's days with their span chains.
struct Built {
    bool ok = false;
    int status = 0;
    std::vector<uint8_t> entries;
    std::vector<int> frames, rates;
    unsigned passedOver = 0;
    std::vector<std::vector<int64_t>> days;  // per channel: year, month, day, start, end, spans..., 0
    std::tuple<int32_t, int32_t, bool> span;  // GetSecondsSpan: earliest, latest, in order
    bool operator==(const Built&) const = default;
};

Built BuildIndex(const std::string& path, CRecordIndex::BuildSplit split)
{
    CRecordIndex index;
    Built b;
    std::string why;
    // When the build fails, only ok and status are filled in, so failed builds compare equal by
    // their status alone.
    b.ok = index.Build(path.c_str(), b.status, why, split) != FALSE;
    if (!b.ok)
        return b;
    // The entries are compared byte for byte over GetEntryCount() * sizeof(IndexEntry).
    const auto* bytes = reinterpret_cast<const uint8_t*>(index.GetEntries());
    b.entries.assign(bytes, bytes + index.GetEntryCount() * sizeof(IndexEntry));
    b.frames.assign(std::begin(index.GetFrames()), std::end(index.GetFrames()));
    b.rates.assign(std::begin(index.GetFrameRates()), std::end(index.GetFrameRates()));
    b.passedOver = index.GetPassedOverRecords();
    const CRecordIndex::SecondsSpan& span = index.GetSecondsSpan();
    b.span = {span.tFirst, span.tLast, span.bInOrder};
    // For each channel and each day in list order: year, month, day, the day's start and end, its
    // span lengths, then 0.
    for (int c = 0; c < kRecordChannels; ++c) {
        std::vector<int64_t> v;
        for (const DayRecord* d = index.GetDays(c); d; d = d->pNext) {
            v.insert(v.end(), {d->wYear, d->byMonth, d->byDay, d->tDayStart, d->tDayEnd});
            for (const PeriodSpan* s = d->pSpans; s; s = s->pNext)
                v.push_back(s->nSeconds);
            v.push_back(0);
        }
        b.days.push_back(v);
    }
    return b;
}

}  // namespace split_build

// The table built in two halves at once, or in one run of the same loop, equals the one built record
// by record, its seconds' span too. The halves meet at 45%
// of the records; the cases put key frames, empty records, day changes and surplus records on both
// sides of that cut.
TEST(Table, TheSplitBuildEqualsThePlainBuild)
{
    using split_build::BuildIndex;
    const int64_t t = Local(2024, 5, 14, 23, 59, 50);
    struct Case {
        const char* what;
        std::function<void(TestRecording&)> make;
    };
    // 40 frames of channels 0..3 and 200, one per second, key frames of channel c every 7 + c frames of
    // it; channel 2 none after its first; channel 3 only in the second half. Midnight falls at frame 10.
    const auto mixed = [t](TestRecording& r, int nFrames) {
        int seen[4] = {};
        for (int i = 0; i < nFrames; ++i) {
            // Every fifth frame is channel 200. The first 20 frames use channels 0..2 and later
            // frames use channels 0..3.
            const int c = i % 5 == 4 ? 200 : (i < 20 ? i % 3 : i % 4);
            // Channel 200 frames are always keys, and channel 2 is keyed only on its first frame.
            // Channel c is keyed on its own 0th, (7 + c)th, ... frame, as counted by seen.
            const bool key = c == 200 || (c == 2 ? seen[2] == 0 : seen[c] % (7 + c) == 0);
            r.Add(c, t + i / 2, key, i % 4);
            if (c < 4)
                seen[c] += 1;
        }
    };
    const Case cases[] = {
        {"keys, channels and midnight on both sides", [&](TestRecording& r) { mixed(r, 40); }},
        {"an empty record in the first half", [&](TestRecording& r) {
             mixed(r, 40);
             r.rec.frames[5].empty = true;
         }},
        {"empty records in the second half, the count reached before the end", [&](TestRecording& r) {
             mixed(r, 40);
             r.rec.frames[25].empty = true;
             r.rec.frames[30].empty = true;
             // The header count of 36 lies below the 40 frames written.
             r.rec.recordCount = 36;
         }},
        {"fewer records than the header says", [&](TestRecording& r) {
             mixed(r, 30);
             r.rec.recordCount = 45;
         }},
        {"surplus records that continue, then one that breaks", [&](TestRecording& r) {
             mixed(r, 24);
             // Four channel-1 frames become surplus. The third one gets sequence 999, so only the
             // first two continue the chain.
             for (int i = 0; i < 4; ++i) {
                 r.Add(1, t + 30 + i);
                 r.rec.surplus.push_back(r.rec.frames.back());
                 r.rec.frames.pop_back();
             }
             r.rec.surplus[2].sequence = 999;
         }},
        {"times back on an earlier day across the cut", [&](TestRecording& r) {
             // The first 15 frames lie at t + 20 onward. The rest lie a day earlier, so later
             // frames go back to an earlier day.
             for (int i = 0; i < 30; ++i)
                 r.Add(i % 2, i < 15 ? t + 20 + i : t - 86400 + i, i % 6 == 0);
         }},
        {"one record", [&](TestRecording& r) { r.Add(0, t, true); }},
        {"two records", [&](TestRecording& r) {
             r.Add(0, t, true);
             r.Add(0, t + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRecording r(512);
        c.make(r);
        r.Write();
        // The record-by-record build is the reference that the other two modes must match.
        const auto plain = BuildIndex(r.Path(), CRecordIndex::BuildSplit::Never);
        ASSERT_TRUE(plain.ok) << plain.status;
        EXPECT_TRUE(BuildIndex(r.Path(), CRecordIndex::BuildSplit::Always) == plain);
        // Below kSplitRecords the default fills the table in one run of the split build's loop.
        EXPECT_TRUE(BuildIndex(r.Path(), CRecordIndex::BuildSplit::Auto) == plain);
    }

    // A large index as a real recording has it, split by default.
    TestRecording big(512);
    // A fixed-seed linear congruential sequence makes the large recording the same on every run.
    // Channels come from bits 16 and up, keys from (x >> 8) % 50 == 0, and frames come 40 per
    // second. kSplitRecords + 5000 records make Auto take the split.
    uint32_t x = 12345;
    for (unsigned i = 0; i < CRecordIndex::kSplitRecords + 5000; ++i) {
        x = x * 1103515245u + 12345u;
        big.Add(static_cast<int>((x >> 16) % 16), t + i / 40, (x >> 8) % 50 == 0, static_cast<int>(i % 6), 0);
    }
    big.Write();
    const auto plain = BuildIndex(big.Path(), CRecordIndex::BuildSplit::Never);
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(BuildIndex(big.Path(), CRecordIndex::BuildSplit::Auto) == plain);
}
