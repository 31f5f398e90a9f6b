/*
 * Runs the make-recording tool through the shell inside a temporary folder and checks its exit
 * code, its messages and the files it writes. MakeRecording builds one command line, sends
 * standard output and standard error into files in that folder and reads them back into a
 * ProgramRun. Each test then reads the written data, index and side files and checks header words
 * at fixed byte offsets with Get32.
 */
#include "support/tempdir.h"
#include "support/jpeg_check.h"
#include "platform/localtime.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// exitCode stays -1 when the child did not exit normally, because WIFEXITED is then false and the
// status is not decoded.
struct ProgramRun {
    int exitCode = -1;
    std::string out, err;
};

ProgramRun MakeRecording(const TempDir& dir, const std::string& args)
{
    const std::string outFile = dir.file("stdout.txt"), errFile = dir.file("stderr.txt");
    // The `cd` makes the relative output paths in args land inside the temporary folder. args is
    // pasted into the shell command as it is, so the quotes around --start values are consumed by
    // the shell.
    const std::string command =
        std::string("cd ") + dir.path() + " && " + MAKE_RECORDING_PATH + " " + args + " >" + outFile + " 2>" + errFile;
    const int status = std::system(command.c_str());
    ProgramRun r;
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    const std::vector<uint8_t> out = ReadWholeFile(outFile), err = ReadWholeFile(errFile);
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

}  // namespace

TEST(MakeRecording, BadArgumentsGiveUsageAndExitCode2)
{
    TempDir dir;
    // Each case must be rejected on its own. The empty string means no arguments at all. Channels
    // are numbered from 1 on the command line.
    const char* cases[] = {
        "",
        "a.vok b.vok",
        "a.vkx",
        "a.vok --version 300",
        "a.vok --channels 0",
        "a.vok --channels 1,17",
        "a.vok --channels 2,2",
        "a.vok --channels 1,,3",
        "a.vok --size 100x96",
        "a.vok --size 352x290",
        "a.vok --size 352",
        "a.vok --fps 0",
        "a.vok --fps",
        "a.vok --seconds 10x",
        "a.vok --start '2024-02-30 10:00:00'",
        "a.vok --empty-every 1",
        "a.vok --broken nothing-like-this",
        "a.vok --demo --fps 5",
        "a.vok --bogus",
        "a.vok --overlap 2",
        "a.vok --split 0",
        "a.vok --split weekly",
        "a.vok --split 2 --surplus 1",
        "a.vok --identifier 12345678901234567",
        "a.vok --pairing 0",
        "a.vok --clock-offset 1.5",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        const ProgramRun r = MakeRecording(dir, args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("usage: make-recording"), std::string::npos);
    }
    // None of the rejected runs may leave a data file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("a.vok")));
}

TEST(MakeRecording, WritesThePlanIntoANewFolder)
{
    TempDir dir;
    // The parents new/sub do not exist beforehand. The run makes 2 channels x 2 fps x 3 seconds x
    // 2 segments = 24 frames.
    const ProgramRun r = MakeRecording(dir, "new/sub/cam.vok --version 256 --channels 2,5 --size 160x120 --fps 2 "
                                     "--seconds 3 --segments 2 --gap 10 --start '2024-05-14 23:59:58' --synthetic");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("24 index records"), std::string::npos) << r.out;

    const std::vector<uint8_t> index = ReadWholeFile(dir.file("new/sub/cam.vkx"));
    // A version 256 index is a 1080-byte header plus 40 bytes per record. The word at offset 28
    // holds the record count.
    ASSERT_EQ(index.size(), 1080u + 40 * 24);
    EXPECT_EQ(Get32(index, 28), 24u);
    EXPECT_EQ(Get32(ReadWholeFile(dir.file("new/sub/cam.vok")), 4), 256u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("new/sub/ksinfo.kif")));
    // Channels 2 and 5 on the command line are channel bytes 1 and 4; periods 13 seconds apart.
    EXPECT_EQ(index[1080 + 16], 1);
    EXPECT_EQ(index[1080 + 40 + 16], 4);
    // Record 12 is the first of the second segment, since each segment holds 12 frames. The first
    // segment starts at 23:59:58 and lasts 3 s, and the gap adds 10 s, so the second period starts
    // 3 + 10 = 13 s later, across midnight.
    EXPECT_EQ(Get32(index, 1080 + 40 * 12 + 12) - Get32(index, 1080 + 12), 13u);
}

TEST(MakeRecording, DemoWithOptionsOnTop)
{
    TempDir dir;
    const ProgramRun r = MakeRecording(dir, "demo/demo.vok --demo --synthetic --surplus 2 --kif-bias 120");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> index = ReadWholeFile(dir.file("demo/demo.vkx"));
    // Four channels, 4 frames per second, 465 recorded seconds; the last two beyond the count.
    ASSERT_EQ(index.size(), 1116u + 60 * 7440);
    EXPECT_EQ(Get32(index, 28), 7438u);
    const std::vector<uint8_t> kif = ReadWholeFile(dir.file("demo/ksinfo.kif"));
    ASSERT_EQ(kif.size(), 68u);
    // The side file's word at offset 52 carries the --kif-bias value in place of the demo's
    // standard bias.
    EXPECT_EQ(Get32(kif, 52), 120u);
}

// A recorder's backup in three file pairs, its clock 30 seconds behind: the pairs named after the output,
// the identifier and the pairing numbers in both headers, the first frame 30 seconds before --start.
TEST(MakeRecording, SplitBackupOfOneRecorder)
{
    TempDir dir;
    // The run makes 96 frames, cut at 0, 32 and 64. With overlap 2, the second and third parts
    // each start two frames earlier: 32 + 34 + 34 = 100 records. The pairing numbers run 5, 6, 7.
    const ProgramRun r = MakeRecording(dir, "gate/gate.vok --version 256 --split 3 --overlap 2 --identifier Gate "
                                            "--pairing 5 --clock-offset -30 --seconds 6 --synthetic "
                                            "--start '2024-05-14 10:00:00'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("gate/gate.vok")));
    uint32_t records = 0;
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t> data = ReadWholeFile(dir.file("gate/gate-" + std::to_string(k) + ".vok"));
        const std::vector<uint8_t> index = ReadWholeFile(dir.file("gate/gate-" + std::to_string(k) + ".vkx"));
        ASSERT_GE(data.size(), 32u);
        ASSERT_GE(index.size(), 32u);
        for (const std::vector<uint8_t>* file : {&data, &index}) {
            EXPECT_EQ(std::string(file->begin() + 8, file->begin() + 12), "Gate");
            EXPECT_EQ((*file)[12], 0);
            EXPECT_EQ(Get32(*file, 24), static_cast<uint32_t>(4 + k));
        }
        records += Get32(index, 28);
    }
    // 4 channels x 4 frames x 6 seconds = 96, and twice 2 again.
    EXPECT_EQ(records, 96u + 4);
    // Version 256 keeps calendar seconds: the first frame 30 s before 10:00:00 local.
    const std::vector<uint8_t> first = ReadWholeFile(dir.file("gate/gate-1.vkx"));
    EXPECT_EQ(static_cast<int64_t>(Get32(first, 1080 + 12)), platform::MakeLocal(2024, 5, 14, 9, 59, 30));
}
