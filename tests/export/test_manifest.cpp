/*
 * Exercises the manifest library: the SHA-256 hasher and HashFile, the payload hasher that pins
 * each frame's identity, and the writing and reading of export manifests with clock offsets, masks
 * and bookmarks. FullManifest fills every field with awkward values (escapes, non-ASCII text,
 * 64-bit sizes, lists of several entries), and each test writes it into a temporary folder and
 * reads or parses it back. The refusal tests start from a good manifest's text, use Replaced to
 * put exactly one fault into it, and require ParseManifest to fail with a reason holding a given
 * substring. The byte-replacement and cut loops then check that malformed input never crashes the
 * reader or fails silently.
 */
#include "manifest/manifest.h"

#include "platform/localtime.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Reads the whole file as raw bytes; a missing file yields an empty string, which then fails the
// comparisons that use it.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes text in binary mode so no newline translation changes the bytes that are hashed or
// compared.
void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Published SHA-256 test vectors, fed whole and in uneven pieces; a hasher starts again after each digest.
TEST(Sha256, GivesTheKnownDigests)
{
    // Each case pairs an input with its expected lower-case hex digest; the empty input checks the
    // digest of zero bytes.
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // One hasher is reused for every case and both feeding styles, so each FinishHex must leave it
    // ready to hash again from the start.
    CSha256 sha;
    for (const auto& c : cases) {
        sha.Update(c.data.data(), c.data.size());
        EXPECT_EQ(sha.FinishHex(), c.digest) << c.data.size() << " bytes whole";
        // Piece sizes grow as 1, 4, 13, 40, 121 and so on, clipped to what is left: for "abc" that
        // is 1 byte, then min(4, 2) = 2 bytes, then the loop ends at 5. For the empty case the
        // loop never runs and the digest must come from a freshly reset hasher.
        for (size_t at = 0, step = 1; at < c.data.size(); at += step, step = step * 3 + 1)
            sha.Update(c.data.data() + at, std::min(step, c.data.size() - at));
        EXPECT_EQ(sha.FinishHex(), c.digest) << c.data.size() << " bytes in pieces";
    }
}

TEST(HashFile, HashesAFileOfSeveralBlocksAndNamesWhatCannotBeRead)
{
    TempDir dir;
    // Three 1 MiB blocks and a few bytes: the digest must equal that of the bytes fed in one piece.
    std::string data((3u << 20) + 5, '\0');
    // The i * 131 byte pattern repeats every 256 bytes, and a 1 MiB block is a multiple of that,
    // so the i >> 20 term adds the block number to make each block differ; a reader that repeated
    // or skipped a block would then give a different digest.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + (i >> 20));
    WriteText(dir.file("big.bin"), data);
    CSha256 sha;
    sha.Update(data.data(), data.size());
    std::string hex, why;
    uint64_t size = 0;
    // HashFile must report both the digest and the byte count it read, here (3 << 20) + 5 =
    // 3145733 bytes.
    ASSERT_TRUE(HashFile(dir.file("big.bin"), hex, size, &why)) << why;
    EXPECT_EQ(hex, sha.FinishHex());
    EXPECT_EQ(size, data.size());

    WriteText(dir.file("abc"), "abc");
    ASSERT_TRUE(HashFile(dir.file("abc"), hex, size, &why)) << why;
    EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(size, 3u);

    // A failure fills why with the path followed by the C library's text for the error.
    EXPECT_FALSE(HashFile(dir.file("none"), hex, size, &why));
    EXPECT_EQ(why, dir.file("none") + ": No such file or directory");
    // A directory is refused before any read with its own wording rather than an errno text.
    EXPECT_FALSE(HashFile(dir.path(), hex, size, &why));
    EXPECT_EQ(why, dir.path() + ": not a regular file");
}

// The payload hash covers each frame's index, time and sub-second number (in the documented layout)
// and its payload, in order.
TEST(PayloadHasher, PinsEachFramesIdentityAndTheOrder)
{
    const std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5};
    // Hashes the given frames in order with a fresh hasher, also checking that Count rises once
    // for each Add.
    auto hash = [](std::vector<std::tuple<int, int32_t, int, const std::vector<uint8_t>*>> frames) {
        CPayloadHasher h;
        for (auto& [index, time, sub, payload] : frames)
            h.Add(index, time, sub, payload->data(), payload->size());
        EXPECT_EQ(h.Count(), static_cast<int>(frames.size()));
        return h.FinishHex();
    };
    // Reference hash: two frames whose every field differs, so each of the variants below changes
    // exactly one thing against it.
    const std::string ab = hash({{7, 1715673600, 1, &a}, {9, 1715673601, 0, &b}});
    CSha256 layout;
    // Each frame's prefix comes before its payload; the two prefixes differ exactly where the
    // frames do: the index (7 against 9) in the first byte, the time (one second apart) in the
    // fifth byte, and the sub-second number (1 against 0) in the last byte.
    const uint8_t prefixA[] = {7, 0, 0, 0, 0x00, 0x1A, 0x43, 0x66, 1};
    const uint8_t prefixB[] = {9, 0, 0, 0, 0x01, 0x1A, 0x43, 0x66, 0};
    layout.Update(prefixA, sizeof prefixA);
    layout.Update(a.data(), a.size());
    layout.Update(prefixB, sizeof prefixB);
    layout.Update(b.data(), b.size());
    EXPECT_EQ(ab, layout.FinishHex());

    // Each variant keeps the payload bytes and changes one field or the order, so none of them may
    // give the reference hash.
    EXPECT_NE(ab, hash({{9, 1715673601, 0, &b}, {7, 1715673600, 1, &a}}));  // order
    EXPECT_NE(ab, hash({{8, 1715673600, 1, &a}, {9, 1715673601, 0, &b}}));  // index
    EXPECT_NE(ab, hash({{7, 1715673602, 1, &a}, {9, 1715673601, 0, &b}}));  // time
    EXPECT_NE(ab, hash({{7, 1715673600, 2, &a}, {9, 1715673601, 0, &b}}));  // sub-second number
    EXPECT_NE(ab, hash({{7, 1715673600, 1, &b}, {9, 1715673601, 0, &a}}));  // payloads swapped
}

// Sets every field to a non-default value so a field the writer or reader drops shows up as a
// mismatch in the round trip.
ExportManifest FullManifest()
{
    ExportManifest m;
    m.programVersion = "Quorvin 0.1";
    m.format = "mp4";
    m.nChannel = 15;
    m.tRequestedStart = platform::MakeLocal(2024, 5, 14, 10, 0, 0);
    m.tRequestedEnd = platform::MakeLocal(2024, 5, 14, 11, 30, 0);
    m.bWholeTime = true;
    m.nRate = 25;
    m.captions = "burn";
    m.crop = PixelRect{16, 8, 64, 48};
    // The first bookmark's texts hold quotes, a newline, non-ASCII characters and an empty tag;
    // the second has equal start and end and empty texts, so escaping and empty values are both
    // covered.
    m.bookmarks = {{1, 1715677215250000, 1715677230000000, {1, 16}, "man at \"door\"", "Hund — 犬\nzwei", {"person", ""}},
                   {7, 1715677240000000, 1715677240000000, {16}, "", "", {}}};
    m.bookmarksSha256 = BookmarksSha256(m.bookmarks);
    // The first source's path holds a quote, a backslash, a tab and a control byte, and its size
    // needs more than 32 bits; the second has a non-ASCII name and size zero.
    m.sources = {{"/rec/\"odd\" name\\with\ttab\x01.vok", 123456789012ull, std::string(64, 'a')},
                 {"rec/Überwachung.vkx", 0, std::string(64, '0')}};
    m.recordingId = "51756f7276696e2d7465737400000001";
    m.first = {17, m.tRequestedStart + 2, 3};
    m.last = {9000, m.tRequestedEnd - 1, 0};
    m.nFrames = 8000;
    m.nDamaged = 2;
    m.nNoKeyFrame = 1;
    m.damagedIndexes = {20, 21, 22};
    // Three left-out frames with different reasons and one frame kept after damage, so both lists
    // carry several entries with text.
    m.leftOut = {{20, m.tRequestedStart + 5, "cannot read: its frame record reaches past the end of the data file"},
                 {21, m.tRequestedStart + 5, "cannot decode: JPEG: bad Huffman code"},
                 {22, m.tRequestedStart + 6, "no key frame before it"}};
    m.afterDamage = {{23, m.tRequestedStart + 6, ""}};
    m.nRetimed = 2;
    // Two gaps with differing lengths, placed after the first frame's time.
    m.gaps = {{m.tRequestedStart + 100, m.tRequestedStart + 160}, {m.tRequestedStart + 200, m.tRequestedStart + 900}};
    m.payloadSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    m.outputs = {{"C16-20240514(100000-113000).mp4", 42, std::string(64, 'f')}};
    return m;
}

// Compares the three fields a listed file carries.
void ExpectSameFile(const ManifestFile& a, const ManifestFile& b)
{
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.sha256, b.sha256);
}

// "2024-05-14 10:00:00+02:00" as the C library's time zone gives it, built from timegm of the local
// fields rather than from the zone offset the writer reads.
std::string ExpectedLocalText(int64_t t)
{
    // Breaks t into local fields with the platform helper, then measures the zone offset by
    // treating those fields as UTC.
    platform::LocalTm lt;
    EXPECT_TRUE(platform::BreakLocal(t, lt));
    tm fields{};
    fields.tm_year = lt.year - 1900;
    fields.tm_mon = lt.month - 1;
    fields.tm_mday = lt.day;
    fields.tm_hour = lt.hour;
    fields.tm_min = lt.minute;
    fields.tm_sec = lt.second;
    // Worked example: at a zone 5 h 30 min east, timegm of the local fields is 19800 s later than
    // t, so offset = 19800.
    const long offset = static_cast<long>(timegm(&fields) - t);
    char text[40];
    // With offset 19800 the suffix is '+' then 19800 / 3600 = 5 and 19800 / 60 % 60 = 30, giving
    // "+05:30"; a zone west of UTC gives a negative offset and a '-' sign.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d%c%02ld:%02ld", lt.year, lt.month, lt.day, lt.hour,
                  lt.minute, lt.second, offset < 0 ? '-' : '+', std::labs(offset) / 3600, std::labs(offset) / 60 % 60);
    return text;
}

TEST(Manifest, RoundTripsEveryFieldWithStableBytesAndReadableTimes)
{
    TempDir dir;
    const ExportManifest m = FullManifest();
    std::string why;
    // Writing the same manifest twice must give identical bytes, so the output depends on no
    // unordered data or changing state.
    ASSERT_TRUE(WriteManifest(m, dir.file("a.json"), &why)) << why;
    ASSERT_TRUE(WriteManifest(m, dir.file("b.json"), &why)) << why;
    const std::string text = ReadText(dir.file("a.json"));
    EXPECT_EQ(text, ReadText(dir.file("b.json")));
    // The writer writes to a ".part" file first (its failure message names that file), and a
    // successful write must leave none behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.json.part")));

    // The channel is one-based; times carry their local text with its offset and their UTC text.
    EXPECT_NE(text.find("\"channel\": 16,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"local\": \"" + ExpectedLocalText(m.tRequestedStart) + "\""), std::string::npos) << text;
    char utc[32];
    const time_t start = static_cast<time_t>(m.tRequestedStart);
    tm ut{};
    gmtime_r(&start, &ut);
    std::strftime(utc, sizeof utc, "%Y-%m-%dT%H:%M:%SZ", &ut);
    EXPECT_NE(text.find(std::string("\"utc\": \"") + utc + "\""), std::string::npos) << text;
    EXPECT_NE(text.find(R"("path": "/rec/\"odd\" name\\with\ttab\u0001.vok")"), std::string::npos) << text;

    ExportManifest r;
    ASSERT_TRUE(ReadManifest(dir.file("a.json"), r, &why)) << why;
    EXPECT_EQ(r.programVersion, m.programVersion);
    EXPECT_EQ(r.format, m.format);
    EXPECT_EQ(r.nChannel, m.nChannel);
    EXPECT_EQ(r.tRequestedStart, m.tRequestedStart);
    EXPECT_EQ(r.tRequestedEnd, m.tRequestedEnd);
    EXPECT_EQ(r.bWholeTime, m.bWholeTime);
    EXPECT_EQ(r.nRate, m.nRate);
    EXPECT_EQ(r.captions, m.captions);
    EXPECT_TRUE(r.crop == m.crop);
    ASSERT_EQ(r.sources.size(), m.sources.size());
    for (size_t i = 0; i < m.sources.size(); ++i)
        ExpectSameFile(r.sources[i], m.sources[i]);
    EXPECT_EQ(r.recordingId, m.recordingId);
    EXPECT_EQ(r.first.nIndex, m.first.nIndex);
    EXPECT_EQ(r.first.tTime, m.first.tTime);
    EXPECT_EQ(r.first.nSubSecond, m.first.nSubSecond);
    EXPECT_EQ(r.last.nIndex, m.last.nIndex);
    EXPECT_EQ(r.last.tTime, m.last.tTime);
    EXPECT_EQ(r.last.nSubSecond, m.last.nSubSecond);
    EXPECT_EQ(r.nFrames, m.nFrames);
    EXPECT_EQ(r.nDamaged, m.nDamaged);
    EXPECT_EQ(r.nNoKeyFrame, m.nNoKeyFrame);
    EXPECT_EQ(r.damagedIndexes, m.damagedIndexes);
    // Pointers to members let one loop body compare both lists of frames with reasons.
    for (const auto list : {&ExportManifest::leftOut, &ExportManifest::afterDamage}) {
        ASSERT_EQ((r.*list).size(), (m.*list).size());
        for (size_t i = 0; i < (m.*list).size(); ++i) {
            EXPECT_EQ((r.*list)[i].nIndex, (m.*list)[i].nIndex);
            EXPECT_EQ((r.*list)[i].tTime, (m.*list)[i].tTime);
            EXPECT_EQ((r.*list)[i].reason, (m.*list)[i].reason);
        }
    }
    EXPECT_EQ(r.nRetimed, m.nRetimed);
    ASSERT_EQ(r.gaps.size(), m.gaps.size());
    for (size_t i = 0; i < m.gaps.size(); ++i) {
        EXPECT_EQ(r.gaps[i].tFrom, m.gaps[i].tFrom);
        EXPECT_EQ(r.gaps[i].tTo, m.gaps[i].tTo);
    }
    EXPECT_EQ(r.payloadSha256, m.payloadSha256);
    ASSERT_EQ(r.outputs.size(), 1u);
    ExpectSameFile(r.outputs[0], m.outputs[0]);
    EXPECT_TRUE(r.bookmarks == m.bookmarks);
    EXPECT_EQ(r.bookmarksSha256, m.bookmarksSha256);
    // The bookmark hash recomputed from the read-back bookmarks must match the stored one, so the
    // reader keeps every byte that the hash covers.
    EXPECT_EQ(BookmarksSha256(r.bookmarks), m.bookmarksSha256);
    // A changed title changes the hash.
    r.bookmarks[0].title += ".";
    // Appending one character to a title is enough to change the bookmark hash.
    EXPECT_NE(BookmarksSha256(r.bookmarks), m.bookmarksSha256);

    // An empty export (no frame, no hash, no lists) round-trips as well.
    ExportManifest empty;
    // Channel 0 in memory is written as channel 1, the lowest the reader accepts.
    empty.nChannel = 0;
    ASSERT_TRUE(WriteManifest(empty, dir.file("empty.json"), &why)) << why;
    ASSERT_TRUE(ReadManifest(dir.file("empty.json"), r, &why)) << why;
    // A manifest with no exported frame reads back with a first-frame index of -1.
    EXPECT_EQ(r.first.nIndex, -1);
    EXPECT_TRUE(r.sources.empty() && r.outputs.empty() && r.gaps.empty() && r.damagedIndexes.empty());
    // Without a crop the manifest has no crop member (the whole picture), without bookmarks none of theirs.
    EXPECT_FALSE(r.crop.IsSet());
    EXPECT_EQ(ReadText(dir.file("empty.json")).find("\"crop\""), std::string::npos);
    EXPECT_TRUE(r.bookmarks.empty());
    EXPECT_EQ(ReadText(dir.file("empty.json")).find("\"bookmarks"), std::string::npos);
}

TEST(Manifest, WriteAndReadFailuresSayWhy)
{
    TempDir dir;
    std::string why;
    EXPECT_FALSE(WriteManifest(FullManifest(), dir.file("no/such/folder/m.json"), &why));
    EXPECT_EQ(why, dir.file("no/such/folder/m.json.part") + ": No such file or directory");
    ExportManifest r;
    EXPECT_FALSE(ReadManifest(dir.file("none.json"), r, &why));
    EXPECT_EQ(why, dir.file("none.json") + ": No such file or directory");
    EXPECT_FALSE(ReadManifest(dir.path(), r, &why));
    EXPECT_EQ(why, dir.path() + ": not a regular file");
    // A file far larger than any manifest is refused by its size, before it is read.
    std::ofstream(dir.file("huge.json")) << "{";
    // resize_file extends the file with zero bytes to 33 MiB; the reader must refuse it from its
    // size alone, whatever the content.
    std::filesystem::resize_file(dir.file("huge.json"), 33u << 20);
    EXPECT_FALSE(ReadManifest(dir.file("huge.json"), r, &why));
    EXPECT_EQ(why, dir.file("huge.json") + ": too large for a manifest");
}

// Replaces the first occurrence of from in text (which must hold it).
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // On a miss the EXPECT records a failure and the text comes back unchanged, so a case whose
    // anchor has moved fails loudly instead of testing the good text.
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A recorder's clock offset: the manifest names it and writes every time's corrected instant beside it,
// to the millisecond; the reader takes the offset back and refuses a corrected time that is not the
// recorded one moved by it.
TEST(Manifest, ClockOffsetAndCorrectedTimes)
{
    TempDir dir;
    std::string why;
    ExportManifest m = FullManifest();
    // A negative offset of 83.456 s makes every corrected time fall between whole seconds,
    // exercising both the millisecond and the fractional local text.
    m.nClockOffsetMs = -83'456;
    m.clockRecorder = "Car park";
    ASSERT_TRUE(WriteManifest(m, dir.file("m.json"), &why)) << why;
    const std::string text = ReadText(dir.file("m.json"));
    const nlohmann::json doc = nlohmann::json::parse(text);
    EXPECT_EQ(doc["source"]["clock"]["recorder"], "Car park");
    EXPECT_EQ(doc["source"]["clock"]["offsetMillis"], -83'456);
    // Every time of a frame range carries its corrected instant: the requested range, the first and last
    // frames, the frames left out or kept after damage, and the gaps.
    const nlohmann::json* times[] = {&doc["settings"]["requestedStart"], &doc["settings"]["requestedEnd"],
                                     &doc["exported"]["first"]["time"],   &doc["exported"]["last"]["time"],
                                     &doc["exported"]["leftOut"][2]["time"], &doc["exported"]["afterDamageFrames"][0]["time"],
                                     &doc["exported"]["gaps"][1]["to"]};
    for (const nlohmann::json* t : times) {
        SCOPED_TRACE(t->dump());
        const int64_t epoch = (*t)["epoch"];
        ASSERT_TRUE(t->contains("corrected"));
        // Corrected millis are epoch * 1000 plus the offset: for an epoch E that is E * 1000 -
        // 83456.
        EXPECT_EQ((*t)["corrected"]["epochMillis"], epoch * 1000 - 83'456);
        // 83.456 s before a whole second is .544 past the one 84 s before it.
        EXPECT_EQ((*t)["corrected"]["local"], Replaced(ExpectedLocalText(epoch - 84), "+", ".544+").substr(0, 29));
    }
    ExportManifest r;
    ASSERT_TRUE(ParseManifest(text, r, &why)) << why;
    EXPECT_EQ(r.nClockOffsetMs, -83'456);
    EXPECT_EQ(r.clockRecorder, "Car park");
    EXPECT_EQ(r.first.tTime, m.first.tTime);

    // Without an offset nothing of it is written.
    ASSERT_TRUE(WriteManifest(FullManifest(), dir.file("plain.json"), &why)) << why;
    const std::string plain = ReadText(dir.file("plain.json"));
    EXPECT_EQ(plain.find("corrected"), std::string::npos);
    EXPECT_EQ(plain.find("\"clock\""), std::string::npos);

    // The first frame's time (start + 2 s) is shared by no other written time, so the first match
    // of its corrected millis in the text is that member.
    const std::string corrected = std::to_string(doc["exported"]["first"]["time"]["corrected"]["epochMillis"].get<int64_t>());
    const struct {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"corrected time moved", Replaced(text, "\"epochMillis\": " + corrected, "\"epochMillis\": 1" + corrected),
         "\"exported.first.time.corrected.epochMillis\" is not the time of \"exported.first.time.epoch\" corrected"},
        {"offset changed", Replaced(text, "\"offsetMillis\": -83456", "\"offsetMillis\": -83457"), "corrected by the clock offset"},
        {"offset removed", Replaced(text, "\"offsetMillis\": -83456", "\"offsetMillis\": 0"), "\"source.clock.offsetMillis\" is out of range"},
        {"corrected text of another second", Replaced(text, ".544+", ".544+01:00x"), ".corrected.local\" does not name the time"},
    };
    // Each case breaks the link between the recorded times, the offset and the corrected values in
    // one way; changing the offset by 1 ms puts every corrected time out by 1 ms, and an offset of
    // 0 is refused outright because a written clock member must carry a non-zero offset.
    for (const auto& c : cases) {
        why.clear();
        EXPECT_FALSE(ParseManifest(c.text, r, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

// Masks: written only when there are some, each with its rectangles, fill, time range (corrected too on
// an offset clock), frames and path, read back as written and as strictly as every other field.
TEST(Manifest, MasksRoundTripAndAreReadStrictly)
{
    std::string why;
    ExportManifest m = FullManifest();
    // A positive offset of 1.5 s here, so masks' corrected times are checked with the sign
    // opposite to the clock test above.
    m.nClockOffsetMs = 1'500;
    m.clockRecorder = "Gate";
    ManifestMask followed;
    followed.rect = {11, 21, 31, 41};
    followed.applied = {10, 20, 32, 42};
    followed.fill = "black";
    followed.bTimed = true;
    followed.tFrom = m.tRequestedStart + 10;
    followed.tTo = m.tRequestedStart + 20;
    followed.nFirstIndex = 40;
    followed.nLastIndex = 80;
    followed.nFrames = 21;
    // Two path keys in microseconds: the first at a quarter second past start + 10 s, the second
    // two seconds later with an empty applied rectangle.
    followed.path = {{(m.tRequestedStart + 10) * 1'000'000 + 250'000, {11, 21, 31, 41}, {10, 20, 32, 42}},
                     {(m.tRequestedStart + 12) * 1'000'000, {500, 21, 31, 41}, {}}};
    ManifestMask outside;
    outside.nChannel = 15;
    outside.rect = {0, 0, 64, 48};
    outside.applied = {0, 0, 64, 48};
    outside.bOutside = true;
    outside.fill = "pixelate";
    outside.nBlockSize = 12;
    m.masks = {followed, outside};
    TempDir dir;
    ASSERT_TRUE(WriteManifest(m, dir.file("m.json"), &why)) << why;
    const std::string text = ReadText(dir.file("m.json"));
    ExportManifest r;
    ASSERT_TRUE(ParseManifest(text, r, &why)) << why;
    EXPECT_TRUE(r.masks == m.masks);
    const nlohmann::json doc = nlohmann::json::parse(text);
    // A mask left at its default channel is written as "all"; channel 15 in memory is written as
    // the one-based 16.
    EXPECT_EQ(doc["masks"][0]["channel"], "all");
    EXPECT_EQ(doc["masks"][1]["channel"], 16);
    EXPECT_EQ(doc["masks"][0]["from"]["corrected"]["epochMillis"], followed.tFrom * 1000 + 1'500);
    // Only the pixelate mask writes a block size, and only the timed mask writes a from time and a
    // path.
    EXPECT_FALSE(doc["masks"][0].contains("blockSize"));
    EXPECT_FALSE(doc["masks"][1].contains("from"));
    EXPECT_FALSE(doc["masks"][1].contains("path"));
    ASSERT_TRUE(WriteManifest(FullManifest(), dir.file("none.json"), &why)) << why;
    EXPECT_EQ(ReadText(dir.file("none.json")).find("\"masks\""), std::string::npos);

    // Some members' names come before the masks too: those are changed in the masks alone.
    const size_t masksAt = text.find("\"masks\"");
    // The gaps also have "to" members before the masks, so this replaces the anchor within the
    // masks' text alone and rejoins it to the untouched head.
    const auto masksPart = [&](const std::string& changed) { return text.substr(0, masksAt) + changed; };
    const struct {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"fill of no kind", Replaced(text, "\"fill\": \"black\"", "\"fill\": \"grey\""),
         "\"masks[0].fill\" is neither \"black\" nor \"pixelate\""},
        {"block too small", Replaced(text, "\"blockSize\": 12", "\"blockSize\": 1"), "\"masks[1].blockSize\" is out of range"},
        {"pixelate without a block", Replaced(text, "\"blockSize\": 12", "\"block\": 12"), "\"masks[1].blockSize\" is missing"},
        {"channel of no kind", Replaced(text, "\"channel\": \"all\"", "\"channel\": \"some\""),
         "\"masks[0].channel\" is neither a channel nor \"all\""},
        {"channel 17", Replaced(text, "\"channel\": 16,\n      \"rect\"", "\"channel\": 17,\n      \"rect\""),
         "\"masks[1].channel\" is out of range"},
        {"outside not true or false", Replaced(text, "\"outside\": true", "\"outside\": \"yes\""),
         "\"masks[1].outside\" is not true or false"},
        {"rectangle of no width", Replaced(text, "\"width\": 31", "\"width\": 0"), "\"masks[0].rect.width\" is out of range"},
        {"from without to", masksPart(Replaced(text.substr(masksAt), "\"to\": {", "\"until\": {")), "\"masks[0].to\" is missing"},
        {"frames not an object", Replaced(text, "\"frames\": {", "\"frames\": [1], \"x\": {"), "\"masks[0].frames\" is not an object"},
        {"keys out of order", Replaced(text, "\"atMicros\": " + std::to_string(followed.path[1].tInstant), "\"atMicros\": 5"),
         "\"masks[0].path[1].atMicros\" does not come after the key before it"},
        {"masks not an array", Replaced(text, "\"masks\": [", "\"masks\": 3, \"x\": ["), "\"masks\" is not an array"},
    };
    // Each case breaks one mask member; "frames" and "masks" keep their opening bracket or brace
    // under a new key so the JSON stays well formed and only the member's type is wrong. The
    // "channel 17" anchor includes the following "rect" so it hits the mask's channel rather than
    // settings.channel, which is also 16.
    for (const auto& c : cases) {
        why.clear();
        EXPECT_FALSE(ParseManifest(c.text, r, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    // No byte of the masks replaced crashes the reader or passes without a reason.
    for (size_t at = masksAt; at < text.size(); ++at) {
        for (const char c : {'"', '{', ']', '0', '-', 'x', '\0'}) {
            // Some replacements still parse (a changed digit, say), so only failing parses are
            // checked, and each must give a reason.
            std::string bad = text;
            bad[at] = c;
            why.clear();
            if (!ParseManifest(bad, r, &why)) {
                EXPECT_FALSE(why.empty()) << "byte " << at << " replaced";
            }
        }
    }
}

TEST(Manifest, RejectsMalformedManifestsWithAReason)
{
    TempDir dir;
    std::string why;
    ASSERT_TRUE(WriteManifest(FullManifest(), dir.file("m.json"), &why)) << why;
    const std::string good = ReadText(dir.file("m.json"));
    ExportManifest r;
    ASSERT_TRUE(ParseManifest(good, r, &why)) << why;
    // A manifest written before frames kept after damage were told apart (without the lists and the
    // count of frames without a key frame) reads, with those empty.
    nlohmann::ordered_json earlier = nlohmann::ordered_json::parse(good);
    // ordered_json keeps the written member order, so the dump below differs from the good text
    // only by the four removed members.
    for (const char* key : {"withoutKeyFrame", "afterDamage", "leftOut", "afterDamageFrames"})
        earlier["exported"].erase(key);
    // Without those members the reader must accept the manifest, treating the count as 0 and the
    // two lists as empty, while damagedIndexes stays as written.
    ASSERT_TRUE(ParseManifest(earlier.dump(2), r, &why)) << why;
    EXPECT_EQ(r.nNoKeyFrame, 0);
    EXPECT_TRUE(r.leftOut.empty() && r.afterDamage.empty());
    EXPECT_EQ(r.damagedIndexes, FullManifest().damagedIndexes);
    // Members it does not know are passed over.
    EXPECT_TRUE(ParseManifest(Replaced(good, "\"program\"", "\"later\": {\"x\": [1, null]},\n  \"program\""), r, &why))
        << why;

    // The exact local text of the requested start, so the "another time" case below replaces that
    // member and no other.
    const std::string localStart = "\"local\": \"" + ExpectedLocalText(FullManifest().tRequestedStart) + "\"";
    const struct {
        const char* what;
        std::string text;
        std::string reason;
    } cases[] = {
        {"not JSON", "hello", "not valid JSON at byte 0"},
        {"not an object", "[1, 2]", "the manifest is not a JSON object"},
        {"another kind", Replaced(good, "quorvin-export", "other"), "not a Quorvin export manifest"},
        {"later version", Replaced(good, "\"manifestVersion\": 1", "\"manifestVersion\": 2"), "manifest version 2"},
        {"missing member", Replaced(good, "\"retimed\"", "\"retimedX\""), "\"exported.retimed\" is missing"},
        {"wrong type", Replaced(good, "\"wholeTime\": true", "\"wholeTime\": 1"), "\"settings.wholeTime\" is not true or false"},
        {"crop of no width", Replaced(good, "\"width\": 64", "\"width\": 0"), "settings.crop.width"},
        {"bookmarks without their hash", Replaced(good, "\"bookmarksSha256\"", "\"bookmarksX\""), "\"bookmarksSha256\" is missing"},
        {"bookmark of channel 17", Replaced(good, "\"channels\": [\n        16\n      ]", "\"channels\": [17]"),
         "\"bookmarks[1].channels[0]\" is out of range"},
        {"bookmark tag not a text", Replaced(good, "\"person\"", "3"), "\"bookmarks[0].tags[0]\" is not a text"},
        {"channel 0", Replaced(good, "\"channel\": 16", "\"channel\": 0"), "\"settings.channel\" is out of range"},
        {"channel 17", Replaced(good, "\"channel\": 16", "\"channel\": 17"), "\"settings.channel\" is out of range"},
        {"negative size", Replaced(good, "\"size\": 42", "\"size\": -42"), "\"outputs[0].size\" is out of range"},
        {"fraction", Replaced(good, "\"rate\": 25", "\"rate\": 25.5"), "a number that is not whole"},
        {"huge number", Replaced(good, "\"rate\": 25", "\"rate\": 99999999999999999999"), "\"settings.rate\" is out of range"},
        {"leading zero", Replaced(good, "\"rate\": 25", "\"rate\": 025"), "unexpected number literal"},
        {"short hash", Replaced(good, std::string(64, 'f'), "ffff"), "\"outputs[0].sha256\" is not a SHA-256"},
        {"upper-case hash", Replaced(good, std::string(64, 'f'), std::string(64, 'F')), "is not a SHA-256"},
        {"damaged index not a number", Replaced(good, "\"damagedIndexes\": [", "\"damagedIndexes\": [20, \"21\", "),
         "\"exported.damagedIndexes[1]\" is not a number"},
        {"gap not an object", Replaced(good, "\"gaps\": [", "\"gaps\": [7, "), "\"exported.gaps[0]\" is not an object"},
        {"local text of another time", Replaced(good, localStart, "\"local\": \"2000-01-01 00:00:00+00:00\""),
         "\"settings.requestedStart.local\" does not name the time"},
        {"utc text not a time", Replaced(good, "Z\"", "X\""), ".utc\" does not name the time"},
        {"text after the end", good + "}", "expected end of input"},
        {"control character in a string", Replaced(good, "Quorvin 0.1", "Quorvin\n0.1"), "control character U+000A (LF) must be escaped"},
        {"unknown escape", Replaced(good, "Quorvin 0.1", "Quorvin\\q"), "forbidden character after backslash"},
        {"lone surrogate", Replaced(good, "Quorvin 0.1", "\\ud800x"), "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']'), "nested too deeply"},
        {"members without a comma", R"({"a": 1 "b": 2})", "at byte 10: syntax error while parsing object - unexpected string literal; expected '}'"},
        {"items without a comma", R"({"a": [1 2]})", "at byte 9: syntax error while parsing array - unexpected number literal; expected ']'"},
        {"comma before the brace", R"({"a": 1,})", "at byte 8: syntax error while parsing object key - unexpected '}'; expected string literal"},
        {"comma before the bracket", R"({"a": [1,]})", "at byte 9: syntax error while parsing value - unexpected ']'"},
        {"member without a colon", R"({"a" 1})", "at byte 5: syntax error while parsing object separator - unexpected number literal; expected ':'"},
        {"ends inside an object", R"({"a": 1 )", "at byte 8: syntax error while parsing object - unexpected end of input; expected '}'"},
        {"ends inside an array", R"({"a": [1 )", "at byte 9: syntax error while parsing array - unexpected end of input; expected ']'"},
        {"ends after a comma", R"({"a": [1, )", "at byte 10: syntax error while parsing value - unexpected end of input"},
    };
    // The cases cover both the reader's own checks (kind, version, missing members, types, ranges,
    // hash form, times that do not match their text) and the JSON parser's errors, whose messages
    // carry the byte offset; the deep nesting case has to be refused with a reason rather than
    // exhaust the stack.
    for (const auto& c : cases) {
        why.clear();
        EXPECT_FALSE(ParseManifest(c.text, r, &why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }

    // Every cut of a good manifest before its closing brace is refused with a reason, and no byte
    // replaced anywhere crashes the reader (the sanitizer builds run this too).
    for (size_t n = 0; n <= good.rfind('}'); ++n) {
        why.clear();
        // Lengths run from 0 to the index of the last '}', so every cut, the empty text included,
        // stops before the closing brace and must be refused with a reason.
        EXPECT_FALSE(ParseManifest(good.substr(0, n), r, &why)) << "cut at " << n;
        EXPECT_FALSE(why.empty()) << "cut at " << n;
    }
    for (size_t at = 0; at < good.size(); ++at) {
        // The replacements include a NUL byte and 0xFF, which is never valid in UTF-8, so the
        // reader meets bytes that are not text as well as broken syntax.
        for (const char c : {'"', '\\', '{', ']', '0', '-', 'x', '\0', '\xff'}) {
            std::string bad = good;
            bad[at] = c;
            why.clear();
            if (!ParseManifest(bad, r, &why)) {
                EXPECT_FALSE(why.empty()) << "byte " << at << " replaced";
            }
        }
    }
}

}  // namespace
