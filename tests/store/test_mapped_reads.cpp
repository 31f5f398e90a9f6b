// Frame and index records read through the mappings of the files against the plain twin (positional
// reads alone), and a data file cut short while a reader has it mapped.
#include "support/test_recording.h"

#include "generator.h"
#include "platform/file.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int64_t kT = 1715680800;  // 2024-05-14 10:00:00 UTC
const char kCutShort[] = "the data file was cut short while it was open";
const char kPastTheEnd[] = "its frame record reaches past the end of the data file";

std::shared_ptr<const CRecordIndex> Build(const std::string& path, CRecordIndex::FileReads reads)
{
    auto index = std::make_shared<CRecordIndex>();
    int nStatus = 0;
    std::string why;
    if (!index->Build(path.c_str(), nStatus, why, CRecordIndex::BuildSplit::Auto, reads))
        return nullptr;
    return index;
}

std::string Describe(const FrameInfo& i)
{
    return "{ch " + std::to_string(i.nChannel) + " " + std::to_string(i.nWidth) + "x" + std::to_string(i.nHeight) +
           " len " + std::to_string(i.nLength) + " t " + std::to_string(i.tTime) + " blocks " +
           std::to_string(i.nBlocks) + " key " + std::to_string(i.bKeyFrame) + " dist " +
           std::to_string(i.nKeyDistance) + " index " + std::to_string(i.nIndex) + " sub " +
           std::to_string(i.nSubSecond) + "}";
}

FrameInfo Blank()
{
    FrameInfo info;
    info.nChannel = info.nWidth = info.nHeight = info.nLength = info.nBlocks = info.bKeyFrame = -7;
    info.nKeyDistance = info.nIndex = info.nSubSecond = -7;
    info.tTime = -7;
    return info;
}

// Everything a reader of index gives, one line per peek, read and stored-frame read: each channel's
// frames and all channels' (peeked at, then read, from the start of the range to its end), then every
// table entry by ReadStoredFrame, each with its info, status, reason and bytes.
std::vector<std::string> EverythingRead(std::shared_ptr<const CRecordIndex> index)
{
    std::vector<std::string> lines;
    CRecordReader reader(index);
    std::vector<uint32_t> masks;
    for (int c = 0; c < kRecordChannels; ++c)
        masks.push_back(1u << c);
    masks.push_back(0xFFFFu);
    for (uint32_t mask : masks) {
        reader.Rewind();
        for (;;) {
            FrameInfo peeked = Blank();
            const BOOL bPeeked = reader.PeekNextFrame(mask, peeked);
            lines.push_back("peek " + std::to_string(bPeeked) + " " + Describe(peeked) + " status " +
                            std::to_string(reader.m_nStatus));
            FrameInfo info = Blank();
            const FrameRead read = reader.ReadFrame(mask, info);
            std::string line = "read " + std::to_string(static_cast<int>(read.kind)) + " " +
                               std::to_string(read.nIndex) + " t " + std::to_string(read.tTime) + " '" +
                               read.pszWhy + "' status " + std::to_string(reader.m_nStatus) + " '" +
                               reader.GetLastError() + "' " + Describe(info);
            if (read.IsFrame())
                line += " " + std::string(reinterpret_cast<const char*>(read.pPayload), static_cast<size_t>(info.nLength));
            lines.push_back(line);
            if (read.IsEnd())
                break;
        }
    }
    std::vector<BYTE> buffer(kFrameBufferSize);
    for (int i = -1; i <= static_cast<int>(index->GetEntryCount()); ++i) {
        FrameInfo info = Blank();
        StoredFrame stored;
        const char* why = "unset";
        const BYTE* payload = reader.ReadStoredFrame(i, buffer.data(), info, stored, &why);
        std::string line = "stored " + std::to_string(i) + " '" + why + "' " + Describe(info);
        if (payload)
            line += " header at " + std::to_string(stored.nHeaderAt) + " " +
                    std::string(reinterpret_cast<const char*>(stored.abIndexRecord), stored.nIndexRecordSize) +
                    std::string(reinterpret_cast<const char*>(buffer.data()), stored.nRecordSize) + " payload at " +
                    std::to_string(payload - buffer.data());
        lines.push_back(line);
    }
    return lines;
}

// "" when both give the same lines, else the first line where they differ (the whole lists would bury it).
std::string FirstDifference(const std::vector<std::string>& got, const std::vector<std::string>& expected)
{
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
        const std::string a = i < got.size() ? got[i] : "(none)";
        const std::string b = i < expected.size() ? expected[i] : "(none)";
        if (a != b)
            return "line " + std::to_string(i) + ":\n  " + a + "\nand not\n  " + b;
    }
    return "";
}

// Frames of channels 0..2 whose records lie across pages and inside them, with every kind of damage
// that a read reports (the reasons of Reader.UnreadableFramesAreSkippedOneByOne).
void Damaged(TestRecording& r)
{
    for (int i = 0; i < 60; ++i) {
        const size_t bytes = i % 5 == 1 ? 5000 : i % 5 == 3 ? 1700 : 60;
        mkrec::Frame& f = r.Add(i % 3, kT + i / 3, i % 9 < 3, i % 4, i);
        mkrec::FrameHeader h;
        h.frameType = i % 9 < 3 ? 1 : 2;
        h.blocks = 3;
        f.record = mkrec::BuildFrameRecord(h, TestPayload(i, bytes));
    }
    std::vector<mkrec::Frame>& f = r.rec.frames;
    f[4].record[0] = 0x70, f[4].record[1] = 0x11, f[4].record[2] = 0x01;  // frame size 70000
    f[7].record[0] = 20;                                                   // below 32
    f[10].record.resize(f[10].record.size() - 1);                         // payload past the record
    f[13].record.resize(30);                                               // shorter than a header
    f[16].length = kFrameBufferSize + 1;
    f[19].dataOffset = 0x7FFFFFF0;
    f[22].length = 60000;
    f[25].sequence = 999;
    f[28].sequence = 30;  // another channel's record
    if (r.rec.version == 512) {  // version 256 ends at its first empty record
        f[31].sequence = 33;
        f[32].empty = true;
    }
    f[59].length = static_cast<uint32_t>(f[59].record.size() + 1);  // one byte past the file's end
}

// Channels 0..2 of small pictures in two periods, as the generator plans them.
void Planned(TestRecording& r, mkrec::Plan plan)
{
    for (int c = 0; c < 3; ++c)
        plan.channels.push_back(mkrec::MakeChannel(c, 176, 144, 4, 8));
    plan.segments = {{kT, 12}, {kT + 100, 8}};
    r.rec = mkrec::BuildRecording(plan);
}

// The mapped reads give exactly what the plain reads give (frames, infos, reasons, statuses), over
// recordings of both versions as the generator plans them (leading blocks, empty and surplus records)
// and damaged ones.
TEST(MappedReads, GiveWhatThePlainReadsGive)
{
    struct Case {
        const char* what;
        int version;
        void (*make)(TestRecording&);
    };
    const Case cases[] = {
        {"planned, version 256", 256, [](TestRecording& r) {
             mkrec::Plan plan;
             plan.version = 256;
             Planned(r, plan);
         }},
        {"planned, version 512, leading blocks, empty and surplus records", 512, [](TestRecording& r) {
             mkrec::Plan plan;
             plan.leadingEvery = 3;
             plan.emptyEvery = 7;
             plan.surplus = 5;
             Planned(r, plan);
         }},
        {"damaged, version 256", 256, Damaged},
        {"damaged, version 512", 512, Damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRecording r(c.version);
        c.make(r);
        r.Write();
        const auto mapped = Build(r.Path(), CRecordIndex::FileReads::Mapped);
        const auto plain = Build(r.Path(), CRecordIndex::FileReads::Plain);
        ASSERT_TRUE(mapped && plain);
        EXPECT_EQ(mapped->GetFileReads(), CRecordIndex::FileReads::Mapped);
        EXPECT_EQ(plain->GetFileReads(), CRecordIndex::FileReads::Plain);
        const std::vector<std::string> expected = EverythingRead(plain);
        ASSERT_GT(expected.size(), 100u);
        EXPECT_EQ(FirstDifference(EverythingRead(mapped), expected), "");
        EXPECT_FALSE(mapped->WasCut());
    }
}

// Channels 0 and 1 interleaved, records of 100 to 3,040 bytes so that pages hold from one to dozens of
// them; the offsets at which the frames were written, in table order, and the file's size.
struct CutRecording {
    TestRecording r{512};
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> ends;
    uint64_t nSize = 0;

    CutRecording()
    {
        uint64_t at = 32;  // after the data file's header
        for (int i = 0; i < 160; ++i) {
            const size_t bytes = (i / 20) % 2 == 0 ? 60 : 1000 + 1000 * (i % 3);
            mkrec::Frame& f = r.Add(i % 2, kT + i / 2, i % 10 < 2, 0, i);
            mkrec::FrameHeader h;
            h.frameType = i % 10 < 2 ? 1 : 2;
            h.blocks = 3;
            f.record = mkrec::BuildFrameRecord(h, TestPayload(i, bytes));
            offsets.push_back(at);
            at += f.record.size();
            ends.push_back(at);
        }
        r.rec.frames[70].dataOffset = 0x7FFFFF00u;  // past the end before any cut
        nSize = at;
        r.Write();
    }
};

// A data file cut short while readers have it open, mapped and not: no crash; frames that lie wholly
// before the cut read as before, frames across it and after it are unreadable because the file was cut
// short, and a frame that lay past the end before still lies past the end. Both ways of reading give
// the same, whether the reader had read the frames (their pages mapped) before the cut or not.
TEST(CutShort, FramesBeforeTheCutReadAndTheRestAreUnreadable)
{
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    struct Case {
        const char* what;
        uint64_t (*cut)(const CutRecording&, uint64_t page);
        bool bFaults;  // the mapping meets the cut (a page wholly past it lies inside the mapping)
    };
    const Case cases[] = {
        {"inside a record, small records after it in the same page",
         [](const CutRecording& c, uint64_t page) {
             // A small record with more of them after it in its page: the page holding the new end does
             // not fault, so only the page after it tells.
             for (size_t i = 40; i + 3 < c.offsets.size(); ++i)
                 if (c.ends[i] - c.offsets[i] == 100 && c.offsets[i] / page == c.ends[i + 3] / page)
                     return c.offsets[i] + 10;
             return UINT64_MAX;
         },
         true},
        {"at a page boundary", [](const CutRecording& c, uint64_t page) { return (c.nSize / 2) / page * page; }, true},
        {"inside the last record", [](const CutRecording& c, uint64_t) { return c.nSize - 10; }, false},
        {"to the header", [](const CutRecording&, uint64_t) { return uint64_t{32}; }, true},
        {"to nothing", [](const CutRecording&, uint64_t) { return uint64_t{0}; }, true},
    };
    for (const Case& c : cases) {
        for (const bool bReadBefore : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (bReadBefore ? ", read before the cut" : ""));
            CutRecording rec;
            const uint64_t cut = c.cut(rec, page);
            ASSERT_NE(cut, UINT64_MAX) << "no place for the cut";
            const auto mapped = Build(rec.r.Path(), CRecordIndex::FileReads::Mapped);
            const auto plain = Build(rec.r.Path(), CRecordIndex::FileReads::Plain);
            ASSERT_TRUE(mapped && plain);
            ASSERT_EQ(mapped->GetFileReads(), CRecordIndex::FileReads::Mapped);
            if (bReadBefore) {
                EXPECT_EQ(FirstDifference(EverythingRead(mapped), EverythingRead(plain)), "");
                EXPECT_FALSE(mapped->WasCut());
            }

            ASSERT_EQ(::truncate(rec.r.Path().c_str(), static_cast<off_t>(cut)), 0);
            const std::vector<std::string> fromPlain = EverythingRead(plain);
            EXPECT_EQ(FirstDifference(EverythingRead(mapped), fromPlain), "");
            EXPECT_EQ(mapped->WasCut() != FALSE, c.bFaults);
            EXPECT_FALSE(plain->WasCut());

            // What each frame reads as, by its place in the file.
            CRecordReader reader(mapped);
            std::vector<BYTE> buffer(kFrameBufferSize);
            for (int i = 0; i < static_cast<int>(rec.offsets.size()); ++i) {
                FrameInfo info;
                StoredFrame stored;
                const char* why = "";
                const BYTE* payload = reader.ReadStoredFrame(i, buffer.data(), info, stored, &why);
                if (i == 70) {
                    EXPECT_STREQ(why, kPastTheEnd);
                } else if (rec.ends[i] <= cut) {
                    ASSERT_NE(payload, nullptr) << i << ": " << why;
                    EXPECT_EQ(std::vector<uint8_t>(payload, payload + info.nLength),
                              TestPayload(i, static_cast<size_t>(info.nLength)))
                        << i;
                } else {
                    EXPECT_EQ(payload, nullptr) << i;
                    EXPECT_STREQ(why, kCutShort) << i;
                }
            }
        }
    }
}

// Readers on threads of their own read on while the data file is cut short under them: every frame a
// read hands out is the frame's own bytes, every other one is cut short, and once the cut is done the
// frames past it are all unreadable.
TEST(CutShort, ReadersOnOtherThreadsReadOnAcrossTheCut)
{
    CutRecording rec;
    const auto index = Build(rec.r.Path(), CRecordIndex::FileReads::Mapped);
    ASSERT_TRUE(index);
    const uint64_t cut = rec.nSize / 3;
    std::atomic<int> rounds{0};
    std::atomic<bool> bCut{false};
    std::atomic<int> wrong{0};
    std::atomic<int> unreadableAfterCut{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 2; ++c)
        threads.emplace_back([&, c] {
            CRecordReader reader(index);
            for (int after = 0; after < 5;) {
                const bool bCutBefore = bCut.load();
                after += bCutBefore ? 1 : 0;
                reader.Rewind();
                FrameInfo info;
                for (FrameRead read; !(read = reader.ReadFrame(1u << c, info)).IsEnd();) {
                    const int i = read.nIndex;
                    if (read.IsFrame()) {
                        const bool bRight = std::vector<uint8_t>(read.pPayload, read.pPayload + info.nLength) ==
                                            TestPayload(i, static_cast<size_t>(info.nLength));
                        wrong += bRight && !(bCutBefore && rec.ends[i] > cut) ? 0 : 1;
                    } else if (i != 70) {
                        wrong += std::string(read.pszWhy) == kCutShort ? 0 : 1;
                        unreadableAfterCut += bCutBefore ? 1 : 0;
                    }
                }
                rounds += 1;
            }
        });
    while (rounds.load() < 4)
        std::this_thread::yield();
    ASSERT_EQ(::truncate(rec.r.Path().c_str(), static_cast<off_t>(cut)), 0);
    bCut = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(unreadableAfterCut.load(), 0);
    EXPECT_TRUE(index->WasCut());
}

// A file of three 64 KiB parts in the temporary folder, already unlinked (what is mapped of it stays
// until it is unmapped); its path in path until then, and a descriptor that can cut it short.
int ScratchFile(std::string& path)
{
    path = (std::filesystem::temp_directory_path() / "quorvin-cut-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    const std::string bytes(3 * 65536, 'x');
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::_Exit(10);
    return fd;
}

// A mapping made and cut short, so that the handler is installed and has done its work: the copy past
// the cut is refused, a page past it reads as zeros.
void CutAGuardedMapping()
{
    std::string path;
    const int fd = ScratchFile(path);
    CFile file;
    const bool bOpen = file.Open(path);
    ::unlink(path.c_str());
    if (!bOpen)
        std::_Exit(11);
    const CFile::Mapping mapping(file, CFile::Mapping::Access::Sparse);
    if (!mapping.Data() || ::ftruncate(fd, 100) != 0)
        std::_Exit(12);
    BYTE b[16];
    if (mapping.CopyAt(65536, b, sizeof b) || !mapping.WasCut() ||
        reinterpret_cast<const volatile unsigned char*>(mapping.Data())[2 * 65536] != 0)
        std::_Exit(13);
}

// A file mapped outside the table of mappings, cut short, and touched past its new end.
void TouchPastTheEndOfAnUnguardedMapping()
{
    std::string path;
    const int fd = ScratchFile(path);
    ::unlink(path.c_str());
    const auto* p =
        static_cast<const volatile unsigned char*>(::mmap(nullptr, 3 * 65536, PROT_READ, MAP_SHARED, fd, 0));
    if (p == MAP_FAILED || ::ftruncate(fd, 0) != 0)
        std::_Exit(14);
    static_cast<void>(p[65536]);
}

// Sets what SIGBUS does before the first mapping is made: the default action (the program ends by the
// signal) or a handler that ends it with exit code 42. (A sanitizer's own handler would be there
// otherwise.)
void SetSigbusBefore(bool bHandler)
{
    struct sigaction before {};
    if (bHandler) {
        before.sa_sigaction = [](int, siginfo_t*, void*) { std::_Exit(42); };
        before.sa_flags = SA_SIGINFO;
    } else {
        before.sa_handler = SIG_DFL;
    }
    sigemptyset(&before.sa_mask);
    ::sigaction(SIGBUS, &before, nullptr);
}

// Any SIGBUS that is not a mapping's own still goes where it went before the first mapping was made:
// to the default action, or to the handler installed before.
TEST(CutShort, AnyOtherSigbusGoesWhereItWentBefore)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own, where no mapping was made yet
    EXPECT_EXIT(
        {
            SetSigbusBefore(false);
            CutAGuardedMapping();
            TouchPastTheEndOfAnUnguardedMapping();
        },
        ::testing::KilledBySignal(SIGBUS), "");
    EXPECT_EXIT(
        {
            SetSigbusBefore(true);
            CutAGuardedMapping();
            TouchPastTheEndOfAnUnguardedMapping();
        },
        ::testing::ExitedWithCode(42), "");
}

}  // namespace
