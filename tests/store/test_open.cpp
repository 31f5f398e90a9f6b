/*
 * Each test builds a recording with TestRecording, changes one header field, file or time setting,
 * then opens it with CRecordFile and checks the result. It checks the returned flag, m_nStatus and
 * the open flag, and also the entry and day tables and the path, identifier and bias accessors.
 * Failing opens are checked just as closely as good ones: a failed open, like Close, must leave
 * every accessor empty or zero.
 */
#include "support/test_recording.h"

#include "platform/localtime.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

const int64_t kT0 = 1715680800;  // 2024-05-14 10:00:00 UTC

// Two key frames at kT0 on channels 0 and 1, then a non-key frame one second later on channel 0,
// give a small valid table that the header's record count must match.
void AddThree(TestRecording& r)
{
    r.Add(0, kT0, true);
    r.Add(1, kT0, true);
    r.Add(0, kT0 + 1);
}

// The expected open code depends on both the defect and the version, so each case carries both;
// ExpectedOpenCode derives the code from the pair.
struct BrokenCase {
    mkrec::BrokenHeader kind;
    int version;
};

class BrokenHeaders : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenHeaders, OpenReportsTheFirstFailingCheck)
{
    const BrokenCase c = GetParam();
    TestRecording r(c.version);
    AddThree(r);
    r.rec.broken = c.kind;
    CRecordFile f;
    const int expected = mkrec::ExpectedOpenCode(c.kind, c.version);
    // Open returns TRUE only when the expected code is 0, and any non-zero code must also leave
    // the entry and day tables null.
    EXPECT_EQ(r.Open(f), expected == 0 ? TRUE : FALSE);
    EXPECT_EQ(f.m_nStatus, expected);
    EXPECT_EQ(f.m_bOpen, expected == 0 ? TRUE : FALSE);
    if (expected != 0) {
        EXPECT_EQ(f.GetEntries(), nullptr);
        EXPECT_EQ(f.GetDays(0), nullptr);
    }
}

using K = mkrec::BrokenHeader;
// Some kinds appear at both versions because their outcome differs by version, while None at 256
// and at 512 covers the successful opens.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, BrokenHeaders,
    ::testing::Values(BrokenCase{K::None, 256}, BrokenCase{K::None, 512}, BrokenCase{K::NoDataFile, 512},
                      BrokenCase{K::NoIndexFile, 512}, BrokenCase{K::DataMagic, 256},
                      BrokenCase{K::DataMagicZeroNot512, 256}, BrokenCase{K::IndexMagic, 512},
                      BrokenCase{K::IndexMagicZeroNot512, 256}, BrokenCase{K::IndexMagicZeroNot512, 512},
                      BrokenCase{K::PairingDiffers, 512}, BrokenCase{K::IdentifierDiffers, 256},
                      BrokenCase{K::PairingZero, 512}, BrokenCase{K::PairingNegative, 256},
                      BrokenCase{K::CountZero, 512}, BrokenCase{K::CountOneMore, 256},
                      BrokenCase{K::CountOneLess, 256}, BrokenCase{K::CountOneMore, 512},
                      BrokenCase{K::CountOneLess, 512}));

TEST(Open, MagicZeroNeedsVersion512AndOddVersionsReadAs512)
{
    {
        TestRecording r(512);
        AddThree(r);
        // Zeroed magic words in both the data and index headers are accepted when the version is
        // 512.
        r.rec.dataMagicZero = true;
        r.rec.indexMagicZero = true;
        CRecordFile f;
        EXPECT_TRUE(r.Open(f));
        EXPECT_EQ(f.m_nVersion, 512);
    }
    {
        // Magic present with a version word of 300: read as version 512 (60-byte records).
        TestRecording r(512);
        AddThree(r);
        r.Write();
        // After writing, the four bytes at offset 4 of the data file are overwritten in place, so
        // the file keeps its magic but has a version word that is neither 256 nor 512.
        std::fstream data(r.Path(), std::ios::in | std::ios::out | std::ios::binary);
        data.seekp(4);
        const char v300[4] = {0x2C, 0x01, 0, 0};
        data.write(v300, 4);
        data.close();
        CRecordFile f;
        EXPECT_TRUE(f.Open(r.Path().c_str()));
        EXPECT_EQ(f.m_nVersion, 512);
        EXPECT_EQ(f.m_nEntries, 3u);
    }
}

TEST(Open, IndexNameReplacesTheLastThreeCharacters)
{
    TestRecording r(256);
    AddThree(r);
    r.Write();
    // The data file gets the extension abc while the index stays rec.vkx; the open still succeeds,
    // so the data file's own extension is not checked.
    const std::string abc = r.dir.file("rec.abc");
    std::filesystem::rename(r.Path(), abc);
    CRecordFile f;
    EXPECT_TRUE(f.Open(abc.c_str())) << f.m_nStatus;
    EXPECT_EQ(f.m_nEntries, 3u);
}

TEST(Open, SecondOpenClosesTheFirstEvenWhenItFails)
{
    TestRecording good(512);
    AddThree(good);
    CRecordFile f;
    ASSERT_TRUE(good.Open(f));
    ASSERT_NE(f.GetDays(0), nullptr);
    // The open fails with status 1 on a missing file, and it must still release the first
    // recording: frame reads, peeks, tables and the first time all report a closed file.
    EXPECT_FALSE(f.Open(good.dir.file("missing.vok").c_str()));
    EXPECT_EQ(f.m_nStatus, 1);
    EXPECT_FALSE(f.m_bOpen);
    EXPECT_EQ(f.GetEntries(), nullptr);
    EXPECT_EQ(f.GetDays(0), nullptr);
    EXPECT_EQ(f.GetFirstTime(), 0);
    FrameInfo info;
    EXPECT_EQ(f.ReadNextFrame(1, info), nullptr);
    EXPECT_FALSE(f.PeekNextFrame(1, info));
}

TEST(Open, TruncatedHeadersFailTheirChecks)
{
    TestRecording r(512);
    AddThree(r);
    r.Write();
    // A 3-byte data file fails with code 3, while a 20-byte index fails later, at code 5, because
    // the bytes it lacks are read as zeros rather than failing the read.
    std::filesystem::resize_file(r.Path(), 3);
    CRecordFile f;
    EXPECT_FALSE(f.Open(r.Path().c_str()));
    EXPECT_EQ(f.m_nStatus, 3);

    TestRecording r2(512);
    AddThree(r2);
    r2.Write();
    std::filesystem::resize_file(r2.dir.file("rec.vkx"), 20);
    EXPECT_FALSE(f.Open(r2.Path().c_str()));
    EXPECT_EQ(f.m_nStatus, 5);  // the identifier's tail reads as zeros
}

TEST(Open, Version512WithoutAnyValidRecordFailsWithCode8)
{
    TestRecording r(512);
    // Both records are marked empty; with no non-empty record, version 512 fails with code 8 and
    // builds no entry table.
    r.Add(0, kT0, true).empty = true;
    r.Add(0, kT0 + 1).empty = true;
    CRecordFile f;
    EXPECT_FALSE(r.Open(f));
    EXPECT_EQ(f.m_nStatus, 8);
    EXPECT_EQ(f.GetEntries(), nullptr);
}

TEST(Open, HugeRecordCountFailsWithoutReservingMemoryForIt)
{
    TestRecording r(256);
    AddThree(r);
    // With a record count of 0xFFFFFFFF, version 256 fails with code 7, while version 512 opens
    // and finds only the three entries actually written.
    r.rec.recordCount = 0xFFFFFFFFu;
    CRecordFile f;
    EXPECT_FALSE(r.Open(f));
    EXPECT_EQ(f.m_nStatus, 7);

    TestRecording r5(512);
    AddThree(r5);
    r5.rec.recordCount = 0xFFFFFFFFu;
    EXPECT_TRUE(r5.Open(f));
    EXPECT_EQ(f.m_nEntries, 3u);
}

// Version-512 times: t = local midnight of 1974-10-01 + 86400 * day + hundredths / 100 - 60 * bias.
TEST(Bias, SideFileBiasAndTimeConversion)
{
    const bool berlin = platform::StandardBias() == -60;
    // When the standard bias is -60, local midnight lies 3600 seconds before the UTC value.
    const int64_t base = berlin ? 149817600 - 3600 : 149817600;  // 1974-10-01 00:00 local

    struct Case {
        const char* what;
        bool writeKif;
        std::vector<uint8_t> key;  // empty: the recording identifier
        size_t size;
        int expectedBias;          // INT32_MIN: the process's standard bias
        bool sideRead;             // GetSidePath names the side file
    };
    // An identifier key or a zero key gives the side file's bias of -120. A foreign key or a
    // 60-byte file falls back to the standard bias, and the short file also leaves the side path
    // empty.
    const std::vector<Case> cases = {
        {"identifier key", true, {}, 68, -120, true},
        {"zero key", true, std::vector<uint8_t>(16, 0), 68, -120, true},
        {"foreign key", true, std::vector<uint8_t>(16, 0x5A), 68, INT32_MIN, true},
        {"short side file", true, {}, 60, INT32_MIN, false},
        {"no side file", false, {}, 68, INT32_MIN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestRecording r(512);
        mkrec::Frame& fr = r.Add(3, 0, true);
        fr.rawDay = 18000;
        fr.rawTimeOfDay = 4523456;  // 45234.56 s: the hundredths are dropped
        r.rec.writeKif = c.writeKif;
        r.rec.kifBias = -120;
        r.rec.kifSize = c.size;
        if (!c.key.empty())
            r.rec.kifRawKey = c.key;
        CRecordFile f;
        ASSERT_TRUE(r.Open(f));
        const int bias = c.expectedBias == INT32_MIN ? (berlin ? -60 : 0) : c.expectedBias;
        EXPECT_EQ(f.m_nBias, bias);
        // For a bias of -120, the expected time is base + 1555200000 + 45234 + 7200.
        EXPECT_EQ(f.GetFirstTime(), base + 86400LL * 18000 + 45234 - 60 * bias);
        EXPECT_EQ(f.GetSidePath(), c.sideRead ? r.dir.file("ksinfo.kif") : "");
        EXPECT_EQ(f.HasSideFileBias(), c.expectedBias != INT32_MIN ? TRUE : FALSE);
    }
}

TEST(Bias, Version256TimesAreAbsolute)
{
    TestRecording r(256);
    r.Add(0, kT0, true);
    r.rec.writeKif = true;
    r.rec.kifBias = -300;
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    EXPECT_EQ(f.GetFirstTime(), kT0);
    EXPECT_EQ(f.GetSidePath(), "");  // version 256 does not look for a side file
    EXPECT_FALSE(f.HasSideFileBias());
}

TEST(Open, TellsWhereTheRecordingCameFromAndWhatNamesIt)
{
    TestRecording r(512);
    AddThree(r);
    r.rec.pairing = 0x01020304;
    // The identifier includes 0x00, 0x7F, 0x80, 0xFF and runs of zero bytes, so the hex form must
    // give two lowercase digits per byte and carry on past the zeros.
    const uint8_t id[16] = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xCD, 0xEF, 0xFF, 'Q', 'v', 0, 0, 0, 0, 0x10, 0x09};
    std::memcpy(r.rec.identifier, id, sizeof id);
    r.rec.writeKif = true;
    CRecordFile f;
    ASSERT_TRUE(r.Open(f));
    EXPECT_EQ(f.GetDataPath(), r.Path());
    EXPECT_EQ(f.GetIndexPath(), r.dir.file("rec.vkx"));
    EXPECT_EQ(f.GetSidePath(), r.dir.file("ksinfo.kif"));
    EXPECT_TRUE(f.HasSideFileBias());
    EXPECT_EQ(f.GetRecordingIdHex(), "00017f80abcdefff5176000000001009");
    EXPECT_EQ(std::memcmp(f.GetRecordingId(), id, sizeof id), 0);
    EXPECT_EQ(f.GetPairing(), 0x01020304);

    // A failed open (here: no index) and a close leave nothing behind.
    std::filesystem::remove(r.dir.file("rec.vkx"));
    EXPECT_FALSE(f.Open(r.Path().c_str()));
    // The first pass checks the state left by the failed open, and the second checks it after
    // Close on an already closed file.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(f.GetDataPath(), "");
        EXPECT_EQ(f.GetIndexPath(), "");
        EXPECT_EQ(f.GetSidePath(), "");
        EXPECT_FALSE(f.HasSideFileBias());
        EXPECT_EQ(f.GetRecordingIdHex(), "");
        EXPECT_EQ(f.GetPairing(), 0);
        f.Close();
    }
}

}  // namespace
