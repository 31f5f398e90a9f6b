// An export of a recording of several file pairs (one recorder's backup, read as one): one output whose
// manifest lists every pair's files with their hashes and which exported frames each data file holds,
// and which verify checks against all of them.
#include "export/channel_export.h"
#include "export/export_manifest.h"
#include "verify/manifest_verify.h"

#include "generator.h"
#include "platform/localtime.h"
#include "store/record_file.h"
#include "support/split_backup.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Exports channel 1 of rec (its whole range, AVI without captions) into folder; the channel's entry.
std::unique_ptr<ChannelExport> ExportChannelOne(CRecordFile& rec, const std::string& folder)
{
    ExportPlan plan;
    plan.recording = rec.GetDataPath();
    plan.format = ExportFormat::Avi;
    plan.captions = false;
    plan.programVersion = "Quorvin test";
    plan.recordingId = rec.GetRecordingIdHex();
    plan.tStart = rec.GetRangeStart();
    plan.tEnd = rec.GetRangeEnd();
    auto channels = PlanChannelExports(rec, plan, 0, folder);
    EXPECT_EQ(channels.size(), 1u);
    EXPECT_EQ(RunChannelExports(rec, plan, channels, 1, {}), kExportOk) << (channels.empty() ? "" : channels[0]->err);
    return channels.empty() ? nullptr : std::move(channels[0]);
}

VerifyOutcome Verify(const std::string& manifest, std::string& said)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    const VerifyOutcome outcome = VerifyManifestFile(manifest, out, out, "quorvin-cli: ");
    std::fclose(out);
    said.assign(text, size);
    std::free(text);
    return outcome;
}

}  // namespace

TEST(JoinedExport, ListsEveryPairAndVerifiesAgainstAll)
{
    TempDir dir;
    mkrec::Plan plan;
    plan.channels = {mkrec::MakeChannel(0, 64, 48, 4, 5), mkrec::MakeChannel(1, 64, 48, 2, 4)};
    plan.segments = {{platform::MakeLocal(2024, 5, 14, 9, 0, 0), 15}};
    const mkrec::Recording whole = mkrec::BuildRecording(plan);
    for (const char* folder : {"whole", "out-one", "out-joined"})
        std::filesystem::create_directories(dir.file(folder));
    std::string err;
    ASSERT_TRUE(mkrec::WriteRecording(whole, dir.file("whole/cam.vok"), &err)) << err;
    const std::vector<std::string> paths = WriteSplitBackup(dir.file("split"), whole, {3, false, 2, 1});
    CRecordFile one, joined;
    ASSERT_TRUE(one.Open(dir.file("whole/cam.vok").c_str()));
    ASSERT_TRUE(joined.OpenJoined(paths)) << joined.GetOpenFailure();
    const auto a = ExportChannelOne(one, dir.file("out-one"));
    const auto b = ExportChannelOne(joined, dir.file("out-joined"));
    ASSERT_TRUE(a && b);
    ASSERT_FALSE(b->manifestPath.empty()) << b->err;

    // The same frames as the backup made in one pair, from three pairs.
    EXPECT_EQ(b->manifest.nFrames, a->manifest.nFrames);
    EXPECT_EQ(b->manifest.payloadSha256, a->manifest.payloadSha256);
    EXPECT_TRUE(a->manifest.parts.empty());
    ASSERT_EQ(b->manifest.sources.size(), 6u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(b->manifest.sources[2 * k].path, paths[k]);
        EXPECT_EQ(b->manifest.sources[2 * k + 1].path, paths[k].substr(0, paths[k].size() - 3) + "vkx");
    }
    ASSERT_EQ(b->manifest.parts.size(), 3u);
    int frames = 0;
    for (size_t k = 0; k < 3; ++k) {
        const ManifestPart& part = b->manifest.parts[k];
        EXPECT_EQ(part.dataFile, paths[k]);
        EXPECT_GT(part.nFrames, 0) << k;
        EXPECT_LE(part.nFirstIndex, part.nLastIndex);
        if (k > 0) {
            EXPECT_GT(part.nFirstIndex, b->manifest.parts[k - 1].nLastIndex);
        }
        frames += part.nFrames;
    }
    EXPECT_EQ(frames, b->manifest.nFrames);
    // The manifest as written reads back with its parts.
    ExportManifest read;
    ASSERT_TRUE(ReadManifest(b->manifestPath, read, &err)) << err;
    EXPECT_EQ(read.parts, b->manifest.parts);

    std::string said;
    EXPECT_EQ(Verify(b->manifestPath, said), VerifyOutcome::Verified) << said;
    EXPECT_NE(said.find("parts: ok (3 file pairs)"), std::string::npos) << said;

    // A byte of the middle pair's data file changed: its hash and the payload differ.
    {
        std::fstream f(paths[1], std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-20, std::ios::end);
        const char byte = 0x5A;
        f.write(&byte, 1);
    }
    EXPECT_EQ(Verify(b->manifestPath, said), VerifyOutcome::Failed) << said;
    EXPECT_NE(said.find("cam-2.vok: DIFFERS"), std::string::npos) << said;
}
