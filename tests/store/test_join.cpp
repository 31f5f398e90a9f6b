// A recorder's backup in several file pairs, joined into one recording: it reads as the backup made in
// one pair would, a frame that two pairs hold counted once, two that disagree both kept and listed.
#include "support/split_backup.h"
#include "support/test_recording.h"

#include "generator.h"
#include "platform/localtime.h"
#include "store/record_file.h"
#include "store/record_layout.h"
#include "store/recorder_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Every frame a reader gives over the whole recording, as it gives it.
struct ReadFrameRow {
    int nIndex, nChannel, nSubSecond, nKeyDistance;
    int32_t tTime;
    std::vector<uint8_t> payload;
    bool operator==(const ReadFrameRow&) const = default;
};

std::vector<ReadFrameRow> ReadAll(CRecordFile& f)
{
    std::vector<ReadFrameRow> rows;
    f.Rewind();
    FrameInfo info;
    for (FrameRead r = f.ReadFrame(0xFFFF, info); !r.IsEnd(); r = f.ReadFrame(0xFFFF, info)) {
        EXPECT_TRUE(r.IsFrame()) << r.pszWhy;
        if (r.IsFrame())
            rows.push_back({info.nIndex, info.nChannel, info.nSubSecond, info.nKeyDistance, info.tTime,
                            std::vector<uint8_t>(r.pPayload, r.pPayload + info.nLength)});
    }
    return rows;
}

// Two channels over two days with real pictures (every frame's record its own bytes).
mkrec::Recording MakeBackup()
{
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 64, 48, 2, 4), mkrec::MakeChannel(2, 64, 48, 1, 3)};
    const int64_t day = platform::MakeLocal(2024, 5, 14, 23, 59, 50);
    plan.segments = {{day, 20}, {day + 3600, 6}};
    return mkrec::BuildRecording(plan);
}

std::vector<std::string> WriteParts(const TempDir& dir, const std::vector<mkrec::Recording>& parts)
{
    std::vector<std::string> paths;
    for (size_t k = 0; k < parts.size(); ++k) {
        paths.push_back(dir.file("cam-" + std::to_string(k + 1) + ".vok"));
        std::string err;
        EXPECT_TRUE(mkrec::WriteRecording(parts[k], paths.back(), &err)) << err;
    }
    return paths;
}

}  // namespace

TEST(Join, ASplitBackupReadsAsTheWholeBackup)
{
    TempDir dir;
    const mkrec::Recording whole = MakeBackup();
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(whole, dir.file("whole.vok"), &err)) << err;
    const std::vector<std::string> paths = WriteSplitBackup(dir.path(), whole, {3, false, 3, 1});
    CRecordFile one, joined;
    ASSERT_TRUE(one.Open(dir.file("whole.vok").c_str()));
    // Given out of order: the parts are taken in order of their first second.
    ASSERT_TRUE(joined.OpenJoined({paths[2], paths[0], paths[1]})) << joined.GetOpenFailure();

    const CRecordIndex& index = *joined.GetIndex();
    ASSERT_EQ(index.GetPartCount(), 3);
    EXPECT_EQ(index.GetRepeatsTakenOnce(), 6u);  // three frames at each of two seams
    EXPECT_TRUE(index.GetConflicts().empty());
    EXPECT_EQ(index.GetPart(0).GetDataPath(), paths[0]);
    ASSERT_EQ(joined.GetEntryCount(), one.GetEntryCount());
    for (unsigned int i = 0; i < one.GetEntryCount(); ++i) {
        const IndexEntry &a = one.GetEntries()[i], &b = joined.GetEntries()[i];
        EXPECT_EQ(std::tie(a.tTime, a.byChannel, a.bySubSecond, a.wKeyDistance),
                  std::tie(b.tTime, b.byChannel, b.bySubSecond, b.wKeyDistance))
            << i;
        // Each entry is its part's: the part's own entry has its channel and second.
        const IndexEntry& inPart = index.GetPart(index.GetPartOf(static_cast<int>(i))).GetEntries()[index.GetPartEntry(static_cast<int>(i))];
        EXPECT_EQ(std::tie(inPart.tTime, inPart.byChannel), std::tie(b.tTime, b.byChannel)) << i;
    }
    for (int c = 0; c < kRecordChannels; ++c) {
        EXPECT_EQ(joined.GetFrameCount(c), one.GetFrameCount(c)) << c;
        EXPECT_EQ(joined.GetFrameRate(c), one.GetFrameRate(c)) << c;
        for (int day : {14, 15}) {
            std::vector<int32_t> a, b;
            for (const PeriodSpan* s = one.GetDayPeriods(c, 2024, 5, day); s; s = s->pNext)
                a.push_back(s->nSeconds);
            for (const PeriodSpan* s = joined.GetDayPeriods(c, 2024, 5, day); s; s = s->pNext)
                b.push_back(s->nSeconds);
            EXPECT_EQ(a, b) << c << " " << day;
        }
    }
    EXPECT_EQ(joined.GetRecordedDays(2024, 5), one.GetRecordedDays(2024, 5));
    const std::vector<ReadFrameRow> rows = ReadAll(joined);
    EXPECT_EQ(rows.size(), one.GetEntryCount());
    EXPECT_TRUE(rows == ReadAll(one));

    // Mapped reads and positional reads of the joined index give each entry alike.
    const auto mapped = index.MapFiles(CRecordIndex::FileReads::Mapped);
    const auto plain = index.MapFiles(CRecordIndex::FileReads::Plain);
    ASSERT_EQ(mapped->parts.size(), 3u);
    std::vector<BYTE> buffer(kFrameBufferSize);
    for (int i = 0; i < static_cast<int>(index.GetEntryCount()); ++i) {
        FrameInfo a, b;
        const BYTE *pa = nullptr, *pb = nullptr;
        size_t ha = 0, hb = 0;
        ASSERT_STREQ(index.ReadMappedEntry(*mapped, i, buffer.data(), &pa, a, ha), "");
        const std::vector<BYTE> fromMap(pa, pa + ha + kFrameHeaderSize + static_cast<size_t>(a.nLength));
        ASSERT_STREQ(index.ReadMappedEntry(*plain, i, buffer.data(), &pb, b, hb), "");
        EXPECT_EQ(fromMap, std::vector<BYTE>(pb, pb + hb + kFrameHeaderSize + static_cast<size_t>(b.nLength))) << i;
        EXPECT_EQ(std::tie(a.nIndex, a.nKeyDistance, a.tTime, a.nChannel), std::tie(b.nIndex, b.nKeyDistance, b.tTime, b.nChannel));
        EXPECT_EQ(a.nIndex, i);
    }
}

// Where two file pairs both hold a moment of a channel: the same frame is taken once; frames that
// differ are both kept, in the order of their pairs, and listed.
TEST(Join, FramesThatDisagreeAreBothKeptAndListed)
{
    TempDir dir;
    const mkrec::Recording whole = MakeBackup();
    std::vector<mkrec::Recording> parts = mkrec::SplitRecording(whole, {2, false, 2, 1});
    // The second pair's first frame (a repeat of the first pair's last but one) changed in its last byte.
    parts[1].frames[0].record.back() ^= 0x5A;
    const std::vector<std::string> paths = WriteParts(dir, parts);
    CRecordFile joined;
    ASSERT_TRUE(joined.OpenJoined(paths)) << joined.GetOpenFailure();
    const CRecordIndex& index = *joined.GetIndex();
    EXPECT_EQ(index.GetRepeatsTakenOnce(), 1u);
    ASSERT_EQ(joined.GetEntryCount(), whole.frames.size() + 1);
    ASSERT_EQ(index.GetConflicts().size(), 1u);
    const CRecordIndex::Conflict c = index.GetConflicts()[0];
    const int firstSize = static_cast<int>(parts[0].frames.size());
    EXPECT_EQ(c.nFirst, firstSize - 2);
    EXPECT_EQ(c.nSecond, firstSize);
    EXPECT_EQ(index.GetPartOf(c.nFirst), 0);
    EXPECT_EQ(index.GetPartOf(c.nSecond), 1);
    const IndexEntry &a = joined.GetEntries()[c.nFirst], &b = joined.GetEntries()[c.nSecond];
    EXPECT_EQ(std::tie(a.tTime, a.byChannel, a.bySubSecond), std::tie(b.tTime, b.byChannel, b.bySubSecond));
}

TEST(Join, WhatCannotBeJoinedSaysWhy)
{
    TempDir dir;
    mkrec::Recording whole = MakeBackup();
    std::vector<mkrec::Recording> parts = mkrec::SplitRecording(whole, {2, false, 0, 1});
    parts[1].version = 256;
    for (mkrec::Frame& f : parts[1].frames)
        f.hundredths = 0;
    const std::vector<std::string> paths = WriteParts(dir, parts);
    CRecordFile f;
    EXPECT_FALSE(f.OpenJoined(paths));
    EXPECT_EQ(f.m_nStatus, RECORD_HEADERS_DIFFER);
    EXPECT_NE(f.GetOpenFailure().find("index versions 512"), std::string::npos) << f.GetOpenFailure();
    EXPECT_NE(f.GetOpenFailure().find(paths[1]), std::string::npos) << f.GetOpenFailure();

    EXPECT_FALSE(f.OpenJoined({paths[0], dir.file("missing.vok")}));
    EXPECT_EQ(f.m_nStatus, RECORD_NO_DATA_FILE);
    EXPECT_NE(f.GetOpenFailure().find("missing.vok"), std::string::npos) << f.GetOpenFailure();

    std::string why;
    EXPECT_EQ(CRecordIndex::Join({}, why), nullptr);
    EXPECT_FALSE(why.empty());
    // One pair opens as itself.
    ASSERT_TRUE(f.OpenJoined({paths[0]}));
    EXPECT_EQ(f.GetIndex()->GetPartCount(), 1);
}

// Files and folders as the user names them: the data files found (below folders too, each once), grouped
// by the recorder that made them; what is missing or cannot be opened is named.
TEST(RecorderGroups, FilesAndFoldersGroupedByRecorder)
{
    TempDir dir;
    mkrec::Recording gate = MakeBackup(), car = MakeBackup();
    std::fill(std::begin(gate.identifier), std::end(gate.identifier), uint8_t{0});
    std::fill(std::begin(car.identifier), std::end(car.identifier), uint8_t{0});
    std::copy_n("Gate", 4, gate.identifier);
    std::copy_n("Car", 3, car.identifier);
    std::filesystem::create_directories(dir.file("usb/day1"));
    std::filesystem::create_directories(dir.file("empty"));
    std::string err;
    const std::vector<mkrec::Recording> gates = mkrec::SplitRecording(gate, {2, false, 0, 1});
    ASSERT_TRUE(mkrec::WriteRecording(gates[1], dir.file("usb/day1/gate-2.VOK"), &err)) << err;
    ASSERT_TRUE(mkrec::WriteRecording(gates[0], dir.file("usb/gate-1.vok"), &err)) << err;
    ASSERT_TRUE(mkrec::WriteRecording(car, dir.file("car.vok"), &err)) << err;
    {
        std::ofstream junk(dir.file("usb/day1/broken.vok"), std::ios::binary);
        junk << "not a recording";
        std::ofstream note(dir.file("usb/readme.txt"));
        note << "a file that is no recording";
    }
    std::vector<std::string> notFound;
    const std::vector<std::string> files = FindDataFiles(
        {dir.file("car.vok"), dir.file("usb"), dir.file("usb/gate-1.vok"), dir.file("empty"), dir.file("gone.vok")},
        notFound);
    EXPECT_EQ(files, (std::vector<std::string>{dir.file("car.vok"), dir.file("usb/day1/broken.vok"),
                                               dir.file("usb/day1/gate-2.VOK"), dir.file("usb/gate-1.vok")}));
    EXPECT_EQ(notFound, (std::vector<std::string>{dir.file("empty"), dir.file("gone.vok")}));

    const RecorderGroups groups = OpenRecorderGroups(files);
    ASSERT_EQ(groups.recorders.size(), 2u);
    EXPECT_EQ(groups.recorders[0].identifierText, "Car");
    EXPECT_EQ(groups.recorders[1].identifierText, "Gate");
    ASSERT_EQ(groups.recorders[1].parts.size(), 2u);
    EXPECT_EQ(DescribeRecorderGroup(groups.recorders[1]), "Gate (2 file pairs: gate-2.VOK, gate-1.vok)");
    ASSERT_EQ(groups.failures.size(), 1u);
    EXPECT_EQ(groups.failures[0].path, dir.file("usb/day1/broken.vok"));
    EXPECT_EQ(groups.failures[0].nStatus, RECORD_BAD_DATA_HEADER);

    // The gate's two pairs, named out of order, join into the whole backup.
    std::string why;
    const std::shared_ptr<const CRecordIndex> joined = CRecordIndex::Join(groups.recorders[1].parts, why);
    ASSERT_TRUE(joined) << why;
    EXPECT_EQ(joined->GetEntryCount(), gate.frames.size());
    EXPECT_EQ(joined->GetPart(0).GetDataPath(), dir.file("usb/gate-1.vok"));
}

namespace {

// Everything a joined index holds that a reader, a search or the calendar sees, for comparing two.
struct JoinedView {
    std::vector<std::tuple<uint32_t, int32_t, int, int, int>> entries;  // record, second, channel, sub, key distance
    std::vector<std::pair<int, int>> partOf;                            // part, entry there
    std::vector<std::string> partPaths;
    std::vector<CRecordIndex::Conflict> conflicts;
    unsigned int repeats = 0;
    std::vector<int> frames, rates;
    std::vector<std::vector<int32_t>> days;  // per channel: year, month, day, then the spans, for each day
    std::string dataPath;
    int32_t pairing = 0;
    unsigned int passedOver = 0;
    bool operator==(const JoinedView&) const = default;
};

JoinedView ViewOf(const CRecordIndex& index)
{
    JoinedView v;
    for (int i = 0; i < static_cast<int>(index.GetEntryCount()); ++i) {
        const IndexEntry& e = index.GetEntries()[i];
        v.entries.emplace_back(e.wRecord, e.tTime, e.byChannel, e.bySubSecond, e.wKeyDistance);
        v.partOf.emplace_back(index.GetPartOf(i), index.GetPartEntry(i));
    }
    for (int k = 0; k < index.GetPartCount(); ++k)
        v.partPaths.push_back(index.GetPart(k).GetDataPath());
    v.conflicts = index.GetConflicts();
    v.repeats = index.GetRepeatsTakenOnce();
    for (int c = 0; c < kRecordChannels; ++c) {
        v.frames.push_back(index.GetFrames()[c]);
        v.rates.push_back(index.GetFrameRates()[c]);
        std::vector<int32_t> days;
        for (const DayRecord* d = index.GetDays(c); d; d = d->pNext) {
            days.insert(days.end(), {d->wYear, d->byMonth, d->byDay});
            for (const PeriodSpan* s = d->pSpans; s; s = s->pNext)
                days.push_back(s->nSeconds);
        }
        v.days.push_back(days);
    }
    v.dataPath = index.GetDataPath();
    v.pairing = index.GetPairing();
    v.passedOver = index.GetPassedOverRecords();
    return v;
}

std::vector<std::shared_ptr<const CRecordIndex>> BuildAll(const std::vector<std::string>& paths)
{
    std::vector<std::shared_ptr<const CRecordIndex>> parts;
    for (const std::string& path : paths) {
        auto index = std::make_shared<CRecordIndex>();
        int nStatus = 0;
        std::string why;
        EXPECT_TRUE(index->Build(path.c_str(), nStatus, why)) << path << ": " << nStatus << " " << why;
        parts.push_back(std::move(index));
    }
    return parts;
}

// The recording cut into pairs before the frames at cuts (no frame in two pairs).
std::vector<mkrec::Recording> CutRecording(const mkrec::Recording& whole, const std::vector<size_t>& cuts)
{
    std::vector<mkrec::Recording> parts;
    size_t from = 0;
    for (size_t k = 0; k <= cuts.size(); ++k) {
        const size_t to = k < cuts.size() ? cuts[k] : whole.frames.size();
        mkrec::Recording part = whole;
        part.pairing = static_cast<int32_t>(k + 1);
        part.frames.assign(whole.frames.begin() + static_cast<std::ptrdiff_t>(from),
                           whole.frames.begin() + static_cast<std::ptrdiff_t>(to));
        parts.push_back(std::move(part));
        from = to;
    }
    return parts;
}

// The first frame at or after time t.
size_t FirstFrameAt(const mkrec::Recording& whole, int64_t t)
{
    size_t i = 0;
    while (i < whole.frames.size() && whole.frames[i].time < t)
        ++i;
    return i;
}

}  // namespace

// Join (its lookups only where the pairs' seconds meet, its table copied by slices on threads, its day
// map made from the pairs' own) gives the index JoinPlain gives, whatever the pairs hold: repeats at
// the seams, frames that disagree, a clock set back inside a pair, pairs by day, records of no channel,
// pairs given out of order, one pair, pairs of one frame and pairs cut at a midnight or a gap, a
// channel without key frames; with one thread, with more threads than pairs, with slices of a few
// entries (so that the key distances and counts are carried across many slices).
TEST(Join, TheJoinGivesThePlainJoinsIndex)
{
    struct Case {
        const char* name;
        mkrec::SplitPlan split;
        std::function<void(mkrec::Recording&)> changeWhole;
        std::function<void(std::vector<mkrec::Recording>&)> changeParts;
        std::function<std::vector<size_t>(const mkrec::Recording&)> cuts = nullptr;  // in place of split
    };
    constexpr int64_t back = 30;
    const int64_t midnight = platform::MakeLocal(2024, 5, 15, 0, 0, 0);
    const std::vector<Case> cases = {
        {"repeats at the seams", {3, false, 3, 1}, nullptr, nullptr},
        {"frames that disagree", {2, false, 2, 1}, nullptr,
         [](std::vector<mkrec::Recording>& parts) { parts[1].frames[0].record.back() ^= 0x5A; }},
        {"a clock set back inside a pair", {3, false, 4, 1},
         [](mkrec::Recording& whole) {
             // Frames around the first seam read as half a minute earlier: that pair's seconds go back.
             const size_t at = whole.frames.size() / 3;
             for (size_t i = at - 6; i < at + 6; ++i)
                 whole.frames[i].time -= back;
         },
         nullptr},
        {"a pair for each day", {1, true, 2, 7}, nullptr, nullptr},
        {"records of no channel", {4, false, 1, 1},
         [](mkrec::Recording& whole) {
             whole.frames[3].channel = 20;
             whole.frames[whole.frames.size() / 2].channel = 31;
         },
         nullptr},
        {"many pairs", {9, false, 0, 1}, nullptr, nullptr},
        {"one pair", {1, false, 0, 1}, nullptr, nullptr},
        {"pairs of one frame and pairs cut at midnight and at the gap", {}, nullptr, nullptr,
         [midnight](const mkrec::Recording& whole) {
             const size_t n = whole.frames.size();
             return std::vector<size_t>{1, 2, FirstFrameAt(whole, midnight), FirstFrameAt(whole, midnight + 3600 - 10),
                                        n - 3, n - 2};
         }},
        {"long pairs (copied with reads ahead)", {2, false, 0, 1},
         [](mkrec::Recording& whole) {
             const std::vector<mkrec::Frame> base = whole.frames;
             for (int k = 1; k < 10; ++k)
                 for (mkrec::Frame f : base) {
                     f.time += k * 7200;
                     whole.frames.push_back(f);
                 }
         },
         nullptr},
        {"a channel without key frames", {5, false, 0, 1},
         [](mkrec::Recording& whole) {
             for (mkrec::Frame& f : whole.frames)
                 if (f.channel == 2)
                     f.key = false;
         },
         nullptr},
    };
    const std::vector<CRecordIndex::JoinThreads> threadings = {{0, 1u << 16}, {8, 5}, {1, 3}, {2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        mkrec::Recording whole = MakeBackup();
        if (c.changeWhole)
            c.changeWhole(whole);
        std::vector<mkrec::Recording> parts = c.cuts ? CutRecording(whole, c.cuts(whole)) : mkrec::SplitRecording(whole, c.split);
        if (c.changeParts)
            c.changeParts(parts);
        const std::vector<std::string> paths = WriteParts(dir, parts);
        std::vector<std::shared_ptr<const CRecordIndex>> built = BuildAll(paths);
        std::reverse(built.begin(), built.end());
        std::string why, whyPlain;
        const auto plain = CRecordIndex::JoinPlain(built, whyPlain);
        ASSERT_TRUE(plain) << whyPlain;
        const JoinedView view = ViewOf(*plain);
        for (const CRecordIndex::JoinThreads& threads : threadings) {
            SCOPED_TRACE(std::to_string(threads.nThreads) + " threads, slices of " + std::to_string(threads.nSliceEntries));
            const auto joined = CRecordIndex::Join(built, why, threads);
            ASSERT_TRUE(joined) << why;
            EXPECT_TRUE(ViewOf(*joined) == view);
        }
        EXPECT_EQ(view.entries.size() + view.repeats, [&] {
            size_t n = 0;
            for (const auto& part : built)
                n += part->GetEntryCount();
            return n;
        }());
        // A joined index among the parts is taken apart again: the same index.
        EXPECT_TRUE(ViewOf(*CRecordIndex::Join({CRecordIndex::Join(built, why)}, why)) == view);
    }
}

// The groups of files opened on the pool's threads are those opened one after another: the same
// recorders in the same order, each with its pairs in the order named, the same failures in order;
// joined, each recorder the plain join's (a lone pair itself).
TEST(RecorderGroups, OpenedOnThreadsAsOneAfterAnother)
{
    TempDir dir;
    std::vector<std::string> files;
    const auto recorder = [&](const char* name, int nParts) {
        mkrec::Recording rec = MakeBackup();
        std::fill(std::begin(rec.identifier), std::end(rec.identifier), uint8_t{0});
        std::copy_n(name, std::strlen(name), rec.identifier);
        const std::vector<mkrec::Recording> parts = mkrec::SplitRecording(rec, {nParts, false, 1, 1});
        std::vector<std::string> paths;
        for (size_t k = 0; k < parts.size(); ++k) {
            paths.push_back(dir.file(std::string(name) + "-" + std::to_string(k + 1) + ".vok"));
            std::string err;
            EXPECT_TRUE(mkrec::WriteRecording(parts[k], paths.back(), &err)) << err;
        }
        return paths;
    };
    const std::vector<std::string> gate = recorder("Gate", 4), yard = recorder("Yard", 3), hall = recorder("Hall", 1);
    {
        std::ofstream junk(dir.file("broken.vok"), std::ios::binary);
        junk << "not a recording";
    }
    std::filesystem::remove(record_layout::IndexPathFor(yard[1]));
    // Interleaved as a folder of several recorders lists them; a lone pair, an index named in place of its
    // data file, a data file without its index, a file that is no recording, one that does not exist.
    files = {gate[2], yard[0], hall[0], gate[0], dir.file("broken.vok"), yard[1], gate[3],
             record_layout::IndexPathFor(gate[1]), yard[2], dir.file("gone.vok"), gate[1]};

    const RecorderGroups plain = OpenRecorderGroupsPlain(files, GroupJoin::Each);
    ASSERT_EQ(plain.recorders.size(), 3u);
    ASSERT_EQ(plain.failures.size(), 4u);
    for (int round = 0; round < 4; ++round) {
        const GroupJoin join = round % 2 ? GroupJoin::None : GroupJoin::Each;
        const RecorderGroups pooled = OpenRecorderGroups(files, join);
        ASSERT_EQ(pooled.recorders.size(), plain.recorders.size());
        for (size_t r = 0; r < plain.recorders.size(); ++r) {
            const RecorderGroup &a = pooled.recorders[r], &b = plain.recorders[r];
            EXPECT_EQ(a.identifierHex, b.identifierHex);
            EXPECT_EQ(a.identifierText, b.identifierText);
            ASSERT_EQ(a.parts.size(), b.parts.size());
            for (size_t k = 0; k < a.parts.size(); ++k) {
                EXPECT_EQ(a.parts[k]->GetDataPath(), b.parts[k]->GetDataPath());
                EXPECT_EQ(ViewOf(*a.parts[k]), ViewOf(*b.parts[k]));
            }
            if (join == GroupJoin::None) {
                EXPECT_FALSE(a.joined);
                continue;
            }
            ASSERT_TRUE(a.joined) << a.joinWhy;
            ASSERT_TRUE(b.joined) << b.joinWhy;
            EXPECT_EQ(ViewOf(*a.joined), ViewOf(*b.joined));
            EXPECT_EQ(a.joined->GetPartCount(), static_cast<int>(a.parts.size()));
        }
        ASSERT_EQ(pooled.failures.size(), plain.failures.size());
        for (size_t k = 0; k < plain.failures.size(); ++k)
            EXPECT_EQ(std::tie(pooled.failures[k].path, pooled.failures[k].nStatus, pooled.failures[k].why),
                      std::tie(plain.failures[k].path, plain.failures[k].nStatus, plain.failures[k].why));
    }
    EXPECT_EQ(plain.recorders[0].identifierText, "Gate");
    EXPECT_EQ(DescribeRecorderGroup(plain.recorders[1]), "Yard (2 file pairs: Yard-1.vok, Yard-3.vok)");
    EXPECT_EQ(plain.recorders[2].parts.size(), 1u);
    EXPECT_EQ(plain.recorders[2].joined, plain.recorders[2].parts[0]);
    EXPECT_EQ(plain.recorders[0].joined->GetEntryCount(), MakeBackup().frames.size());
    EXPECT_EQ(plain.failures[0].nStatus, RECORD_BAD_DATA_HEADER);
    EXPECT_EQ(plain.failures[1].nStatus, RECORD_NO_INDEX_FILE);
    EXPECT_EQ(plain.failures[2].nStatus, RECORD_BAD_DATA_HEADER);
    EXPECT_EQ(plain.failures[3].nStatus, RECORD_NO_DATA_FILE);
}

TEST(RecorderGroups, AnIdentifierReadsAsItsPrintableCharacters)
{
    const struct {
        const char* hex;
        const char* text;
    } cases[] = {
        {"47617465000000000000000000000000", "Gate"},             // text padded with zeros
        {"436172207061726b0000000000000000", "Car park"},        // a space is printable
        {"00010203fffe0a0d0000000000000000", "00010203fffe0a0d0000000000000000"},  // nothing printable
        {"47zz", "47zz"},                                        // not hex: shown as it is
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IdentifierText(c.hex), c.text) << c.hex;
}
