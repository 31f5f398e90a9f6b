/*
 * Tests the command-line verify command against exports made by the tool's own export command.
 * ExportedRecording builds a one-channel recording with one broken frame and exports it to AVI. It
 * also writes a manifest worked out on its own from the frames the recording was built from. Each
 * test then changes files, the manifest or the time zone, runs verify through RunCli, and checks
 * the exit status, the report lines on standard output and the failure summary on standard error.
 * Each case builds its own ExportedRecording in its own TempDir, so one case's changes do not
 * reach another.
 */
#include "cli/cli_verify.h"

#include "manifest/manifest.h"
#include "platform/localtime.h"
#include "support/cli_run.h"
#include "support/export_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
std::vector<char> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates and rewrites the whole file, so a ReadBytes, change, WriteBytes round trip replaces
// the content and leaves no old tail bytes.
void WriteBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Builds a manifest entry for a file on disk, with the SHA-256 and size HashFile computes; a
// hashing failure fails the running test but still returns the partly filled entry.
ManifestFile Entry(const std::string& path)
{
    ManifestFile f;
    f.path = path;
    std::string why;
    EXPECT_TRUE(HashFile(path, f.sha256, f.size, &why)) << why;
    return f;
}

// One channel, 30 seconds at two frames a second, a key frame every 4 frames; frame 5's JPEG is broken,
// so the export leaves frames 5, 6 and 7 out. The recording and the AVI export live in `dir`; the manifest
// is made here from what the recording was built from (not by reading it back), as the export describes
// its frames: every frame written, with its index, time, sub-second number and payload.
struct ExportedRecording {
    TempDir dir;
    mkrec::Recording rec;
    std::string vok, output, manifestPath;
    ExportManifest manifest;

    ExportedRecording()
    {
        // Thirty seconds at two frames a second gives frames 0 to 59. That is why the manifest's
        // last index is 59, and why 59 frames remain once frame 5 is dropped.
        rec = Build({mkrec::MakeChannel(0, 176, 144, 2, 4)}, {{TestStart(), 30}});
        std::vector<uint8_t>& record = rec.frames[5].record;
        // Takes the little-endian 16-bit value in record bytes 16 and 17, doubles it and adds 40;
        // with bytes 3 and 0 that gives offset 46. The at() below throws instead of writing past
        // the record if the offset is too large.
        const size_t jpegAt = 40 + 2 * (record[16] | record[17] << 8);
        record.at(jpegAt) = 0;
        vok = dir.file("rec.vok");
        std::string why;
        EXPECT_TRUE(mkrec::WriteRecording(rec, vok, &why)) << why;
        const CliResult r = RunCli({"export", vok, "--channel", "1", "--day", "2024-05-14", "--out", dir.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        // The name the export gives the AVI for channel 1 on that day; kOutputName repeats it for
        // the expected report lines.
        output = dir.file("C01-20240514(100000-100029).avi");
        // Beside the manifest the export writes itself (output + ".manifest.json").
        manifestPath = dir.file("made.manifest.json");

        // Every field set below is what verify compares against, and the expected report lines in
        // the tests follow from these values.
        ExportManifest& m = manifest;
        m.programVersion = "Quorvin 0.1";
        m.format = "avi";
        // Zero-based here, while the export was asked for channel 1 and verify reports "channel
        // 1".
        m.nChannel = 0;
        // The 30 requested seconds end at start + 29, so the last second is included.
        m.tRequestedStart = TestStart();
        m.tRequestedEnd = TestStart() + 29;
        m.bWholeTime = true;
        m.captions = "burn";
        // The recording and the two files beside it; changing any of them turns its "source"
        // report line into DIFFERS.
        m.sources = {Entry(vok), Entry(dir.file("rec.vkx")), Entry(dir.file("ksinfo.kif"))};
        // The real exports' manifests must carry this same identifier, as
        // TheManifestsOfRealExportsVerify checks.
        m.recordingId = "51756f7276696e2d7465737400000001";  // "Quorvin-test" 0 0 0 1
        // Frame 5 is left out; frames 6 and 7 are kept after damage.
        m.damagedIndexes = {5};
        // Kept equal to the size of damagedIndexes.
        m.nDamaged = 1;
        CPayloadHasher hasher;
        // The hash covers frames in index order, each given with its own index, its time as 32
        // bits, its sub-second number and the record bytes after the first 40. Skipping 5 makes
        // the indexes jump from 4 to 6, as the export's do.
        for (size_t i = 0; i < rec.frames.size(); ++i) {
            if (i == 5)
                continue;
            const mkrec::Frame& f = rec.frames[i];
            hasher.Add(static_cast<int>(i), static_cast<int32_t>(f.time), f.subSecond, f.record.data() + 40,
                       f.record.size() - 40);
        }
        // 59 here, one for each Add call.
        m.nFrames = hasher.Count();
        m.payloadSha256 = hasher.FinishHex();
        // Each is index, time and sub-second number; last keeps index 59 because frames 6 to 59
        // stay after the skip.
        m.first = {0, rec.frames.front().time, rec.frames.front().subSecond};
        m.last = {59, rec.frames.back().time, rec.frames.back().subSecond};
        // Hashed after the export has run, so it describes the AVI as written.
        m.outputs = {Entry(output)};
        Save();
    }

    // Rewrites the manifest file; a test that edits the manifest fields must call this before
    // verify can see the change.
    void Save()
    {
        std::string why;
        EXPECT_TRUE(WriteManifest(manifest, manifestPath, &why)) << why;
    }

    // Flips one byte of frame i's payload in the data file.
    void ChangePayloadByte(size_t i)
    {
        std::vector<char> data = ReadBytes(vok);
        const std::vector<uint8_t>& record = rec.frames[i].record;
        // Finds the first place where frame i's whole record appears byte for byte in the data
        // file. The lambda compares char against uint8_t by value. Byte 60 of the match is payload
        // byte 20, inside what the payload hash covers, because that hash starts after byte 40.
        const auto at = std::search(data.begin(), data.end(), record.begin(), record.end(),
                                    [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
        // An ASSERT in a void method returns from the method only, and then the file is left
        // unchanged.
        ASSERT_NE(at, data.end());
        *(at + 60) ^= 0x01;
        WriteBytes(vok, data);
    }
};

const char kOutputName[] = "C01-20240514(100000-100029).avi";

// Seven checks pass: the output, its pictures, three sources, the recording identifier and the
// payload; the signature line is not counted.
TEST(CliVerify, AnUntouchedExportVerifies)
{
    ExportedRecording e;
    const CliResult r = RunCli({"verify", e.manifestPath});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string("signature: none (the manifest is not signed)\n") + "output " + kOutputName + ": ok\n" +
                         "pictures of " + kOutputName +
                         ": ok (59 pictures presented)\n"
                         "source rec.vok: ok\n"
                         "source rec.vkx: ok\n"
                         "source ksinfo.kif: ok\n"
                         "recording identifier: ok\n"
                         "payload of 59 frames (0 to 59 of channel 1): ok\n"
                         "verified: 7 checks passed\n");
    EXPECT_EQ(r.err, "");
}

// Each kind of change is found and named; the other checks still pass.
TEST(CliVerify, FindsAChangedOutputAChangedSourceAndAMissingOutput)
{
    const std::string output = std::string("output ") + kOutputName;
    // Each case gives a change to make, substrings the output must contain, and the comma-joined
    // names of the failed checks that the error line must list.
    const struct {
        const char* what;
        void (*change)(ExportedRecording&);
        std::vector<std::string> lines;  // lines out must hold
        std::string failed;              // what err names
    } cases[] = {
        {"an output byte",
         [](ExportedRecording& e) {
             std::vector<char> avi = ReadBytes(e.output);
             avi[avi.size() / 2] ^= 0x40;
             WriteBytes(e.output, avi);
         },
         {output + ": DIFFERS (SHA-256 ", "source rec.vok: ok\n", "payload of 59 frames (0 to 59 of channel 1): ok\n"},
         output},
        {"a source payload byte", [](ExportedRecording& e) { e.ChangePayloadByte(20); },
         {output + ": ok\n", "source rec.vok: DIFFERS (SHA-256 ", "payload of 59 frames (0 to 59 of channel 1): DIFFERS (SHA-256 "},
         "source rec.vok, payload"},
        {"the output", [](ExportedRecording& e) { fs::remove(e.output); }, {output + ": missing\n"}, output},
        {"a damaged frame's payload, which the export left out", [](ExportedRecording& e) { e.ChangePayloadByte(5); },
         {"source rec.vok: DIFFERS", "payload of 59 frames (0 to 59 of channel 1): ok\n"}, "source rec.vok"},
        {"a frame count the output does not present",
         [](ExportedRecording& e) {
             e.manifest.nFrames = 60;
             e.Save();
         },
         {"pictures of " + std::string(kOutputName) + ": DIFFERS (59 pictures presented, the manifest has 60)\n"},
         "pictures of " + std::string(kOutputName) + ", payload"},
        {"the list of damaged frames",
         [](ExportedRecording& e) {
             e.manifest.damagedIndexes.clear();
             e.Save();
         },
         {"payload of 59 frames (0 to 59 of channel 1): DIFFERS (60 frames in the source, the manifest has 59)\n"},
         "payload"},
    };
    for (const auto& c : cases) {
        // A fresh export each time, so an earlier case's change does not carry over.
        ExportedRecording e;
        c.change(e);
        const CliResult r = RunCli({"verify", e.manifestPath});
        EXPECT_EQ(r.status, kExitVerifyFailed) << c.what;
        for (const std::string& line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << c.what << ": " << line << "\n" << r.out;
        EXPECT_EQ(r.err, "quorvin-cli: verify failed: " + c.failed + "\n") << c.what;
    }
}

// An export moved away from where it was made: the output is found beside the manifest, the sources are
// not found and not checked.
TEST(CliVerify, AMovedExportVerifiesItsOutputAndSaysWhatItCouldNotCheck)
{
    // With the sources gone, three source checks and the payload go unchecked (4), only output and
    // pictures pass (2), and no recording identifier line appears.
    ExportedRecording e;
    TempDir moved;
    fs::rename(e.output, moved.file(kOutputName));
    fs::rename(e.manifestPath, moved.file("m.json"));
    // The sources are removed from where the export was made, so verify finds them nowhere.
    for (const char* name : {"rec.vok", "rec.vkx", "ksinfo.kif"})
        fs::remove(e.dir.file(name));
    const CliResult r = RunCli({"verify", moved.file("m.json")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, std::string("signature: none (the manifest is not signed)\n") + "output " + kOutputName +
                         ": ok (found beside the manifest)\n" + "pictures of " +
                         kOutputName + ": ok (59 pictures presented)\n"
                         "source rec.vok: not found, not checked\n"
                         "source rec.vkx: not found, not checked\n"
                         "source ksinfo.kif: not found, not checked\n"
                         "payload: not checked (the source recording was not found)\n"
                         "verified: 2 checks passed, 4 not checked\n");
}

TEST(CliVerify, AManifestThatCannotBeReadGivesTwo)
{
    TempDir dir;
    // The text stops after a comma, 52 bytes in, so the parser reports the end of input at byte 52
    // while expecting another key. An unreadable manifest exits with 2, not kExitVerifyFailed.
    std::ofstream(dir.file("garbage.json")) << "{\"manifest\": \"quorvin-export\", \"manifestVersion\": 1,";
    CliResult r = RunCli({"verify", dir.file("garbage.json")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvin-cli: " + dir.file("garbage.json") + ": not valid JSON at byte 52: syntax error while parsing object key - unexpected end of input; expected string literal\n");
    EXPECT_EQ(r.out, "");

    r = RunCli({"verify", dir.file("none.json")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "quorvin-cli: " + dir.file("none.json") + ": No such file or directory\n");
    r = RunCli({"verify"});
    EXPECT_EQ(r.status, 2);
    // rfind at position 0 checks only that the error starts with this line; anything after it is
    // not checked.
    EXPECT_EQ(r.err.rfind("quorvin-cli: no manifest given\n", 0), 0u) << r.err;
}

// A recording with a side file reads at other times in another time zone: verify takes the difference
// back and says so.
TEST(CliVerify, VerifiesInAnotherTimeZone)
{
    // Built before TZ changes, so the recording, export and manifest are made in the original
    // zone.
    ExportedRecording e;
    const char* zone = std::getenv("TZ");
    const std::string previous = zone ? zone : "";
    // MakeLocal gives seconds for a local date, so the difference between the two calls is the
    // offset between the original zone and Tokyo on that date.
    const int64_t dayZero = platform::MakeLocal(1974, 10, 1);
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    const int64_t shift = platform::MakeLocal(1974, 10, 1) - dayZero;
    const CliResult r = RunCli({"verify", e.manifestPath});
    // Restored before any ASSERT, since a failing ASSERT_NE returns at once and would leave Tokyo
    // in force for later tests; tzset makes the C library read TZ again.
    if (zone)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // A zero shift means the original zone keeps Tokyo's offset on that date, and nothing would be
    // tested.
    ASSERT_NE(shift, 0);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("payload of 59 frames (0 to 59 of channel 1): ok (read " + std::to_string(shift) +
                         " seconds off the manifest's times, as in another time zone)\n"),
              std::string::npos)
        << r.out;
}

// The manifests the export itself writes beside its outputs verify, and their payload hash and damaged
// frames are the ones worked out here from what the recording was built from.
TEST(CliVerify, TheManifestsOfRealExportsVerify)
{
    ExportedRecording e;
    // For each format the test exports again into its own directory, verifies in place, then moves
    // everything and verifies again.
    for (const char* format : {"avi", "mp4", "native"}) {
        TempDir out;
        const CliResult exported = RunCli({"export", e.vok, "--channel", "1", "--day", "2024-05-14", "--format",
                                           format, "--out", out.path()});
        ASSERT_EQ(exported.status, 0) << format << ": " << exported.err;
        // The export prints the output path as its first line of standard output, and the manifest
        // lies beside it.
        const std::string output = exported.out.substr(0, exported.out.find('\n'));
        const std::string manifest = output + ".manifest.json";
        ASSERT_TRUE(fs::exists(manifest)) << manifest;
        CliResult r = RunCli({"verify", manifest});
        EXPECT_EQ(r.status, 0) << format << ": " << r.out << r.err;
        // Moved elsewhere with its manifest, the output (a native clip's folder too) is found there.
        TempDir moved;
        // Moves the whole export directory, the output and its manifest together.
        fs::rename(out.path(), moved.file("moved"));
        r = RunCli({"verify", moved.file("moved/" + fs::path(manifest).filename().string())});
        EXPECT_EQ(r.status, 0) << format << ": " << r.out << r.err;
        EXPECT_NE(r.out.find(": ok (found beside the manifest)\n"), std::string::npos) << r.out;
        ExportManifest m;
        std::string why;
        ASSERT_TRUE(ReadManifest(moved.file("moved/" + fs::path(manifest).filename().string()), m, &why)) << why;
        EXPECT_EQ(m.format, format);
        EXPECT_EQ(m.recordingId, e.manifest.recordingId);
        // A native clip copies all 60 frames, including the damaged one, so its count and empty
        // damaged list differ from the AVI's; its payload hash is not compared.
        if (std::string(format) == "native") {
            // The clip copies every frame unchanged, the damaged one too.
            EXPECT_EQ(m.nFrames, 60) << format;
            EXPECT_TRUE(m.damagedIndexes.empty()) << format;
            continue;
        }
        // For AVI and MP4, the manifest the export wrote must match the one worked out in
        // ExportedRecording.
        EXPECT_EQ(m.nFrames, e.manifest.nFrames) << format;
        EXPECT_EQ(m.damagedIndexes, e.manifest.damagedIndexes) << format;
        EXPECT_EQ(m.payloadSha256, e.manifest.payloadSha256) << format;
        EXPECT_EQ(m.first.nIndex, 0) << format;
        EXPECT_EQ(m.last.nIndex, 59) << format;
    }
}

}  // namespace
