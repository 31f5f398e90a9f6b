#include "support/test_recording.h"

#include "codec/frame_decoder.h"
#include "generator.h"
#include "store/clip_writer.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

namespace fs = std::filesystem;

const int64_t kT = 1715680800;  // 2024-05-14 10:00:00 UTC

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of a folder with their sizes, to see that a failed clip leaves nothing behind.
std::map<std::string, uintmax_t> Listing(const std::string& folder)
{
    std::map<std::string, uintmax_t> files;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        files[e.path().filename().string()] = e.file_size();
    return files;
}

struct ReadFrame {
    int nIndex;
    FrameInfo info;
    std::vector<uint8_t> payload;
};

// The frames of channel c that the reader returns from entry `from` to entry `to`.
std::vector<ReadFrame> ReadFrames(CRecordFile& f, int c, int from, int to)
{
    std::vector<ReadFrame> frames;
    f.SetCursorBefore(0, from);
    FrameInfo info;
    while (const BYTE* p = f.ReadNextFrame(1u << c, info)) {
        if (info.nIndex > to)
            break;
        frames.push_back({info.nIndex, info, std::vector<uint8_t>(p, p + info.nLength)});
    }
    return frames;
}

// A recording with pictures: channels 1 (2 frames a second) and 2 (3 a second) at 176 x 144, a key frame
// every 4 frames of a channel, recording 10:00:00-10:00:07 and 10:00:30-10:00:33. Version 512 adds what
// a clip leaves behind: leading blocks, empty and surplus index records, and a side file whose bias is
// not the PC's.
class Clip : public ::testing::TestWithParam<int> {
protected:
    TempDir dir;
    std::string path = dir.file("rec.vok");
    std::string out = dir.file("out");
    mkrec::Recording rec;

    void SetUp() override
    {
        mkrec::Plan plan;
        plan.version = GetParam();
        for (int c = 0; c < 2; ++c) {
            plan.channels.push_back(mkrec::MakeChannel(c, 176, 144, c == 0 ? 2 : 3, 4));
        }
        plan.segments = {{kT, 8}, {kT + 30, 4}};
        if (plan.version == 512) {
            plan.leadingEvery = 3;
            plan.emptyEvery = 7;
            plan.surplus = 2;
            plan.writeKif = true;
            plan.kifBias = -120;
        }
        rec = mkrec::BuildRecording(plan);
        std::string err;
        ASSERT_TRUE(mkrec::WriteRecording(rec, path, &err)) << err;
        fs::create_directories(out);
    }

    // The test-recording writer's frame of each table entry (empty index records have none).
    std::vector<const mkrec::Frame*> TableFrames() const
    {
        std::vector<const mkrec::Frame*> all;
        for (const mkrec::Frame& fr : rec.frames)
            if (!fr.empty)
                all.push_back(&fr);
        for (const mkrec::Frame& fr : rec.surplus)
            all.push_back(&fr);
        return all;
    }
};

TEST_P(Clip, CopiesTheChannelFromTheKeyFrameBeforeTheRange)
{
    CRecordFile source;
    ASSERT_TRUE(source.Open(path.c_str()));
    // The source is in use: a day selected and two frames read.
    ASSERT_TRUE(source.SelectRange(kT, kT + 5));
    FrameInfo info;
    ASSERT_NE(source.ReadNextFrame(1, info), nullptr);
    const BYTE* held = source.ReadNextFrame(2, info);
    ASSERT_NE(held, nullptr);
    const std::vector<uint8_t> heldPayload(held, held + info.nLength);
    const int cursor = source.m_nCursor;
    const int32_t rangeStart = source.m_tRangeStart, rangeEnd = source.m_tRangeEnd;
    const int rangeFirst = source.m_nRangeFirst, rangeLast = source.m_nRangeLast;
    const int frames0 = source.GetFrameCount(0), frames1 = source.GetFrameCount(1);
    const std::vector<uint8_t> sourceData = FileBytes(path), sourceIndex = FileBytes(dir.file("rec.vkx"));

    // 10:00:03 is mid-GOP: channel 1's key frames are at 10:00:00, :02, :04 and :06 (sub-second 0).
    ClipResult result;
    std::string why;
    ASSERT_TRUE(WriteClip(source, 0, kT + 3, kT + 40, out, "clip", &result, &why)) << why;
    EXPECT_EQ(why, "");

    // The source: as it was.
    EXPECT_EQ(source.m_nCursor, cursor);
    EXPECT_EQ(source.m_tRangeStart, rangeStart);
    EXPECT_EQ(source.m_tRangeEnd, rangeEnd);
    EXPECT_EQ(source.m_nRangeFirst, rangeFirst);
    EXPECT_EQ(source.m_nRangeLast, rangeLast);
    EXPECT_EQ(source.m_nStatus, RECORD_OK);
    EXPECT_EQ(source.GetFrameCount(0), frames0);
    EXPECT_EQ(source.GetFrameCount(1), frames1);
    EXPECT_STREQ(source.GetLastError(), "");
    EXPECT_EQ(std::vector<uint8_t>(held, held + heldPayload.size()), heldPayload);
    EXPECT_EQ(FileBytes(path), sourceData);
    EXPECT_EQ(FileBytes(dir.file("rec.vkx")), sourceIndex);

    // The source frames the clip should hold: from the key frame at 10:00:02 to the last one at 10:00:33
    // (in version 512 a surplus index record).
    const std::vector<int> wanted = EntriesOf(source, 0, kT + 2, kT + 41);
    ASSERT_EQ(wanted.size(), 2u * (6 + 4));
    ASSERT_TRUE(source.SelectRange(kT, kT + 40));
    const std::vector<ReadFrame> expected = ReadFrames(source, 0, wanted.front(), wanted.back());
    ASSERT_EQ(expected.size(), wanted.size());
    ASSERT_EQ(expected.front().info.tTime, kT + 2);
    ASSERT_EQ(expected.front().info.bKeyFrame, 1);

    EXPECT_EQ(result.nFrames, static_cast<int>(wanted.size()));
    EXPECT_EQ(result.nFirstIndex, wanted.front());
    EXPECT_EQ(result.nLastIndex, wanted.back());
    EXPECT_EQ(result.tFirst, kT + 2);
    EXPECT_EQ(result.tLast, kT + 33);
    EXPECT_TRUE(result.leftOut.empty());
    EXPECT_EQ(result.dataPath, out + "/clip.vok");
    EXPECT_EQ(result.indexPath, out + "/clip.vkx");
    EXPECT_EQ(result.sidePath, GetParam() == 512 ? out + "/ksinfo.kif" : "");
    EXPECT_EQ(Listing(out).size(), GetParam() == 512 ? 3u : 2u);

    // The data file: the header, then the source's frame records from their frame headers on (the
    // writer's records end with the payload, so a record's last 40 + payload bytes are that part).
    const std::vector<const mkrec::Frame*> made = TableFrames();
    ASSERT_EQ(made.size(), source.GetEntryCount());
    std::vector<uint8_t> records;
    for (size_t k = 0; k < wanted.size(); ++k) {
        const std::vector<uint8_t>& r = made[wanted[k]]->record;
        records.insert(records.end(), r.end() - (40 + expected[k].info.nLength), r.end());
    }
    const std::vector<uint8_t> data = FileBytes(result.dataPath);
    ASSERT_GE(data.size(), 32u);
    EXPECT_TRUE(std::vector<uint8_t>(data.begin() + 32, data.end()) == records);
    const size_t firstRecord = GetParam() == 512 ? 1116 : 1080, recordSize = GetParam() == 512 ? 60 : 40;
    EXPECT_EQ(FileBytes(result.indexPath).size(), firstRecord + recordSize * wanted.size());

    // The clip opens as a recording of the same kind and identity, with the same frames.
    CRecordFile clip;
    ASSERT_TRUE(clip.Open(result.dataPath.c_str())) << clip.m_nStatus;
    EXPECT_EQ(clip.m_nVersion, GetParam());
    EXPECT_EQ(clip.GetRecordingIdHex(), source.GetRecordingIdHex());
    EXPECT_EQ(clip.GetPairing(), source.GetPairing());
    EXPECT_EQ(clip.HasSideFileBias(), source.HasSideFileBias());
    if (GetParam() == 512) {
        EXPECT_EQ(clip.m_nBias, -120);
    }
    EXPECT_EQ(clip.GetEntryCount(), wanted.size());
    EXPECT_EQ(clip.GetFrameCount(0), static_cast<int>(wanted.size()));
    EXPECT_EQ(clip.GetFrameCount(1), 0);
    const std::vector<ReadFrame> got = ReadFrames(clip, 0, 0, static_cast<int>(clip.GetEntryCount()) - 1);
    ASSERT_EQ(got.size(), expected.size());

    CFrameDecoder fromSource, fromClip;
    ASSERT_TRUE(fromSource.Init(176, 144, 1));
    ASSERT_TRUE(fromClip.Init(176, 144, 1));
    int lastKey = -1;
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        const FrameInfo& a = expected[k].info;
        const FrameInfo& b = got[k].info;
        EXPECT_EQ(b.nIndex, static_cast<int>(k));
        EXPECT_EQ(b.tTime, a.tTime);
        EXPECT_EQ(b.nSubSecond, a.nSubSecond);
        EXPECT_EQ(b.bKeyFrame, a.bKeyFrame);
        EXPECT_EQ(b.nBlocks, a.nBlocks);
        EXPECT_EQ(b.nWidth, a.nWidth);
        EXPECT_EQ(b.nHeight, a.nHeight);
        EXPECT_EQ(got[k].payload, expected[k].payload);
        // The index's key flag is the source's, and the key distance counts within the clip.
        const IndexEntry& e = clip.GetEntries()[k];
        const IndexEntry& s = source.GetEntries()[wanted[k]];
        EXPECT_EQ(e.bySubSecond, s.bySubSecond);
        if (e.bySubSecond & 0x80)
            lastKey = static_cast<int>(k);
        EXPECT_EQ(b.nKeyDistance, static_cast<int>(k) - lastKey);

        fromSource.Decode(expected[k].payload.data(), a.nLength, a.bKeyFrame, a.nBlocks);
        fromClip.Decode(got[k].payload.data(), b.nLength, b.bKeyFrame, b.nBlocks);
        ASSERT_TRUE(fromSource.m_bApplied) << fromSource.GetLastFailure();
        ASSERT_TRUE(fromClip.m_bApplied) << fromClip.GetLastFailure();
        EXPECT_EQ(std::memcmp(fromSource.m_pPicture, fromClip.m_pPicture, 176 * 144 * 3), 0);
    }
}

TEST_P(Clip, FailuresSayWhyAndLeaveNoFiles)
{
    CRecordFile source;
    ASSERT_TRUE(source.Open(path.c_str()));
    struct Case {
        const char* what;
        int channel;
        int64_t from, to;
        std::vector<std::string> existing;  // files made in the folder first
        const char* why;                    // part of the reason
        bool missingFolder = false;
    };
    std::vector<Case> cases = {
        {"a gap", 0, kT + 10, kT + 20, {}, "channel 1 has no frame from"},
        {"a channel without frames", 5, kT, kT + 40, {}, "channel 6 has no frame"},
        {"an inverted range", 0, kT + 5, kT + 4, {}, "the range ends before it starts"},
        {"no folder", 0, kT, kT + 40, {}, "does not exist", true},
        {"the data file exists", 0, kT, kT + 40, {"clip.vok"}, "clip.vok exists already"},
        {"the index file exists", 0, kT, kT + 40, {"clip.vkx"}, "clip.vkx exists already"},
    };
    if (GetParam() == 512)
        cases.push_back({"a side file exists", 0, kT, kT + 40, {"ksinfo.kif"}, "ksinfo.kif exists already"});
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = out + "/" + std::to_string(++n);
        fs::create_directories(folder);
        for (const std::string& name : c.existing)
            std::ofstream(folder + "/" + name) << "not a clip";
        const auto before = Listing(folder);
        ClipResult result;
        result.nFrames = 99;
        std::string why;
        EXPECT_FALSE(WriteClip(source, c.channel, c.from, c.to, c.missingFolder ? folder + "/none" : folder, "clip",
                               &result, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(result.nFrames, 0);
        EXPECT_EQ(result.dataPath, "");
        EXPECT_EQ(Listing(folder), before);
        for (const std::string& name : c.existing)
            EXPECT_EQ(FileBytes(folder + "/" + name).size(), 10u) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(BothVersions, Clip, ::testing::Values(256, 512));

// An unreadable frame is left out; the changed-block frame after it is copied (the player shows it) and
// named as kept after damage.
TEST(ClipOfSmallRecordings, UnreadableFramesAreLeftOutAndTheFramesAfterThemKept)
{
    TestRecording r(512);
    r.Add(0, kT, true);
    r.Add(1, kT, true);
    r.Add(0, kT + 1);
    r.Add(0, kT + 2).length = 1000000;  // unreadable
    r.Add(0, kT + 3);                   // changed blocks onto the unreadable frame
    r.Add(0, kT + 4, true);
    r.Add(0, kT + 5);
    TempDir out;
    CRecordFile source;
    ASSERT_TRUE(r.Open(source));

    ClipResult result;
    std::string why;
    ASSERT_TRUE(WriteClip(source, 0, kT, kT + 5, out.path(), "clip", &result, &why)) << why;
    EXPECT_EQ(result.nFrames, 5);
    ASSERT_EQ(result.leftOut.size(), 1u);
    EXPECT_EQ(result.leftOut[0].nIndex, 3);
    EXPECT_EQ(result.leftOut[0].tTime, kT + 2);
    EXPECT_STREQ(result.leftOut[0].pszWhy, "its frame record is longer than the reader's frame buffer");
    ASSERT_EQ(result.afterDamage.size(), 1u);
    EXPECT_EQ(result.afterDamage[0].nIndex, 4);
    EXPECT_EQ(result.afterDamage[0].tTime, kT + 3);
    EXPECT_TRUE(result.sidePath.empty());  // the source's bias is the PC's: no side file

    CRecordFile clip;
    ASSERT_TRUE(clip.Open(result.dataPath.c_str()));
    EXPECT_EQ(clip.m_nBias, source.m_nBias);
    const std::vector<ReadFrame> got = ReadFrames(clip, 0, 0, 10);
    ASSERT_EQ(got.size(), 5u);
    const int sourceIndex[] = {0, 2, 4, 5, 6};
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].info.tTime, source.GetEntries()[sourceIndex[k]].tTime);
        EXPECT_EQ(got[k].payload, TestPayload(sourceIndex[k]));
    }

    // A range whose own frames cannot be copied gives no clip, even though its key frame could be.
    TempDir empty;
    EXPECT_FALSE(WriteClip(source, 0, kT + 2, kT + 2, empty.path(), "clip", &result, &why));
    EXPECT_NE(why.find("no frame of channel 1 in the range can be read"), std::string::npos) << why;
    EXPECT_TRUE(Listing(empty.path()).empty());
}

TEST(ClipOfSmallRecordings, StartsAtTheKeyFrameTheFirstFrameNeeds)
{
    // Channel 1: a key frame, then more than 65,535 entries of channel 2 before its next frame, so that
    // the 16-bit key distance no longer reaches the key frame. Channel 3: changed-block frames before its
    // first key frame. Channel 4: no key frame at all.
    TestRecording r(256);
    r.Add(0, kT, true);
    r.Add(2, kT);
    r.Add(2, kT + 1, true);
    r.Add(3, kT + 1);
    r.Add(2, kT + 2);
    for (int i = 0; i < 65540; ++i)
        r.Add(1, kT + 3, false, 0, 7);
    r.Add(0, kT + 4);
    CRecordFile source;
    ASSERT_TRUE(r.Open(source));
    const int last = static_cast<int>(source.GetEntryCount()) - 1;
    ASSERT_GT(last, 65535);  // its key distance has wrapped

    struct Case {
        int channel;
        int64_t from, to;
        std::vector<int> copied;  // source indexes
    } cases[] = {
        {0, kT + 4, kT + 4, {0, last}},
        {2, kT, kT + 2, {2, 4}},  // its first frame in the range comes before any key frame
        {3, kT, kT + 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        TempDir out;
        ClipResult result;
        std::string why;
        const BOOL done = WriteClip(source, c.channel, c.from, c.to, out.path(), "clip", &result, &why);
        if (c.copied.empty()) {
            EXPECT_FALSE(done);
            EXPECT_NE(why.find("has no key frame"), std::string::npos) << why;
            EXPECT_TRUE(Listing(out.path()).empty());
            continue;
        }
        ASSERT_TRUE(done) << why;
        CRecordFile clip;
        ASSERT_TRUE(clip.Open(result.dataPath.c_str()));
        ASSERT_EQ(clip.GetEntryCount(), c.copied.size());
        EXPECT_EQ(result.nFirstIndex, c.copied.front());
        EXPECT_EQ(result.nLastIndex, c.copied.back());
        const std::vector<ReadFrame> got = ReadFrames(clip, c.channel, 0, 10);
        ASSERT_EQ(got.size(), c.copied.size());
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_EQ(got[k].payload, TestPayload(c.copied[k]));
        EXPECT_EQ(got.front().info.bKeyFrame, 1);
    }
}

}  // namespace
